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
  // Private commands of the main frame (event ids of posted menu commands).
  static constexpr int kCommandExecSync = 100000;
  static constexpr int kCommandReady = 100001;
  static constexpr int kCommandExit = 100003;
  static constexpr int kCommandCancelModals = 100004;
  static constexpr int kCommandExecAsync = 100005;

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
  int Show(GenWnd*) override { return 0; }
  int Hide(GenWnd*) override { return 0; }
  int Enable(GenWnd*, bool) override { return 0; }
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
  // Overridden entries only so far; a negative index answers 1 and leaves the colour as it was.
  int getColor(int index, int* colour) override;
  int getMetric(int) override { return 0; }
  int getDefaultFont(int ignored, FontInfo* font) override;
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
  Menu* newMenu() override { return nullptr; }
  void deleteMenu(GenWnd*, Menu*) override {}
  int popupMenu(GenWnd*, Menu*, int, int) override { return 0; }
  int setScrollbar(GenWnd*, int, int, int, int, int) override { return 0; }
  int getScrollInfo(GenWnd*, int, int*, int*, int*) override { return 0; }
  int ShowModal(GenWnd*) override { return 0; }
  int EndModal(GenWnd*, int) override { return 0; }
  Timer* newTimer(GenWnd*, int) override { return nullptr; }
  void deleteTimer(Timer*) override {}
  bool startTimer(Timer*, int, bool) override { return true; }
  void stopTimer(Timer*) override {}
  int64_t Exec(GenWnd*, uint32_t, int64_t, int64_t) override { return 0; }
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
  void* getPlatformHandle(GenWnd*) override { return nullptr; }

  // Under the handler's lock: ends the toolkit's life in own-thread mode (the main frame goes, then the
  // loop).
  void requestExit();
  // The main frame's close: closes the application window and sets the exit flag.
  void onMainFrameClose();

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
};

// The toolkit's application factory.
wxAppConsole* createDLLApp();

}  // namespace KYXGUI
