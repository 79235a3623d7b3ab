// A buoyant smoke plume: the whole step of the grid solver (source refreshed by the main thread at every
// pre-step hand-over, advection, buoyancy, the conservation solve with the fire/smoke defaults: method 0,
// 8 iterations, uniform mass) for a given grid size and thread count (0: every hardware thread). Reports
// each stage's ms per step from the solver's own phase timers and, against a STREAM-style triad measured in
// this program on as many threads, the bandwidth the step makes in two ways: counting the bytes each stage
// must move (stage GB/s and the whole step's), and counting the step's state read and written once (a lower
// bound); and the triad on 1 and on 8 threads beside them (triad1GB/s, triad8GB/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "bench/BenchTriad.h"
#include "bench/grid/GridBenchSource.h"
#include "bench/grid/GridBenchSync.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/solver/SliceSweepStats.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;
using KyxBench::triadGBs;

// Refreshes the hot, smoky source sphere at every pre-step hand-over and counts the steps.
// The first step (and its source) is warm-up: the timing runs from the second pre-step hand-over to the one
// after the last measured step, where the run stops with every simulation thread waiting.
class PlumeHandler : public SimEventHandler {
 public:
  explicit PlumeHandler(int measured) : measuredSteps(measured) {}
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    FluidCoreGrid& s = *static_cast<FluidCoreGrid*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      if (steps == 1) {
        startSeconds = FluidCoreBase::getTimeSeconds();
        for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) startPhases[p] = s.stats.phaseTotal[p];
        resetSliceSweepStats();
      }
      if (steps == measuredSteps + 1) {
        endSeconds = FluidCoreBase::getTimeSeconds();
        for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) endPhases[p] = s.stats.phaseTotal[p];
        for (int t = 0; t < kSliceSweepStatsThreads; ++t) sweep[t] = sliceSweepStats(t);
        sync.stopSimulator();
        done.store(true);
        return;
      }
      ++steps;
      refreshSource(s);
    }
    if (eventType <= SimThreadSynchronizer::etNewFrame) {
      sync.returnCtrlToSimThread();
    } else {
      sync.stopSimulator();
      done.store(true);
    }
  }
  // Hot smoke in a sphere of a twelfth of the grid's width.
  static void refreshSource(FluidCoreGrid& s) {
    static const GridBench::SphereSource source{12, {{1, 900.0f}, {2, 1.0f}}};
    source.refresh(s);
  }
  int measuredSteps;
  int steps = 0;
  double startSeconds = 0.0, endSeconds = 0.0;
  double startPhases[FluidCoreBase::kPhaseCount] = {};
  double endPhases[FluidCoreBase::kPhaseCount] = {};
  SliceSweepStats sweep[kSliceSweepStatsThreads] = {};
  std::atomic<bool> done{false};
};

constexpr int kRelaxSweeps = 8;

// Bytes per voxel a stage must move with the plume's settings: every array a pass reads counted once, and
// every array it writes once more; neighbours' values come from cache. Per voxel the arrays hold: the voxel
// record (flags and velocity) 16 bytes, the work record 16, temperature, weights, discharge and smoke 4 each,
// the smoke's advection scratch 4.
struct StageBytes {
  int phase;
  const char* name;
  double bytes;
};
const StageBytes kStageBytes[] = {
    // The single pass reads voxel, temperature, smoke and writes work record and smoke scratch (44); the
    // commit reads voxel, work record, scratch and writes voxel, temperature, smoke, weights (64).
    {3, "advect", 44 + 64},
    // Reads voxel, temperature, smoke; writes the voxel.
    {8, "gravity", 24 + 16},
    // The set-up and divergence pass (voxel and discharge in, work record out), then each relaxation sweep
    // reads and writes the voxel; it reads the work record only of the few cells with discharge or next to a
    // wall (left out here), a bit per cell telling them apart.
    {12, "conserv", 36 + kRelaxSweeps * 32},
    // Vorticity (voxel in, work record out), then the push (both in, voxel out).
    {13, "vort", 32 + 48},
};

void BM_SmokePlumeStep(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  const int threads =
      state.range(1) > 0 ? int(state.range(1)) : int(std::max(1u, std::thread::hardware_concurrency()));
  const int stepsPerRun = int(state.range(2));
  const uint32_t mask = 0x4;
  double seconds = 0.0;
  int64_t measuredSteps = 0;
  int advectionType = 0;
  double phases[FluidCoreBase::kPhaseCount] = {};
  SliceSweepStats sweep = {};
  // Per thread over every run: row time and lane steps.
  SliceSweepStats threadRows[kSliceSweepStatsThreads] = {};
  for (auto _ : state) {
    GridBench::BenchSync sync;
    FluidCoreGrid* s = new FluidCoreGrid(&sync);
    s->threadCount = threads;
    s->params.frameDuration = 1.0f / 24.0f;
    s->params.stepsPerFrame = 2;
    s->params.gravity = {0.0f, 0.0f, -9.8f};
    s->params.smokeBuoyancy = 1.0f;
    s->params.wallMask = 0x3f;
    s->setReflParams(false, 0, kRelaxSweeps, true, 0);
    s->stats.frameEndTime = s->params.frameDuration;
    if (!s->initCore(n, n, n, mask)) {
      delete s;
      state.SkipWithError("initCore failed");
      return;
    }
    advectionType = s->params.advectionType;
    sync.attachSolver(s, threads);
    PlumeHandler handler(stepsPerRun);
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    while (!handler.done.load()) {
      sync.dispatchThenWait(handler);
    }
    seconds += handler.endSeconds - handler.startSeconds;
    measuredSteps += stepsPerRun;
    for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p)
      phases[p] += handler.endPhases[p] - handler.startPhases[p];
    for (int t = 0; t < std::min(threads, kSliceSweepStatsThreads); ++t) {
      const SliceSweepStats& h = handler.sweep[t];
      sweep.sweeps += h.sweeps;
      sweep.waits += h.waits;
      sweep.spins += h.spins;
      sweep.yields += h.yields;
      sweep.sleeps += h.sleeps;
      sweep.waitSeconds += h.waitSeconds;
      sweep.rowSeconds += h.rowSeconds;
      sweep.barrierSeconds += h.barrierSeconds;
      for (int k = 0; k < 3; ++k) sweep.waitsOver[k] += h.waitsOver[k];
      sweep.firstRowWaitsOver100us += h.firstRowWaitsOver100us;
      sweep.takeovers += h.takeovers;
      sweep.idleSeconds += h.idleSeconds;
      threadRows[t].rowSeconds += h.rowSeconds;
      threadRows[t].laneSteps += h.laneSteps;
    }
  }
  const double voxels = double(n) * n * n;
  const double voxelStepsPerSecond = seconds > 0.0 ? voxels * double(measuredSteps) / seconds : 0.0;
  const double stateBytes = 2.0 * double(FluidCoreGrid::bytesPerCell(mask, advectionType, false));
  const double stateGBs = stateBytes * voxelStepsPerSecond * 1e-9;
  const double triad = triadGBs(threads);
  state.counters["threads"] = threads;
  state.counters["msPerStep"] = measuredSteps > 0 ? 1e3 * seconds / double(measuredSteps) : 0.0;
  state.counters["voxelSteps/s"] = voxelStepsPerSecond;
  state.counters["triadGB/s"] = triad;
  // Lower bound: the state read and written once per step.
  state.counters["stateBytes/voxelStep"] = stateBytes;
  state.counters["stateGB/s"] = stateGBs;
  state.counters["stateOfTriad"] = triad > 0.0 ? stateGBs / triad : 0.0;
  KyxBench::reportTriads(state);
  // What the stages must move, each at its own speed, and the whole step over its whole time.
  double stepBytes = 0.0;
  for (const StageBytes& stage : kStageBytes) {
    stepBytes += stage.bytes;
    const double stageSeconds = phases[stage.phase];
    const double gbs =
        stageSeconds > 0.0 ? stage.bytes * voxels * double(measuredSteps) / stageSeconds * 1e-9 : 0.0;
    state.counters[std::string(stage.name) + "GB/s"] = gbs;
  }
  const double stepGBs = stepBytes * voxelStepsPerSecond * 1e-9;
  state.counters["stepBytes/voxelStep"] = stepBytes;
  state.counters["stepGB/s"] = stepGBs;
  state.counters["stepOfTriad"] = triad > 0.0 ? stepGBs / triad : 0.0;
  if (KYX_SLICE_SWEEP_STATS && sweep.sweeps > 0) {
    // Per thread and step: how the pipelined sweeps' time splits into rows, waits for the slice ahead, time
    // without a slice to take and the closing barrier, how the waits ended, and the slices taken over.
    const double perThreadStep = measuredSteps > 0 ? 1.0 / (double(measuredSteps) * threads) : 0.0;
    state.counters["sweepRowms"] = 1e3 * sweep.rowSeconds * perThreadStep;
    state.counters["sweepWaitms"] = 1e3 * sweep.waitSeconds * perThreadStep;
    state.counters["sweepBarrierms"] = 1e3 * sweep.barrierSeconds * perThreadStep;
    state.counters["sweepIdlems"] = 1e3 * sweep.idleSeconds * perThreadStep;
    state.counters["sweepTakeovers"] = double(sweep.takeovers) * perThreadStep;
    state.counters["sweepWaits"] = double(sweep.waits) * perThreadStep;
    state.counters["sweepSpins"] = double(sweep.spins) * perThreadStep;
    state.counters["sweepYields"] = double(sweep.yields) * perThreadStep;
    state.counters["sweepSleeps"] = double(sweep.sleeps) * perThreadStep;
    static const char* const kOver[] = {"sweepWaitsOver10us", "sweepWaitsOver100us", "sweepWaitsOver1000us"};
    for (int k = 0; k < 3; ++k) state.counters[kOver[k]] = double(sweep.waitsOver[k]) * perThreadStep;
    state.counters["sweepFirstRowWaitsOver100us"] = double(sweep.firstRowWaitsOver100us) * perThreadStep;
    // The fastest and the slowest thread's time per lane step: cores that run at different speeds (a
    // virtual machine's cores shared with other work) make the fast ones wait for the slow ones.
    double fastest = 0.0, slowest = 0.0;
    for (int t = 0; t < std::min(threads, kSliceSweepStatsThreads); ++t) {
      if (threadRows[t].laneSteps == 0) continue;
      const double us = 1e6 * threadRows[t].rowSeconds / double(threadRows[t].laneSteps);
      fastest = fastest == 0.0 ? us : std::min(fastest, us);
      slowest = std::max(slowest, us);
    }
    state.counters["sweepStepUsFastest"] = fastest;
    state.counters["sweepStepUsSlowest"] = slowest;
  }
  // Stage 1 is the main thread's hand-over (the source refresh), not solver work.
  static const char* const kNames[] = {"s00start",  "s01prestep",  "s02motion",  "s03advect",  "s04adapt",
                                       "s05scene",  "s06newcells", "s07tuners",  "s08gravity", "s09burn",
                                       "s10random", "s11dissip",   "s12conserv", "s13vort",    "s14tuners",
                                       "s15frame",  "s16stepend",  "s17time",    "s18parts",   "s19finish"};
  for (int p = 0; p < FluidCoreBase::kPhaseCount; ++p) {
    const double ms = measuredSteps > 0 ? 1e3 * phases[p] / double(measuredSteps) : 0.0;
    if (ms >= 0.005) state.counters[std::string(kNames[p]) + "ms"] = ms;
  }
}
// Grid size, threads (0: every hardware thread), measured steps per run.
BENCHMARK(BM_SmokePlumeStep)
    ->ArgNames({"n", "threads", "steps"})
    ->Args({128, 1, 6})
    ->Args({128, 2, 8})
    ->Args({128, 4, 10})
    ->Args({128, 8, 10})
    ->Args({128, 0, 10})
    ->Args({64, 1, 10})
    ->Args({64, 0, 10})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
