// Cost of the grid's growth at 128^3: one expansion by a layer on every face and back, in preallocated
// storage (in place, on one thread by design) and by re-initialisation (the copy spread over the jobs); and
// the adaptive stage of a step (the content trace on the simulation threads, then the fit) over a plume whose
// box stays the same, 1 thread and all threads.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "bench/BenchThreads.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;

// Smoke and the advection origin.
constexpr uint32_t kMask = 0x4 | 0x38000;

int threadsOf(const benchmark::State& state, int arg) {
  const int t = int(state.range(arg));
  return t == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : t;
}

// A column of smoke in the middle of the grid, rising at a few cells per second.
void fillPlume(FluidCoreGrid& s) {
  const Vec3i n = s.getGridSize();
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float dx = float(c.x - n.x / 2), dy = float(c.y - n.y / 2);
    const bool inside = dx * dx + dy * dy < float(n.x * n.x) / 16.0f && c.z > 8 && c.z < n.z - 8;
    s.channels[2].data[i] = inside ? 1.0f : 0.0f;
    s.voxelGrid.voxels.data[i].vz = inside ? 5.0f : 0.0f;
  }
}

class StageSync : public SimThreadSynchronizer {
 public:
  ~StageSync() override { releaseSolver(); }
  void simulate(int threadIndex) override {
    FluidCoreGrid* grid = static_cast<FluidCoreGrid*>(solver);
    for (int64_t round = 1;; ++round) {
      while (started.load(std::memory_order_acquire) < round) {
        if (grid->stopFlag.load(std::memory_order_relaxed) != 0) return;
        _mm_pause();
      }
      grid->adaptGrid(threadIndex);
      // The stage's closing barrier: thread 0 fits the grid while the others wait here.
      grid->syncPhase();
      finished.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  std::atomic<int64_t> started{0};
  std::atomic<int64_t> finished{0};
};

// Arguments: preallocated (1) or not, job threads (0: all hardware threads).
void BM_ExpandAndShrink128(benchmark::State& state) {
  ensureThreads();
  const bool preallocated = state.range(0) != 0;
  const int threads = threadsOf(state, 1);
  // Preallocation needs a synchroniser; without one the copy job takes the solver's thread count.
  StageSync sync;
  std::unique_ptr<FluidCoreGrid> own;
  FluidCoreGrid* solver;
  if (preallocated) {
    solver = new FluidCoreGrid(&sync);
    sync.attachSolver(solver, threads);
  } else {
    own = std::make_unique<FluidCoreGrid>(nullptr);
    solver = own.get();
  }
  solver->threadCount = threads;
  if (preallocated) {
    solver->flags |= FluidCoreBase::kPreallocate;
    solver->params.memoryLimitKind = 2;
    solver->params.memoryLimit = 3;
  }
  if (!solver->initCore(128, 128, 128, kMask)) {
    state.SkipWithError("initCore failed");
    return;
  }
  fillPlume(*solver);
  const int32_t grow[6] = {1, 1, 1, 1, 1, 1};
  const int32_t shrink[6] = {-1, -1, -1, -1, -1, -1};
  for (auto _ : state) {
    solver->expandGrid(grow);
    solver->expandGrid(shrink);
  }
  if (solver->getGridSize().x != 128) state.SkipWithError("the grid did not return to its size");
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ExpandAndShrink128)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument: simulation threads (0: all hardware threads).
void BM_AdaptiveStage128(benchmark::State& state) {
  ensureThreads();
  const int threads = threadsOf(state, 0);
  StageSync sync;
  auto* solver = new FluidCoreGrid(&sync);
  solver->threadCount = threads;
  solver->params.adaptive = 2;
  solver->params.adaptiveThreshold = 0.5f;
  solver->params.adaptiveMargin = 4;
  solver->params.memoryLimitKind = 0;
  solver->dt = 0.04f;
  if (!solver->initCore(128, 128, 128, kMask)) {
    state.SkipWithError("initCore failed");
    return;
  }
  fillPlume(*solver);
  sync.attachSolver(solver, threads);
  if (!sync.startSimulator()) {
    state.SkipWithError("the simulation threads could not be started");
    return;
  }
  // The first round fits the grid to the plume; the timed rounds measure and keep it.
  int64_t rounds = 1;
  sync.started.store(rounds, std::memory_order_release);
  while (sync.finished.load(std::memory_order_acquire) < rounds * threads) _mm_pause();
  for (auto _ : state) {
    ++rounds;
    sync.started.store(rounds, std::memory_order_release);
    while (sync.finished.load(std::memory_order_acquire) < rounds * threads) _mm_pause();
  }
  sync.stopSimulator();
  state.SetItemsProcessed(state.iterations() * solver->getVoxelCount());
  state.counters["threads"] = threads;
  state.counters["cells"] = double(solver->getVoxelCount());
}
BENCHMARK(BM_AdaptiveStage128)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
