// The advection stage on real simulation threads: exact shifts, copies with dt 0, limits, thread-count
// independence, walls and solids, the cell stepping and the out-of-memory path.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GridStageRunner.h"
#include "kyxutils/KyxAlloc.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using GridTest::StageRun;

constexpr uint32_t kSmoke = 0x4;
constexpr uint32_t kFuel = 0x400;
constexpr uint32_t kColour = 0x380;
constexpr int kSinglePass = 0;
constexpr int kSinglePassLoose = 1;
constexpr int kForward = 2;
constexpr int kMultiPass = 3;

float smokeAt(FluidCoreGrid& s, int64_t i) {
  return s.channels[2].data[i];
}

// A grid of n^3 cells with the given channels, a smoke-like pattern in smoke (and the other channels), a
// temperature pattern and the given wrap faces.
bool setUpGrid(FluidCoreGrid& s, int n, uint32_t mask, int type, uint32_t wrap) {
  s.params.advectionType = type;
  s.params.wrapMask = wrap;
  if (!s.initCore(n, n, n, mask)) return false;
  const std::vector<float> pattern = CoreTest::smokeField(n, n, n, 7);
  const std::vector<float> other = CoreTest::smokeField(n, n, n, 11);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    for (int k = 0; k < 26; ++k) {
      if (s.channels[k].count > 0) s.channels[k].data[i] = (k == 2 ? pattern[i] : other[i] * float(k) * 0.1f);
    }
    s.voxelGrid.floatA.data[i] = 1.0f + 2.0f * other[i];
  }
  return true;
}

void setUniformVelocity(FluidCoreGrid& s, float vx, float vy, float vz) {
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = vx;
    v.vy = vy;
    v.vz = vz;
  }
}

// A smooth swirl with speeds up to about `speed` cells per second and a little noise.
void setSwirl(FluidCoreGrid& s, float speed, uint32_t seed) {
  const Vec3i n = s.getGridSize();
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float x = float(c.x) / n.x * 6.2831853f, y = float(c.y) / n.y * 6.2831853f;
    const float z = float(c.z) / n.z * 6.2831853f;
    seed = seed * 1103515245u + 12345u;
    const float noise = float(seed >> 8) / float(1 << 24) - 0.5f;
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = speed * (std::sin(y) * std::cos(z) + 0.2f * noise);
    v.vy = speed * (std::sin(z) * std::cos(x) - 0.1f * noise);
    v.vz = speed * (0.5f * std::sin(x + y) + 0.3f * noise);
  }
}

bool advect(StageRun& run, float dt) {
  FluidCoreGrid* s = run.solver;
  return run.run([s, dt](int t) { s->advect(t, dt); });
}

// The index of the cell `by` cells before i along the axis, on a periodic grid.
int64_t shiftedBack(FluidCoreGrid& s, int64_t i, int axis, int by) {
  Vec3i c = s.getVoxelCoords(i);
  const Vec3i n = s.getGridSize();
  int* p = axis == 0 ? &c.x : axis == 1 ? &c.y : &c.z;
  const int m = axis == 0 ? n.x : axis == 1 ? n.y : n.z;
  *p = ((*p - by) % m + m) % m;
  return s.getVoxelIndex(c.x, c.y, c.z);
}

struct ShiftCase {
  int type;
  int axis;
  float speed;
  int threads;
};

class AdvectionShift : public ::testing::TestWithParam<ShiftCase> {};

// On a periodic grid with v dt = 1 cell every scheme moves the pattern by exactly one cell and keeps its
// total; the velocity stays uniform.
TEST_P(AdvectionShift, MovesThePatternByOneCellAndKeepsItsTotal) {
  const ShiftCase& p = GetParam();
  StageRun run(p.threads);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUpGrid(s, 32, kSmoke | kFuel, p.type, 0x3f));
  const float v[3] = {p.axis == 0 ? p.speed : 0.0f, p.axis == 1 ? p.speed : 0.0f,
                      p.axis == 2 ? p.speed : 0.0f};
  setUniformVelocity(s, v[0], v[1], v[2]);
  const int64_t n = s.getVoxelCount();
  const std::vector<float> smoke(s.channels[2].data, s.channels[2].data + n);
  const std::vector<float> fuel(s.channels[10].data, s.channels[10].data + n);
  const std::vector<float> temperature(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + n);
  s.flags |= FluidCoreGrid::kMotionActive;
  ASSERT_TRUE(advect(run, 1.0f / std::fabs(p.speed)));
  const int by = p.speed > 0 ? 1 : -1;
  double before = 0.0, after = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t from = shiftedBack(s, i, p.axis, by);
    ASSERT_NEAR(smokeAt(s, i), smoke[from], 1e-5f) << i;
    ASSERT_NEAR(s.channels[10].data[i], fuel[from], 1e-5f) << i;
    ASSERT_NEAR(s.voxelGrid.floatA.data[i], temperature[from], 1e-5f) << i;
    const BaseVoxel& cell = s.voxelGrid.voxels.data[i];
    ASSERT_NEAR(cell.vx, v[0], 1e-5f);
    ASSERT_NEAR(cell.vy, v[1], 1e-5f);
    ASSERT_NEAR(cell.vz, v[2], 1e-5f);
    ASSERT_EQ(s.voxelGrid.floatB.data[i], 0.0f);
    before += smoke[i];
    after += smokeAt(s, i);
  }
  EXPECT_NEAR(after, before, 1e-6 * before);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, AdvectionShift,
    ::testing::Values(ShiftCase{kSinglePass, 0, 2.0f, 1}, ShiftCase{kSinglePass, 2, -4.0f, 4},
                      ShiftCase{kSinglePassLoose, 1, 2.0f, 4}, ShiftCase{kMultiPass, 0, -2.0f, 1},
                      ShiftCase{kMultiPass, 1, 4.0f, 4}, ShiftCase{kMultiPass, 2, 2.0f, 3},
                      ShiftCase{kForward, 0, 2.0f, 4}, ShiftCase{kForward, 2, -2.0f, 4},
                      ShiftCase{kForward, 2, 2.0f, 1}));

// Fails every allocation of at least 1 KB while set.
bool failLarge(size_t bytes) {
  return bytes >= 1024;
}

// dt 0: every trace stays in its cell, pass 0 copies every value and no error array is made (allocations are
// refused throughout, yet the stage succeeds); with a real dt the refused error arrays stop the run.
TEST(AdvectionMultiPass, ZeroDtCopiesEveryValueWithoutErrorArrays) {
  StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUpGrid(s, 16, kSmoke | kColour, kMultiPass, 0));
  setSwirl(s, 3.0f, 5);
  const int64_t n = s.getVoxelCount();
  const std::vector<BaseVoxel> voxels(s.voxelGrid.voxels.data, s.voxelGrid.voxels.data + n);
  const std::vector<float> temperature(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + n);
  std::vector<std::vector<float>> channels;
  for (int k : {2, 7, 8, 9}) channels.emplace_back(s.channels[k].data, s.channels[k].data + n);

  KYXUtils::setAllocFailureHook(failLarge);
  const bool ran = advect(run, 0.0f);
  KYXUtils::setAllocFailureHook(nullptr);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(run.recorder.events.empty());
  EXPECT_FALSE(s.flags & FluidCoreBase::kOutOfMemory);
  for (int64_t i = 0; i < n; ++i) {
    const BaseVoxel& v = s.voxelGrid.voxels.data[i];
    ASSERT_EQ(v.vx, voxels[i].vx);
    ASSERT_EQ(v.vy, voxels[i].vy);
    ASSERT_EQ(v.vz, voxels[i].vz);
    ASSERT_EQ(s.voxelGrid.floatA.data[i], temperature[i]);
    int c = 0;
    for (int k : {2, 7, 8, 9}) ASSERT_EQ(s.channels[k].data[i], channels[c++][i]) << k;
  }

  const size_t mark = CoreTest::logMark();
  KYXUtils::setAllocFailureHook(failLarge);
  const bool failedRun = advect(run, 0.25f);
  KYXUtils::setAllocFailureHook(nullptr);
  ASSERT_TRUE(failedRun);
  EXPECT_EQ(run.recorder.events, std::vector<int>{SimThreadSynchronizer::etError});
  EXPECT_TRUE(s.flags & FluidCoreBase::kOutOfMemory);
  EXPECT_NE(CoreTest::logSince(mark).find("Allocation error during Multi-Pass advection! Terminating...\n"),
            std::string::npos);
  EXPECT_EQ(s.voxelGrid.voxels.count, 0);
}

// Several steps through a swirl with open faces: every carried value stays within the range it started in.
TEST(AdvectionMultiPass, StaysWithinTheGlobalRange) {
  StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUpGrid(s, 24, kSmoke | kFuel, kMultiPass, 0x3f));
  setSwirl(s, 6.0f, 9);
  const int64_t n = s.getVoxelCount();
  auto range = [n](const float* a) {
    float lo = a[0], hi = a[0];
    for (int64_t i = 1; i < n; ++i) {
      lo = std::min(lo, a[i]);
      hi = std::max(hi, a[i]);
    }
    return std::pair<float, float>(lo, hi);
  };
  const auto smoke = range(s.channels[2].data);
  const auto fuel = range(s.channels[10].data);
  const auto temperature = range(s.voxelGrid.floatA.data);
  for (int step = 0; step < 4; ++step) {
    ASSERT_TRUE(advect(run, 0.3f));
    const auto smokeNow = range(s.channels[2].data);
    const auto fuelNow = range(s.channels[10].data);
    const auto temperatureNow = range(s.voxelGrid.floatA.data);
    EXPECT_GE(smokeNow.first, smoke.first);
    EXPECT_LE(smokeNow.second, smoke.second);
    EXPECT_GE(fuelNow.first, fuel.first);
    EXPECT_LE(fuelNow.second, fuel.second);
    EXPECT_GE(temperatureNow.first, temperature.first);
    EXPECT_LE(temperatureNow.second, temperature.second);
  }
}

// A periodic grid lets nothing in or out, and a flow without divergence, each component constant along its
// own axis, neither gathers nor spreads what it carries: step after step the smoke and the fuel come to no
// more than they started with.
TEST(AdvectionMultiPass, MakesNoSmokeOrFuelInAClosedFlow) {
  StageRun run(3);
  FluidCoreGrid& s = *run.solver;
  constexpr int n = 24;
  ASSERT_TRUE(setUpGrid(s, n, kSmoke | kFuel, kMultiPass, 0x3f));
  // Set again before each step: the stage carries the velocity along too.
  auto setFlow = [&s] {
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      const float x = float(c.x) / n * 6.2831853f, y = float(c.y) / n * 6.2831853f;
      const float z = float(c.z) / n * 6.2831853f;
      BaseVoxel& v = s.voxelGrid.voxels.data[i];
      v.vx = 6.0f * std::sin(y) * std::cos(z);
      v.vy = 6.0f * std::sin(z) * std::cos(x);
      v.vz = 3.0f * std::sin(x + y);
    }
  };
  auto total = [&s](int channel) {
    double sum = 0.0;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) sum += s.channels[channel].data[i];
    return sum;
  };
  const double smoke = total(2), fuel = total(10);
  for (int step = 0; step < 8; ++step) {
    setFlow();
    ASSERT_TRUE(advect(run, 0.3f));
    EXPECT_LE(total(2), smoke * (1.0 + 1e-6)) << "step " << step;
    EXPECT_LE(total(10), fuel * (1.0 + 1e-6)) << "step " << step;
  }
}

struct ObliqueCase {
  float shift[3];
};

class AdvectionMultiPassOblique : public ::testing::TestWithParam<ObliqueCase> {};

// A linear field moved by a uniform velocity of a fraction of a cell per step, in any direction: every cell
// away from the faces takes the field's value at its departure point, p - v dt.
TEST_P(AdvectionMultiPassOblique, MovesALinearFieldExactly) {
  const ObliqueCase& c = GetParam();
  StageRun run(3);
  FluidCoreGrid& s = *run.solver;
  constexpr int n = 16;
  ASSERT_TRUE(setUpGrid(s, n, kSmoke | kFuel, kMultiPass, 0x3f));
  auto field = [](float x, float y, float z, float a) { return a + 0.03f * x - 0.02f * y + 0.025f * z; };
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i p = s.getVoxelCoords(i);
    s.channels[2].data[i] = field(float(p.x), float(p.y), float(p.z), 1.0f);
    s.channels[10].data[i] = field(float(p.z), float(p.x), float(p.y), 0.8f);
    s.voxelGrid.floatA.data[i] = field(float(p.y), float(p.z), float(p.x), 2.0f);
  }
  setUniformVelocity(s, c.shift[0] * 4.0f, c.shift[1] * 4.0f, c.shift[2] * 4.0f);
  ASSERT_TRUE(advect(run, 0.25f));
  for (int z = 3; z < n - 3; ++z) {
    for (int y = 3; y < n - 3; ++y) {
      for (int x = 3; x < n - 3; ++x) {
        const float px = float(x) - c.shift[0], py = float(y) - c.shift[1], pz = float(z) - c.shift[2];
        const int64_t i = s.getVoxelIndex(x, y, z);
        ASSERT_NEAR(smokeAt(s, i), field(px, py, pz, 1.0f), 2e-5f) << x << " " << y << " " << z;
        ASSERT_NEAR(s.channels[10].data[i], field(pz, px, py, 0.8f), 2e-5f) << x << " " << y << " " << z;
        ASSERT_NEAR(s.voxelGrid.floatA.data[i], field(py, pz, px, 2.0f), 2e-5f) << x << " " << y << " " << z;
      }
    }
  }
}

// A smooth blob carried for 16 steps keeps pace with the flow: its centre of mass moves by v dt per step.
TEST_P(AdvectionMultiPassOblique, CarriesABlobAtTheFlowSpeed) {
  const ObliqueCase& c = GetParam();
  StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  constexpr int n = 24;
  constexpr int steps = 16;
  ASSERT_TRUE(setUpGrid(s, n, kSmoke, kMultiPass, 0x3f));
  // Centred on the grid's middle over the whole run, well away from the wrapping faces.
  const float start[3] = {12.0f - 8.0f * c.shift[0], 12.0f - 8.0f * c.shift[1], 12.0f - 8.0f * c.shift[2]};
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i p = s.getVoxelCoords(i);
    const float dx = float(p.x) - start[0], dy = float(p.y) - start[1], dz = float(p.z) - start[2];
    s.channels[2].data[i] = std::exp(-(dx * dx + dy * dy + dz * dz) / 8.0f);
  }
  setUniformVelocity(s, c.shift[0] * 2.0f, c.shift[1] * 2.0f, c.shift[2] * 2.0f);
  for (int step = 0; step < steps; ++step) ASSERT_TRUE(advect(run, 0.5f));
  double sum = 0.0, moment[3] = {0.0, 0.0, 0.0};
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i p = s.getVoxelCoords(i);
    const double m = smokeAt(s, i);
    sum += m;
    moment[0] += m * p.x;
    moment[1] += m * p.y;
    moment[2] += m * p.z;
  }
  ASSERT_GT(sum, 0.0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(moment[a] / sum, start[a] + steps * c.shift[a], 0.15) << "axis " << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, AdvectionMultiPassOblique,
                         ::testing::Values(ObliqueCase{{0.10f, 0.45f, 0.0f}},
                                           ObliqueCase{{0.37f, 0.21f, 0.0f}},
                                           ObliqueCase{{-0.3f, 0.25f, 0.4f}},
                                           ObliqueCase{{0.0f, 0.0f, -0.35f}},
                                           ObliqueCase{{0.3f, 0.0f, 0.0f}}));

struct ThreadCase {
  int type;
  bool liquid;
};

class AdvectionThreads : public ::testing::TestWithParam<ThreadCase> {};

// The same set-up run by 1 and by 4 threads (and 7 for the splatting's uneven slab split) gives the same
// bits in every array: each cell's result depends on no timing. So does the whole-grid call (thread -1)
// without a synchroniser, whatever threadCount says.
TEST_P(AdvectionThreads, AnyThreadCountGivesTheSameBits) {
  const ThreadCase& p = GetParam();
  // threads 0: no synchroniser, whole-grid calls.
  auto simulate = [&](int threads, std::vector<float>* out, std::vector<uint32_t>* flagsOut) {
    std::unique_ptr<StageRun> run;
    std::unique_ptr<FluidCoreGrid> alone;
    if (threads > 0) {
      run = std::make_unique<StageRun>(threads);
    } else {
      alone = std::make_unique<FluidCoreGrid>(nullptr);
      alone->threadCount = 4;
    }
    FluidCoreGrid& s = run ? *run->solver : *alone;
    s.params.liquid = p.liquid ? 1 : 0;
    s.params.liquidDensity = 0.6f;
    s.params.fillAsOcean = true;
    s.params.initialFillLevel = 9.5f;
    s.gravityAxis = 2;
    ASSERT_TRUE(setUpGrid(s, 20, kSmoke | kFuel | kColour, p.type, 0x9));
    setSwirl(s, 9.0f, 3);
    for (int z = 6; z < 9; ++z)
      for (int x = 4; x < 10; ++x) s.setCellSolid({x, 12, z}, true, x == 4);
    for (int step = 0; step < 2; ++step) {
      if (run) {
        ASSERT_TRUE(advect(*run, 0.2f));
      } else {
        s.advect(-1, 0.2f);
      }
    }
    const int64_t n = s.getVoxelCount();
    for (int64_t i = 0; i < n; ++i) {
      const BaseVoxel& v = s.voxelGrid.voxels.data[i];
      out->insert(out->end(), {v.vx, v.vy, v.vz, s.voxelGrid.floatA.data[i], s.voxelGrid.extraFloat.data[i]});
      for (int k : {2, 7, 8, 9, 10}) out->push_back(s.channels[k].data[i]);
      flagsOut->push_back(v.flags);
    }
  };
  std::vector<float> one, many;
  std::vector<uint32_t> oneFlags, manyFlags;
  simulate(1, &one, &oneFlags);
  for (int threads : {4, 7, 0}) {
    many.clear();
    manyFlags.clear();
    simulate(threads, &many, &manyFlags);
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads << " threads";
    EXPECT_EQ(oneFlags, manyFlags) << threads << " threads";
  }
  for (float value : one) ASSERT_TRUE(std::isfinite(value));
}

INSTANTIATE_TEST_SUITE_P(Schemes, AdvectionThreads,
                         ::testing::Values(ThreadCase{kSinglePass, false}, ThreadCase{kMultiPass, false},
                                           ThreadCase{kForward, false}, ThreadCase{kSinglePass, true},
                                           ThreadCase{kMultiPass, true}, ThreadCase{kForward, true}));

struct WallCase {
  int type;
  bool liquid;
  float expectedInflow;
};

class AdvectionWalls : public ::testing::TestWithParam<WallCase> {};

// A backward trace that leaves through the -x face (which does not wrap) brings ambient temperature (or the
// liquid fill rule's value) and no channel content; a cell whose departure point lies among solids only gets
// zero velocity, ambient temperature and zero channels.
TEST_P(AdvectionWalls, InflowAndSolidNeighbourhoods) {
  const WallCase& p = GetParam();
  StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  s.params.liquid = p.liquid ? 1 : 0;
  s.params.liquidDensity = 1.0f;
  ASSERT_TRUE(setUpGrid(s, 12, kSmoke, p.type, 0));
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    s.channels[2].data[i] = 0.5f;
    s.voxelGrid.floatA.data[i] = 3.0f;
  }
  setUniformVelocity(s, 2.0f, 0.0f, 0.0f);
  // A solid block upstream of cell (9, 6, 6).
  for (int z = 4; z < 9; ++z)
    for (int y = 4; y < 9; ++y)
      for (int x = 6; x < 9; ++x) s.setCellSolid({x, y, z}, true, false);
  ASSERT_TRUE(advect(run, 0.5f));

  for (int z = 0; z < 12; ++z) {
    for (int y = 0; y < 12; ++y) {
      const int64_t i = s.getVoxelIndex(0, y, z);
      ASSERT_EQ(s.voxelGrid.floatA.data[i], p.expectedInflow) << y << " " << z;
      ASSERT_EQ(smokeAt(s, i), 0.0f);
      ASSERT_TRUE(s.voxelGrid.voxels.data[i].flags & FluidCoreGrid::kTraceBlocked);
      // Inside, away from walls and solids, the content moved on unchanged.
      const int64_t inside = s.getVoxelIndex(3, y, z);
      ASSERT_NEAR(smokeAt(s, inside), 0.5f, 1e-6f);
      ASSERT_FALSE(s.voxelGrid.voxels.data[inside].flags & FluidCoreGrid::kTraceBlocked);
    }
  }
  const int64_t behind = s.getVoxelIndex(9, 6, 6);
  const BaseVoxel& v = s.voxelGrid.voxels.data[behind];
  EXPECT_EQ(v.vx, 0.0f);
  EXPECT_EQ(s.voxelGrid.floatA.data[behind], p.liquid ? 0.0f : 1.0f);
  EXPECT_EQ(smokeAt(s, behind), 0.0f);
  // Solid cells keep what they held.
  EXPECT_EQ(s.voxelGrid.floatA.data[s.getVoxelIndex(7, 6, 6)], 3.0f);
}

INSTANTIATE_TEST_SUITE_P(Schemes, AdvectionWalls,
                         ::testing::Values(WallCase{kSinglePass, false, 1.0f},
                                           WallCase{kMultiPass, false, 1.0f},
                                           WallCase{kSinglePass, true, 0.0f},
                                           WallCase{kMultiPass, true, 0.0f}));

// In liquid mode with the ocean fill the inflow is full liquid below the fill level and empty above it.
TEST(AdvectionWalls, OceanInflowFollowsTheFillLevel) {
  StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  s.params.liquid = 1;
  s.params.liquidDensity = 1.0f;
  s.params.fillAsOcean = true;
  s.params.initialFillLevel = 5.0f;
  s.gravityAxis = 2;
  ASSERT_TRUE(setUpGrid(s, 10, kSmoke, kSinglePass, 0));
  setUniformVelocity(s, 2.0f, 0.0f, 0.0f);
  ASSERT_TRUE(advect(run, 0.5f));
  for (int z = 0; z < 10; ++z) {
    EXPECT_EQ(s.voxelGrid.floatA.data[s.getVoxelIndex(0, 3, z)], z < 5 ? 1.0f : 0.0f) << z;
  }
}

// Liquid density ratio 0 with fractions of 2 makes (k - 1) t + 1 negative: every scheme still gives finite
// values.
TEST(AdvectionLiquid, MassFactorsThatReachZeroGiveFiniteResults) {
  for (int type : {kSinglePass, kMultiPass, kForward}) {
    StageRun run(3);
    FluidCoreGrid& s = *run.solver;
    s.params.liquid = 1;
    s.params.liquidDensity = 0.0f;
    ASSERT_TRUE(setUpGrid(s, 12, kSmoke, type, 0x3f));
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.floatA.data[i] = (i % 3 == 0) ? 2.0f : 1.0f;
    setSwirl(s, 4.0f, 1);
    ASSERT_TRUE(advect(run, 0.25f));
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const BaseVoxel& v = s.voxelGrid.voxels.data[i];
      ASSERT_TRUE(std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.vz)) << type << " " << i;
      ASSERT_TRUE(std::isfinite(s.voxelGrid.floatA.data[i])) << type << " " << i;
      ASSERT_TRUE(std::isfinite(smokeAt(s, i))) << type << " " << i;
    }
  }
}

// With moving-grid wind the velocity gains the change of the grid's own motion velocity between the
// departure point and the cell.
TEST(AdvectionGridMotion, AddsTheFrameVelocityChangeAlongTheTrace) {
  StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUpGrid(s, 8, kSmoke, kSinglePass, 0x3f));
  setUniformVelocity(s, 2.0f, 0.0f, 0.0f);
  s.flags |= FluidCoreBase::kExternalWind;
  s.params.inertiaMultiplier = 0.5f;
  const float rows[12] = {0.25f, 1.0f, -2.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 9.0f, 9.0f, 9.0f};
  memcpy(s.gridMotion[0], rows, sizeof(rows));
  ASSERT_TRUE(advect(run, 0.5f));
  // Traced one cell back along x, with a zero fraction, away from the wrap seam.
  const BaseVoxel& v = s.voxelGrid.voxels.data[s.getVoxelIndex(4, 3, 3)];
  EXPECT_FLOAT_EQ(v.vx, 2.0f + 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(v.vy, 0.5f);
  EXPECT_FLOAT_EQ(v.vz, -1.0f);
}

// A stop raised before the commit leaves every live value as it was.
TEST(AdvectionStop, StopBeforeTheCommitChangesNothing) {
  StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUpGrid(s, 12, kSmoke, kMultiPass, 0x3f));
  setSwirl(s, 5.0f, 2);
  const int64_t n = s.getVoxelCount();
  const std::vector<float> smoke(s.channels[2].data, s.channels[2].data + n);
  const std::vector<BaseVoxel> voxels(s.voxelGrid.voxels.data, s.voxelGrid.voxels.data + n);
  FluidCoreGrid* solver = &s;
  ASSERT_TRUE(run.run([solver](int t) {
    if (t == 0) solver->stopFlag.store(1);
    solver->advect(t, 0.3f);
  }));
  for (int64_t i = 0; i < n; ++i) {
    ASSERT_EQ(smokeAt(s, i), smoke[i]);
    ASSERT_EQ(s.voxelGrid.voxels.data[i].vx, voxels[i].vx);
  }
}

struct StepCase {
  uint32_t wrap;
  float frac[3];
  int solidDx;
  Vec3i start;
  uint32_t bits;
  Vec3i end;
  float endFrac[3];
};

// The cell stepping: a plain move inside, a wall without wrap, a solid in the way, a wrapping face.
TEST(AdvectionCellStepping, MovesStopsAndReports) {
  const StepCase cases[] = {
      {0, {1.5f, 0.2f, 0.2f}, 0, {4, 4, 4}, 0u, {5, 4, 4}, {0.5f, 0.2f, 0.2f}},
      {0, {-0.25f, 0.5f, 1.0f}, 0, {4, 4, 4}, 0u, {3, 4, 4}, {0.75f, 0.5f, 1.0f}},
      {0, {1.5f, 0.2f, 0.2f}, 0, {9, 4, 4}, 8u, {9, 4, 4}, {0.9999f, 0.2f, 0.2f}},
      {0x9, {1.5f, 0.2f, 0.2f}, 0, {9, 4, 4}, 0u, {0, 4, 4}, {0.5f, 0.2f, 0.2f}},
      {0, {-0.5f, 0.2f, 0.2f}, 0, {4, 0, 4}, 0u, {3, 0, 4}, {0.5f, 0.2f, 0.2f}},
      {0, {0.2f, -0.5f, 0.2f}, 0, {4, 0, 4}, 2u, {4, 0, 4}, {0.2f, 0.0001f, 0.2f}},
      {0, {1.5f, 0.2f, 0.2f}, 1, {4, 4, 4}, 0x80000u | 0x800u, {4, 4, 4}, {0.9999f, 0.2f, 0.2f}},
      {0, {1.5f, 0.2f, 0.2f}, 0, {9, 4, 0}, 8u, {9, 4, 0}, {0.9999f, 0.2f, 0.2f}},
  };
  for (const StepCase& c : cases) {
    FluidCoreGrid s(nullptr);
    s.params.wrapMask = c.wrap;
    ASSERT_TRUE(s.initCore(10, 10, 10, kSmoke));
    if (c.solidDx != 0) s.setCellSolid({c.start.x + c.solidDx, c.start.y, c.start.z}, true, false);
    float frac[3] = {c.frac[0], c.frac[1], c.frac[2]};
    GridVoxelRef to;
    const uint32_t bits =
        s.moveCellRef({&s.voxelGrid, s.getVoxelIndex(c.start.x, c.start.y, c.start.z)}, frac, to, false);
    EXPECT_EQ(bits, c.bits) << c.start.x << " " << c.start.y;
    EXPECT_EQ(to.index, s.getVoxelIndex(c.end.x, c.end.y, c.end.z)) << c.start.x << " " << c.start.y;
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(frac[a], c.endFrac[a]) << a;
  }
}

}  // namespace
