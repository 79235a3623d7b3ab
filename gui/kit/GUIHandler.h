// The back end of the widget kit: runs the window API's calls on the GUI thread, the one thread on which all
// toolkit windows live. Any thread may call execSync, execAsync, addWaitCallback, removeWaitCallback,
// setExiting, isExiting and isGUIThread; every other operation runs on the GUI thread only.
#pragma once

#include <cstdint>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

struct FontInfo;
class PaintStruct;
class Menu;
class Timer;
class FileDialogProvider;

// Called by a thread that waits in execSync, with the back end's main frame, for work the GUI thread needs
// done by that thread meanwhile.
class WaitCallback {
 public:
  virtual void onWait(void* mainFrame) = 0;

 protected:
  ~WaitCallback() = default;
};

// Receives each rectangle of a window's update region.
class UpdateRectVisitor {
 public:
  virtual void visit(const Rect* rect) = 0;

 protected:
  ~UpdateRectVisitor() = default;
};

// Supplied by the creator of the handler: a kit window takes the keyboard (the host switches its shortcuts
// off) and gives it back.
class GUIKeyboardCallback {
 public:
  virtual void acquireKeyboard() = 0;
  virtual void releaseKeyboard() = 0;

 protected:
  ~GUIKeyboardCallback() = default;
};

class GUIHandler {
 public:
  virtual void execSync(ExecuteCallback* callback, int wait) = 0;
  // Deletes the callback once it has run, or when it is dropped.
  virtual void execAsync(ExecuteCallback* callback) = 0;
  virtual void addWaitCallback(WaitCallback* callback) = 0;
  virtual void removeWaitCallback(WaitCallback* callback) = 0;
  virtual int Create(GenWnd* wnd, GenWnd* parent, const char* text, uint32_t style, uint32_t exStyle, int id,
                     int x, int y, int width, int height, int minWidth, int minHeight) = 0;
  virtual int DestroyWnd(GenWnd* wnd) = 0;
  virtual int Show(GenWnd* wnd) = 0;
  virtual int Hide(GenWnd* wnd) = 0;
  virtual int Enable(GenWnd* wnd, bool enable) = 0;
  virtual int Close(GenWnd* wnd, bool force) = 0;
  virtual int ScrollWindow(GenWnd* wnd, int dx, int dy) = 0;
  virtual int IsEnabled(GenWnd* wnd) = 0;
  virtual int IsVisible(GenWnd* wnd) = 0;
  virtual int IsChecked(GenWnd* wnd) = 0;
  virtual int SetChecked(GenWnd* wnd, int state) = 0;
  virtual int setIcon(GenWnd* wnd, const char* const* xpm, intptr_t* pending) = 0;
  virtual void deleteObject(void* object) = 0;
  virtual void* getWindowHandle(GenWnd* wnd) = 0;
  virtual void* wrapNativeWindow(void* handle) = 0;
  virtual int Reparent(GenWnd* wnd, GenWnd* newParent) = 0;
  virtual int attachHostWindow(GenWnd* wnd, void* handle) = 0;
  virtual int getWindowId(GenWnd* wnd) = 0;
  virtual int CaptureMouse(GenWnd* wnd) = 0;
  virtual int ReleaseMouse(GenWnd* wnd) = 0;
  virtual int SetFocus(GenWnd* wnd) = 0;
  virtual int SetCursor(GenWnd* wnd, CursorType cursor) = 0;
  virtual int setToolTip(GenWnd* wnd, const char* text) = 0;
  virtual int ClientToScreen(GenWnd* wnd, int* x, int* y) = 0;
  virtual int ScreenToClient(GenWnd* wnd, int* x, int* y) = 0;
  virtual int SetCursorPos(GenWnd* wnd, int x, int y) = 0;
  virtual int GetCursorPos(int* x, int* y) = 0;
  virtual int setWindowText(GenWnd* wnd, const char* text) = 0;
  virtual int getWindowText(GenWnd* wnd, char* out, int size) = 0;
  virtual int Resize(GenWnd* wnd, int width, int height) = 0;
  virtual int SetClientSize(GenWnd* wnd, int width, int height) = 0;
  virtual int SetMinSize(GenWnd* wnd, int width, int height) = 0;
  virtual int SetMaxSize(GenWnd* wnd, int width, int height) = 0;
  virtual int Move(GenWnd* wnd, int x, int y) = 0;
  virtual int SizeMove(GenWnd* wnd, int x, int y, int width, int height) = 0;
  virtual int GetClientSize(GenWnd* wnd, int* width, int* height) = 0;
  virtual int GetSize(GenWnd* wnd, int* width, int* height) = 0;
  virtual int getGeometry(GenWnd* wnd, int* x, int* y, int* width, int* height) = 0;
  virtual int chooseColor(GenWnd* wnd, int* colour) = 0;
  virtual int SetBackgroundColor(GenWnd* wnd, int colour) = 0;
  virtual int SetForegroundColor(GenWnd* wnd, int colour) = 0;
  virtual int messageBox(GenWnd* parent, const char* text, const char* caption, int flags) = 0;
  virtual int InvalidateRect(GenWnd* wnd, const Rect* rect, int erase) = 0;
  virtual int Redraw(GenWnd* wnd, const Rect* rect) = 0;
  virtual int getColor(int index, int* colour) = 0;
  virtual int getMetric(int index) = 0;
  virtual int getDefaultFont(int ignored, FontInfo* font) = 0;
  virtual int chooseFont(GenWnd* wnd, FontInfo* font) = 0;
  virtual int getClientExtent(GenWnd* wnd, int* width, int* height) = 0;
  virtual void setStayOnTop(GenWnd* wnd, int mode);
  virtual int openFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter,
                             int flags, const char* defaultExt, const char* defaultDir,
                             const char* defaultFile) = 0;
  virtual int saveFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter,
                             int flags, const char* defaultExt, const char* defaultDir,
                             const char* defaultFile) = 0;
  virtual int folderDialog(GenWnd* wnd, char* out, int outSize, const char* message, int flags,
                           const char* defaultPath) = 0;
  virtual uint8_t* loadImageRGB(const char* path, int* width, int* height) = 0;
  virtual PaintStruct* newMemoryPaintStruct(int width, int height) = 0;
  virtual void deleteMemoryPaintStruct(PaintStruct* paint) = 0;
  virtual int getUpdateRect(GenWnd* wnd, Rect* rect) = 0;
  virtual int forEachUpdateRect(GenWnd* wnd, void* ignored, UpdateRectVisitor* visitor) = 0;
  virtual Menu* newMenu() = 0;
  virtual void deleteMenu(GenWnd* wnd, Menu* menu) = 0;
  virtual int popupMenu(GenWnd* wnd, Menu* menu, int x, int y) = 0;
  virtual int setScrollbar(GenWnd* wnd, int bar, int position, int thumbSize, int range, int refresh) = 0;
  virtual int getScrollInfo(GenWnd* wnd, int bar, int* position, int* thumbSize, int* range) = 0;
  virtual int ShowModal(GenWnd* wnd) = 0;
  virtual int EndModal(GenWnd* wnd, int result) = 0;
  virtual Timer* newTimer(GenWnd* wnd, int id) = 0;
  virtual void deleteTimer(Timer* timer) = 0;
  virtual bool startTimer(Timer* timer, int milliseconds, bool oneShot) = 0;
  virtual void stopTimer(Timer* timer) = 0;
  virtual int64_t Exec(GenWnd* wnd, uint32_t command, int64_t a, int64_t b) = 0;
  virtual void shutdown() = 0;
  virtual bool start(void* instance) = 0;
  // Returns the previous value.
  virtual int setExiting(int flag) = 0;
  virtual bool isExiting() = 0;
  // colour is a Windows colour value 0x00BBGGRR.
  virtual int setColor(int index, int colour);
  virtual void processEvents_All(int milliseconds);
  virtual void processPendingEvents();
  virtual void flushPendingEvents();
  virtual void setFileDialogProvider(FileDialogProvider* provider);
  virtual void reserved1();
  virtual void setWindowIconRGB(GenWnd* wnd, const uint8_t* pixels, int width, int height);
  // 1 until a size mode has been stored.
  virtual int getSizeMode();
  virtual int setSizeMode(const int* value);
  virtual void setUIScale(float scale);
  virtual void setFontSize(int size);
  // Takes the default GUI font's point size as the kit's default font size; getDefaultFont's result.
  virtual int initFontSize();
  virtual bool isGUIThread();
  virtual void* getPlatformHandle(GenWnd* wnd) = 0;
  virtual void reserved2();

  int32_t sizeMode = 0;

 protected:
  ~GUIHandler() = default;
};

}  // namespace KYXGUI
