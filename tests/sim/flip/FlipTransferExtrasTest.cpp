// The particle-to-voxel transfer's colour and viscosity diffusion, and its ocean inflow at open grid faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

class StillExtrasBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

class FlipTransferExtras : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.04f;
    solver.params.surfaceTension = 0.0f;
    solver.params.dropletBreak = 0.0f;
    solver.params.simulateAir = false;
    solver.params.liquidDensity = 1.0f;
    solver.params.reflectionPrecision = 30;
    solver.params.surfaceDensity = 1.0f;
    solver.params.cellSize = 1.0f;
    solver.params.gravity = {0.0f, 0.0f, -9.8f};
    solver.params.initialFillLevel = 0.0f;
    solver.params.wrapMask = 0;
    solver.params.wallMask = 0;
    solver.gravityAxis = 2;
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  int64_t voxel(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  void transfer() {
    std::memset(solver.flipGrid.floatB.data, 0, sizeof(float) * size_t(solver.flipGrid.floatB.count));
    solver.preConservation();
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  // One particle at every cell centre of [2, 14)^3, with its parity (x + y + z odd) reported to `set`.
  template <class Set>
  void checkerboard(Set set) {
    for (int z = 2; z < 14; ++z)
      for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) {
          const int64_t i = addAt(solver.liquid, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
          set(i, ((x + y + z) & 1) != 0);
        }
  }
  // Particles deep enough that every voxel around their own has a symmetric neighbourhood.
  bool deep(int64_t i) {
    const float* p = solver.liquid.getPosition(i);
    for (int a = 0; a < 3; ++a)
      if (p[a] < 6.0f || p[a] > 10.0f) return false;
    return true;
  }
  const float* velocity(int x, int y, int z) const { return &solver.flipGrid.voxels.data[voxel(x, y, z)].vx; }
  float ratio(int x, int y, int z) const { return solver.flipGrid.floatA.data[voxel(x, y, z)]; }
  uint32_t flags(int x, int y, int z) const { return solver.flipGrid.voxels.data[voxel(x, y, z)].flags; }

  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipTransferExtras, ColourDiffusionDrawsParticlesToTheMeanAround) {
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  checkerboard([&](int64_t i, bool odd) {
    float* c = solver.liquid.slots[SimParticleSystemBase::ChColor].data + 3 * i;
    c[0] = odd ? 0.0f : 1.0f;
    c[1] = 0.0f;
    c[2] = odd ? 1.0f : 0.0f;
  });
  // A whole step's diffusion: the mean of a balanced checkerboard, half red and half blue.
  solver.params.colourDiffusion = 1.0f;
  transfer();
  int checked = 0;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    if (!deep(i)) continue;
    const float* c = solver.liquid.slots[SimParticleSystemBase::ChColor].data + 3 * i;
    EXPECT_NEAR(c[0], 0.5f, 1e-4f);
    EXPECT_NEAR(c[1], 0.0f, 1e-6f);
    EXPECT_NEAR(c[2], 0.5f, 1e-4f);
    ++checked;
  }
  EXPECT_GT(checked, 50);
  // Half per second over dt 0.04: the share 1 - 0.5^0.04 of the way.
  solver.params.colourDiffusion = 0.5f;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float* p = solver.liquid.getPosition(i);
    const bool odd = ((int(p[0]) + int(p[1]) + int(p[2])) & 1) != 0;
    float* c = solver.liquid.slots[SimParticleSystemBase::ChColor].data + 3 * i;
    c[0] = odd ? 0.0f : 1.0f;
    c[2] = odd ? 1.0f : 0.0f;
  }
  transfer();
  const float r = 1.0f - std::pow(0.5f, 0.04f);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    if (!deep(i)) continue;
    const float* c = solver.liquid.slots[SimParticleSystemBase::ChColor].data + 3 * i;
    const float red = c[0] > c[2] ? 1.0f : 0.0f;
    EXPECT_NEAR(c[0], red + (0.5f - red) * r, 1e-4f);
  }
}

TEST_P(FlipTransferExtras, ViscosityDiffusionDrawsParticlesToTheMeanAround) {
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChViscosity, true), 1);
  checkerboard([&](int64_t i, bool odd) {
    solver.liquid.slots[SimParticleSystemBase::ChViscosity].data[i] = odd ? 3.0f : 1.0f;
  });
  solver.params.viscosityDiffusion = 1.0f;
  transfer();
  EXPECT_EQ(solver.viscosityArray.count, solver.flipGrid.getVoxelCount());
  int checked = 0;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    if (!deep(i)) continue;
    EXPECT_NEAR(solver.liquid.slots[SimParticleSystemBase::ChViscosity].data[i], 2.0f, 1e-4f);
    ++checked;
  }
  EXPECT_GT(checked, 50);
  // Without diffusion nothing moves, and dt 0 diffuses nothing either.
  solver.params.viscosityDiffusion = 0.0f;
  solver.liquid.slots[SimParticleSystemBase::ChViscosity].data[0] = 7.0f;
  transfer();
  EXPECT_EQ(solver.liquid.slots[SimParticleSystemBase::ChViscosity].data[0], 7.0f);
  solver.params.viscosityDiffusion = 0.5f;
  solver.dt = 0.0f;
  transfer();
  EXPECT_EQ(solver.liquid.slots[SimParticleSystemBase::ChViscosity].data[0], 7.0f);
}

TEST_P(FlipTransferExtras, DiffusionLeavesTheVoxelsAsTheyWereWithoutIt) {
  // A moving jittered block beside a solid voxel whose body moves: the transfer must give the same
  // velocities, ratios, targets and pre-solve velocities with colour diffusion as without.
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  uint32_t s = 99;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float((s >> 8) & 0xffff) / 65536.0f;
  };
  for (int z = 2; z < 10; ++z)
    for (int y = 2; y < 12; ++y)
      for (int x = 2; x < 12; ++x)
        addAt(solver.liquid, float(x) + next(), float(y) + next(), float(z) + next(), next(), next() - 0.5f,
              -next());
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i)
    solver.liquid.slots[SimParticleSystemBase::ChColor].data[3 * i] = next();
  StillExtrasBody body;
  VoxelGeomData record{};
  record.body = &body;
  record.state = VoxelGeomData::kOnePlane;
  record.hitIndex[0] = record.hitIndex[1] = -1;
  record.velocity = {1.0f, 2.0f, 3.0f};
  record.planeNormal[0] = {0.0f, 0.0f, 1.0f};
  VoxelGeomList node{};
  node.data = &record;
  const int64_t solid = voxel(6, 6, 6);
  solver.flipGrid.geomLists.data[solid] = &node;
  solver.markVoxelSolid({&solver.flipGrid, solid});

  solver.params.colourDiffusion = 0.0f;
  transfer();
  const int64_t n = solver.flipGrid.getVoxelCount();
  const std::vector<BaseVoxel> voxels(solver.flipGrid.voxels.data, solver.flipGrid.voxels.data + n);
  const std::vector<float> ratios(solver.flipGrid.floatA.data, solver.flipGrid.floatA.data + n);
  const std::vector<float> targets(solver.flipGrid.floatB.data, solver.flipGrid.floatB.data + n);
  const std::vector<LmUtils::Vector> before(solver.preSolveVelocity.data, solver.preSolveVelocity.data + n);
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[solid].vz, 3.0f);

  solver.params.colourDiffusion = 0.5f;
  transfer();
  for (int64_t v = 0; v < n; ++v) {
    const BaseVoxel& now = solver.flipGrid.voxels.data[v];
    ASSERT_EQ(now.flags, voxels[v].flags) << v;
    ASSERT_EQ(now.vx, voxels[v].vx) << v;
    ASSERT_EQ(now.vy, voxels[v].vy) << v;
    ASSERT_EQ(now.vz, voxels[v].vz) << v;
    ASSERT_EQ(solver.flipGrid.floatA.data[v], ratios[v]) << v;
    ASSERT_EQ(solver.flipGrid.floatB.data[v], targets[v]) << v;
    ASSERT_EQ(solver.preSolveVelocity.data[v].x, before[v].x) << v;
    ASSERT_EQ(solver.preSolveVelocity.data[v].y, before[v].y) << v;
    ASSERT_EQ(solver.preSolveVelocity.data[v].z, before[v].z) << v;
  }
  solver.flipGrid.geomLists.data[solid] = nullptr;
}

// An ocean 9 cells deep (rounded level L = 9) in the 16-cell tank; no particles, so the voxels hold only what
// the inflow gives them. Gravity 9.8 over dt 0.04: |g dt| = 0.392.
class FlipOceanInflow : public FlipTransferExtras {
 protected:
  void SetUp() override {
    FlipTransferExtras::SetUp();
    solver.params.liquid = 1;
    solver.params.initialFillLevel = 9.0f;
    solver.params.fillAsOcean = true;
    solver.flags |= FluidCoreBase::kGravity;
  }
};

TEST_P(FlipOceanInflow, OpenFacesBelowTheLevelTakeTheInflow) {
  transfer();
  const float g = 0.392f;
  // h = max(L - (2 c + 1.5), 0.25) x 0.5 |g dt| on the sides, |g dt| + h upwards.
  const float h1 = 5.5f * 0.5f * g, h0 = 7.5f * 0.5f * g, h4 = 0.25f * 0.5f * g;
  struct Case {
    int x, y, z;
    float v[3];
    float ratio;
  };
  const Case cases[] = {
      {0, 3, 1, {h1, 0.0f, -g}, 1.0f},           // -x side: inflow along +x, gravity down
      {7, 3, 1, {-h1, 0.0f, -g}, 1.0f},          // +x side: inflow along -x
      {3, 0, 1, {0.0f, h1, -g}, 1.0f},           // -y side
      {0, 3, 0, {h0, 0.0f, -g + g + h0}, 1.0f},  // the bottom corner: up along z by |g dt| + h
      {0, 3, 4, {h4, 0.0f, -g}, 0.0f},           // 2 c = 8: inflow (8.5 < 9) but not full (8 >= 7)
      {0, 3, 5, {0.0f, 0.0f, 0.0f}, 0.0f},       // above the level
      {3, 3, 1, {0.0f, 0.0f, 0.0f}, 0.0f},       // inside the tank
  };
  for (const Case& c : cases) {
    const float* v = velocity(c.x, c.y, c.z);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(v[a], c.v[a], 1e-5f) << c.x << " " << c.y << " " << c.z << " axis " << a;
    EXPECT_FLOAT_EQ(ratio(c.x, c.y, c.z), c.ratio) << c.x << " " << c.y << " " << c.z;
  }
  // A full voxel takes part in the solve, an empty one not (no air).
  EXPECT_FALSE(flags(0, 3, 1) & FluidCoreFLIP::kExcludedVoxel);
  EXPECT_TRUE(flags(0, 3, 4) & FluidCoreFLIP::kExcludedVoxel);
}

TEST_P(FlipOceanInflow, JammedFacesAndTheLevelsParityShapeTheInflow) {
  // -x jammed: no inflow there. +x jammed: the last two voxels before it count as full.
  solver.params.wallMask = 0x1 | 0x8;
  transfer();
  EXPECT_EQ(velocity(0, 3, 1)[0], 0.0f);
  EXPECT_EQ(ratio(0, 3, 1), 0.0f);
  EXPECT_EQ(ratio(6, 3, 1), 1.0f);
  EXPECT_EQ(ratio(5, 3, 1), 0.0f);
  EXPECT_FALSE(flags(6, 3, 1) & FluidCoreFLIP::kExcludedVoxel);
  // An even level takes 0.875 as the least depth.
  solver.params.wallMask = 0;
  solver.params.initialFillLevel = 10.0f;
  transfer();
  EXPECT_NEAR(velocity(0, 3, 4)[0], 0.875f * 0.5f * 0.392f, 1e-5f);
  EXPECT_EQ(ratio(6, 3, 1), 0.0f);
  // Without gravity the faces take no inflow, but the voxels below the level still count as full.
  solver.flags &= ~FluidCoreBase::kGravity;
  transfer();
  EXPECT_EQ(velocity(0, 3, 1)[0], 0.0f);
  EXPECT_EQ(ratio(0, 3, 1), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipTransferExtras, ::testing::Values(1, 4));
INSTANTIATE_TEST_SUITE_P(Jobs, FlipOceanInflow, ::testing::Values(1, 4));

}  // namespace
