/*
 * Passes one pending simulation event to its handler; taking it clears it, so it is dealt with
 * here or lost, and the range test needs consecutive type numbers.
 */
#include "sim/core/SimEventDispatch.h"

#include "kyxutils/Log.h"
#include "sim/core/SimThreadSynchronizer.h"

int dispatchPendingSimEvent(SimThreadSynchronizer& synchronizer, SimEventHandler& handler) {
  const int type = synchronizer.takePendingEvent();
  if (type == SimThreadSynchronizer::etNone) return type;
  if (type >= SimThreadSynchronizer::etPreNewStep && type <= SimThreadSynchronizer::etInternalCancel) {
    handler.handleSimEvent(synchronizer, type);
  } else {
    KYXUtils::logMessage(2, "Unknown eventType! %d\n", type);
  }
  return type;
}
