// Speed of the simulation hand-over: the barrier round trip of the simulation threads and the events per
// second that a simulation thread can post and have released by a main thread.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/win32/Windows.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace {

// The fixed grid answers and empty bodies keep solver work out of the figures, so the time spent
// in simThread is that of the synchronizer.
class BenchSolver : public FluidCoreBase {
 public:
  enum class Mode { kBarrier, kPost };
  BenchSolver(SimThreadSynchronizer* sync, Mode bodyMode)
      : FluidCoreBase(sync, 1.0f, kGridSolver), mode(bodyMode) {}

  Vec3i getGridSize() override { return {64, 64, 64}; }
  int64_t getNeighbourIndex(int64_t index, int) override { return index; }
  void setVoxelChannel(int64_t, int, const void*) override {}
  void getVoxelChannel(int64_t, int, void*) override {}
  void simThread(int threadIndex) override {
    // Each thread stays in the barrier until syncPhase returns non-zero, which is the only way
    // out. Only thread 0 counts, so a barrier of eight threads adds one round, not eight.
    if (mode == Mode::kBarrier) {
      while (syncPhase() == 0) {
        if (threadIndex == 0) rounds.fetch_add(1, std::memory_order_relaxed);
      }
    } else if (threadIndex == 0) {
      // In this mode threads other than 0 return at once. The flag is looked at between posts, so
      // a post under way has to return before the loop can end.
      while (stopFlag.load(std::memory_order_relaxed) == 0) {
        synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewStep);
      }
    }
  }
  bool getGridChannelFromCore(int, GridChannelProxy<float>*, float*, float*) override { return false; }
  void unmarkVoxel(const GridVoxelRef&) override {}
  void releaseVoxel(const GridVoxelRef&) override {}
  Vec3i getMaxVoxelCoords() override { return {63, 63, 63}; }
  bool initCore(int, int, int, uint32_t, const ResimSettings*, KestrixFrameData*) override { return true; }
  CoreRigidBody* createRigidBody() override { return nullptr; }
  void copyGridChannelsToCore(uint32_t, GridChannelProxy<float>*, const Vec3i&) override {}
  void applyVoxelForce(int64_t, const LmUtils::Vector&, int, uint32_t) override {}
  void applyParticleForce(SimParticleSystemBase*, int64_t, const LmUtils::Vector&, int) override {}
  void moveGrid(const int32_t*) override {}
  int64_t getMemoryUsage() override { return 0; }
  void injectAtPoint(const LmUtils::Vector&, const void*, bool) override {}
  int sampleAtPoint(const LmUtils::Vector&, void*, bool) override { return 0; }

  Mode mode;
  // Atomic because thread 0 adds to it while the benchmark thread reads it. No other data is
  // published through it, so the relaxed increment is enough.
  std::atomic<int64_t> rounds{0};
};

class BenchSynchronizer : public SimThreadSynchronizer {
 public:
  // Releasing here, not in the base destructor, means simulate() still resolves to this class
  // while the solver is let go. It also runs after the benchmarks' own releaseSolver, so that call
  // has to tolerate being repeated.
  ~BenchSynchronizer() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

class Releaser : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int) override {
    ++handled;
    // The poster waits for this call; leaving it out would stall the next event and the loop that
    // counts them.
    sync.returnCtrlToSimThread();
  }
  int64_t handled = 0;
};

// Every participant passes the two-phase barrier back to back; one round is one barrier of all threads.
void BM_BarrierRoundTrip(benchmark::State& state) {
  const int threads = int(state.range(0));
  BenchSynchronizer sync;
  auto* solver = new BenchSolver(&sync, BenchSolver::Mode::kBarrier);
  sync.attachSolver(solver, threads);
  if (!sync.startSimulator()) {
    state.SkipWithError("the simulation threads could not be started");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    // The threads keep running between iterations, so only the growth during the sleep is added:
    // 5000 before and 9000 after gives 4000.
    const int64_t before = solver->rounds.load();
    Sleep(20);
    total += solver->rounds.load() - before;
  }
  // The total is complete by now, and the solver is not touched after its release.
  sync.releaseSolver();
  state.SetItemsProcessed(total);
  state.counters["rounds"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
  // Inverting the rate gives seconds per round: 50,000 rounds in one second come out as 0.00002 s,
  // or 20 microseconds.
  state.counters["us_per_round"] = benchmark::Counter(
      double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
// This thread mostly sleeps, so rates taken from its CPU time would be far too high; wall-clock
// time is needed.
BENCHMARK(BM_BarrierRoundTrip)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Thread 0 posts events back to back; the main thread takes each one and releases the poster at once (no
// timer between), so the figure is the hand-over itself.
void BM_EventPostAndRelease(benchmark::State& state) {
  BenchSynchronizer sync;
  auto* solver = new BenchSolver(&sync, BenchSolver::Mode::kPost);
  sync.attachSolver(solver, 1);
  if (!sync.startSimulator()) {
    state.SkipWithError("the simulation thread could not be started");
    return;
  }
  Releaser releaser;
  for (auto _ : state) {
    // One iteration is 1000 further events: with 3000 handled the target is 4000. The loop tests
    // the count, not the number of dispatch calls, so a call that handles nothing does no harm.
    const int64_t target = releaser.handled + 1000;
    while (releaser.handled < target) dispatchPendingSimEvent(sync, releaser);
  }
  sync.releaseSolver();
  state.SetItemsProcessed(releaser.handled);
  state.counters["events"] = benchmark::Counter(double(releaser.handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventPostAndRelease)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
