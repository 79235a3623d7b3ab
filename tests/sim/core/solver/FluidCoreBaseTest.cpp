#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/TestSolver.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/frame/FramePartSysAccess.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace {

using CoreTest::TestSolver;
using CoreTest::TestSynchronizer;
using CoreTest::waitUntil;
using LmUtils::Vector;

bool isIdentity(const LmUtils::Transform& t) {
  const LmUtils::Transform id = identityTransform();
  return memcmp(&t, &id, sizeof(t)) == 0;
}

TEST(FluidCoreBase, AFreshCoreHoldsItsDefaults) {
  TestSolver core(nullptr);
  ASSERT_NE(core.containerWalls, nullptr);
  EXPECT_EQ(core.containerWalls->flags, 0x301u);
  EXPECT_EQ(core.containerWalls->channelMask, ~0x3800000u);
  EXPECT_EQ(core.containerWalls->coreBody, nullptr);
  for (const LmUtils::Transform& t : core.transforms) EXPECT_TRUE(isIdentity(t));
  EXPECT_EQ(core.flags, 0x44u);
  EXPECT_EQ(core.params.gravity.z, -9.8f);
  EXPECT_EQ(core.params.frameDuration, 1.0f / 30.0f);
  EXPECT_EQ(core.params.stepsPerFrame, 1);
  EXPECT_EQ(core.storageQuality, 14);
  EXPECT_EQ(core.compressionBlockSize, 100000);
  EXPECT_EQ(core.axisMode, 2);
  EXPECT_EQ(core.stopFlag.load(), 0);
  EXPECT_EQ(core.groundPlane.normal.z, 1.0f);
  EXPECT_EQ(core.stats.stepCount, 0);
  EXPECT_GT(core.stats.startTime, 0.0);
  EXPECT_EQ(core.stats.phaseStamp, core.stats.startTime);
  EXPECT_EQ(core.getGridChannelMask(), 0x70u);
  EXPECT_STREQ(core.compressor.getName(), "exportToFrameData::Comp");
  EXPECT_STREQ(core.voxelizator.getName(), "RigidBodyVoxelizator");
  EXPECT_EQ(core.voxelizator.solver, &core);
  EXPECT_FALSE(core.isLiquidSolver());
  EXPECT_FALSE(core.reservedQuery());
}

// Code that reaches the running solver through the global pointer must never find a destroyed core.
TEST(FluidCoreBase, TheCurrentSolverPointerNeverOutlivesItsCore) {
  auto* first = new TestSolver(nullptr);
  EXPECT_EQ(FluidCoreBase::getCurrentSolver(), first);
  auto* second = new TestSolver(nullptr);
  EXPECT_EQ(FluidCoreBase::getCurrentSolver(), second);
  delete first;
  EXPECT_EQ(FluidCoreBase::getCurrentSolver(), second);
  delete second;
  EXPECT_EQ(FluidCoreBase::getCurrentSolver(), nullptr);
}

TEST(FluidCoreBase, VoxelIndexing) {
  TestSolver core(nullptr, {100, 50, 20});
  EXPECT_EQ(core.getVoxelCount(), 100000);
  EXPECT_EQ(core.getVoxelIndex(3, 2, 1), 5203);
  EXPECT_FALSE(core.isInGrid(-1, 0, 0));
  EXPECT_FALSE(core.isInGrid(Vec3i{0, 50, 0}));
  EXPECT_TRUE(core.isInGrid(99, 49, 19));
  core.setWrapMask(0x9);
  EXPECT_EQ(core.getWrapMask(), 0x9);
  EXPECT_EQ(core.params.wrapMask, 0x9u);
}

TEST(FluidCoreBase, SmallFormulas) {
  struct {
    float percent, power, expected;
  } factors[] = {{100, 2, 1}, {0, 2, 0}, {-5, 2, 0}, {50, 1, 0.5f}, {50, 2, 0.75f}, {250, 3, 1}};
  for (const auto& c : factors)
    EXPECT_FLOAT_EQ(FluidCoreBase::percentToStepFactor(c.percent, c.power), c.expected) << c.percent;

  EXPECT_EQ(FluidCoreBase::countSetBits64(0), 0);
  EXPECT_EQ(FluidCoreBase::countSetBits64(0x8000000000000001ULL), 2);
  EXPECT_EQ(FluidCoreBase::countSetBits64(~0ULL), 64);

  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(false, false, true, 1, 2, 3, 5), 1.0f);
  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(true, false, false, 1, 2, 3, 5), 1.0f);
  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(true, false, true, 0, 2, 3, 5), 2.0f);
  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(false, true, true, 2, 2, 3, 5), 2.0f);
  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(false, true, true, 1, 2, 3, 5), 2.0f);
  EXPECT_EQ(FluidCoreBase::resimTimeBendFactor(false, true, true, 7, 2, 3, 5), -1.0f);

  uint32_t seed = 7;
  EXPECT_EQ(FluidCoreBase::randomVariation(3.0f, 0, 0, 1, &seed), 3.0f);
  EXPECT_EQ(seed, 7u);
  const float boosted = FluidCoreBase::randomVariation(1.0f, 1.0f, 0, 1, &seed);
  EXPECT_EQ(seed, 7u * 1103515245u + 12345u);
  EXPECT_NEAR(boosted, 1.0f + double(seed) / 4294967295.0, 1e-6);
  const float reduced = FluidCoreBase::randomVariation(1.0f, 0, 1.0f, 1, &seed);
  EXPECT_GE(reduced, 0.5f);
  EXPECT_LE(reduced, 1.0f);

  TestSolver core(nullptr);
  core.expansion[0] = 2;
  core.expansion[3] = 3;
  Vector ratio;
  core.gridBoxRatio(&ratio, {7, 5, 5}, {15, 10, 10});
  EXPECT_FLOAT_EQ(ratio.x, 0.5f);
  EXPECT_FLOAT_EQ(ratio.y, 0.5f);
}

TEST(FluidCoreBase, PerVoxelNoiseIsSharedBy2x2x2BlocksAndFollowsTime) {
  TestSolver core(nullptr, {16, 16, 16});
  core.stats.simTime = 1.25;
  auto noisy = [&](int x, int y, int z, float amount, float value) {
    core.randomizePerVoxel(amount, {x, y, z}, &value);
    return value;
  };
  EXPECT_EQ(noisy(3, 3, 3, 0.0f, 5.0f), 5.0f);
  EXPECT_EQ(noisy(3, 3, 3, 0.5f, 0.001f), 0.001f);
  const float base = noisy(2, 4, 6, 0.5f, 1.0f);
  EXPECT_NE(base, 1.0f);
  EXPECT_GE(base, 0.75f);
  EXPECT_LE(base, 1.25f);
  EXPECT_EQ(noisy(3, 5, 7, 0.5f, 1.0f), base);
  EXPECT_NE(noisy(4, 4, 6, 0.5f, 1.0f), base);
  // The block position is taken relative to the grid before the adaptive expansion.
  core.expansion[0] = 2;
  EXPECT_EQ(noisy(4, 4, 6, 0.5f, 1.0f), base);
  core.expansion[0] = 0;
  core.stats.simTime = 2.5;
  EXPECT_NE(noisy(2, 4, 6, 0.5f, 1.0f), base);

  Vector v = {0, 0, 2};
  core.randomizeDirection(0.0f, 100, &v);
  EXPECT_EQ(v.z, 2.0f);
  core.randomizeDirection(0.8f, 100, &v);
  EXPECT_FLOAT_EQ(v.z, 2.0f);  // the noise is across a long enough vector
  EXPECT_LE(std::sqrt(v.x * v.x + v.y * v.y), 0.8f * 0.5f * 2.0f + 1e-5f);
  Vector twin = {0, 0, 2};
  core.randomizeDirection(0.8f, 101, &twin);  // voxel (5, 6, 0): same block as (4, 6, 0)
  EXPECT_EQ(memcmp(&twin, &v, sizeof(v)), 0);
}

TEST(FluidCoreBase, WorkRangesAreContiguousAndEndAtTheTotal) {
  struct {
    int64_t total;
    int count;
  } cases[] = {{10, 3}, {100, 4}, {7, 8}, {0, 2}, {16777217, 3}, {6000000000LL, 7}, {1, 1}};
  for (const auto& c : cases) {
    std::vector<SimThreadSynchronizer::SimThreadData> records(c.count);
    FluidCoreBase::splitWorkRange(c.total, records.data(), c.count);
    int64_t next = 0;
    const float q = float(c.total) / float(c.count);
    for (int t = 0; t < c.count; ++t) {
      EXPECT_EQ(records[t].rangeStart, next) << c.total << " thread " << t;
      if (t > 0) {
        EXPECT_EQ(records[t].rangeStart, int64_t(std::floor(float(t) * q)));
      }
      EXPECT_GE(records[t].rangeCount, 0);
      next = records[t].rangeStart + records[t].rangeCount;
    }
    EXPECT_EQ(next, c.total);
  }
  std::vector<SimThreadSynchronizer::SimThreadData> three(3);
  FluidCoreBase::splitWorkRange(10, three.data(), 3);
  EXPECT_EQ(three[0].rangeCount, 3);
  EXPECT_EQ(three[1].rangeCount, 3);
  EXPECT_EQ(three[2].rangeCount, 4);
}

TEST(FluidCoreBase, ThreadAccumulatorsAddUpInRecordZero) {
  TestSynchronizer sync;
  sync.threadData.setSize(3);
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 16; ++k) sync.threadData[t].sums[k] = (t + 1) * 10.0 + k;
  FluidCoreBase::sumThreadAccumulators(&sync);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(sync.threadData[0].sums[k], 60.0 + 3 * k);
  EXPECT_EQ(sync.threadData[1].sums[5], 25.0);
}

TEST(FluidCoreBase, PhaseTimingAddsUpAndLogsTheTable) {
  const size_t mark = CoreTest::logMark();
  TestSolver core(nullptr, {10, 10, 10});
  core.dt = 1.0f / 60.0f;
  for (int step = 0; step < 3; ++step) {
    Sleep(1);
    EXPECT_GT(core.endPhase(0), 0.0);
    core.endPhase(5);
    core.endPhase(25);  // no such phase: only the mark moves
    core.endStepTiming();
  }
  EXPECT_EQ(core.stats.stepCount, 3);
  EXPECT_GT(core.stats.phaseTotal[0], core.stats.phaseLast[0]);
  EXPECT_DOUBLE_EQ(core.stats.phaseSum, core.stats.phaseTotal[0] + core.stats.phaseTotal[5]);
  EXPECT_GT(core.stats.voxelsPerSecond, 0.0f);
  EXPECT_FLOAT_EQ(core.stats.frameRatio, 2.0f);
  const std::string log = CoreTest::logSince(mark);
  EXPECT_NE(log.find("ph:00 t:"), std::string::npos);
  EXPECT_NE(log.find("ph:19 t:0.000000/0.000000\n" + std::string(72, '-') + "\n\n"), std::string::npos);

  int64_t counter = 0;
  FluidCoreBase::timerLap(&counter);
  EXPECT_GT(counter, 0);
  EXPECT_GE(FluidCoreBase::timerLap(&counter), 0.0);
}

class NamedBaseSystem : public SimParticleSystemBase {
 public:
  NamedBaseSystem(const char* systemName, int systemKind) : name(systemName), kind(systemKind) {}
  int64_t getCount() override { return count; }
  const char* getName() override { return name; }
  int getChannelValue(uint32_t, int, void*) override { return 0; }
  void setChannelValue(uint32_t, int, const void*, bool) override {}
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int channel) override { cleared.push_back(channel); }
  void setChannelData(int channel, const void* data) override {
    const float* f = static_cast<const float*>(data);
    set.push_back(channel);
    firstValues.push_back(f[0]);
  }
  int getKind() override { return kind; }
  void setCount(int n) override { count = n; }
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  bool isActive() override { return active; }
  bool isResimulated() override { return resimulated; }
  uint32_t getExportChannelMask(bool) override { return 0; }
  bool hasChannel(int channel) override { return channel == 2; }
  void reorder(const int*) override {}

  const char* name;
  int kind;
  int64_t count = -1;
  bool active = true;
  bool resimulated = false;
  std::vector<int> set, cleared;
  std::vector<float> firstValues;
};

TEST(FluidCoreBase, ParticleSystemsAreFoundByNameWithoutRegardToCase) {
  TestSolver core(nullptr);
  NamedBaseSystem foam("Foam", SimParticleSystemBase::kFoam),
      liquid("Liquid", SimParticleSystemBase::kLiquid);
  core.particleSystems.append(&foam);
  core.particleSystems.append(&liquid);
  EXPECT_EQ(core.getParticleSystem("liquid", true), &liquid);
  EXPECT_EQ(core.getParticleSystem("FOAM", false), &foam);
  EXPECT_EQ(core.getParticleSystem("Splashes", true), nullptr);
  EXPECT_EQ(core.getParticleSystem(nullptr, true), nullptr);
}

class Parent : public FluidCoreOperator {
 public:
  KYXUtils::KyxArray<FluidCoreOperator*> getSubOperators() override {
    KYXUtils::KyxArray<FluidCoreOperator*> list;
    list.append(child);
    list.append(nullptr);
    return list;
  }
  FluidCoreOperator* child = nullptr;
};

// Four threads share 95 items in blocks of 10: every item is handed out once, the last block short; a
// stopped run hands out nothing.
TEST(FluidCoreBase, ClaimedBlocksCoverEveryItemOnce) {
  TestSolver core(nullptr);
  int32_t next = 7;
  FluidCoreBase::clearClaims(&next);
  std::vector<std::atomic<int>> visits(95);
  std::atomic<int> shortBlocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      core.claimBlocks(&next, 95, 10, [&](int64_t begin, int64_t end) {
        if (end - begin != 10) ++shortBlocks;
        for (int64_t i = begin; i < end; ++i) ++visits[size_t(i)];
      });
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 95; ++i) EXPECT_EQ(visits[size_t(i)].load(), 1) << i;
  EXPECT_EQ(shortBlocks.load(), 1);

  FluidCoreBase::clearClaims(&next);
  core.stopFlag.store(1);
  int calls = 0;
  core.claimBlocks(&next, 95, 10, [&](int64_t, int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// 95 items in blocks of 10 shared by 1, 3 or 4 threads, or by more threads than there are counters: every
// item is handed out once.
TEST(FluidCoreBase, ClaimedSharesCoverEveryItemOnce) {
  for (int count : {1, 3, 4, FluidCoreBase::ShareClaims::kThreads + 6}) {
    TestSolver core(nullptr);
    FluidCoreBase::ShareClaims claims;
    claims.next[0] = 5;
    claims.clear();
    std::vector<std::atomic<int>> visits(95);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
      threads.emplace_back([&, t] {
        core.claimSharesFirst(claims, t, count, 95, 10, [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) ++visits[size_t(i)];
        });
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 95; ++i) EXPECT_EQ(visits[size_t(i)].load(), 1) << count << " threads, item " << i;
  }
}

// A thread takes the blocks of its own share first, in order, then those of the shares after it: with four
// threads over 10 blocks the shares are blocks 0-1, 2-4, 5-6 and 7-9, and thread 1 alone takes 2, 3, 4, then
// 5, 6, 7, 8, 9, 0, 1. The whole pass on one thread (-1) takes them in order; a stopped run takes none.
TEST(FluidCoreBase, AThreadClaimsItsOwnShareFirst) {
  TestSolver core(nullptr);
  FluidCoreBase::ShareClaims claims;
  auto order = [&](int thread, int count) {
    std::vector<int64_t> begins;
    claims.clear();
    core.claimSharesFirst(claims, thread, count, 95, 10,
                          [&](int64_t begin, int64_t) { begins.push_back(begin); });
    return begins;
  };
  EXPECT_EQ(order(1, 4), (std::vector<int64_t>{20, 30, 40, 50, 60, 70, 80, 90, 0, 10}));
  EXPECT_EQ(order(3, 4), (std::vector<int64_t>{70, 80, 90, 0, 10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(order(-1, 4), (std::vector<int64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  core.stopFlag.store(1);
  EXPECT_TRUE(order(0, 4).empty());
}

TEST(FluidCoreBase, ClearingOperatorFlagsDeactivatesSubOperatorsOnly) {
  TestSolver core(nullptr);
  Parent parent;
  FluidCoreOperator child;
  parent.child = &child;
  parent.active = true;
  child.active = true;
  core.operators.append(&parent);
  core.operators.append(nullptr);
  core.clearOperatorFlags();
  EXPECT_TRUE(parent.active);
  EXPECT_FALSE(child.active);
}

// A sweep over a real grid of slices on four simulation threads; the row callback records when and on which
// thread each row ran, for each of up to three sweeps of one call.
// 69 rows: four threads hand them over in blocks of four, the last row alone; two threads in blocks of eight,
// long enough for row pairs.
struct SweepLog {
  static constexpr int nx = 6, ny = 69, nz = 10, passes = 3;
  std::atomic<int> clock{0};
  int visits[nz][ny];
  int start[passes][nz][ny];
  int end[passes][nz][ny];
  int64_t cursorAt[passes][nz][ny];
  int direction[passes][nz][ny];
  int runner[passes][nz][ny];
  int stopAt = -1;
};
SweepLog* sweepLog = nullptr;
// The simulation thread running the callback.
thread_local int sweepThread = -1;
// With sweepPickSlow, the first thread to run a row of slice 1 takes long over every row from then on (a
// core slower than the others'); a thread picked in advance may find every lane taken before it starts, on
// a loaded machine.
bool sweepPickSlow = false;
std::atomic<int> sweepSlowThread{-1};

void recordRow(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction) {
  SweepLog& log = *sweepLog;
  const int64_t slice = int64_t(SweepLog::nx) * SweepLog::ny;
  const int z = int(cursor.index / slice);
  const int within = int(cursor.index % slice);
  const int y = direction > 0 ? within / SweepLog::nx : SweepLog::ny - 1 - within / SweepLog::nx;
  const int p = std::min(log.visits[z][y]++, SweepLog::passes - 1);
  log.start[p][z][y] = log.clock.fetch_add(1);
  log.cursorAt[p][z][y] = cursor.index;
  log.direction[p][z][y] = direction;
  log.runner[p][z][y] = sweepThread;
  if (sweepPickSlow) {
    int none = -1;
    if (z == 1) sweepSlowThread.compare_exchange_strong(none, sweepThread);
    if (sweepSlowThread.load() == sweepThread) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  cursor.index += int64_t(rowLength) * direction;
  log.end[p][z][y] = log.clock.fetch_add(1);
  if (log.stopAt == z * SweepLog::ny + y) core->stopFlag.store(1);
}

// Two rows for the sweep's pair callback, recorded as two calls of the row callback would be; counts the
// pairs of neighbouring rows of one slice and of rows in two slices.
std::atomic<int> sweepPairs[2];
void recordPair(FluidCoreBase* core, GridVoxelRef& cursor, int64_t second, int rowLength, int direction) {
  const int64_t slice = int64_t(SweepLog::nx) * SweepLog::ny;
  GridVoxelRef other{cursor.grid, cursor.index + second};
  sweepPairs[cursor.index / slice == other.index / slice ? 0 : 1].fetch_add(1);
  recordRow(core, cursor, rowLength, direction);
  recordRow(core, other, rowLength, direction);
}

class SweepTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    memset(log.visits, 0, sizeof(log.visits));
    memset(log.start, -1, sizeof(log.start));
    sweepLog = &log;
  }
  void TearDown() override { sweepLog = nullptr; }
  // Runs the sweeps pass, pass + 1, ... in one call on T threads; answers how many threads came back.
  int sweep(int threads, int pass, Vec3i size = {SweepLog::nx, SweepLog::ny, SweepLog::nz}, int passes = 1,
            FluidCoreBase::RowPairCallback pairs = nullptr) {
    std::atomic<int> returned{0};
    TestSynchronizer sync;
    TestSolver* solver = sync.createSolver(
        threads,
        [&](TestSolver& core, int t) {
          sweepThread = t;
          core.sweepSlicesPipelined(t, pass, recordRow, passes, pairs);
          returned.fetch_add(1);
        },
        size);
    EXPECT_TRUE(sync.startSimulator());
    EXPECT_TRUE(waitUntil([&] { return solver->exited.load() == threads; }));
    return returned.load();
  }
  // Every row of sweep p ran once, from its first voxel in the pass's direction, after the rows 0 .. y + 1
  // of its neighbour slice in that sweep.
  void expectWavefront(int p, int pass, int nz = SweepLog::nz) {
    const bool forward = pass % 2 == 1;
    const int64_t slice = int64_t(SweepLog::nx) * SweepLog::ny;
    for (int z = 0; z < nz; ++z) {
      const int neighbour = forward ? z - 1 : z + 1;
      for (int y = 0; y < SweepLog::ny; ++y) {
        ASSERT_GE(log.start[p][z][y], 0) << "sweep " << p << " slice " << z << " row " << y;
        const int64_t first =
            forward ? z * slice + y * SweepLog::nx : z * slice + slice - 1 - y * SweepLog::nx;
        EXPECT_EQ(log.cursorAt[p][z][y], first);
        EXPECT_EQ(log.direction[p][z][y], forward ? 1 : -1);
        if (neighbour < 0 || neighbour >= nz) continue;
        const int ahead = y + 1 < SweepLog::ny ? y + 1 : SweepLog::ny - 1;
        EXPECT_LT(log.end[p][neighbour][ahead], log.start[p][z][y])
            << "sweep " << p << " slice " << z << " row " << y;
      }
    }
  }
  // Sweeps of one call alternate their direction and keep the order of separate calls: no row of a sweep
  // starts before every row of the sweep before it has ended.
  void expectSweepsInOrder(int pass, int nz = SweepLog::nz) {
    for (int p = 0; p < SweepLog::passes; ++p) {
      expectWavefront(p, pass + p, nz);
      if (p == 0) continue;
      int lastEnd = -1, firstStart = INT_MAX;
      for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < SweepLog::ny; ++y) {
          lastEnd = std::max(lastEnd, log.end[p - 1][z][y]);
          firstStart = std::min(firstStart, log.start[p][z][y]);
        }
      }
      EXPECT_LT(lastEnd, firstStart) << "sweep " << p;
    }
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < SweepLog::ny; ++y) EXPECT_EQ(log.visits[z][y], SweepLog::passes);
  }
  SweepLog log;
};

TEST_P(SweepTest, EveryRowWaitsForTwoRowsOfItsNeighbourSlice) {
  const int pass = GetParam();
  EXPECT_EQ(sweep(4, pass), 4);
  expectWavefront(0, pass);
  for (int z = 0; z < SweepLog::nz; ++z)
    for (int y = 0; y < SweepLog::ny; ++y) EXPECT_EQ(log.visits[z][y], 1);
}

TEST_P(SweepTest, SweepsOfOneCallFollowEachOtherAsSeparateCalls) {
  const int pass = GetParam();
  EXPECT_EQ(sweep(4, pass, {SweepLog::nx, SweepLog::ny, SweepLog::nz}, SweepLog::passes), 4);
  expectSweepsInOrder(pass);
}

// A thread whose rows take far longer than the others' lets its slice go to the thread waiting behind it at
// the end of a block; the rows keep their order whoever runs them. The hand-over needs the waiting thread to
// be running when the slice comes free, which a loaded machine may not give every time: a few tries.
TEST_P(SweepTest, ASlowThreadHandsItsSliceToTheThreadBehind) {
  const int pass = GetParam();
  sweepPickSlow = true;
  int handedOver = 0;
  for (int attempt = 0; attempt < 5 && handedOver == 0 && !HasFailure(); ++attempt) {
    SetUp();
    log.clock.store(0);
    sweepSlowThread.store(-1);
    EXPECT_EQ(sweep(4, pass, {SweepLog::nx, SweepLog::ny, SweepLog::nz}, SweepLog::passes), 4);
    expectSweepsInOrder(pass);
    const int slow = sweepSlowThread.load();
    for (int p = 0; p < SweepLog::passes; ++p)
      for (int z = 0; z < SweepLog::nz; ++z)
        for (int y = 1; y < SweepLog::ny; ++y)
          handedOver += log.runner[p][z][y - 1] == slow && log.runner[p][z][y] != slow;
  }
  sweepPickSlow = false;
  EXPECT_GT(handedOver, 0);
}

// With a pair callback the rows still run once each, in the wavefront and sweep order of single rows: the
// rows of a lane's two slices go in pairs, and in a grid of one slice neighbouring rows of the slice.
TEST_P(SweepTest, RowPairsKeepTheOrderOfSingleRows) {
  const int pass = GetParam();
  for (const int nz : {SweepLog::nz, 1}) {
    for (const int threads : {1, 2, 4}) {
      SetUp();
      log.clock.store(0);
      for (std::atomic<int>& count : sweepPairs) count.store(0);
      EXPECT_EQ(sweep(threads, pass, {SweepLog::nx, SweepLog::ny, nz}, SweepLog::passes, recordPair),
                threads);
      SCOPED_TRACE(testing::Message() << "nz " << nz << " threads " << threads);
      expectSweepsInOrder(pass, nz);
      EXPECT_EQ(sweepPairs[0].load() > 0, nz == 1);
      EXPECT_EQ(sweepPairs[1].load() > 0, nz > 1);
    }
  }
}

// A sweep's first and last slices may run in lanes of their own: grids of every depth, odd or even, keep the
// order with single rows and with pairs.
TEST_P(SweepTest, LanesCoverEveryDepth) {
  const int pass = GetParam();
  for (const int nz : {2, 3, 4, 9}) {
    for (const int threads : {2, 4}) {
      for (const bool withPairs : {false, true}) {
        SetUp();
        log.clock.store(0);
        EXPECT_EQ(sweep(threads, pass, {SweepLog::nx, SweepLog::ny, nz}, SweepLog::passes,
                        withPairs ? recordPair : nullptr),
                  threads);
        SCOPED_TRACE(testing::Message() << "nz " << nz << " threads " << threads << " pairs " << withPairs);
        expectSweepsInOrder(pass, nz);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, SweepTest, ::testing::Values(1, 2));

TEST_F(SweepTest, ASingleSliceRunsWithoutWaiting) {
  EXPECT_EQ(sweep(3, 1, {SweepLog::nx, SweepLog::ny, 1}, 2), 3);
  for (int y = 0; y < SweepLog::ny; ++y) {
    EXPECT_GE(log.start[0][0][y], 0);
    EXPECT_LT(log.end[0][0][y], log.start[1][0][y]);
  }
}

TEST_F(SweepTest, AStopDuringTheSweepReturnsEveryThread) {
  log.stopAt = 4 * SweepLog::ny + 2;
  EXPECT_EQ(sweep(4, 1, {SweepLog::nx, SweepLog::ny, SweepLog::nz}, 2), 4);
  EXPECT_LT(log.start[0][SweepLog::nz - 1][SweepLog::ny - 1], 0);
  for (int z = 0; z < SweepLog::nz; ++z)
    for (int y = 0; y < SweepLog::ny; ++y) EXPECT_LT(log.start[1][z][y], 0);
}

TEST_F(SweepTest, WithoutThreadsOneCallerSweepsEverySlice) {
  TestSolver core(nullptr, {SweepLog::nx, SweepLog::ny, SweepLog::nz});
  core.threadCount = 1;
  core.sweepSlicesPipelined(0, 2, recordRow, 2);
  for (int z = 0; z < SweepLog::nz; ++z)
    for (int y = 0; y < SweepLog::ny; ++y) {
      EXPECT_GE(log.start[0][z][y], 0);
      EXPECT_EQ(log.direction[0][z][y], -1);
      EXPECT_EQ(log.direction[1][z][y], 1);
    }
}

// A frame's particle system as the cache layer's would answer: data for channels 0 and 1 only.
class FramePartSys : public IKyxCacheParticleSystem {
 public:
  const char* getName() override { return name; }
  int getCount() override { return 3; }
  int getParticleValue(int, int, void*) override { return 0; }
  bool hasChannel(int channel) override { return channel == 0 || channel == 1; }
  int getChannelElementSize(int) override { return 12; }
  int findParticleById(int64_t) override { return -1; }
  int getChannelDataType(int) override { return 10; }
  int getChannelComponents(int) override { return 3; }

  const char* name = "liquid";
  float positions[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float velocities[9] = {-1, 0, 0, -2, 0, 0, -3, 0, 0};
};

class CopyFromFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = framePartSysAccess;
    framePartSysAccess.getCounter = [](IKyxCacheParticleSystem&) -> int64_t { return 42; };
    framePartSysAccess.getChannelData = [](IKyxCacheParticleSystem& system, int channel) -> const void* {
      auto& s = static_cast<FramePartSys&>(system);
      return channel == 0 ? s.positions : channel == 1 ? s.velocities : nullptr;
    };
    const int box[6] = {0, 0, 0, 4, 3, 2};
    for (int c : {1, 4, 5, 6})
      ASSERT_TRUE(frame.channels[c].allocate(box, GridChannelProxy<float>::kIdentity));
    memcpy(frame.gridBox, box, sizeof(box));
    frame.particleSystems.append(new FramePartSys);
    core.particleSystems.append(&liquid);
  }
  void TearDown() override { framePartSysAccess = saved; }

  FramePartSysAccess saved;
  KestrixFrameData frame;
  TestSolver core{nullptr};
  NamedBaseSystem liquid{"Liquid", SimParticleSystemBase::kLiquid};
};

TEST_F(CopyFromFrameTest, GridChannelsGoToTheSolverWithoutWaveletsWhenAmplified) {
  const uint32_t mask = 0x12 | 0x70 | 0x4000;
  core.copyChFromFrameData(frame, mask, 0, true);
  EXPECT_EQ(core.copies, 1);
  EXPECT_EQ(core.copiedMask, mask);
  EXPECT_EQ(core.copiedHandles, frame.channels);
  EXPECT_EQ(core.copiedSize.x, 4);
  EXPECT_EQ(core.copiedSize.y, 3);
  EXPECT_EQ(core.copiedSize.z, 2);
  core.flags |= FluidCoreBase::kWaveletAmplification;
  core.copyChFromFrameData(frame, mask | 0x380000, 0, false);
  EXPECT_EQ(core.copiedMask, mask & ~0x4000u);

  frame.channels[5].release();
  core.copyChFromFrameData(frame, mask, 0, true);
  EXPECT_EQ(core.copies, 2);
  core.copyChFromFrameData(frame, mask, 0, false);
  EXPECT_EQ(core.copies, 3);
}

TEST_F(CopyFromFrameTest, ParticleChannelsAreCopiedOrCleared) {
  const size_t mark = CoreTest::logMark();
  core.copyChFromFrameData(frame, 0x2, 0x7, false);
  EXPECT_EQ(liquid.count, 3);
  EXPECT_EQ(liquid.nextId.load(), 42u);
  EXPECT_EQ(liquid.set, (std::vector<int>{0, 1}));
  EXPECT_EQ(liquid.firstValues, (std::vector<float>{1, -1}));
  EXPECT_EQ(liquid.cleared, std::vector<int>{2});
  EXPECT_NE(CoreTest::logSince(mark).find("copyChFromFrameData() part sys liquid, 3 particles\n"),
            std::string::npos);
}

TEST_F(CopyFromFrameTest, ResimulatedAndInactiveSystemsKeepTheirParticles) {
  core.flags |= FluidCoreBase::kGridResimulation;
  liquid.resimulated = true;
  core.copyChFromFrameData(frame, 0x2, 0x3, false);
  EXPECT_EQ(liquid.count, -1);
  core.flags |= FluidCoreBase::kRestored;
  core.copyChFromFrameData(frame, 0x2, 0x3, false);
  EXPECT_EQ(liquid.count, 3);

  liquid.count = -1;
  liquid.active = false;
  core.copyChFromFrameData(frame, 0x2, 0x3, false);
  EXPECT_EQ(liquid.count, -1);
}

}  // namespace
