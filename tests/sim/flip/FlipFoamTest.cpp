// Foam of the FLIP liquid: births at a disturbed surface (the same particles on any number of jobs, none at a
// calm surface), decay, rise and fall, the surface pattern's timers, and the stickiness of the relaxation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;
using Ch = SimParticleSystemBase;

namespace {

constexpr int kFoamCells = 32;

class FlipFoam : public ::testing::TestWithParam<int> {
 public:
  static std::unique_ptr<FluidCoreFLIP> makeSolver(int threads) {
    auto solver = std::make_unique<FluidCoreFLIP>(nullptr);
    solver->threadCount = threads;
    solver->createJobs(nullptr, threads, nullptr, nullptr);
    solver->initCore(kFoamCells, kFoamCells, kFoamCells, 0);
    solver->flags |= FluidCoreBase::kFoam;
    solver->gravityAxis = 2;
    solver->dt = 0.1f;
    solver->params.foamSize = 1.0f;
    solver->params.foamHalfLife = 1e9f;
    return solver;
  }
  // The liquid of every cell from its z.
  static void setLiquid(FluidCoreFLIP& s, const std::function<float(int)>& byZ) {
    const int box[6] = {0, 0, 0, kFoamCells, kFoamCells, kFoamCells};
    const float transform[12] = {};
    s.fullResLiquid.release();
    ASSERT_TRUE(s.fullResLiquid.allocate(box, transform));
    float* values = s.fullResLiquid.getDenseData();
    for (int z = 0; z < kFoamCells; ++z)
      for (int i = 0; i < kFoamCells * kFoamCells; ++i) values[z * kFoamCells * kFoamCells + i] = byZ(z);
  }
  // Every voxel's velocity from its coordinates; the voxels of layer `surfaceLayer` are partly filled.
  static void setVoxels(FluidCoreFLIP& s, int surfaceLayer, const std::function<LmUtils::Vector(int, int, int)>& v) {
    const int n = kFoamCells / 2;
    for (int z = 0; z < n; ++z) {
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          BaseVoxel& voxel = s.flipGrid.voxels.data[x + (y + z * n) * n];
          const LmUtils::Vector value = v(x, y, z);
          voxel.vx = value.x, voxel.vy = value.y, voxel.vz = value.z;
          if (z == surfaceLayer) voxel.flags |= FluidCoreFLIP::kPartialLiquid;
        }
      }
    }
  }
  static void birth(FluidCoreFLIP& s) { s.runMTJobProc(&s.foam, &SystemFoam::step, nullptr); }
  static float timerOf(FluidCoreFLIP& s, int64_t i) { return s.foam.slots[Ch::ChPattern].data[i]; }
  static void setTimer(FluidCoreFLIP& s, int64_t i, float t) { s.foam.slots[Ch::ChPattern].data[i] = t; }

  // A liquid surface between cells 15 and 16, gentle swirls below it, a foam rate of b = 0.4 per cell at
  // J = 1 and a threshold of H = 2.
  static void disturbedSurface(FluidCoreFLIP& s) {
    setLiquid(s, [](int z) { return z < 16 ? 1.0f : 0.0f; });
    setVoxels(s, 7, [](int x, int y, int z) {
      return LmUtils::Vector{3.0f * std::sin(1.3f * float(x * 7 + y * 3 + z)), 3.0f * std::cos(0.7f * float(x + 5 * y)),
                             2.0f * std::sin(0.9f * float(x * y + z))};
    });
    s.params.foamBirth = 0.01f;
    s.params.foamBirthThreshold = 0.5f;
    s.dt = 0.04f;
    s.stats.stepCount = 17;
  }
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipFoam, ::testing::Values(1, 4));

TEST(FlipFoamBirth, ExpectedBirthsRiseWithTheDisturbanceAndStopAtFourTimesTheRate) {
  // fbthres 0 gives H = 1: S = 3 gives J = 2; S >= 5 caps J at 4; S below H gives nothing.
  struct Case {
    float S, H, expected;
  };
  const std::vector<Case> cases = {{3.0f, 1.0f, 2.0f}, {5.0f, 1.0f, 4.0f}, {9.0f, 1.0f, 4.0f},
                                   {1.0f, 1.0f, 0.0f}, {0.5f, 1.0f, 0.0f}, {4.0f, 2.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.S);
    EXPECT_FLOAT_EQ(SystemFoam::birthExpectation(c.S, c.H, 1.0f), c.expected);
    EXPECT_FLOAT_EQ(SystemFoam::birthExpectation(c.S, c.H, 0.25f), c.expected * 0.25f);
  }
}

TEST(FlipFoamBirth, TheSameParticlesAreBornOnOneAndOnFourJobs) {
  std::unique_ptr<FluidCoreFLIP> runs[2] = {FlipFoam::makeSolver(1), FlipFoam::makeSolver(4)};
  for (auto& s : runs) {
    FlipFoam::disturbedSurface(*s);
    FlipFoam::birth(*s);
    ASSERT_FALSE(s->stopped());
  }
  SystemFoam& one = runs[0]->foam;
  SystemFoam& four = runs[1]->foam;
  ASSERT_GT(one.getCount(), 100);
  ASSERT_EQ(one.getCount(), four.getCount());
  for (int c : {int(Ch::ChPosition), int(Ch::ChVelocity), int(Ch::ChSize), int(Ch::ChFlag)}) {
    SCOPED_TRACE(c);
    ASSERT_EQ(one.slots[c].count, four.slots[c].count);
    EXPECT_EQ(std::memcmp(one.slots[c].data, four.slots[c].data, sizeof(float) * size_t(one.slots[c].count)), 0);
  }
  // Births lie within a cell of the surface cells (z 14 and 15) and move at most the ball's radius plus a
  // step of the swirl.
  for (int64_t i = 0; i < one.getCount(); ++i) {
    const float* p = one.getPosition(i);
    EXPECT_GE(p[2], 13.0f - 1e-4f);
    EXPECT_LE(p[2], 16.0f + 1e-4f);
  }
}

TEST_P(FlipFoam, ABirthRateBeyondMeasureGivesABoundedCountInEachCell) {
  // One disturbed surface voxel (its 8 cells): with a rate that is not a number nothing is born, with an
  // infinite or a huge one at most a draw's count in each cell.
  constexpr int64_t kMost = 10000;
  struct Case {
    float rate;
    int64_t most;
  };
  for (const Case& c : {Case{std::numeric_limits<float>::quiet_NaN(), 0},
                        Case{std::numeric_limits<float>::infinity(), 8 * kMost}, Case{1e30f, 8 * kMost}}) {
    SCOPED_TRACE(c.rate);
    auto s = makeSolver(GetParam());
    setLiquid(*s, [](int z) { return z < 16 ? 1.0f : 0.0f; });
    setVoxels(*s, -1, [](int x, int y, int z) {
      return LmUtils::Vector{3.0f * std::sin(1.3f * float(x * 7 + y * 3 + z)),
                             3.0f * std::cos(0.7f * float(x + 5 * y)),
                             2.0f * std::sin(0.9f * float(x * y + z))};
    });
    s->flipGrid.voxels.data[8 + (8 + 7 * (kFoamCells / 2)) * (kFoamCells / 2)].flags |=
        FluidCoreFLIP::kPartialLiquid;
    s->params.foamBirth = c.rate;
    s->params.foamBirthThreshold = 0.5f;
    s->dt = 0.04f;
    birth(*s);
    ASSERT_FALSE(s->stopped());
    EXPECT_LE(s->foam.getCount(), c.most);
    if (c.most > 0) {
      EXPECT_GT(s->foam.getCount(), 0);
    }
  }
}

TEST_P(FlipFoam, ACalmSurfaceGivesNoBirthWhateverTheRate) {
  auto s = makeSolver(GetParam());
  setLiquid(*s, [](int z) { return z < 16 ? 1.0f : 0.0f; });
  setVoxels(*s, 7, [](int, int, int) { return LmUtils::Vector{4.0f, -2.0f, 1.0f}; });
  s->params.foamBirth = 1e6f;
  s->params.foamBirthThreshold = 0.0f;
  birth(*s);
  EXPECT_EQ(s->foam.getCount(), 0);
  // The same liquid, stirred, does give foam: the calm one gave none because nothing moved.
  disturbedSurface(*s);
  birth(*s);
  EXPECT_GT(s->foam.getCount(), 0);
}

TEST_P(FlipFoam, DeepFoamNeverDecaysAndShallowFoamDecaysAtDtOverHalfLife) {
  auto s = makeSolver(GetParam());
  s->params.foamHalfLife = 1.0f;
  constexpr int kCount = 4000;
  for (int k = 0; k < kCount; ++k) addAt(s->foam, 8.0f + float(k % 16), 8.0f + float((k / 16) % 16), 10.0f);
  // Liquid fraction 0.8: deep, never dies even with a tiny half-life.
  setLiquid(*s, [](int) { return 0.8f; });
  s->params.foamHalfLife = 1e-4f;
  s->foam.dynamics();
  int dead = 0;
  for (int k = 0; k < kCount; ++k) {
    const uint32_t word = flagsOf(s->foam, k);
    EXPECT_EQ(word & (SystemFoam::kDeep | SystemFoam::kUpdated), SystemFoam::kDeep | SystemFoam::kUpdated);
    dead += (word & SystemFLIPBase::kKilled) ? 1 : 0;
  }
  EXPECT_EQ(dead, 0);
  // Fraction 0.6 with dt 0.1 and half-life 1: each dies with probability 0.1 (binomial sd 19).
  setLiquid(*s, [](int) { return 0.6f; });
  s->params.foamHalfLife = 1.0f;
  s->stats.stepCount = 3;
  s->foam.dynamics();
  for (int k = 0; k < kCount; ++k) {
    EXPECT_EQ(flagsOf(s->foam, k) & SystemFoam::kDeep, 0u);
    dead += (flagsOf(s->foam, k) & SystemFLIPBase::kKilled) ? 1 : 0;
  }
  EXPECT_GT(dead, 330);
  EXPECT_LT(dead, 470);
}

TEST_P(FlipFoam, BubblesRiseInTheLiquidAndFoamAboveFallsTowardsTheLiquidVelocity) {
  // g = -9.8 x 0.1 = -0.98 cells per step along z; size 2 against fsize 1 makes the bulk factor 4.
  struct Case {
    float liquid;
    float expected[3];
  };
  // In the liquid (v = 1): the liquid's velocity plus G = 4 x (2 - 1) x frise 3 upward.
  // Above it (v = 0): vel = (0, 0, -0.98 x 4) first; d = vel - vl = (-2, 0, -3.92), k = 1 / (|d| x 0.98 + 1)
  // with ffall 1, vel = vl + d k = (1.623546, 0, -0.737849).
  const std::vector<Case> cases = {{1.0f, {2.0f, 0.0f, 12.0f}}, {0.0f, {1.623546f, 0.0f, -0.737849f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.liquid);
    auto s = makeSolver(GetParam());
    s->params.foamRise = 3.0f;
    s->params.foamFall = 1.0f;
    setLiquid(*s, [&](int) { return c.liquid; });
    setVoxels(*s, -1, [](int, int, int) { return LmUtils::Vector{2.0f, 0.0f, 0.0f}; });
    const int64_t i = addAt(s->foam, 15.0f, 15.0f, 15.0f);
    const float size = 2.0f;
    s->foam.setChannelValue(uint32_t(i), Ch::ChSize, &size, false);
    s->foam.dynamics();
    const float* v = s->foam.getVelocity(i);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[a], c.expected[a], 1e-4f);
  }
}

class FlipFoamPattern : public FlipFoam {
 protected:
  // A liquid surface between cells 15 and 16 (a particle at z 15.5 lies on the surface band), pattern rate
  // 0.1 (a core lives 10 s) and size 10.
  std::unique_ptr<FluidCoreFLIP> surface(int threads) {
    auto s = makeSolver(threads);
    setLiquid(*s, [](int z) { return z < 16 ? 1.0f : 0.0f; });
    s->params.foamPattern = 0.1f;
    s->params.foamPatternSize = 10.0f;
    EXPECT_EQ(s->foam.enableChannel(Ch::ChPattern, true), 1);
    return s;
  }
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipFoamPattern, ::testing::Values(1, 4));

TEST_P(FlipFoamPattern, AnUndecidedParticleAmongCoresBecomesAMemberAfterItsFifthUpdate) {
  auto s = surface(GetParam());
  const int64_t undecided = addAt(s->foam, 16.0f, 16.0f, 15.5f);
  EXPECT_EQ(timerOf(*s, undecided), -100.0f);
  const float ring[4][2] = {{1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, -1.0f}};
  for (const auto& r : ring) setTimer(*s, addAt(s->foam, 16.0f + r[0], 16.0f + r[1], 15.5f), 5.0f);
  // Four cores one cell away: q = 5 R^2 x (about 1 / 1) = 500 >= 24, so the timer only rises by 2.01.
  for (int update = 1; update <= 6; ++update) {
    SCOPED_TRACE(update);
    s->foam.dynamics();
    EXPECT_NE(flagsOf(s->foam, undecided) & SystemFoam::kSurfaceBand, 0u);
    const float expected = -100.0f + 2.01f * float(std::min(update, 5));
    EXPECT_NEAR(timerOf(*s, undecided), expected, 1e-4f);
    EXPECT_EQ(timerOf(*s, undecided) < -90.0f, update < 5);
    // The cores see four cores each and count down.
    EXPECT_NEAR(timerOf(*s, 1), 5.0f - 0.1f * float(update), 1e-4f);
  }
}

TEST_P(FlipFoamPattern, ACoreWithFewerThanFourCoresNearBecomesAMember) {
  auto s = surface(GetParam());
  for (int k = 0; k < 3; ++k) setTimer(*s, addAt(s->foam, 14.0f + 2.0f * float(k), 16.0f, 15.5f), 5.0f);
  // Far away, a core of its own: alone too.
  setTimer(*s, addAt(s->foam, 6.0f, 6.0f, 15.5f), 2.0f);
  s->foam.dynamics();
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(timerOf(*s, i), -1.0f) << i;
}

TEST_P(FlipFoamPattern, TheCoresPullNeverCarriesAMemberIntoAWall) {
  auto s = surface(GetParam());
  // A wall of blocked voxels at x 0 (cells 0 .. 2); a member 0.02 cells off it with a core two cells
  // further in, and the same pair far from the wall.
  const int n = kFoamCells / 2;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y) s->markVoxelSolid({&s->flipGrid, int64_t(y + z * n) * n});
  const int64_t atWall = addAt(s->foam, 2.02f, 16.0f, 15.5f);
  setTimer(*s, atWall, -1.0f);
  setTimer(*s, addAt(s->foam, 4.02f, 16.0f, 15.5f), 5.0f);
  const int64_t free = addAt(s->foam, 26.0f, 16.0f, 15.5f);
  setTimer(*s, free, -1.0f);
  setTimer(*s, addAt(s->foam, 28.0f, 16.0f, 15.5f), 5.0f);
  s->foam.dynamics();
  // The core at half its life pulls with full strength towards its ring of radius about 10, by at most
  // fptrn dt R = 0.1 cells, half of it applied: the free member moves 0.05 cells away from its core. The
  // same pull would take the member at the wall to x 1.97, inside the wall: it stays where it is.
  EXPECT_NEAR(s->foam.getPosition(free)[0], 25.95f, 1e-5f);
  EXPECT_EQ(s->foam.getPosition(atWall)[0], 2.02f);
  EXPECT_EQ(s->foam.getPosition(atWall)[2], 15.5f);
}

TEST_P(FlipFoamPattern, WithoutAPatternNothingIsMarkedOnTheSurface) {
  // Without channel 11, and with the channel but no pattern rate: no band, timers untouched.
  for (bool channel : {false, true}) {
    SCOPED_TRACE(channel);
    auto s = makeSolver(GetParam());
    setLiquid(*s, [](int z) { return z < 16 ? 1.0f : 0.0f; });
    s->params.foamPatternSize = 10.0f;
    if (channel) {
      ASSERT_EQ(s->foam.enableChannel(Ch::ChPattern, true), 1);
    }
    addAt(s->foam, 16.0f, 16.0f, 15.5f);
    s->foam.dynamics();
    EXPECT_EQ(flagsOf(s->foam, 0) & SystemFoam::kSurfaceBand, 0u);
    if (channel) {
      EXPECT_EQ(timerOf(*s, 0), -100.0f);
    }
  }
}

TEST(FlipFoamPatternRuns, AnUpdateGivesTheSameFoamOnOneAndOnFourJobs) {
  std::unique_ptr<FluidCoreFLIP> runs[2];
  for (int r = 0; r < 2; ++r) {
    runs[r] = FlipFoam::makeSolver(r == 0 ? 1 : 4);
    FluidCoreFLIP& s = *runs[r];
    FlipFoam::setLiquid(s, [](int z) { return z < 16 ? 1.0f : (z == 16 ? 0.4f : 0.0f); });
    FlipFoam::setVoxels(s, 7, [](int x, int y, int) { return LmUtils::Vector{0.5f * float(x % 3), -0.3f * float(y % 4), 0.0f}; });
    s.params.foamPattern = 0.5f;
    s.params.foamPatternSize = 4.0f;
    s.params.foamHalfLife = 3.0f;
    s.params.foamRise = 1.0f;
    s.params.foamFall = 2.0f;
    ASSERT_EQ(s.foam.enableChannel(Ch::ChPattern, true), 1);
    uint32_t state = 99;
    for (int k = 0; k < 3000; ++k) {
      auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return float(state >> 8) / 16777216.0f;
      };
      const float x = 6.0f + 20.0f * next(), y = 6.0f + 20.0f * next(), z = 14.5f + 2.0f * next();
      const int64_t i = addAt(s.foam, x, y, z);
      FlipFoam::setTimer(s, i, next() < 0.1f ? 1.0f : -100.0f);
    }
  }
  for (int update = 0; update < 4; ++update) {
    for (auto& s : runs) {
      s->stats.stepCount = update;
      s->foam.dynamics();
    }
  }
  for (int c : {int(Ch::ChPosition), int(Ch::ChVelocity), int(Ch::ChPattern), int(Ch::ChFlag)}) {
    SCOPED_TRACE(c);
    const auto& a = runs[0]->foam.slots[c];
    const auto& b = runs[1]->foam.slots[c];
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(std::memcmp(a.data, b.data, sizeof(float) * size_t(a.count)), 0);
  }
  // The pattern did something: some cores, some members.
  int cores = 0, members = 0;
  for (int64_t i = 0; i < runs[0]->foam.getCount(); ++i) {
    const float t = FlipFoam::timerOf(*runs[0], i);
    cores += t >= 0.0f ? 1 : 0;
    members += (t < 0.0f && t >= -90.0f) ? 1 : 0;
  }
  EXPECT_GT(cores, 0);
  EXPECT_GT(members, 0);
}

TEST(FlipFoamStickiness, OneCycleKeepsItsShareOfTheStickinessAndDeepFoamSlides) {
  // fsticky 0.5: with fcycles 0 the factor is 0.5; with 4 cycles 1 - 0.5^(1/4) = 0.159104; at 1 it is 1.
  struct Case {
    float sticky;
    int cycles;
    float factor;
  };
  const std::vector<Case> cases = {{0.5f, 0, 0.5f}, {0.5f, 4, 0.159104f}, {2.0f, 4, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    auto s = FlipFoam::makeSolver(1);
    s->params.foamStickiness = c.sticky;
    s->params.foamCycles = c.cycles;
    addAt(s->foam, 10.0f, 10.0f, 10.0f);
    addAt(s->foam, 20.0f, 10.0f, 10.0f);
    s->foam.dynamics();
    EXPECT_NEAR(s->foam.stickiness, c.factor, 1e-5f);
    // The relaxation moved both by one cell in x from where they started.
    ASSERT_TRUE(s->foam.positionBackup.setSize(2));
    s->foam.positionBackup.data[0] = {11.0f, 10.0f, 10.0f};
    s->foam.positionBackup.data[1] = {21.0f, 10.0f, 10.0f};
    *s->foam.getFlags(1) |= SystemFoam::kDeep;
    s->foam.correctParticle(0);
    s->foam.correctParticle(1);
    EXPECT_NEAR(s->foam.getPosition(0)[0], 10.0f + c.factor, 1e-5f);
    EXPECT_EQ(s->foam.getPosition(1)[0], 20.0f);
  }
}


TEST_P(FlipFoam, InteractionCyclesPushCloseBubblesApartSymmetrically) {
  // Two bubbles of size 1 in still liquid, 0.3 cells apart: the rest distance of their edge is their size, so
  // the relaxation drives them apart, each by the same amount, and the velocity blend 1 turns that into speed.
  for (int cycles : {0, 100}) {
    SCOPED_TRACE(cycles);
    auto s = makeSolver(GetParam());
    s->params.foamCycles = cycles;
    setLiquid(*s, [](int) { return 1.0f; });
    setVoxels(*s, -1, [](int, int, int) { return LmUtils::Vector{0.0f, 0.0f, 0.0f}; });
    const float size = 1.0f;
    for (float x : {15.0f, 15.3f}) {
      const int64_t i = addAt(s->foam, x, 15.0f, 15.0f);
      s->foam.setChannelValue(uint32_t(i), Ch::ChSize, &size, true);
    }
    s->foam.dynamics();
    const float a = s->foam.getVelocity(0)[0], b = s->foam.getVelocity(1)[0];
    if (cycles == 0) {
      EXPECT_EQ(a, 0.0f);
      EXPECT_EQ(b, 0.0f);
    } else {
      EXPECT_LT(a, 0.0f);
      EXPECT_GT(b, 0.0f);
      EXPECT_NEAR(a, -b, 1e-4f);
    }
  }
}

}  // namespace
