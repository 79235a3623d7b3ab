// The whole grid step driven by the scene: a hot smoke source on a sphere and a solid box moving through the
// grid, both refreshed and updated by the main thread at every new-step hand-over, on one thread and on all
// threads. Reports the share of the step spent in scene interaction (stage 5, which holds the hand-over) and
// in the body updates (voxelisation and removal of the moving box) alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "bench/grid/GridBenchSync.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/SceneBodyDoubles.h"

namespace {

// The host of the doubles, timing its body updates and counting steps.
class TimedHost : public GridTest::SceneHost {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep && ++steps == 2)
      startSeconds = FluidCoreBase::getTimeSeconds();
    const double start = FluidCoreBase::getTimeSeconds();
    const bool measured = eventType == SimThreadSynchronizer::etNewStep && steps >= 2;
    GridTest::SceneHost::handleSimEvent(sync, eventType);
    if (measured) updateSeconds += FluidCoreBase::getTimeSeconds() - start;
  }
  int steps = 0;
  double startSeconds = 0.0;
  double updateSeconds = 0.0;
};

void BM_SceneDrivenStep(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int n = int(state.range(0));
  const int stepsPerRun = int(state.range(1));
  const int threads =
      state.range(2) > 0 ? int(state.range(2)) : int(std::max(1u, std::thread::hardware_concurrency()));
  double seconds = 0.0, updates = 0.0, stagePhase = 0.0, allPhases = 0.0;
  int64_t measuredSteps = 0;
  for (auto _ : state) {
    const float c = float(n) / 2.0f;
    GridTest::SphereSource source({c, c, float(n) / 6.0f}, float(n) / 12.0f, GridTest::kSourceFlag, "Burner");
    GridTest::setEmission(source, 6.0f, {{1, 900.0f}, {2, 1.0f}});
    const float side = float(n) / 8.0f;
    GridTest::MovingBox box({{side + 0.25f, c - side, c}, {2.0f * side + 0.75f, c + side, c + side}},
                            {float(n) / 4.0f, 0.0f, 0.0f}, GridTest::kSolidFlag, "Pusher");
    TimedHost host;
    host.bodies = {&source, &box};
    host.moving = {&box};
    GridBench::BenchSync sync;
    auto* s = new FluidCoreGrid(&sync);
    s->threadCount = threads;
    s->params.stepsPerFrame = 2;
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
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    // The first step (the bodies' first voxelisation) is warm-up.
    while (host.steps < stepsPerRun + 2) {
      sync.dispatchThenWait(host);
    }
    seconds += FluidCoreBase::getTimeSeconds() - host.startSeconds;
    updates += host.updateSeconds;
    measuredSteps += stepsPerRun;
    for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) allPhases += s->stats.phaseTotal[p];
    stagePhase += s->stats.phaseTotal[5];
    sync.stopSimulator();
  }
  const double voxels = double(n) * n * n;
  state.counters["voxelSteps/s"] = seconds > 0.0 ? voxels * double(measuredSteps) / seconds : 0.0;
  state.counters["ms/step"] = measuredSteps > 0 ? 1000.0 * seconds / double(measuredSteps) : 0.0;
  state.counters["threads"] = threads;
  state.counters["sceneShare"] = allPhases > 0.0 ? stagePhase / allPhases : 0.0;
  state.counters["bodyUpdateShare"] = seconds > 0.0 ? updates / seconds : 0.0;
}
BENCHMARK(BM_SceneDrivenStep)->Args({128, 8, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDrivenStep)->Args({128, 8, 0})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
