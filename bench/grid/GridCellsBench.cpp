// The grid solver's initialisation (MTInitCells over the job set) and its per-point cell services.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/MTInitCells.h"

namespace {

using KyxBench::ensureThreads;

// Temperature, smoke, colour and texture coordinates.
constexpr uint32_t kMask = 0x6 | 0x380 | 0x3800000;

// The solver is built and destroyed inside the timed loop, so each iteration pays for
// construction, initCore and teardown together.
void BM_InitCore(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  for (auto _ : state) {
    FluidCoreGrid solver(nullptr);
    solver.threadCount = -1;
    if (!solver.initCore(n, n, n, kMask)) state.SkipWithError("initCore failed");
    benchmark::DoNotOptimize(solver.voxelGrid.floatA.data);
  }
  // Counts cells, so the rate compares across sizes: 64 gives 262,144 items per iteration, 160
  // gives 4,096,000.
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
// Wall time is what counts here, as the calling thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_InitCore)->Arg(64)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cell initialisation alone, on storage that is already allocated and touched.
void BM_InitCells(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  FluidCoreGrid solver(nullptr);
  solver.threadCount = -1;
  if (!solver.initCore(n, n, n, kMask)) state.SkipWithError("initCore failed");
  for (auto _ : state) {
    // Runs the job again over the same solver, so initCore's own cost stays outside the loop.
    solver.initCellsJob->run(0, nullptr);
    benchmark::DoNotOptimize(solver.voxelGrid.floatA.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
BENCHMARK(BM_InitCells)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleAtPoint(benchmark::State& state) {
  ensureThreads();
  FluidCoreGrid solver(nullptr);
  solver.initCore(64, 64, 64, kMask);
  GridPointSample sample;
  memset(&sample, 0, sizeof(sample));
  // Asks for channel bits 1, 2 and 4 to 9; the texture coordinate bits in kMask are left out.
  sample.requestMask = int32_t(0x76 | 0x380);
  const bool skipSolid = state.range(0) != 0;
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.37f;
    // Wrapping at 60 keeps the point inside the 64-cell grid: t = 60 gives (60, 3, 31), and the
    // next step wraps to about 0.37, giving (0.37, 62.63, 1.19).
    if (t > 60.0f) t -= 60.0f;
    benchmark::DoNotOptimize(solver.sampleAtPoint({t, 63.0f - t, 0.5f * t + 1.0f}, sample, skipSolid));
  }
  state.SetItemsProcessed(state.iterations());
}
// The argument is skipSolid, off then on.
BENCHMARK(BM_SampleAtPoint)->Arg(0)->Arg(1);

void BM_InjectAtPoint(benchmark::State& state) {
  ensureThreads();
  FluidCoreGrid solver(nullptr);
  solver.initCore(64, 64, 64, kMask);
  HitPoint source;
  memset(static_cast<void*>(&source), 0, sizeof(source));
  // Bit k selects values[k]; channels 4, 6, 8 and 9 are selected too and keep the zero from the
  // memset.
  source.channelMask = 0x2 | 0x4 | 0x70 | 0x380;
  source.values[1] = 900.0f;
  source.values[2] = 1.0f;
  source.values[5] = 2.0f;
  source.values[7] = 0.5f;
  source.scalar = 10.0f;
  source.secondId = 0x4;
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.37f;
    if (t > 60.0f) t -= 60.0f;
    // One solver serves every iteration, so later injections meet whatever earlier ones left in
    // the cells.
    solver.injectAtPoint({t, 63.0f - t, 0.5f * t + 1.0f}, source, false, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InjectAtPoint);

}  // namespace
