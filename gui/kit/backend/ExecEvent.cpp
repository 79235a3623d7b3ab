/*
 * Keeps the record of a synchronous call alive until the poster and the last copy of its event
 * have both let go.
 */
#include "gui/kit/backend/ExecEvent.h"

namespace KYXGUI {

void dropCallRecord(CallRecord* record) {
  // fetch_sub returns the count before the drop, so 1 means this was the last reference.
  if (record && record->references.fetch_sub(1) == 1) delete record;
}

ExecEvent::ExecEvent(ExecuteCallback* callback, CallRecord* record)
    : wxCommandEvent(wxEVT_MENU, kCommandExecSync), record(record) {
  SetClientData(callback);
  record->references.fetch_add(1);
}

ExecEvent::ExecEvent(const ExecEvent& other) : wxCommandEvent(other), record(other.record) {
  record->references.fetch_add(1);
}

ExecEvent::~ExecEvent() {
  dropCallRecord(record);
}

}  // namespace KYXGUI
