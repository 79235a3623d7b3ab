// Grid expansion and the adaptive grid: expandGrid in preallocated storage and by re-initialisation, the
// adaptive stage's amounts, limits and shrink rules, and limitExpansionToCells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kyxutils/KyxAlloc.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/GridSolverParticleSysBase.h"
#include "sim/grid/GridTestSupport.h"

namespace {

using GridTest::Harness;

// Smoke, fuel and the advection origin.
constexpr uint32_t kExpansionMask = 0x38404;

// Reads channel 1, in kelvin, by cell coordinates; the index must be taken from the grid's present
// size, so a cell's index changes when the grid grows.
float temperature(FluidCoreGrid& s, int x, int y, int z) {
  float v = 0.0f;
  s.getVoxelChannel(s.getVoxelIndex(x, y, z), 1, &v);
  return v;
}

// Writes channel 2, the channel that AdaptiveGrid below watches by default with a threshold of
// 0.5.
void setSmoke(FluidCoreGrid& s, int x, int y, int z, float v) {
  s.setVoxelChannel(s.getVoxelIndex(x, y, z), 2, &v);
}

// Marks every cell with a value that tells where it was: temperature 1000 + x + 20 y + 400 z (kelvin).
void markCells(FluidCoreGrid& s) {
  const Vec3i n = s.getGridSize();
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x) {
        // The factors 20 and 400 keep the marks distinct for up to 20 cells in x and in y. Cell
        // (3, 4, 5) gets 1000 + 3 + 80 + 2000 = 3083, a whole number that a float holds exactly,
        // and no mark can be mistaken for the ambient 300.
        const float t = 1000.0f + float(x + 20 * y + 400 * z);
        s.setVoxelChannel(s.getVoxelIndex(x, y, z), 1, &t);
      }
}

// Expects a 10 x 10 x 10 grid that went through markCells and then grew by two layers on low x.
// Both kinds of storage are held to this same result.
void checkGrowthOnLowX(FluidCoreGrid& s) {
  EXPECT_EQ(s.getGridSize().x, 12);
  EXPECT_EQ(s.getGridSize().y, 10);
  EXPECT_EQ(s.getGridSize().z, 10);
  for (int z = 0; z < 10; ++z)
    for (int y = 0; y < 10; ++y) {
      // Old cell x now sits at x + 2: the mark 3083 written at (3, 4, 5) must be read at (5, 4,
      // 5).
      for (int x = 0; x < 10; ++x)
        ASSERT_FLOAT_EQ(temperature(s, x + 2, y, z), 1000.0f + float(x + 20 * y + 400 * z)) << x << y << z;
      // The two added layers must start at ambient temperature and at rest, with nothing left over
      // from cells that used the same memory before.
      for (int x = 0; x < 2; ++x) {
        ASSERT_FLOAT_EQ(temperature(s, x, y, z), 300.0f);
        const BaseVoxel& v = s.voxelGrid.voxels.data[s.getVoxelIndex(x, y, z)];
        ASSERT_EQ(v.vx, 0.0f);
        ASSERT_EQ(v.vz, 0.0f);
      }
    }
  // A new cell away from every face keeps the new-cell flags; the old low-x face layer is inside now.
  EXPECT_EQ(s.voxelGrid.voxels.data[s.getVoxelIndex(1, 5, 5)].flags, 0x40FC00u);
  // Bits 16 to 21 mark contact with a face of the grid; bit 16 is low x, as the check at x = 0
  // shows. This layer had that bit before the growth and must lose it, and must gain bit 10, one
  // of the bits 10 to 15 that an inner new cell carries.
  const uint32_t oldFace = s.voxelGrid.voxels.data[s.getVoxelIndex(2, 5, 5)].flags;
  EXPECT_EQ(oldFace & 0x3F0000u, 0u);
  EXPECT_TRUE(oldFace & (1u << 10));
  EXPECT_TRUE(s.voxelGrid.voxels.data[s.getVoxelIndex(0, 5, 5)].flags & (1u << 16));
  // Faces are numbered low x, y, z and then high x, y, z, so face f lies on axis f % 3 and face 0
  // is low x.
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(s.gridDisplacement[f], f == 0 ? 2 : 0);
    EXPECT_EQ(s.expansion[f], f == 0 ? 2 : 0);
  }
  EXPECT_TRUE(s.flags & FluidCoreGrid::kGridExpanded);
}

TEST(FluidCoreGridExpand, TwoLayersOnLowXKeepTheContentInPlaceInBothStorages) {
  for (bool preallocated : {false, true}) {
    SCOPED_TRACE(preallocated ? "preallocated" : "reallocated");
    Harness h(2, true);
    FluidCoreGrid& s = *h.solver;
    if (preallocated) {
      // The flag and the limit have to be in place before initCore, which sets the storage aside.
      // The grown grid needs 12 x 10 x 10 = 1200 cells, far below the million allowed here.
      s.flags |= FluidCoreBase::kPreallocate;
      s.params.memoryLimitKind = 2;
      s.params.memoryLimit = 1;
    }
    ASSERT_TRUE(s.initCore(10, 10, 10, kExpansionMask));
    markCells(s);
    SimParticleSystemBase* drag = s.getParticleSystem("trail", true);
    ASSERT_NE(drag, nullptr);
    const float at[3] = {3.5f, 4.0f, 5.0f};
    drag->addParticle(at, nullptr, nullptr);
    // Taken after the setup, so the text searched below comes from the expansion alone.
    const size_t mark = CoreTest::logMark();
    const int32_t d[6] = {2, 0, 0, 0, 0, 0};
    s.expandGrid(d);
    checkGrowthOnLowX(s);
    // Particle positions are in cells, so two layers added on low x move the particle from 3.5 to
    // 5.5, while y has no new low layer and stays at 4.
    auto* record = static_cast<FluidCoreGrid::GridSolverParticleSysBase*>(drag)->getRecord(0);
    EXPECT_FLOAT_EQ(record->pos[0], 5.5f);
    EXPECT_FLOAT_EQ(record->pos[1], 4.0f);
    const std::string log = CoreTest::logSince(mark);
    EXPECT_NE(log.find("expanding grid 2 0 0 0 0 0.\n"), std::string::npos);
    EXPECT_NE(log.find(preallocated ? "expandGridPrealloc\n" : "expandGridRealloc\n"), std::string::npos);
    // The advection origin of the moved cells is remapped into the new grid: (x + 2) / 12.
    EXPECT_FLOAT_EQ(s.channels[15].data[s.getVoxelIndex(2, 0, 0)], 2.0f / 12.0f);
    // The last cell, x = 11, held x = 9 before: (9 + 2) / 12.
    EXPECT_FLOAT_EQ(s.channels[15].data[s.getVoxelIndex(11, 0, 0)], 11.0f / 12.0f);
  }
}

TEST(FluidCoreGridExpand, PreallocatedStorageRefusesAGridItCannotHold) {
  Harness h(2, true);
  FluidCoreGrid& s = *h.solver;
  s.flags |= FluidCoreBase::kPreallocate;
  s.params.memoryLimitKind = 2;
  // With a limit of 0 the storage holds just the starting 1000 cells, so the 1200 cells asked for
  // below do not fit.
  s.params.memoryLimit = 0;
  ASSERT_TRUE(s.initCore(10, 10, 10, kExpansionMask));
  ASSERT_EQ(s.allocatedVoxels, 1000);
  markCells(s);
  const int32_t d[6] = {2, 0, 0, 0, 0, 0};
  // Called directly because it returns the refusal, which expandGrid is not asked for here. Only
  // one of the two calls adds to the running total: expansion[0] ends at 2, not 4.
  EXPECT_FALSE(s.expandGridPrealloc(d));
  // A refusal must not fall back to re-initialisation: cell count, content and the expanded flag
  // all stay as they were.
  s.expandGrid(d);
  EXPECT_EQ(s.getVoxelCount(), 1000);
  EXPECT_FLOAT_EQ(temperature(s, 0, 0, 0), 1000.0f);
  EXPECT_FALSE(s.flags & FluidCoreGrid::kGridExpanded);
  // The total still counts the request.
  EXPECT_EQ(s.expansion[0], 2);
  // Taking ten layers from a ten-cell axis leaves no thickness. This is refused although it would
  // need no extra storage.
  const int32_t flat[6] = {-10, 0, 0, 0, 0, 0};
  EXPECT_FALSE(s.expandGridPrealloc(flat));
}

// Returning true makes the allocation fail. The bound is 524,288 bytes: a 16-byte record for each
// of the 40 x 40 x 40 = 64,000 cells of the grown grid takes 1,024,000 bytes and fails, while
// small blocks such as strings still succeed.
bool failLargeAllocations(size_t bytes) {
  return bytes >= (size_t(1) << 19);
}

TEST(FluidCoreGridExpand, AFailedReinitialisationStopsTheRunAndReportsIt) {
  Harness h(2, true);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(20, 20, 20, kExpansionMask));
  const size_t mark = CoreTest::logMark();
  const int32_t d[6] = {10, 10, 10, 10, 10, 10};
  // The hook goes in after initCore has succeeded and comes out straight after the call, because
  // it acts on the whole process and would otherwise reach the checks and later tests.
  KYXUtils::setAllocFailureHook(failLargeAllocations);
  s.expandGrid(d);
  KYXUtils::setAllocFailureHook(nullptr);
  EXPECT_NE(s.stopFlag.load(), 0);
  EXPECT_TRUE(s.flags & FluidCoreBase::kOutOfMemory);
  EXPECT_FALSE(s.flags & FluidCoreGrid::kGridExpanded);
  EXPECT_NE(CoreTest::logSince(mark).find("Allocation error during grid init! Terminating...\n"),
            std::string::npos);
}

// Per cell, everything the two storages must agree on.
void expectSameGrids(FluidCoreGrid& a, FluidCoreGrid& b) {
  // Sizes come first because the loop below walks both grids with the cell count of a; a mismatch
  // would read past the end of the smaller one.
  ASSERT_EQ(a.getGridSize().x, b.getGridSize().x);
  ASSERT_EQ(a.getGridSize().y, b.getGridSize().y);
  ASSERT_EQ(a.getGridSize().z, b.getGridSize().z);
  const int64_t n = a.getVoxelCount();
  const Grid3D& ga = a.voxelGrid;
  const Grid3D& gb = b.voxelGrid;
  for (int64_t i = 0; i < n; ++i) {
    // The flags are part of the record compared next, but checking them on their own first makes a
    // failure print both values.
    ASSERT_EQ(ga.voxels.data[i].flags, gb.voxels.data[i].flags) << i;
    // A byte comparison is stricter than comparing floats: it tells -0 from 0 and accepts
    // identical NaN patterns.
    ASSERT_EQ(memcmp(&ga.voxels.data[i], &gb.voxels.data[i], sizeof(BaseVoxel)), 0) << i;
    ASSERT_EQ(ga.floatA.data[i], gb.floatA.data[i]) << i;
    ASSERT_EQ(ga.floatB.data[i], gb.floatB.data[i]) << i;
    ASSERT_EQ(ga.extraFloat.data[i], gb.extraFloat.data[i]) << i;
    ASSERT_EQ(memcmp(&ga.destinations.data[i], &gb.destinations.data[i], sizeof(VT)), 0) << i;
    for (int k = 0; k < 26; ++k) {
      // A channel that was not asked for has no storage. Testing a alone is enough because both
      // solvers are set up with the same mask.
      if (a.channels[k].count == 0) continue;
      ASSERT_EQ(a.channels[k].data[i], b.channels[k].data[i]) << "cell " << i << " channel " << k;
    }
  }
  for (int f = 0; f < 6; ++f) EXPECT_EQ(a.expansion[f], b.expansion[f]);
}

TEST(FluidCoreGridExpand, InPlaceExpansionEqualsReallocationOverRandomBoxesAndShifts) {
  // The seed is fixed, but the standard leaves the distributions' results to each library, so the
  // trace message below prints the box and shifts needed to repeat a failing round.
  std::mt19937 random(20261212);
  for (int round = 0; round < 40; ++round) {
    std::uniform_int_distribution<int> sizeOf(1, 9);
    const int n[3] = {sizeOf(random), sizeOf(random), sizeOf(random)};
    int32_t d[6];
    for (int f = 0; f < 6; ++f) {
      // Each face gives up at most half of the axis less one cell, so both together leave at least
      // one layer: for n = 9 the bound is -8 / 2 = -4, and 9 - 8 = 1. The largest result is 9 + 4
      // + 4 = 17 cells on an axis, 4913 in all.
      std::uniform_int_distribution<int> amount(-(n[f % 3] - 1) / 2, 4);
      d[f] = amount(random);
    }
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " size " << n[0] << " " << n[1] << " " << n[2] << " d " << d[0]
                 << " " << d[1] << " " << d[2] << " " << d[3] << " " << d[4] << " " << d[5]);
    Harness inPlace(2, true), realloc(2, true);
    // Storage for a million cells: room for the largest grid a round can make.
    inPlace.solver->flags |= FluidCoreBase::kPreallocate;
    inPlace.solver->params.memoryLimitKind = 2;
    inPlace.solver->params.memoryLimit = 1;
    // 0x12 is bits 1 and 4, both y faces; 0x4 on the next line is bit 2, low z. Rounds 0, 15 and
    // 30 use both masks, and many rounds use neither.
    inPlace.solver->params.wrapMask = realloc.solver->params.wrapMask = (round % 5 == 0) ? 0x12u : 0u;
    inPlace.solver->params.wallMask = realloc.solver->params.wallMask = (round % 3 == 0) ? 0x4u : 0u;
    ASSERT_TRUE(realloc.solver->initCore(n[0], n[1], n[2], kExpansionMask));
    ASSERT_TRUE(inPlace.solver->initCore(n[0], n[1], n[2], kExpansionMask));
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const int64_t cells = int64_t(n[0]) * n[1] * n[2];
    for (int64_t i = 0; i < cells; ++i) {
      // Values are drawn once per cell, outside the loop over the solvers, so that both receive
      // the same content.
      const float t = 300.0f + 100.0f * value(random);
      const float smoke = value(random), fuel = value(random);
      const float v[3] = {value(random), value(random), value(random)};
      // The value is uniform in -1 to 1, so about 15 cells in 100 become solid.
      const bool solid = value(random) > 0.7f;
      const float e = value(random);
      for (FluidCoreGrid* s : {inPlace.solver, realloc.solver}) {
        s->setVoxelChannel(i, 1, &t);
        s->setVoxelChannel(i, 2, &smoke);
        s->setVoxelChannel(i, 10, &fuel);
        s->setVoxelChannel(i, 13, &e);
        BaseVoxel& voxel = s->voxelGrid.voxels.data[i];
        voxel.vx = v[0];
        voxel.vy = v[1];
        voxel.vz = v[2];
        s->voxelGrid.destinations.data[i] = {v[2], v[1], v[0], t};
        if (solid) s->markVoxelSolid({&s->voxelGrid, i});
      }
    }
    inPlace.solver->expandGrid(d);
    realloc.solver->expandGrid(d);
    expectSameGrids(*inPlace.solver, *realloc.solver);
    // A failed ASSERT in expectSameGrids only leaves that helper. Without this line the remaining
    // rounds would run on and bury the first difference.
    if (HasFatalFailure()) return;
  }
}

TEST(FluidCoreGridLimit, ScalesTheRequestToTheCellLimit) {
  struct Case {
    int32_t d[6];
    uint64_t limit;
    int32_t expected[6];
  };
  // The expected amounts come from one factor h, applied to all six faces, for which the grown box
  // has exactly the permitted number of cells.
  const Case cases[] = {
      // 10 x 10 x (10 + 10 h) = 1500: h = 0.5.
      {{0, 0, 0, 10, 0, 0}, 1500, {0, 0, 0, 5, 0, 0}},
      // (10 + 10 h)^3 = 3375: h = 0.5 on every axis.
      {{0, 0, 0, 10, 10, 10}, 3375, {0, 0, 0, 5, 5, 5}},
      // Two axes: (10 + 20 h)(10 + 10 h) 10 = 3000: 200 h^2 + 300 h - 200 = 0, h = 0.5.
      {{10, 0, 0, 10, 10, 0}, 3000, {5, 0, 0, 5, 5, 0}},
      // No factor below 1 reaches a limit the grid already exceeds.
      {{0, 0, 0, 10, 0, 0}, 900, {0, 0, 0, 0, 0, 0}},
      // A limit of no cells: every root is negative, h = 0.
      {{2, 0, 0, 10, 10, 10}, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int32_t d[6];
    // The limiter overwrites the amounts in place, and the cases are const.
    memcpy(d, c.d, sizeof(d));
    Vec3i out = {};
    FluidCoreGrid::limitExpansionToCells({10, 10, 10}, d, out, c.limit);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(d[f], c.expected[f]) << c.limit << " face " << f;
    // The returned size must match the reduced amounts. In the third case it is 10 + 5 + 5 = 20 by
    // 15 by 10, exactly the 3000 cells allowed.
    EXPECT_EQ(out.x, 10 + d[0] + d[3]);
    EXPECT_EQ(out.z, 10 + d[2] + d[5]);
  }
}

// A solver without a synchroniser whose stage 4 runs on the calling thread.
struct AdaptiveGrid {
  // The parameters are set before initCore, and h is already built when the body runs, which s()
  // depends on. EXPECT_TRUE is used because the ASSERT macros return from the function and cannot
  // be used in a constructor.
  explicit AdaptiveGrid(int nx, int ny, int nz, int channel = 2, float threshold = 0.5f) : h(1) {
    s().params.adaptive = channel;
    s().params.adaptiveThreshold = threshold;
    s().params.adaptiveMargin = 0;
    // Kinds 1 and 2 are the free-memory and cell-count rules tested further down; 0 keeps both
    // out, and the largest int on each face does the same for the expansion limits.
    s().params.memoryLimitKind = 0;
    for (int32_t& limit : s().params.expansionLimits) limit = 2147483647;
    EXPECT_TRUE(s().initCore(nx, ny, nz, kExpansionMask));
  }
  FluidCoreGrid& s() { return *h.solver; }
  Harness h;
};

TEST(FluidCoreGridAdaptive, ShrinksOnlyBySixOrMoreLayers) {
  // Content in x 6 .. 13 (lattice cells 6, 8, 10, 12): the low face moves in by 6, the high face by 7.
  AdaptiveGrid a(20, 20, 20);
  for (int z = 0; z < 20; ++z)
    for (int y = 0; y < 20; ++y)
      for (int x = 6; x < 14; ++x) setSmoke(a.s(), x, y, z, 1.0f);
  a.s().adaptGrid(-1);
  // The last sampled cell with smoke is 12, so the box ends at 13 and 13 - 6 = 7 cells remain. The
  // y axis is filled from end to end and keeps its 20.
  EXPECT_EQ(a.s().getGridSize().x, 7);
  EXPECT_EQ(a.s().getGridSize().y, 20);
  EXPECT_EQ(a.s().expansion[0], -6);
  EXPECT_EQ(a.s().expansion[3], -7);

  // Content from x = 4 up: the low face would move by 4 only and stays.
  AdaptiveGrid b(20, 20, 20);
  for (int z = 0; z < 20; ++z)
    for (int y = 0; y < 20; ++y)
      for (int x = 4; x < 20; ++x) setSmoke(b.s(), x, y, z, 1.0f);
  b.s().adaptGrid(-1);
  EXPECT_EQ(b.s().getGridSize().x, 20);
  EXPECT_FALSE(b.s().flags & FluidCoreGrid::kGridExpanded);
}

TEST(FluidCoreGridAdaptive, EmptyContentReturnsToTheStartBoxUnlessOnlyExpanding) {
  for (bool onlyExpand : {false, true}) {
    AdaptiveGrid a(10, 10, 10);
    if (onlyExpand) a.s().flags |= FluidCoreBase::kOnlyExpand;
    // Low and high amounts add up per axis: x gets 2 + 0, y 0 + 3 and z 1 + 0, which gives 12 x 13
    // x 11.
    const int32_t grow[6] = {2, 0, 1, 0, 3, 0};
    a.s().expandGrid(grow);
    ASSERT_EQ(a.s().getVoxelCount(), 12 * 13 * 11);
    a.s().adaptGrid(-1);
    const Vec3i n = a.s().getGridSize();
    if (onlyExpand) {
      EXPECT_EQ(n.x * n.y * n.z, 12 * 13 * 11);
    } else {
      // The faces move back by only 2, 1 and 3 layers, so the six-layer minimum for shrinking does
      // not hold back the return to the start box.
      EXPECT_EQ(n.x, 10);
      EXPECT_EQ(n.y, 10);
      EXPECT_EQ(n.z, 10);
      for (int32_t e : a.s().expansion) EXPECT_EQ(e, 0);
    }
  }
}

TEST(FluidCoreGridAdaptive, NeverBelowTheStartBoxWithNbigrid) {
  AdaptiveGrid a(20, 20, 20);
  // Without this flag the small block of smoke in the middle would let every face move in by eight
  // or more layers, well past the minimum of six.
  a.s().flags |= FluidCoreBase::kNeverBelowStartGrid;
  for (int z = 8; z < 12; ++z)
    for (int y = 8; y < 12; ++y)
      for (int x = 8; x < 12; ++x) setSmoke(a.s(), x, y, z, 1.0f);
  a.s().adaptGrid(-1);
  EXPECT_EQ(a.s().getVoxelCount(), 8000);
}

TEST(FluidCoreGridAdaptive, ContentLeavingThroughAFaceGrowsOnlyOpenFacesOfThickAxes) {
  // Smoke at the +x face moving out at 100 cells per second, and along a one-cell-thick y.
  struct Case {
    uint32_t walls;
    uint32_t wraps;
    bool grows;
  };
  // 0x8 is bit 3, a wall on +x; 0x9 is bits 0 and 3, a wrap across both x faces. Either one must
  // stop the growth that happens with both masks clear.
  for (const Case& c : {Case{0u, 0u, true}, Case{0x8u, 0u, false}, Case{0u, 0x9u, false}}) {
    AdaptiveGrid a(10, 1, 10);
    a.s().params.wallMask = c.walls;
    a.s().params.wrapMask = c.wraps;
    // At 100 cells per second this step carries the smoke 100 x 0.05 = 5 cells, from the last
    // layer well past the face.
    a.s().dt = 0.05f;
    for (int z = 4; z < 6; ++z) {
      setSmoke(a.s(), 9, 0, z, 1.0f);
      BaseVoxel& v = a.s().voxelGrid.voxels.data[a.s().getVoxelIndex(9, 0, z)];
      v.vx = 100.0f;
      v.vy = 100.0f;
    }
    a.s().adaptGrid(-1);
    const Vec3i n = a.s().getGridSize();
    // The smoke moves just as fast along y, yet an axis of one cell must never thicken, whichever
    // masks are set.
    EXPECT_EQ(n.y, 1);
    if (c.grows) {
      EXPECT_GT(a.s().expansion[3], 0);
    } else {
      EXPECT_EQ(a.s().expansion[3], 0) << c.walls << " " << c.wraps;
    }
  }
}

TEST(FluidCoreGridAdaptive, TemperatureBelowAmbientThresholdCountsColdCells) {
  struct Case {
    float threshold;
    float cellKelvin;
    bool content;
  };
  // A threshold below ambient counts cells colder than itself, one above ambient counts warmer
  // cells. So 290 K is no content at 280, although it is below ambient, and 350 K is none at 400.
  const Case cases[] = {
      {280.0f, 250.0f, true}, {280.0f, 290.0f, false}, {400.0f, 450.0f, true}, {400.0f, 350.0f, false}};
  for (const Case& c : cases) {
    AdaptiveGrid a(20, 20, 20, 1, c.threshold);
    // Everything else sits at ambient (300 K), which neither threshold counts.
    for (int z = 0; z < 20; ++z)
      for (int y = 0; y < 20; ++y)
        for (int x = 8; x < 12; ++x) a.s().setVoxelChannel(a.s().getVoxelIndex(x, y, z), 1, &c.cellKelvin);
    a.s().adaptGrid(-1);
    // Samples at x = 8 and 10 give a box from 8 to 11, three cells wide. Without content the grid
    // keeps its start size of 20.
    EXPECT_EQ(a.s().getGridSize().x, c.content ? 3 : 20) << c.threshold << " " << c.cellKelvin;
  }
}

TEST(FluidCoreGridAdaptive, PreallocationLimitScalesTheGrowth) {
  Harness h(1, true);
  FluidCoreGrid& s = *h.solver;
  s.flags |= FluidCoreBase::kPreallocate;
  s.params.memoryLimitKind = 2;
  s.params.memoryLimit = 1;
  s.params.adaptive = 2;
  s.params.adaptiveThreshold = 0.5f;
  s.params.adaptiveMargin = 11;
  for (int32_t& limit : s.params.expansionLimits) limit = 2147483647;
  s.params.wallMask = 0x37u;  // only +x open
  ASSERT_TRUE(s.initCore(10, 10, 10, kExpansionMask));
  // Less than the storage holds: the adaptive grid may use 1500 cells.
  s.allocatedVoxels = 1500;
  setSmoke(s, 8, 4, 4, 1.0f);
  const size_t mark = CoreTest::logMark();
  // The stage runs on the calling thread alone: no barrier to meet.
  SimThreadSynchronizer* sync = s.synchronizer;
  s.synchronizer = nullptr;
  s.adaptGrid(-1);
  // The saved pointer goes back as soon as the stage is done, before the harness is torn down.
  s.synchronizer = sync;
  // The margin asks for 10 more layers on +x (8 + 1 + 11 - 10), half of which fit.
  EXPECT_EQ(s.getGridSize().x, 15);
  EXPECT_EQ(s.expansion[3], 5);
  const std::string log = CoreTest::logSince(mark);
  // The log names the size before scaling, 20 x 10 x 10 = 2000. Then 100 x (10 + 10 h) = 1500
  // gives h = 0.5, hence the five layers and the size 15 10 10.
  EXPECT_NE(log.find("Preallocation limit reached! 2000 requested, 1500 available\n"), std::string::npos);
  EXPECT_NE(log.find("new adapt size 15 10 10\n"), std::string::npos);
}

TEST(FluidCoreGridAdaptive, PercentMemoryLimitIsComputedIn64Bits) {
  // 8,000 of 32,000 MB free: 8000 x 100 x 2^20 overflows 32 bits; 25 % free is below the 50 % the limit
  // keeps, so the stage grows nothing. With 24,000 MB free (75 %) the grid grows.
  struct Case {
    uint64_t availableMB;
    bool grows;
  };
  for (const Case& c : {Case{8000, false}, Case{24000, true}}) {
    AdaptiveGrid a(10, 10, 10);
    a.s().params.memoryLimitKind = 1;
    a.s().params.memoryLimit = 50;
    // The box ends at 8 + 1 + 3 = 12, two layers beyond the grid. The low x face is 8 - 3 = 5
    // layers from the box, one short of shrinking, so only +x can change.
    a.s().params.adaptiveMargin = 3;
    a.s().params.wallMask = 0x37u;
    setSmoke(a.s(), 8, 4, 4, 1.0f);
    MEMORYSTATUSEX status = {};
    // Shifting by 20 turns megabytes into bytes. The cast comes first because 32,000 MB does not
    // fit in 32 bits.
    status.ullTotalPhys = uint64_t(32000) << 20;
    status.ullAvailPhys = c.availableMB << 20;
    status.ullTotalVirtual = status.ullAvailVirtual = uint64_t(1) << 46;
    // Replaces the memory figures the solver sees, so the result does not depend on the machine.
    // They are cleared right after the stage, before any check.
    Win32Test::setMemoryStatus(status);
    const size_t mark = CoreTest::logMark();
    a.s().adaptGrid(-1);
    Win32Test::clearMemoryStatus();
    const std::string log = CoreTest::logSince(mark);
    EXPECT_EQ(a.s().getGridSize().x, c.grows ? 12 : 10) << c.availableMB;
    EXPECT_EQ(log.find("mem limit hit!\n") != std::string::npos, !c.grows) << c.availableMB;
    // This line is logged in both cases and counts the cells of the requested grid, 12 x 10 x 10,
    // even when the growth is then refused.
    const std::string line = "adapt cond freemem:" + std::to_string(c.availableMB) + "MB cells:1200\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// Memory rules: "limitby" 2 limits the cells to "limit" millions, and a limit of 0 is a limit of
// no cells: the warning is logged, h = 0 and the grid keeps its size. A limit of 1 (a million) lets it grow.
TEST(FluidCoreGridAdaptive, CellLimitOfZeroDoesNotGrowTheGrid) {
  struct Case {
    int32_t limit;
    bool grows;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}}) {
    AdaptiveGrid a(10, 10, 10);
    a.s().params.memoryLimitKind = 2;
    a.s().params.memoryLimit = c.limit;
    // As in the test before, this asks for 8 + 1 + 3 - 10 = 2 layers on +x, 1200 cells in all:
    // over a limit of 0, far under a million.
    a.s().params.adaptiveMargin = 3;
    a.s().params.wallMask = 0x37u;  // only +x open
    setSmoke(a.s(), 8, 4, 4, 1.0f);
    const size_t mark = CoreTest::logMark();
    a.s().adaptGrid(-1);
    const std::string log = CoreTest::logSince(mark);
    EXPECT_EQ(a.s().getGridSize().x, c.grows ? 12 : 10) << c.limit;
    EXPECT_EQ(a.s().expansion[3], c.grows ? 2 : 0) << c.limit;
    EXPECT_EQ(log.find("cells limit hit!\n") != std::string::npos, !c.grows) << log;
    // When the amounts scale down to nothing, expandGrid must not run at all; its log line is the
    // evidence.
    EXPECT_EQ(log.find("expanding grid") != std::string::npos, c.grows) << log;
  }
}

TEST(FluidCoreGridAdaptive, MaximumExpansionCapsEachFace) {
  AdaptiveGrid a(10, 10, 10);
  a.s().params.adaptiveMargin = 8;
  a.s().params.wallMask = 0x37u;
  // The margin asks for 8 + 1 + 8 - 10 = 7 layers on +x, and the cap for face 3 cuts this to 3.
  a.s().params.expansionLimits[3] = 3;
  setSmoke(a.s(), 8, 4, 4, 1.0f);
  a.s().adaptGrid(-1);
  EXPECT_EQ(a.s().getGridSize().x, 13);
  EXPECT_EQ(a.s().expansion[3], 3);
}

}  // namespace

namespace {

TEST(FluidCoreGridAdaptive, TraceWidensTheBoxByTheStartCellAndTheEndPoint) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(20, 20, 20, kExpansionMask));
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.voxels.data[i].vx = 10.0f;
  // 10 cells per second for 0.2 s: two cells along +x, in half-cell steps.
  s.traceAdaptiveCell({&s.voxelGrid, s.getVoxelIndex(5, 5, 5)}, -1, 0.2f);
  // The first three numbers are the lowest cell, the last three one past the highest. The start
  // cell 5 gives 5 to 6 on every axis, and the end in cell 7 widens x to 8.
  const int32_t expected[6] = {5, 5, 5, 8, 6, 6};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s.ownContentBox[k], expected[k]) << k;
  // No time, no trace.
  s.traceAdaptiveCell({&s.voxelGrid, s.getVoxelIndex(15, 15, 15)}, -1, 0.0f);
  // The box gathers the results of successive traces. With zero time not even the start cell (15,
  // 15, 15) may be added, so the first trace's box must stand unchanged.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s.ownContentBox[k], expected[k]) << k;
}

}  // namespace
