#include "gui/kit/backend/DLLApp.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstring>

#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/backend/ExecEvent.h"
#include "gui/kit/backend/GLibMainContext.h"
#include "gui/kit/backend/GUIFactory.h"
#include "gui/kit/backend/MainFrame.h"
#include "lmutils/base/Table.h"
#include "lmutils/base/ThreadManager.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/ThreadEventLoop.h"

// The toolkit's loop while the host's own loop runs the thread: it stays the active loop so that the toolkit
// treats the thread as running a loop, and remembers the loop that was active before it.
class wxMSWHookEventLoop : public wxGUIEventLoop {
 public:
  wxEventLoopBase* previous = nullptr;
};

namespace KYXGUI {

namespace {

constexpr DWORD kQueueStatusAll = 0x5FF;
constexpr DWORD kWaitWakeMask = 0x1CBF;

// Ends the event loop that processEvents_All runs.
class TimerToStopEventLoop : public wxTimer {
 public:
  explicit TimerToStopEventLoop(wxEventLoopBase* loop) : loop(loop) {}
  void Notify() override { loop->Exit(); }

 private:
  wxEventLoopBase* loop;
};

// Process-wide state of the kit.
struct KitState {
  bool ownThread = false;
  class WindowThread* windowThread = nullptr;
  LmUtils::WinThreadManager* threadManager = nullptr;
  GUIKeyboardCallback* keyboardCallback = nullptr;
  HHOOK hook = nullptr;
  wxMSWHookEventLoop* activeHookLoop = nullptr;
  bool hookInstalled = false;
};

KitState& kit() {
  static KitState* state = new KitState;  // the GUI thread may still use it while the process exits
  return *state;
}

DLLApp* theApp() {
  return wxTheApp ? dynamic_cast<DLLApp*>(wxTheApp) : nullptr;
}

LRESULT CALLBACK passOnHook(int code, WPARAM wParam, LPARAM lParam) {
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The toolkit runs on a thread only where a message hook can watch that thread's loop.
bool hookTest() {
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, passOnHook, nullptr, GetCurrentThreadId());
  if (!hook) return false;
  UnhookWindowsHookEx(hook);
  return true;
}

// The toolkit starts with assertion reports off and logs down to information level.
void prepareToolkit() {
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(5);
}

// Runs GLib's main context while the host's thread waits for its messages. The toolkit's loops nested inside
// it (a modal dialog, a popup menu) dispatch the host's messages themselves through hostMessageSource.
class GLibThreadLoop final : public Win32Platform::ThreadEventLoop {
 public:
  void wait(DWORD milliseconds) override {
    GMainContext* context = g_main_context_default();
    GSource* timeout = nullptr;
    if (milliseconds != INFINITE) {
      timeout = g_timeout_source_new(milliseconds);
      g_source_set_callback(
          timeout, [](void*) -> gboolean { return 0; }, nullptr, nullptr);
      g_source_attach(timeout, context);
    }
    int outer = hostWaitDepth;
    hostWaitDepth = g_main_depth();
    g_main_context_iteration(context, milliseconds != 0);
    // Calls posted from other threads run here as soon as the poster's wake ends the iteration, not only
    // when the toolkit's idle source gets its turn.
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    hostWaitDepth = outer;
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
  }
  void wake() override { g_main_context_wakeup(g_main_context_default()); }

  // The GLib depth at which the host's own wait iterates; -1 while the host is not waiting.
  static thread_local int hostWaitDepth;
};

thread_local int GLibThreadLoop::hostWaitDepth = -1;

GLibThreadLoop& glibLoop() {
  static GLibThreadLoop* loop = new GLibThreadLoop;
  return *loop;
}

// Inside a toolkit loop the host's own loop is not running, so the host's posted messages and timers are
// dispatched here (a 1 ms timer of the host keeps ticking under a modal dialog); while the host waits in its
// own loop it takes them itself.
bool hostLoopNested() {
  return GLibThreadLoop::hostWaitDepth < 0 || g_main_depth() > GLibThreadLoop::hostWaitDepth;
}

gboolean hostPrepare(GSource*, int* timeout) {
  *timeout = -1;
  if (!hostLoopNested()) return 0;
  if (GetQueueStatus(QS_POSTMESSAGE | QS_TIMER) != 0) return 1;
  DWORD delay = Win32Platform::timerDelay(GetCurrentThreadId());
  if (delay != INFINITE) *timeout = static_cast<int>(delay);
  return 0;
}

gboolean hostCheck(GSource*) {
  return hostLoopNested() && GetQueueStatus(QS_POSTMESSAGE | QS_TIMER) != 0;
}

gboolean hostDispatch(GSource*, GSourceFunc, void*) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the host's own loop
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 1;
}

GSourceFuncs hostMessageFuncs{hostPrepare, hostCheck, hostDispatch, nullptr, nullptr, nullptr};
GSource* hostMessageSource = nullptr;

// Pre-processing of the host's messages for the toolkit finds no toolkit window here: the host's windows are
// never toolkit windows, and the toolkit's own windows get their input from GTK. What remains of the hook is
// to run the toolkit's pending events and idle work whenever the host's queue runs empty.
LRESULT CALLBACK getMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CallNextHookEx(kit().hook, code, wParam, lParam);
  if (code >= 0 && GetQueueStatus(kQueueStatusAll) == 0 && wxTheApp) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  return result;
}

}  // namespace

namespace {

// The toolkit's whole life on a thread of its own.
class WindowThread : public LmUtils::ThreadProcedure {
 public:
  ~WindowThread() override { DeleteCriticalSection(&lock); }
  WindowThread() { InitializeCriticalSection(&lock); }

  void run(void*) override {
    try {
      prepareToolkit();
      int argc = 0;
      wxChar* argv[] = {nullptr};
      wxEntry(argc, argv);
    } catch (...) {
      std::printf("Exception in GUI thread.\n");
    }
    EnterCriticalSection(&lock);
    finished = 1;
    LeaveCriticalSection(&lock);
    // A toolkit that could not start never processes its first command: the creator waits for this too.
    SetEvent(guiStartedEvent());
  }
  const char* getName() override { return "LumoGUIThread"; }

  bool isFinished() {
    EnterCriticalSection(&lock);
    bool done = finished != 0;
    LeaveCriticalSection(&lock);
    return done;
  }

  // Another thread may wake the toolkit only while its application object stands: the wake locks a mutex
  // of that object, which the GUI thread destroys as it leaves.
  void wakeIdle() {
    EnterCriticalSection(&lock);
    if (!finished && !appGone) wxWakeUpIdle();
    LeaveCriticalSection(&lock);
  }

  void applicationLeaving() {
    EnterCriticalSection(&lock);
    appGone = 1;
    LeaveCriticalSection(&lock);
  }

  int finished = 0;
  int appGone = 0;
  CRITICAL_SECTION lock;
};

bool startWindowThread(void* instance) {
  KitState& k = kit();
  k.threadManager = LmUtils::newWinThreadManager();
  if (!k.threadManager) return false;
  k.windowThread = new WindowThread;
  if (k.threadManager->run(k.windowThread, instance) == 0) return true;
  delete k.windowThread;
  delete k.threadManager;
  k.windowThread = nullptr;
  k.threadManager = nullptr;
  return false;
}

}  // namespace

wxAppConsole* createDLLApp() {
  return new DLLApp;
}

namespace {

// Made at load, before any thread can wait for it; closed at unload. A GUI thread that outlives the process's
// statics finds the handle gone and its signal fails harmlessly.
class GuiStartedEvent {
 public:
  GuiStartedEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~GuiStartedEvent() { CloseHandle(handle); }
  GuiStartedEvent(const GuiStartedEvent&) = delete;
  GuiStartedEvent& operator=(const GuiStartedEvent&) = delete;

  HANDLE handle;
};

GuiStartedEvent guiStartedAtLoad;

// The toolkit makes the application object through this factory, registered as the library loads.
wxAppInitializer dllAppInitializerAtLoad(createDLLApp);

}  // namespace

HANDLE guiStartedEvent() {
  return guiStartedAtLoad.handle;
}

// The application object has no events of its own; what reaches it goes to the toolkit's application table.
// clang-format off
wxBEGIN_EVENT_TABLE(DLLApp, wxApp)
wxEND_EVENT_TABLE()
    // clang-format on

    DLLApp::DLLApp()
    : paletteMask(0),
      palette{},
      fileDialogProvider(nullptr),
      exiting(0),
      hookLoop(nullptr),
      postTarget(nullptr),
      appMainWindow(nullptr),
      guiThreadId(0),
      doneEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  ResetEvent(guiStartedEvent());
}

DLLApp::~DLLApp() {
  if (KitState& k = kit(); k.ownThread && k.windowThread)
    static_cast<WindowThread*>(k.windowThread)->applicationLeaving();
  fileDialogProvider = nullptr;
  postTarget = nullptr;
  CloseHandle(doneEvent);
  modalHook.dialogs.freeMem();
  modalHook.Unregister();
}

bool DLLApp::OnInit() {
  lock.enter();
  guiThreadId = GetCurrentThreadId();
  MainFrame* frame = new MainFrame(this);
  postTarget = frame;
  SetTopWindow(frame);
  modalHook.notifyTarget = frame;
  modalHook.Register();
  wxCommandEvent ready(wxEVT_MENU, kCommandReady);
  wxPostEvent(frame, ready);
  initFontSize();
  lock.leave();
  return true;
}

int DLLApp::OnExit() {
  return 0;
}

void DLLApp::execSync(ExecuteCallback* callback, int) {
  if (!callback) return;
  if (isGUIThread()) {
    callback->execute(this);
    return;
  }
  if (exiting.load()) return;
  DWORD self = GetCurrentThreadId();
  CallRecord* record = new CallRecord;
  {
    ExecEvent event(callback, record);
    waitingCallers.fetch_add(1);
    lock.enter();
    waitingCallers.fetch_sub(1);
    MainFrame* target = postTarget.load();
    if (target) {
      ResetEvent(doneEvent);
      wxPostEvent(target, event);
      wxWakeUpIdle();
      SwitchToThread();
      while (record->state.load() != 2) {
        wxWakeUpIdle();
        DWORD woken = MsgWaitForMultipleObjects(1, &doneEvent, FALSE, 1, kWaitWakeMask);
        if (woken == WAIT_OBJECT_0 && record->state.load() == 2) break;
        target->runWaitCallbacks(self);
        int32_t waiting = 0;
        if (exiting.load() && record->state.compare_exchange_strong(waiting, 3)) break;
      }
    }
    int queued = waitingCallers.load();
    lock.leave();
    // The lock lets a caller that comes straight back barge ahead of threads already waiting for it; one
    // of those gets its turn first, so that callers are served in turn.
    for (int i = 0; queued > 0 && i < 1000 && waitingCallers.load() >= queued; ++i) SwitchToThread();
  }
  dropCallRecord(record);
}

void DLLApp::execAsync(ExecuteCallback* callback) {
  if (!callback) return;
  if (isGUIThread()) {
    callback->execute(this);
    delete callback;
    return;
  }
  MainFrame* target = postTarget.load();
  // Dropped calls are deleted: nothing else would ever free them.
  if (exiting.load() || !target) {
    delete callback;
    return;
  }
  ExecAsyncEvent event(callback);
  wxPostEvent(target, event);
}

void DLLApp::addWaitCallback(WaitCallback* callback) {
  if (MainFrame* frame = postTarget.load()) frame->addWaitCallback(callback);
}

void DLLApp::removeWaitCallback(WaitCallback* callback) {
  if (MainFrame* frame = postTarget.load()) frame->removeWaitCallback(callback);
}

void DLLApp::shutdown() {
  KitState& k = kit();
  if (!k.ownThread) {
    if (hookLoop) {
      if (k.activeHookLoop == hookLoop) {
        wxEventLoopBase::SetActive(hookLoop->previous);
        k.activeHookLoop = nullptr;
        if (k.hook) UnhookWindowsHookEx(k.hook);
        k.hook = nullptr;
        k.hookInstalled = false;
        Win32Platform::setThreadEventLoop(nullptr);
        if (hostMessageSource) {
          g_source_destroy(hostMessageSource);
          g_source_unref(hostMessageSource);
          hostMessageSource = nullptr;
        }
      }
      delete hookLoop;
      hookLoop = nullptr;
    }
    OnExit();
    wxEntryCleanup();
    return;
  }
  if (!k.windowThread) return;
  requestExit();
  auto* thread = static_cast<WindowThread*>(k.windowThread);
  while (!thread->isFinished()) {
    thread->wakeIdle();
    SwitchToThread();
    Sleep(200);
  }
  k.threadManager->terminate(false);
  delete k.windowThread;
  delete k.threadManager;
  k.windowThread = nullptr;
  k.threadManager = nullptr;
}

bool DLLApp::start(void* instance) {
  KitState& k = kit();
  if (k.ownThread) {
    if (k.windowThread) return true;
    if (!hookTest()) return false;
    startWindowThread(instance);
    return true;
  }
  hookLoop = new wxMSWHookEventLoop;
  if (!k.hookInstalled) {
    k.hookInstalled = true;
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    hookLoop->previous = active;
    wxEventLoopBase::SetActive(hookLoop);
    k.activeHookLoop = hookLoop;
    k.hook = SetWindowsHookExW(WH_GETMESSAGE, getMessageHook, nullptr, GetCurrentThreadId());
    Win32Platform::setThreadEventLoop(&glibLoop());
    hostMessageSource = g_source_new(&hostMessageFuncs, kGSourceRecordSize);
    g_source_set_priority(hostMessageSource, kGPriorityDefault);
    g_source_attach(hostMessageSource, g_main_context_default());
  }
  return true;
}

int DLLApp::setExiting(int flag) {
  return exiting.exchange(flag & 0xFF);
}

bool DLLApp::isExiting() {
  return exiting.load() != 0;
}

int DLLApp::setColor(int index, int colour) {
  if (index < 0 || index > 10) return 1;
  paletteMask |= 1u << index;
  palette[index] = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  return 0;
}

void DLLApp::processEvents_All(int milliseconds) {
  if (milliseconds <= 0) {
    Yield(true);  // nothing while a yield already runs
    return;
  }
  wxGUIEventLoop loop;
  TimerToStopEventLoop timer(&loop);
  timer.StartOnce(milliseconds);
  loop.Run();
}

void DLLApp::processPendingEvents() {
  ProcessPendingEvents();
}

void DLLApp::flushPendingEvents() {
  ProcessPendingEvents();
}

void DLLApp::setFileDialogProvider(FileDialogProvider* provider) {
  fileDialogProvider = provider;
}

bool DLLApp::isGUIThread() {
  return guiThreadId != 0 && GetCurrentThreadId() == guiThreadId;
}

void DLLApp::requestExit() {
  lock.enter();
  if (MainFrame* frame = postTarget.exchange(nullptr)) {
    if (!isGUIThread()) {
      wxCommandEvent exit(wxEVT_MENU, modalHook.dialogs.count > 0 ? kCommandCancelModals : kCommandExit);
      exit.SetClientData(&modalHook);
      wxPostEvent(frame, exit);
    } else {
      delete frame;
    }
  }
  lock.leave();
}

void DLLApp::onMainFrameClose() {
  appMainWindow->Close();
  setExiting(1);
  appMainWindow->OnCommand(6, 0);
}

GUIKeyboardCallback* guiKeyboardCallback() {
  return kit().keyboardCallback;
}

bool guiThreadReady() {
  return WaitForSingleObject(guiStartedEvent(), 0) == WAIT_OBJECT_0;
}

GUIHandler* createGUIHandler(void* instance, bool ownThread, GUIKeyboardCallback* keyboardCallback) {
  KitState& k = kit();
  if (ownThread) {
    if (!k.windowThread) {
      if (!hookTest()) return nullptr;
      k.ownThread = true;
      k.keyboardCallback = nullptr;
      if (!startWindowThread(instance)) return nullptr;
      WaitForSingleObject(guiStartedEvent(), INFINITE);
    }
    DLLApp* app = theApp();
    if (static_cast<WindowThread*>(k.windowThread)->isFinished()) return nullptr;
    return app;
  }
  if (!hookTest()) return nullptr;
  k.keyboardCallback = keyboardCallback;
  k.ownThread = false;
  if (DLLApp* existing = theApp()) return existing;
  prepareToolkit();
  int argc = 0;
  wxChar* argv[] = {nullptr};
  if (!wxEntryStart(argc, argv)) {
    // A start-up that fails (no display) leaves the toolkit's stock pens, brushes and fonts behind.
    wxDeleteStockLists();
    return nullptr;
  }
  DLLApp* app = theApp();
  if (app && app->CallOnInit()) return app;
  return nullptr;
}

}  // namespace KYXGUI
