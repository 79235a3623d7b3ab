// The voxelisation of analytic bodies: coverage against the exact shape, open volume against the exact
// volume, thread-count independence, surface records and allocation failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <tuple>
#include <vector>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/BodyTestSolver.h"
#include "sim/core/CoreTestSupport.h"
#include "kyxutils/KyxAlloc.h"

namespace {

using CoreTest::BodyTestSolver;
using CoreTest::BoxBody;
using CoreTest::SphereBody;
using CoreTest::TestCoreBody;

constexpr double kPi = 3.14159265358979323846;

struct Voxelized {
  std::vector<uint8_t> bytes;
  int64_t volumeScore = 0;
  bool ok = false;
};

// Voxelises one body alone in a fresh core and copies out what the tests compare.
Voxelized voxelizeAlone(CoreTest::AnalyticBody& scene, Vec3i size, int threads, int kind,
                        BodyTestSolver** keep = nullptr) {
  auto* core = new BodyTestSolver(size, threads, kind);
  core->getOrAddRigidBody(&scene);
  TestCoreBody* body = core->body(0);
  KYXUtils::KyxString message;
  Voxelized out;
  out.ok = body->voxelize(&scene, message) == 1;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) out.bytes.push_back(body->byteAt(x, y, z));
  out.volumeScore = body->volumeScore;
  if (keep != nullptr) {
    *keep = core;
  } else {
    delete core;
  }
  return out;
}

struct SphereCase {
  int kind;
  int threads;
};

class SphereVoxelization : public ::testing::TestWithParam<SphereCase> {};

// Every voxel farther than one cell inside the sphere is covered, none farther than one cell outside is, and
// the open volume of the surface records adds up to the sphere's volume (the planes through the crossings
// cut chords, so a little less).
TEST_P(SphereVoxelization, WithinOneCellOfTheSphere) {
  const SphereCase c = GetParam();
  const Vec3i size = {64, 64, 64};
  SphereBody sphere({32.3f, 31.7f, 32.1f}, 20.0f);
  sphere.flags = SceneRigidBody::kSolid;
  const Voxelized v = voxelizeAlone(sphere, size, c.threads, c.kind);
  ASSERT_TRUE(v.ok);
  const bool flip = c.kind == FluidCoreBase::kFlipSolver;
  int wrongInside = 0, wrongOutside = 0;
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      for (int x = 0; x < size.x; ++x) {
        const uint8_t byte = v.bytes[(size_t(z) * size.y + y) * size.x + x];
        const bool covered = CoreRigidBody::isCovered(byte, false, flip);
        // The voxel's cell spans [x, x + 1) on every axis.
        const float d = sphere.signedDistance({x + 0.5f, y + 0.5f, z + 0.5f});
        if (d < -1.0f - 0.87f && !covered) ++wrongInside;
        if (d > 1.0f + 0.87f && covered) ++wrongOutside;
      }
    }
  }
  EXPECT_EQ(wrongInside, 0);
  EXPECT_EQ(wrongOutside, 0);
  const double exact = 4.0 / 3.0 * kPi * 20.0 * 20.0 * 20.0;
  if (flip) {
    EXPECT_NEAR(double(v.volumeScore) / 100.0, exact, exact * 0.005);
  } else {
    // The grid solver records each crossing in one cell only, so its surface cells count as solid: the
    // volume lies between the exact one and the sphere grown by two cells.
    const double grown = 4.0 / 3.0 * kPi * 22.0 * 22.0 * 22.0;
    EXPECT_GT(double(v.volumeScore) / 100.0, exact * 0.99);
    EXPECT_LT(double(v.volumeScore) / 100.0, grown);
  }
}

INSTANTIATE_TEST_SUITE_P(KindsAndThreads, SphereVoxelization,
                         ::testing::Values(SphereCase{FluidCoreBase::kGridSolver, 1},
                                           SphereCase{FluidCoreBase::kGridSolver, 8},
                                           SphereCase{FluidCoreBase::kFlipSolver, 1},
                                           SphereCase{FluidCoreBase::kFlipSolver, 8}));

TEST(RigidBodyVoxelizator, ThreadCountDoesNotChangeTheResult) {
  for (int kind : {FluidCoreBase::kGridSolver, FluidCoreBase::kFlipSolver}) {
    SphereBody a({20.4f, 19.6f, 21.2f}, 11.3f);
    a.flags = SceneRigidBody::kSolid;
    SphereBody b({20.4f, 19.6f, 21.2f}, 11.3f);
    b.flags = SceneRigidBody::kSolid;
    const Voxelized one = voxelizeAlone(a, {40, 40, 40}, 1, kind);
    const Voxelized eight = voxelizeAlone(b, {40, 40, 40}, 8, kind);
    EXPECT_TRUE(one.bytes == eight.bytes) << "kind " << kind;
    EXPECT_EQ(one.volumeScore, eight.volumeScore) << "kind " << kind;
  }
}

// The surface records of a body by grid cell: state and open volume, for comparing runs.
std::vector<std::pair<int32_t, float>> surfaceRecords(BodyTestSolver& core, const TestCoreBody* body) {
  std::vector<std::pair<int32_t, float>> out;
  for (int64_t i = 0; i < core.voxelGrid.getVoxelCount(); ++i) {
    const VoxelGeomData* record = body->findSurfaceRecord(i);
    out.push_back(record != nullptr ? std::make_pair(record->state, record->openVolume)
                                    : std::make_pair(int32_t(-1), 0.0f));
  }
  return out;
}

// A body voxelised again after it moved and shrank ends exactly as in a fresh core: the working arrays and
// pools that a run keeps from the one before hold nothing of it.
TEST(RigidBodyVoxelizator, AMovedBodyVoxelisedAgainMatchesAFreshCore) {
  for (int kind : {FluidCoreBase::kGridSolver, FluidCoreBase::kFlipSolver}) {
    for (int threads : {1, 4}) {
      const Vec3i size = {40, 40, 40};
      BodyTestSolver reused(size, threads, kind);
      SphereBody moving({20.4f, 19.6f, 21.2f}, 12.3f);
      moving.flags = SceneRigidBody::kSolid;
      reused.getOrAddRigidBody(&moving);
      TestCoreBody* body = reused.body(0);
      KYXUtils::KyxString message;
      ASSERT_EQ(body->voxelize(&moving, message), 1);
      ASSERT_GT(body->geomAllocators.count, 0);
      ASSERT_GT(body->geomAllocators[0].blocks.count, 0);
      void* block = body->geomAllocators[0].blocks[0];
      moving.centre = {17.9f, 22.3f, 19.6f};
      moving.radius = 8.6f;
      ASSERT_EQ(body->voxelize(&moving, message), 1);
      // The records of the second run live in the blocks of the first.
      EXPECT_EQ(body->geomAllocators[0].blocks[0], block);

      SphereBody still({17.9f, 22.3f, 19.6f}, 8.6f);
      still.flags = SceneRigidBody::kSolid;
      BodyTestSolver* fresh = nullptr;
      const Voxelized expected = voxelizeAlone(still, size, threads, kind, &fresh);
      std::vector<uint8_t> bytes;
      for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
          for (int x = 0; x < size.x; ++x) bytes.push_back(body->byteAt(x, y, z));
      EXPECT_TRUE(bytes == expected.bytes) << "kind " << kind << " threads " << threads;
      EXPECT_EQ(body->volumeScore, expected.volumeScore) << "kind " << kind << " threads " << threads;
      EXPECT_TRUE(surfaceRecords(reused, body) == surfaceRecords(*fresh, fresh->body(0)))
          << "kind " << kind << " threads " << threads;
      delete fresh;
    }
  }
}

// Records that neighbouring cells do not confirm are fixed after the finishing pass. A fix reads the records
// around its cell, and this box's unconfirmed records lie along its edges, in neighbouring slices that other
// jobs own: they must end as on one job.
TEST(RigidBodyVoxelizator, FixedRecordsDoNotDependOnTheThreadCount) {
  std::vector<std::tuple<int32_t, uint16_t, float>> expected;
  for (int threads : {1, 3, 8}) {
    BoxBody box({{2.0f, 2.0f, 2.0f}, {12.3f, 20.0f, 20.0f}});
    box.flags = SceneRigidBody::kSolid;
    BodyTestSolver* core = nullptr;
    ASSERT_TRUE(voxelizeAlone(box, {24, 24, 24}, threads, FluidCoreBase::kFlipSolver, &core).ok);
    std::vector<std::tuple<int32_t, uint16_t, float>> records;
    for (int64_t i = 0; i < core->voxelGrid.getVoxelCount(); ++i) {
      const VoxelGeomData* record = core->body(0)->findSurfaceRecord(i);
      if (record != nullptr) records.emplace_back(record->state, record->firstCrossings, record->openVolume);
    }
    delete core;
    if (threads == 1) {
      ASSERT_FALSE(records.empty());
      expected = records;
    }
    EXPECT_TRUE(records == expected) << "threads " << threads;
  }
}

// The rays of a solid body refresh the grid's active-surface flag of the voxels they cross: set by emitting
// hits, cleared again by a later run whose hits neither emit nor move.
TEST(RigidBodyVoxelizator, ActiveSurfaceFollowsTheLastHits) {
  for (int threads : {1, 4}) {
    BodyTestSolver core({32, 32, 32}, threads);
    SphereBody sphere({16.2f, 15.9f, 16.4f}, 7.0f);
    sphere.flags = SceneRigidBody::kSolid;
    sphere.emission.flags = HitPoint::kEmitting;
    sphere.emission.scalar = 1.0f;
    core.getOrAddRigidBody(&sphere);
    KYXUtils::KyxString message;
    core.body(0)->voxelize(&sphere, message);
    int active = 0, far = 0;
    for (int64_t i = 0; i < core.voxelGrid.getVoxelCount(); ++i) {
      if (!(core.voxelGrid.voxels[i].flags & CoreRigidBody::kGridActiveSurface)) continue;
      ++active;
      const LmUtils::Vector centre = {float(i % 32) + 0.5f, float((i / 32) % 32) + 0.5f,
                                      float(i / 1024) + 0.5f};
      if (std::fabs(sphere.signedDistance(centre)) > 2.0f) ++far;
    }
    EXPECT_GT(active, 100) << threads;
    EXPECT_EQ(far, 0) << threads;

    sphere.emission.flags = 0;
    core.body(0)->voxelize(&sphere, message);
    int left = 0;
    for (const BaseVoxel& voxel : core.voxelGrid.voxels)
      left += (voxel.flags & CoreRigidBody::kGridActiveSurface) != 0;
    EXPECT_EQ(left, 0) << threads;
  }
}

// A box with faces between grid lines: the open volume is exact, every inside voxel is 7 and the surface
// cells hold one record each with the cut fraction of their face.
TEST(RigidBodyVoxelizator, BoxVolumeAndSurfaceRecords) {
  BoxBody box({{10.25f, 10.5f, 10.75f}, {20.25f, 20.5f, 20.75f}});
  box.flags = SceneRigidBody::kSolid;
  BodyTestSolver* core = nullptr;
  const Voxelized v = voxelizeAlone(box, {32, 32, 32}, 4, FluidCoreBase::kFlipSolver, &core);
  ASSERT_TRUE(v.ok);
  // The cells along the box's edges hold a corner of it, which one plane only approximates.
  EXPECT_NEAR(double(v.volumeScore) / 100.0, 1000.0, 20.0);
  TestCoreBody* body = core->body(0);
  EXPECT_EQ(body->byteAt(15, 15, 15) & CoreRigidBody::kInside, CoreRigidBody::kInside);
  EXPECT_EQ(body->byteAt(25, 15, 15), 0);
  // The low x face at 10.25 cuts cell 10: three quarters of it are covered.
  const VoxelGeomData* record = body->findSurfaceRecord(core->getVoxelIndex(10, 15, 15));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->state, VoxelGeomData::kOnePlane);
  EXPECT_NEAR(record->openVolume, 0.25f, 1e-4f);
  EXPECT_NEAR(record->planeNormal[0].x, -1.0f, 1e-4f);
  EXPECT_EQ(record->scratch, nullptr);
  // A cell well inside has no record of its own.
  EXPECT_EQ(body->findSurfaceRecord(core->getVoxelIndex(15, 15, 15)), nullptr);
  // Covered voxels are marked in the grid.
  EXPECT_TRUE(core->voxelGrid.voxels[core->getVoxelIndex(15, 15, 15)].flags & CoreRigidBody::kGridCovered);
  EXPECT_FALSE(core->voxelGrid.voxels[core->getVoxelIndex(25, 15, 15)].flags & CoreRigidBody::kGridCovered);

  // Voxelising again replaces the records instead of adding to them.
  KYXUtils::KyxString message;
  ASSERT_EQ(body->voxelize(&box, message), 1);
  int records = 0;
  for (VoxelGeomList* node = core->voxelGrid.geomLists[core->getVoxelIndex(10, 15, 15)]; node;
       node = node->next)
    ++records;
  EXPECT_EQ(records, 1);
  delete core;
}

// The rounding modes move the crossing voxel half a cell out (0), not at all (1) or in (2).
TEST(RigidBodyVoxelizator, ModesRoundTheCrossings) {
  struct Case {
    float low, high;
    int mode;
    int firstInside;
    int endInside;
  };
  // Slabs along x: circumscribed, nearest and inscribed inside ranges (end exclusive).
  const Case cases[] = {{10.3f, 19.6f, 0, 10, 20}, {10.3f, 19.6f, 1, 10, 20}, {10.3f, 19.6f, 2, 11, 19},
                        {10.7f, 19.2f, 0, 10, 20}, {10.7f, 19.2f, 1, 11, 19}, {10.7f, 19.2f, 2, 11, 19}};
  for (const Case& c : cases) {
    BodyTestSolver core({32, 8, 8}, 2);
    core.params.objectVoxelization = c.mode;
    BoxBody slab({{c.low, -5.0f, -5.0f}, {c.high, 13.0f, 13.0f}});
    slab.flags = SceneRigidBody::kSolid;
    core.getOrAddRigidBody(&slab);
    KYXUtils::KyxString message;
    core.body(0)->voxelize(&slab, message);
    int first = -1, last = -1;
    for (int x = 0; x < 32; ++x) {
      if (core.body(0)->byteAt(x, 4, 4) & CoreRigidBody::kInsideX) {
        if (first < 0) first = x;
        last = x;
      }
    }
    EXPECT_EQ(first, c.firstInside) << "mode " << c.mode;
    EXPECT_EQ(last, c.endInside - 1) << "mode " << c.mode;
  }
}

// No rounding mode makes a closed body leak: spheres and boxes of both solver kinds are voxelised without a
// leak in modes 0, 1 and 2.
TEST(RigidBodyVoxelizator, ClosedBodiesDoNotLeakInAnyMode) {
  for (int kind : {FluidCoreBase::kGridSolver, FluidCoreBase::kFlipSolver}) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int shape = 0; shape < 2; ++shape) {
        BodyTestSolver core({32, 32, 32}, 3, kind);
        core.params.objectVoxelization = mode;
        SphereBody sphere({16.3f, 15.8f, 16.1f}, 9.4f);
        BoxBody box({{6.3f, 7.6f, 8.4f}, {23.7f, 21.2f, 19.6f}});
        CoreTest::AnalyticBody& scene = shape == 0 ? static_cast<CoreTest::AnalyticBody&>(sphere) : box;
        scene.flags = SceneRigidBody::kSolid;
        core.getOrAddRigidBody(&scene);
        KYXUtils::KyxString message;
        EXPECT_EQ(core.body(0)->voxelize(&scene, message), 1)
            << "kind " << kind << " mode " << mode << (shape == 0 ? " sphere" : " box");
        EXPECT_EQ(core.body(0)->byteAt(16, 16, 16) & CoreRigidBody::kInside, CoreRigidBody::kInside);
      }
    }
  }
}

TEST(RigidBodyVoxelizator, BodyReachingBeyondTheBoxIsInsideToTheBoxEnd) {
  BodyTestSolver core({16, 16, 16}, 2, FluidCoreBase::kFlipSolver);
  BoxBody slab({{4.5f, -10.0f, -10.0f}, {40.0f, 40.0f, 40.0f}});
  slab.flags = SceneRigidBody::kSolid;
  core.getOrAddRigidBody(&slab);
  KYXUtils::KyxString message;
  EXPECT_EQ(core.body(0)->voxelize(&slab, message), 1);
  EXPECT_EQ(core.body(0)->byteAt(15, 8, 8) & CoreRigidBody::kInside, CoreRigidBody::kInside);
  EXPECT_EQ(core.body(0)->byteAt(3, 8, 8) & CoreRigidBody::kInside, 0);
}

TEST(RigidBodyVoxelizator, EmptyBoxSizesNothingAndLogsNothing) {
  BodyTestSolver core({16, 16, 16}, 2);
  SphereBody far({100.0f, 100.0f, 100.0f}, 2.0f);
  core.getOrAddRigidBody(&far);
  TestCoreBody* body = core.body(0);
  body->voxelBox = {3, 3, 3, 3, 5, 5};
  const size_t mark = CoreTest::logMark();
  EXPECT_TRUE(core.voxelizator.voxelize(body));
  EXPECT_EQ(body->voxelFlags.count, 0u);
  EXPECT_EQ(CoreTest::logSince(mark).find("Failed"), std::string::npos);
}

// A flag array that cannot be had makes the run fail: never a success after a failed allocation.
TEST(RigidBodyVoxelizator, FailedAllocationIsNoSuccess) {
  BodyTestSolver core({16, 16, 16}, 2);
  SphereBody sphere({8.0f, 8.0f, 8.0f}, 4.0f);
  sphere.flags = SceneRigidBody::kSolid;
  core.getOrAddRigidBody(&sphere);
  TestCoreBody* body = core.body(0);
  body->voxelBox = {0, 0, 0, 1 << 21, 1 << 21, 1 << 21};
  const size_t mark = CoreTest::logMark();
  EXPECT_FALSE(core.voxelizator.voxelize(body));
  EXPECT_NE(CoreTest::logSince(mark).find("Failed to allocate voxelFlagsArray\n"), std::string::npos);
}

// Fails the n-th allocation of the product layer from the moment it is armed; counts every allocation asked.
struct NthAllocationFails {
  static inline std::atomic<int64_t> asked{0};
  static inline std::atomic<int64_t> failing{-1};
  static bool hook(size_t) { return asked.fetch_add(1) == failing.load(); }
  explicit NthAllocationFails(int64_t n) {
    asked.store(0);
    failing.store(n);
    KYXUtils::setAllocFailureHook(&hook);
  }
  ~NthAllocationFails() { KYXUtils::setAllocFailureHook(nullptr); }
};

// Every working allocation of a run counts: whichever one fails, the run is either refused or ends with the
// result of a run that had all its memory (an optional note array may be missing). Never a success with
// something left out.
TEST(RigidBodyVoxelizator, EveryFailedAllocationIsNoSuccessOrChangesNothing) {
  for (int kind : {FluidCoreBase::kGridSolver, FluidCoreBase::kFlipSolver}) {
    for (int threads : {1, 3}) {
      SphereBody reference({10.3f, 9.8f, 10.1f}, 5.6f);
      reference.flags = SceneRigidBody::kSolid;
      BodyTestSolver* clean = nullptr;
      const Voxelized expected = voxelizeAlone(reference, {20, 20, 20}, threads, kind, &clean);
      ASSERT_TRUE(expected.ok);
      const auto expectedRecords = surfaceRecords(*clean, clean->body(0));
      delete clean;

      int64_t total = 0;
      {
        // A run that fails nothing counts the allocations a run makes.
        SphereBody counted({10.3f, 9.8f, 10.1f}, 5.6f);
        counted.flags = SceneRigidBody::kSolid;
        NthAllocationFails none(-1);
        ASSERT_TRUE(voxelizeAlone(counted, {20, 20, 20}, threads, kind).ok);
        total = NthAllocationFails::asked.load();
      }
      ASSERT_GT(total, 10);
      int refused = 0;
      for (int64_t n = 0; n < total; ++n) {
        SphereBody sphere({10.3f, 9.8f, 10.1f}, 5.6f);
        sphere.flags = SceneRigidBody::kSolid;
        auto* core = new BodyTestSolver({20, 20, 20}, threads, kind);
        core->getOrAddRigidBody(&sphere);
        TestCoreBody* body = core->body(0);
        KYXUtils::KyxString message;
        bool ok;
        {
          NthAllocationFails fail(n);
          ok = body->voxelize(&sphere, message) == 1;
        }
        if (ok) {
          std::vector<uint8_t> bytes;
          for (int z = 0; z < 20; ++z)
            for (int y = 0; y < 20; ++y)
              for (int x = 0; x < 20; ++x) bytes.push_back(body->byteAt(x, y, z));
          EXPECT_TRUE(bytes == expected.bytes) << "allocation " << n << " kind " << kind << " threads " << threads;
          EXPECT_EQ(body->volumeScore, expected.volumeScore) << "allocation " << n;
          EXPECT_TRUE(surfaceRecords(*core, body) == expectedRecords) << "allocation " << n;
        } else {
          ++refused;
        }
        delete core;
      }
      EXPECT_GT(refused, 0);
    }
  }
}

// Particle shapes: every job that finds particles races for the body's motion; one takes it, once per run.
class ParticleSphere : public SphereBody {
 public:
  using SphereBody::SphereBody;
  KYXUtils::KyxArray<HitPoint>* findCellEmission(uint64_t key) override {
    const int x = int(key % 24), y = int((key / 24) % 24), z = int(key / 576);
    if (signedDistance({x + 0.5f, y + 0.5f, z + 0.5f}) >= 0.0f) return nullptr;
    return &particles;
  }
  KYXUtils::KyxArray<HitPoint> particles;
};

TEST(RigidBodyVoxelizator, ParticleShapeTakesItsMotionOnce) {
  for (int threads : {1, 8}) {
    BodyTestSolver core({24, 24, 24}, threads);
    ParticleSphere sphere({12.2f, 11.7f, 12.4f}, 7.5f);
    HitPoint particle{};
    particle.channelMask = 1;
    particle.index = -1;
    particle.scalar = 3.5f;
    ASSERT_TRUE(sphere.particles.append(particle));
    core.getOrAddRigidBody(&sphere);
    TestCoreBody* body = core.body(0);
    ASSERT_NE(body->computeVoxelBox(24, 24, 24), CoreRigidBody::kBoxEmpty);
    for (int run = 0; run < 20; ++run) {
      body->defaultSource.values[0] = body->defaultSource.scalar = 0.0f;
      core.voxelizator.voxelizeParticleShape(body);
      EXPECT_TRUE(core.voxelizator.motionTaken);
      EXPECT_EQ(body->defaultSource.values[0], 3.5f) << threads;
    }
    EXPECT_EQ(body->byteAt(12, 12, 12), uint8_t(CoreRigidBody::kInside | CoreRigidBody::kTaken));
    EXPECT_EQ(body->byteAt(1, 1, 1), 0);
  }
}

TEST(RigidBodyVoxelizator, MarkBodyVoxelsCoversTheMaskedVoxels) {
  BodyTestSolver core({24, 24, 24}, 3);
  BoxBody box({{5.5f, 5.5f, 5.5f}, {12.5f, 12.5f, 12.5f}});
  core.getOrAddRigidBody(&box);
  KYXUtils::KyxString message;
  core.body(0)->buildGeometry = false;
  core.body(0)->voxelize(&box, message);
  for (BaseVoxel& voxel : core.voxelGrid.voxels) voxel.flags = 0;
  core.voxelizator.markBodyVoxels(0);
  EXPECT_EQ(core.voxelGrid.voxels[core.getVoxelIndex(9, 9, 9)].flags, 0u);
  core.voxelizator.markBodyVoxels(CoreRigidBody::kInside);
  EXPECT_TRUE(core.voxelGrid.voxels[core.getVoxelIndex(9, 9, 9)].flags & CoreRigidBody::kGridCovered);
  EXPECT_FALSE(core.voxelGrid.voxels[core.getVoxelIndex(20, 9, 9)].flags & CoreRigidBody::kGridCovered);
}

// Emitting surfaces make surface points once; later steps keep them and assign them to the records.
TEST(RigidBodyVoxelizator, SurfacePointsAreGatheredAndAssigned) {
  BodyTestSolver core({32, 32, 32}, 4, FluidCoreBase::kFlipSolver);
  SphereBody sphere({16.2f, 15.9f, 16.4f}, 7.0f);
  sphere.flags = SceneRigidBody::kSource | SceneRigidBody::kSolid;
  sphere.emission.flags = HitPoint::kEmitting;
  sphere.emission.scalar = 1.0f;
  core.getOrAddRigidBody(&sphere);
  TestCoreBody* body = core.body(0);
  KYXUtils::KyxString message;
  body->voxelize(&sphere, message);
  ASSERT_GT(body->surfacePoints.count, 0);
  EXPECT_EQ(body->flags & CoreRigidBody::kPointsInWorld, 0);
  EXPECT_TRUE(sphere.flags & SceneRigidBody::kNonSolidHere);
  int assigned = 0;
  for (int64_t i = 0; i < core.voxelGrid.getVoxelCount(); ++i) {
    const VoxelGeomData* record = body->findSurfaceRecord(i);
    if (record != nullptr && record->hitIndex[0] >= 0) {
      ++assigned;
      ASSERT_LT(record->hitIndex[0], body->surfacePoints.count);
    }
  }
  EXPECT_GT(assigned, 0);
  const int points = body->surfacePoints.count;
  body->voxelize(&sphere, message);
  EXPECT_EQ(body->surfacePoints.count, points);
}

}  // namespace
