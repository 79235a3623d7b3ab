/*
 * Runs on the receiving side of the synchronizer's event slot: one function empties the slot and
 * forwards what it held, the other repeats that until a condition holds or time runs out.
 */
#include "sim/core/solver/SimEventDispatch.h"

#include "kyxutils/Log.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

int dispatchPendingSimEvent(SimThreadSynchronizer& synchronizer, SimEventHandler& handler) {
  const int type = synchronizer.takePendingEvent();
  if (type == SimThreadSynchronizer::etNone) return type;
  if (type >= SimThreadSynchronizer::etPreNewStep && type <= SimThreadSynchronizer::etInternalCancel) {
    handler.handleSimEvent(synchronizer, type);
  } else {
    // The slot is already empty here, so an unknown type is dropped, not retried.
    KYXUtils::logMessage(2, "Unknown eventType! %d\n", type);
  }
  return type;
}

bool pollSimEvents(SimThreadSynchronizer& synchronizer, SimEventHandler& handler,
                   const std::function<bool()>& done, uint32_t limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 ms.
    if (limitMs != kNoPollLimit && GetTickCount() - start > limitMs) return false;
    dispatchPendingSimEvent(synchronizer, handler);
    Sleep(1);
  }
  return true;
}
