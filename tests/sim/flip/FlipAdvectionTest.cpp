// The FLIP advection stage, the splash splat onto the voxel faces, and the channel read-out and copy-in.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "FlipTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;

namespace {

class FlipAdvection : public ::testing::Test {
 protected:
  void SetUp() override { prepare(solver, 4, 16); }

  static void prepare(FluidCoreFLIP& s, int threads, int cells) {
    s.threadCount = threads;
    s.createJobs(nullptr, threads, nullptr, nullptr);
    s.initCore(cells, cells, cells, 0);
    s.dt = 1.0f;
  }
  int64_t voxelIndex(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  void runSplat(SystemFLIPBase& system) {
    solver.runMTJobProc(&system, &SystemFLIPBase::splatVelocityToFaces, nullptr);
  }
  // Voxel records and face weights, to compare before and after.
  std::vector<float> gridState() {
    std::vector<float> out;
    for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) {
      const BaseVoxel& v = solver.flipGrid.voxels.data[i];
      const LmUtils::Vector& w = solver.flipGrid.vectors.data[i];
      out.insert(out.end(), {v.vx, v.vy, v.vz, w.x, w.y, w.z});
    }
    return out;
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipAdvection, SecondaryParticlesOutsideTheGridDieByTheirRules) {
  solver.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes | FluidCoreBase::kWetting;
  solver.params.foamOutsideLife = 1.5f;
  // Foam with ages: a fast one dies whatever its age; a slow one lives outside until its age passes the
  // outside lifetime.
  addAt(solver.foam, 15.0f, 5.0f, 5.0f, 600.0f);
  addAt(solver.foam, 15.0f, 5.0f, 5.0f, 10.0f);
  addAt(solver.foam, 15.0f, 5.0f, 5.0f, 10.0f);
  addAt(solver.foam, 5.0f, 5.0f, 5.0f, 1.0f);
  ASSERT_EQ(solver.foam.enableChannel(SimParticleSystemBase::ChAge, true), 1);
  const float old = 1.0f;
  solver.foam.setChannelValue(2, SimParticleSystemBase::ChAge, &old, false);
  // Splashes have no ages: one outside is lost.
  addAt(solver.splash, 15.0f, 5.0f, 5.0f, 10.0f);
  addAt(solver.splash, 5.0f, 5.0f, 5.0f, 1.0f);
  // Wet-map particles move only where the trace moves them and keep their velocity.
  addAt(solver.wetMap, 5.0f, 5.0f, 5.0f);
  ASSERT_EQ(solver.wetMap.enableChannel(SimParticleSystemBase::ChVelocity, true), 1);
  const float wetVelocity[3] = {7.0f, 8.0f, 9.0f};
  solver.wetMap.setChannelValue(0, SimParticleSystemBase::ChVelocity, wetVelocity, false);
  solver.advectParticles();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);

  EXPECT_EQ(flagsOf(solver.foam, 0) & 0x5u, 0x5u);
  EXPECT_EQ(flagsOf(solver.foam, 1) & 0x5u, 0x1u);
  EXPECT_EQ(flagsOf(solver.foam, 2) & 0x5u, 0x5u);
  EXPECT_EQ(flagsOf(solver.foam, 3) & 0x5u, 0x0u);
  EXPECT_EQ(solver.foam.slots[SimParticleSystemBase::ChAge].data[1], 1.0f);
  EXPECT_EQ(solver.foam.slots[SimParticleSystemBase::ChAge].data[2], 2.0f);
  EXPECT_FLOAT_EQ(solver.foam.getPosition(3)[0], 6.0f);
  EXPECT_FLOAT_EQ(solver.foam.getPosition(1)[0], 25.0f);
  EXPECT_EQ(flagsOf(solver.splash, 0) & 0x5u, 0x5u);
  EXPECT_EQ(flagsOf(solver.splash, 1) & 0x5u, 0x0u);
  EXPECT_EQ(solver.wetMap.getPosition(0)[0], 5.0f);
  EXPECT_EQ(solver.wetMap.getVelocity(0)[2], 9.0f);
  // The stage leaves the voxel lists unbound and the liquid channel released.
  EXPECT_EQ(solver.boundSystem.load(), nullptr);
  EXPECT_FALSE(solver.fullResLiquid.allocated);
}

TEST_F(FlipAdvection, AUniformFieldMovesTheLiquidAsTheClosedFormSays) {
  for (int threads : {1, 8}) {
    FluidCoreFLIP s(nullptr);
    prepare(s, threads, 32);
    s.dt = 0.5f;
    const float v[3] = {3.0f, 2.0f, -1.0f};
    std::vector<float> start;
    for (int z = 8; z < 24; z += 3)
      for (int y = 4; y < 20; y += 2)
        for (int x = 2; x < 24; x += 3) {
          const float p[3] = {float(x) + 0.3f, float(y) + 0.6f, float(z) + 0.1f};
          addAt(s.liquid, p[0], p[1], p[2], v[0], v[1], v[2]);
          start.insert(start.end(), p, p + 3);
        }
    ASSERT_EQ(s.liquid.enableChannel(SimParticleSystemBase::ChAge, true), 1);
    s.advectParticles();
    ASSERT_EQ(s.FluidCoreBase::stopFlag.load(), 0);
    const int64_t n = s.liquid.getCount();
    ASSERT_EQ(n * 3, int64_t(start.size()));
    for (int64_t i = 0; i < n; ++i) {
      const float* p = s.liquid.getPosition(i);
      for (int a = 0; a < 3; ++a) ASSERT_NEAR(p[a], start[size_t(3 * i + a)] + v[a] * 0.5f, 1e-4f) << threads;
      ASSERT_EQ(s.liquid.getVelocity(i)[0], 3.0f);
      ASSERT_EQ(flagsOf(s.liquid, i) & 0x7u, 0u);
      ASSERT_EQ(s.liquid.slots[SimParticleSystemBase::ChAge].data[i], 0.5f);
    }
    EXPECT_EQ(s.liquid.positionBackup.count, 0);
  }
}

// The homogenisation that ends the stage works from the particles as they moved: a pair found one cell apart
// at the previous positions blends its velocities by an eighth and each particle is drawn half its distance
// beyond one cell towards where the other ended its move.
TEST_F(FlipAdvection, TheHomogenisationStartsFromTheMovedParticles) {
  for (int threads : {1, 8}) {
    FluidCoreFLIP s(nullptr);
    prepare(s, threads, 16);
    s.dt = 0.1f;
    // To (6.3, 5.5, 5.5) and to (6.5, 7.1, 5.5): 1.6125 apart, sqrt(2.6).
    addAt(s.liquid, 5.5f, 5.5f, 5.5f, 8.0f, 0.0f, 0.0f);
    addAt(s.liquid, 6.5f, 5.5f, 5.5f, 0.0f, 16.0f, 0.0f);
    s.advectParticles();
    ASSERT_EQ(s.FluidCoreBase::stopFlag.load(), 0);
    // Each moves by (d - 1) / 2 = 0.30623 along (0.2, 1.6) / d.
    const float pull = (std::sqrt(2.6f) - 1.0f) * 0.5f / std::sqrt(2.6f);
    const float* a = s.liquid.getPosition(0);
    const float* b = s.liquid.getPosition(1);
    EXPECT_NEAR(a[0], 6.3f + 0.2f * pull, 1e-4f) << threads;
    EXPECT_NEAR(a[1], 5.5f + 1.6f * pull, 1e-4f) << threads;
    EXPECT_NEAR(b[0], 6.5f - 0.2f * pull, 1e-4f) << threads;
    EXPECT_NEAR(b[1], 7.1f - 1.6f * pull, 1e-4f) << threads;
    EXPECT_FLOAT_EQ(a[2], 5.5f);
    // v -= (v - v') / 8.
    EXPECT_FLOAT_EQ(s.liquid.getVelocity(0)[0], 7.0f);
    EXPECT_FLOAT_EQ(s.liquid.getVelocity(0)[1], 2.0f);
    EXPECT_FLOAT_EQ(s.liquid.getVelocity(1)[0], 1.0f);
    EXPECT_FLOAT_EQ(s.liquid.getVelocity(1)[1], 14.0f);
    // The snapshot is emptied for the next step, and a pass run on its own takes its own again.
    EXPECT_EQ(s.homogenizeData.count, 0);
    EXPECT_FALSE(s.homogenizeSnapshotTaken);
  }
}

TEST_F(FlipAdvection, LiquidLeavingTheGridIsNotKilled) {
  addAt(solver.liquid, 15.0f, 5.0f, 5.0f, 50.0f);
  solver.advectParticles();
  EXPECT_EQ(flagsOf(solver.liquid, 0) & 0x5u, 0x1u);
  EXPECT_FLOAT_EQ(solver.liquid.getPosition(0)[0], 65.0f);
}

TEST_F(FlipAdvection, AirVelocitiesAdvectThemselves) {
  solver.params.simulateAir = true;
  solver.dt = 0.5f;
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) solver.flipGrid.voxels.data[i].vx = 2.0f;
  solver.advectParticles();
  // A uniform field stays uniform away from the sides; the scratch is gone.
  EXPECT_FLOAT_EQ(solver.flipGrid.voxels.data[voxelIndex(4, 4, 4)].vx, 2.0f);
  EXPECT_EQ(solver.cellColour.count, 0);
}

TEST_F(FlipAdvection, ResimulationMovesOnlyResimulatedSystemsAndKeepsTheLiquidChannel) {
  solver.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes | FluidCoreBase::kGridResimulation;
  solver.params.resimulateFoam = true;
  solver.params.resimulateSplashes = false;
  addAt(solver.foam, 5.0f, 5.0f, 5.0f, 1.0f);
  addAt(solver.splash, 5.0f, 5.0f, 5.0f, 1.0f);
  const int box[6] = {0, 0, 0, 16, 16, 16};
  const float transform[12] = {};
  ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
  solver.advectParticles();
  EXPECT_FLOAT_EQ(solver.foam.getPosition(0)[0], 6.0f);
  EXPECT_EQ(solver.splash.getPosition(0)[0], 5.0f);
  EXPECT_TRUE(solver.fullResLiquid.allocated);
}

TEST_F(FlipAdvection, SplashesSplatIntoOpenVoxelsOnly) {
  solver.flags |= FluidCoreBase::kSplashes;
  // Voxel (2, 2, 2): its particle sits a quarter into it along x.
  addAt(solver.splash, 4.5f, 5.0f, 5.0f, 4.0f, 0.0f, 0.0f);
  addAt(solver.splash, 9.0f, 9.0f, 9.0f, 4.0f, 0.0f, 0.0f);
  const float size = 0.5f;
  solver.splash.setChannelValue(0, SimParticleSystemBase::ChSize, &size, true);
  const std::vector<float> before = gridState();

  solver.params.mistToAir = 0.0f;
  runSplat(solver.splash);
  EXPECT_EQ(gridState(), before);

  // The second particle's voxel has a closed face; the first one's +x neighbour too.
  solver.flipGrid.voxels.data[voxelIndex(4, 4, 4)].flags &= ~0x400000u;
  solver.flipGrid.voxels.data[voxelIndex(3, 2, 2)].flags &= ~0x400000u;
  solver.params.mistToAir = 2.0f;
  runSplat(solver.splash);
  const float m = size * size * size * 2.0f;
  const BaseVoxel& own = solver.flipGrid.voxels.data[voxelIndex(2, 2, 2)];
  const LmUtils::Vector& weight = solver.flipGrid.vectors.data[voxelIndex(2, 2, 2)];
  EXPECT_FLOAT_EQ(own.vx, 4.0f * 0.75f * m);
  EXPECT_FLOAT_EQ(weight.x, 0.75f * m);
  EXPECT_FLOAT_EQ(weight.y, 0.5f * m);
  EXPECT_EQ(solver.flipGrid.vectors.data[voxelIndex(3, 2, 2)].x, 0.0f);
  // Its +y neighbour is open and takes the y share.
  EXPECT_FLOAT_EQ(solver.flipGrid.vectors.data[voxelIndex(2, 3, 2)].y, 0.5f * m);
  EXPECT_EQ(solver.flipGrid.vectors.data[voxelIndex(4, 4, 4)].x, 0.0f);
  EXPECT_EQ(solver.flipGrid.vectors.data[voxelIndex(5, 4, 4)].x, 0.0f);
}

// ------------------------------------------------------------------------------------------------------------
// Channel read-out and copy-in.

class FlipChannels : public FlipAdvection {
 protected:
  // A dense output over the 16-cell box.
  GridChannelProxy<float> output() {
    GridChannelProxy<float> h;
    const int box[6] = {0, 0, 0, 16, 16, 16};
    const float transform[12] = {};
    EXPECT_TRUE(h.allocate(box, transform));
    return h;
  }
  static float at(const GridChannelProxy<float>& h, int x, int y, int z) {
    return h.getDenseData()[x + 16 * (y + 16 * z)];
  }
};

TEST_F(FlipChannels, VelocityAveragesTheVoxelsAroundEachCell) {
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) solver.flipGrid.voxels.data[voxelIndex(x, y, z)].vx = float(x + 1);
  GridChannelProxy<float> h = output();
  float lo = 0.0f, hi = 0.0f;
  ASSERT_TRUE(solver.getGridChannelFromCore(4, &h, &lo, &hi));
  // x = 0: voxel 0 alone; x = 1: voxel 0; x = 2: voxels 0 and 1; the last cell, 15: voxel 7.
  EXPECT_EQ(at(h, 0, 3, 5), 1.0f);
  EXPECT_EQ(at(h, 1, 3, 5), 1.0f);
  EXPECT_EQ(at(h, 2, 3, 5), 1.5f);
  EXPECT_EQ(at(h, 14, 0, 0), 7.5f);
  EXPECT_EQ(at(h, 15, 0, 0), 8.0f);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 8.0f);
  // The speed: the range alone, without an output.
  ASSERT_TRUE(solver.getGridChannelFromCore(3, nullptr, &lo, &hi));
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 8.0f);
  EXPECT_FALSE(solver.getGridChannelFromCore(0, &h, &lo, &hi));
  EXPECT_FALSE(solver.getGridChannelFromCore(11, &h, &lo, &hi));
}

TEST_F(FlipChannels, PackedColourAndItsRange) {
  addAt(solver.liquid, 4.0f, 4.0f, 4.0f);
  GridChannelProxy<float> h = output();
  float lo = 0.0f, hi = 0.0f;
  EXPECT_FALSE(solver.getGridChannelFromCore(18, &h, &lo, &hi));
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  ASSERT_TRUE(solver.cellColour.setSize(16 * 16 * 16));
  for (LmUtils::Vector& c : solver.cellColour) c = {1.0f, 0.0f, 0.0f};
  ASSERT_TRUE(solver.getGridChannelFromCore(18, &h, &lo, &hi));
  uint32_t low, high, word;
  memcpy(&low, &lo, sizeof(low));
  memcpy(&high, &hi, sizeof(high));
  memcpy(&word, &h.getDenseData()[123], sizeof(word));
  EXPECT_EQ(low, 0xFF0000u);
  EXPECT_EQ(high, 0xFF0000u);
  EXPECT_EQ(word, 0xFF0000u);
  // Bytes merge one by one: a green cell widens only the green byte's maximum and the red byte's minimum.
  solver.cellColour.data[7] = {0.0f, 1.0f, 0.0f};
  ASSERT_TRUE(solver.getGridChannelFromCore(18, &h, &lo, &hi));
  memcpy(&low, &lo, sizeof(low));
  memcpy(&high, &hi, sizeof(high));
  EXPECT_EQ(low, 0x000000u);
  EXPECT_EQ(high, 0xFFFF00u);
  ASSERT_TRUE(solver.getGridChannelFromCore(8, &h, &lo, &hi));
  EXPECT_EQ(at(h, 7, 0, 0), 1.0f);
  EXPECT_EQ(hi, 1.0f);
}

TEST_F(FlipChannels, DiagnosticsNeedAMode) {
  GridChannelProxy<float> h = output();
  float lo = 0.0f, hi = 0.0f;
  solver.params.zeroMassRange = 0;
  EXPECT_FALSE(solver.getGridChannelFromCore(2, &h, &lo, &hi));
  h.getDenseData()[5] = 3.0f;
  solver.params.zeroMassRange = 6;
  ASSERT_TRUE(solver.getGridChannelFromCore(2, &h, &lo, &hi));
  EXPECT_EQ(h.getDenseData()[5], 0.0f);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  // Mode 1: the solid count of the voxel holding the cell.
  solver.flipGrid.voxels.data[voxelIndex(1, 0, 0)].flags |= 3;
  solver.params.zeroMassRange = 1;
  ASSERT_TRUE(solver.getGridChannelFromCore(2, &h, &lo, &hi));
  EXPECT_EQ(at(h, 2, 1, 1), 3.0f);
  EXPECT_EQ(at(h, 4, 1, 1), 0.0f);
  EXPECT_EQ(hi, 3.0f);
  // Mode 2: an interior voxel's divergence, its faces against those of its upper neighbours.
  solver.flipGrid.voxels.data[voxelIndex(2, 2, 2)].vx = 1.0f;
  solver.flipGrid.voxels.data[voxelIndex(3, 2, 2)].vx = 4.0f;
  solver.params.zeroMassRange = 2;
  ASSERT_TRUE(solver.getGridChannelFromCore(2, &h, &lo, &hi));
  EXPECT_EQ(at(h, 4, 4, 4), -3.0f);
  EXPECT_EQ(at(h, 6, 5, 5), 4.0f);
}

TEST_F(FlipChannels, LiquidComesFromTheParticlesOrTheHeldChannel) {
  GridChannelProxy<float> h = output();
  float lo = 0.0f, hi = 0.0f;
  EXPECT_FALSE(solver.getGridChannelFromCore(1, nullptr, &lo, &hi));
  // No particles: an empty liquid.
  ASSERT_TRUE(solver.getGridChannelFromCore(1, &h, &lo, &hi));
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  // A resimulation holds the liquid of the frames it reads: the channel is copied, and its range cached in
  // the output.
  const int box[6] = {0, 0, 0, 16, 16, 16};
  const float transform[12] = {};
  ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
  for (int64_t i = 0; i < 16 * 16 * 16; ++i) solver.fullResLiquid.getDenseData()[i] = float(i % 5) * 0.25f;
  solver.flags |= FluidCoreBase::kGridResimulation;
  ASSERT_TRUE(solver.getGridChannelFromCore(1, &h, &lo, &hi));
  solver.flags &= ~FluidCoreBase::kGridResimulation;
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
  EXPECT_EQ(h.min, 0.0f);
  EXPECT_EQ(h.max, 1.0f);
  EXPECT_EQ(h.getDenseData()[7], 0.5f);
}

// A liquid up to z = 8, one particle per cell centre. The solver's own grid, built for its spray, reaches a
// cell above the top particles at 7.5: 8.5. The frame's liquid reaches half a cell above them, 8, where the
// liquid ends, whether the solver holds its grid or not, and leaves the solver's surface bits as they were.
TEST_F(FlipChannels, TheFramesLiquidEndsHalfACellAboveTheParticlesWhateverTheSolverHolds) {
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) addAt(solver.liquid, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
  auto level = [](const GridChannelProxy<float>& g, int x, int y) {
    for (int z = 0; z + 1 < 16; ++z) {
      const float a = g.getValueAt(x, y, z), b = g.getValueAt(x, y, z + 1);
      if (a > 0.5f && b <= 0.5f) return float(z) + (0.5f - a) / (b - a);
    }
    return -1.0f;
  };
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "the solver's grid held" : "no grid held");
    if (held) {
      solver.buildFullResLiquid();
      ASSERT_TRUE(solver.fullResLiquid.allocated);
    }
    std::vector<uint32_t> bits;
    for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i)
      bits.push_back(solver.flipGrid.voxels.data[i].flags);
    GridChannelProxy<float> h = output();
    float lo = 0.0f, hi = 0.0f;
    ASSERT_TRUE(solver.getGridChannelFromCore(1, &h, &lo, &hi));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{7, 9}, std::pair{15, 15}}) {
      EXPECT_NEAR(level(h, x, y), 8.0f, 0.1f) << x << " " << y;
      if (held) {
        EXPECT_NEAR(level(solver.fullResLiquid, x, y), 8.5f, 0.1f) << x << " " << y;
      }
    }
    if (held) {
      for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i)
        ASSERT_EQ(solver.flipGrid.voxels.data[i].flags, bits[size_t(i)]) << i;
    }
  }
}

TEST_F(FlipChannels, CopyInTakesLiquidAndCompleteVelocities) {
  const int box[6] = {0, 0, 0, 16, 16, 16};
  const float transform[12] = {};
  GridChannelProxy<float> handles[26];
  for (int id : {1, 4, 5}) {
    ASSERT_TRUE(handles[id].allocate(box, transform));
    for (int64_t i = 0; i < 16 * 16 * 16; ++i) handles[id].getDenseData()[i] = 0.5f;
  }
  solver.copyGridChannelsToCore(0x32, handles, {16, 16, 16});
  // Only x and y given: no velocity; the liquid marks its voxels present and partly filled.
  EXPECT_EQ(solver.flipGrid.voxels.data[voxelIndex(1, 1, 1)].vx, 0.0f);
  EXPECT_EQ(solver.flipGrid.floatA.data[voxelIndex(1, 1, 1)], 1.0f);
  EXPECT_TRUE(solver.flipGrid.voxels.data[voxelIndex(1, 1, 1)].flags & FluidCoreFLIP::kPartialLiquid);

  ASSERT_TRUE(handles[6].allocate(box, transform));
  for (int64_t i = 0; i < 16 * 16 * 16; ++i) handles[6].getDenseData()[i] = 0.0f;
  // Cell (3, 5, 1) holds voxel (1, 2, 0)'s velocity.
  handles[4].getDenseData()[3 + 16 * (5 + 16 * 1)] = 7.0f;
  solver.copyGridChannelsToCore(0x72, handles, {16, 16, 16});
  EXPECT_EQ(solver.flipGrid.voxels.data[voxelIndex(1, 2, 0)].vx, 7.0f);
  EXPECT_EQ(solver.flipGrid.voxels.data[voxelIndex(1, 2, 1)].vx, 0.5f);
  // A frame of another size is not copied.
  handles[4].getDenseData()[3 + 16 * (5 + 16 * 1)] = 9.0f;
  solver.copyGridChannelsToCore(0x72, handles, {16, 16, 8});
  EXPECT_EQ(solver.flipGrid.voxels.data[voxelIndex(1, 2, 0)].vx, 7.0f);
}

TEST_F(FlipChannels, CopyInSkipsAChannelShorterThanTheGrid) {
  const int small[6] = {0, 0, 0, 4, 4, 4};
  const float transform[12] = {};
  GridChannelProxy<float> handles[26];
  ASSERT_TRUE(handles[1].allocate(small, transform));
  for (int64_t i = 0; i < 64; ++i) handles[1].getDenseData()[i] = 1.0f;
  for (int id : {4, 5, 6}) {
    ASSERT_TRUE(handles[id].allocate(small, transform));
    for (int64_t i = 0; i < 64; ++i) handles[id].getDenseData()[i] = 3.0f;
  }
  const size_t mark = KyxTest::logMark();
  solver.copyGridChannelsToCore(0x72, handles, {16, 16, 16});
  EXPECT_NE(KyxTest::logSince(mark).find("copyGridChannelsToCore: channel 1"), std::string::npos);
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) {
    ASSERT_EQ(solver.flipGrid.voxels.data[i].vx, 0.0f);
    ASSERT_EQ(solver.flipGrid.voxels.data[i].flags & FluidCoreFLIP::kPartialLiquid, 0u);
  }
}

}  // namespace

namespace {

TEST_F(FlipChannels, OceanFillsSolidCellsUpToTheLevel) {
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 8.0f;
  solver.params.fillAsOcean = true;
  solver.gravityAxis = 2;
  // Cells x = 0 and 1 lie in solid voxels; x = 2 is liquid up to z = 9, except one cell.
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y) solver.flipGrid.voxels.data[voxelIndex(0, y, z)].flags |= 1;
  GridChannelProxy<float> h = output();
  float* d = h.getDenseData();
  for (int64_t i = 0; i < 16 * 16 * 16; ++i) d[i] = 0.0f;
  for (int z = 0; z <= 9; ++z)
    for (int y = 0; y < 16; ++y) d[2 + 16 * (y + 16 * z)] = 1.0f;
  d[2 + 16 * (6 + 16 * 3)] = 0.2f;
  solver.adjustForOcean(h);
  struct Case {
    int x, y, z;
    float value;
  };
  // At the level h is 0.5; above it nothing changes; below it a full open neighbour gives 1, a neighbour at
  // most half full leaves the cell, and a cell with no open neighbour becomes full.
  for (const Case& c : {Case{1, 5, 8, 0.5f}, Case{1, 5, 9, 0.0f}, Case{1, 5, 3, 1.0f}, Case{1, 6, 3, 0.0f},
                        Case{0, 5, 3, 1.0f}, Case{2, 5, 3, 1.0f}, Case{3, 5, 3, 0.0f}})
    EXPECT_EQ(at(h, c.x, c.y, c.z), c.value) << c.x << " " << c.y << " " << c.z;
}

}  // namespace
