/*
 * Tests the force that an ocean surface puts on a fluid, against numbers worked out from the
 * ocean's own samples. A fixture sets up one ocean at time 2 and a recording solver, and the tests
 * change the force's public fields before they call it. The massive mode is tested through
 * evaluate, with the expected force built from three surface samples, and the plain mode through
 * applyToVoxel and forceAt. Further tests fix the defaults, the limit on upward pushes and the
 * cases that give zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OperatorTestSupport.h"
#include "sim/operators/WaveForce.h"

namespace {

using LmUtils::Vector;
using OperatorTest::ChannelSolver;

class WaveForceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    force.ocean.configure(true, true, 1.0f, 0.5f, 0.6f, 345345, 1.0f, true, 20.0f, 1.0f, 5, 1.0f, 0.0f, 0,
                          0.0f, 0.0f, OperatorTest::identity());
    force.oceanTime = 2.0;
    solver.dt = 0.05f;
    solver.stats.frameRatio = 1.0f;
  }
  // The offsets of the ocean around the position, as the force sees them.
  void samples(const Vector& p, float dt, Vector s[3]) {
    // The time 2 repeats oceanTime from SetUp; a test that moves the ocean's time must sample the
    // ocean itself.
    force.ocean.surfaceSamples(p, 2.0f, 2, dt, 1.0f, s);
  }

  WaveForce force;
  ChannelSolver solver;
};

TEST_F(WaveForceFixture, FreshForceIsInactiveAndAffectsTheLiquid) {
  WaveForce fresh;
  EXPECT_FALSE(fresh.active);
  EXPECT_EQ(fresh.channelMask, 0x76);
  ASSERT_EQ(fresh.particleSystemIds.count, 1);
  EXPECT_EQ(fresh.particleSystemIds[0], SimParticleSystemBase::kLiquid);
  EXPECT_TRUE(fresh.massiveWave);
  EXPECT_EQ(fresh.oceanAxis, 2);
  EXPECT_FLOAT_EQ(fresh.fluidFreedom, 0.99f);
  EXPECT_EQ(fresh.ocean.waves.count, 5);
  // Massive mode works with the fluid's present velocity and asks for grid channels 4 to 6 and
  // particle channel 1. Plain mode asks for nothing.
  EXPECT_EQ(fresh.getGridChannelMask(), 0x70);
  EXPECT_EQ(fresh.getParticleChannelMask(), 0x2);
  fresh.massiveWave = false;
  EXPECT_EQ(fresh.getGridChannelMask(), 0);
  EXPECT_EQ(fresh.getParticleChannelMask(), 0);
}

TEST_F(WaveForceFixture, PlainModeActsOnlyBelowTheFillLevel) {
  force.massiveWave = false;
  force.strength = 2.0f;
  const float channels[26] = {};
  // No initial fill: the level is -1e9, so nothing anywhere.
  force.applyToVoxel(&solver, {3, 3, 1}, 0, channels, 1.0f, 0);
  EXPECT_TRUE(solver.voxelForces.empty());

  // With the fill at 5, height 7 lies above and stays without force, while height 2 lies below and
  // gets one.
  solver.params.initialFillLevel = 5.0f;
  force.applyToVoxel(&solver, {3, 3, 7}, 0, channels, 1.0f, 0);
  EXPECT_TRUE(solver.voxelForces.empty());
  force.applyToVoxel(&solver, {3, 4, 2}, 5, channels, 1.0f, 0);
  ASSERT_EQ(solver.voxelForces.size(), 1u);
  const Vector a = force.ocean.acceleration(3.0f, 4.0f, 2.0f, 6);
  const Vector& out = solver.voxelForces[0].value;
  EXPECT_FLOAT_EQ(out.x, 2.0f * a.x);
  EXPECT_FLOAT_EQ(out.z, 2.0f * a.z);
  // Without this check, an ocean that gives no acceleration would pass the comparisons above.
  EXPECT_NE(out.z, 0.0f);
  EXPECT_EQ(solver.voxelForces[0].mode, FluidCoreOperator::kApplyAdd);
  EXPECT_EQ(solver.voxelForces[0].mask, 0x76u);
}

TEST_F(WaveForceFixture, FreedomBlendsTheSecondDifferenceWithTheRelaxation) {
  const float dt = 0.05f;
  const Vector p = {4.0f, 9.0f, 1.0f};
  const Vector velocity = {0.5f, -1.0f, 2.0f};
  Vector s[3];
  samples(p, dt, s);
  Vector out;
  // Freedom 1: the pure second difference of the surface offsets.
  force.fluidFreedom = 1.0f;
  EXPECT_EQ(force.evaluate(p, velocity, -1e9f, 1.0f, dt, 1.0f, &out), FluidCoreOperator::kApplyAdd);
  // Dividing by dt squared, 0.0025, multiplies rounding errors by 400, hence the wide tolerance.
  EXPECT_NEAR(out.z, (s[2].z - 2.0f * s[1].z + s[0].z) / (dt * dt), 1e-2f);
  EXPECT_EQ(out.x, 0.0f);
  // Freedom 0: the velocity reaches the surface's velocity within one step.
  force.fluidFreedom = 0.0f;
  force.evaluate(p, velocity, -1e9f, 1.0f, dt, 1.0f, &out);
  EXPECT_NEAR(out.z, ((s[2].z - s[1].z) / dt - velocity.z) / dt, 1e-2f);
  // Across the ocean's axis the target velocity is 0, so x needs -0.5 / 0.05 = -10.
  EXPECT_NEAR(out.x, -velocity.x / dt, 1e-4f);
  EXPECT_NEAR(out.y, -velocity.y / dt, 1e-4f);
}

TEST_F(WaveForceFixture, MassiveModeNeverPushesUpAboveTheSurface) {
  int upwardBelow = 0;
  for (int i = 0; i < 200; ++i) {
    const float x = float(i) * 1.37f, y = float(i % 13) * 2.1f;
    force.oceanTime = 0.1 * i;
    Vector s[3];
    force.ocean.surfaceSamples({x, y, 0.0f}, float(force.oceanTime), 2, 0.05f, 1.0f, s);
    const float level = 20.0f;
    Vector out;
    // Above the surface: never upwards.
    force.evaluate({x, y, level + s[1].z + 0.5f}, {0, 0, -3.0f}, level, 1.0f, 0.05f, 1.0f, &out);
    EXPECT_LE(out.z, 0.0f) << i;
    // Without a level the same force may push up.
    force.evaluate({x, y, level + s[1].z + 0.5f}, {0, 0, -3.0f}, -1e9f, 1.0f, 0.05f, 1.0f, &out);
    // The velocity of -3 makes the relaxation pull upwards. Counting such pushes without a level
    // shows that the limit had something to hold back; otherwise the first check could pass for no
    // reason.
    upwardBelow += out.z > 0.0f;
  }
  EXPECT_GT(upwardBelow, 0);
}

class MappedWaveForce : public WaveForce {
 public:
  void modulateByMap(Vector* f, const Vector&, const int*, const LmUtils::Transform&,
                     const LmUtils::Transform&) override {
    // Each axis is treated differently, x doubled, y untouched and z cleared, so the test can tell
    // them apart.
    f->x *= 2.0f;
    f->z = 0.0f;
  }
};

TEST_F(WaveForceFixture, StillOceanOrZeroStepGivesAScaledZeroAndMapsModulate) {
  // Starts at 1, so the zeros expected below must really be written.
  Vector out = {1, 1, 1};
  EXPECT_EQ(force.evaluate({1, 2, 3}, {1, 1, 1}, -1e9f, 1.0f, 0.0f, 1.0f, &out),
            FluidCoreOperator::kApplyAdd);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  force.ocean.frequencyScale = 0.0f;
  EXPECT_EQ(force.forceAt({1, 2, 3}, {1, 1, 1}, 1.0f, 0.05f, &out), FluidCoreOperator::kApplyAdd);
  EXPECT_EQ(out.y, 0.0f);

  MappedWaveForce mapped;
  mapped.ocean.copyFrom(force.ocean);
  // Set on both forces, since the ocean was copied while its scale was 0.
  mapped.ocean.frequencyScale = 1.0f;
  mapped.oceanTime = 2.0;
  mapped.massiveWave = false;
  force.ocean.frequencyScale = 1.0f;
  force.massiveWave = false;
  Vector plain, modulated;
  force.forceAt({5, 6, 0}, {0, 0, 0}, 1.0f, 0.05f, &plain);
  mapped.forceAt({5, 6, 0}, {0, 0, 0}, 1.0f, 0.05f, &modulated);
  EXPECT_FLOAT_EQ(modulated.x, 2.0f * plain.x);
  EXPECT_FLOAT_EQ(modulated.y, plain.y);
  EXPECT_EQ(modulated.z, 0.0f);
}

}  // namespace
