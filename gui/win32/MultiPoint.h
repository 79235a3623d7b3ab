// The common base of the Win32 controls that edit a list of marks in a plot (the curve diagram and the colour
// gradient): the current mark, the multiple selection with its rubber band, the press-drag-release protocol,
// zooming with Alt held, the context menu, the mark size kept in the registry, and the WM_NOTIFY records
// through which a control reports every edit to its parent.
//
// Pixel points are the client coordinates the CIWnd window procedure delivers: for a bottom-up canvas y
// counts from the bottom row. Everything runs on the thread that owns the window.
#pragma once

#include <cstdint>

#include "gui/win32/CIWnd.h"
#include "kyxutils/KyxArray.h"
#include "platform/win32/Menus.h"

namespace KYXUtils {

class MultiPoint : public CIWnd {
 public:
  // interactionFlags
  static constexpr int32_t kAltZoom = 1;
  static constexpr int32_t kBand = 2;
  static constexpr int32_t kDragging = 4;

  // Notification codes of the WM_NOTIFY records.
  static constexpr int kDragBegins = 1;
  static constexpr int kDragEnds = 2;
  static constexpr int kMarkMoved = 3;
  static constexpr int kMarkAdded = 4;
  static constexpr int kMarkDeleted = 5;
  static constexpr int kRangeChanged = 6;
  static constexpr int kMarksReplaced = 7;
  static constexpr int kMarkEdited = 8;
  static constexpr int kViewMoveBegins = 9;
  static constexpr int kViewMoveEnds = 10;
  static constexpr int kCurrentChanged = 11;
  static constexpr int kColorChoice = 101;
  static constexpr int kColorRequest = 102;

  // Context-menu commands (low word of WM_COMMAND's wParam).
  static constexpr int kCmdDelete = 0xF000;
  static constexpr int kCmdFitView = 0xF001;
  static constexpr int kCmdClear = 0xF002;
  static constexpr int kCmdEdit = 0xF003;
  static constexpr int kCmdAdd = 0xF004;
  static constexpr int kCmdSave = 0xF005;
  static constexpr int kCmdLoad = 0xF006;
  static constexpr int kCmdMarkSize = 0xF007;

  static constexpr UINT_PTR kZoomTimer = 0xFA34;
  static constexpr UINT kZoomIntervalMs = 20;
  static constexpr int kDefaultMarkSize = 9;
  static constexpr int kMaxMarkSize = 100;
  // The background brush value both control classes are registered with.
  static constexpr INT_PTR kClassBrush = 6;

  // What lParam of a WM_NOTIFY points at: the header, then the argument, which the parent may overwrite with
  // its answer.
  struct NotifyRecord {
    NMHDR header;
    int64_t value;
  };
  static_assert(sizeof(NMHDR) == 24 && sizeof(NotifyRecord) == 32, "the record's layout is fixed");

  MultiPoint();
  ~MultiPoint() override;

  // 30-37, after the CIWnd operations.
  virtual int hitTest(POINT p) = 0;
  virtual int getNumPoints() = 0;
  virtual POINT getPointPos(int index) = 0;
  virtual void extendContextMenu(HMENU menu) { (void)menu; }
  virtual void getRange(int axis, float* low, float* high) { (void)axis, (void)low, (void)high; }
  virtual void setRange(int axis, float low, float high, bool notify, bool keepPositions) {
    (void)axis, (void)low, (void)high, (void)notify, (void)keepPositions;
  }
  // FLT_MAX for no band.
  virtual void setBand(float low, float high) { (void)low, (void)high; }
  virtual void fitView() {}

  void onCreate(CREATESTRUCTW* create) override;
  void onMouseMove(POINT pt, int keys) override;
  void onLButtonDown(POINT pt, int keys) override;
  void onLButtonUp(POINT pt, int keys) override;
  void onRButtonDown(POINT pt, int keys) override;
  void onCommand(int id) override;
  int onPreFilter(UINT* message, WPARAM* wParam, LPARAM* lParam) override;

  // Sends the record to the parent window and answers its value field as the parent left it (the value
  // itself without a parent).
  int64_t notifyParent(int code, int64_t value);
  // Stores the index; notification 11 when it differs from the old one.
  void setCurrent(int index);
  // One entry per mark, every one 0.
  void clearSelection();
  // The entry of the mark; 0 for an index outside the selection.
  int isSelected(int index) const;
  // Tracks the menu at a pixel point with this window as its owner; the choice comes back as WM_COMMAND.
  void showPopupMenu(HMENU menu, POINT p);
  // The mouse cursor as a pixel point of this control.
  POINT getCursorCanvasPos() const;
  // At WM_NCCREATE: adds WS_BORDER and WS_EX_CLIENTEDGE to the window and answers the style flags (the low
  // word of the window style).
  int setWindowStyleBits(CREATESTRUCTW* create);
  // Marks the canvas dirty and invalidates the window.
  void redraw(bool erase = true);

  // Registers a control class on the CIWnd window procedure with the controls' background brush.
  static bool registerClass(HINSTANCE instance, const WCHAR* className, Factory factory);

  int32_t interactionFlags = 0;
  int currentMark = -1;
  // Notification 11 goes out through it.
  MultiPoint* notificationSource = this;
  int markSize = kDefaultMarkSize;
  // The rubber band's anchor, or while dragging the grab offset (mark position minus press point).
  POINT anchor{0, 0};
  POINT pressPoint{0, 0};
  // The last right press, or the press that started the Alt zoom.
  POINT menuPoint{0, 0};
  // Per mark: 0 not selected, 1 selected, 2 inside the active rubber band.
  KyxArray<int> selection;

 protected:
  static bool ctrlHeld();
  // The registry key of this window's class.
  void markSizeKey(char* key, size_t size) const;
  // Grows the selection to one entry per mark (new entries 0).
  void fitSelection();
  void endAltZoom(bool releaseCapture);
};

// min <= v < max on both axes of the rectangle spanned by a and b.
bool pointInRect(POINT p, POINT a, POINT b);

}  // namespace KYXUtils
