// The back end without any window: calls run at once on the calling thread, windows get a native record of
// their own, and everything that would need a toolkit does nothing and answers 0.
#pragma once

#include "gui/kit/GUIHandler.h"

namespace KYXGUI {

// Create and DestroyWnd are the pair that does real work here: they give a window its native
// record and take it away, calling the window's own OnCreate and OnDestroy around it. The stubs
// leave their output parameters untouched, so a caller that reads a size, colour or text after a 0
// sees whatever it put there itself.
class DLLAppVoid : public GUIHandler {
 public:
  // Instances besides the shared one are possible. Create stores the creating handler in the
  // window, so such an instance has to outlive its windows.
  DLLAppVoid() = default;
  virtual ~DLLAppVoid() = default;

  // The process-wide instance.
  static DLLAppVoid& instance();

  // The callback stays the caller's and may live on the stack. It has run by the time this
  // returns, whatever wait says; null is ignored.
  void execSync(ExecuteCallback* callback, int wait) override;
  // Takes ownership: the callback runs before this returns and is then deleted, so it must come
  // from new and must not be touched afterwards.
  void execAsync(ExecuteCallback* callback) override;
  void addWaitCallback(WaitCallback*) override {}
  void removeWaitCallback(WaitCallback*) override {}
  // Text, styles, id and geometry are ignored. The record, parent and handler are in place before
  // OnCreate runs; if the record cannot be allocated the answer is -1 and wnd is unchanged.
  int Create(GenWnd* wnd, GenWnd* parent, const char* text, uint32_t style, uint32_t exStyle, int id, int x,
             int y, int width, int height, int minWidth, int minHeight) override;
  // Marks the window destroyed, frees the record, calls OnDestroy and finally Release, after which
  // wnd may be gone. A window without a record is left alone, so a repeated call on a window that
  // still exists does nothing.
  int DestroyWnd(GenWnd* wnd) override;
  int Show(GenWnd*) override { return 0; }
  int Hide(GenWnd*) override { return 0; }
  int Enable(GenWnd*, bool) override { return 0; }
  // Calls OnClose and ignores force. The window is not destroyed here; that takes a call to
  // DestroyWnd.
  int Close(GenWnd* wnd, bool force) override;
  int ScrollWindow(GenWnd*, int, int) override { return 0; }
  int IsEnabled(GenWnd*) override { return 0; }
  int IsVisible(GenWnd*) override { return 0; }
  int IsChecked(GenWnd*) override { return 0; }
  int SetChecked(GenWnd*, int) override { return 0; }
  int setIcon(GenWnd*, const char* const*, intptr_t*) override { return 0; }
  void deleteObject(void*) override {}
  void* getWindowHandle(GenWnd*) override { return nullptr; }
  void* wrapNativeWindow(void*) override { return nullptr; }
  int Reparent(GenWnd*, GenWnd*) override { return 0; }
  int attachHostWindow(GenWnd*, void*) override { return 0; }
  int getWindowId(GenWnd*) override { return 0; }
  int CaptureMouse(GenWnd*) override { return 0; }
  int ReleaseMouse(GenWnd*) override { return 0; }
  int SetFocus(GenWnd*) override { return 0; }
  int SetCursor(GenWnd*, CursorType) override { return 0; }
  int setToolTip(GenWnd*, const char*) override { return 0; }
  int ClientToScreen(GenWnd*, int*, int*) override { return 0; }
  int ScreenToClient(GenWnd*, int*, int*) override { return 0; }
  int SetCursorPos(GenWnd*, int, int) override { return 0; }
  int GetCursorPos(int*, int*) override { return 0; }
  int setWindowText(GenWnd*, const char*) override { return 0; }
  // Writes nothing to the buffer, not even a terminating NUL.
  int getWindowText(GenWnd*, char*, int) override { return 0; }
  int Resize(GenWnd*, int, int) override { return 0; }
  int SetClientSize(GenWnd*, int, int) override { return 0; }
  int SetMinSize(GenWnd*, int, int) override { return 0; }
  int SetMaxSize(GenWnd*, int, int) override { return 0; }
  int Move(GenWnd*, int, int) override { return 0; }
  int SizeMove(GenWnd*, int, int, int, int) override { return 0; }
  int GetClientSize(GenWnd*, int*, int*) override { return 0; }
  int GetSize(GenWnd*, int*, int*) override { return 0; }
  int getGeometry(GenWnd*, int*, int*, int*, int*) override { return 0; }
  int chooseColor(GenWnd*, int*) override { return 0; }
  int SetBackgroundColor(GenWnd*, int) override { return 0; }
  int SetForegroundColor(GenWnd*, int) override { return 0; }
  int messageBox(GenWnd*, const char*, const char*, int) override { return 0; }
  int InvalidateRect(GenWnd*, const Rect*, int) override { return 0; }
  int Redraw(GenWnd*, const Rect*) override { return 0; }
  // The 0 is also what DLLApp answers when it has delivered a colour, so the return value does not
  // tell a caller that nothing was written.
  int getColor(int, int*) override { return 0; }
  int getMetric(int) override { return 0; }
  int getDefaultFont(int, FontInfo*) override { return 0; }
  int chooseFont(GenWnd*, FontInfo*) override { return 0; }
  int getClientExtent(GenWnd*, int*, int*) override { return 0; }
  int openFileDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                     const char*) override {
    return 0;
  }
  int saveFileDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                     const char*) override {
    return 0;
  }
  int folderDialog(GenWnd*, char*, int, const char*, int, const char*) override { return 0; }
  uint8_t* loadImageRGB(const char*, int*, int*) override { return nullptr; }
  PaintStruct* newMemoryPaintStruct(int, int) override { return nullptr; }
  void deleteMemoryPaintStruct(PaintStruct*) override {}
  int getUpdateRect(GenWnd*, Rect*) override { return 0; }
  int forEachUpdateRect(GenWnd*, void*, UpdateRectVisitor*) override { return 0; }
  // Callers must cope with a null menu.
  Menu* newMenu() override { return nullptr; }
  void deleteMenu(GenWnd*, Menu*) override {}
  int popupMenu(GenWnd*, Menu*, int, int) override { return 0; }
  int setScrollbar(GenWnd*, int, int, int, int, int) override { return 0; }
  int getScrollInfo(GenWnd*, int, int*, int*, int*) override { return 0; }
  int ShowModal(GenWnd*) override { return 0; }
  int EndModal(GenWnd*, int) override { return 0; }
  Timer* newTimer(GenWnd*, int) override { return nullptr; }
  void deleteTimer(Timer*) override {}
  // Reports success without starting anything, even for the null that newTimer gives.
  bool startTimer(Timer*, int, bool) override { return true; }
  void stopTimer(Timer*) override {}
  int64_t Exec(GenWnd*, uint32_t, int64_t, int64_t) override { return 0; }
  void shutdown() override {}
  bool start(void*) override { return true; }
  int setExiting(int) override { return 0; }
  // True from the beginning, with or without a call to setExiting or shutdown.
  bool isExiting() override { return true; }
  void* getPlatformHandle(GenWnd*) override { return nullptr; }
};

}  // namespace KYXGUI
