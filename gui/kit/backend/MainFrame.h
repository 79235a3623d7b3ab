// The frame of the back end that never shows: where other threads' requests are posted, where the GUI
// thread announces that it has started, and whose close ends the application.
#pragma once

#include <wx/frame.h>

#include <cstdint>

#include "lmutils/base/Table.h"
#include "platform/win32/Windows.h"

namespace KYXGUI {

class DLLApp;
class WaitCallback;

class MainFrame : public wxFrame {
 public:
  explicit MainFrame(DLLApp* app);
  ~MainFrame() override;

  void addWaitCallback(WaitCallback* callback);
  void removeWaitCallback(WaitCallback* callback);
  void runWaitCallbacks(DWORD threadId);

  DLLApp* app;
  uint8_t closing = 0;
  CRITICAL_SECTION waitLock;
  int readers = 0;
  int writerDepth = 0;
  DWORD writerThread = 0;
  struct WaitEntry {
    DWORD threadId;
    WaitCallback* callback;
  };
  LmUtils::Table<WaitEntry> waitCallbacks;

 private:
  void onDestroyLater(wxCommandEvent& event);
  void onExit(wxCommandEvent& event);
  void onCancelModals(wxCommandEvent& event);
  void onQuit(wxCommandEvent& event);
  void onExecSync(wxCommandEvent& event);
  void onExecAsync(wxCommandEvent& event);
  void onReady(wxCommandEvent& event);
  void onIdle(wxIdleEvent& event);
  void onClose(wxCloseEvent& event);
  template <typename Change>
  void write(Change change);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
