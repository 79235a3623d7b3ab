// The moving grid frame's velocity, inert_mul x (M q + t), wherever the liquid takes it: the transfer's empty
// voxels, the voxels' mean velocities, the fill-up and the refill of an ocean, the ocean's inflow, the ocean
// of an expansion's new cells and the velocity sampled outside the liquid. The grid's per-step motion (what
// stage 5 adds) is set to something else, so that a place that takes it instead shows.
#include <gtest/gtest.h>

#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

class FlipFrameVelocity : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override {
    solver.threadCount = 4;
    solver.createJobs(nullptr, 4, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    solver.dt = 0.04f;
    solver.params.surfaceTension = 0.0f;
    solver.params.dropletBreak = 0.0f;
    solver.params.simulateAir = false;
    solver.params.liquidDensity = 1.0f;
    solver.params.cellSize = 1.0f;
    solver.params.gravity = {0.0f, 0.0f, 0.0f};
    solver.gravityAxis = 2;
    solver.flags |= FluidCoreBase::kExternalWind | FluidCoreBase::kPlacementSet;
    solver.params.inertiaMultiplier = GetParam();
    // The frame moves at (6, 2, -4) everywhere; its per-step change is something else.
    float* frame = solver.gridMotion[0];
    frame[9] = 6.0f;
    frame[10] = 2.0f;
    frame[11] = -4.0f;
    for (float& m : solver.gridMotion[1]) m = 100.0f;
  }
  // Ocean fill to level 8 with every side open; gravity on (but zero).
  void ocean() {
    solver.params.liquid = 1;
    solver.params.initialFillLevel = 8.0f;
    solver.params.fillAsOcean = true;
    solver.params.wallMask = 0;
    solver.flags |= FluidCoreBase::kGravity;
  }
  int64_t voxel(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  void expectFrame(const float* v, const char* where) {
    const float s = GetParam();
    EXPECT_FLOAT_EQ(v[0], 6.0f * s) << where;
    EXPECT_FLOAT_EQ(v[1], 2.0f * s) << where;
    EXPECT_FLOAT_EQ(v[2], -4.0f * s) << where;
  }
  void expectFrame(const BaseVoxel& v, const char* where) {
    const float u[3] = {v.vx, v.vy, v.vz};
    expectFrame(u, where);
  }
  void expectFrame(const LmUtils::Vector& v, const char* where) { expectFrame(&v.x, where); }

  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipFrameVelocity, EmptyVoxelsOfTheTransferAndTheMeanVelocitiesTakeIt) {
  // A still block of liquid in the corner; voxel (6, 6, 6) is far from it.
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) addAt(solver.liquid, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
  solver.preConservation();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  expectFrame(solver.flipGrid.voxels.data[voxel(6, 6, 6)], "transfer");
  // The velocity sampled in the empty voxels, and outside the grid.
  const float empty[3] = {13.0f, 13.0f, 13.0f};
  expectFrame(solver.sampleVelocity(empty, false), "sample inside");
  const float outside[3] = {-9.0f, 40.0f, -9.0f};
  expectFrame(solver.sampleVelocity(outside, false), "sample outside");
  expectFrame(solver.sampleVelocity(outside, true), "sample outside, weighted");

  ASSERT_TRUE(solver.resizeGridArray(solver.preSolveVelocity, solver.flipGrid.getVoxelCount()));
  solver.distributeRange(solver.flipGrid.getVoxelCount());
  solver.runMTJobProc(&solver, &FluidCoreFLIP::cellVelocityJob, nullptr);
  expectFrame(solver.flipGrid.voxels.data[voxel(6, 6, 6)], "mean velocities");
}

TEST_P(FlipFrameVelocity, TheOceanFillsUpRefillsAndFlowsInWithIt) {
  ocean();
  solver.liquid.enableChannel(SimParticleSystemBase::ChWallCell, true);
  solver.fillUpBoundary();
  ASSERT_GT(solver.liquid.getCount(), 0);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) expectFrame(solver.liquid.getVelocity(i), "fill-up");

  // The inflow through the open faces below the level: voxel (0, 3, 1) lies on the low x face.
  solver.distributeRange(solver.flipGrid.getVoxelCount());
  solver.runMTJobProc(&solver, &FluidCoreFLIP::applyOceanInflow, nullptr);
  expectFrame(solver.flipGrid.voxels.data[voxel(0, 3, 1)], "inflow");

  // A particle that left through the high x face at cell (y 5, z 3) is followed by the ocean.
  solver.liquid.clear();
  solver.liquid.enableChannel(SimParticleSystemBase::ChWallCell, true);
  addAt(solver.liquid, 12.2f, 5.5f, 3.5f);
  const uint32_t code = 3u | (5u << 4) | (3u << 18);
  solver.liquid.setChannelValue(0, SimParticleSystemBase::ChWallCell, &code, true);
  solver.distributeRange(solver.liquid.getCount());
  solver.runMTJobProc(&solver, &FluidCoreFLIP::refillOceanJob, nullptr);
  ASSERT_EQ(solver.liquid.getCount(), 4);
  for (int64_t i = 1; i < 4; ++i) expectFrame(solver.liquid.getVelocity(i), "refill");
}

TEST_P(FlipFrameVelocity, AnExpansionsNewOceanCellsTakeIt) {
  ocean();
  const int32_t grow[6] = {2, 0, 0, 0, 0, 0};
  solver.expandGrid(grow);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // The new band: 2 x 16 cells below the level 8.
  ASSERT_EQ(solver.liquid.getCount(), 2 * 16 * 8);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i)
    expectFrame(solver.liquid.getVelocity(i), "expansion");
}

INSTANTIATE_TEST_SUITE_P(InertiaMultiplier, FlipFrameVelocity, ::testing::Values(1.0f, 0.5f));

}  // namespace
