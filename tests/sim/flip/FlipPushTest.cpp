// The push of particles out of a moving solid body.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;

namespace {

class PushBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

void setPushTranslation(LmUtils::Transform& t, float x) {
  t.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  t.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  t.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  t.offset = {x, 0.0f, 0.0f};
}

class FlipPush : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 2;
    solver.createJobs(nullptr, 2, nullptr, nullptr);
    solver.initCore(24, 24, 24, 0);
    solver.dt = 0.1f;
    // The box moved by 2 cells along x this step: from 6.5 .. 9.5 to 8.5 .. 11.5.
    scene.flags = SceneRigidBody::kSolid;
    setPushTranslation(scene.currentTransform, 0.0f);
    setPushTranslation(scene.previousTransform, -2.0f);
    scene.linearVelocity = {20.0f, 0.0f, 0.0f};
    body.attach(&scene, &solver);
    body.voxelBox = {4, 4, 4, 6, 6, 6};
    record.body = &body;
    record.state = VoxelGeomData::kClosed;
    // The body is linked into the voxels it covers now, where the trace finds it.
    nodes.resize(8);
    int k = 0;
    for (int z = 4; z < 6; ++z)
      for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x) {
          const int64_t v = x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
          nodes[k].data = &record;
          nodes[k].next = solver.flipGrid.geomLists.data[v];
          solver.flipGrid.geomLists.data[v] = &nodes[k++];
        }
  }
  void TearDown() override {
    for (int64_t v = 0; v < solver.flipGrid.geomLists.count; ++v) solver.flipGrid.geomLists.data[v] = nullptr;
  }

  CoreTest::BoxBody scene{LmUtils::Box{{8.5f, 8.5f, 8.5f}, {11.5f, 11.5f, 11.5f}}};
  FluidCoreFLIP solver{nullptr};
  PushBody body;
  VoxelGeomData record;
  std::vector<VoxelGeomList> nodes;
};

TEST_F(FlipPush, SweptParticlesLeaveTheBodyAndOnlySegmentHitsPushTheBody) {
  // Swept by the front face, moving into it: pushed out onto the front face, losing the inward velocity.
  addAt(solver.liquid, 11.2f, 10.0f, 10.0f, -5.0f, 1.0f, 0.0f);
  // Swept, moving along the face: pushed out, no impulse.
  addAt(solver.liquid, 11.0f, 9.0f, 9.0f, 0.0f, 3.0f, 0.0f);
  // Deep inside the new placement: freed by the longer attempts and relinked into the voxel in front.
  addAt(solver.liquid, 9.0f, 10.0f, 10.0f);
  // Outside the swept region.
  addAt(solver.liquid, 20.0f, 10.0f, 10.0f, -1.0f, 0.0f, 0.0f);
  solver.bindCellTable(&solver.liquid);
  for (double& f : body.force) f = 0.0;
  solver.pushParticles(&body, &solver.liquid, CoreRigidBody::VoxelBox{3, 4, 4, 5, 6, 6});

  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float* p = solver.liquid.getPosition(i);
    const bool dead = (flagsOf(solver.liquid, i) & 0x4u) != 0;
    EXPECT_TRUE(dead || !scene.isInside({p[0], p[1], p[2]}, 0)) << i;
  }
  const float* p0 = solver.liquid.getPosition(0);
  EXPECT_NEAR(p0[0], 11.5f, 0.05f);
  EXPECT_GE(p0[0], 11.5f);
  EXPECT_FLOAT_EQ(p0[1], 10.0f);
  EXPECT_NEAR(solver.liquid.getVelocity(0)[0], 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(0)[1], 1.0f);
  EXPECT_EQ(flagsOf(solver.liquid, 0) & 0x8000u, 0x8000u);
  EXPECT_GE(solver.liquid.getPosition(2)[0], 11.5f);
  EXPECT_FLOAT_EQ(solver.liquid.getPosition(3)[0], 20.0f);
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(3)[0], -1.0f);
  EXPECT_EQ(flagsOf(solver.liquid, 3) & 0x8000u, 0u);
  // Only particle 0 drove into the face: impulse (-5) x cell mass x s along x, over dt.
  const double s = body.getSceneScale();
  const double expected = -5.0 * (s * s * s * 1000.0) * s / 0.1;
  EXPECT_NEAR(body.force[0], expected, 1e-3 * std::fabs(expected));
  EXPECT_DOUBLE_EQ(body.force[1], 0.0);
  // Particle 2 left voxel x 4 for voxel x 5, where it now heads the list.
  const int64_t row = (5 + int64_t(5) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  EXPECT_EQ(solver.flipGrid.halfCells.data[row + 5].first, 2);
  EXPECT_EQ(solver.flipGrid.halfCells.data[row + 4].count, 0);
  // The step transform carries a point by +2 along x.
  EXPECT_FLOAT_EQ(body.stepTransform[9], 2.0f);
  EXPECT_FLOAT_EQ(body.stepTransform[0], 1.0f);
}

// An active body's front face, moving at 2 cells a step of 0.1 s, carries the particles it swept at its own
// 20 cells/s along its motion, whatever they had across it, and keeps apart the momentum per second they took
// from it: for each, 20 cells/s x cell mass x s (m per cell) / 0.1 s, against its motion. The particle freed
// from deep inside was not met by the face on its way and keeps its velocity; the push's own impulse is as
// for any body.
TEST_F(FlipPush, AnActiveBodyCarriesTheParticlesItSweptAndTheyBrakeIt) {
  scene.flags |= 0x40000;
  addAt(solver.liquid, 11.2f, 10.0f, 10.0f, -5.0f, 1.0f, 0.0f);
  addAt(solver.liquid, 11.0f, 9.0f, 9.0f, 0.0f, 3.0f, 0.0f);
  addAt(solver.liquid, 9.0f, 10.0f, 10.0f);
  solver.bindCellTable(&solver.liquid);
  for (double& f : body.force) f = 0.0;
  body.carriedForce[0] = 1.0;
  solver.pushParticles(&body, &solver.liquid, CoreRigidBody::VoxelBox{3, 4, 4, 5, 6, 6});

  EXPECT_NEAR(solver.liquid.getVelocity(0)[0], 20.0f, 1e-4f);
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(0)[1], 1.0f);
  EXPECT_NEAR(solver.liquid.getVelocity(1)[0], 20.0f, 1e-4f);
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(1)[1], 3.0f);
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(2)[0], 0.0f);
  const double s = body.getSceneScale();
  const double cellMass = s * s * s * 1000.0;
  EXPECT_NEAR(body.force[0], -5.0 * cellMass * s / 0.1, 1e-3 * 5.0 * cellMass * s / 0.1);
  const double carried = -2.0 * 20.0 * cellMass * s / 0.1;
  EXPECT_NEAR(body.carriedForce[0], carried, 1e-4 * std::fabs(carried));
  EXPECT_DOUBLE_EQ(body.carriedForce[1], 0.0);
  EXPECT_DOUBLE_EQ(body.carriedForce[2], 0.0);
}

TEST_F(FlipPush, BodyAtRestPushesNothing) {
  scene.linearVelocity = {0.0f, 0.0f, 0.0f};
  addAt(solver.liquid, 11.2f, 10.0f, 10.0f, -5.0f, 0.0f, 0.0f);
  solver.bindCellTable(&solver.liquid);
  solver.pushParticles(&body, &solver.liquid, CoreRigidBody::VoxelBox{3, 4, 4, 5, 6, 6});
  EXPECT_FLOAT_EQ(solver.liquid.getPosition(0)[0], 11.2f);
  EXPECT_EQ(flagsOf(solver.liquid, 0) & 0x8000u, 0u);
}

}  // namespace
