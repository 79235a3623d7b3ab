// The main thread's side of the simulation hand-over: take the pending event and hand it to a handler. The
// host's 1 ms timer calls dispatchPendingSimEvent on every tick; where no window runs that timer, the main
// thread runs pollSimEvents instead.
#pragma once

#include <cstdint>
#include <functional>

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

// No time limit for pollSimEvents.
constexpr uint32_t kNoPollLimit = 0xFFFFFFFFu;

// The main thread's 1 ms poll loop: dispatches the pending event every millisecond until done() holds (asked
// before every tick). False when that took longer than limitMs.
bool pollSimEvents(SimThreadSynchronizer& synchronizer, SimEventHandler& handler,
                   const std::function<bool()>& done, uint32_t limitMs = kNoPollLimit);
