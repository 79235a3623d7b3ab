// The widget kit's back end on wxWidgets, and at the same time the toolkit's application object. In hook mode
// the toolkit lives on the host's thread without a loop of its own: the thread's message waits run GLib's
// main context, a WH_GETMESSAGE hook runs the toolkit's pending events whenever the host's queue runs empty,
// and the host's posted messages and timers are dispatched inside the toolkit's nested loops (modal dialogs,
// menus). In own-thread mode the toolkit's whole life runs on "LumoGUIThread".
#pragma once

#include <wx/app.h>

#include <atomic>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/backend/TxGenModalDialogHook.h"
#include "lmutils/base/CriticalSection.h"
#include "platform/win32/Windows.h"

class wxMSWHookEventLoop;

namespace KYXGUI {

class MainFrame;

class DLLApp : public wxApp, public GUIHandler {
 public:
  DLLApp();
  ~DLLApp() override;

  bool OnInit() override;
  int OnExit() override;

  void execSync(ExecuteCallback* callback, int wait) override;
  void execAsync(ExecuteCallback* callback) override;
  void addWaitCallback(WaitCallback* callback) override;
  void removeWaitCallback(WaitCallback* callback) override;
  int Create(GenWnd* wnd, GenWnd* parent, const char* text, uint32_t style, uint32_t exStyle, int id, int x,
             int y, int width, int height, int minWidth, int minHeight) override;
  int DestroyWnd(GenWnd* wnd) override;
  int Show(GenWnd* wnd) override;
  int Hide(GenWnd* wnd) override;
  int Enable(GenWnd* wnd, bool enable) override;
  int Close(GenWnd* wnd, bool force) override;
  int ScrollWindow(GenWnd* wnd, int dx, int dy) override;
  int IsEnabled(GenWnd* wnd) override;
  int IsVisible(GenWnd* wnd) override;
  int IsChecked(GenWnd* wnd) override;
  int SetChecked(GenWnd* wnd, int state) override;
  int setIcon(GenWnd* wnd, const char* const* xpm, intptr_t* pending) override;
  // object is a toolkit object (wxObject) that the handler handed out.
  void deleteObject(void* object) override;
  // The toolkit's native handle (the GTK widget); for a wrapped host window the host's handle.
  void* getWindowHandle(GenWnd* wnd) override;
  // A host window has no toolkit counterpart on this platform: it gets a hidden top-level frame, recorded
  // against its handle, which kit windows made inside it have as their parent. One frame per handle.
  void* wrapNativeWindow(void* handle) override;
  int Reparent(GenWnd* wnd, GenWnd* newParent) override;
  int attachHostWindow(GenWnd* wnd, void* handle) override;
  int getWindowId(GenWnd* wnd) override;
  int CaptureMouse(GenWnd* wnd) override;
  int ReleaseMouse(GenWnd* wnd) override;
  int SetFocus(GenWnd* wnd) override;
  int SetCursor(GenWnd* wnd, CursorType cursor) override;
  int setToolTip(GenWnd* wnd, const char* text) override;
  int ClientToScreen(GenWnd* wnd, int* x, int* y) override;
  int ScreenToClient(GenWnd* wnd, int* x, int* y) override;
  int SetCursorPos(GenWnd* wnd, int x, int y) override;
  int GetCursorPos(int* x, int* y) override;
  int setWindowText(GenWnd* wnd, const char* text) override;
  int getWindowText(GenWnd* wnd, char* out, int size) override;
  int Resize(GenWnd* wnd, int width, int height) override;
  int SetClientSize(GenWnd* wnd, int width, int height) override;
  int SetMinSize(GenWnd* wnd, int width, int height) override;
  int SetMaxSize(GenWnd* wnd, int width, int height) override;
  int Move(GenWnd* wnd, int x, int y) override;
  int SizeMove(GenWnd* wnd, int x, int y, int width, int height) override;
  int GetClientSize(GenWnd* wnd, int* width, int* height) override;
  int GetSize(GenWnd* wnd, int* width, int* height) override;
  int getGeometry(GenWnd* wnd, int* x, int* y, int* width, int* height) override;
  // Answers 0 always; the colour changes only when the user confirms.
  int chooseColor(GenWnd* wnd, int* colour) override;
  int SetBackgroundColor(GenWnd* wnd, int colour) override;
  int SetForegroundColor(GenWnd* wnd, int colour) override;
  // 1 for Yes or OK, 0 for No or Cancel, -1 otherwise.
  int messageBox(GenWnd* parent, const char* text, const char* caption, int flags) override;
  int InvalidateRect(GenWnd* wnd, const Rect* rect, int erase) override;
  int Redraw(GenWnd* wnd, const Rect* rect) override;
  // A negative index answers 1 and leaves the colour as it was.
  int getColor(int index, int* colour) override;
  int getMetric(int index) override;
  int getDefaultFont(int ignored, FontInfo* font) override;
  // 1 when a font was chosen and stored into font.
  int chooseFont(GenWnd* wnd, FontInfo* font) override;
  int getClientExtent(GenWnd* wnd, int* width, int* height) override;
  void setStayOnTop(GenWnd* wnd, int mode) override;
  // The file and folder dialogs, or the file-dialog provider's. filter is a list of description and pattern
  // texts, each ended by a NUL, the list by a second NUL. 1 when a path was chosen and written to out (UTF-8,
  // terminated); 0 when cancelled, and also when the path does not fit outSize with its NUL, writing nothing.
  // With several files allowed (flags bit 1) the open dialog answers the first one chosen.
  int openFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter, int flags,
                     const char* defaultExt, const char* defaultDir, const char* defaultFile) override;
  int saveFileDialog(GenWnd* wnd, char* out, int outSize, const char* message, const char* filter, int flags,
                     const char* defaultExt, const char* defaultDir, const char* defaultFile) override;
  int folderDialog(GenWnd* wnd, char* out, int outSize, const char* message, int flags,
                   const char* defaultPath) override;
  // The caller frees the pixels with the global operator delete.
  uint8_t* loadImageRGB(const char* path, int* width, int* height) override;
  // Both run on the GUI thread through execSync, so any thread may call them.
  PaintStruct* newMemoryPaintStruct(int width, int height) override;
  void deleteMemoryPaintStruct(PaintStruct* paint) override;
  int getUpdateRect(GenWnd* wnd, Rect* rect) override;
  int forEachUpdateRect(GenWnd* wnd, void* ignored, UpdateRectVisitor* visitor) override;
  Menu* newMenu() override;
  void deleteMenu(GenWnd* wnd, Menu* menu) override;
  // Runs the menu's modal loop at a client point of wnd; the chosen item reaches wnd as a menu command.
  int popupMenu(GenWnd* wnd, Menu* menu, int x, int y) override;
  int setScrollbar(GenWnd* wnd, int bar, int position, int thumbSize, int range, int refresh) override;
  int getScrollInfo(GenWnd* wnd, int bar, int* position, int* thumbSize, int* range) override;
  int ShowModal(GenWnd* wnd) override;
  int EndModal(GenWnd* wnd, int result) override;
  Timer* newTimer(GenWnd* wnd, int id) override;
  void deleteTimer(Timer* timer) override;
  bool startTimer(Timer* timer, int milliseconds, bool oneShot) override;
  void stopTimer(Timer* timer) override;
  // The numbered commands of combo boxes, edit boxes, check boxes, report views and grid views.
  int64_t Exec(GenWnd* wnd, uint32_t command, int64_t a, int64_t b) override;
  void shutdown() override;
  bool start(void* instance) override;
  int setExiting(int flag) override;
  bool isExiting() override;
  // colour is 0x00BBGGRR; entries 0 to 10.
  int setColor(int index, int colour) override;
  void processEvents_All(int milliseconds) override;
  void processPendingEvents() override;
  void flushPendingEvents() override;
  void setFileDialogProvider(FileDialogProvider* provider) override;
  bool isGUIThread() override;
  void setWindowIconRGB(GenWnd* wnd, const uint8_t* pixels, int width, int height) override;
  void* getPlatformHandle(GenWnd* wnd) override;

  // Under the handler's lock: ends the toolkit's life in own-thread mode (the main frame goes, then the
  // loop).
  void requestExit();
  // The main frame's close: closes the application window and sets the exit flag.
  void onMainFrameClose();

  // The palette's brightness change of entries 1 and 10, applied to a system colour 0xRRGGBB; other
  // entries keep the colour.
  static int32_t shadePaletteEntry(int index, int32_t rgb);

  uint32_t paletteMask;
  int32_t palette[11];
  FileDialogProvider* fileDialogProvider;
  LmUtils::SpinCriticalSection lock;
  std::atomic<int32_t> exiting;
  TxGenModalDialogHook modalHook;
  wxMSWHookEventLoop* hookLoop;
  std::atomic<MainFrame*> postTarget;
  GenWnd* appMainWindow;
  DWORD guiThreadId;

  // Signalled by the GUI thread when it has run an execSync call (auto-reset).
  HANDLE doneEvent;
  // Threads waiting to enter the lock in execSync.
  std::atomic<int32_t> waitingCallers{0};

  wxDECLARE_EVENT_TABLE();
};

// The toolkit's application factory.
wxAppConsole* createDLLApp();

}  // namespace KYXGUI
