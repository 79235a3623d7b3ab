// The liquid solver's coarse voxelisation and the pass for bodies made of particles.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <vector>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/BodyTestSolver.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"

namespace {

using CoreTest::BodyTestSolver;
using CoreTest::BoxBody;
using CoreTest::TestCoreBody;

class CoarseBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }

  uint8_t coarseByte(int x, int y, int z) const {
    const VoxelBox& b = coarseBox;
    const uint64_t i = (uint64_t(z - b.minZ) * uint64_t(b.maxY - b.minY) + uint64_t(y - b.minY)) *
                           uint64_t(b.maxX - b.minX) +
                       uint64_t(x - b.minX);
    return i < voxelFlags.count ? voxelFlags[i] : 0;
  }
};

// A body of 4.998 units widened by 2.501 on each side spans 10 units: 1000 cells, 8 times a limit of 125, so
// the scale is 2 and the box (-2.501 .. 7.499) / 2 becomes the cells -2 .. 4. The body (world 0 .. 4.998)
// covers the coarse cells 0 .. 2 on every axis; its faces at world 0 lie on grid lines, whose crossings the
// liquid solver's rays also mark on the voxel lines below, so layer -1 may be covered too, nothing further.
TEST(CoarseVoxelization, EightTimesTheLimitGivesTheScaleTwo) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BodyTestSolver core({16, 16, 16}, threads, FluidCoreBase::kFlipSolver);
    BoxBody scene({{0.0f, 0.0f, 0.0f}, {4.998f, 4.998f, 4.998f}});
    scene.flags = SceneRigidBody::kSolid;
    CoarseBody body;
    body.attach(&scene, &core);
    EXPECT_NEAR(body.voxelizeCoarse(125), 2.0f, 1e-5f);
    const CoreRigidBody::VoxelBox& b = body.coarseBox;
    EXPECT_EQ(b.minX, -2);
    EXPECT_EQ(b.minY, -2);
    EXPECT_EQ(b.minZ, -2);
    EXPECT_EQ(b.maxX, 4);
    EXPECT_EQ(b.maxY, 4);
    EXPECT_EQ(b.maxZ, 4);
    ASSERT_EQ(body.voxelFlags.count, 216u);
    EXPECT_EQ(core.voxelizator.cellScale, body.voxelizeCoarse(125));
    EXPECT_FALSE(core.voxelizator.buildGeometry);
    for (int z = -2; z < 4; ++z)
      for (int y = -2; y < 4; ++y)
        for (int x = -2; x < 4; ++x) {
          const bool inBody = x >= 0 && x <= 2 && y >= 0 && y <= 2 && z >= 0 && z <= 2;
          const bool nearBody = x >= -1 && x <= 2 && y >= -1 && y <= 2 && z >= -1 && z <= 2;
          const bool covered = CoreRigidBody::isCovered(body.coarseByte(x, y, z), false, true);
          if (inBody || !nearBody) {
            EXPECT_EQ(covered, inBody) << x << " " << y << " " << z;
          }
        }
  }
}

TEST(CoarseVoxelization, ASmallBodyKeepsTheScaleOneAndAnEmptyBodyGetsNone) {
  BodyTestSolver core({16, 16, 16}, 2, FluidCoreBase::kFlipSolver);
  BoxBody small({{1.2f, 2.0f, 3.0f}, {2.0f, 2.5f, 3.5f}});
  CoarseBody body;
  body.attach(&small, &core);
  EXPECT_EQ(body.voxelizeCoarse(1000000), 1.0f);
  const CoreRigidBody::VoxelBox& b = body.coarseBox;
  EXPECT_EQ(b.minX, -2);  // floor(1.2 - 2.501)
  EXPECT_EQ(b.minY, -1);
  EXPECT_EQ(b.minZ, 0);
  EXPECT_EQ(b.maxX, 5);  // ceil(2.0 + 2.501)
  EXPECT_EQ(b.maxY, 6);
  EXPECT_EQ(b.maxZ, 7);

  BoxBody empty({{1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}});
  CoarseBody none;
  none.attach(&empty, &core);
  EXPECT_EQ(none.voxelizeCoarse(100), 0.0f);
  EXPECT_EQ(none.coarseBox.minX, INT32_MAX);
  EXPECT_EQ(none.coarseBox.maxZ, INT32_MIN);
  BoxBody endless({{0.0f, 0.0f, 0.0f}, {INFINITY, 1.0f, 1.0f}});
  none.attach(&endless, &core);
  EXPECT_EQ(none.voxelizeCoarse(100), 0.0f);
  EXPECT_EQ(none.coarseBox.minY, INT32_MAX);
}

// A body made of particles: the scene body answers, per grid cell, the particles in it.
class ParticleShape : public BoxBody {
 public:
  explicit ParticleShape(const LmUtils::Box& b) : BoxBody(b) {}
  KYXUtils::KyxArray<HitPoint>* findCellEmission(uint64_t key) override {
    auto found = cells.find(key);
    return found == cells.end() ? nullptr : &found->second;
  }
  void add(int x, int y, int z, int sourceId, float scalar) {
    HitPoint p{};
    p.channelMask = int32_t(CoreRigidBody::kSourceIdChannel);
    p.index = -1;
    p.sourceId = sourceId;
    p.scalar = scalar;
    cells[(uint64_t(z) * 16 + uint64_t(y)) * 16 + uint64_t(x)].append(p);
  }
  std::map<uint64_t, KYXUtils::KyxArray<HitPoint>> cells;
};

constexpr uint32_t kParticleBody = 0x20;
constexpr uint32_t kVolumeSource = 0x4000;

// Voxels with particles become inside and taken and cover their grid voxels; the first particle found hands
// its motion and source id to the body; a volume source counts the particles of each voxel under its
// running index and records every particle as a volume point.
TEST(ParticleVoxelization, MarksCountsAndTakesTheMotion) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BodyTestSolver core({16, 16, 16}, threads);
    ParticleShape scene({{2.0f, 2.0f, 2.0f}, {6.0f, 6.0f, 6.0f}});
    scene.flags = kParticleBody | kVolumeSource;
    scene.add(3, 3, 3, 7, 0.5f);
    scene.add(3, 3, 3, 8, 0.25f);
    scene.add(4, 3, 5, 9, 0.125f);
    core.getOrAddRigidBody(&scene);
    TestCoreBody* body = core.body(0);
    ASSERT_NE(body->computeVoxelBox(16, 16, 16), CoreRigidBody::kBoxEmpty);
    // floor(2 - 1.501) .. ceil(6 + 1.501)
    EXPECT_EQ(body->voxelBox.minX, 0);
    EXPECT_EQ(body->voxelBox.maxX, 8);
    core.voxelizator.voxelizeParticleShape(body);

    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const bool full = (x == 3 && y == 3 && z == 3) || (x == 4 && y == 3 && z == 5);
          EXPECT_EQ(body->byteAt(x, y, z), full ? 0x87 : 0) << x << " " << y << " " << z;
          const uint32_t grid = core.voxelGrid.voxels[(int64_t(z) * 16 + y) * 16 + x].flags;
          EXPECT_EQ((grid & CoreRigidBody::kGridCovered) != 0, full) << x << " " << y << " " << z;
        }
    EXPECT_EQ(body->volumeScore, 100);  // cell-size factor 1, cubed, times 100
    EXPECT_EQ(body->markedVoxels.load(), 1);
    EXPECT_TRUE(scene.flags & SceneRigidBody::kNonSolidHere);

    // Count maps and volume points per job: the voxels of a job's slices in order.
    std::map<int64_t, int> counts;
    uint64_t points = 0;
    const int jobs = threads;
    for (int j = 0; j < body->countMaps.count; ++j) {
      for (int z = j, running = 0; z < 8; z += jobs) {
        for (int v = 0; v < 64; ++v, ++running) {
          const uint32_t slot = body->countMaps[j].findSlot(uint64_t(running));
          if (slot != body->countMaps[j].getBucketCount()) {
            counts[int64_t(z) * 64 + v] = body->countMaps[j].getValue(slot);
          }
        }
      }
      points += body->volumeParams.count > j ? body->volumeParams[j].channels[0].count : 0;
    }
    EXPECT_EQ(counts, (std::map<int64_t, int>{{3 * 64 + 3 * 8 + 3, 2}, {5 * 64 + 3 * 8 + 4, 1}}));
    EXPECT_EQ(points, 3u);
    if (threads == 1) {
      EXPECT_EQ(body->defaultSource.sourceId, 7);
    } else {
      EXPECT_TRUE(body->defaultSource.sourceId == 7 || body->defaultSource.sourceId == 9);
    }
  }
}

// Without the volume-source flag nothing is counted or recorded; cells outside the grid are passed over.
TEST(ParticleVoxelization, PlainParticleBodiesKeepNoCounts) {
  BodyTestSolver core({16, 16, 16}, 2);
  ParticleShape scene({{-1.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}});
  scene.flags = kParticleBody;
  scene.add(1, 1, 1, 4, 1.0f);
  core.getOrAddRigidBody(&scene);
  TestCoreBody* body = core.body(0);
  ASSERT_NE(body->computeVoxelBox(16, 16, 16), CoreRigidBody::kBoxEmpty);
  core.voxelizator.voxelizeParticleShape(body);
  EXPECT_EQ(body->byteAt(1, 1, 1), 0x87);
  for (int j = 0; j < body->countMaps.count; ++j) EXPECT_EQ(body->countMaps[j].getCount(), 0u) << j;
  uint64_t points = 0;
  for (int j = 0; j < body->volumeParams.count; ++j) points += body->volumeParams[j].channels[0].count;
  EXPECT_EQ(points, 0u);
  EXPECT_EQ(body->defaultSource.sourceId, 4);
}

}  // namespace
