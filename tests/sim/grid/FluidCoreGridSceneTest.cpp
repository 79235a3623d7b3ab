// The grid solver's scene interaction and rigid-body coupling: per-thread particle buffers and their ordered
// merge, the secondary-particle trace, sources, clearing bodies, bodies that leave cells, and bodies that
// move through smoke on real simulation threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/CoreRigidBodyGrid.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/GridStageRunner.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/ParticleSystemMTBuffer.h"
#include "sim/grid/SceneBodyDoubles.h"

namespace {

using GridTest::Harness;
using GridTest::SceneHost;
using GridTest::SphereSource;
using LmUtils::Vector;

LmUtils::Box cube(float low, float high) {
  return {{low, low, low}, {high, high, high}};
}

// Refreshes the bodies as the new-step hand-over does and runs the stage on the calling thread (a solver
// without a synchroniser and with one thread).
void interact(FluidCoreGrid& s, const std::vector<SceneRigidBody*>& bodies) {
  for (SceneRigidBody* body : bodies) s.getOrAddRigidBody(body);
  KYXUtils::KyxString messages;
  s.updateRigidBodies(&messages);
  EXPECT_EQ(messages.length(), 0) << messages.c_str();
  s.sceneInteraction(0);
}

uint32_t cellFlags(FluidCoreGrid& s, int x, int y, int z) {
  return s.voxelGrid.voxels.data[s.getVoxelIndex(x, y, z)].flags;
}

TEST(GridParticleBuffers, ThreeThreadsGetDistinctIdsAndMergeInThreadOrder) {
  Harness h(3);
  auto* drops = dynamic_cast<FluidCoreGrid::DragParticles*>(h.solver->getParticleSystem("Drops", true));
  ASSERT_NE(drops, nullptr);
  using Buffer = FluidCoreGrid::ParticleSystemMTBuffer<FluidCoreGrid::DragParticles>;
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int t = 0; t < 3; ++t) buffers.push_back(std::make_unique<Buffer>(drops, 10000));
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const float p[3] = {float(t), float(k), 0.0f};
        uint32_t seed = 1;
        EXPECT_EQ(buffers[t]->addParticle(p, &seed, nullptr), uint32_t(k));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 2; t >= 0; --t) EXPECT_EQ(buffers[t]->addedCount, kPerThread);
  EXPECT_EQ(drops->getCount(), 0);
  for (int t = 0; t < 3; ++t) drops->mergeBuffer(buffers[t].get());

  ASSERT_EQ(drops->getCount(), 3 * kPerThread);
  std::set<uint64_t> ids;
  for (int i = 0; i < 3 * kPerThread; ++i) {
    const FluidCoreGrid::GridPartStorage& r = drops->particles[i];
    EXPECT_EQ(r.pos[0], float(i / kPerThread)) << i;
    EXPECT_EQ(r.pos[1], float(i % kPerThread)) << i;
    ids.insert(r.id);
  }
  // The owner's counter gave every id once: 1 .. 600.
  EXPECT_EQ(ids.size(), size_t(3 * kPerThread));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), uint64_t(3 * kPerThread));
  EXPECT_EQ(drops->nextId.load(), uint64_t(3 * kPerThread));
}

TEST(GridParticleTrace, ZeroAndHugeDisplacements) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(8, 8, 8, 0x4));
  FluidCoreGrid::GridPartStorage r = {{2.5f, 3.5f, 4.5f}, 0.0f, 1};
  EXPECT_EQ(s.traceSecondaryParticle(r, {0.0f, 0.0f, 0.0f}, true), 1);
  EXPECT_EQ(r.pos[0], 2.5f);
  EXPECT_EQ(r.pos[2], 4.5f);

  const size_t mark = CoreTest::logMark();
  EXPECT_EQ(s.traceSecondaryParticle(r, {20000.0f, 0.0f, 0.0f}, true), 0);
  EXPECT_NE(
      CoreTest::logSince(mark).find("[ERROR] reject inf trace 20000.000000 0.000000 0.000000 / 2.500000 "
                                    "3.500000 4.500000\n"),
      std::string::npos);
  EXPECT_EQ(r.pos[0], 2.5f);
  const float nan = std::nanf("");
  EXPECT_EQ(s.traceSecondaryParticle(r, {nan, 0.0f, 0.0f}, true), 0);
}

TEST(GridParticleTrace, SlidesAlongAWallAndLeavesTheGrid) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(8, 8, 8, 0x4));
  // A wall of solid cells at x = 5.
  for (int y = 0; y < 8; ++y)
    for (int z = 0; z < 8; ++z) s.setCellSolid({5, y, z}, true, false);
  FluidCoreGrid::GridPartStorage r = {{3.5f, 2.5f, 2.5f}, 0.0f, 1};
  // Three cells along +x and +y: the x part is stopped at the wall, the y part goes on.
  EXPECT_EQ(s.traceSecondaryParticle(r, {3.0f, 3.0f, 0.0f}, true), 2);
  EXPECT_LT(r.pos[0], 5.0f);
  EXPECT_GT(r.pos[1], 4.0f);
  EXPECT_EQ(r.pos[2], 2.5f);
  // Out through the open -z side.
  r = {{1.5f, 1.5f, 1.5f}, 0.0f, 1};
  EXPECT_EQ(s.traceSecondaryParticle(r, {0.0f, 0.0f, -3.0f}, true), FluidCoreGrid::kTraceOutside);
  EXPECT_LT(r.pos[2], 0.0f);
  // Outside at the start: lost with killOutside, else moved.
  r = {{1.5f, 1.5f, -1.5f}, 0.0f, 1};
  EXPECT_EQ(s.traceSecondaryParticle(r, {0.0f, 0.0f, -1.0f}, true), 0);
  EXPECT_EQ(s.traceSecondaryParticle(r, {0.0f, 0.0f, -1.0f}, false), FluidCoreGrid::kTraceOutside);
  // From outside into the grid: it enters at the face and walks on to its target.
  r = {{-2.5f, 2.5f, 2.5f}, 0.0f, 1};
  EXPECT_EQ(s.traceSecondaryParticle(r, {4.0f, 0.0f, 0.0f}, false), 1);
  EXPECT_NEAR(r.pos[0], 1.5f, 1e-6f);
  EXPECT_EQ(r.pos[1], 2.5f);
}

TEST(GridParticleSeeds, MixSeedSpreadsTheIndexBits) {
  // 1: (1 ^ 0) >> 7 = 0, (1 ^ 8) << 10 = 9216.
  EXPECT_EQ(FluidCoreGrid::mixSeed(1u), 9217u);
  // 0x10000: (0x10000 ^ 1) >> 7 = 0x200, (0x10000 ^ 0x80000) << 10 = 0x24000000.
  EXPECT_EQ(FluidCoreGrid::mixSeed(0x10000u), 0x24010200u);
}

TEST(GridCellWallNormal, PointsAwayFromTheClosedFaces) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(6, 6, 6, 0x4));
  s.setCellSolid({1, 2, 2}, true, false);
  s.setCellSolid({2, 1, 2}, true, false);
  Vector n;
  // Closed on -x and -y: the normal leans to +x, +y.
  ASSERT_TRUE(s.cellWallNormal(s.getVoxelIndex(2, 2, 2), &n));
  EXPECT_NEAR(n.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(n.y, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(n.z, 0.0f);
  // One closed face only: none.
  EXPECT_FALSE(s.cellWallNormal(s.getVoxelIndex(1, 3, 2), &n));
}

TEST(GridSceneInteraction, TwoVolumeSourcesTakeTheLargerValueAndCombineTheirWeights) {
  // The bodies outlive the solver, which detaches them when it goes.
  SphereSource a({8.0f, 8.0f, 8.0f}, 2.0f, GridTest::kSourceFlag, "A");
  SphereSource b({8.5f, 8.5f, 8.5f}, 4.0f, GridTest::kSourceFlag, "B");
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(16, 16, 16, 0x4));
  s.dt = 0.1f;
  GridTest::setEmission(a, 2.0f, {{2, 0.5f}});
  GridTest::setEmission(b, 5.0f, {{2, 0.8f}});
  interact(s, {&a, &b});

  const int64_t i = s.getVoxelIndex(8, 8, 8);
  // b = s dt / (s dt + 1): 1/6 and 1/3; together 1/6 + 1/3 (1 - 1/6) = 4/9.
  EXPECT_NEAR(s.channels[2].data[i], 0.8f * 4.0f / 9.0f, 1e-6f);
  // Both discharges: 2 + 5.
  EXPECT_NEAR(s.voxelGrid.floatB.data[i], 7.0f, 1e-6f);
  EXPECT_FALSE(cellFlags(s, 8, 8, 8) & FluidCoreGrid::kCoveredByBody);
  // Only b covers (8, 8, 12): its own value and weight.
  EXPECT_NEAR(s.channels[2].data[s.getVoxelIndex(8, 8, 12)], 0.8f / 3.0f, 1e-6f);
  // Far from both: nothing.
  EXPECT_EQ(s.channels[2].data[s.getVoxelIndex(1, 1, 1)], 0.0f);
  EXPECT_TRUE(s.flags & FluidCoreGrid::kMotionActive);
}

TEST(GridSceneInteraction, DischargeAndBrushModesWeighTheSourceValue) {
  struct Case {
    uint32_t flags;
    float strength, dt;
    float weight, discharge;
  };
  const Case cases[] = {
      // s dt / (s dt + 1), and the strength as discharge.
      {GridTest::kSourceFlag, 2.0f, 0.1f, 1.0f / 6.0f, 2.0f},
      // 1 - (1 - s / 100)^dt per step, no discharge.
      {GridTest::kSourceFlag | GridTest::kBrushFlag, 50.0f, 0.5f, 1.0f - std::sqrt(0.5f), 0.0f},
  };
  for (const Case& c : cases) {
    SphereSource source({8.2f, 7.9f, 8.3f}, 4.0f, c.flags, "Source");
    GridTest::setEmission(source, c.strength, {{1, 600.0f}, {2, 0.8f}});
    Harness h(1);
    FluidCoreGrid& s = *h.solver;
    ASSERT_TRUE(s.initCore(16, 16, 16, 0x4));
    s.dt = c.dt;
    interact(s, {&source});
    const int64_t i = s.getVoxelIndex(8, 8, 8);
    EXPECT_NEAR(s.channels[2].data[i], 0.8f * c.weight, 1e-6f) << c.flags;
    // Temperature from 1.0 (300 K) towards 2.0 (600 K).
    EXPECT_NEAR(s.voxelGrid.floatA.data[i], 1.0f + c.weight, 1e-6f) << c.flags;
    EXPECT_NEAR(s.voxelGrid.floatB.data[i], c.discharge, 1e-6f) << c.flags;
  }
}

TEST(GridSceneInteraction, AVolumeSourceActsOnlyWhereNoSolidBodyIs) {
  SphereSource source({8.2f, 7.9f, 8.3f}, 5.0f, GridTest::kSourceFlag, "Source");
  GridTest::setEmission(source, 2.0f, {{2, 0.5f}});
  CoreTest::BoxBody block({{6.25f, 6.25f, 6.25f}, {9.75f, 9.75f, 9.75f}});
  block.flags = GridTest::kSolidFlag;
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(16, 16, 16, 0x4));
  s.dt = 0.1f;
  interact(s, {&source, &block});
  const int64_t blocked = s.getVoxelIndex(8, 8, 8);
  ASSERT_TRUE(FluidCoreGrid::isSolid(s.voxelGrid.voxels.data[blocked].flags));
  EXPECT_EQ(s.channels[2].data[blocked], 0.0f);
  // Beside the block the source fills with its weight 1/6.
  EXPECT_NEAR(s.channels[2].data[s.getVoxelIndex(8, 8, 4)], 0.5f / 6.0f, 1e-6f);
}

TEST(GridSceneInteraction, ASolidSourceEmitsFromItsSurfaceWithItsParticles) {
  SphereSource ball({10.0f, 10.0f, 10.0f}, 4.3f, GridTest::kSolidFlag | GridTest::kSourceFlag, "Ball");
  GridTest::setEmission(ball, 2.0f, {{2, 0.7f}, {11, 50.0f}});
  ball.emission.flags = HitPoint::kEmitting;
  ball.emission.sourceId = SimParticleSystemBase::kDragParticles;
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(20, 20, 20, 0x4));
  s.dt = 0.05f;
  interact(s, {&ball});
  ASSERT_EQ(s.rigidBodies.count, 1);

  // The emitting layer holds the source's smoke and blows outwards; the core of the ball is solid and empty.
  int emitting = 0;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const Vector r = {float(c.x) + 0.5f - 10.0f, float(c.y) + 0.5f - 10.0f, float(c.z) + 0.5f - 10.0f};
    const float smoke = s.channels[2].data[i];
    if (smoke == 0.0f) continue;
    ++emitting;
    EXPECT_GE(smoke, 0.7f) << i;
    const BaseVoxel& v = s.voxelGrid.voxels.data[i];
    EXPECT_GT(v.vx * r.x + v.vy * r.y + v.vz * r.z, 0.0f) << i;
  }
  EXPECT_GT(emitting, 20);
  EXPECT_EQ(s.channels[2].data[s.getVoxelIndex(10, 10, 10)], 0.0f);

  // The ball's particles are born in the free cells next to the emitting layer.
  auto* drops = dynamic_cast<FluidCoreGrid::DragParticles*>(s.getParticleSystem("Particles of Ball", false));
  ASSERT_NE(drops, nullptr);
  ASSERT_GT(drops->getCount(), 0);
  std::set<uint64_t> ids;
  for (int i = 0; i < int(drops->getCount()); ++i) {
    const auto& p = drops->particles[i];
    const Vector r = {p.pos[0] - 10.0f, p.pos[1] - 10.0f, p.pos[2] - 10.0f};
    EXPECT_GT(r.x * r.x + r.y * r.y + r.z * r.z, 2.0f * 2.0f) << i;
    EXPECT_LT(r.x * r.x + r.y * r.y + r.z * r.z, 8.0f * 8.0f) << i;
    ids.insert(p.id);
  }
  EXPECT_EQ(ids.size(), size_t(drops->getCount()));
  EXPECT_EQ(*ids.rbegin(), uint64_t(drops->getCount()));
}

TEST(GridSceneInteraction, ASurfaceEmitterSetsItsLayerAndLeavesItsInside) {
  SphereSource shell({10.2f, 9.9f, 10.3f}, 4.3f, GridTest::kSourceFlag | GridTest::kLayerFlag, "Shell");
  GridTest::setEmission(shell, 2.0f, {{2, 0.7f}});
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(20, 20, 20, 0x4));
  s.dt = 0.05f;
  interact(s, {&shell});
  int layer = 0;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    if (s.channels[2].data[i] == 0.0f) continue;
    ++layer;
    // Set, not blended: the layer counts like a solid surface. It blows out at the strength (cells per
    // second, one cell per scene unit here), the mean of its samples' directions.
    EXPECT_GE(s.channels[2].data[i], 0.7f) << i;
    const BaseVoxel& v = s.voxelGrid.voxels.data[i];
    const float speed = std::sqrt(v.vx * v.vx + v.vy * v.vy + v.vz * v.vz);
    EXPECT_GT(speed, 1.0f) << i;
    EXPECT_LE(speed, 2.0f + 1e-5f) << i;
    EXPECT_FALSE(FluidCoreGrid::isSolid(v.flags)) << i;
  }
  EXPECT_GT(layer, 20);
  EXPECT_EQ(s.channels[2].data[s.getVoxelIndex(10, 10, 10)], 0.0f);
}

TEST(GridSceneInteraction, ARestoredStartOnlyUnmarksTheCells) {
  SphereSource a({8.0f, 8.0f, 8.0f}, 3.0f, GridTest::kSourceFlag, "A");
  GridTest::setEmission(a, 2.0f, {{2, 0.5f}});
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(16, 16, 16, 0x4));
  s.flags |= FluidCoreBase::kRestored;
  interact(s, {&a});
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    ASSERT_EQ(s.channels[2].data[i], 0.0f);
    ASSERT_FALSE(s.voxelGrid.voxels.data[i].flags & FluidCoreGrid::kCoveredByBody);
  }
}

TEST(GridSceneInteraction, ClearingBodyResetsTemperatureAndChannels) {
  struct Case {
    bool liquid;
    float reset;
  };
  for (const Case c : {Case{false, 1.0f}, Case{true, 0.0f}}) {
    CoreTest::BoxBody eraser(cube(4.25f, 8.75f));
    Harness h(1);
    FluidCoreGrid& s = *h.solver;
    s.params.liquid = c.liquid ? 1 : 0;
    ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
    const int64_t n = s.getVoxelCount();
    for (int64_t i = 0; i < n; ++i) {
      s.voxelGrid.floatA.data[i] = 0.7f;
      s.channels[2].data[i] = 0.6f;
    }
    eraser.flags = GridTest::kClearingFlag;
    eraser.channelMask = 0x6;
    interact(s, {&eraser});
    const int64_t inside = s.getVoxelIndex(6, 6, 6);
    EXPECT_EQ(s.voxelGrid.floatA.data[inside], c.reset) << c.liquid;
    EXPECT_EQ(s.channels[2].data[inside], 0.0f);
    const int64_t outside = s.getVoxelIndex(1, 6, 6);
    EXPECT_EQ(s.voxelGrid.floatA.data[outside], 0.7f);
    EXPECT_EQ(s.channels[2].data[outside], 0.6f);
  }
}

TEST(GridRigidBodies, ALeavingBodyReopensItsCellsAndADoublyCoveredCellStaysBlocked) {
  CoreTest::BoxBody first(cube(3.25f, 9.75f));
  CoreTest::BoxBody second(cube(7.25f, 13.75f));
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(16, 16, 16, 0x4));
  first.flags = second.flags = GridTest::kSolidFlag;
  interact(s, {&first, &second});
  ASSERT_EQ(s.rigidBodies.count, 2);
  EXPECT_EQ(cellFlags(s, 8, 8, 8) & FluidCoreGrid::kSolidCountMask, 2u);
  EXPECT_EQ(cellFlags(s, 5, 5, 5) & FluidCoreGrid::kSolidCountMask, 1u);
  // The free neighbour of a blocked cell sees its face closed.
  const int lowSide = FluidCoreGrid::kOpenShift + 3;
  ASSERT_TRUE(s.isSolid(cellFlags(s, 3, 5, 5)));
  EXPECT_FALSE(cellFlags(s, 2, 5, 5) & (1u << lowSide));
  EXPECT_GT(s.rigidBodies[0]->getMemoryUsage(), 0);

  // The first body is no longer refreshed: its update takes it out of the grid.
  s.getOrAddRigidBody(&second);
  s.updateRigidBodies(nullptr);
  ASSERT_EQ(s.rigidBodies.count, 1);
  EXPECT_EQ(first.detachCalls, 1);
  const uint32_t shared = cellFlags(s, 8, 8, 8);
  EXPECT_EQ(shared & FluidCoreGrid::kSolidCountMask, 1u);
  EXPECT_TRUE(shared & FluidCoreGrid::kExtraSolidMark);
  EXPECT_TRUE(shared & FluidCoreGrid::kCoveredByBody);
  const uint32_t freed = cellFlags(s, 5, 5, 5);
  EXPECT_EQ(freed & FluidCoreGrid::kSolidCountMask, 0u);
  EXPECT_FALSE(freed & FluidCoreGrid::kExtraSolidMark);
  EXPECT_TRUE(freed & FluidCoreGrid::kCoveredByBody);
  EXPECT_TRUE(cellFlags(s, 2, 5, 5) & (1u << lowSide));

  // The walk of the next stage unmarks the cells; the cell the solid body still covers loses bit 23.
  s.sceneInteraction(0);
  EXPECT_FALSE(cellFlags(s, 5, 5, 5) & FluidCoreGrid::kCoveredByBody);
  EXPECT_FALSE(cellFlags(s, 8, 8, 8) & FluidCoreGrid::kExtraSolidMark);
}

// The walk reads only the rows found to hold marked cells: every marked cell is still reached (and
// unmarked), whichever thread's share of the rows it lies in, at the ends of rows and of the grid.
TEST(GridSceneInteraction, TheWalkReachesEveryMarkedCellOnAnyThreadCount) {
  // 24 x 17 = 408 rows: blocks of rows that do not split evenly among the threads.
  const int nx = 20, ny = 24, nz = 17;
  const int marked[][3] = {{0, 0, 0},  {19, 23, 16}, {19, 0, 0},   {0, 23, 16}, {7, 15, 2},  {8, 15, 2},
                           {3, 16, 2}, {11, 2, 9},   {12, 16, 10}, {5, 7, 13},  {19, 11, 8}, {0, 12, 8}};
  for (int threads : {1, 3, 5}) {
    GridTest::StageRun run(threads);
    FluidCoreGrid& s = *run.solver;
    ASSERT_TRUE(s.initCore(nx, ny, nz, 0x4));
    std::vector<uint32_t> before(size_t(s.getVoxelCount()));
    for (const auto& c : marked)
      s.voxelGrid.voxels.data[s.getVoxelIndex(c[0], c[1], c[2])].flags |= FluidCoreGrid::kCoveredByBody;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) before[size_t(i)] = s.voxelGrid.voxels.data[i].flags;
    ASSERT_TRUE(run.run([&](int t) { s.sceneInteraction(t); })) << threads;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i)
      ASSERT_EQ(s.voxelGrid.voxels.data[i].flags, before[size_t(i)] & ~FluidCoreGrid::kCoveredByBody)
          << threads << " threads, cell " << i;
    // The marks are per stage: a second stage finds no row to walk and changes nothing.
    ASSERT_TRUE(run.run([&](int t) { s.sceneInteraction(t); })) << threads;
    for (const auto& c : marked)
      EXPECT_FALSE(cellFlags(s, c[0], c[1], c[2]) & FluidCoreGrid::kCoveredByBody) << threads;
  }
}

TEST(GridRigidBodies, AThinGridReopensNoFaceAlongItsSingleCell) {
  CoreTest::BoxBody block({{4.25f, 4.25f, -2.0f}, {7.75f, 7.75f, 3.0f}});
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(12, 12, 1, 0x4));
  block.flags = GridTest::kSolidFlag;
  interact(s, {&block});
  ASSERT_TRUE(s.isSolid(cellFlags(s, 5, 5, 0)));
  s.updateRigidBodies(nullptr);
  ASSERT_EQ(s.rigidBodies.count, 0);
  const uint32_t f = cellFlags(s, 5, 5, 0);
  EXPECT_EQ(f & FluidCoreGrid::kSolidCountMask, 0u);
  EXPECT_TRUE(f & (1u << (FluidCoreGrid::kOpenShift + 0)));
  EXPECT_FALSE(f & (1u << (FluidCoreGrid::kOpenShift + 2)));
  EXPECT_FALSE(f & (1u << (FluidCoreGrid::kOpenShift + 5)));
}

TEST(GridRigidBodies, UnchangedBodyWithPendingUpdatesIsLeftInPlace) {
  CoreTest::BoxBody block(cube(4.0f, 8.0f));
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
  block.flags = GridTest::kSolidFlag;
  block.linearVelocity = {1.0f, 2.0f, 3.0f};
  s.addRigidBody(&block, nullptr, nullptr);
  auto* body = static_cast<FluidCoreGrid::CoreRigidBodyGrid*>(s.rigidBodies[0]);
  block.interactionWord = 0;
  KYXUtils::KyxString message;
  EXPECT_EQ(body->voxelize(&block, message), 1);
  EXPECT_EQ(body->voxelFlags.count, 0u);
  EXPECT_EQ(block.linearVelocity.x, 0.0f);
  // A box outside the grid empties the body and reports 0.
  block.interactionWord = 4;
  block.box = {{40.0f, 40.0f, 40.0f}, {44.0f, 44.0f, 44.0f}};
  EXPECT_EQ(body->voxelize(&block, message), 0);
  EXPECT_EQ(body->voxelFlags.count, 0u);
}

// A box whose scene side can refuse the step's update.
class RefusingBox : public CoreTest::BoxBody {
 public:
  explicit RefusingBox(const LmUtils::Box& b) : BoxBody(b) {}
  bool takesPartInStep() override { return takesPart; }
  bool takesPart = true;
};

TEST(GridRigidBodies, ARefusedUpdateLeavesTheBodyOutOfTheGrid) {
  RefusingBox block(cube(4.0f, 8.0f));
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
  block.flags = GridTest::kSolidFlag;
  s.addRigidBody(&block, nullptr, nullptr);
  auto* body = static_cast<FluidCoreGrid::CoreRigidBodyGrid*>(s.rigidBodies[0]);
  KYXUtils::KyxString message;
  block.interactionWord = 4;
  ASSERT_EQ(body->voxelize(&block, message), 1);
  ASSERT_TRUE(s.isSolid(cellFlags(s, 5, 5, 5)));
  // Refused: the cells it had and the ones it was just given are free again.
  block.takesPart = false;
  EXPECT_EQ(body->voxelize(&block, message), 0);
  EXPECT_EQ(body->voxelFlags.count, 0u);
  EXPECT_EQ(cellFlags(s, 5, 5, 5) & FluidCoreGrid::kSolidCountMask, 0u);
  EXPECT_EQ(cellFlags(s, 7, 7, 7) & FluidCoreGrid::kSolidCountMask, 0u);
  // Taking part again, the body is back.
  block.takesPart = true;
  EXPECT_EQ(body->voxelize(&block, message), 1);
  EXPECT_TRUE(s.isSolid(cellFlags(s, 5, 5, 5)));
}

TEST(GridRigidBodies, TheBodyTakesTheSceneMassAtLeastOneMillionth) {
  CoreTest::BoxBody block(cube(4.0f, 8.0f));
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
  block.flags = GridTest::kSolidFlag;
  s.addRigidBody(&block, nullptr, nullptr);
  auto* body = static_cast<FluidCoreGrid::CoreRigidBodyGrid*>(s.rigidBodies[0]);
  const struct {
    float given;
    double expected;
  } cases[] = {{2.5f, 2.5}, {2e-6f, double(2e-6f)}, {1e-9f, 1e-6}, {0.0f, 1e-6}, {-3.0f, 1e-6}};
  for (const auto& c : cases) {
    block.mass = c.given;
    block.interactionWord = 4;
    KYXUtils::KyxString message;
    ASSERT_EQ(body->voxelize(&block, message), 1);
    EXPECT_DOUBLE_EQ(body->mass, c.expected) << c.given;
  }
  // The container walls take theirs too.
  CoreRigidBody* walls = s.containerWalls->coreBody;
  if (walls == nullptr) {
    s.addRigidBody(s.containerWalls, nullptr, nullptr);
    walls = s.containerWalls->coreBody;
  }
  ASSERT_NE(walls, nullptr);
  s.containerWalls->mass = 0.0f;
  s.containerWalls->interactionWord = 4;
  KYXUtils::KyxString message;
  EXPECT_EQ(walls->voxelize(s.containerWalls, message), 1);
  EXPECT_DOUBLE_EQ(walls->mass, 1e-6);
}

}  // namespace

namespace {

// A synchroniser whose threads run the solver's own thread body.
class RunSync : public SimThreadSynchronizer {
 public:
  ~RunSync() override { releaseSolver(); }
  void simulate(int t) override { solver->simThread(t); }
};

// The solver on `threads` simulation threads for `frames` frames, with the host refreshing its bodies at
// every new step; setUp fills the solver after initCore. Answers false when the run did not finish.
bool runFrames(RunSync& sync, SceneHost& host, int threads, Vec3i size, uint32_t mask, int frames,
               const std::function<void(FluidCoreGrid&)>& setUp) {
  auto* s = new FluidCoreGrid(&sync);
  sync.attachSolver(s, threads);
  s->threadCount = threads;
  s->params.stepsPerFrame = 2;
  s->flags &= ~FluidCoreBase::kGravity;
  if (!s->initCore(size.x, size.y, size.z, mask)) return false;
  s->stats.simTime = 0.0;
  s->stats.frameEndTime = s->params.frameDuration;
  if (setUp) setUp(*s);
  int seen = 0;
  host.onFrame = [&seen, frames](FluidCoreGrid&) { return ++seen < frames; };
  if (!sync.startSimulator()) return false;
  return CoreTest::pollMainThread(sync, host, [&] { return host.done; });
}

TEST(GridRigidBodies, AMovingBoxPushesSmokeAside) {
  GridTest::MovingBox box({{4.25f, 5.25f, 5.25f}, {8.75f, 10.75f, 10.75f}}, {24.0f, 0.0f, 0.0f},
                          GridTest::kSolidFlag, "Pusher");
  RunSync sync;
  SceneHost host;
  host.bodies = {&box};
  host.moving = {&box};
  const Vec3i size = {28, 16, 16};
  ASSERT_TRUE(runFrames(sync, host, 4, size, 0x4, 8, [&](FluidCoreGrid& s) {
    s.params.wallMask = 0x3f;
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 11; x < 15; ++x) s.channels[2].data[s.getVoxelIndex(x, y, z)] = 1.0f;
  }));
  FluidCoreGrid& s = *static_cast<FluidCoreGrid*>(sync.solver);
  EXPECT_TRUE(host.updateMessages.empty());
  EXPECT_GE(host.newSteps, 16);
  // The cells the body blocks carry its velocity; the free cells just ahead of it took up momentum along its
  // motion. (The box is closed all round: the gas it pushes on flows back past it, and the net flow through
  // each layer across x, body and gas together, is none.)
  double fluidMomentum = 0.0;
  const int front = int(std::ceil(box.box.pmax.x));
  int solidCells = 0;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const BaseVoxel& v = s.voxelGrid.voxels.data[i];
    if (FluidCoreGrid::isSolid(v.flags)) {
      ++solidCells;
      // Only where the body is now: the cells it left are free again.
      const int x = int(i % size.x);
      EXPECT_GE(x, int(std::floor(box.box.pmin.x)) - 1) << i;
      EXPECT_LE(x, int(std::ceil(box.box.pmax.x)) + 1) << i;
      EXPECT_EQ(v.vx, 24.0f) << i;
      EXPECT_EQ(v.vy, 0.0f) << i;
    } else {
      const int x = int(i % size.x), y = int(i / size.x % size.y), z = int(i / (size.x * size.y));
      if (x >= front && x < front + 2 && y >= 6 && y < 10 && z >= 6 && z < 10) fluidMomentum += v.vx;
    }
  }
  EXPECT_GT(solidCells, 100);
  EXPECT_GT(fluidMomentum, 100.0);
  // The box reached the smoke and pushed it on.
  EXPECT_GT(box.box.pmax.x, 13.0f);
  double ahead = 0.0;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    if (i % size.x >= 15) ahead += s.channels[2].data[i];
  }
  EXPECT_GT(ahead, 1.0);
}

}  // namespace

namespace {

// The body refresh marks the core's own body (the container walls) inverted and no other; the grid keeps its
// container with its face words, so the walls' core body covers no cell.
TEST(GridRigidBodies, OnlyTheContainerWallsAreInvertedAndTheyCoverNoCell) {
  CoreTest::BoxBody block(cube(4.25f, 8.75f));
  block.flags = GridTest::kSolidFlag | SceneRigidBody::kInverted;
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  s.params.wallMask = 0x3f;
  ASSERT_TRUE(s.initCore(12, 12, 12, 0x4));
  s.addContainerWallsBody();
  s.containerWalls->flags |= SceneRigidBody::kRefreshed;
  interact(s, {&block});
  ASSERT_EQ(s.rigidBodies.count, 2);
  const uint32_t walls = s.containerWalls->flags;
  EXPECT_TRUE(walls & SceneRigidBody::kInverted);
  EXPECT_EQ(walls & 0x4101u, 0x4101u);
  EXPECT_EQ(s.containerWalls->coreBody->voxelFlags.count, 0u);
  EXPECT_FALSE(block.flags & SceneRigidBody::kInverted);
  EXPECT_EQ(s.bodyStateAtVoxel({1, 1, 1}, nullptr, true), 0);
  EXPECT_EQ(s.bodyStateAtVoxel({6, 6, 6}, nullptr, true), 2);
}

}  // namespace
