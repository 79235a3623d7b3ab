// The liquid benchmarks' tank: a cube of `cells` cells with closed walls on every side but the top, filled
// half with liquid by the solver's own initial fill, on `threads` jobs. No frame ends among the steps that
// follow: nothing is saved. A case that needs more sets it in `configure`, which runs before the grid is
// made, and in `mark`, which runs once the walls stand and before the cells are prepared.
#pragma once

#include <functional>

#include "bench/BenchThreads.h"
#include "cache/CoreFrameServices.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace KyxBench {

inline void fillHalfTank(FluidCoreFLIP& solver, int cells, int threads,
                         const std::function<void(FluidCoreFLIP&)>& configure = {},
                         const std::function<void(FluidCoreFLIP&)>& mark = {}) {
  ensureThreads();
  installCoreFrameServices();
  solver.threadCount = threads;
  solver.createJobs(nullptr, threads, nullptr, nullptr);
  solver.params.stepsPerFrame = FluidCoreParams::kMaxStepsPerFrame;
  solver.params.cellSize = 0.02f;
  solver.params.gravity = {0.0f, 0.0f, -9.8f};
  solver.params.reflectionPrecision = 30;
  solver.params.surfaceTension = 0.0f;
  solver.params.liquidDensity = 1.0f;
  solver.params.surfaceDensity = 1.0f;
  solver.params.initialFillLevel = float(cells / 2);
  solver.gravityAxis = 2;
  if (configure) configure(solver);
  solver.initCore(cells, cells, cells, 0);
  const int n = cells / 2;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (x == 0 || x == n - 1 || y == 0 || y == n - 1 || z == 0)
          solver.markVoxelSolid({&solver.flipGrid, x + (y + int64_t(z) * n) * n});
  if (mark) mark(solver);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  solver.stats.stepCount = 1;
}

}  // namespace KyxBench
