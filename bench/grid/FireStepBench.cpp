// A burning fire on a 128^3 grid: the whole step of the grid solver with combustion and cooling on (a hot
// fuel sphere refreshed by the main thread at every pre-step hand-over, advection, buoyancy, burning, the
// conservation solve), on one simulation thread and on all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "bench/grid/GridBenchSync.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Pours hot fuel into a sphere near the floor at every pre-step hand-over and counts the steps.
class FireHandler : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      if (steps == 1) startSeconds = FluidCoreBase::getTimeSeconds();
      ++steps;
      refreshSource(*static_cast<FluidCoreGrid*>(sync.solver));
    }
    if (eventType <= SimThreadSynchronizer::etNewFrame) sync.returnCtrlToSimThread();
  }
  static void refreshSource(FluidCoreGrid& s) {
    const Vec3i n = s.getGridSize();
    const int r = std::max(2, n.x / 10);
    const float hot = 900.0f, fuel = 0.5f, up = 0.5f;
    for (int z = 2; z < 2 + 2 * r; ++z)
      for (int y = n.y / 2 - r; y < n.y / 2 + r; ++y)
        for (int x = n.x / 2 - r; x < n.x / 2 + r; ++x) {
          const float dx = x + 0.5f - n.x / 2, dy = y + 0.5f - n.y / 2, dz = z + 0.5f - (2 + r);
          if (dx * dx + dy * dy + dz * dz > float(r * r)) continue;
          const int64_t i = s.getVoxelIndex(x, y, z);
          s.setVoxelChannel(i, 1, &hot);
          s.setVoxelChannel(i, 10, &fuel);
          s.setVoxelChannel(i, 6, &up);
        }
    s.markMotionActive();
  }
  int steps = 0;
  double startSeconds = 0.0;
};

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
    FireHandler handler;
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
