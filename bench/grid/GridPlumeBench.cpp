// A buoyant smoke plume on all simulation threads: the whole step of the grid solver (source refreshed by the
// main thread at every pre-step hand-over, advection, buoyancy, the conservation solve with the fire/smoke
// defaults: method 0, 8 iterations, uniform mass), with the share of each stage from the solver's own phase
// timers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/Windows.h"
#include "sim/core/SimEventDispatch.h"
#include "sim/core/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;

class PlumeSync : public SimThreadSynchronizer {
 public:
  ~PlumeSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

// Refreshes the hot, smoky source sphere at every pre-step hand-over and counts the steps.
class PlumeHandler : public SimEventHandler {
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
    const int r = std::max(2, n.x / 12);
    const float hot = 900.0f, smoke = 1.0f, up = 0.5f;
    for (int z = 2; z < 2 + 2 * r; ++z)
      for (int y = n.y / 2 - r; y < n.y / 2 + r; ++y)
        for (int x = n.x / 2 - r; x < n.x / 2 + r; ++x) {
          const float dx = x + 0.5f - n.x / 2, dy = y + 0.5f - n.y / 2, dz = z + 0.5f - (2 + r);
          if (dx * dx + dy * dy + dz * dz > float(r * r)) continue;
          const int64_t i = s.getVoxelIndex(x, y, z);
          s.setVoxelChannel(i, 1, &hot);
          s.setVoxelChannel(i, 2, &smoke);
          s.setVoxelChannel(i, 6, &up);
        }
    s.markMotionActive();
  }
  int steps = 0;
  double startSeconds = 0.0;
};

void BM_SmokePlumeStep(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  const int stepsPerRun = int(state.range(1));
  const int threads = std::max(1u, std::thread::hardware_concurrency());
  double seconds = 0.0;
  int64_t measuredSteps = 0;
  double phases[FluidCoreBase::kPhaseCount] = {};
  for (auto _ : state) {
    PlumeSync sync;
    FluidCoreGrid* s = new FluidCoreGrid(&sync);
    s->threadCount = threads;
    s->params.frameDuration = 1.0f / 24.0f;
    s->params.stepsPerFrame = 2;
    s->params.gravity = {0.0f, 0.0f, -9.8f};
    s->params.smokeBuoyancy = 1.0f;
    s->params.wallMask = 0x3f;
    s->setReflParams(false, 0, 8, true, 0);
    s->stats.frameEndTime = s->params.frameDuration;
    if (!s->initCore(n, n, n, 0x4)) {
      delete s;
      state.SkipWithError("initCore failed");
      return;
    }
    sync.attachSolver(s, threads);
    PlumeHandler handler;
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    // The first step (and its source) is warm-up; the timing runs from the second pre-step hand-over.
    while (handler.steps < stepsPerRun + 2) {
      dispatchPendingSimEvent(sync, handler);
      Sleep(0);
    }
    const double end = FluidCoreBase::getTimeSeconds();
    seconds += end - handler.startSeconds;
    measuredSteps += stepsPerRun;
    for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) phases[p] += s->stats.phaseTotal[p];
    // Let the waiting thread go, then stop the run.
    sync.stopSimulator();
  }
  const double voxels = double(n) * n * n;
  state.counters["voxelSteps/s"] = seconds > 0.0 ? voxels * double(measuredSteps) / seconds : 0.0;
  state.counters["threads"] = threads;
  double total = 0.0;
  for (double p : phases) total += p;
  static const char* const kNames[] = {"s00start",  "s01prestep",  "s02motion",  "s03advect",  "s04adapt",
                                       "s05scene",  "s06newcells", "s07tuners",  "s08gravity", "s09burn",
                                       "s10random", "s11dissip",   "s12conserv", "s13vort",    "s14tuners",
                                       "s15frame",  "s16stepend",  "s17time",    "s18parts",   "s19finish"};
  for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) {
    if (phases[p] > 0.0 && total > 0.0) state.counters[kNames[p]] = phases[p] / total;
  }
}
BENCHMARK(BM_SmokePlumeStep)->Args({128, 10})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmokePlumeStep)->Args({64, 10})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
