/*
 * Exercises the turbulence operator without running a simulation: parameters and transforms are
 * set straight on the operator, then a force or apply call is made for one position. The field
 * comes from noise, so the tests compare the length of a force, or one call with another, instead
 * of spelling out directions. For the voxel and particle passes a ChannelSolver records what it is
 * handed, and forceAt supplies the expected value. Injection mode turns the same operator from
 * forces to adding scalar noise to channel 12 of a cell.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OperatorTestSupport.h"
#include "sim/operators/FluidTurbulence.h"

namespace {

using LmUtils::Vector;
using OperatorTest::ChannelSolver;

float length(const Vector& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

TEST(FluidTurbulence, FreshOperatorIsInactiveWithTheDefaultTiles) {
  FluidTurbulence op;
  EXPECT_FALSE(op.active);
  EXPECT_FLOAT_EQ(op.strength, 1.0f);
  EXPECT_FLOAT_EQ(op.size, 100.0f);
  EXPECT_EQ(op.decay, 0);
  EXPECT_EQ(op.getPassMask(), FluidCoreOperator::kForcePass);
  EXPECT_EQ(op.getGridChannelMask(), 6);
  NoiseTile expected;
  // Only the fourth argument differs between the tiles: 4576 for the first, 4921 for the second.
  // The comparison is byte for byte, so equal arguments have to build identical values every time.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(expected.build(5, 0.3f, 0.045f, 4576 + 345 * k, 0.0f));
    EXPECT_EQ(memcmp(op.tiles[k].values, expected.values, sizeof(expected.values)), 0) << k;
  }
}

TEST(FluidTurbulence, ForceHasTheStrengthOfItsDecayAndTurnsIntoGridSpace) {
  FluidTurbulence op;
  op.size = 10.0f;
  op.strength = 2.0f;
  const float weight = 0.5f;
  const Vector points[] = {{3.0f, 1.0f, -2.0f}, {0.5f, 6.0f, 2.5f}, {-4.0f, -4.0f, 1.0f}};
  struct {
    int decay;
    // Decay factor at a point p in units of size.
    float (*factor)(const Vector& p);
  } cases[] = {
      {FluidTurbulence::kDecayNone, [](const Vector&) { return 1.0f; }},
      {FluidTurbulence::kDecayInverse, [](const Vector& p) { return 1.0f / (length(p) + 1.0f); }},
      {FluidTurbulence::kDecayInverseSquare,
       [](const Vector& p) { return 1.0f / (p.x * p.x + p.y * p.y + p.z * p.z + 1.0f); }},
  };
  for (const auto& c : cases) {
    op.decay = c.decay;
    for (const Vector& p : points) {
      Vector out;
      // The velocity (9, 9, 9) must leave no trace: the expected length is made of strength, decay
      // and weight alone.
      ASSERT_EQ(op.forceAt(p, {9, 9, 9}, weight, 0.1f, &out), FluidCoreOperator::kApplyMasked);
      // Decay is measured in units of size. The first point becomes (0.3, 0.1, -0.2) with length
      // 0.374, so the inverse decay gives 1 / 1.374 = 0.728 and the inverse square 1 / 1.14 =
      // 0.877; strength 2 times weight 0.5 leaves these unchanged.
      const Vector local = {p.x / 10.0f, p.y / 10.0f, p.z / 10.0f};
      EXPECT_NEAR(length(out), 2.0f * c.factor(local) * weight, 1e-5f) << c.decay;
    }
  }

  // A quarter turn about z from turbulence space to grid space turns the result the same way.
  op.decay = 0;
  Vector plain;
  op.forceAt(points[0], {0, 0, 0}, 1.0f, 0.1f, &plain);
  // The columns are the images of the axes, so (x, y, z) becomes (-y, x, z). Only toGrid changes;
  // fromGrid stays as it was, so both calls sample the noise at the same place.
  op.toGrid.matrix.col[0] = {0.0f, 1.0f, 0.0f};
  op.toGrid.matrix.col[1] = {-1.0f, 0.0f, 0.0f};
  Vector turned;
  op.forceAt(points[0], {0, 0, 0}, 1.0f, 0.1f, &turned);
  EXPECT_FLOAT_EQ(turned.x, -plain.y);
  EXPECT_FLOAT_EQ(turned.y, plain.x);
  EXPECT_FLOAT_EQ(turned.z, plain.z);
}

TEST(FluidTurbulence, SphereDecayEndsAtItsRadiusAroundTheNode) {
  FluidTurbulence op;
  op.size = 10.0f;
  op.strength = 3.0f;
  op.decay = FluidTurbulence::kDecaySphere;
  // The node sits at grid (20, 20, 20): fromGrid moves it to the origin of turbulence space.
  op.fromGrid.offset = {-20.0f, -20.0f, -20.0f};
  // Radius sqrt(0.5) x 10 = 7.071 cells.
  Vector out;
  // 7 cells from the node is just inside the radius, and the strength is still whole: this decay
  // is a step, not a fade.
  op.forceAt({27.0f, 20.0f, 20.0f}, {0, 0, 0}, 1.0f, 0.1f, &out);
  EXPECT_NEAR(length(out), 3.0f, 1e-5f);
  op.forceAt({20.0f, 20.0f, 12.9f}, {0, 0, 0}, 1.0f, 0.1f, &out);
  EXPECT_EQ(length(out), 0.0f);
  // 5.1 cells along each of two axes is 7.21 from the node, outside the sphere although either
  // axis alone would be within the radius.
  op.forceAt({25.1f, 25.1f, 20.0f}, {0, 0, 0}, 1.0f, 0.1f, &out);
  EXPECT_EQ(length(out), 0.0f);
  Vector local = {5.0f, 5.0f, 0.0f};
  Vector preview;
  // Takes a position already in turbulence space, so the node's offset plays no part, and divides
  // it by size in place. (0.5, 0.5, 0) has the squared length 0.5, exactly the limit, which still
  // counts as inside.
  op.velocityAtLocal(&local, &preview);
  EXPECT_FLOAT_EQ(local.x, 0.5f);
  EXPECT_NEAR(length(preview), 3.0f, 1e-5f);
}

TEST(FluidTurbulence, VoxelPassHandsTheForceToTheSolver) {
  ChannelSolver solver;
  FluidTurbulence op;
  op.size = 4.0f;
  op.channelMask = 0x4;
  const float channels[26] = {};
  op.applyToVoxel(&solver, {1.0f, 2.0f, 3.0f}, 17, channels, 1.0f, 0);
  ASSERT_EQ(solver.voxelForces.size(), 1u);
  Vector expected;
  op.forceAt({1.0f, 2.0f, 3.0f}, {0, 0, 0}, 1.0f, solver.dt, &expected);
  EXPECT_EQ(solver.voxelForces[0].index, 17);
  EXPECT_EQ(solver.voxelForces[0].mode, FluidCoreOperator::kApplyMasked);
  EXPECT_EQ(solver.voxelForces[0].mask, 0x4u);
  EXPECT_FLOAT_EQ(solver.voxelForces[0].value.x, expected.x);

  // A particle gets the force at its own position, whatever its velocity.
  OperatorTest::Particles liquid("liquid", SimParticleSystemBase::kLiquid);
  liquid.positions = {{1.0f, 2.0f, 3.0f}};
  float slots[18 * 4] = {};
  slots[4] = 50.0f;
  op.applyToParticle(&solver, &liquid, 0, slots, 4, 1.0f, 0);
  ASSERT_EQ(solver.particleForces.size(), 1u);
  EXPECT_EQ(solver.particleForces[0].mode, FluidCoreOperator::kApplyMasked);
  EXPECT_FLOAT_EQ(solver.particleForces[0].value.y, expected.y);
}

TEST(FluidTurbulence, InjectionAddsScalarNoiseToTheDischargeOnly) {
  ChannelSolver solver;
  FluidTurbulence op;
  op.injectionMode = true;
  op.size = 5.0f;
  op.strength = 2.0f;
  EXPECT_EQ(op.getPassMask(), FluidCoreOperator::kCellPass);
  EXPECT_EQ(op.getGridChannelMask(), 0x1000);
  Vector out = {1, 1, 1};
  // In injection mode the output is cleared as well as the mode being kApplyNothing, so a caller
  // never sees the old (1, 1, 1).
  EXPECT_EQ(op.forceAt({1, 2, 3}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  EXPECT_EQ(length(out), 0.0f);
  const float channels[26] = {};
  op.applyToVoxel(&solver, {1, 2, 3}, 0, channels, 1.0f, 0);
  EXPECT_TRUE(solver.voxelForces.empty());

  const int64_t cell = solver.getVoxelIndex(3, 1, 4);
  // Starting from 1 shows that the noise is added to the cell and does not replace its value.
  solver.values[12][size_t(cell)] = 1.0f;
  op.applyToCell(&solver, 0.1f, cell, {3.0f, 1.0f, 4.0f}, 0);
  // The sample position is the cell's position over the size, (3, 1, 4) / 5, in the first tile
  // only. The time step of 0.1 does not scale the amount.
  const float noise = op.tiles[0].sample({0.6f, 0.2f, 0.8f}) * 2.0f;
  EXPECT_NEAR(solver.values[12][size_t(cell)], 1.0f + noise, 1e-6f);
  EXPECT_NE(noise, 0.0f);
  Vector local = {3.0f, 1.0f, 4.0f};
  EXPECT_NEAR(op.noiseAtLocal(&local), noise, 1e-6f);

  // Below the smallest size there is neither force nor injection.
  op.size = 1e-6f;
  op.applyToCell(&solver, 0.1f, cell, {3.0f, 1.0f, 4.0f}, 0);
  EXPECT_NEAR(solver.values[12][size_t(cell)], 1.0f + noise, 1e-6f);
  op.injectionMode = false;
  // The force mode differs from injection here: a vanishing size still returns kApplyMasked, with
  // a zero vector.
  EXPECT_EQ(op.forceAt({1, 2, 3}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyMasked);
  EXPECT_EQ(length(out), 0.0f);
}

}  // namespace
