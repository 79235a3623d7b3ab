// Stage results checked against values worked out from their formulas: gravity and buoyancy, the ocean
// push, smoke dissipation, random velocity, the classic vorticity push, the wavelet band filters and energy,
// and the divergence the relaxations leave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "GridStageRunner.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/WaveletFilters.h"

namespace {

constexpr uint32_t kSmokeAndFuel = 0x4 | 0x400;

// G = gravity x dt / cellSize; velocity -= G x C with C = F - 1 + smoke x smoke_bcy + fuel x fuel_bcy
// (liquid: 1 / (F x lqdens + 1 - F) - 1).
TEST(GridValues, GravityAndBuoyancy) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 4, 4, kSmokeAndFuel));
  s.dt = 0.1f;
  s.params.cellSize = 0.5f;
  s.params.gravity = {0.0f, 0.0f, -9.8f};
  s.params.smokeBuoyancy = 0.4f;
  s.params.fuelBuoyancy = -0.2f;
  const int64_t hot = s.getVoxelIndex(1, 1, 1), cold = s.getVoxelIndex(2, 2, 2);
  s.voxelGrid.floatA.data[hot] = 2.0f;
  s.channels[2].data[hot] = 0.5f;
  s.channels[10].data[hot] = 1.5f;
  s.voxelGrid.floatA.data[cold] = 0.5f;
  s.voxelGrid.voxels.data[cold].vx = 3.0f;
  s.applyGravity(-1);
  // G = (0, 0, -1.96); hot: C = 1 + 0.2 - 0.3 = 0.9; cold: C = -0.5.
  EXPECT_NEAR(s.voxelGrid.voxels.data[hot].vz, 1.96f * 0.9f, 1e-5f);
  EXPECT_NEAR(s.voxelGrid.voxels.data[cold].vz, -0.98f, 1e-5f);
  EXPECT_EQ(s.voxelGrid.voxels.data[cold].vx, 3.0f);

  // Liquid: a full cell of density 1000 sinks with C = 1/1000 - 1, an empty one with C = 0 stays.
  GridTest::Harness l(1);
  FluidCoreGrid& q = *l.solver;
  q.params.liquid = 1;
  ASSERT_TRUE(q.initCore(4, 4, 4, 0x4));
  ASSERT_TRUE(q.liquidMode());
  q.dt = 0.1f;
  q.params.cellSize = 0.5f;
  q.params.gravity = {0.0f, 0.0f, -9.8f};
  q.params.liquidDensity = 1000.0f;
  for (int64_t i = 0; i < q.getVoxelCount(); ++i) q.voxelGrid.floatA.data[i] = 0.0f;
  q.voxelGrid.floatA.data[hot] = 1.0f;
  q.applyGravity(-1);
  EXPECT_NEAR(q.voxelGrid.voxels.data[hot].vz, -1.96f * 0.999f, 1e-5f);
  EXPECT_EQ(q.voxelGrid.voxels.data[cold].vz, 0.0f);
}

// Below an ocean fill level the border cells are pushed inwards by (fill - h) x |G| x 0.5 (method 0).
TEST(GridValues, OceanFillPushesTheBorderInwards) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  s.params.liquid = 1;
  ASSERT_TRUE(s.initCore(5, 5, 5, 0x4));
  s.dt = 0.1f;
  s.params.cellSize = 0.5f;
  s.params.gravity = {0.0f, 0.0f, -9.8f};
  s.params.liquidDensity = 1.0f;  // C = 0: only the ocean push moves cells
  s.params.initialFillLevel = 3.5f;
  s.params.fillAsOcean = true;
  s.params.reflectionType = 0;
  s.gravityAxis = 2;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.floatA.data[i] = 1.0f;
  s.applyGravity(-1);
  const float u = 1.96f * 0.5f;
  const BaseVoxel& low = s.voxelGrid.voxels.data[s.getVoxelIndex(0, 2, 1)];
  EXPECT_NEAR(low.vx, 2.5f * u, 1e-5f);
  EXPECT_EQ(low.vy, 0.0f);
  EXPECT_EQ(low.vz, 0.0f);
  const BaseVoxel& corner = s.voxelGrid.voxels.data[s.getVoxelIndex(4, 0, 0)];
  EXPECT_NEAR(corner.vx, -3.5f * u, 1e-5f);
  EXPECT_NEAR(corner.vy, 3.5f * u, 1e-5f);
  EXPECT_NEAR(corner.vz, 3.5f * u, 1e-5f);
  // Above the level, and inside the grid, nothing.
  EXPECT_EQ(s.voxelGrid.voxels.data[s.getVoxelIndex(0, 2, 4)].vx, 0.0f);
  EXPECT_EQ(s.voxelGrid.voxels.data[s.getVoxelIndex(2, 2, 1)].vx, 0.0f);
}

// smoke x (1 - smdiss)^(5 dt) in free cells.
TEST(GridValues, SmokeDissipation) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(3, 3, 3, 0x4));
  s.dt = 0.1f;
  s.params.smokeDissipation = 0.2f;
  const int64_t solid = s.getVoxelIndex(1, 1, 1);
  s.setCellSolid({1, 1, 1}, true, false);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.channels[2].data[i] = 2.0f;
  s.dissipateSmoke(-1);
  EXPECT_NEAR(s.channels[2].data[0], 2.0f * 0.894427191f, 1e-5f);
  EXPECT_EQ(s.channels[2].data[solid], 2.0f);
}

// The factor 1 - rand x 50 x dt x (p - 0.5) of a cell, p = fmod(phi t + r2, 1), phi = rndfrq x (2/3 + r1 x
// (1.5 - 2/3)), r1 and r2 the first two draws of the generator 1103515245 / 12345 from the cell's hash.
double randomFactor(int x, int y, int z, double rand, double frequency, double dt, double time) {
  uint32_t h = (uint32_t(x) + 13565u) * (uint32_t(z) + 75391u) * (uint32_t(y) + 914518u);
  h = ((h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10) ^ h) + 7u;
  const uint32_t first = h * 1103515245u + 12345u;
  const uint32_t second = first * 1103515245u + 12345u;
  const double r1 = float(double(first) / 4294967295.0);
  const double r2 = double(second) / 4294967295.0;
  const double phi = frequency * (2.0 / 3.0 + r1 * (1.5 - 2.0 / 3.0));
  const double p = std::fmod(phi * time + r2, 1.0);
  return 1.0 - rand * 50.0 * dt * (p - 0.5);
}

TEST(GridValues, RandomVelocityScalesEachCellByItsFactor) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 3, 5, 0x4));
  s.dt = 0.05f;
  s.stats.simTime = 1.25;
  s.params.randomness = 0.4f;
  s.params.randomFrequency = 3.0f;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.voxels.data[i] = {0, 2.0f, -1.0f, 0.5f};
  s.applyRandomVelocity(-1);
  int changed = 0;
  for (const Vec3i c : {Vec3i{0, 0, 0}, Vec3i{3, 2, 4}, Vec3i{1, 2, 3}, Vec3i{2, 0, 1}}) {
    const double k = randomFactor(c.x, c.y, c.z, 0.4, 3.0, 0.05, 1.25);
    const BaseVoxel& v = s.voxelGrid.voxels.data[s.getVoxelIndex(c.x, c.y, c.z)];
    EXPECT_NEAR(v.vx, 2.0 * k, 1e-5) << c.x << c.y << c.z;
    EXPECT_NEAR(v.vy, -1.0 * k, 1e-5);
    EXPECT_NEAR(v.vz, 0.5 * k, 1e-5);
    changed += v.vx != 2.0f;
  }
  EXPECT_GT(changed, 0);
}

// vy = c x^2: omega = (0, 0, 4 c x), |omega| grows along +x with gradient 8c, so the push is
// (1, 0, 0) x omega dt vorticity 30 = (0, -4 c x dt vorticity 30, 0).
TEST(GridValues, ClassicVorticityPush) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(8, 8, 8, 0x4));
  s.dt = 0.05f;
  s.params.vorticity = 0.5f;
  const float c = 0.1f;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i p = s.getVoxelCoords(i);
    s.voxelGrid.voxels.data[i].vy = c * float(p.x * p.x);
  }
  s.confineVorticity(-1);
  for (int x = 2; x < 6; ++x) {
    const BaseVoxel& v = s.voxelGrid.voxels.data[s.getVoxelIndex(x, 3, 4)];
    EXPECT_NEAR(v.vy, c * float(x * x) - 4.0f * c * float(x) * 0.05f * 0.5f * 30.0f, 1e-5f) << x;
    EXPECT_EQ(v.vx, 0.0f);
    EXPECT_EQ(v.vz, 0.0f);
  }
}

// The analysis coefficients of Cook and DeRose's wavelet noise (as published) come out of the downsampling
// filter one by one for a unit impulse: out[k] = a[p - 2k + 16].
const double kPublished[32] = {0.000334, -0.001528, 0.000410,  0.003545, -0.000938, -0.008233, 0.002172,
                               0.019120, -0.005040, -0.044412, 0.011655, 0.103311,  -0.025936, -0.243780,
                               0.033979, 0.655340,  0.655340,  0.033979, -0.243780, -0.025936, 0.103311,
                               0.011655, -0.044412, -0.005040, 0.019120, 0.002172,  -0.008233, -0.000938,
                               0.003546, 0.000410,  -0.001528, 0.000334};

TEST(GridValues, WaveletFilterCoefficients) {
  for (const int p : {40, 41}) {
    std::vector<float> impulse(81, 0.0f), coarse(41, -1.0f);
    impulse[size_t(p)] = 1.0f;
    waveletDownsample(impulse.data(), coarse.data(), 81, 1);
    for (int k = 0; k < 41; ++k) {
      const int m = p - 2 * k + 16;
      EXPECT_NEAR(coarse[size_t(k)], m >= 0 && m < 32 ? kPublished[m] : 0.0, 1e-7) << p << " " << k;
    }
  }
  // Upsampling: 3/4 and 1/4 of the two nearest coarse values, the last one repeated at the end.
  const float coarse[3] = {4.0f, 8.0f, 16.0f};
  float fine[5];
  waveletUpsample(coarse, fine, 5, 1);
  const float expected[5] = {5.0f, 7.0f, 10.0f, 14.0f, 16.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(fine[i], expected[i]) << i;
}

// A velocity of 1 in even and 2 in odd x columns: energy E = 0.5 |v|^2 alternates a = 0.5, b = 2 along x.
// Away from the x borders the low band is S^2 (Se a + So b), S = the sum of the coefficients (constant lines
// along y and z), Se and So the sums of those at even and odd positions; the energy read out is
// sqrt(2 |E - low|).
TEST(GridValues, WaveletEnergyOfAnAlternatingField) {
  GridTest::StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  s.flags |= FluidCoreGrid::kKeepWavelet;
  ASSERT_TRUE(s.initCore(40, 4, 4, 0x380004));
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    s.voxelGrid.destinations.data[i] = {(c.x & 1) ? 2.0f : 1.0f, 0.0f, 0.0f, 0.0f};
  }
  ASSERT_TRUE(run.run([&](int t) { s.computeWaveletEnergy(t); }));
  double even = 0.0, odd = 0.0;
  for (int m = 0; m < 32; ++m) (m % 2 == 0 ? even : odd) += kPublished[m];
  const double sum = even + odd;
  const double low = sum * sum * (even * 0.5 + odd * 2.0);
  for (const int x : {18, 20, 21}) {
    const double e = (x & 1) ? 2.0 : 0.5;
    const float energy = s.waveletAux[0].data[s.getVoxelIndex(x, 2, 1)];
    EXPECT_NEAR(energy, std::sqrt(2.0 * std::fabs(e - low)), 2e-4) << x;
  }
}

// On a random field in a closed box the central relaxations (methods 0 and 3) drive every cell's
// negCentralDivergence + D to zero within float rounding.
TEST(GridValues, RelaxationsReachTheirTolerance) {
  const struct { int method, iterations; } cases[] = {{0, 200}, {3, 800}};
  for (const auto& c : cases) {
    GridTest::StageRun run(2);
    FluidCoreGrid& s = *run.solver;
    ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
    s.setReflParams(false, c.method, c.iterations, true, 0);
    s.params.wallMask = 0x3f;
    uint32_t seed = 99u;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return float(double(seed) / 4294967295.0) * 2.0f - 1.0f;
    };
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      BaseVoxel& v = s.voxelGrid.voxels.data[i];
      v.vx = next();
      v.vy = next();
      v.vz = next();
    }
    ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, c.method, c.iterations, 0); }));
    double worst = 0.0;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const double d = s.negCentralDivergence({&s.voxelGrid, i}) + s.voxelGrid.floatB.data[i];
      worst = std::fmax(worst, std::fabs(d));
    }
    EXPECT_LT(worst, 1e-5) << "method " << c.method;
  }
}

}  // namespace
