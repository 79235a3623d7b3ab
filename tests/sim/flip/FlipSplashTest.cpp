// Splashes and mist: births from isolated liquid, the split of flying drops, mist from splashes and what the
// dying particles leave behind, their motion through the air and off the liquid surface, and the coupling of
// their momentum into the air. Every pass runs with one and with four jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;
using Ch = SimParticleSystemBase;

namespace {

constexpr int kSplashCells = 32;

void prepareSolver(FluidCoreFLIP& solver, int threads) {
  solver.threadCount = threads;
  solver.createJobs(nullptr, threads, nullptr, nullptr);
  solver.initCore(kSplashCells, kSplashCells, kSplashCells, 0);
  solver.flags = (solver.flags | FluidCoreBase::kSplashes) & ~FluidCoreBase::kGravity;
  solver.dt = 0.1f;
  solver.params.cellSize = 0.1f;
  solver.params.splashBirth = 1.0f;
  solver.params.splashBirthThreshold = 0.0f;
  solver.params.splashFreeFall = 0.0f;
  solver.params.splashVelocityRandomness = 0.0f;
  solver.params.splashVelocityMultiplier = 1.0f;
  solver.params.splashAffectsLiquid = 0.0f;
  solver.params.splashSize = 1.0f;
  solver.params.splashToMist = 1.0f;
  solver.params.splashSplit = 0.0f;
  solver.params.airFriction = 1.0f;
  solver.params.mistDrag = 1.0f;
  solver.params.surfaceDensity = 0.0f;
  solver.params.splashTimeout = 1.0f;
}

float sizeOf(SystemFLIPBase& system, int64_t i) {
  float s = -1.0f;
  system.getChannelValue(uint32_t(i), Ch::ChSize, &s);
  return s;
}

class FlipSplash : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { prepareSolver(solver, GetParam()); }

  int64_t voxelIndex(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  // One isolated liquid particle at the centre of each voxel: sources of strength 1 (density ratio 0) at
  // the surface (0x4000000).
  void isolatedSources(const std::vector<std::array<int, 3>>& voxels, float vx) {
    for (const auto& v : voxels) {
      addAt(solver.liquid, float(2 * v[0] + 1), float(2 * v[1] + 1), float(2 * v[2] + 1), vx);
      const int64_t i = voxelIndex(v[0], v[1], v[2]);
      solver.flipGrid.voxels.data[i].flags |= FluidCoreFLIP::kPartialLiquid;
      solver.flipGrid.floatA.data[i] = 0.0f;
    }
    solver.bindCellTable(&solver.liquid);
  }
  void runStep(SystemFLIPBase& system) {
    solver.currentSystem = &system;
    solver.distributeRange(system.getCount());
    solver.run(FluidCoreFLIP::kJobSystemStep, nullptr);
    solver.currentSystem = nullptr;
  }
  // The liquid at cell resolution: 1 in the cells below z = level, else 0.
  void flatLiquid(int level) {
    const int box[6] = {0, 0, 0, kSplashCells, kSplashCells, kSplashCells};
    const float transform[12] = {};
    ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
    float* values = solver.fullResLiquid.getDenseData();
    for (int z = 0; z < kSplashCells; ++z)
      for (int k = 0; k < kSplashCells * kSplashCells; ++k)
        values[k + z * kSplashCells * kSplashCells] = z < level ? 1.0f : 0.0f;
  }

  FluidCoreFLIP solver{nullptr};
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipSplash, ::testing::Values(1, 4));

TEST_P(FlipSplash, BirthCountsFollowSpbirth) {
  isolatedSources({{5, 5, 5}, {8, 6, 5}, {6, 9, 7}, {10, 10, 10}}, 3.0f);
  // Outside the birth region (three voxels from each side): no source.
  isolatedSources({{2, 8, 8}}, 3.0f);
  solver.params.splashBirth = 3.0f;
  runStep(solver.splash);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // Above 2 every source gives two drops of (strength / 2)^(1/3).
  ASSERT_EQ(solver.splash.getCount(), 8);
  for (int64_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(sizeOf(solver.splash, i), std::cbrt(0.5f));
    EXPECT_FLOAT_EQ(solver.splash.getVelocity(i)[0], 3.0f);
    // Each lands within a cell of its source.
    const float* p = solver.splash.getPosition(i);
    const float* q = solver.liquid.getPosition(i / 2);
    EXPECT_LE(std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]), 3.0f);
  }
  EXPECT_EQ(solver.splash.splashState, 0);
}

TEST_P(FlipSplash, ReplacedLiquidGoesWithTheFirstDropOnly) {
  isolatedSources({{5, 5, 5}, {9, 9, 9}}, 3.0f);
  ASSERT_EQ(solver.liquid.enableChannel(Ch::ChDensity, true), 1);
  ASSERT_EQ(solver.splash.enableChannel(Ch::ChDensity, true), 1);
  const float density = 0.25f;
  solver.liquid.setChannelValue(1, Ch::ChDensity, &density, false);
  solver.params.splashBirth = 3.0f;
  solver.params.splashAffectsLiquid = 1.0f;
  solver.params.splashVelocityMultiplier = 2.0f;
  runStep(solver.splash);
  ASSERT_EQ(solver.splash.getCount(), 4);
  for (int64_t i = 0; i < 4; ++i) {
    const bool first = i % 2 == 0;
    EXPECT_EQ(flagsOf(solver.splash, i) & 0x200u, first ? 0x200u : 0u) << i;
    // The other drops leave faster by spvmult.
    EXPECT_FLOAT_EQ(solver.splash.getVelocity(i)[0], first ? 3.0f : 6.0f);
  }
  EXPECT_EQ(flagsOf(solver.liquid, 0) & 0x4u, 0x4u);
  EXPECT_EQ(flagsOf(solver.liquid, 1) & 0x4u, 0x4u);
  float carried = 0.0f;
  solver.splash.getChannelValue(2, Ch::ChDensity, &carried);
  EXPECT_EQ(carried, 0.25f);
}

TEST_P(FlipSplash, HalfABirthGivesAboutEverySecondSourceOneFullDrop) {
  std::vector<std::array<int, 3>> voxels;
  for (int z = 3; z < 13; ++z)
    for (int y = 3; y < 13; ++y) voxels.push_back({5 + (y + z) % 4, y, z});
  isolatedSources(voxels, 0.0f);
  solver.params.splashBirth = 0.5f;
  runStep(solver.splash);
  const int64_t n = solver.splash.getCount();
  EXPECT_GT(n, 30);
  EXPECT_LT(n, 70);
  for (int64_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(sizeOf(solver.splash, i), 1.0f);
}

TEST_P(FlipSplash, FreeFallingLiquidOverAHalfEmptyVoxelEmitsByItsProbability) {
  std::vector<std::array<int, 3>> voxels;
  for (int z = 3; z < 13; ++z)
    for (int y = 3; y < 13; ++y) voxels.push_back({5 + (y + z) % 4, y, z});
  isolatedSources(voxels, 0.0f);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) *solver.liquid.getFlags(i) |= 0x400u;
  for (const auto& v : voxels) solver.flipGrid.floatA.data[voxelIndex(v[0], v[1], v[2])] = 0.5f;
  // 1 - (1 - spfreefall)^0.1 = 0.5.
  solver.params.splashFreeFall = 1.0f - std::pow(0.5f, 10.0f);
  runStep(solver.splash);
  const int64_t n = solver.splash.getCount();
  EXPECT_GT(n, 30);
  EXPECT_LT(n, 70);
  // Without the free fall mark the same voxels give nothing: they are neither isolated nor crests.
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) *solver.liquid.getFlags(i) &= ~0x400u;
  ++solver.stats.stepCount;
  runStep(solver.splash);
  EXPECT_EQ(solver.splash.getCount(), n);
}

TEST_P(FlipSplash, FlatSurfaceGivesNoCrestBirths) {
  // A full liquid below z = 16 with its surface voxels marked and liquid in them.
  flatLiquid(16);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) {
      addAt(solver.liquid, float(2 * x) + 0.5f, float(2 * y) + 0.5f, 15.5f, 0.0f, 0.0f, 5.0f);
      const int64_t v = voxelIndex(x, y, 7);
      solver.flipGrid.voxels.data[v].flags |= FluidCoreFLIP::kPartialLiquid;
      solver.flipGrid.floatA.data[v] = 0.5f;
    }
  solver.bindCellTable(&solver.liquid);
  solver.params.splashBirthThreshold = 0.1f;
  runStep(solver.splash);
  EXPECT_EQ(solver.splash.getCount(), 0);
}

TEST_P(FlipSplash, SplitsKeepTheVolume) {
  solver.params.splashBirth = 1.0f;
  // Reference volume 1: a drop of volume 3.375 always splits (it moves over 2 cells in the step).
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 20.0f, 0.0f, 0.0f);
  const float big = 1.5f;
  solver.splash.setChannelValue(0, Ch::ChSize, &big, true);
  // Below the reference volume: never splits, and is marked on its first attempt.
  addAt(solver.splash, 10.0f, 10.0f, 10.0f, 20.0f, 0.0f, 0.0f);
  const float small = 0.5f;
  solver.splash.setChannelValue(1, Ch::ChSize, &small, false);
  // A size of 0 counts as a full drop.
  addAt(solver.splash, 12.0f, 20.0f, 10.0f, 0.0f, 0.0f, 0.0f);
  runStep(solver.splash);
  ASSERT_EQ(solver.splash.getCount(), 4);
  const float parent = sizeOf(solver.splash, 0), child = sizeOf(solver.splash, 3);
  EXPECT_NEAR(parent * parent * parent + child * child * child, 3.375f, 1e-4f);
  EXPECT_GE(child * child * child, 1.0f - 1e-5f);
  EXPECT_LE(child * child * child, 2.375f + 1e-5f);
  // The child sits beside the parent, across its motion, at the sum of their sizes.
  const float* p = solver.splash.getPosition(0);
  const float* c = solver.splash.getPosition(3);
  EXPECT_NEAR(c[0], p[0], 1e-4f);
  EXPECT_NEAR(std::hypot(c[1] - p[1], c[2] - p[2]), parent + child, 1e-4f);
  EXPECT_EQ(solver.splash.getVelocity(3)[0], 20.0f);
  EXPECT_EQ(flagsOf(solver.splash, 0) & 0x400u, 0u);
  EXPECT_EQ(flagsOf(solver.splash, 1) & 0x400u, 0x400u);
  EXPECT_EQ(sizeOf(solver.splash, 1), 0.5f);
  EXPECT_EQ(sizeOf(solver.splash, 2), 1.0f);

  // Marked drops stay whole however often they try.
  for (int k = 0; k < 5; ++k) {
    ++solver.stats.stepCount;
    runStep(solver.splash);
  }
  EXPECT_EQ(sizeOf(solver.splash, 1), 0.5f);
  EXPECT_EQ(solver.splash.getPosition(1)[0], 10.0f);
  EXPECT_EQ(flagsOf(solver.splash, 1) & 0x400u, 0x400u);
}

TEST_P(FlipSplash, DropsInsideTheLiquidNeitherSplitNorShrink) {
  flatLiquid(kSplashCells);
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 20.0f, 0.0f, 0.0f);
  const float big = 1.5f;
  solver.splash.setChannelValue(0, Ch::ChSize, &big, true);
  runStep(solver.splash);
  EXPECT_EQ(solver.splash.getCount(), 1);
  EXPECT_EQ(sizeOf(solver.splash, 0), 1.5f);
}

TEST_P(FlipSplash, MistCarriesTheLiquidOfItsSplash) {
  solver.params.splashSplit = 1.0f;
  // Mist volume 1 from splashes of volume 1: one mist particle each, after which the splash is spent.
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 0.0f, 0.0f, 30.0f);
  addAt(solver.splash, 10.0f, 20.0f, 20.0f, 0.0f, 0.0f, 30.0f);
  const float one = 1.0f;
  solver.splash.setChannelValue(0, Ch::ChSize, &one, true);
  solver.splash.setChannelValue(1, Ch::ChSize, &one, true);
  *solver.splash.getFlags(0) |= 0x200u;
  ASSERT_EQ(solver.splash.enableChannel(Ch::ChDensity, true), 1);
  ASSERT_EQ(solver.mist.enableChannel(Ch::ChDensity, true), 1);
  const float density = 0.5f;
  solver.splash.setChannelValue(0, Ch::ChDensity, &density, false);
  runStep(solver.mist);
  ASSERT_EQ(solver.mist.getCount(), 2);
  EXPECT_EQ(flagsOf(solver.mist, 0) & 0x200u, 0x200u);
  EXPECT_EQ(flagsOf(solver.mist, 1) & 0x200u, 0u);
  float carried = 0.0f;
  solver.mist.getChannelValue(0, Ch::ChDensity, &carried);
  EXPECT_EQ(carried, 0.5f);
  EXPECT_EQ(flagsOf(solver.splash, 0) & 0x204u, 0x4u);
  EXPECT_EQ(flagsOf(solver.splash, 1) & 0x4u, 0x4u);
  EXPECT_EQ(sizeOf(solver.mist, 0), 1.0f);
  EXPECT_EQ(solver.mist.getPosition(0)[0], 20.0f);

  // The spent splashes leave nothing; the mist that carries liquid gives a liquid particle back when it dies.
  *solver.mist.getFlags(0) |= 0x4u;
  const float vz = solver.mist.getVelocity(0)[2];
  solver.clearParticleFlags();
  EXPECT_EQ(solver.splash.getCount(), 0);
  EXPECT_EQ(solver.mist.getCount(), 1);
  ASSERT_EQ(solver.liquid.getCount(), 1);
  EXPECT_EQ(solver.liquid.getPosition(0)[0], 20.0f);
  EXPECT_EQ(solver.liquid.getVelocity(0)[2], vz);
}

TEST_P(FlipSplash, MistOfNoSizeIsNotMade) {
  solver.params.splashSplit = 1.0f;
  solver.params.splashSize = 0.0f;
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 0.0f, 0.0f, 30.0f);
  const float one = 1.0f;
  solver.splash.setChannelValue(0, Ch::ChSize, &one, true);
  runStep(solver.mist);
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.mist.getCount(), 0);
  EXPECT_EQ(flagsOf(solver.splash, 0) & 0x4u, 0u);
}

TEST_P(FlipSplash, DeadSplashInTheLiquidTurnsToFoam) {
  solver.flags |= FluidCoreBase::kFoam;
  solver.params.splashToFoam = 3.0f;
  solver.params.foamDepth = 0.0f;
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 0.0f, 0.0f, 10.0f);
  addAt(solver.splash, 10.0f, 20.0f, 20.0f);
  addAt(solver.splash, 12.0f, 20.0f, 20.0f);
  *solver.splash.getFlags(0) |= 0x100u | 0x4u;
  // Stuck in a body: no foam.
  *solver.splash.getFlags(1) |= 0x10000u | 0x2u;
  // Dead in the air: no foam either.
  *solver.splash.getFlags(2) |= 0x4u;
  solver.clearParticleFlags();
  EXPECT_EQ(solver.splash.getCount(), 0);
  ASSERT_EQ(solver.foam.getCount(), 3);
  for (int64_t i = 0; i < 3; ++i) {
    const float* p = solver.foam.getPosition(i);
    EXPECT_LE(std::hypot(p[0] - 20.0f, p[1] - 20.0f, p[2] - 20.0f), 1.0f + 1e-5f);
    EXPECT_EQ(solver.foam.getVelocity(i)[2], 10.0f);
  }
}

TEST_P(FlipSplash, DragPullsTowardsTheAir) {
  solver.flags |= FluidCoreBase::kGravity;
  solver.params.gravity = {0.0f, 0.0f, -9.8f};
  solver.params.airFriction = 2.0f;
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 10.0f, 0.0f, 0.0f);
  const float size = 0.5f;
  solver.splash.setChannelValue(0, Ch::ChSize, &size, true);
  solver.splash.dynamics();
  // Step gravity 9.8 cells per second; X = 9.8 x spsize; c = (10 / (2 x 0.1))^2 = 2500.
  const float vz = -9.8f;
  const float speed = std::sqrt(100.0f + vz * vz);
  const float k = 1.0f / (speed * 9.8f / (2500.0f * 0.5f) + 1.0f);
  EXPECT_FLOAT_EQ(solver.splash.getVelocity(0)[0], 10.0f * k);
  EXPECT_FLOAT_EQ(solver.splash.getVelocity(0)[2], vz * k);
}

TEST_P(FlipSplash, DragPullsTowardsTheMovingGridFrame) {
  // The grid frame moves at (6, 2, -4) x inert_mul; its change over a step (what the particles gain in stage
  // 5) is something else, which the drag must not pull towards.
  solver.flags |= FluidCoreBase::kGravity | FluidCoreBase::kExternalWind | FluidCoreBase::kPlacementSet;
  solver.params.gravity = {0.0f, 0.0f, -9.8f};
  solver.params.airFriction = 2.0f;
  solver.params.inertiaMultiplier = 0.5f;
  float* frame = solver.gridMotion[0];
  frame[9] = 12.0f;
  frame[10] = 4.0f;
  frame[11] = -8.0f;
  for (float& m : solver.gridMotion[1]) m = 100.0f;
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, 10.0f, 0.0f, 0.0f);
  const float size = 0.5f;
  solver.splash.setChannelValue(0, Ch::ChSize, &size, true);
  solver.splash.dynamics();
  const float air[3] = {6.0f, 2.0f, -4.0f};
  const float rel[3] = {10.0f - air[0], -air[1], -9.8f - air[2]};
  const float k =
      1.0f /
      (std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]) * 9.8f / (2500.0f * 0.5f) + 1.0f);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(solver.splash.getVelocity(0)[a], air[a] + rel[a] * k, 1e-4f) << a;
}

TEST_P(FlipSplash, StickySplashesHoldTogether) {
  // Two drops one cell apart flying apart at 5 cells/s each; no gravity, so no drag either.
  addAt(solver.splash, 20.0f, 20.0f, 20.0f, -5.0f, 0.0f, 0.0f);
  addAt(solver.splash, 21.0f, 20.0f, 20.0f, 5.0f, 0.0f, 0.0f);
  solver.splash.dynamics();
  EXPECT_FLOAT_EQ(solver.splash.getVelocity(1)[0] - solver.splash.getVelocity(0)[0], 10.0f);

  solver.params.splashStickiness = 1.0f;
  solver.splash.getVelocity(0)[0] = -5.0f;
  solver.splash.getVelocity(1)[0] = 5.0f;
  solver.splash.dynamics();
  const float* a = solver.splash.getVelocity(0);
  const float* b = solver.splash.getVelocity(1);
  // The pair is drawn together: they part more slowly, symmetrically, and stay where they were.
  EXPECT_LT(b[0] - a[0], 10.0f);
  EXPECT_NEAR(a[0], -b[0], 1e-4f);
  EXPECT_FLOAT_EQ(solver.splash.getPosition(0)[0], 20.0f);
  EXPECT_FLOAT_EQ(solver.splash.getPosition(1)[0], 21.0f);
}

TEST_P(FlipSplash, SplashesDeflectOffTheSurface) {
  flatLiquid(16);
  // Three cells across and four down in the step: the surface (z = 15.5) lies 2.5 cells below.
  solver.params.surfaceDensity = 1.0f;
  addAt(solver.splash, 10.0f, 10.0f, 18.0f, 30.0f, 0.0f, -40.0f);
  solver.splash.dynamics();
  // With dsurf 1 the splash slides along the surface by its whole step of 5 cells.
  EXPECT_NEAR(solver.splash.getVelocity(0)[0], 50.0f, 1e-3f);
  EXPECT_NEAR(solver.splash.getVelocity(0)[1], 0.0f, 1e-3f);
  EXPECT_NEAR(solver.splash.getVelocity(0)[2], 0.0f, 1e-3f);

  // With a small dsurf it ends near the inside end of the final bracket, below the surface by less than a
  // cell.
  solver.params.surfaceDensity = 1e-6f;
  const float v[3] = {30.0f, 0.0f, -40.0f};
  solver.splash.setChannelValue(0, Ch::ChVelocity, v, false);
  solver.splash.dynamics();
  const float* u = solver.splash.getVelocity(0);
  const float endZ = 18.0f + u[2] * 0.1f;
  EXPECT_LT(endZ, 15.5f);
  EXPECT_GT(endZ, 14.5f);
  EXPECT_NEAR(u[0] / u[2], 30.0f / -40.0f, 1e-3f);

  // Mist does not deflect.
  addAt(solver.mist, 10.0f, 10.0f, 18.0f, 30.0f, 0.0f, -40.0f);
  solver.params.splashSplit = 1.0f;
  solver.mist.dynamics();
  EXPECT_EQ(solver.mist.getVelocity(0)[2], -40.0f);
}

TEST_P(FlipSplash, AirTakesTheMassWeightedMeanOfSplashesAndAir) {
  solver.params.simulateAir = true;
  solver.params.liquidDensity = 2.0f;
  solver.params.mistToAir = 1.0f;
  const int64_t n = solver.flipGrid.getVoxelCount();
  ASSERT_TRUE(solver.resizeGridArray(solver.preSolveVelocity, n));
  ASSERT_TRUE(solver.resizeGridArray(solver.flipGrid.vectors, n));
  for (int64_t i = 0; i < n; ++i) {
    solver.flipGrid.voxels.data[i].vx = 1.0f;
    solver.flipGrid.floatA.data[i] = 0.0f;
  }
  const int64_t v = voxelIndex(4, 4, 4), below = voxelIndex(3, 4, 4);
  solver.flipGrid.floatA.data[v] = 0.5f;
  solver.flipGrid.floatA.data[below] = 0.25f;
  // A quarter into voxel (4, 4, 4) along x, half along y and z.
  addAt(solver.splash, 8.5f, 9.0f, 9.0f, 9.0f, 0.0f, 0.0f);
  const float one = 1.0f;
  solver.splash.setChannelValue(0, Ch::ChSize, &one, false);
  solver.distributeRange(n);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::coupleAirMomentum, nullptr);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // Mass of the lower x face: (0.25 + 0.5) x 2 + 1 = 2.5; the splash's share 0.75 x 1.
  const float mass = 2.5f, share = 0.75f;
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[v].vx, (mass * 1.0f + share * 9.0f) / (mass + share));
  EXPECT_FLOAT_EQ(solver.preSolveVelocity.data[v].x, solver.flipGrid.voxels.data[v].vx);
  // The upper face (voxel 5, 4, 4) takes the quarter: its mass is (0.5 + 0) x 2 + 1.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxelIndex(5, 4, 4)].vx, (2.0f * 1.0f + 0.25f * 9.0f) / 2.25f);
  // Faces the splash does not reach keep their velocity; the lock words are free again.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxelIndex(9, 9, 9)].vx, 1.0f);
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(solver.flipGrid.halfCells.data[i].lock, 0);
}

// The same scenes with one and with four jobs give the same particles, bit for bit.
TEST(FlipSplashJobs, ResultsDoNotDependOnTheJobCount) {
  auto run = [](int threads, std::vector<float>& splashes, std::vector<float>& mist,
                std::vector<float>& air) {
    FluidCoreFLIP solver(nullptr);
    prepareSolver(solver, threads);
    solver.params.splashBirth = 2.5f;
    solver.params.splashVelocityRandomness = 0.5f;
    solver.params.splashAffectsLiquid = 0.5f;
    solver.params.splashSplit = 0.5f;
    solver.params.splashSize = 0.3f;
    solver.params.splashToMist = 2.0f;
    solver.params.simulateAir = true;
    solver.params.mistToAir = 1.0f;
    solver.params.liquidDensity = 1.0f;
    uint32_t s = 99;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return float(s >> 8) / float(1 << 24);
    };
    // Liquid scattered through the middle of the grid, fast and sparse: plenty of isolated sources.
    for (int k = 0; k < 3000; ++k) {
      addAt(solver.liquid, 6.0f + 20.0f * next(), 6.0f + 20.0f * next(), 6.0f + 20.0f * next(),
            40.0f * next() - 20.0f, 40.0f * next() - 20.0f, 40.0f * next() - 20.0f);
    }
    const int64_t voxels = solver.flipGrid.getVoxelCount();
    for (int64_t i = 0; i < voxels; ++i) {
      solver.flipGrid.voxels.data[i].flags |= FluidCoreFLIP::kPartialLiquid;
      solver.flipGrid.floatA.data[i] = 0.01f;
    }
    for (int round = 0; round < 3; ++round) {
      solver.bindCellTable(&solver.liquid);
      for (SystemFLIPBase* system :
           {static_cast<SystemFLIPBase*>(&solver.splash), static_cast<SystemFLIPBase*>(&solver.mist)}) {
        solver.currentSystem = system;
        solver.distributeRange(system->getCount());
        solver.run(FluidCoreFLIP::kJobSystemStep, nullptr);
      }
      solver.runDynamics();
      ++solver.stats.stepCount;
    }
    ASSERT_TRUE(solver.resizeGridArray(solver.preSolveVelocity, voxels));
    ASSERT_TRUE(solver.resizeGridArray(solver.flipGrid.vectors, voxels));
    for (int64_t i = 0; i < voxels; ++i) solver.flipGrid.voxels.data[i].vx = 0.5f;
    solver.distributeRange(voxels);
    solver.runMTJobProc(&solver, &FluidCoreFLIP::coupleAirMomentum, nullptr);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    for (int c : {int(Ch::ChPosition), int(Ch::ChVelocity), int(Ch::ChSize), int(Ch::ChFlag)}) {
      const auto& a = solver.splash.slots[c];
      splashes.insert(splashes.end(), a.data, a.data + a.count);
      const auto& b = solver.mist.slots[c];
      mist.insert(mist.end(), b.data, b.data + b.count);
    }
    for (int64_t i = 0; i < voxels; ++i) {
      const BaseVoxel& v = solver.flipGrid.voxels.data[i];
      air.insert(air.end(), {v.vx, v.vy, v.vz});
    }
  };
  std::vector<float> s1, m1, a1, s4, m4, a4;
  run(1, s1, m1, a1);
  run(4, s4, m4, a4);
  EXPECT_GT(s1.size(), 1000u);
  EXPECT_GT(m1.size(), 100u);
  ASSERT_EQ(s1.size(), s4.size());
  ASSERT_EQ(m1.size(), m4.size());
  EXPECT_EQ(std::memcmp(s1.data(), s4.data(), s1.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(m1.data(), m4.data(), m1.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(a1.data(), a4.data(), a1.size() * sizeof(float)), 0);
}

// ------------------------------------------------------------------------------------------------------------
// Splashes from the surface points of a source body.

class SplashSourceBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

void identity(LmUtils::Transform& t) {
  t.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  t.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  t.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  t.offset = {0.0f, 0.0f, 0.0f};
}

// Splashes emitted over many steps by four upward points of a body whose particle kind is the splash system.
std::vector<float> emitSplashes(int threads, int32_t kind, int64_t* count) {
  FluidCoreFLIP solver(nullptr);
  prepareSolver(solver, threads);
  solver.dt = 0.05f;
  CoreTest::BoxBody scene(LmUtils::Box{{4.0f, 4.0f, 4.0f}, {8.0f, 8.0f, 8.0f}});
  scene.flags = 0x1;
  scene.scale = 1.0f;
  identity(scene.currentTransform);
  identity(scene.previousInverse);
  auto* body = new SplashSourceBody;
  body->attach(&scene, &solver);
  body->defaultSource = HitPoint{};
  body->defaultSource.sourceId = kind;
  body->defaultSource.scalar = 20.0f;
  // 0.05 x 1000 / 4 points x 0.05 s: 0.625 drops per point and step.
  body->defaultSource.values[11] = 0.05f;
  solver.rigidBodies.append(body);
  for (int k = 0; k < 4; ++k) {
    SrcPoint point{};
    point.normal = {0.0f, 0.0f, 1.0f};
    point.position = {10.5f + 3.0f * float(k), 12.5f, 6.0f};
    point.sourceIndex = -1;
    body->surfacePoints.append(point);
  }
  for (int step = 0; step < 40; ++step) {
    solver.emitFromSources();
    ++solver.stats.stepCount;
  }
  *count = solver.splash.getCount();
  std::vector<float> out;
  for (int64_t i = 0; i < *count; ++i) {
    const float* p = solver.splash.getPosition(i);
    const float* v = solver.splash.getVelocity(i);
    out.insert(out.end(), {p[0], p[1], p[2], v[0], v[1], v[2], sizeOf(solver.splash, i)});
  }
  delete body;
  solver.rigidBodies.setSize(0);
  return out;
}

TEST(FlipSplashEmission, SplashSourcesThrowDropsAlongTheirNormals) {
  int64_t n = 0;
  const std::vector<float> one = emitSplashes(1, SimParticleSystemBase::kSplashes, &n);
  // 4 points x 40 steps x 0.625.
  EXPECT_GT(n, 80);
  EXPECT_LT(n, 120);
  for (int64_t i = 0; i < n; ++i) {
    const float* d = one.data() + 7 * i;
    // Within the unit ball around a point, carried up by at most one step at the discharge speed.
    EXPECT_GE(d[2], 5.0f);
    EXPECT_LE(d[2], 7.0f + 20.0f * 0.05f + 1e-4f);
    EXPECT_EQ(d[3], 0.0f);
    EXPECT_EQ(d[5], 20.0f);
    EXPECT_EQ(d[6], 1.0f);
  }
  int64_t n4 = 0;
  EXPECT_EQ(emitSplashes(4, SimParticleSystemBase::kSplashes, &n4), one);
  // A source of liquid or of foam throws no splashes.
  int64_t none = 0;
  emitSplashes(4, SimParticleSystemBase::kFoam, &none);
  EXPECT_EQ(none, 0);
}

// ------------------------------------------------------------------------------------------------------------
// Whole steps.

// A 32^3 tank (solid walls and floor) half filled by the initial fill, the liquid thrown up at the start;
// steps with splashes, mist and air on. The liquid, splash and mist channels after the steps.
std::vector<float> splashingTank(int threads, int steps, int64_t* splashes, int64_t* mist) {
  FluidCoreFLIP solver(nullptr);
  solver.threadCount = threads;
  solver.createJobs(nullptr, threads, nullptr, nullptr);
  solver.flags |= FluidCoreBase::kSplashes;
  FluidCoreParams& p = solver.params;
  // Steps of 10 ms, and no frame end among them.
  p.stepsPerFrame = FluidCoreParams::kMaxStepsPerFrame;
  p.frameDuration = 0.01f * float(FluidCoreParams::kMaxStepsPerFrame);
  p.cellSize = 0.02f;
  p.gravity = {0.0f, 0.0f, -9.8f};
  p.reflectionPrecision = 10;
  p.liquidDensity = 1.0f;
  p.surfaceDensity = 0.5f;
  p.initialFillLevel = 12.0f;
  p.splashBirth = 1.5f;
  p.splashFreeFall = 1.0f;
  p.splashVelocityRandomness = 0.3f;
  p.splashVelocityMultiplier = 1.0f;
  p.splashAffectsLiquid = 0.3f;
  p.splashSplit = 0.99f;
  p.splashSize = 0.4f;
  p.splashToMist = 10.0f;
  p.airFriction = 1.0f;
  p.mistDrag = 1.0f;
  p.simulateAir = true;
  p.mistToAir = 1.0f;
  p.splashTimeout = 1.0f;
  solver.gravityAxis = 2;
  solver.initCore(kSplashCells, kSplashCells, kSplashCells, 0);
  const int n = kSplashCells / 2;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (x == 0 || x == n - 1 || y == 0 || y == n - 1 || z == 0)
          solver.markVoxelSolid({&solver.flipGrid, x + (y + int64_t(z) * n) * n});
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  uint32_t s = 5;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    s = s * 1103515245u + 12345u;
    float* v = solver.liquid.getVelocity(i);
    v[0] = float(s >> 24) - 128.0f;
    v[2] = solver.liquid.getPosition(i)[2] > 9.0f ? float((s >> 16) & 0xff) : 0.0f;
  }
  solver.stats.stepCount = 1;
  for (int k = 0; k < steps; ++k) {
    solver.step();
    ++solver.stats.stepCount;
  }
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  *splashes = solver.splash.getCount();
  *mist = solver.mist.getCount();
  std::vector<float> out;
  for (SystemFLIPBase* system :
       {static_cast<SystemFLIPBase*>(&solver.liquid), static_cast<SystemFLIPBase*>(&solver.splash),
        static_cast<SystemFLIPBase*>(&solver.mist)})
    for (int c : {int(Ch::ChPosition), int(Ch::ChVelocity), int(Ch::ChSize), int(Ch::ChFlag)}) {
      const auto& a = system->slots[c];
      out.insert(out.end(), a.data, a.data + a.count);
    }
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) {
    const BaseVoxel& v = solver.flipGrid.voxels.data[i];
    out.insert(out.end(), {v.vx, v.vy, v.vz});
  }
  return out;
}

TEST(FlipSplashSteps, SplashingTankIsTheSameOnOneAndFourJobs) {
  int64_t s1 = 0, m1 = 0, s4 = 0, m4 = 0;
  const std::vector<float> one = splashingTank(1, 10, &s1, &m1);
  const std::vector<float> four = splashingTank(4, 10, &s4, &m4);
  // The thrown liquid splashes and mists: enough of both for the comparison to hold something.
  EXPECT_GT(s1, 10);
  EXPECT_GT(m1, 20);
  EXPECT_EQ(s1, s4);
  EXPECT_EQ(m1, m4);
  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(float)), 0);
}

TEST(FlipSplashSteps, ResimulationTakesTheDensityFromTheLiquidChannel) {
  FluidCoreFLIP solver(nullptr);
  prepareSolver(solver, 4);
  solver.flags |= FluidCoreBase::kGridResimulation;
  solver.params.simulateAir = true;
  solver.params.resimulateSplashes = true;
  solver.params.liquidDensity = 1.0f;
  solver.params.mistToAir = 1.0f;
  const int box[6] = {0, 0, 0, kSplashCells, kSplashCells, kSplashCells};
  const float transform[12] = {};
  ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
  float* values = solver.fullResLiquid.getDenseData();
  std::fill(values, values + solver.fullResLiquid.getVoxelCount(), 0.0f);
  // Voxel (3, 3, 3): five of its eight cells hold liquid.
  for (int k = 0; k < 5; ++k)
    values[(6 + (k & 1)) + kSplashCells * ((6 + ((k >> 1) & 1)) + kSplashCells * (6 + ((k >> 2) & 1)))] =
        1.0f;
  const int64_t v = 3 + 16 * (3 + 16 * 3);
  solver.flipGrid.voxels.data[v].vx = 2.0f;
  solver.flipGrid.voxels.data[v + 1].vx = 2.0f;
  const int64_t top = 3 + 16 * (3 + 16 * 15);
  solver.runDynamics();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_FLOAT_EQ(solver.flipGrid.floatA.data[v], 0.625f);
  EXPECT_EQ(solver.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kExcludedVoxel, 0u);
  // A voxel at the +z end is left out of the relaxation.
  EXPECT_NE(solver.flipGrid.voxels.data[top].flags & FluidCoreFLIP::kExcludedVoxel, 0u);
  EXPECT_EQ(solver.preSolveVelocity.count, 0);
}

}  // namespace
