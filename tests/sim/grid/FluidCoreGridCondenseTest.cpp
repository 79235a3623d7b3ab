// The liquid condensation of the grid solver on small grids: what a cell keeps, loses and hands on in one
// iteration, worked out by hand, and the viscosity sweep count.
#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "GridStageRunner.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"

namespace {

// A 5 x 5 x 5 liquid grid, empty and at rest, one condensation iteration per step; the centre is cell 62.
struct Condense : ::testing::Test {
  void SetUp() override {
    s = h.solver;
    s->params.liquid = 1;
    s->params.liquidSteps = 1;
    s->params.strongSurface = 0;
    s->params.sharpness = 0.0f;
    s->params.liquidDensity = 1.0f;
    s->params.liquidAdvection = 0;
    s->params.viscosity = 0.0f;
    s->params.surfaceTension = 0.0f;
    s->params.advectionType = 0;
    ASSERT_TRUE(s->initCore(5, 5, 5, 0));
    s->dt = 0.1f;
    for (int64_t i = 0; i < 125; ++i) {
      t(i) = 0.0f;
      s->voxelGrid.floatB.data[i] = 0.0f;
    }
  }
  float& t(int64_t i) { return s->voxelGrid.floatA.data[i]; }
  BaseVoxel& v(int64_t i) { return s->voxelGrid.voxels.data[i]; }

  static constexpr int64_t kCentre = 62;
  // Its +x neighbour.
  static constexpr int64_t kRight = 63;
  GridTest::Harness h{1};
  FluidCoreGrid* s = nullptr;
};

TEST_F(Condense, ALoneThinDropEvaporatesButOneNextToLiquidStays) {
  t(kCentre) = 0.03f;
  s->solveCondense(0);
  EXPECT_EQ(t(kCentre), 0.0f);

  t(kCentre) = 0.03f;
  t(kRight) = 0.05f;
  s->solveCondense(0);
  EXPECT_GT(t(kCentre), 0.0f);
  EXPECT_EQ(s->condensationVectors.count, 0);
}

TEST_F(Condense, ACellAgainstAWallKeepsItsLiquidAndVelocity) {
  s->markVoxelSolid({&s->voxelGrid, kRight});
  t(kCentre) = 0.6f;
  v(kCentre).vx = 1.0f;
  s->solveCondense(0);
  EXPECT_FLOAT_EQ(t(kCentre), 0.6f);
  EXPECT_FLOAT_EQ(v(kCentre).vx, 1.0f);
}

TEST_F(Condense, AnOverfullCellHandsOnAtMostHalfItsExcess) {
  s->params.advectionType = 2;
  t(kCentre) = 1.8f;
  s->solveCondense(0);
  // c = 6 x 1.8, M = 0.5 x min(0.8, 10.8) = 0.4: the centre keeps 1.4, each face neighbour gets 1.8 x 0.4 /
  // 10.8; the overfill 0.4 asks for 0.4 / dt of discharge.
  EXPECT_NEAR(t(kCentre), 1.4f, 1e-6f);
  EXPECT_NEAR(t(kRight), 1.8f * 0.4f / 10.8f, 1e-6f);
  EXPECT_NEAR(s->voxelGrid.floatB.data[kCentre], 4.0f, 1e-5f);
}

TEST_F(Condense, ALiquidLighterThanAirKeepsFiniteVelocities) {
  // k = 0.5 and an overfull cell ending at t = 2 make (k - 1) t + 1 zero.
  s->params.liquidDensity = 0.5f;
  t(kCentre) = 3.0f;
  v(kCentre).vz = 1.0f;
  s->solveCondense(0);
  EXPECT_NEAR(t(kCentre), 2.0f, 1e-6f);
  EXPECT_TRUE(std::isfinite(v(kCentre).vz));
}

TEST_F(Condense, AWetWallDriesDownToItsWettestOpenNeighbour) {
  s->flags |= FluidCoreBase::kWetting;
  s->params.drying = 0.0f;
  s->dt = 0.01f;
  s->markVoxelSolid({&s->voxelGrid, kCentre});
  t(kCentre) = 0.9f;
  t(kRight) = 0.2f;
  s->solveCondense(0);
  // 0.9 exp(-0.01 / 0.001) is far below the neighbour's 0.2.
  EXPECT_FLOAT_EQ(t(kCentre), 0.2f);
  s->flags &= ~FluidCoreBase::kWetting;
  t(kCentre) = 0.9f;
  s->solveCondense(0);
  EXPECT_FLOAT_EQ(t(kCentre), 0.9f);
}

TEST(CondenseViscosity, SweepCountFollowsViscosityAndStep) {
  struct Case {
    float viscosity, dt;
    int sweeps;
  };
  // (360 / 0.01 + 720) = 36720 per second at viscosity 1 and beyond; 0.5: 360 / 0.51 + 720 = 1425.88.
  const Case cases[] = {{0.001f, 1.0f, 0}, {1.0f, 0.01f, 367}, {5.0f, 0.01f, 367}, {0.5f, 0.1f, 142}};
  for (const Case& c : cases)
    EXPECT_EQ(FluidCoreGrid::liquidViscositySweeps(c.viscosity, c.dt), c.sweeps) << c.viscosity;
}

// The whole stage (target-fraction rule, smoothing, viscosity, surface tension) on one and on four
// simulation threads: the liquid total is kept and the threads agree up to the order of additions on slab
// borders.
std::vector<float> runBlob(int threads, double* total) {
  GridTest::StageRun run(threads);
  FluidCoreGrid& s = *run.solver;
  s.params.liquid = 1;
  s.params.liquidSteps = 2;
  s.params.strongSurface = 2;
  s.params.sharpness = 0.5f;
  s.params.liquidDensity = 1.0f;
  s.params.viscosity = 0.5f;
  s.params.surfaceTension = 0.05f;
  EXPECT_TRUE(s.initCore(8, 8, 16, 0));
  s.dt = 0.01f;
  const int64_t n = s.getVoxelCount();
  for (int64_t i = 0; i < n; ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float r2 = float((c.x - 4) * (c.x - 4) + (c.y - 4) * (c.y - 4) + (c.z - 8) * (c.z - 8));
    s.voxelGrid.floatA.data[i] = r2 < 6.0f ? 1.0f : r2 < 10.0f ? 0.4f : 0.0f;
    s.voxelGrid.voxels.data[i].vz = r2 < 10.0f ? 1.0f : 0.0f;
  }
  double before = 0.0;
  for (int64_t i = 0; i < n; ++i) before += s.voxelGrid.floatA.data[i];
  EXPECT_TRUE(run.run([&s](int t) { s.solveCondense(t); }));
  std::vector<float> out;
  *total = -before;
  for (int64_t i = 0; i < n; ++i) {
    out.push_back(s.voxelGrid.floatA.data[i]);
    out.push_back(s.voxelGrid.voxels.data[i].vz);
    *total += s.voxelGrid.floatA.data[i];
  }
  return out;
}

TEST(CondenseThreads, FourThreadsKeepTheLiquidAndAgreeWithOne) {
  double lostOne = 0.0, lostFour = 0.0;
  const std::vector<float> one = runBlob(1, &lostOne);
  const std::vector<float> four = runBlob(4, &lostFour);
  EXPECT_NEAR(lostOne, 0.0, 1e-3);
  EXPECT_NEAR(lostFour, 0.0, 1e-3);
  ASSERT_EQ(one.size(), four.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], four[i], 1e-4f) << i;
}

}  // namespace
