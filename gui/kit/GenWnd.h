// The kit's portable window. Its native counterpart lives on the GUI thread; every operation that touches it
// is packed into an ExecuteCallback and run there by the window's GUIHandler, which returns once it has run.
// Operations return 0 when the window has no native window (nothing done) and -1 when carried out. The event
// callbacks (OnCreate to OnTimer) run on the GUI thread; their defaults do nothing and return -1.
#pragma once

#include <cstdint>

namespace KYXGUI {

class GUIHandler;
class PaintStruct;
class Menu;

struct Point {
  int32_t x;
  int32_t y;
};

struct Rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Cursor shapes of SetCursor: 2 wait, 3 cross, 4 hand, 5 four-way sizing, 6 north-south, 7 west-east; any
// other value the arrow.
enum CursorType : int32_t {
  CursorArrow = 0,
  CursorWait = 2,
  CursorCross = 3,
  CursorHand = 4,
  CursorSizeAll = 5,
  CursorSizeNS = 6,
  CursorSizeWE = 7,
};

// One call carried to the GUI thread.
class ExecuteCallback {
 public:
  virtual ~ExecuteCallback() = default;
  virtual void execute(GUIHandler* handler) = 0;
};

class GenWnd {
 public:
  GenWnd();
  virtual ~GenWnd();

  virtual void OnDestroy();
  // Deletes the object; a window that must outlive its native window overrides it.
  virtual void Release();
  virtual int Show(int mode);
  virtual int Enable(bool enable);
  virtual int IsEnabled();
  virtual int IsChecked();
  virtual int SetChecked(int state);
  virtual int Reparent(GenWnd* newParent);
  virtual int OnCreate();
  virtual int OnReservedA();
  // 0 refuses the close.
  virtual int OnClose();
  virtual int OnMove(int x, int y);
  virtual int OnSize(int width, int height);
  virtual int OnMouseMove(int x, int y, int control, int shift);
  virtual int OnMouseEnter(int x, int y, int control, int shift);
  virtual int OnMouseLeave(int x, int y, int control, int shift);
  virtual int OnLButtonDown(int x, int y, int control, int shift);
  virtual int OnLButtonUp(int x, int y, int control, int shift);
  virtual int OnMButtonDown(int x, int y, int control, int shift);
  virtual int OnMButtonUp(int x, int y, int control, int shift);
  virtual int OnRButtonDown(int x, int y, int control, int shift);
  virtual int OnRButtonUp(int x, int y, int control, int shift);
  virtual int OnMouseWheel(int rotation, int x, int y);
  virtual int OnLButtonDblClk(int x, int y, int control, int shift);
  virtual int OnMButtonDblClk(int x, int y, int control, int shift);
  virtual int OnRButtonDblClk(int x, int y, int control, int shift);
  virtual int OnCommand(int code, int id);
  // Unhandled keys climb to the parent.
  virtual int OnKeyDown(int key);
  virtual int OnKeyUp(int key);
  virtual int OnChar(int key);
  // Non-zero accepts the new position.
  virtual int OnScroll(int bar, int position);
  virtual int OnCaptureChanged();
  virtual int GetScrollPage(int bar);
  virtual int GetScrollLine(int bar);
  // Non-zero makes the back end call OnPaint.
  virtual int WantsPaint();
  virtual int OnPaint(PaintStruct* paint);
  virtual int OnReservedB();
  virtual int OnKillFocus();
  virtual int OnActivate(bool active);
  virtual int OnReservedC();
  // 0 cancels the showing.
  virtual int OnBeforeShow(int mode);
  virtual void OnAfterShow();
  virtual int OnInvalidate(Rect* rect);
  virtual int OnTimer(int timerId);
  virtual int64_t Exec(uint32_t command, int64_t a, int64_t b);

  int Create(GUIHandler* withHandler, GenWnd* parentWnd, const char* text, uint32_t style, uint32_t exStyle,
             int id, int x, int y, int width, int height, int minWidth, int minHeight);
  int DestroyWnd();
  int Close();
  void trySetIcon();
  int CaptureMouse();
  int ReleaseMouse();
  int SetCursor(CursorType cursor);
  int ClientToScreen(Point& point);
  int GetCursorPos(Point& point);
  int setWindowText(const char* text);
  // With a buffer: fills it and returns 0; with none: the handler's answer.
  int getWindowText(char* buffer, int size);
  int Resize(int width, int height);
  int SetClientSize(int width, int height);
  int Move(int x, int y, int unused);
  int SizeMove(int x, int y, int width, int height, int unused);
  int GetClientSize(int& width, int& height);
  int GetSize(int& width, int& height);
  // The client size: the area OnPaint fills.
  int getGeometry(int& width, int& height);
  // Does not wait: callable from any thread without blocking.
  int InvalidateRect(const Rect* rect, int erase);
  int Redraw(const Rect* rect);
  int SetBackgroundColor(int colour);
  int SetForegroundColor(int colour);

  int getColor(int index);
  PaintStruct* newMemoryPaintStruct(int width, int height);
  void deleteMemoryPaintStruct(PaintStruct* paint);
  Menu* createMenu();
  void destroyMenu(Menu* menu);
  void showPopupMenu(Menu* menu, int x, int y);
  void setClassName(const char* name);
  void setType(int32_t code);

  int32_t type;
  char className[52];
  void* nativeWindow;
  GenWnd* parent;
  GUIHandler* handler;
  intptr_t icon;        // XPM image data for a frame or child window
  intptr_t iconResult;  // cleared by the back end once the icon is applied
  int32_t captureCount;
  int32_t backgroundColor;
  int32_t foregroundColor;
};

}  // namespace KYXGUI
