// The core's body list: registration, the per-step refresh and removal, the bodies covering a voxel, the
// boundary sides with the container walls, and the merged geometry of overlapping solid bodies.
#include <gtest/gtest.h>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/BodyTestSolver.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

namespace {

using CoreTest::BodyTestSolver;
using CoreTest::BoxBody;
using CoreTest::SphereBody;
using CoreTest::TestCoreBody;

int listLength(const BodyTestSolver& core, int64_t cell) {
  int n = 0;
  for (const VoxelGeomList* node = core.voxelGrid.geomLists[cell]; node != nullptr; node = node->next) ++n;
  return n;
}

TEST(FluidCoreBodies, RegisteringTwiceInAStepMakesOneBody) {
  BodyTestSolver core({16, 16, 16}, 1);
  core.flags = 0;
  SphereBody sphere({8.0f, 8.0f, 8.0f}, 3.0f);
  core.getOrAddRigidBody(&sphere);
  core.getOrAddRigidBody(&sphere);
  ASSERT_EQ(core.rigidBodies.count, 1);
  EXPECT_EQ(core.findCoreRigidBody(&sphere), core.rigidBodies[0]);
  EXPECT_TRUE(core.flags & FluidCoreBase::kBodyListChanged);
  EXPECT_TRUE(sphere.flags & SceneRigidBody::kRefreshed);
  EXPECT_EQ(core.body(0)->attachState, 2);
  EXPECT_EQ(core.body(0)->sceneBody, &sphere);
  SphereBody other({4.0f, 4.0f, 4.0f}, 1.0f);
  EXPECT_EQ(core.findCoreRigidBody(&other), nullptr);
}

// A refreshed body is voxelised while it owes updates; one not refreshed in a step loses its core body.
TEST(FluidCoreBodies, PerStepRefreshUpdatesAndDrops) {
  BodyTestSolver core({16, 16, 16}, 2);
  SphereBody sphere({8.0f, 8.0f, 8.0f}, 3.0f);
  sphere.flags = SceneRigidBody::kSolid;
  sphere.interactionWord = 0;
  core.getOrAddRigidBody(&sphere);
  // Everything about a body is new to the core that adds it, whatever its scene side last reported.
  EXPECT_EQ(sphere.interactionWord, -1);
  KYXUtils::KyxString messages;
  core.flags = 0;
  core.updateBodies(&messages);
  EXPECT_EQ(core.body(0)->voxelizeCalls, 1);
  EXPECT_TRUE(core.flags & FluidCoreBase::kBodiesChanged);
  EXPECT_FALSE(sphere.flags & SceneRigidBody::kRefreshed);
  EXPECT_EQ(core.updatedCalls, 1);
  EXPECT_EQ(messages.length(), 0);

  // Refreshed, but with a zero interaction word (the scene side reports no change) the remaining update is
  // the last one.
  sphere.interactionWord = 0;
  core.getOrAddRigidBody(&sphere);
  core.updateRigidBodies(nullptr);
  EXPECT_EQ(core.body(0)->voxelizeCalls, 2);
  core.getOrAddRigidBody(&sphere);
  core.updateRigidBodies(nullptr);
  EXPECT_EQ(core.body(0)->voxelizeCalls, 2);

  core.flags = 0;
  core.updateRigidBodies(nullptr);
  EXPECT_EQ(core.rigidBodies.count, 0);
  EXPECT_EQ(sphere.detachCalls, 1);
  EXPECT_TRUE(core.flags & FluidCoreBase::kBodiesChanged);
}

TEST(FluidCoreBodies, KeptBodyStaysListedWhenNotRefreshed) {
  BodyTestSolver core({16, 16, 16}, 1);
  SphereBody sphere({8.0f, 8.0f, 8.0f}, 3.0f);
  sphere.flags = SceneRigidBody::kSolid | SceneRigidBody::kKeep;
  core.getOrAddRigidBody(&sphere);
  core.updateRigidBodies(nullptr);
  core.updateRigidBodies(nullptr);
  EXPECT_EQ(core.rigidBodies.count, 1);
  EXPECT_EQ(sphere.detachCalls, 0);
  EXPECT_GE(core.body(0)->freed, 1);
}

TEST(FluidCoreBodies, DeletedBodiesAreRemovedInOrder) {
  BodyTestSolver core({16, 16, 16}, 1);
  SphereBody a({4.0f, 4.0f, 4.0f}, 2.0f), b({8.0f, 8.0f, 8.0f}, 2.0f), c({12.0f, 12.0f, 12.0f}, 2.0f);
  core.getOrAddRigidBody(&a);
  core.getOrAddRigidBody(&b);
  core.getOrAddRigidBody(&c);
  core.addRigidBody(core.containerWalls, nullptr, nullptr);
  ASSERT_EQ(core.containerWalls->coreBody, core.rigidBodies[3]);
  core.markBodyDeleted(&b);
  core.markBodyDeleted(core.containerWalls);
  EXPECT_TRUE(b.flags & SceneRigidBody::kDeleted);
  core.flags = 0;
  core.removeDeletedBodies();
  ASSERT_EQ(core.rigidBodies.count, 2);
  EXPECT_EQ(core.rigidBodies[0]->sceneBody, &a);
  EXPECT_EQ(core.rigidBodies[1]->sceneBody, &c);
  EXPECT_EQ(core.findCoreRigidBody(&b), nullptr);
  EXPECT_EQ(core.containerWalls->coreBody, nullptr);
  EXPECT_TRUE(core.flags & FluidCoreBase::kBodiesChanged);
}

TEST(FluidCoreBodies, BodyStateAtVoxel) {
  BodyTestSolver core({24, 24, 24}, 2);
  SphereBody solid({8.0f, 8.0f, 8.0f}, 4.0f);
  solid.flags = SceneRigidBody::kSolid;
  SphereBody source({16.0f, 16.0f, 16.0f}, 4.0f);
  source.flags = SceneRigidBody::kSource;
  core.getOrAddRigidBody(&solid);
  core.getOrAddRigidBody(&source);
  core.updateRigidBodies(nullptr);

  KYXUtils::KyxArray<CoreRigidBody*> covering;
  EXPECT_EQ(core.bodyStateAtVoxel({8, 8, 8}, &covering, false), 2);
  ASSERT_EQ(covering.count, 1);
  EXPECT_EQ(covering[0]->sceneBody, &solid);
  covering.setSize(0);
  EXPECT_EQ(core.bodyStateAtVoxel({20, 2, 2}, &covering, false), 0);
  EXPECT_EQ(covering.count, 0);
  // A non-emitting source counts only when it counts everywhere it covers.
  EXPECT_EQ(core.bodyStateAtVoxel({16, 16, 16}, nullptr, false), 0);
  source.flags |= SceneRigidBody::kCountsEverywhere;
  EXPECT_EQ(core.bodyStateAtVoxel({16, 16, 16}, nullptr, false), 1);
  // An inverted body covers its outside.
  solid.flags |= SceneRigidBody::kInverted;
  EXPECT_EQ(core.bodyStateAtVoxel({8, 8, 8}, nullptr, false), 0);
}

// Closing and opening sides calls setBoundarySide and marks the walls for voxelisation at the next step.
TEST(FluidCoreBodies, BoundaryStateAndWalls) {
  BodyTestSolver core({16, 16, 16}, 2);
  core.addRigidBody(core.containerWalls, nullptr, nullptr);
  TestCoreBody* walls = core.body(0);
  core.updateRigidBodies(nullptr);
  const int voxelized = walls->voxelizeCalls;

  core.setBoundaryState(1, 4);
  EXPECT_EQ(core.params.wrapMask, 0x12u);
  EXPECT_EQ(core.params.wallMask, 0u);
  EXPECT_TRUE(core.boundaryCalls.empty());
  EXPECT_EQ(walls->attachState, 1);
  EXPECT_EQ(core.containerWalls->interactionWord, 4);

  core.setBoundaryState(0, 1);
  EXPECT_EQ(core.params.wallMask, 0x1u);
  ASSERT_EQ(core.boundaryCalls.size(), 1u);
  EXPECT_EQ(core.boundaryCalls[0], std::make_pair(0, 0));
  core.getOrAddRigidBody(core.containerWalls);
  core.updateRigidBodies(nullptr);
  EXPECT_EQ(walls->voxelizeCalls, voxelized + 1);
  EXPECT_TRUE(CoreRigidBody::isCovered(walls->byteAt(0, 8, 8), false, false));
  EXPECT_FALSE(CoreRigidBody::isCovered(walls->byteAt(8, 8, 8), false, false));

  core.boundaryCalls.clear();
  core.setBoundaryState(0, 1);
  EXPECT_TRUE(core.boundaryCalls.empty());
  core.setBoundaryState(0, 2);
  ASSERT_EQ(core.boundaryCalls.size(), 2u);
  EXPECT_EQ(core.boundaryCalls[0], std::make_pair(0, 2));
  EXPECT_EQ(core.boundaryCalls[1], std::make_pair(3, 0));
  EXPECT_EQ(core.params.wallMask, 0x8u);
  EXPECT_EQ(core.params.wrapMask, 0x12u);
}

// Two solid boxes cut one cell: its list starts with one merged record without owner whose open fraction
// is the product of theirs, and the next step reuses that record.
TEST(FluidCoreBodies, OverlappingSolidBodiesMerge) {
  for (int threads : {1, 4}) {
    BodyTestSolver core({24, 24, 24}, threads, FluidCoreBase::kFlipSolver);
    BoxBody a({{2.0f, 2.0f, 2.0f}, {12.3f, 20.0f, 20.0f}});
    BoxBody b({{2.0f, 2.0f, 2.0f}, {20.0f, 12.6f, 20.0f}});
    a.flags = b.flags = SceneRigidBody::kSolid;
    core.getOrAddRigidBody(&a);
    core.getOrAddRigidBody(&b);
    core.updateRigidBodies(nullptr);
    const int64_t both = core.getVoxelIndex(12, 12, 10);
    const int64_t onlyA = core.getVoxelIndex(12, 16, 10);
    ASSERT_NE(core.body(0)->findSurfaceRecord(both), nullptr);
    ASSERT_NE(core.body(1)->findSurfaceRecord(both), nullptr);
    EXPECT_NEAR(core.body(0)->findSurfaceRecord(both)->openVolume, 0.7f, 1e-4f);
    EXPECT_NEAR(core.body(1)->findSurfaceRecord(both)->openVolume, 0.4f, 1e-4f);

    core.buildGeomLists(threads);
    const VoxelGeomList* head = core.voxelGrid.geomLists[both];
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->data->body, nullptr);
    EXPECT_NEAR(head->data->openVolume, 0.28f, 1e-4f);
    EXPECT_EQ(listLength(core, both), 3);
    const VoxelGeomData* merged = head->data;
    // A cell that only one body cuts keeps that body's record at its head.
    ASSERT_NE(core.voxelGrid.geomLists[onlyA], nullptr);
    EXPECT_EQ(core.voxelGrid.geomLists[onlyA]->data->body, core.rigidBodies[0]);

    core.buildGeomLists(threads);
    EXPECT_EQ(core.voxelGrid.geomLists[both]->data, merged);
    EXPECT_EQ(listLength(core, both), 3);

    // Without the second body the merged record goes.
    b.flags |= SceneRigidBody::kDeleted;
    core.removeDeletedBodies();
    core.buildGeomLists(threads);
    ASSERT_NE(core.voxelGrid.geomLists[both], nullptr);
    EXPECT_EQ(core.voxelGrid.geomLists[both]->data->body, core.rigidBodies[0]);
    EXPECT_EQ(listLength(core, both), 1);

    // An overlap that comes and goes step after step reuses the merged records it dropped.
    auto taken = [&core] {
      int64_t n = 0;
      for (const auto& pool : core.mergedGeomPools) n += pool.takenCount();
      return n;
    };
    const int64_t takenOnce = taken();
    for (int round = 0; round < 4; ++round) {
      b.flags &= ~SceneRigidBody::kDeleted;
      core.getOrAddRigidBody(&a);
      core.getOrAddRigidBody(&b);
      core.updateRigidBodies(nullptr);
      core.buildGeomLists(threads);
      ASSERT_EQ(core.voxelGrid.geomLists[both]->data->body, nullptr) << round;
      EXPECT_NEAR(core.voxelGrid.geomLists[both]->data->openVolume, 0.28f, 1e-4f) << round;
      b.flags |= SceneRigidBody::kDeleted;
      core.removeDeletedBodies();
      core.buildGeomLists(threads);
      EXPECT_EQ(taken(), takenOnce) << round;
    }
  }
}

// A solid grid voxel on the low x side closes this voxel's low x face.
TEST(FluidCoreBodies, SolidNeighbourClosesTheSharedFace) {
  BodyTestSolver core({24, 24, 24}, 2, FluidCoreBase::kFlipSolver);
  BoxBody a({{2.0f, 2.0f, 2.0f}, {12.3f, 20.0f, 20.0f}});
  a.flags = SceneRigidBody::kSolid;
  core.getOrAddRigidBody(&a);
  core.updateRigidBodies(nullptr);
  const int64_t cell = core.getVoxelIndex(12, 10, 10);
  ASSERT_NE(core.voxelGrid.geomLists[cell], nullptr);
  core.buildGeomLists(2);
  const float before = core.voxelGrid.geomLists[cell]->data->openFaces[1];
  EXPECT_GT(before, 0.0f);
  core.voxelGrid.voxels[core.getVoxelIndex(12, 9, 10)].flags |= 0x1;
  core.buildGeomLists(2);
  EXPECT_EQ(core.voxelGrid.geomLists[cell]->data->openFaces[1], 0.0f);
}

// A counting non-solid source links its inside record into every voxel it covers, once.
TEST(FluidCoreBodies, CountingSourceLinksItsInsideRecord) {
  BodyTestSolver core({24, 24, 24}, 2, FluidCoreBase::kFlipSolver);
  SphereBody source({12.0f, 12.0f, 12.0f}, 5.0f);
  source.flags = SceneRigidBody::kSource | SceneRigidBody::kCountsEverywhere;
  core.getOrAddRigidBody(&source);
  core.updateRigidBodies(nullptr);
  core.buildGeomLists(2);
  core.buildGeomLists(2);
  const int64_t centre = core.getVoxelIndex(12, 12, 12);
  ASSERT_EQ(listLength(core, centre), 1);
  EXPECT_EQ(core.voxelGrid.geomLists[centre]->data, &core.body(0)->ownGeom);
  EXPECT_EQ(core.voxelGrid.geomLists[core.getVoxelIndex(2, 2, 2)], nullptr);
}

}  // namespace
