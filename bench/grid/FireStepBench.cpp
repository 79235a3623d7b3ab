// A burning fire on a 128^3 grid: the whole step of the grid solver with combustion and cooling on (a hot
// fuel sphere refreshed by the main thread at every pre-step hand-over, advection, buoyancy, burning, the
// conservation solve), on one simulation thread and on all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "bench/grid/GridBenchSource.h"
#include "bench/grid/GridBenchSync.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Arguments: grid size, measured steps, simulation threads (0: all cores).
void BM_FireStep(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int n = int(state.range(0));
  const int stepsPerRun = int(state.range(1));
  const int threads =
      state.range(2) > 0 ? int(state.range(2)) : int(std::max(1u, std::thread::hardware_concurrency()));
  double seconds = 0.0;
  int64_t measuredSteps = 0;
  double burnShare = 0.0;
  for (auto _ : state) {
    GridBench::BenchSync sync;
    FluidCoreGrid* s = new FluidCoreGrid(&sync);
    s->threadCount = threads;
    FluidCoreParams& p = s->params;
    p.frameDuration = 1.0f / 24.0f;
    p.stepsPerFrame = 2;
    p.cellSize = 0.1f;
    p.gravity = {0.0f, 0.0f, -9.8f};
    p.smokeBuoyancy = 1.0f;
    p.fuelBuoyancy = 1.0f;
    p.ignitionTemperature = 400.0f / 300.0f;
    p.burningEnergy = 5.0f;
    p.burningPropagation = 0.1f;
    p.fuelDepletion = 1.0f;
    p.smokeAmount = 0.1f;
    p.cooling = 0.2f;
    p.pressureDecay = 1.0f;
    p.wallMask = 0x3f;
    s->flags |= FluidCoreBase::kBurning | FluidCoreBase::kCooling;
    s->setReflParams(false, 0, 8, true, 0);
    s->stats.frameEndTime = p.frameDuration;
    if (!s->initCore(n, n, n, 0x404)) {
      delete s;
      state.SkipWithError("initCore failed");
      return;
    }
    sync.attachSolver(s, threads);
    // Hot fuel in a sphere of a tenth of the grid's width.
    GridBench::SphereSourceHandler handler({10, {{1, 900.0f}, {10, 0.5f}}});
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    while (handler.steps < stepsPerRun + 2) {
      sync.dispatchThenWait(handler);
    }
    seconds += FluidCoreBase::getTimeSeconds() - handler.startSeconds;
    measuredSteps += stepsPerRun;
    double total = 0.0;
    for (double t : s->stats.phaseTotal) total += t;
    if (total > 0.0) burnShare += s->stats.phaseTotal[9] / total;
    sync.stopSimulator();
  }
  state.counters["threads"] = threads;
  state.counters["steps/s"] = seconds > 0.0 ? double(measuredSteps) / seconds : 0.0;
  state.counters["voxelSteps/s"] = seconds > 0.0 ? double(n) * n * n * double(measuredSteps) / seconds : 0.0;
  state.counters["s09burnShare"] = burnShare / double(state.iterations());
}
BENCHMARK(BM_FireStep)->Args({128, 3, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FireStep)->Args({128, 10, 0})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
