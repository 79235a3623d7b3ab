// Speed of the advection stage alone: voxel-steps per second at 64^3, 128^3 and 256^3 on one simulation
// thread and on all hardware threads, single pass and multi-pass, through a swirling velocity field with
// smoke, fuel and colour.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;

// Smoke, colour and fuel.
constexpr uint32_t kMask = 0x4 | 0x380 | 0x400;

// The simulation threads run the stage once per round; the benchmark loop starts each round and waits for it.
class AdvectionSync : public SimThreadSynchronizer {
 public:
  ~AdvectionSync() override { releaseSolver(); }
  void simulate(int threadIndex) override {
    FluidCoreGrid* grid = static_cast<FluidCoreGrid*>(solver);
    for (int64_t round = 1;; ++round) {
      while (started.load(std::memory_order_acquire) < round) {
        if (grid->stopFlag.load(std::memory_order_relaxed) != 0) return;
        _mm_pause();
      }
      grid->advect(threadIndex, 0.04f);
      finished.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  std::atomic<int64_t> started{0};
  std::atomic<int64_t> finished{0};
};

void fillSwirl(FluidCoreGrid& s, int n) {
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float x = float(c.x) / n * 6.2831853f, y = float(c.y) / n * 6.2831853f,
                z = float(c.z) / n * 6.2831853f;
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    // Up to about 25 cells per second: a trace of one cell per step of 0.04 s.
    v.vx = 25.0f * std::sin(y) * std::cos(z);
    v.vy = 25.0f * std::sin(z) * std::cos(x);
    v.vz = 12.0f * std::sin(x + y);
    const float d = 0.5f + 0.5f * std::sin(x) * std::sin(y) * std::sin(z);
    s.channels[2].data[i] = d;
    s.channels[10].data[i] = 0.5f * d;
    s.channels[7].data[i] = float(c.x) / n;
    s.channels[8].data[i] = float(c.y) / n;
    s.channels[9].data[i] = float(c.z) / n;
    s.voxelGrid.floatA.data[i] = 1.0f + 2.0f * d;
  }
}

// Arguments: cells per axis, advection type, threads (0: all hardware threads).
void BM_Advection(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  int threads = int(state.range(2));
  if (threads == 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
  AdvectionSync sync;
  auto* solver = new FluidCoreGrid(&sync);
  solver->threadCount = threads;
  solver->params.advectionType = int(state.range(1));
  solver->params.wrapMask = 0x3f;
  if (!solver->initCore(n, n, n, kMask)) {
    state.SkipWithError("initCore failed");
    return;
  }
  fillSwirl(*solver, n);
  sync.attachSolver(solver, threads);
  if (!sync.startSimulator()) {
    state.SkipWithError("the simulation threads could not be started");
    return;
  }
  // One untimed round first: the stage sizes its destination arrays on its first run, and the timed rounds
  // should see the steps of a running simulation rather than the first touch of fresh memory.
  int64_t rounds = 1;
  sync.started.store(rounds, std::memory_order_release);
  while (sync.finished.load(std::memory_order_acquire) < rounds * threads) _mm_pause();
  for (auto _ : state) {
    ++rounds;
    sync.started.store(rounds, std::memory_order_release);
    while (sync.finished.load(std::memory_order_acquire) < rounds * threads) _mm_pause();
  }
  sync.stopSimulator();
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
  state.counters["threads"] = threads;
}

void advectionArgs(benchmark::internal::Benchmark* b) {
  for (int n : {64, 128, 256})
    for (int type : {0, 3})
      for (int threads : {1, 0}) b->Args({n, type, threads});
}
BENCHMARK(BM_Advection)->Apply(advectionArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
