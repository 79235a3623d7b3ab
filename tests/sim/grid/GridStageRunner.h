// Runs one stage body of the grid solver on real simulation threads: a synchroniser whose threads call a
// test body, and the main thread's poll loop that answers the hand-overs (events 1 to 3).
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/FluidCoreGrid.h"

namespace GridTest {

class StageSync : public SimThreadSynchronizer {
 public:
  ~StageSync() override { releaseSolver(); }
  void simulate(int threadIndex) override {
    if (body) body(threadIndex);
    finished.fetch_add(1);
  }
  std::function<void(int)> body;
  std::atomic<int> finished{0};
};

// The host's answers to the events: records each one, releases the poster of 1 to 3, stops on 4 and 5.
using EventRecorder = CoreTest::RecordingHandler;

// A solver owned by its synchroniser, with `threads` simulation threads.
struct StageRun {
  explicit StageRun(int threads) {
    solver = new FluidCoreGrid(&sync);
    solver->threadCount = threads;
  }
  // Hands the solver over (after its initCore) and runs body on every thread until all return, polling
  // for events meanwhile; false when that took more than a minute.
  bool run(std::function<void(int)> body) {
    // Every run starts from closed barriers and a clear stop flag.
    sync.attachSolver(solver, solver->threadCount);
    solver->stopFlag.store(0);
    sync.finished.store(0);
    sync.body = std::move(body);
    if (!sync.startSimulator()) return false;
    if (!CoreTest::pollMainThread(sync, recorder,
                                  [this] { return sync.finished.load() >= solver->threadCount; }))
      return false;
    sync.stopSimulator();
    solver->stopFlag.store(0);
    return true;
  }

  StageSync sync;
  EventRecorder recorder;
  FluidCoreGrid* solver;
};

}  // namespace GridTest
