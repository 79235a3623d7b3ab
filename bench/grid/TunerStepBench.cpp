// A voxel tuner on a 128^3 smoke grid: the whole grid step with and without a tuner whose condition has three
// levels (an "and" of two comparisons of channel values with numbers: temperature above 300 and smoke below
// 0.5) and whose action builds smoke up towards 0, on one simulation thread and on all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "bench/grid/GridBenchSource.h"
#include "bench/grid/GridBenchSync.h"
#include "max/helpers/ExpressionValue.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/operators/TunerBase.h"

namespace {

// The condition tree and the tuner that owns it, as the voxel tuner object builds them each step.
class BenchTuner : public TunerVoxelBase {
 public:
  BenchTuner() {
    temperature.source = smoke.source = ExpressionValue::kChannel;
    temperature.channel = 1, smoke.channel = 2;
    threshold.number = 300.0f, half.number = 0.5f;
    hot.type = 0, hot.operand1 = &temperature, hot.operand2 = &threshold;
    thin.type = 1, thin.operand1 = &smoke, thin.operand2 = &half;
    both.type = 0, both.operand1 = &hot, both.operand2 = &thin;
    active = true;
    actionChannel = 2, changeMode = kSetTo, actionValue = 0.0f, buildupTime = 0.5f, affectByForces = false;
  }
  const ExpressionItemInterface* getConditionRoot() const override { return &both; }
  int getStepTime() const override { return 0; }
  int getGridChannelMask() override { return 0x6 | TunerVoxelBase::getGridChannelMask(); }

  ExpressionValue temperature, threshold, smoke, half;
  ExpressionCompare hot, thin;
  ExpressionLogic both;
};

// Arguments: grid size, measured steps, simulation threads (0: all cores), tuner on (1) or off (0).
void BM_TunerStep(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int n = int(state.range(0));
  const int stepsPerRun = int(state.range(1));
  const int threads =
      state.range(2) > 0 ? int(state.range(2)) : int(std::max(1u, std::thread::hardware_concurrency()));
  const bool withTuner = state.range(3) != 0;
  double seconds = 0.0;
  int64_t measuredSteps = 0;
  BenchTuner tuner;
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
    p.wallMask = 0x3f;
    s->setReflParams(false, 0, 8, true, 0);
    s->stats.frameEndTime = p.frameDuration;
    if (!s->initCore(n, n, n, 0x6)) {
      delete s;
      state.SkipWithError("initCore failed");
      return;
    }
    if (withTuner) s->operators.append(&tuner);
    sync.attachSolver(s, threads);
    // Hot smoke in a sphere of a sixth of the grid's width.
    GridBench::SphereSourceHandler handler({6, {{1, 900.0f}, {2, 1.0f}}});
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    while (handler.steps < stepsPerRun + 2) sync.dispatchThenWait(handler);
    seconds += FluidCoreBase::getTimeSeconds() - handler.startSeconds;
    measuredSteps += stepsPerRun;
    sync.stopSimulator();
  }
  state.counters["threads"] = threads;
  state.counters["tuner"] = withTuner ? 1 : 0;
  state.counters["msPerStep"] = measuredSteps > 0 ? 1000.0 * seconds / double(measuredSteps) : 0.0;
}
BENCHMARK(BM_TunerStep)->Args({128, 3, 1, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TunerStep)->Args({128, 3, 1, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TunerStep)->Args({128, 10, 0, 0})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TunerStep)->Args({128, 10, 0, 1})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
