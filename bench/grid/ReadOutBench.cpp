// Speed of the channel read-out: voxels per second of one channel into a dense handle over the grid (the
// frame export's case), at 128^3 on all hardware threads, for the temperature, a channel array, the speed
// without a handle (the export's range query), the packed colour and the link-stretch diagnostic.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;

// Smoke and colour.
constexpr uint32_t kMask = 0x4 | 0x380;
constexpr int kSize = 128;

// Args: channel id, whether a handle is written, smoke channel mode.
void BM_ReadOut(benchmark::State& state) {
  ensureThreads();
  const int channel = int(state.range(0));
  const bool withHandle = state.range(1) != 0;
  FluidCoreGrid solver(nullptr);
  solver.threadCount = -1;
  solver.params.zeroMassRange = int32_t(state.range(2));
  if (!solver.initCore(kSize, kSize, kSize, kMask)) {
    state.SkipWithError("initCore failed");
    return;
  }
  const int64_t n = solver.getVoxelCount();
  for (int64_t i = 0; i < n; ++i) {
    const float f = float(i % 1021) * 0.001f;
    BaseVoxel& v = solver.voxelGrid.voxels.data[i];
    v.vx = std::sin(f);
    v.vy = std::cos(f);
    v.vz = f;
    solver.voxelGrid.floatA.data[i] = 1.0f + f;
    for (int k : {2, 7, 8, 9}) solver.channels[k].data[i] = f;
  }
  GridChannelProxy<float> handle;
  const int box[6] = {0, 0, 0, kSize, kSize, kSize};
  if (!handle.allocate(box, GridChannelProxy<float>::kIdentity)) {
    state.SkipWithError("no handle");
    return;
  }
  float lo = 0.0f, hi = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        solver.getGridChannelFromCore(channel, withHandle ? &handle : nullptr, &lo, &hi));
    benchmark::DoNotOptimize(lo);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadOut)
    ->ArgNames({"channel", "handle", "mode"})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({3, 0, 0})
    ->Args({18, 1, 0})
    ->Args({2, 1, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
