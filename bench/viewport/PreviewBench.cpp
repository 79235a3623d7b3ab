// Speed of the viewport voxel preview on the plume frame of the cache benchmarks (temperature and smoke,
// dense) at 128^3 and 256^3: gathering the coloured points at steps 0, 1 and 3 (a fresh frame stamp every
// iteration, no automatic reduction) on one thread and on all workers, drawing the gathered blocks into a
// delegate that only touches them, and how many doublings of the step the default budgets (100 ms gathering,
// 80 ms drawing) cause before a redraw fits them. The gathering job is given its job count (one, or the
// default of all workers) before its first run.
#include <benchmark/benchmark.h>

#include "bench/BenchPlumeFrame.h"
#include "bench/BenchThreads.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/MTGatherPreviewVoxels.h"
#include "max/viewport/PreviewDataReaderFrame.h"
#include "max/viewport/ViewportPreviewData.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

// Threads: 1 one job, 0 the default count (every worker).
void preparePreviewJob(MTGatherPreviewVoxels& job, int64_t threads) {
  KyxBench::ensureThreads();
  job.createJobs(nullptr, threads == 1 ? 1 : -1, nullptr, nullptr);
}

KestrixFrameData& plumeFrame(int side) {
  static KestrixFrameData* frames[2] = {};
  KestrixFrameData*& f = frames[side > 128 ? 1 : 0];
  if (!f) {
    f = new KestrixFrameData;
    const int channels[2] = {GridChannels::ChT, GridChannels::ChSmoke};
    KyxBench::fillPlumeFrame(*f, side, channels, 2);
  }
  return *f;
}

// Touches every entry as a drawing would read it.
struct TouchingDelegate : ViewportDrawDelegator {
  void drawParticles(const PreviewParticle* p, int64_t count) override {
    for (int64_t i = 0; i < count; ++i) sum += p[i].x + float(p[i].color & 1);
  }
  void drawVelocityStreaks(const PreviewVelocityStreak* s, int64_t count) override {
    for (int64_t i = 0; i < count; ++i) sum += s[i].vx;
  }
  float sum = 0;
};

PreviewChannelParams temperatureAndSmoke() {
  PreviewChannelParams p;
  p.prv_fuel = 0;
  p.prv_uvw = 0;
  p.prv_t_threshold = 50.0f;
  p.prv_t_threshold2 = 900.0f;
  return p;
}

// Arguments: side, step, threads (1 one, 0 all).
void BM_PreviewGather(benchmark::State& state) {
  KestrixFrameData& frame = plumeFrame(int(state.range(0)));
  PreviewGeneralParams general;
  general.prv_dwnsmp = int(state.range(1));
  general.prv_autorange = 0;
  general.prv_autoreduct = 0;
  const PreviewChannelParams channel = temperatureAndSmoke();
  MTGatherPreviewVoxels job;
  preparePreviewJob(job, state.range(2));
  ViewportPreviewData data;
  int64_t points = 0;
  for (auto _ : state) {
    PreviewDataReaderFrame reader(&frame);
    data.clearVoxelStamps();
    if (updatePreviewData(general, channel, StreamlineParams{}, job, reader, data) != 0) {
      state.SkipWithError("the gathering failed");
      return;
    }
    points = 0;
    for (int64_t i = 0; i < data.pointPool.filledCount(); ++i)
      points += static_cast<PreviewPointBlock*>(data.pointPool.flatBlocks[i])->count;
  }
  state.counters["points"] = double(points);
  state.counters["jobs"] = double(job.jobSet ? job.jobSet->count : 0);
  state.counters["voxels/s"] = benchmark::Counter(
      double(frame.gridBox[3]) * frame.gridBox[4] * frame.gridBox[5] /
          double((general.prv_dwnsmp + 1) * (general.prv_dwnsmp + 1) * (general.prv_dwnsmp + 1)),
      benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: side, step.
void BM_PreviewDraw(benchmark::State& state) {
  KestrixFrameData& frame = plumeFrame(int(state.range(0)));
  PreviewGeneralParams general;
  general.prv_dwnsmp = int(state.range(1));
  general.prv_autorange = 0;
  general.prv_autoreduct = 0;
  MTGatherPreviewVoxels job;
  preparePreviewJob(job, 0);
  ViewportPreviewData data;
  PreviewDataReaderFrame reader(&frame);
  if (updatePreviewData(general, temperatureAndSmoke(), StreamlineParams{}, job, reader, data) != 0) {
    state.SkipWithError("the gathering failed");
    return;
  }
  TouchingDelegate delegate;
  for (auto _ : state) {
    drawPreviewData(data, delegate);
    benchmark::DoNotOptimize(delegate.sum);
  }
  state.counters["blocks"] = double(data.pointPool.filledCount());
}

// Redraws with automatic reduction and the default budgets of one simulator until a redraw fits them;
// counts the doublings of the step. Arguments: side, threads.
void BM_PreviewBudgetDoublings(benchmark::State& state) {
  KestrixFrameData& frame = plumeFrame(int(state.range(0)));
  const PreviewChannelParams channel = temperatureAndSmoke();
  int doublings = 0, finalStep = 0;
  for (auto _ : state) {
    MTGatherPreviewVoxels job;
    preparePreviewJob(job, state.range(1));
    ViewportPreviewData* data = nullptr;
    PreviewGeneralParams general;
    general.prv_autorange = 0;
    doublings = 0;
    TouchingDelegate delegate;
    for (int redraw = 0; redraw < 10; ++redraw) {
      PreviewDataReaderFrame reader(&frame);
      const int result =
          runPreviewGathering(general, channel, StreamlineParams{}, job, reader, data, delegate);
      PreviewGeneralParams used;
      getPreviewDataSettings(data, nullptr, &used, nullptr);
      if (used.prv_dwnsmp == general.prv_dwnsmp && result == 0) break;
      general.prv_dwnsmp = used.prv_dwnsmp;
      ++doublings;
    }
    finalStep = general.prv_dwnsmp;
    delete data;
  }
  state.counters["doublings"] = doublings;
  state.counters["step"] = finalStep;
}

BENCHMARK(BM_PreviewGather)
    ->ArgsProduct({{128, 256}, {0, 1, 3}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreviewDraw)->ArgsProduct({{128, 256}, {0, 1, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewBudgetDoublings)
    ->ArgsProduct({{128, 256}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PreviewGather)
    ->ArgsProduct({{128, 256}, {0, 1, 3}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreviewBudgetDoublings)
    ->ArgsProduct({{128, 256}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
