// The simulation-thread synchroniser of the grid benchmarks, whose main thread drives the run: it sleeps
// until a simulation thread posts an event. A polling main thread would take a core from the simulation
// threads, and with a simulation thread on every core each of its turns stalls the solver's wavefront sweeps.
#pragma once

#include "lmutils/base/Event.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace GridBench {

class BenchSync : public SimThreadSynchronizer {
 public:
  ~BenchSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  void notifyMainThread() override { posted.set(); }

  // Handles the pending event, if any, then sleeps until the next is posted (10 ms at most, so that a
  // condition the caller polls is seen).
  void dispatchThenWait(SimEventHandler& handler) {
    dispatchPendingSimEvent(*this, handler);
    posted.wait(10);
  }

  LmUtils::Event posted;
};

}  // namespace GridBench
