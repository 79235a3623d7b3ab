// The FLIP conservation: the particle-to-voxel transfer with its density ratio and divergence target, the
// relaxation's coefficients and sweep, the grid-to-particle blend, the voxels' mean velocities, and the
// first-stage work that feeds it: the scene interaction's settings, the voxel preparation and the initial
// fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

constexpr float kE = 12.675f;

class FlipConservation : public ::testing::Test {
 protected:
  void SetUp() override { prepare(4, 16); }

  void prepare(int threads, int cells) {
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(cells, cells, cells, 0);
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
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  int64_t voxel(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  void transfer() {
    solver.preConservation();
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  float ratio(int x, int y, int z) const { return solver.flipGrid.floatA.data[voxel(x, y, z)]; }
  float target(int x, int y, int z) const { return solver.flipGrid.floatB.data[voxel(x, y, z)]; }
  // One particle per cell, jittered inside its cell, over the cells [lo, hi) of every axis.
  void fillBlock(int lo, int hi, const float velocity[3]) {
    uint32_t s = 12345;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return float((s >> 8) & 0xffff) / 65536.0f;
    };
    for (int z = lo; z < hi; ++z)
      for (int y = lo; y < hi; ++y)
        for (int x = lo; x < hi; ++x)
          addAt(solver.liquid, float(x) + 0.3f + 0.4f * next(), float(y) + 0.3f + 0.4f * next(),
                float(z) + 0.3f + 0.4f * next(), velocity[0], velocity[1], velocity[2]);
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipConservation, TheUncoveredNeighbourhoodSumsToTheFullWeight) {
  const float sum = FluidCoreFLIP::expectedNeighbourWeight(0, 29, 0) +
                    6 * FluidCoreFLIP::expectedNeighbourWeight(1, 29, 0) +
                    12 * FluidCoreFLIP::expectedNeighbourWeight(2, 29, 0) +
                    8 * FluidCoreFLIP::expectedNeighbourWeight(3, 29, 0);
  // The measured values sum to 12.6758.
  EXPECT_NEAR(sum, 12.675f, 1e-3f);
  // The measured rows: row 29 changes little with the orientation, row 0 is small.
  EXPECT_FLOAT_EQ(FluidCoreFLIP::expectedNeighbourWeight(0, 29, 2), 1.956846f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::expectedNeighbourWeight(1, 29, 4), 0.997072f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::expectedNeighbourWeight(0, 0, 3), 0.034564f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::expectedNeighbourWeight(1, 0, 1), 0.033843f);
  // Rows and columns outside the table are clamped to it.
  EXPECT_FLOAT_EQ(FluidCoreFLIP::expectedNeighbourWeight(0, 40, -3), 1.955113f);
}

TEST_F(FlipConservation, AUniformBlockIsFullAndNeedsNoFlow) {
  const float still[3] = {0.0f, 0.0f, 0.0f};
  fillBlock(4, 14, still);
  transfer();
  for (int z = 4; z <= 5; ++z)
    for (int y = 4; y <= 5; ++y)
      for (int x = 4; x <= 5; ++x) {
        const int64_t v = voxel(x, y, z);
        // The classification makes deep liquid full; the transfer's own ratio is within 10% of 1.
        EXPECT_TRUE(solver.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kDeepLiquid);
        EXPECT_FLOAT_EQ(ratio(x, y, z), 1.0f);
        // Over-density of at most 10% asks for at most 0.1 x 5 x E of outflow; below 1 nothing (no tension).
        EXPECT_GE(target(x, y, z), 0.0f);
        EXPECT_LE(target(x, y, z), 0.1f * 5.0f * kE);
      }
  // Far from the liquid: nothing, and excluded from the relaxation without air.
  EXPECT_EQ(ratio(0, 0, 0), 0.0f);
  EXPECT_EQ(target(0, 0, 0), 0.0f);
  EXPECT_TRUE(solver.flipGrid.voxels.data[voxel(0, 0, 0)].flags & FluidCoreFLIP::kExcludedVoxel);
}

TEST_F(FlipConservation, TheTransferGivesTheRatioAndTargetOfItsFormulas) {
  // 68 particles at the centre of voxel (4, 4, 4): each weighs 2.25, and the neighbourhood is uncovered.
  for (int i = 0; i < 68; ++i) addAt(solver.liquid, 9.0f, 9.0f, 9.0f, 1.0f, 2.0f, 3.0f);
  transfer();
  const float expectedRatio = 68.0f * 2.25f / (8.0f * kE + 1e-6f);
  EXPECT_NEAR(target(4, 4, 4), (expectedRatio - 1.0f) * 5.0f * kE, 1e-2f);
  // Its neighbours are more than half full, so the classification makes it deep liquid of ratio 1.
  EXPECT_TRUE(solver.flipGrid.voxels.data[voxel(4, 4, 4)].flags & FluidCoreFLIP::kDeepLiquid);
  EXPECT_EQ(solver.flipGrid.floatA.data[voxel(4, 4, 4)], 1.0f);
  // A neighbour sees the particles at distance 1: weight 1.25 each, ratio below 1, no tension: no target.
  EXPECT_NEAR(solver.flipGrid.floatA.data[voxel(5, 4, 4)], 68.0f * 1.25f / (8.0f * kE + 1e-6f), 1e-4f);
  EXPECT_EQ(target(5, 4, 4), 0.0f);
  // The face kernel takes the velocities through the faces the particles reach.
  const BaseVoxel& v = solver.flipGrid.voxels.data[voxel(4, 4, 4)];
  EXPECT_FLOAT_EQ(v.vx, 1.0f);
  EXPECT_FLOAT_EQ(v.vy, 2.0f);
  EXPECT_FLOAT_EQ(v.vz, 3.0f);
}

TEST_F(FlipConservation, SurfaceTensionPullsAnUnderfilledVoxel) {
  solver.params.surfaceTension = 0.2f;
  solver.params.dropletBreak = 0.5f;
  for (int i = 0; i < 10; ++i) addAt(solver.liquid, 9.0f, 9.0f, 9.0f);
  transfer();
  const float s = 10.0f * 2.25f / (8.0f * kE + 1e-6f);
  EXPECT_NEAR(target(4, 4, 4), -(0.5f * 0.2f / solver.dt) * (1.0f - s), 1e-4f);
}

TEST_F(FlipConservation, ACoefficientIsTheRelaxationOverTheOpenFaces) {
  // Face weights 1, 2, 3 on every voxel: an interior voxel counts all six faces.
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i)
    solver.flipGrid.vectors.data[i] = {1.0f, 2.0f, 3.0f};
  const int64_t inner = voxel(3, 3, 3);
  solver.flipGrid.floatA.data[inner] = 0.0f;
  solver.prepareConservationCell(inner, 1, 1);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(solver.flipGrid.halfCells.data[inner].lock), 1.75f / 12.0f);
  // The ratio is raised to the floor first.
  EXPECT_FLOAT_EQ(solver.flipGrid.floatA.data[inner], 1e-6f);
  // Without the interior mark only the open faces count: lower x and upper z here.
  BaseVoxel& v = solver.flipGrid.voxels.data[inner];
  v.flags = (v.flags & ~(FluidCoreFLIP::kInterior | FluidCoreFLIP::kOpenFaces)) | 0x400 | 0x8000;
  solver.prepareConservationCell(inner, 1, 1);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(solver.flipGrid.halfCells.data[inner].lock), 1.75f / 4.0f);
  // No open face at all.
  v.flags &= ~FluidCoreFLIP::kOpenFaces;
  solver.prepareConservationCell(inner, 1, 1);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(solver.flipGrid.halfCells.data[inner].lock), 1000000.0f);
  // An excluded voxel keeps its word.
  v.flags |= FluidCoreFLIP::kExcludedVoxel;
  solver.flipGrid.halfCells.data[inner].lock = 7;
  solver.prepareConservationCell(inner, 1, 1);
  EXPECT_EQ(solver.flipGrid.halfCells.data[inner].lock, 7);
}

TEST_F(FlipConservation, TheSolveRemovesTheDivergenceOfTheLiquid) {
  // A block moving into itself: +x velocity on its lower half, -x on its upper half.
  uint32_t s = 1;
  for (int z = 4; z < 12; ++z)
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) {
        s = s * 1103515245u + 12345u;
        const float jitter = 0.1f * float((s >> 16) & 7) / 7.0f;
        addAt(solver.liquid, float(x) + 0.45f + jitter, float(y) + 0.5f, float(z) + 0.5f,
              x < 8 ? 2.0f : -2.0f);
      }
  solver.params.reflectionPrecision = 200;
  transfer();
  const int64_t n = solver.flipGrid.getVoxelCount();
  solver.distributeRange(n);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::solveConservationJob, nullptr);
  float worst = 0.0f;
  int liquidVoxels = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (solver.flipGrid.voxels.data[i].flags & FluidCoreFLIP::kExcludedVoxel) continue;
    if (!(solver.flipGrid.floatA.data[i] > 0.5f)) continue;
    ++liquidVoxels;
    const float residual = solver.voxelDivergence({&solver.flipGrid, i}) + solver.flipGrid.floatB.data[i];
    worst = std::max(worst, std::fabs(residual));
  }
  EXPECT_GT(liquidVoxels, 20);
  // 4 cells per second of convergence at the start; the relaxation leaves a small fraction of it.
  EXPECT_LT(worst, 0.05f);
}

TEST_F(FlipConservation, TheParticleUpdateBlendsPicAndFlip) {
  const float still[3] = {1.0f, 0.0f, 0.0f};
  fillBlock(4, 12, still);
  solver.params.reflectionPrecision = 0;
  solver.params.surfaceTension = 0.0f;
  transfer();
  // No relaxation and no surface tension: pure FLIP with no change keeps every velocity.
  solver.conservation();
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    ASSERT_FLOAT_EQ(solver.liquid.getVelocity(i)[0], 1.0f);
    ASSERT_FLOAT_EQ(solver.liquid.getVelocity(i)[2], 0.0f);
  }
  // A particle outside the grid is marked for removal and keeps its velocity.
  const int64_t lost = addAt(solver.liquid, -3.0f, 5.0f, 5.0f, 4.0f);
  solver.liquid.enableChannel(SimParticleSystemBase::ChFlag, true);
  transfer();
  solver.conservation();
  EXPECT_TRUE(FlipTest::flagsOf(solver.liquid, lost) & 0x4);
  EXPECT_EQ(solver.liquid.getVelocity(lost)[0], 4.0f);
}

TEST_F(FlipConservation, CellVelocitiesAverageAndSmoothByCounts) {
  // Voxel (0, 2, 2) holds two particles of x velocity 1 and 3; voxel (7, 2, 2), across the wrapping x face,
  // one particle of velocity 10.
  solver.params.wrapMask = 0x1 | 0x8;
  addAt(solver.liquid, 0.5f, 4.5f, 4.5f, 1.0f);
  addAt(solver.liquid, 1.5f, 4.5f, 4.5f, 3.0f);
  addAt(solver.liquid, 15.5f, 4.5f, 4.5f, 10.0f);
  solver.bindCellTable(&solver.liquid);
  ASSERT_TRUE(solver.resizeGridArray(solver.preSolveVelocity, solver.flipGrid.getVoxelCount()));
  solver.distributeRange(solver.flipGrid.getVoxelCount());
  solver.runMTJobProc(&solver, &FluidCoreFLIP::cellVelocityJob, nullptr);
  // (0, 2, 2): 6 x 2 x mean 2, plus the wrapped neighbour's 1 x 10, over 6 x 2 + 1.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxel(0, 2, 2)].vx, (6.0f * 2.0f * 2.0f + 10.0f) / 13.0f);
  // (7, 2, 2): 6 x 1 x 10 plus 2 x 2 from (0, 2, 2) through its +x face, over 6 + 2.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxel(7, 2, 2)].vx, (60.0f + 4.0f) / 8.0f);
  // (1, 2, 2) holds nothing: its neighbour (0, 2, 2) alone, with count 2.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxel(1, 2, 2)].vx, 2.0f);
  // Nothing near: 0.
  EXPECT_EQ(solver.flipGrid.voxels.data[voxel(4, 6, 6)].vx, 0.0f);
}

TEST_F(FlipConservation, TheVoxelPreparationClosesFacesToSolids) {
  solver.params.wrapMask = 0x1 | 0x8;
  solver.markVoxelSolid({&solver.flipGrid, voxel(4, 4, 4)});
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  const uint32_t beside = solver.flipGrid.voxels.data[voxel(3, 4, 4)].flags;
  EXPECT_FALSE(beside & (1u << (FluidCoreFLIP::kOpenShift + 3)));
  EXPECT_TRUE(beside & (1u << (FluidCoreFLIP::kOpenShift + 0)));
  EXPECT_FALSE(beside & FluidCoreFLIP::kInterior);
  // A boundary voxel without wrap keeps the face open but is not interior.
  const uint32_t floor = solver.flipGrid.voxels.data[voxel(2, 2, 0)].flags;
  EXPECT_TRUE(floor & (1u << (FluidCoreFLIP::kOpenShift + 2)));
  EXPECT_FALSE(floor & FluidCoreFLIP::kInterior);
  // With x wrapping, the x- face of x = 0 looks at x = mx - 1: a solid there closes it.
  solver.markVoxelSolid({&solver.flipGrid, voxel(7, 5, 5)});
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  EXPECT_EQ(solver.voxelNeighbour(voxel(0, 5, 5), 0), voxel(7, 5, 5));
  EXPECT_FALSE(solver.flipGrid.voxels.data[voxel(0, 5, 5)].flags & (1u << FluidCoreFLIP::kOpenShift));
  EXPECT_TRUE(solver.flipGrid.voxels.data[voxel(0, 4, 5)].flags & (1u << FluidCoreFLIP::kOpenShift));
}

TEST_F(FlipConservation, TheSceneInteractionSettlesSplashSizeDensityAndChannels) {
  struct Case {
    float birth, size;
  };
  for (const Case& c :
       {Case{8.0f, 0.5f}, Case{1.0f, 1.0f}, Case{0.5f, 1.0f}, Case{0.0f, 1.0f}, Case{64.0f, 0.25f}}) {
    solver.params.splashBirth = c.birth;
    solver.sceneInteraction();
    EXPECT_FLOAT_EQ(solver.splashCellSize, c.size) << c.birth;
  }
  struct Density {
    float in, out;
  };
  for (const Density& d : {Density{500.0f, 500.0f}, Density{999.0f, 999.0f}, Density{999.5f, 100000.0f},
                           Density{std::numeric_limits<float>::quiet_NaN(), 100000.0f}}) {
    solver.params.liquidDensity = d.in;
    solver.sceneInteraction();
    EXPECT_EQ(solver.params.liquidDensity, d.out) << d.in;
  }
  // WallCell: ocean fill with an open face turns it on (every entry -1), all six walls jammed turn it off.
  addAt(solver.liquid, 3.0f, 3.0f, 3.0f);
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 6.0f;
  solver.params.fillAsOcean = true;
  solver.params.wallMask = 0x1f;
  solver.sceneInteraction();
  ASSERT_TRUE(solver.liquid.hasChannel(SimParticleSystemBase::ChWallCell));
  int32_t code = 0;
  solver.liquid.getChannelValue(0, SimParticleSystemBase::ChWallCell, &code);
  EXPECT_EQ(code, -1);
  solver.params.wallMask = 0x3f;
  solver.sceneInteraction();
  EXPECT_FALSE(solver.liquid.hasChannel(SimParticleSystemBase::ChWallCell));
  // Colour, viscosity and texture coordinates follow the grid channels of the run (the mask of initCore).
  struct Switch {
    uint32_t mask;
    bool colour, viscosity, uvw;
  };
  for (const Switch& c : {Switch{0x80, true, false, false}, Switch{0x200, true, false, false},
                          Switch{0x400000, false, true, false}, Switch{0x1000000, false, false, true},
                          Switch{0x3c00380, true, true, true}, Switch{0, false, false, false}}) {
    solver.channelMask = c.mask;
    solver.sceneInteraction();
    EXPECT_EQ(solver.liquid.hasChannel(SimParticleSystemBase::ChColor), c.colour) << std::hex << c.mask;
    EXPECT_EQ(solver.liquid.hasChannel(SimParticleSystemBase::ChViscosity), c.viscosity)
        << std::hex << c.mask;
    EXPECT_EQ(solver.liquid.hasChannel(SimParticleSystemBase::ChTexUVW), c.uvw) << std::hex << c.mask;
  }
}

TEST_F(FlipConservation, TheInitialFillFillsBelowTheLevelNumberedByCell) {
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChID, true), 1);
  solver.gravityAxis = 2;
  solver.params.initialFillLevel = 10.4f;
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  ASSERT_EQ(solver.liquid.getCount(), 16 * 16 * 10);
  std::vector<int> seen(16 * 16 * 16, 0);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    float p[3];
    uint64_t id = 0;
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChPosition, p);
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChID, &id);
    const int x = int(p[0]), y = int(p[1]), z = int(p[2]);
    ASSERT_EQ(p[0], float(x) + 0.5f);
    ASSERT_EQ(p[2], float(z) + 0.5f);
    ASSERT_LT(z, 10);
    ASSERT_EQ(id, uint64_t((z * 16 + y) * 16 + x)) << i << " " << p[0] << " " << p[1] << " " << p[2];
    ++seen[size_t(id)];
  }
  for (int id = 0; id < 16 * 16 * 10; ++id) ASSERT_EQ(seen[size_t(id)], 1) << id;
  EXPECT_EQ(solver.liquid.nextId.load(), uint64_t(16 * 16 * 16));
}

TEST_F(FlipConservation, TheInitialFillLeavesSolidsAndFillsMarkedVoxels) {
  solver.gravityAxis = 2;
  solver.params.initialFillLevel = 0.0f;
  // A marked voxel without body records fills all its eight cells; a solid marked voxel stays empty.
  solver.flipGrid.voxels.data[voxel(1, 1, 5)].flags |= FluidCoreFLIP::kInitialFillVoxel;
  solver.flipGrid.voxels.data[voxel(2, 1, 5)].flags |= FluidCoreFLIP::kInitialFillVoxel;
  solver.markVoxelSolid({&solver.flipGrid, voxel(2, 1, 5)});
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  ASSERT_EQ(solver.liquid.getCount(), 8);
  for (int64_t i = 0; i < 8; ++i) {
    float p[3];
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChPosition, p);
    EXPECT_EQ(int(p[0]) / 2, 1);
    EXPECT_EQ(int(p[2]) / 2, 5);
  }
}

TEST_F(FlipConservation, TheSolveConvergesAgainstTheWallsOfATank) {
  // Walls of solid voxels on the sides and the floor; a block falling onto the floor.
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (x == 0 || x == 7 || y == 0 || y == 7 || z == 0)
          solver.markVoxelSolid({&solver.flipGrid, voxel(x, y, z)});
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  for (int z = 2; z < 10; ++z)
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 8; ++x)
        addAt(solver.liquid, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f, 0.0f, 0.0f, -5.0f);
  const int64_t n = solver.flipGrid.getVoxelCount();
  auto worstAfter = [&](int iterations) {
    solver.params.reflectionPrecision = iterations;
    transfer();
    solver.distributeRange(n);
    solver.runMTJobProc(&solver, &FluidCoreFLIP::solveConservationJob, nullptr);
    float worst = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
      if ((solver.flipGrid.voxels.data[i].flags & FluidCoreFLIP::kExcludedVoxel) ||
          !(solver.flipGrid.floatA.data[i] > 0.5f))
        continue;
      worst = std::max(
          worst, std::fabs(solver.voxelDivergence({&solver.flipGrid, i}) + solver.flipGrid.floatB.data[i]));
    }
    return worst;
  };
  const float before = worstAfter(0);
  // The floor stops the fall: 5 cells per second into the closed lower face.
  EXPECT_NEAR(before, 5.0f, 1e-4f);
  EXPECT_LT(worstAfter(30), 0.1f * before);
}

TEST_F(FlipConservation, TheSweepsGiveTheSameVelocitiesWithOrWithoutTheirRowLists) {
  // A tank with walls, a floor and a pillar inside it, liquid falling and swirling in it. The sweeps that
  // take every voxel row whole and work out every boundary face, and those that keep each row's span and its
  // boundary faces, on one job and on several, give bit for bit the velocities of Gauss-Seidel sweeps one
  // voxel row after the other: forwards and backwards in turn, the first as the step's parity says. Grids of
  // several shapes, the liquid below their top slices.
  const int sizes[][3] = {{16, 16, 16}, {18, 14, 12}, {14, 18, 10}};
  constexpr int kSweeps = 7;
  for (const auto& size : sizes) {
    SCOPED_TRACE(size[1]);
    FluidCoreFLIP s(nullptr);
    s.threadCount = 1;
    s.createJobs(nullptr, 1, nullptr, nullptr);
    s.initCore(size[0], size[1], size[2], 0);
    s.dt = 0.04f;
    s.params = solver.params;
    const int nx = s.voxelCounts[0], ny = s.voxelCounts[1], nz = s.voxelCounts[2];
    auto at = [&](int x, int y, int z) { return x + (y + int64_t(z) * ny) * nx; };
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          if (x == 0 || x == nx - 1 || y == 0 || y == ny - 1 || z == 0 || (x == 3 && y == 3 && z < 4))
            s.markVoxelSolid({&s.flipGrid, at(x, y, z)});
    s.runMTJobProc(&s, &FluidCoreFLIP::prepareCellsJob, nullptr);
    for (int z = 2; z < 2 * nz - 4; ++z)
      for (int y = 2; y < 2 * ny - 2; ++y)
        for (int x = 2; x < 2 * nx - 2; ++x)
          addAt(s.liquid, float(x) + 0.5f, float(y) + 0.3f, float(z) + 0.6f, float(y - ny) * 0.5f,
                float(nx - x) * 0.5f, -5.0f);
    s.preConservation();
    ASSERT_EQ(s.FluidCoreBase::stopFlag.load(), 0);
    const int64_t n = s.flipGrid.getVoxelCount();
    // The solve raises the density ratios it reads to a minimum: both are set back before each run.
    const std::vector<BaseVoxel> start(s.flipGrid.voxels.data, s.flipGrid.voxels.data + n);
    const std::vector<float> ratios(s.flipGrid.floatA.data, s.flipGrid.floatA.data + n);
    auto relax = [&](int jobs, bool lists, int sweeps) {
      std::copy(start.begin(), start.end(), s.flipGrid.voxels.data);
      std::copy(ratios.begin(), ratios.end(), s.flipGrid.floatA.data);
      s.threadCount = jobs;
      s.createJobs(nullptr, jobs, nullptr, nullptr);
      s.params.reflectionPrecision = sweeps;
      const int64_t rows = int64_t(ny) * nz;
      EXPECT_TRUE(s.relaxRowSpans.setSize(lists ? 2 * rows : 0));
      EXPECT_TRUE(s.relaxBoundaryStart.setSize(lists ? rows + 1 : 0));
      s.distributeRange(n);
      s.runMTJobProc(&s, &FluidCoreFLIP::solveConservationJob, nullptr);
      return std::vector<BaseVoxel>(s.flipGrid.voxels.data, s.flipGrid.voxels.data + n);
    };
    // The coefficients of a solve without sweeps, then the sweeps row by row.
    relax(1, false, 0);
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      const bool forward = (s.stats.stepCount % 2 == 1) != (sweep % 2 == 1);
      for (int k = 0; k < nz * ny; ++k) {
        const int64_t row = forward ? k : nz * ny - 1 - k;
        s.relaxConservationRow(forward ? row * nx : row * nx + nx - 1, nx, forward ? 1 : -1);
      }
    }
    const std::vector<BaseVoxel> sequential(s.flipGrid.voxels.data, s.flipGrid.voxels.data + n);
    int64_t changed = 0;
    for (int64_t i = 0; i < n; ++i)
      changed += std::memcmp(&sequential[size_t(i)], &start[size_t(i)], sizeof(BaseVoxel)) != 0;
    EXPECT_GT(changed, n / 4);
    const std::vector<BaseVoxel> whole = relax(1, false, kSweeps);
    EXPECT_EQ(std::memcmp(whole.data(), sequential.data(), sizeof(BaseVoxel) * size_t(n)), 0);
    for (int jobs : {1, 3}) {
      const std::vector<BaseVoxel> listed = relax(jobs, true, kSweeps);
      ASSERT_EQ(std::memcmp(listed.data(), sequential.data(), sizeof(BaseVoxel) * size_t(n)), 0)
          << jobs << " jobs";
      EXPECT_GT(s.relaxBoundary.count, 0);
    }
  }
}

}  // namespace

namespace {

class FlipFillUp : public FlipConservation {
 protected:
  void ocean(uint32_t walls) {
    solver.gravityAxis = 2;
    solver.params.liquid = 1;
    solver.params.initialFillLevel = 8.0f;
    solver.params.fillAsOcean = true;
    solver.params.wallMask = walls;
    solver.flags &= ~(FluidCoreBase::kGravity | FluidCoreBase::kExternalWind);
    solver.liquid.enableChannel(SimParticleSystemBase::ChWallCell, true);
  }
  int32_t wallCell(int64_t i) {
    int32_t code = 0;
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChWallCell, &code);
    return code;
  }
};

TEST_F(FlipFillUp, AllWallsJammedMakeNothing) {
  ocean(0x3f);
  solver.fillUpBoundary();
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

TEST_F(FlipFillUp, OpenSideFacesFillBelowTheLevel) {
  // Only the low x face is open: one particle per boundary cell below z = 8, at 0.1 into the cell.
  ocean(0x3f & ~0x1);
  solver.fillUpBoundary();
  ASSERT_EQ(solver.liquid.getCount(), 16 * 8);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    float p[3];
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChPosition, p);
    EXPECT_FLOAT_EQ(p[0], 0.1f);
    EXPECT_LT(p[2], 8.0f);
    // Face 0, then y and z of the cell.
    EXPECT_EQ(wallCell(i), int32_t(0 | (int(p[1]) << 4) | (int(p[2]) << 18)));
  }
  // A second pass finds every cell filled: nothing new.
  solver.fillUpBoundary();
  EXPECT_EQ(solver.liquid.getCount(), 16 * 8);
}

TEST_F(FlipFillUp, AFilledCellMarksItsNearestParticle) {
  ocean(0x3f & ~0x8);
  // Two particles in the high-x cell (15, 3, 2): the nearer to (15.9, 3.5, 2.5) gets the code.
  addAt(solver.liquid, 15.2f, 3.5f, 2.5f);
  addAt(solver.liquid, 15.8f, 3.4f, 2.5f);
  solver.liquid.enableChannel(SimParticleSystemBase::ChWallCell, true);
  const int32_t none = -1;
  solver.liquid.setChannelValue(0, SimParticleSystemBase::ChWallCell, &none, true);
  solver.liquid.setChannelValue(1, SimParticleSystemBase::ChWallCell, &none, true);
  solver.boundSystem.store(nullptr);
  solver.fillUpBoundary();
  EXPECT_EQ(wallCell(0), -1);
  EXPECT_EQ(wallCell(1), int32_t(3 | (3 << 4) | (2 << 18)));
  // That cell got no new particle; the others of the face below the level did (the neighbours of the two
  // listed particles within distance 1 excepted).
  EXPECT_LT(solver.liquid.getCount(), 2 + 16 * 8);
  EXPECT_GT(solver.liquid.getCount(), 2 + 16 * 8 - 4);
}

}  // namespace

namespace {

TEST_F(FlipConservation, SurfaceTensionPushesASparseParticleTowardsItsNeighbours) {
  // Droplet radius 0.5: neighbours within 1 cell, sphere volume 4.18879.
  solver.params.dropletRadius = 0.5f;
  solver.params.surfaceTension = 1.0f;
  solver.params.dropletBreak = 1.0f;
  const float strength = 1.0f / solver.dt * 0.01f;
  // Five neighbours on the +x side at 0.5: with itself six, more than the volume: density 1, g = 0.5
  // strength.
  addAt(solver.liquid, 8.2f, 8.5f, 8.5f);
  for (int k = 0; k < 5; ++k) addAt(solver.liquid, 8.7f, 8.5f, 8.5f);
  // A lone particle: its only neighbour is itself, which has no direction.
  const int64_t lone = addAt(solver.liquid, 3.0f, 3.0f, 3.0f);
  solver.bindCellTable(&solver.liquid);
  solver.distributeRange(solver.liquid.getCount());
  solver.runMTJobProc(&solver, &FluidCoreFLIP::surfaceTensionJob, nullptr);
  EXPECT_NEAR(solver.liquid.getVelocity(0)[0], 0.5f * strength, 1e-5f);
  EXPECT_EQ(solver.liquid.getVelocity(0)[1], 0.0f);
  // Each of the five sees five at distance 0 and one at -0.5: pushed along -x.
  EXPECT_NEAR(solver.liquid.getVelocity(1)[0], -0.5f * strength, 1e-5f);
  EXPECT_EQ(solver.liquid.getVelocity(lone)[0], 0.0f);
  // No tension, or no break-up: nothing moves.
  for (float* setting : {&solver.params.surfaceTension, &solver.params.dropletBreak}) {
    const float keep = *setting;
    *setting = 0.0f;
    solver.liquid.getVelocity(0)[0] = 0.0f;
    solver.runMTJobProc(&solver, &FluidCoreFLIP::surfaceTensionJob, nullptr);
    EXPECT_EQ(solver.liquid.getVelocity(0)[0], 0.0f);
    *setting = keep;
  }
}

}  // namespace
