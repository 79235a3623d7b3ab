// The colour strip of a curve control: shows the control's colour ramp across the control's x view and lets
// the user select, drag, add and delete keys, recolour them through the owner's colour selector, zoom and
// pan, and copy or paste the whole ramp as "KyxGradient" text. Edits reach the control's integrators through
// notifyRampChanged: 0 a drag begins, 1 it moved keys, 2 it ended, 3 a single edit finished.
#pragma once

#include "gui/kit/GenWnd.h"
#include "kyxutils/ramps/EkvRamps.h"

class KestrixCurveControl;
class KestrixColorGradient;

// Opens the host's colour dialog for the strip's keys; while it is open it calls setSelectedKeysColor.
class KestrixColorGradientColorSelectorInterface {
 public:
  virtual ~KestrixColorGradientColorSelectorInterface() = default;
  virtual void selectColor(KestrixColorGradient* owner, const float rgb[3]) = 0;
};

class KestrixColorGradient : public KYXGUI::GenWnd {
 public:
  enum DragState : int { Idle = 0, RubberBand = 1, KeyPressed = 2, DraggingKey = 3 };

  enum Command : int {
    kAddKey = 10000,
    kZoomSelection = 10001,
    kCopy = 10002,
    kPaste = 10003,
    kSelectAll = 10004,
    kDeleteSelection = 10005,
    kChangeColor = 10006,
  };

  KestrixColorGradient();
  ~KestrixColorGradient() override;

  // -1 when the window could not be made.
  int create(KYXGUI::GUIHandler* withHandler, KestrixCurveControl* parentControl, int width, int height);
  void setColorRamp(const EkvRamps::ColorRamp& from, bool zoom);
  // The colour selector's way back: with restoreBackup the ramp returns to the copy taken when it opened.
  void setSelectedKeysColor(const float rgb[3], int code, bool restoreBackup);
  // The first key within the pick radius of pixel column px; -1 when none.
  int hitKey(int px) const;
  void addKeyAt(int px);
  void zoomToSelection();
  // The "KyxGradient" text of the selected keys, or of all without a selection.
  void copy();
  void paste();
  // Whether input may change the ramp now.
  bool editable();

  float toCurveX(float px) const;
  int keyPixel(int key) const;

  void OnDestroy() override;
  int OnSize(int width, int height) override;
  int OnMouseMove(int x, int y, int control, int shift) override;
  int OnMouseLeave(int x, int y, int control, int shift) override;
  int OnLButtonDown(int x, int y, int control, int shift) override;
  int OnLButtonUp(int x, int y, int control, int shift) override;
  int OnMButtonDown(int x, int y, int control, int shift) override;
  int OnMButtonUp(int x, int y, int control, int shift) override;
  int OnRButtonDown(int x, int y, int control, int shift) override;
  int OnMouseWheel(int rotation, int x, int y) override;
  int OnLButtonDblClk(int x, int y, int control, int shift) override;
  int OnCommand(int code, int id) override;
  int OnKeyUp(int key) override;
  int OnCaptureChanged() override;
  int WantsPaint() override { return 1; }
  int OnPaint(KYXGUI::PaintStruct* paint) override;

  KestrixCurveControl* owner = nullptr;
  bool captured = false;
  KYXGUI::GenWnd* captureWindow = nullptr;
  KestrixColorGradientColorSelectorInterface* colorSelector = nullptr;
  EkvRamps::ColorRamp ramp;
  EkvRamps::ColorRamp backup;
  bool panning = false;
  int dragState = Idle;
  int lastMouseX = 0, lastMouseY = 0;
  int menuPointX = 0, menuPointY = 0;
  int draggedKey = -1;
  float pressX = 0;
  float bandStartX = 0, bandEndX = 0;
  KYXGUI::PaintStruct* memoryPaint = nullptr;
  int clientWidth = 0;
  int clientHeight = 0;

 private:
  float keyPosition(int key) const;
  void redrawStrip(bool immediately);
  void openColorSelector(const float rgb[3]);
  void releaseMemoryPaint();
  // While a key is dragged the cursor stays inside the strip on screen; freed at the release and when the
  // capture is lost, so it never outlives the drag.
  void confineCursor();
  void freeCursor();
  bool cursorConfined = false;
};
