#include "max/runcontrol/SimDispatch.h"

#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/SimComponentMax.h"

void CALLBACK dispatchSimEvents(HWND window, UINT message, UINT_PTR timerId, DWORD time) {
  (void)window, (void)message, (void)time;
  INode* node = SimComponentMax::runningNode;
  if (node == nullptr) return;
  SimComponentMax* sim = getSimComponent(node);
  if (sim == nullptr) return;
  // A render of the simulator (the frame's own render included) sees the core as it is: the event waits.
  KestrixRendComponentInterface* rend = sim->owner != nullptr ? sim->owner->rendComponent : nullptr;
  if (rend != nullptr && (rend->state() & KestrixRendComponentInterface::kStateRendering) != 0) return;
  if (sim->solver == nullptr || timerId != sim->simThreads.timerId) return;
  const int event = sim->simThreads.takePendingEvent();
  // The posting simulation thread waits for the handler.
  SimCallbackScope inside;
  switch (event) {
    case SimThreadSynchronizer::etNone:
      break;
    case SimThreadSynchronizer::etPreNewStep:
      KYXUtils::logMessage(0, "etPreNewStep\n");
      sim->notifyPreNewStep();
      break;
    case SimThreadSynchronizer::etNewStep:
      KYXUtils::logMessage(0, "etNewStep\n");
      sim->onNewStep();
      break;
    case SimThreadSynchronizer::etNewFrame:
      KYXUtils::logMessage(0, "etNewFrame\n");
      sim->onNewFrame();
      break;
    case SimThreadSynchronizer::etError: {
      // The stop releases the posting thread; the message box comes after it, so it never holds a simulation
      // thread.
      const KYXUtils::KyxString text = sim->simThreads.message;
      sim->onStopSim();
      sim->simThreads.reportMessage(text.c_str(), SimThreadSynchronizer::kMessageError, nullptr, nullptr,
                                    nullptr);
      break;
    }
    case SimThreadSynchronizer::etInternalCancel:
      KYXUtils::logMessage(0, "etInternalCancel\n");
      sim->onStopSim();
      break;
    default:
      KYXUtils::logMessage(2, "Unknown eventType! %d\n", event);
      break;
  }
}
