// The main thread's side of the simulation hand-over: take the pending event and hand it to a handler. The
// host's 1 ms timer and test main loops call dispatchPendingSimEvent on every tick.
#pragma once

class SimThreadSynchronizer;

class SimEventHandler {
 public:
  virtual ~SimEventHandler() = default;
  // eventType is 1 .. 5 (SimThreadSynchronizer::EventType). Events 1 to 3 end with exactly one
  // returnCtrlToSimThread unless the handler stopped the simulation; 4 and 5 stop it (the stop releases the
  // poster).
  virtual void handleSimEvent(SimThreadSynchronizer& synchronizer, int eventType) = 0;
};

// Takes the pending event by atomic exchange with 0 and acts on its low 32 bits: nothing for 0, the handler
// for 1 .. 5, an error line "Unknown eventType! %d" for anything else. Answers the type taken.
int dispatchPendingSimEvent(SimThreadSynchronizer& synchronizer, SimEventHandler& handler);
