// The requests that other threads post to the main frame on the GUI thread, as menu commands: a synchronous
// one carries, besides its callback, a state word shared with the poster that waits for it; an asynchronous
// one carries only its callback.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdint>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

// The private commands of the main frame (ids of posted menu commands).
constexpr int kCommandExecSync = 100000;
constexpr int kCommandReady = 100001;
constexpr int kCommandDestroyLater = 100002;
constexpr int kCommandExit = 100003;
constexpr int kCommandCancelModals = 100004;
constexpr int kCommandExecAsync = 100005;

// The shared record of one synchronous request. Its state changes only atomically: 0 waiting, 1 running,
// 2 done, 3 given up by the poster.
struct CallRecord {
  static constexpr int32_t kWaiting = 0;
  static constexpr int32_t kRunning = 1;
  static constexpr int32_t kDone = 2;
  static constexpr int32_t kAbandoned = 3;

  std::atomic<int32_t> state{kWaiting};
  std::atomic<int32_t> references{1};
};

// Drops one reference; the last one deletes the record.
void dropCallRecord(CallRecord* record);

// Every copy of the event holds a reference to the record; none owns the callback.
class ExecEvent : public wxCommandEvent {
 public:
  ExecEvent(ExecuteCallback* callback, CallRecord* record);
  ExecEvent(const ExecEvent& other);
  ~ExecEvent() override;
  wxEvent* Clone() const override { return new ExecEvent(*this); }

  ExecuteCallback* callback() const { return static_cast<ExecuteCallback*>(GetClientData()); }

  CallRecord* record;
};

// The callback belongs to whoever handles the event; neither the event nor its clone deletes it.
class ExecAsyncEvent : public wxCommandEvent {
 public:
  explicit ExecAsyncEvent(ExecuteCallback* callback) : wxCommandEvent(wxEVT_MENU, kCommandExecAsync) {
    SetClientData(callback);
  }
  wxEvent* Clone() const override { return new ExecAsyncEvent(*this); }
};

}  // namespace KYXGUI
