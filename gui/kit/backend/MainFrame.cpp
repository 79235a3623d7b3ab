/*
 * Runs work posted by other threads on the thread that handles the frame's events, and carries out
 * shutdown there. Requests arrive as menu commands: synchronous ones are claimed through the state
 * in their call record, asynchronous ones hand over their callback. Shutdown cancels modal dialogs
 * from the newest down, then leaves the main loop. Threads share a table of wait callbacks, which
 * is added to and removed from inside write.
 */
#include "gui/kit/backend/MainFrame.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/ExecEvent.h"
#include "gui/kit/backend/GUIFactory.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
  EVT_MENU(kCommandDestroyLater, MainFrame::onDestroyLater)
  EVT_MENU(kCommandExit, MainFrame::onExit)
  EVT_MENU(kCommandCancelModals, MainFrame::onCancelModals)
  EVT_MENU(wxID_EXIT, MainFrame::onQuit)
  EVT_MENU(kCommandExecSync, MainFrame::onExecSync)
  EVT_MENU(kCommandExecAsync, MainFrame::onExecAsync)
  EVT_MENU(kCommandReady, MainFrame::onReady)
  EVT_IDLE(MainFrame::onIdle)
  EVT_CLOSE(MainFrame::onClose)
wxEND_EVENT_TABLE()
    // clang-format on

    MainFrame::MainFrame(DLLApp* app)
    : wxFrame(nullptr, wxID_ANY, "Lumo", wxPoint(50, 50), wxSize(450, 340), wxDEFAULT_FRAME_STYLE, "frame"),
      app(app) {
  InitializeCriticalSection(&waitLock);
  SetMenuBar(new wxMenuBar);
  CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  SetStatusText("Welcome to wxWidgets!");
}

MainFrame::~MainFrame() {
  // Withdraws the frame as posting target only if it still is the target, so that another one is
  // left in place.
  if (app && app->postTarget.load() == this) app->postTarget = nullptr;
  waitCallbacks.freeMem();
  DeleteCriticalSection(&waitLock);
}

void MainFrame::onDestroyLater(wxCommandEvent& event) {
  if (auto* window = static_cast<wxWindow*>(event.GetClientData())) window->Destroy();
}

void MainFrame::onExit(wxCommandEvent&) {
  // The request still holds the handler's lock; the application object must outlive its leaving.
  app->lock.enter();
  app->lock.leave();
  SetWindowStyleFlag(GetWindowStyleFlag() & ~wxFRAME_FLOAT_ON_PARENT);
  Destroy();
  // Not wxApp::Exit: without a running main loop it would end the whole process.
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

void MainFrame::onCancelModals(wxCommandEvent& event) {
  auto* hook = static_cast<TxGenModalDialogHook*>(event.GetClientData());
  if (!hook) return;
  hook->closing = 1;
  // Ends just the newest dialog; with closing set, the hook's Exit then ends the next.
  if (hook->dialogs.count > 0) hook->dialogs[hook->dialogs.count - 1]->EndModal(wxID_CANCEL);
}

void MainFrame::onQuit(wxCommandEvent&) {
  Close(false);
}

void MainFrame::onExecSync(wxCommandEvent& event) {
  // Only the back end posts this id; anything else under it is not a request.
  auto* call = dynamic_cast<ExecEvent*>(&event);
  if (!call || !call->record) return;
  int32_t waiting = CallRecord::kWaiting;
  if (!call->record->state.compare_exchange_strong(waiting, CallRecord::kRunning)) return;  // given up
  if (ExecuteCallback* callback = call->callback()) callback->execute(app);
  // Marked done before the event is set, so a thread woken by it already finds the final state.
  call->record->state.exchange(CallRecord::kDone);
  if (app) SetEvent(app->doneEvent);
}

// Takes the callback over from the event, runs it and deletes it, so the poster must not use it
// after posting.
void MainFrame::onExecAsync(wxCommandEvent& event) {
  auto* callback = static_cast<ExecuteCallback*>(event.GetClientData());
  event.SetClientData(nullptr);
  if (!callback) return;
  callback->execute(app);
  delete callback;
}

void MainFrame::onReady(wxCommandEvent&) {
  SetEvent(guiStartedEvent());
}

// Consumed: the frame has no idle work of its own.
void MainFrame::onIdle(wxIdleEvent&) {}

// The close is neither skipped nor answered with Destroy, so the frame stays; closing keeps the
// application from being told twice.
void MainFrame::onClose(wxCloseEvent&) {
  if (app && app->appMainWindow && !closing) {
    closing = 1;
    app->onMainFrameClose();
  }
}

// Runs change as the sole writer. The lock is released between checks so that readers can enter it
// to finish. A nested write on the same thread skips the wait, taking writerDepth from 1 to 2 and
// back.
template <typename Change>
void MainFrame::write(Change change) {
  EnterCriticalSection(&waitLock);
  DWORD self = GetCurrentThreadId();
  if (writerThread != self) {
    while (readers != 0 || writerThread != 0) {
      LeaveCriticalSection(&waitLock);
      Sleep(0);
      EnterCriticalSection(&waitLock);
    }
  }
  ++writerDepth;
  writerThread = self;
  change();
  if (--writerDepth == 0) writerThread = 0;
  LeaveCriticalSection(&waitLock);
}

void MainFrame::addWaitCallback(WaitCallback* callback) {
  write([&] {
    if (waitCallbacks.setCount(waitCallbacks.count + 1, false))
      waitCallbacks[waitCallbacks.count - 1] = WaitEntry{GetCurrentThreadId(), callback};
  });
}

void MainFrame::removeWaitCallback(WaitCallback* callback) {
  write([&] {
    // Drops one entry, the last match, by moving the end entry into its place: removing A from A,
    // B, C leaves C, B.
    for (int i = waitCallbacks.count - 1; i >= 0; --i) {
      if (waitCallbacks[i].callback != callback) continue;
      waitCallbacks[i] = waitCallbacks[waitCallbacks.count - 1];
      --waitCallbacks.count;
      return;
    }
  });
}

void MainFrame::runWaitCallbacks(DWORD threadId) {
  EnterCriticalSection(&waitLock);
  ++readers;
  LeaveCriticalSection(&waitLock);
  // The callbacks run outside the lock; the raised readers count keeps writers waiting meanwhile.
  for (int i = waitCallbacks.count - 1; i >= 0; --i)
    if (waitCallbacks[i].threadId == threadId) waitCallbacks[i].callback->onWait(this);
  EnterCriticalSection(&waitLock);
  --readers;
  LeaveCriticalSection(&waitLock);
}

}  // namespace KYXGUI
