// The grid solver's cell services: the neighbour rule, solid marking, forces, sampling and source injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/core/bodies/HitPoint.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/GridTestSupport.h"

namespace {

using GridTest::Harness;
using LmUtils::Vector;

// Checks cell services on grids so small that the expected index, flag or value can be worked out
// by hand. The base fixture builds a 5 x 4 x 3 grid for each test; one subclass fills it with a
// linear field to sample, the other builds sources to inject. The tests write the solver's arrays
// directly, call a service and read the arrays back, so they depend on the array layout and the
// flag bits. A flag word holds the solid count in its lowest bits, one open bit per direction in
// bits 10 to 15 (this mask) and the face marks from bit 16.
constexpr uint32_t kOpenAll = 0xFC00;

class GridCells : public ::testing::Test {
 protected:
  // Mask bits 2 and 7 request the channels that the later tests use as smoke and colour. A failed
  // assertion here keeps the test body from running on a grid that was not built.
  void SetUp() override { ASSERT_TRUE(s.initCore(5, 4, 3, 0x4 | 0x80)); }
  uint32_t flagsAt(int x, int y, int z) { return s.voxelGrid.voxels.data[s.getVoxelIndex(x, y, z)].flags; }
  int64_t at(int x, int y, int z) { return s.getVoxelIndex(x, y, z); }

  Harness h{2};
  // The reference binds while the fixture is constructed, so h has to be declared before it.
  FluidCoreGrid& s = *h.solver;
};

TEST_F(GridCells, IndexingOfTheGrid) {
  // x runs fastest, then y, then z, so with 5 x 4 cells per layer this is 3 + 10 + 20 = 33, the
  // index that is turned back into coordinates next.
  EXPECT_EQ(s.getVoxelIndex(3, 2, 1), 3 + 2 * 5 + 1 * 20);
  const Vec3i c = s.getVoxelCoords(33);
  EXPECT_EQ(c.x, 3);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.z, 1);
  EXPECT_FALSE(s.isInGrid(-1, 0, 0));
  EXPECT_FALSE(s.isInGrid(5, 0, 0));
  EXPECT_TRUE(s.isInGrid(Vec3i{4, 3, 2}));
  const Vec3i top = s.getMaxVoxelCoords();
  EXPECT_EQ(top.x, 4);
  EXPECT_EQ(top.z, 2);
}

// Directions 0, 1, 2 step down in x, y, z and 3, 4, 5 step up. Bit d of the wrap mask lets face d
// wrap, so 0x9 (bits 0 and 3) joins both x faces while 0x4 opens the low z face only.
TEST_F(GridCells, NeighbourRule) {
  struct Case {
    Vec3i cell;
    int direction;
    uint32_t wrap;
    Vec3i neighbour;
  };
  const Case cases[] = {
      {{2, 1, 1}, 0, 0, {1, 1, 1}},    // interior
      {{2, 1, 1}, 4, 0, {2, 2, 1}},    //
      {{0, 1, 1}, 0, 0, {0, 1, 1}},    // a wall: the cell itself
      {{4, 3, 2}, 5, 0, {4, 3, 2}},    //
      {{0, 1, 1}, 0, 0x9, {4, 1, 1}},  // wrapping x faces
      {{4, 1, 1}, 3, 0x9, {0, 1, 1}},  //
      {{1, 2, 0}, 2, 0x4, {1, 2, 2}},  // only the low z face wraps
      {{1, 2, 2}, 5, 0x4, {1, 2, 2}},  //
  };
  for (const Case& c : cases) {
    // The mask stays set on the solver between rounds, so each case sets its own, including the
    // zero ones.
    s.setWrapMask(int32_t(c.wrap));
    EXPECT_EQ(s.getNeighbourIndex(at(c.cell.x, c.cell.y, c.cell.z), c.direction),
              at(c.neighbour.x, c.neighbour.y, c.neighbour.z))
        << c.cell.x << c.cell.y << c.cell.z << " d" << c.direction << " wrap " << c.wrap;
  }
}

TEST_F(GridCells, EveryMarkNeedsItsUnmark) {
  const GridVoxelRef cell = {&s.voxelGrid, at(2, 1, 1)};
  const uint32_t fresh = flagsAt(2, 1, 1);
  // The call returns the flags as they were before the mark: the first returns the fresh word, the
  // second a count of 1 while the cell already holds 2.
  EXPECT_EQ(s.markVoxelSolid(cell), fresh);
  EXPECT_EQ(s.markVoxelSolid(cell) & FluidCoreGrid::kSolidCountMask, 1u);
  EXPECT_EQ(flagsAt(2, 1, 1) & FluidCoreGrid::kSolidCountMask, 2u);
  // The neighbours see a closed face towards the cell and are no longer interior.
  EXPECT_EQ(flagsAt(1, 1, 1) & kOpenAll, kOpenAll & ~(1u << (10 + 3)));
  // A face bit belongs to the cell that looks through it: (2, 2, 1) sees the marked cell in
  // direction 1, low y, and so loses bit 11.
  EXPECT_EQ(flagsAt(2, 2, 1) & kOpenAll, kOpenAll & ~(1u << (10 + 1)));
  EXPECT_FALSE(flagsAt(1, 1, 1) & FluidCoreGrid::kInterior);

  // A non-zero value shows when the cell's data is reset: the first release leaves a count of 1
  // and must keep the 3, and only the release that brings the count to 0 clears it and reopens the
  // neighbours' faces.
  s.voxelGrid.extraFloat.data[cell.index] = 3.0f;
  s.releaseVoxel(cell);
  EXPECT_TRUE(FluidCoreGrid::isSolid(flagsAt(2, 1, 1)));
  EXPECT_EQ(flagsAt(1, 1, 1) & kOpenAll, kOpenAll & ~(1u << (10 + 3)));
  EXPECT_EQ(s.voxelGrid.extraFloat.data[cell.index], 3.0f);
  s.releaseVoxel(cell);
  EXPECT_FALSE(FluidCoreGrid::isSolid(flagsAt(2, 1, 1)));
  EXPECT_EQ(flagsAt(1, 1, 1) & kOpenAll, kOpenAll);
  EXPECT_EQ(flagsAt(2, 2, 1) & kOpenAll, kOpenAll);
  EXPECT_EQ(s.voxelGrid.extraFloat.data[cell.index], 0.0f);
  EXPECT_EQ(s.voxelGrid.floatB.data[cell.index], 0.0f);
}

TEST_F(GridCells, MarkingAWallCellClosesItsOwnWallSide) {
  const GridVoxelRef cell = {&s.voxelGrid, at(0, 1, 1)};
  // Going by the flags, this call closes faces and releaseVoxel opens them again. At x = 0 the low
  // x neighbour is the cell itself, so its own bit 10 closes along with bit 10 of (1, 1, 1), which
  // looks at it.
  s.unmarkVoxel(cell);
  EXPECT_FALSE(flagsAt(0, 1, 1) & (1u << 10));
  EXPECT_FALSE(flagsAt(1, 1, 1) & (1u << 10));
  s.releaseVoxel(cell);
  EXPECT_TRUE(flagsAt(0, 1, 1) & (1u << 10));
  EXPECT_TRUE(flagsAt(1, 1, 1) & (1u << 10));
}

TEST_F(GridCells, SetCellSolid) {
  EXPECT_FALSE(s.setCellSolid({5, 0, 0}, true, true));
  EXPECT_FALSE(s.occupyVoxel({0, -1, 0}, true, false));
  // The third argument adds the extra mark next to the solid count. Clearing with both arguments
  // false, further down, has to remove the count and the mark together.
  EXPECT_TRUE(s.occupyVoxel({2, 2, 2}, true, true));
  EXPECT_EQ(flagsAt(2, 2, 2) & (FluidCoreGrid::kSolidCountMask | FluidCoreGrid::kExtraSolidMark),
            1u | FluidCoreGrid::kExtraSolidMark);
  // Bit 15 of (2, 2, 1) is its high z face, the one that looks at the cell just filled.
  EXPECT_FALSE(flagsAt(2, 2, 1) & (1u << (10 + 5)));
  EXPECT_TRUE(s.setCellSolid({2, 2, 2}, false, false));
  EXPECT_EQ(flagsAt(2, 2, 2) & (FluidCoreGrid::kSolidCountMask | FluidCoreGrid::kExtraSolidMark), 0u);
  EXPECT_TRUE(flagsAt(2, 2, 1) & (1u << (10 + 5)));
}

TEST_F(GridCells, FaceStates) {
  s.setBoundarySide(4, 0);
  EXPECT_EQ(s.params.wallMask, 0x10u);
  // State 0 sets the face's bit in the wall mask and state 2 clears it: face 1 adds 0x2, face 4
  // drops the 0x10 set above, which leaves 0x2.
  s.setFaceState(1, 0);
  s.setFaceState(4, 2);
  EXPECT_EQ(s.params.wallMask, 0x2u);
  // An unknown state (7) and a face beyond the six (9) must leave the mask as it is.
  s.setFaceState(1, 7);
  s.setFaceState(9, 0);
  EXPECT_EQ(s.params.wallMask, 0x2u);
  // initCore marked the cells of every face.
  EXPECT_TRUE(flagsAt(3, 0, 1) & (1u << (16 + 1)));
  EXPECT_TRUE(flagsAt(3, 3, 1) & (1u << (16 + 4)));
  EXPECT_FALSE(flagsAt(3, 2, 1) & (1u << (16 + 4)));
}

TEST(GridCellsThin, OneCellThickAxisStaysClosed) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 1, 4, 0x4));
  // With a single y layer, a cell's y neighbours are the cell itself, so both y bits start closed.
  // Unmarking must not open them, though it does leave the x faces on both sides of the border to
  // (0, 0, 1) open.
  const int64_t i = s.getVoxelIndex(1, 0, 1);
  const uint32_t yOpen = (1u << (10 + 1)) | (1u << (10 + 4));
  EXPECT_EQ(s.voxelGrid.voxels.data[i].flags & yOpen, 0u);
  const GridVoxelRef cell = {&s.voxelGrid, i};
  s.markVoxelSolid(cell);
  s.unmarkVoxelSolid(cell);
  EXPECT_EQ(s.voxelGrid.voxels.data[i].flags & yOpen, 0u);
  EXPECT_TRUE(s.voxelGrid.voxels.data[i].flags & (1u << 10));
  EXPECT_TRUE(s.voxelGrid.voxels.data[s.getVoxelIndex(0, 0, 1)].flags & (1u << 13));
}

TEST_F(GridCells, Forces) {
  // Buoyancy subtracts f times a lift. For gas the lift is (2 - 1) + 0.5 x 2 = 2, so vx ends at
  // -1. For liquid the cell density is 0.5 x 3 + 0.5 = 2 and the lift 1 / 2 - 1 = -0.5, so vx ends
  // at 1.5. In mode 3 the mask picks what scales the force: heat 0.05 above ambient, or smoke of
  // 0.025, lets half of it through.
  struct Case {
    const char* what;
    int mode;
    uint32_t mask;
    bool liquid;
    float base;
    float smoke;
    float expectedVx;
  };
  // dt 0.5, velocity 1 before, force (2, 0, 0): f = (1, 0, 0).
  const Case cases[] = {
      {"add", 1, 0, false, 1.0f, 0.0f, 2.0f},
      {"buoyancy of heat and smoke", 2, 0, false, 2.0f, 0.5f, 1.0f - (1.0f + 0.5f * 2.0f)},
      {"buoyancy of a light liquid", 2, 0, true, 0.5f, 0.0f, 1.0f - (1.0f / (0.5f * 3.0f + 0.5f) - 1.0f)},
      {"masked by heat", 3, 0x2, false, 1.05f, 0.0f, 1.5f},
      {"masked by smoke", 3, 0x4, false, 1.0f, 0.025f, 1.5f},
      {"masked by velocity: everywhere", 3, 0x10, false, 1.0f, 0.0f, 2.0f},
      {"masked by nothing present", 3, 0x8, false, 1.0f, 0.0f, 1.0f},
      {"set", 4, 0, false, 1.0f, 0.0f, 2.0f},
  };
  s.dt = 0.5f;
  s.params.smokeBuoyancy = 2.0f;
  s.params.liquidDensity = 3.0f;
  const int64_t i = at(2, 1, 1);
  for (const Case& c : cases) {
    s.params.liquid = c.liquid ? 1 : 0;
    s.voxelGrid.floatA.data[i] = c.base;
    s.channels[2].data[i] = c.smoke;
    // Each case starts from velocity 1 again, otherwise the results would add up from one case to
    // the next.
    s.voxelGrid.voxels.data[i].vx = 1.0f;
    s.applyVoxelForce(i, {2.0f, 0.0f, 0.0f}, c.mode, c.mask);
    EXPECT_NEAR(s.voxelGrid.voxels.data[i].vx, c.expectedVx, 1e-5f) << c.what;
  }
  // Solid cells and resimulations take no force.
  s.params.liquid = 0;
  s.voxelGrid.voxels.data[i].vx = 1.0f;
  s.setCellSolid({2, 1, 1}, true, false);
  s.applyVoxelVelocity(i, {2.0f, 0.0f, 0.0f}, 1, 0);
  EXPECT_EQ(s.voxelGrid.voxels.data[i].vx, 1.0f);
  // The cell is opened again so that the resimulation flag alone can hold back the second force;
  // an applied force would give 2.
  s.setCellSolid({2, 1, 1}, false, false);
  s.flags |= FluidCoreBase::kGridResimulation;
  s.applyVoxelVelocity(i, {2.0f, 0.0f, 0.0f}, 1, 0);
  EXPECT_EQ(s.voxelGrid.voxels.data[i].vx, 1.0f);
}

// Channel 2 and the velocity x hold x + 10 y + 100 z: trilinear samples reproduce that field exactly inside.
class GridSampling : public GridCells {
 protected:
  // The base set-up has to run first, since it creates the arrays filled here. Cell (2, 1, 1), for
  // instance, gets 2 + 10 + 100 = 112.
  void SetUp() override {
    GridCells::SetUp();
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      const float value = float(c.x + 10 * c.y + 100 * c.z);
      s.channels[2].data[i] = value;
      s.voxelGrid.voxels.data[i].vx = value;
      s.voxelGrid.floatB.data[i] = value;
    }
  }
  // Values 0 .. 25 hold leftovers; the caller provides 26 .. 36 zeroed, as the sample does not clear them.
  static GridPointSample request(uint32_t mask) {
    GridPointSample r;
    r.header = 0;
    r.requestMask = int32_t(mask);
    for (int k = 0; k < 37; ++k) r.values[k] = k < 26 ? 5.0f : 0.0f;
    return r;
  }
};

TEST_F(GridSampling, TrilinearInsideTheGrid) {
  // Bit k of the mask requests values[k]: 2 is the smoke channel, 4 the x velocity and 31 floatB.
  // All three hold the same field, so each gives 1.25 + 25 + 75 = 101.25; the return value counts
  // the corners used.
  GridPointSample r = request(0x4 | 0x10 | 0x80000000u);
  EXPECT_EQ(s.sampleAtPoint(Vector{1.25f, 2.5f, 0.75f}, &r, false), 8);
  EXPECT_FLOAT_EQ(r.values[2], 101.25f);
  EXPECT_FLOAT_EQ(r.values[4], 101.25f);
  EXPECT_FLOAT_EQ(r.values[31], 101.25f);
  // Unrequested values 0 .. 25 were cleared.
  EXPECT_EQ(r.values[10], 0.0f);
  EXPECT_EQ(r.values[26], 0.0f);
}

TEST_F(GridSampling, SolidCornersAreLeftOutAndTheRestNormalised) {
  s.setCellSolid({1, 2, 0}, true, false);
  GridPointSample r = request(0x4);
  EXPECT_EQ(s.sampleAtPoint(Vector{1.5f, 2.5f, 0.5f}, r, true), 7);
  // The mean of the seven other corners of x 1..2, y 2..3, z 0..1.
  const float expected = (8 * 76.5f - 21.0f) / 7.0f;
  EXPECT_NEAR(r.values[2], expected, 1e-4f);
  // Without skipSolid the solid corner counts.
  EXPECT_EQ(s.sampleAtPoint(Vector{1.5f, 2.5f, 0.5f}, r, false), 8);
  EXPECT_FLOAT_EQ(r.values[2], 76.5f);
}

TEST_F(GridSampling, AllCornersSolid) {
  for (int z = 0; z < 2; ++z) {
    for (int y = 1; y < 3; ++y) {
      for (int x = 1; x < 3; ++x) s.setCellSolid({x, y, z}, true, false);
    }
  }
  GridPointSample r = request(0x4 | 0x2 | 0x70 | 0x4000000);
  // With no corner left the requested values below 26 come back as 0, while slot 26 keeps what the
  // caller put there, even though its bit is requested.
  r.values[26] = 5.0f;
  EXPECT_EQ(s.sampleAtPoint(Vector{1.5f, 1.5f, 0.5f}, r, true), 0);
  EXPECT_EQ(r.values[2], 0.0f);
  EXPECT_EQ(r.values[1], 0.0f);
  EXPECT_EQ(r.values[4], 0.0f);
  EXPECT_EQ(r.values[26], 5.0f);
  EXPECT_EQ(s.sampleAtPoint(Vector{1.5f, 1.5f, 0.5f}, r, false), 8);
}

TEST_F(GridSampling, PointsOutsideTheGrid) {
  // Valid x runs from 0 up to but not including 5, so 5.0 is already outside. A NaN coordinate has
  // to be rejected as well, before it can turn into a cell index.
  for (const Vector p : {Vector{-0.25f, 1.0f, 1.0f}, Vector{5.0f, 1.0f, 1.0f}, Vector{1.0f, 1.0f, NAN}}) {
    GridPointSample r = request(0x4);
    EXPECT_EQ(s.sampleAtPoint(p, r, false), 0);
    EXPECT_EQ(r.values[2], 0.0f);
  }
  // Beyond the last cell's centre the wall repeats the last cell.
  GridPointSample r = request(0x4);
  EXPECT_EQ(s.sampleAtPoint(Vector{4.5f, 0.0f, 0.0f}, r, false), 8);
  EXPECT_FLOAT_EQ(r.values[2], 4.0f);
  Vector v;
  EXPECT_TRUE(s.sampleVelocity({4.5f, 0.0f, 0.0f}, &v));
  EXPECT_FLOAT_EQ(v.x, 4.0f);
  // v.x still holds 4 from the call before, so the 0 shows that a failed sample overwrites the
  // output.
  EXPECT_FALSE(s.sampleVelocity({-0.5f, 0.0f, 0.0f}, &v));
  EXPECT_EQ(v.x, 0.0f);
}

class GridInjection : public GridCells {
 protected:
  static HitPoint smokeSource(float strength) {
    HitPoint source;
    // Zeroing the whole struct makes the fields a test does not set, such as the other velocity
    // components, count as 0.
    memset(static_cast<void*>(&source), 0, sizeof(source));
    source.channelMask = 0x4;
    source.values[2] = 1.0f;
    source.scalar = strength;
    return source;
  }
  // Counts cells with any smoke, which equals the cells touched by an injection because the
  // channel starts at 0 everywhere.
  int changedCells() {
    int changed = 0;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) changed += s.channels[2].data[i] != 0.0f;
    return changed;
  }
};

TEST_F(GridInjection, IntegerPointFeedsOnlyItsCell) {
  const HitPoint source = smokeSource(10.0f);
  const int64_t i = at(2, 1, 1);
  const float dischargeBefore = s.voxelGrid.floatB.data[i];
  s.injectAtPoint(Vector{2.0f, 1.0f, 1.0f}, &source, false);
  EXPECT_EQ(changedCells(), 1);
  // A strength that is not absolute is a rate: the step is strength x dt, and the cell moves step
  // / (step + 1) of the way to the source value, so it cannot overshoot. With dt 0.001 the step is
  // 0.01 and the smoke about 0.0099. The discharge grows by the full 10, without dt.
  const float step = 10.0f * s.dt;
  EXPECT_FLOAT_EQ(s.channels[2].data[i], step / (step + 1.0f));
  EXPECT_FLOAT_EQ(s.voxelGrid.floatB.data[i], dischargeBefore + 10.0f);
  EXPECT_TRUE(s.flags & FluidCoreGrid::kMotionActive);
}

TEST_F(GridInjection, FullAbsoluteStrengthSetsEveryCorner) {
  const HitPoint source = smokeSource(100.0f);
  // The corner weights differ here (y splits 0.75 to 0.25), yet at an absolute strength of 100
  // each corner must reach the source's value of 1 exactly.
  s.injectAtPoint(Vector{1.5f, 1.25f, 0.5f}, &source, true);
  EXPECT_EQ(changedCells(), 8);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    if (s.channels[2].data[i] != 0.0f) {
      EXPECT_EQ(s.channels[2].data[i], 1.0f);
    }
  }
}

TEST_F(GridInjection, PointsOutsideTheGridInjectNothing) {
  const HitPoint source = smokeSource(50.0f);
  for (const Vector p : {Vector{-0.5f, 1.5f, 1.5f}, Vector{1.5f, -0.01f, 1.5f}, Vector{5.0f, 1.0f, 1.0f}}) {
    s.injectAtPoint(p, &source, true);
    s.injectAtPoint(p, &source, false);
  }
  EXPECT_EQ(changedCells(), 0);
  // No weight is negative or above the amount: inside, the eight corners share it.
  s.injectAtPoint(Vector{0.25f, 0.5f, 0.5f}, &source, true);
  float sum = 0.0f;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    EXPECT_GE(s.channels[2].data[i], 0.0f);
    EXPECT_LE(s.channels[2].data[i], 1.0f);
    sum += s.channels[2].data[i];
  }
  EXPECT_GT(sum, 0.0f);
}

TEST_F(GridInjection, SolidCornersAreSkipped) {
  s.setCellSolid({1, 1, 0}, true, false);
  const HitPoint source = smokeSource(100.0f);
  s.injectAtPoint(Vector{1.5f, 1.5f, 0.5f}, &source, true);
  EXPECT_EQ(changedCells(), 7);
  EXPECT_EQ(s.channels[2].data[at(1, 1, 0)], 0.0f);
}

TEST_F(GridInjection, TemperatureAndVelocityMoveTowardsTheSource) {
  HitPoint source = smokeSource(4.0f);
  source.channelMask = 0x2 | 0x70;
  source.values[1] = 600.0f;
  source.values[4] = 3.0f;
  s.dt = 0.25f;
  const int64_t i = at(2, 1, 1);
  s.injectAtPoint(Vector{2.0f, 1.0f, 1.0f}, &source, false);
  const float b = 1.0f / 2.0f;  // 4 x 0.25 / (1 + 1)
  // The source gives 600 K, which is 2 in the grid's units of the 300 K ambient, so the cell goes
  // halfway from 1 to 1.5. The velocity goes halfway from 0 to 3.
  EXPECT_FLOAT_EQ(s.voxelGrid.floatA.data[i], 1.0f + (2.0f - 1.0f) * b);
  EXPECT_FLOAT_EQ(s.voxelGrid.voxels.data[i].vx, 3.0f * b);
}

TEST_F(GridInjection, ColourFollowsTheDensityTheSourceBrings) {
  HitPoint source = smokeSource(4.0f);
  source.channelMask = 0x4 | 0x80;
  source.values[7] = 0.8f;
  s.dt = 0.25f;
  const int64_t i = at(2, 1, 1);
  // An empty cell takes the colour of a source that brings smoke (export bit 2) at once.
  source.secondId = 0x4;
  s.injectAtPoint(Vector{2.0f, 1.0f, 1.0f}, &source, false);
  EXPECT_FLOAT_EQ(s.channels[2].data[i], 0.5f);
  // The density moves only halfway, to 0.5, but the colour must be the full 0.8 and not 0.4, since
  // an empty cell has no colour to blend with.
  EXPECT_FLOAT_EQ(s.channels[7].data[i], 0.8f);
  // A source without that bit brings no density: the cell's colour stays.
  source.secondId = 0;
  // A colour of 0 would pull the cell's 0.8 down if this source were allowed to blend.
  source.values[7] = 0.0f;
  s.injectAtPoint(Vector{2.0f, 1.0f, 1.0f}, &source, false);
  EXPECT_FLOAT_EQ(s.channels[7].data[i], 0.8f);
}

TEST_F(GridInjection, ParticlesGoToTheSourcesDragSystem) {
  HitPoint source = smokeSource(1.0f);
  source.channelMask = 0x800;
  source.sourceId = SimParticleSystemBase::kDragParticles;
  source.secondId = 0x13;
  source.values[11] = 20000.0f;  // mean 20 per call with dt 0.001 and 1 m cells
  s.params.cellSize = 1.0f;
  s.injectAtPoint(Vector{2.5f, 1.5f, 1.5f}, source, false, "Torch");
  // The system is found by a name built from the source's name. The cast relies on sourceId having
  // asked for drag particles.
  auto* drag = static_cast<FluidCoreGrid::DragParticles*>(s.getParticleSystem("Particles of Torch", false));
  ASSERT_NE(drag, nullptr);
  // The number emitted varies around the mean of 20 (20000 x 0.001), so the bounds are wide.
  EXPECT_GT(drag->getCount(), 5);
  EXPECT_LT(drag->getCount(), 50);
  EXPECT_EQ(drag->exportMask, 0x13u);
  EXPECT_EQ(drag->lifeLimited, 0);
  for (const FluidCoreGrid::GridPartStorage& p : drag->particles) {
    const float dx = p.pos[0] - 2.5f, dy = p.pos[1] - 1.5f, dz = p.pos[2] - 1.5f;
    // Particles start within one cell of the source point; the small excess over 1 allows for
    // rounding in the squared distance.
    EXPECT_LE(dx * dx + dy * dy + dz * dz, 1.0001f);
  }
  // Through the interface slot the source has no name.
  s.injectAtPoint(Vector{2.5f, 1.5f, 1.5f}, &source, false);
  EXPECT_NE(s.getParticleSystem("Particles of Unknown", false), nullptr);
}

}  // namespace
