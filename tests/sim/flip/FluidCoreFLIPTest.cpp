// The FLIP solver object: sizing, the voxel map of the interface, voxel services, expansion and the cell table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

// Exercises a fresh solver per test on the test's own thread, comparing its arrays and flags with
// values worked out by hand. Tests that need a grid call initCore first, then write voxels or
// particles straight into the solver and call one service at a time. Two index spaces run through
// the checks: getVoxelIndex numbers full-resolution cells, while flipGrid's arrays hold voxels two
// cells wide, so cell (5, 3, 2) lies in voxel (2, 1, 1). Steps within a test build on each other,
// since velocities, flags and the particle table carry over from call to call.
class FlipSolver : public ::testing::Test {
 protected:
  void SetUp() override { solver.threadCount = 4; }
  BaseVoxel& voxelAt(int x, int y, int z) {
    // x runs fastest, then y, then z. Widening z first keeps the whole index in 64 bits. With 51 x
    // 25 x 4 voxels, (10, 10, 1) gives 10 + (10 + 25) * 51 = 1795.
    return solver.flipGrid.voxels.data[x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0]];
  }
  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipSolver, SizesRoundUpToEvenCellsOfHalfSizedVoxels) {
  solver.initCore(101, 50, 7, 0x4);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.getGridSize(), (Vec3i{102, 50, 8}));
  EXPECT_EQ(solver.voxelCounts[0], 51);
  EXPECT_EQ(solver.voxelCounts[1], 25);
  EXPECT_EQ(solver.voxelCounts[2], 4);
  EXPECT_EQ(solver.getVoxelCount(), 102 * 50 * 8);
  // The order is -x, -y, -z, +x, +y, +z, so side d and side d + 3 are opposite; the side numbers
  // elsewhere in these tests follow it.
  const int32_t offsets[6] = {-1, -51, -51 * 25, 1, 51, 51 * 25};
  EXPECT_EQ(memcmp(solver.voxelNeighbourOffsets, offsets, sizeof(offsets)), 0);
  EXPECT_EQ(solver.getMaxVoxelCoords(), (Vec3i{101, 49, 7}));
  EXPECT_EQ(solver.getVoxelIndex(3, 2, 1), 3 + (2 + 1 * 50) * 102);
  EXPECT_EQ(solver.getVoxelCoords(3 + (2 + 1 * 50) * 102), (Vec3i{3, 2, 1}));
  // Every voxel ready for the first step: open to all sides, interior, density ratio 1.
  EXPECT_EQ(voxelAt(10, 10, 1).flags, FluidCoreFLIP::kNewVoxelFlags);
  EXPECT_EQ(solver.flipGrid.floatA.data[100], 1.0f);
  EXPECT_EQ(solver.flipGrid.floatB.data[100], 0.0f);
}

TEST_F(FlipSolver, NeighboursStopAtSidesThatDoNotWrap) {
  solver.initCore(8, 8, 8, 0);
  // Cell (0, 2, 2) lies in voxel (0, 1, 1) on the low x face.
  const int64_t cell = solver.getVoxelIndex(0, 2, 2);
  // Voxel 20 of a 4 x 4 x 4 grid. Side 3 leads to 21, while side 0 is closed and gives 20 itself,
  // not an invalid index.
  const int64_t voxel = 0 + (1 + 1 * 4) * 4;
  EXPECT_EQ(solver.getNeighbourIndex(cell, 3), voxel + 1);
  EXPECT_EQ(solver.getNeighbourIndex(cell, 0), voxel);
  // Bits 0 and 3 open both x faces, so the step to -x comes out at x = 3, voxel 23. The mask is
  // changed after sizing and still takes effect.
  solver.params.wrapMask = 0x9;
  EXPECT_EQ(solver.getNeighbourIndex(cell, 0), voxel + 3);
}

TEST_F(FlipSolver, LoadedLiquidMarksVoxelsPresentAndPartial) {
  solver.initCore(8, 8, 8, 0);
  struct Case {
    float value;
    float density;
    bool partial;
  };
  const Case cases[] = {{0.01f, 0.0f, false}, {0.5f, 1.0f, true}, {1.0f, 1.0f, false}};
  for (const Case& c : cases) {
    const int64_t cell = solver.getVoxelIndex(5, 3, 2);
    const int64_t voxel = 2 + (1 + 1 * 4) * 4;
    // Density and flags are reset for each case, so a mark left by the case before cannot decide
    // the result.
    solver.flipGrid.floatA.data[voxel] = 0.0f;
    solver.flipGrid.voxels.data[voxel].flags = FluidCoreFLIP::kNewVoxelFlags;
    solver.setVoxelChannel(cell, 1, &c.value);
    EXPECT_EQ(solver.flipGrid.floatA.data[voxel], c.density) << c.value;
    EXPECT_EQ((solver.flipGrid.voxels.data[voxel].flags & FluidCoreFLIP::kPartialLiquid) != 0, c.partial)
        << c.value;
  }
  // Velocities come from the cell at the voxel's centre only (odd coordinates): voxel (1, 0, 0) here.
  const float vx = 2.5f;
  solver.setVoxelChannel(solver.getVoxelIndex(3, 1, 1), 4, &vx);
  EXPECT_EQ(voxelAt(1, 0, 0).vx, 2.5f);
  const float other = 7.0f;
  // Cell (2, 1, 1) shares voxel (1, 0, 0) but has an even x, so its value is dropped.
  solver.setVoxelChannel(solver.getVoxelIndex(2, 1, 1), 4, &other);
  EXPECT_EQ(voxelAt(1, 0, 0).vx, 2.5f);
  float out[3] = {};
  solver.getVoxelChannel(solver.getVoxelIndex(3, 1, 1), 100, out);
  EXPECT_EQ(out[0], 2.5f);
  // In a resimulation the velocity stays the input's.
  solver.flags |= FluidCoreBase::kGridResimulation;
  solver.setVoxelChannel(solver.getVoxelIndex(3, 1, 1), 4, &other);
  EXPECT_EQ(voxelAt(1, 0, 0).vx, 2.5f);
}

TEST_F(FlipSolver, ForcesSkipSolidVoxelsResimulationsAndUnknownModes) {
  solver.initCore(8, 8, 8, 0);
  solver.dt = 0.5f;
  const int64_t cell = solver.getVoxelIndex(3, 3, 3);
  const LmUtils::Vector v = {2.0f, 0.0f, 0.0f};
  // Mode 1 scales by dt: 2 * 0.5 adds 1.
  solver.applyVoxelForce(cell, v, 1, 0);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 1.0f);
  solver.applyVoxelForce(cell, v, 4, 0);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 2.0f);
  solver.applyVoxelForce(cell, {9.0f, 9.0f, 9.0f}, 7, 0);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 2.0f);

  const GridVoxelRef ref = {&solver.flipGrid, 1 + (1 + 1 * 4) * 4};
  // The returned flags are those from before the marking. Marking also zeroes the voxel's velocity
  // and takes kInterior from its direct neighbours, but not from the distant (3, 3, 3).
  EXPECT_EQ(solver.markVoxelSolid(ref), FluidCoreFLIP::kNewVoxelFlags);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 0.0f);
  EXPECT_FALSE(voxelAt(0, 1, 1).flags & FluidCoreFLIP::kInterior);
  EXPECT_FALSE(voxelAt(1, 1, 2).flags & FluidCoreFLIP::kInterior);
  EXPECT_TRUE(voxelAt(3, 3, 3).flags & FluidCoreFLIP::kInterior);
  solver.applyVoxelForce(cell, v, 4, 0);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 0.0f);
  EXPECT_EQ(solver.unmarkVoxelSolid(ref) & FluidCoreFLIP::kSolidCountMask, 0u);
  // A second unmark finds the count already at 0 and must leave it there, without wrapping round
  // inside the flags word.
  EXPECT_EQ(solver.unmarkVoxelSolid(ref) & FluidCoreFLIP::kSolidCountMask, 0u);

  solver.flags |= FluidCoreBase::kGridResimulation;
  // The voxel is no longer solid, so here the resimulation flag alone holds the force back.
  solver.applyVoxelForce(cell, v, 4, 0);
  EXPECT_EQ(voxelAt(1, 1, 1).vx, 0.0f);
}

TEST_F(FlipSolver, ParticleForcesAddOrSetTheVelocity) {
  solver.dt = 0.25f;
  addAt(solver.liquid, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  // Mode 2 adds v * dt: 1 + 4 * 0.25 = 2. No grid has been sized; this call works on the particles
  // alone.
  solver.applyParticleForce(&solver.liquid, 0, {4.0f, 0.0f, 0.0f}, 2);
  EXPECT_EQ(solver.liquid.getVelocity(0)[0], 2.0f);
  // Mode 4 replaces the whole vector and ignores dt: x drops to 0 and y becomes 3, not 0.75.
  solver.applyParticleForce(&solver.liquid, 0, {0.0f, 3.0f, 0.0f}, 4);
  EXPECT_EQ(solver.liquid.getVelocity(0)[0], 0.0f);
  EXPECT_EQ(solver.liquid.getVelocity(0)[1], 3.0f);
}

TEST_F(FlipSolver, ZeroExpansionOnlyClearsTheMovedBit) {
  solver.initCore(8, 8, 8, 0x4);
  addAt(solver.liquid, 1.0f, 2.0f, 3.0f);
  solver.flags |= FluidCoreBase::kGridMoved;
  // Taken after the bit is set, so the comparison covers the whole word and catches a change to
  // any other flag.
  const uint32_t before = solver.flags;
  const int32_t none[6] = {};
  solver.expandGrid(none);
  EXPECT_EQ(solver.flags, before & ~FluidCoreBase::kGridMoved);
  EXPECT_EQ(solver.getGridSize(), (Vec3i{8, 8, 8}));
  EXPECT_EQ(solver.liquid.getPosition(0)[0], 1.0f);
  for (int32_t e : solver.expansion) EXPECT_EQ(e, 0);
}

TEST_F(FlipSolver, OceanFillAddsLiquidOnlyInTheNewBandBelowTheLevel) {
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 2.6f;  // rounds to 3
  solver.params.fillAsOcean = true;
  solver.gravityAxis = 2;
  solver.initCore(4, 4, 4, 0x4);
  addAt(solver.liquid, 1.0f, 1.0f, 1.0f);
  // Two cells on the -x side. Existing content shifts by +2, which takes the particle from x = 1
  // to x = 3.
  const int32_t grow[6] = {2, 0, 0, 0, 0, 0};
  solver.expandGrid(grow);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_TRUE(solver.flags & FluidCoreBase::kGridMoved);
  EXPECT_EQ(solver.getGridSize(), (Vec3i{6, 4, 4}));
  EXPECT_EQ(solver.expansion[0], 2);
  EXPECT_EQ(solver.gridDisplacement[0], 2);
  // The grid keeps the channels of the run.
  EXPECT_EQ(solver.channelMask, 0x4u);
  // The old particle moved with the grid; 2 x 4 x 3 new ones fill the new band below z = 3.
  ASSERT_EQ(solver.liquid.getCount(), 1 + 2 * 4 * 3);
  EXPECT_EQ(solver.liquid.getPosition(0)[0], 3.0f);
  // The old particle keeps index 0, and the new ones follow it at cell centres along x.
  for (int64_t i = 1; i < solver.liquid.getCount(); ++i) {
    const float* p = solver.liquid.getPosition(i);
    EXPECT_LT(p[0], 2.0f);
    EXPECT_LT(p[2], 3.0f);
    EXPECT_EQ(p[0] - std::floor(p[0]), 0.5f);
  }
  EXPECT_EQ(solver.boundSystem.load(), nullptr);
}

TEST_F(FlipSolver, CellTableIsSortedOnceUntilTheParticlesChange) {
  solver.initCore(8, 8, 8, 0);
  addAt(solver.liquid, 3.9f, 0.5f, 0.5f);
  addAt(solver.liquid, 2.1f, 0.5f, 0.5f);
  // Halving -0.1 and truncating would give voxel 0; the particle must count as outside, so it
  // joins no list and its link stays -1.
  addAt(solver.liquid, -0.1f, 0.5f, 0.5f);
  solver.bindCellTable(&solver.liquid);
  // Particles 0 and 1 both fall in voxel 1 (3.9 / 2 and 2.1 / 2). The list starts at the later
  // one: first = 1, then link 0, then -1 as the end. The reference is reused after later binds, so
  // it relies on halfCells staying in place.
  VoxelFLIP& cell = solver.flipGrid.halfCells.data[1];
  EXPECT_EQ(cell.count, 2);
  EXPECT_EQ(cell.first, 1);
  EXPECT_EQ(solver.flipGrid.particleLinks.data[1], 0);
  EXPECT_EQ(solver.flipGrid.particleLinks.data[0], -1);
  EXPECT_EQ(solver.flipGrid.particleLinks.data[2], -1);
  EXPECT_EQ(solver.flipGrid.halfCells.data[0].count, 0);

  // A deliberately wrong count shows whether the next bind sorts again: 99 survives while the
  // particles are unchanged.
  cell.count = 99;
  solver.bindCellTable(&solver.liquid);
  EXPECT_EQ(cell.count, 99);
  addAt(solver.liquid, 2.5f, 1.5f, 1.5f);
  solver.bindCellTable(&solver.liquid);
  // Adding a particle forces a sort from scratch, giving 3 and not 100, with the new particle 3 at
  // the head.
  EXPECT_EQ(cell.count, 3);
  EXPECT_EQ(cell.first, 3);
  solver.liquid.removeParticle(3);
  EXPECT_EQ(solver.boundSystem.load(), nullptr);
}

TEST_F(FlipSolver, BoxesRoundOutwards) {
  // The first three values are lower bounds and round down, the last three are upper bounds and
  // round up. Whole numbers stay put, and -0.5 becomes -1, where truncation would give 0.
  const float box[6] = {-0.5f, 1.0f, 2.25f, 3.5f, 4.0f, 5.01f};
  int32_t out[6];
  FluidCoreFLIP::roundBoxOutwards(box, out);
  const int32_t expected[6] = {-1, 1, 2, 4, 4, 6};
  EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);
}

TEST_F(FlipSolver, ChannelMaskFollowsTheLiquidsExports) {
  solver.initCore(8, 8, 8, 0x4);
  // 0x76 is the requested 0x4 plus bits 1, 4, 5 and 6, the liquid and velocity channels.
  EXPECT_EQ(solver.getGridChannelMask(), 0x76u);
  // The exports add bits 7 to 9 and 22 to 25 without another sizing.
  solver.liquid.exportMask = 0x10 | 0x20000 | 0x100;
  EXPECT_EQ(solver.getGridChannelMask(), 0x3f6u | 0x400000u | 0x3800000u);
}

TEST_F(FlipSolver, ASecondSizingOfAnAllocatedGridStops) {
  solver.initCore(8, 8, 8, 0);
  // Confirms the first sizing raised no stop, so the one seen below comes from the second call,
  // which also leaves the old size in place.
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  solver.initCore(10, 10, 10, 0);
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.getGridSize(), (Vec3i{8, 8, 8}));
}

}  // namespace
