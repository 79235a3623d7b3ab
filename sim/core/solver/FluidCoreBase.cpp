#include "sim/core/solver/FluidCoreBase.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kyxutils/Log.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/frame/FramePartSysAccess.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/core/solver/SliceSweepStats.h"

using KYXUtils::logMessage;
using LmUtils::Vector;

static_assert(sizeof(FluidCoreBase::Stats) == KestrixFrameDataMinimal::kStatsBytes,
              "the statistics block is stored byte for byte in every frame");

FramePartSysAccess framePartSysAccess;

namespace {

std::atomic<FluidCoreBase*> currentSolver{nullptr};

const double kPerformanceFrequency = [] {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 1.0;
  return double(frequency.QuadPart);
}();

int64_t performanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

const uint32_t kLcgMultiplier = 1103515245u;
const uint32_t kLcgIncrement = 12345u;

inline double unitValue(uint32_t k) {
  return double(k) / 4294967295.0;
}

// The hash of a 2x2x2 block of voxels (coordinates relative to the grid before expansion).
inline uint32_t blockHash(int x, int y, int z) {
  uint32_t h = (uint32_t(x >> 1) + 13565u) * (uint32_t(z >> 1) + 75391u) * (uint32_t(y >> 1) + 914518u);
  h = ((h >> 7) ^ (h >> 23) ^ ((h ^ h * 8u) << 10) ^ h) * kLcgMultiplier - 865315532u;
  return h;
}

// frac(u(h) * time + u(second)): the noise value of a block at a simulation time.
inline double blockNoise(uint32_t h, uint32_t second, double time) {
  return std::fmod(unitValue(h) * time + unitValue(second), 1.0);
}

}  // namespace

const char* FluidCoreBase::Comp::getName() {
  return "exportToFrameData::Comp";
}

const char* FluidCoreBase::RigidBodyVoxelizator::getName() {
  return "RigidBodyVoxelizator";
}

FluidCoreBase::FluidCoreBase(SimThreadSynchronizer* synchronizerArg, float cellSubdivisionArg,
                             int solverKindArg)
    : stats(),
      grid(nullptr),
      cellSubdivision(cellSubdivisionArg),
      threadCount(0),
      solverKind(solverKindArg),
      compressor(synchronizerArg != nullptr ? synchronizerArg->nodeTable : nullptr,
                 synchronizerArg != nullptr ? synchronizerArg->usableNodes : nullptr),
      particleExporter(nullptr),
      jobSet(nullptr),
      containerWalls(nullptr),
      flags(0),
      cacheless(false),
      storageQuality(14),
      exportChannelMask(0),
      outputPathKind(0),
      frameNumber(0),
      backupInterval(0),
      noParticleCompression(false),
      compressionBlockSize(100000),
      flushFileBuffers(false),
      axisMode(2),
      tuningA(1.0f),
      tuningB(1),
      tuningC(0.05f),
      tuningD(0.1f),
      tuningE(0.04f),
      tuningF(10.0f),
      reservedPointer(nullptr),
      stopFlag(0),
      gridDisplacement{},
      expansion{},
      bodyListLock(0),
      dt(0.0f),
      scratchBuffers{},
      synchronizer(synchronizerArg),
      voxelizator(this) {
  groundPlane.normal = {0.0f, 0.0f, 1.0f};
  groundPlane.point = {0.0f, 0.0f, 0.0f};
  groundPlane.d = 0.0f;
  currentSolver.store(this);
  const double now = getTimeSeconds();
  stats.startTime = now;
  stats.phaseStamp = now;
  containerWalls = new SceneRigidBodyJammedWalls();
  containerWalls->flags = SceneRigidBodyJammedWalls::kWallFlags;
  containerWalls->channelMask &= ~SceneRigidBodyJammedWalls::kTextureChannels;
  for (LmUtils::Transform& t : transforms) t = identityTransform();
  memset(gridMotion, 0, sizeof(gridMotion));
  flags |= kInitialFlags;
  params.reset();
}

FluidCoreBase::~FluidCoreBase() {
  // Code that finds the running solver through the global pointer must never reach a destroyed core.
  FluidCoreBase* self = this;
  currentSolver.compare_exchange_strong(self, nullptr);
  delete containerWalls;
  containerWalls = nullptr;
  delete jobSet;
  jobSet = nullptr;
  delete particleExporter;
  particleExporter = nullptr;
  for (HANDLE event : sliceEvents) {
    if (event != nullptr) CloseHandle(event);
  }
  for (HANDLE event : events) {
    if (event != nullptr) CloseHandle(event);
  }
  for (ScratchBuffer& buffer : scratchBuffers) {
    free(buffer.data);
    buffer = {0, nullptr};
  }
}

FluidCoreBase* FluidCoreBase::getCurrentSolver() {
  return currentSolver.load();
}

double FluidCoreBase::getTimeSeconds() {
  return double(performanceCounter()) / kPerformanceFrequency;
}

int64_t FluidCoreBase::getVoxelCount() {
  const Vec3i size = getGridSize();
  return int64_t(size.x) * size.y * size.z;
}

bool FluidCoreBase::isInGrid(const Vec3i& voxel) {
  return isInGrid(voxel.x, voxel.y, voxel.z);
}

bool FluidCoreBase::isInGrid(int x, int y, int z) {
  const Vec3i size = getGridSize();
  return uint32_t(x) < uint32_t(size.x) && uint32_t(y) < uint32_t(size.y) && uint32_t(z) < uint32_t(size.z);
}

Vec3i FluidCoreBase::getVoxelCoords(int64_t) {
  return {0, 0, 0};
}

int64_t FluidCoreBase::getVoxelIndex(int x, int y, int z) {
  const Vec3i size = getGridSize();
  return x + (y + int64_t(z) * size.y) * size.x;
}

uint32_t FluidCoreBase::getGridChannelMask() {
  return kVelocityChannels;
}

void FluidCoreBase::freeGrid() {
  if (grid != nullptr) grid->freeVoxelData();
}

void FluidCoreBase::freeParticles() {}

bool FluidCoreBase::reservedQuery() {
  return false;
}

int32_t FluidCoreBase::getWrapMask() {
  return int32_t(params.wrapMask);
}

void FluidCoreBase::setWrapMask(int32_t mask) {
  params.wrapMask = uint32_t(mask);
}

void FluidCoreBase::onRigidBodiesUpdated() {}

bool FluidCoreBase::isLiquidSolver() {
  return false;
}

bool FluidCoreBase::isFireSmokeSolver() {
  return false;
}

SimParticleSystemBase* FluidCoreBase::getParticleSystem(const char* systemName, bool) {
  if (systemName == nullptr) return nullptr;
  for (SimParticleSystemBase* system : particleSystems) {
    if (system == nullptr) continue;
    const char* own = system->getName();
    if (own != nullptr && _stricmp(own, systemName) == 0) return system;
  }
  return nullptr;
}

bool FluidCoreBase::occupyVoxel(const Vec3i&, bool, bool) {
  return false;
}

void FluidCoreBase::setBoundarySide(int, int) {}

void FluidCoreBase::checkCascade() {}

int FluidCoreBase::syncPhase() {
  if (synchronizer == nullptr) return stopFlag.load(std::memory_order_relaxed);
  synchronizer->syncThreads();
  synchronizer->checkCancel();
  return stopFlag.load(std::memory_order_relaxed);
}

double FluidCoreBase::endPhase(int phase) {
  const double now = getTimeSeconds();
  // The main thread restamps the clock on resume while a thread may still be between barriers.
  std::atomic_ref<double> stamp(stats.phaseStamp);
  const double elapsed = now - stamp.load(std::memory_order_relaxed);
  if (phase >= 0 && phase < kPhaseCount) {
    stats.phaseLast[phase] = elapsed;
    stats.phaseTotal[phase] += elapsed;
  }
  stamp.store(now, std::memory_order_relaxed);
  return elapsed;
}

void FluidCoreBase::restampPhaseClock() {
  std::atomic_ref<double>(stats.phaseStamp).store(getTimeSeconds(), std::memory_order_relaxed);
}

void FluidCoreBase::endStepTiming() {
  ++stats.stepCount;
  double sum = 0.0;
  float last = 0.0f;
  for (int i = 0; i < kPhaseCount; ++i) {
    sum += stats.phaseTotal[i];
    last += float(stats.phaseLast[i]);
  }
  stats.phaseSum = sum;
  if (last > 0.0f) {
    const float v = stats.voxelsPerSecond;
    stats.voxelsPerSecond = v + (float(getVoxelCount()) / last - v) * 0.5f;
  }
  stats.frameRatio = dt != 0.0f ? params.frameDuration / dt : 1.0f;

  // One log call for the whole table: every call opens and closes the log file.
  std::string text = "\n";
  char line[96];
  for (int i = 0; i < kPhaseCount; ++i) {
    snprintf(line, sizeof(line), "ph:%02d t:%f/%f\n", i, stats.phaseTotal[i], stats.phaseLast[i]);
    text += line;
  }
  text.append(72, '-');
  text += "\n\n";
  logMessage(0, "%s", text.c_str());
}

double FluidCoreBase::timerLap(int64_t* counter) {
  const int64_t now = performanceCounter();
  const double seconds = double(now - *counter) / kPerformanceFrequency;
  *counter = now;
  return seconds;
}

namespace {

// Words per slice in sliceProgress: the counters sit on cache lines of their own.
constexpr int kSliceProgressStride = 16;
// A row takes about a microsecond and the slice ahead publishes every few rows, so a wait mostly ends within
// microseconds: a waiting thread spins (giving its core away now and then, for a machine with more threads
// than cores) for up to this long before it sleeps on the event. Every wait of a thread is a wait of all the
// slices behind it, and a sleep adds the wake-up to it: short spin budgets that end in sleeps feed on
// themselves along the wavefront. The longest common wait, for the last slice of the sweep before, lasts
// about one slice (a few hundred microseconds on large grids), and should end without a sleep.
constexpr std::chrono::microseconds kSliceSpinTime(1000);
// A slice starts this share of its rows (1/32) behind the slice ahead rather than right behind it: threads
// that follow each other at the smallest distance wait at every hand-over whenever the one ahead is late for
// a moment, and each wait travels down the wavefront to every thread behind. A longer lag costs more at the
// turn of every sweep, where each thread waits for the whole lag of the threads ahead of it (1/16 and 1/8
// waited longer in all on 8 threads, the shortest lags too).
constexpr int kSliceStartLagShift = 5;
// A thread that has waited this long in all for the lane ahead asks for it (see sweepSlicesPipelined): a
// few blocks of rows.
constexpr std::chrono::microseconds kSliceTakeOverWait(40);
// Rows are handed over in blocks, at most this many: every hand-over is a write to a line the next slice's
// thread reads, so per-row hand-overs cost more than the rows themselves.
constexpr int kSliceBlockMax = 16;
// Slices a thread runs together as one lane when several threads share the sweep (see sweepSlicesPipelined).
constexpr int kSliceLaneDepth = 2;

SliceSweepStats sliceSweepCounters[kSliceSweepStatsThreads];

inline double sweepClock() {
  if constexpr (KYX_SLICE_SWEEP_STATS) return FluidCoreBase::getTimeSeconds();
  return 0.0;
}

}  // namespace

SliceSweepStats& sliceSweepStats(int thread) {
  return sliceSweepCounters[std::clamp(thread, 0, kSliceSweepStatsThreads - 1)];
}

void resetSliceSweepStats() {
  for (SliceSweepStats& s : sliceSweepCounters) s = SliceSweepStats{};
}

int FluidCoreBase::sweepSlicesPipelined(int threadIndex, int pass, RowCallback rowCallback, int passes,
                                        RowPairCallback pairCallback) {
  // Thread -1, or any call without a synchroniser, sweeps every slice itself.
  const int threads = threadIndex < 0 || synchronizer == nullptr ? 1 : (threadCount > 0 ? threadCount : 1);
  auto meet = [](FluidCoreBase* core) { return core->syncPhase(); };
  return sweepSlicesPipelined(getGridSize(), threadIndex < 0 ? 0 : threadIndex, threads, meet, pass,
                              rowCallback, passes, pairCallback);
}

int FluidCoreBase::sweepSlicesPipelined(const Vec3i& size, int worker, int workers, SweepMeet meet, int pass,
                                        RowCallback rowCallback, int passes, RowPairCallback pairCallback) {
  const int nx = size.x, ny = size.y, nz = size.z;
  // Slices per lane (see below), one when there is a single slice.
  const int depth = nz > 1 ? kSliceLaneDepth : 1;
  const int64_t sweepSpan = int64_t(std::max(ny, 0)) + 2 * depth + 1;
  // The counts of the sweeps of one call stay within their 32 bits; longer runs go in several calls.
  const int maxPasses = int(
      std::min<int64_t>({1024, INT32_MAX / sweepSpan - 1, INT32_MAX / (int64_t(std::max(nz, 0)) + 1) - 1}));
  if (passes > maxPasses && maxPasses >= 1) {
    for (int done = 0; done < passes; done += maxPasses) {
      const int count = std::min(maxPasses, passes - done);
      const int chunkPass = (pass % 2 == 1) != (done % 2 == 1) ? 1 : 0;
      if (sweepSlicesPipelined(size, worker, workers, meet, chunkPass, rowCallback, count, pairCallback) != 0)
        return 1;
    }
    return 0;
  }
  if (passes <= 0) return 0;
  // A line per slice, and one more for the counters of the whole call.
  const int64_t words = (int64_t(nz > 0 ? nz : 0) + 1) * kSliceProgressStride;
  const int threads = std::max(workers, 1);
  const int first = std::clamp(worker, 0, threads - 1);
  if (first == 0) {
    if (words <= INT32_MAX && sliceProgress.setSize(int(words))) {
      while (sliceEvents.count < nz) {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr || !sliceEvents.append(event)) {
          if (event != nullptr) CloseHandle(event);
          sliceProgress.setSize(0);
          break;
        }
      }
      for (int64_t w = 0; w < sliceProgress.count; ++w)
        std::atomic_ref<int32_t>(sliceProgress[w]).store(0, std::memory_order_relaxed);
      for (int z = 0; int64_t(z + 1) * kSliceProgressStride < sliceProgress.count; ++z) {
        std::atomic_ref<int32_t>(sliceProgress[z * kSliceProgressStride])
            .store(-2, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(sliceProgress[z * kSliceProgressStride + 2])
            .store(-1, std::memory_order_relaxed);
        ResetEvent(sliceEvents[z]);
      }
    } else {
      sliceProgress.setSize(0);
    }
  }
  if (meet(this) != 0 || nz <= 0 || sliceProgress.count < words) return 1;

  const int64_t sliceVoxels = int64_t(nx) * ny;
  // The sweeps of the call form one chain of lanes, a lane being up to `depth` neighbouring slices in one
  // sweep: lane L is the k-th group of slices (k = L % lanesPerSweep) of sweep L / lanesPerSweep in that
  // sweep's order, and it follows lane L - 1, the group before it in the same sweep or, for a sweep's first
  // group, the last group of the sweep before. One thread runs the slices of a lane together, a slice two
  // rows behind the one before it (step s: row s of the first slice, row s - 2 of the second, ...): each
  // row needs rows 0 .. i + 1 of the slice before it, and those of a lane's own slices are already in this
  // core's cache. Slices of neighbouring threads share the lines of the rows along their border, which
  // cross from core to core; with two slices a lane, half as many borders (on 2 threads of this 8-core
  // machine the rows took 1.8 times as long as on one). A single worker runs lanes of two slices as well:
  // the rows of a step touch no common cell, two independent chains of work, where neighbouring rows of one
  // slice are joined in their columns (its rows took 0.93 of those of single-slice lanes with row pairs).
  //
  // A lane's progress (word 0 of its line, line k) counts its finished steps from -2 depth on top of a base
  // of (ny + 2 depth + 1) per sweep of the call: step s of a lane needs rows 0 .. s + 1 of the last slice of
  // the lane before it, which it finishes at step s + 1 + 2 (depth - 1), so it waits for the base plus s
  // (at most the base plus ny - 2: the whole lane; a one-slice lane ahead finishes the row 2 (depth - 1)
  // steps earlier, and the lane behind it waits that much longer than it must), and counts of earlier sweeps
  // stay below every value a later sweep waits for. The count is published once the lane behind may start,
  // once per block of steps after that and as the whole lane's steps when done: the lane behind then waits at
  // least as long as for per-row hand-overs, so every pair of touching rows keeps its order. A lane's first
  // step waits for a few more (kSliceStartLagShift).
  //
  // Lanes are not tied to threads. Each lane's steps are taken a block at a time (word 2: the base plus the
  // next step while the lane is free, minus that plus one while a thread runs it): the thread that ran a
  // block goes on with the next one unless a thread has waited for the lane meanwhile (word 3). Then it lets
  // the lane go, and the waiting thread, spinning on the lane's progress, takes it over: a thread whose core
  // runs slower than the others for a while (shared with other work on a loaded machine) would otherwise hold
  // back every lane behind it, while now it keeps a lane only until the lane behind catches up with it. A
  // thread without a lane takes the oldest free one, or else starts the next lane (the counters' line:
  // word 0 the next lane to start, word 1 the first lane not finished; lanes finish in order).
  const int32_t sweepBase = int32_t(sweepSpan);
  const int block = std::clamp(ny / (4 * threads), 1, kSliceBlockMax);
  const int32_t startLag = std::clamp((ny >> kSliceStartLagShift) - 1, 0, std::max(ny - 2, 0));
  // With a pair callback, the rows of a lane's two slices that run in one step go together, and in a grid of
  // a single slice two neighbouring rows (no lane waits behind it); not with fewer than 4 rows, which a
  // wrapping y face could join.
  const bool pairs = pairCallback != nullptr && ny >= 4;
  // A sweep's first lane is its first slice alone, and so is its last lane when nz is even: the first and
  // last slices are faces of the grid, whose cells cost about twice an inner cell's, and the lanes behind the
  // first one cannot go faster than it (a two-slice lane with a face slice took 1.5 times as long per step).
  auto firstPlace = [depth](int k) { return k == 0 ? 0 : (k - 1) * depth + 1; };
  const int lanesPerSweep = nz > 0 ? 1 + (nz - 1 + depth - 1) / depth : 0;
  const int32_t lanes = passes * lanesPerSweep;
  int32_t* const line = sliceProgress.data;
  auto word = [line](int z, int k) { return std::atomic_ref<int32_t>(line[z * kSliceProgressStride + k]); };
  std::atomic_ref<int32_t> nextLane(line[nz * kSliceProgressStride]);
  std::atomic_ref<int32_t> firstOpenLane(line[nz * kSliceProgressStride + 1]);
  struct Lane {
    int32_t index, base;
    // line: the lane's words (its place in the sweep, its first slice firstPlace(line) in the sweep's
    // order); neighbour: the line of the lane before in the same sweep, -1 for a sweep's first.
    int line, neighbour, count, steps;
    bool forward;
  };
  auto laneAt = [&](int32_t index) {
    const int sweep = index / lanesPerSweep, k = index % lanesPerSweep;
    // The first sweep's direction as a single call's; the others alternate (also from a negative pass).
    const bool forward = (pass % 2 == 1) != (sweep % 2 == 1);
    const int count = std::min(k == 0 ? 1 : depth, nz - firstPlace(k));
    return Lane{index, sweep * sweepBase, k, k - 1, count, ny > 0 ? ny + 2 * (count - 1) : 0, forward};
  };
  // The first cell of row r of the lane's j-th slice.
  auto rowStart = [&](const Lane& lane, int j, int r) -> int64_t {
    const int place = firstPlace(lane.line) + j;
    const int z = lane.forward ? place : nz - 1 - place;
    return lane.forward ? z * sliceVoxels + int64_t(r) * nx
                        : z * sliceVoxels + sliceVoxels - 1 - int64_t(r) * nx;
  };
  auto busy = [](int32_t next) { return -next - 1; };
  // The published count is read with acquire (the rows' writes come with it). The publishing store and the
  // sleep flag are sequentially consistent on both sides: a thread that announces its sleep and then finds
  // the count short is seen by the next publication, which signals it.
  auto wake = [&](int z) {
    std::atomic_ref<int32_t> sleeping = word(z, 1);
    if (sleeping.load(std::memory_order_seq_cst) != 0 && sleeping.exchange(0, std::memory_order_seq_cst) != 0)
      SetEvent(sliceEvents[z]);
  };
  auto publish = [&](int z, int32_t value) {
    word(z, 0).store(value, std::memory_order_seq_cst);
    wake(z);
  };
  // Lets lane go at step `row`; the freeing store is sequentially consistent, as a publication.
  auto letGo = [&](const Lane& lane, int row) {
    word(lane.line, 2).store(lane.base + row, std::memory_order_seq_cst);
    wake(lane.line);
  };
  // Takes lane at the step its word says when the lane is free; answers that step, or -1.
  auto take = [&](const Lane& lane) -> int {
    std::atomic_ref<int32_t> next = word(lane.line, 2);
    int32_t seen = next.load(std::memory_order_acquire);
    if (seen < lane.base || seen >= lane.base + lane.steps) return -1;
    if (!next.compare_exchange_strong(seen, busy(seen), std::memory_order_acq_rel)) return -1;
    return seen - lane.base;
  };

  SliceSweepStats& counters = sliceSweepStats(first);
  const double sweepStart = sweepClock();
  double sweepWaited = 0.0;
  // This thread's waits in all for the lane ahead of it, and that lane.
  std::chrono::steady_clock::duration aheadWaited{};
  int32_t aheadWaitedLane = -1;
  // Waits until slice z's count reaches value. With `ahead`, the lane before the one this thread runs, it
  // marks that lane as waited for and takes it over as soon as it is free: answers 1 then. Answers 0 when
  // the count is reached, -1 when the run stops.
  auto waitFor = [&](int z, int32_t value, const Lane* ahead, bool firstRow, Lane* takenLane, int* takenRow) {
    std::atomic_ref<int32_t> count = word(z, 0);
    int32_t seen = count.load(std::memory_order_acquire);
    if (seen >= value) return 0;
    const double waitStart = sweepClock();
    // A thread asks for the lane ahead once it has waited for it kSliceTakeOverWait in all: shorter waits
    // are the jitter of threads that keep the same pace, for which a hand-over would only move the lane's
    // rows to another core's cache, while a slower thread ahead makes for a short wait at every block. The
    // flag is read first: the line is the one the lane ahead publishes on.
    if (ahead != nullptr && ahead->index != aheadWaitedLane) {
      aheadWaitedLane = ahead->index;
      aheadWaited = {};
    }
    bool asked = ahead == nullptr;
    auto ask = [&] {
      asked = true;
      if (word(z, 3).load(std::memory_order_relaxed) == 0) word(z, 3).store(1, std::memory_order_relaxed);
    };
    auto tryTake = [&] {
      if (ahead == nullptr) return false;
      const int row = take(*ahead);
      if (row < 0) return false;
      *takenLane = *ahead;
      *takenRow = row;
      return true;
    };
    if (!asked && aheadWaited > kSliceTakeOverWait) ask();
    int result = 0;
    const auto spinStart = std::chrono::steady_clock::now();
    for (unsigned i = 1; (seen = count.load(std::memory_order_acquire)) < value; ++i) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) return -1;
      if (tryTake()) {
        result = 1;
        break;
      }
      YieldProcessor();
      if constexpr (KYX_SLICE_SWEEP_STATS) ++counters.spins;
      if ((i & 31) != 0) continue;
      const auto waited = std::chrono::steady_clock::now() - spinStart;
      if (!asked && aheadWaited + waited > kSliceTakeOverWait) ask();
      if (waited > kSliceSpinTime) break;
      if ((i & 255) == 0) {
        SwitchToThread();
        if constexpr (KYX_SLICE_SWEEP_STATS) ++counters.yields;
      }
    }
    while (result == 0 && seen < value) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) return -1;
      if (!asked) ask();
      word(z, 1).store(1, std::memory_order_seq_cst);
      if ((seen = count.load(std::memory_order_seq_cst)) >= value) break;
      if (tryTake()) {
        result = 1;
        break;
      }
      // The 1 ms slices bound any wake-up that is missed all the same.
      WaitForSingleObject(sliceEvents[z], 1);
      if constexpr (KYX_SLICE_SWEEP_STATS) ++counters.sleeps;
      seen = count.load(std::memory_order_acquire);
    }
    if (ahead != nullptr) aheadWaited += std::chrono::steady_clock::now() - spinStart;
    if constexpr (KYX_SLICE_SWEEP_STATS) {
      ++counters.waits;
      const double w = sweepClock() - waitStart;
      sweepWaited += w;
      counters.waitsOver[0] += w > 1e-5;
      counters.waitsOver[1] += w > 1e-4;
      counters.waitsOver[2] += w > 1e-3;
      counters.firstRowWaitsOver100us += w > 1e-4 && firstRow;
    }
    return result;
  };

  Lane lane{};
  int row = -1;  // the next row of lane, which this thread holds; -1: no lane
  auto idleStart = std::chrono::steady_clock::now();
  double idleClock = 0.0, idleWaited = 0.0;
  unsigned idle = 0;
  // The lane this thread let go for a thread waiting behind it: left to that thread (which may be waking from
  // a sleep) while this one idles for less than the spin time.
  int32_t letGoLane = -1;
  for (;;) {
    if (stopFlag.load(std::memory_order_relaxed) != 0) return 1;
    if (row < 0) {
      const int32_t open = firstOpenLane.load(std::memory_order_acquire);
      if (open >= lanes) break;
      const int32_t started = nextLane.load(std::memory_order_acquire);
      if (letGoLane >= 0 && idle != 0 && std::chrono::steady_clock::now() - idleStart > kSliceSpinTime)
        letGoLane = -1;
      for (int32_t index = open; index < started && row < 0; ++index) {
        if (index == letGoLane) continue;
        const Lane candidate = laneAt(index);
        if ((row = take(candidate)) >= 0) lane = candidate;
      }
      // A lane starts once the slice's lane of the sweep before has finished: its words are the slice's. A
      // sweep's first slice is the last of the sweep before (the slices of a sweep finish in its order, and
      // the sweeps alternate): the thread that finishes it goes on with it, still in its cache, below. The
      // other slices' lanes of the sweep before have mostly finished long before.
      if (row < 0 && started < lanes) {
        const Lane next = laneAt(started);
        int32_t expected = started;
        if ((next.neighbour >= 0 || next.index == 0) &&
            (next.base == 0 ||
             word(next.line, 0).load(std::memory_order_acquire) >= next.base - sweepBase + ny) &&
            nextLane.compare_exchange_strong(expected, started + 1, std::memory_order_acq_rel)) {
          lane = next;
          word(lane.line, 3).store(0, std::memory_order_relaxed);
          word(lane.line, 2).store(busy(lane.base), std::memory_order_release);
          row = 0;
        }
      }
      if (row < 0) {
        // Nothing to take: spin as in a wait, then sleep until the oldest lane's slice publishes.
        if (idle++ == 0) {
          idleStart = std::chrono::steady_clock::now();
          idleClock = sweepClock();
        }
        YieldProcessor();
        if ((idle & 255) == 0) SwitchToThread();
        if ((idle & 31) == 0 && std::chrono::steady_clock::now() - idleStart > kSliceSpinTime) {
          const int z = laneAt(open).line;
          word(z, 1).store(1, std::memory_order_seq_cst);
          if (firstOpenLane.load(std::memory_order_seq_cst) == open) WaitForSingleObject(sliceEvents[z], 1);
        }
        continue;
      }
      if (idle != 0) idleWaited += sweepClock() - idleClock;
      idle = 0;
      letGoLane = -1;
    }
    // The steps of one block, up to the next multiple of the block or the lane's end.
    const int blockEnd = std::min(lane.steps, (row / block + 1) * block);
    const Lane ahead = lane.neighbour >= 0 ? laneAt(lane.index - 1) : Lane{};
    int32_t seen = INT32_MIN;
    bool moved = false;
    // What step s needs of the lane ahead.
    auto wantFor = [&](int s) { return lane.base + std::min(std::max(s, s == 0 ? startLag : 0), ny - 2); };
    while (row < blockEnd) {
      // Two rows at once when both lie in the block, the first publishes no count (the lane behind would
      // wait for the second) and the slice ahead has already finished what the second needs: a pair never
      // waits longer than its first row would.
      int rows = 1;
      if (pairs && depth == 1 && row + 1 < blockEnd && row != 1) {
        const int32_t second = wantFor(row + 1);
        if (lane.neighbour < 0 || seen >= second ||
            (seen = word(lane.neighbour, 0).load(std::memory_order_acquire)) >= second)
          rows = 2;
      }
      const int32_t want = rows == 2 ? wantFor(row + 1) : wantFor(row);
      if (lane.neighbour >= 0 && seen < want) {
        Lane taken;
        int takenRow;
        const int waited = waitFor(lane.neighbour, want, &ahead, row == 0, &taken, &takenRow);
        if (waited < 0) return 1;
        if (waited > 0) {
          // The lane ahead is ours now; this one is free for whoever comes.
          letGo(lane, row);
          if constexpr (KYX_SLICE_SWEEP_STATS) ++counters.takeovers;
          lane = taken;
          row = takenRow;
          moved = true;
          break;
        }
        seen = word(lane.neighbour, 0).load(std::memory_order_acquire);
      }
      const int direction = lane.forward ? 1 : -1;
      if (depth == 1) {
        GridVoxelRef cursor{grid, rowStart(lane, 0, row)};
        if (rows == 2) {
          pairCallback(this, cursor, int64_t(direction) * nx, nx, direction);
        } else {
          rowCallback(this, cursor, nx, direction);
        }
      } else {
        // Rows of the lane's slices, each two rows behind the one before; two at a time with pairs.
        for (int j = row < ny ? 0 : (row - ny) / 2 + 1; j < lane.count && row - 2 * j >= 0; ++j) {
          GridVoxelRef cursor{grid, rowStart(lane, j, row - 2 * j)};
          if (pairs && j + 1 < lane.count && row - 2 * (j + 1) >= 0) {
            pairCallback(this, cursor, rowStart(lane, j + 1, row - 2 * (j + 1)) - cursor.index, nx,
                         direction);
            ++j;
          } else {
            rowCallback(this, cursor, nx, direction);
          }
        }
      }
      if constexpr (KYX_SLICE_SWEEP_STATS) counters.laneSteps += rows;
      bool due = false;
      for (int done = row + 1; done <= row + rows; ++done)
        due |= (done == 2 * depth || done % block == 0) && done < lane.steps;
      row += rows;
      if (due) publish(lane.line, lane.base + row - 2 * depth);
      if (stopFlag.load(std::memory_order_relaxed) != 0) return 1;
    }
    if (moved) continue;
    if (row == lane.steps) {
      // The first open lane moves before the count that lets the lane behind finish: lanes finish in order,
      // and so do these stores.
      word(lane.line, 2).store(lane.base + lane.steps, std::memory_order_relaxed);
      firstOpenLane.store(lane.index + 1, std::memory_order_seq_cst);
      publish(lane.line, lane.base + lane.steps);
      row = -1;
      int32_t expected = lane.index + 1;
      if (expected < lanes && laneAt(expected).neighbour < 0 &&
          nextLane.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel)) {
        lane = laneAt(lane.index + 1);
        word(lane.line, 3).store(0, std::memory_order_relaxed);
        word(lane.line, 2).store(busy(lane.base), std::memory_order_release);
        row = 0;
      }
    } else if (word(lane.line, 3).load(std::memory_order_relaxed) != 0 &&
               word(lane.line, 3).exchange(0, std::memory_order_relaxed) != 0) {
      letGo(lane, row);
      letGoLane = lane.index;
      row = -1;
    }
  }
  if constexpr (KYX_SLICE_SWEEP_STATS) {
    const double rowsEnd = sweepClock();
    const int result = meet(this);
    counters.sweeps += passes;
    counters.waitSeconds += sweepWaited;
    if (idle != 0) idleWaited += rowsEnd - idleClock;
    counters.idleSeconds += idleWaited;
    counters.rowSeconds += rowsEnd - sweepStart - sweepWaited - idleWaited;
    counters.barrierSeconds += sweepClock() - rowsEnd;
    return result;
  }
  return meet(this);
}

void FluidCoreBase::splitWorkRange(int64_t total, SimThreadSynchronizer::SimThreadData* records, int count) {
  if (records == nullptr || count <= 0) return;
  const float quotient = float(total) / float(count);
  auto startOf = [&](int t) -> int64_t {
    if (t <= 0) return 0;
    if (t >= count) return total;
    const int64_t start = int64_t(std::floor(float(t) * quotient));
    return std::clamp<int64_t>(start, 0, total);
  };
  int64_t start = 0;
  for (int t = 0; t < count; ++t) {
    const int64_t next = std::max(startOf(t + 1), start);
    records[t].rangeStart = start;
    records[t].rangeCount = next - start;
    start = next;
  }
}

void FluidCoreBase::sumThreadAccumulators(SimThreadSynchronizer* sync) {
  if (sync == nullptr || sync->threadData.count < 1) return;
  SimThreadSynchronizer::SimThreadData& first = sync->threadData[0];
  for (int t = 1; t < sync->threadData.count; ++t) {
    for (int k = 0; k < 16; ++k) first.sums[k] += sync->threadData[t].sums[k];
  }
}

void FluidCoreBase::randomizePerVoxel(float amount, const Vec3i& voxel, float* value) {
  if (amount <= 1e-6f || !(*value > 0.001f)) return;
  const uint32_t h = blockHash(voxel.x - expansion[0], voxel.y - expansion[1], voxel.z - expansion[2]);
  const double r = blockNoise(h, h * kLcgMultiplier + kLcgIncrement, stats.simTime);
  *value *= float((r - 0.5) * amount + 1.0);
}

void FluidCoreBase::randomizeDirection(float amount, int64_t voxelIndex, Vector* v) {
  if (amount < 1e-6f) return;
  const Vec3i size = getGridSize();
  const int64_t nx = size.x > 0 ? size.x : 1;
  const int64_t ny = size.y > 0 ? size.y : 1;
  const int x = int(voxelIndex % nx);
  const int y = int((voxelIndex / nx) % ny);
  const int z = int(voxelIndex / (nx * ny));
  const uint32_t h = blockHash(x - expansion[0], y - expansion[1], z - expansion[2]);
  uint32_t f = h * kLcgMultiplier + kLcgIncrement;
  const double r = blockNoise(h, f, stats.simTime);

  float m, l, k;
  do {
    const uint32_t x1 = f * kLcgMultiplier + kLcgIncrement;
    const uint32_t x2 = x1 * kLcgMultiplier + kLcgIncrement;
    const uint32_t x3 = x2 * kLcgMultiplier + kLcgIncrement;
    m = float(2.0 * unitValue(x1) - 1.0);
    l = float(2.0 * unitValue(x2) - 1.0);
    k = float(2.0 * unitValue(x3) - 1.0);
    f = x3;
  } while (m * m + l * l + k * k > 1.0f);

  const float lengthSq = v->x * v->x + v->y * v->y + v->z * v->z;
  float s;
  if (lengthSq > 0.001f) {
    const float along = (m * v->x + l * v->y + k * v->z) / lengthSq;
    m -= along * v->x;
    l -= along * v->y;
    k -= along * v->z;
    s = std::sqrt(lengthSq);
  } else {
    s = lengthSq;
  }
  const float scale = float((r - 0.5) * amount) * s;
  v->x += m * scale;
  v->y += l * scale;
  v->z += k * scale;
}

float FluidCoreBase::randomVariation(float value, float boost, float reduce, float power, uint32_t* seed) {
  if (boost > 0.0f) {
    *seed = *seed * kLcgMultiplier + kLcgIncrement;
    const float e = std::pow(float(unitValue(*seed)), power);
    value *= (boost + 1.0f) * e + (1.0f - e);
  }
  if (reduce > 0.0f) {
    *seed = *seed * kLcgMultiplier + kLcgIncrement;
    const float c = 1.0f / (reduce + 1.0f);
    value *= float(unitValue(*seed)) * (1.0f - c) + c;
  }
  return value;
}

float FluidCoreBase::percentToStepFactor(float percent, float power) {
  if (!(percent >= 0.0f)) return 0.0f;
  const float b = 1.0f - std::min(percent * 0.01f, 1.0f);
  return b >= 0.00001f ? 1.0f - std::pow(b, power) : 1.0f;
}

int FluidCoreBase::countSetBits64(uint64_t mask) {
  return std::popcount(mask);
}

void FluidCoreBase::gridBoxRatio(Vector* out, const Vector& p, const Vector& size) {
  out->x = (p.x - float(expansion[0])) / (size.x - float(expansion[0] + expansion[3]));
  out->y = (p.y - float(expansion[1])) / (size.y - float(expansion[1] + expansion[4]));
  out->z = (p.z - float(expansion[2])) / (size.z - float(expansion[2] + expansion[5]));
}

float FluidCoreBase::resimTimeBendFactor(bool resimulateParticles, bool resimulateGrid, bool timeBend,
                                         int animationMode, float playSpeed, float mappedTime,
                                         float mappedNextTime) {
  if (!(resimulateParticles || resimulateGrid) || !timeBend) return 1.0f;
  if (animationMode == 0 || animationMode == 2) return playSpeed;
  if (animationMode == 1) return mappedNextTime - mappedTime;
  return -1.0f;
}

void FluidCoreBase::clearOperatorFlags() {
  for (FluidCoreOperator* op : operators) {
    if (op == nullptr) continue;
    KYXUtils::KyxArray<FluidCoreOperator*> subOperators = op->getSubOperators();
    for (FluidCoreOperator* sub : subOperators) {
      if (sub != nullptr) sub->active = false;
    }
  }
}

void FluidCoreBase::copyChFromFrameData(KestrixFrameData& frame, uint32_t channelMask,
                                        uint32_t particleChannelMask, bool requireVelocity) {
  for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
    if (channelMask & GridChannels::mask(c)) frame.getGridChannel(c);
  }
  if (requireVelocity) {
    for (int c = GridChannels::ChVelX; c <= GridChannels::ChVelZ; ++c) {
      if (!frame.channels[c].allocated) return;
    }
  }
  uint32_t copyMask = channelMask;
  if (flags & kWaveletAmplification) copyMask &= ~kWaveletChannels;
  Vec3i size;
  frame.getGridSize(&size);
  copyGridChannelsToCore(copyMask, frame.channels, size);

  if (particleChannelMask == 0) return;
  if (!framePartSysAccess.installed()) {
    logMessage(2, "copyChFromFrameData() cannot read frame particle systems\n");
    return;
  }
  for (int i = 0; i < frame.particleSystems.count; ++i) {
    IKyxCacheParticleSystem* source = frame.particleSystems[i];
    if (source == nullptr) continue;
    SimParticleSystemBase* target = getParticleSystem(source->getName(), true);
    if (target == nullptr || !target->isActive()) continue;
    if ((flags & kGridResimulation) && target->isResimulated() && !(flags & kRestored)) continue;
    const int count = source->getCount();
    target->setCount(count);
    target->nextId.exchange(uint64_t(framePartSysAccess.getCounter(*source)));
    logMessage(0, "copyChFromFrameData() part sys %s, %d particles\n", source->getName(), count);
    for (int c = 0; c < SimParticleSystemBase::kChannelCount; ++c) {
      if (!(particleChannelMask & (1u << c))) continue;
      const void* data = source->hasChannel(c) ? framePartSysAccess.getChannelData(*source, c) : nullptr;
      if (data != nullptr) {
        target->setChannelData(c, data);
      } else if (target->hasChannel(c)) {
        target->clearChannel(c);
      }
    }
  }
}
