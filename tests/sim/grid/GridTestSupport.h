// Shared set-up of the grid solver tests: a solver, with or without a synchroniser that owns it.
#pragma once

#include <memory>

#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace GridTest {

// A synchroniser whose threads are never started: it only receives the solver's reports. The calling thread
// counts as the main thread, so a report returns at once.
class GridSync : public SimThreadSynchronizer {
 public:
  ~GridSync() override { releaseSolver(); }
  void simulate(int) override {}
};

struct Harness {
  explicit Harness(int threads, bool withSynchronizer = false) {
    if (withSynchronizer) {
      sync = std::make_unique<GridSync>();
      solver = new FluidCoreGrid(sync.get());
      sync->attachSolver(solver, threads);
    } else {
      owned.reset(new FluidCoreGrid(nullptr));
      solver = owned.get();
      solver->threadCount = threads;
    }
  }

  // The synchroniser (when there is one) owns and deletes the solver.
  std::unique_ptr<GridSync> sync;
  std::unique_ptr<FluidCoreGrid> owned;
  FluidCoreGrid* solver;
};

}  // namespace GridTest
