#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "platform/host/Notify.h"

namespace {

using LmUtils::Vector;
using SceneTest::askFor;
using Body = SceneRigidBody3dsMax;

class SceneBodyTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }

  // A body of the node in a grid that is world space.
  Body* bodyOf(INode* node) {
    auto* body = new Body(&sim, node, -1);
    body->setTransforms(identityTransform(), identityTransform());
    body->updateGeomPerStep(0);
    return body;
  }

  SceneTest::TestSimulation sim;
};

void expectVector(const Vector& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
  EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST_F(SceneBodyTest, AnInvertedBodySwapsInsideAndOutside) {
  Body* body = bodyOf(SceneTest::newBox());
  ASSERT_NE(body->getGeom(), nullptr);
  struct Case {
    bool inverted;
    float normalX;
    float pushedX;
  };
  // The point (3, 0, 2) lies 1 beyond the face x = 2 and is pushed 0.5 along its normal.
  for (const Case& c : {Case{false, 1.0f, 2.5f}, Case{true, -1.0f, 1.5f}}) {
    SCOPED_TRACE(c.inverted);
    body->flags = c.inverted ? SceneRigidBody::kInverted : 0;
    EXPECT_EQ(body->isInside({0.0f, 0.0f, 2.0f}, 0), !c.inverted);
    EXPECT_EQ(body->isInside({10.0f, 0.0f, 2.0f}, 0), c.inverted);
    HitPoint hit = askFor(0);
    ASSERT_TRUE(body->intersect({10.0f, 0.0f, 2.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, hit));
    EXPECT_NEAR(hit.distance, 8.0f, 1e-5f);
    expectVector({hit.normal[0], hit.normal[1], hit.normal[2]}, c.normalX, 0.0f, 0.0f);
    Vector q;
    int face = -1;
    ASSERT_TRUE(body->pushOut({3.0f, 0.0f, 2.0f}, 0, 0.5f, &q, &face));
    expectVector(q, c.pushedX, 0.0f, 2.0f);
    EXPECT_GE(face, 0);
    Vector p, n;
    ASSERT_TRUE(body->getSurfacePoint(face, {1.0f, 0.0f, 0.0f}, &p, &n));
    expectVector(n, c.normalX, 0.0f, 0.0f);
  }
}

TEST_F(SceneBodyTest, ARayThatMissesLeavesNoFaceAndCountsTheWork) {
  Body* body = bodyOf(SceneTest::newBox());
  int counters[2] = {5, 7};
  HitPoint hit = askFor(0);
  hit.index = 3;
  // Beside the box: the tree's root box is never entered.
  EXPECT_FALSE(body->intersect({10.0f, 10.0f, 2.0f}, {0.0f, 1.0f, 0.0f}, 100.0f, hit, counters));
  EXPECT_EQ(hit.index, -1);
  EXPECT_EQ(counters[0], 5);
  EXPECT_EQ(counters[1], 7);
  // Through it: at least one leaf entered and a face tested, never more faces than the box has (12).
  EXPECT_TRUE(body->intersect({10.0f, 0.0f, 2.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, hit, counters));
  EXPECT_GE(counters[1], 8);
  EXPECT_GE(counters[0], 6);
  EXPECT_LE(counters[0], 5 + 12 * counters[1]);
  // Without geometry every query answers false and leaves its outputs.
  Body empty(&sim, nullptr, -1);
  HitPoint none = askFor(0);
  none.index = -1;
  EXPECT_FALSE(empty.intersect({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, none));
  EXPECT_FALSE(empty.isInside({0.0f, 0.0f, 0.0f}, 0));
  Vector q;
  int face = 4;
  EXPECT_FALSE(empty.pushOut({1.0f, 2.0f, 3.0f}, 0, 0.5f, &q, &face));
  expectVector(q, 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(face, -1);
}

TEST_F(SceneBodyTest, ParticleLifeComesFromTheSource) {
  Body body(&sim, nullptr, -1);
  float life = -1.0f;
  int variation = -1;
  EXPECT_EQ(body.getParticleLife(life, variation), 0);
  EXPECT_EQ(life, 0.0f);
  EXPECT_EQ(variation, 0);
  body.sourceRecord = std::make_unique<SourceRecord>();
  body.sourceRecord->lifeVariation = 2.0f;
  EXPECT_EQ(body.getParticleLife(life, variation), 1);
  EXPECT_EQ(life, 10000.0f);
  EXPECT_EQ(variation, 2);
  body.sourceRecord->particleLife = 3.0f;
  body.getParticleLife(life, variation);
  EXPECT_EQ(life, 3.0f);
}

TEST_F(SceneBodyTest, VertexVelocitiesFollowADeformingMesh) {
  auto* sphere = new SphereObject;
  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  sphere->pblock2->SetValue(sphere_segs, 0, 16);
  INode* node = GetCOREInterface()->CreateObjectNode(sphere, u"Ball");
  SceneTest::setNodeProperty(node, kyxfdObjVelocity, 1);
  Body* body = bodyOf(node);
  // The first build has no earlier positions.
  EXPECT_FALSE(body->hasVertexVelocities());

  // Radius 4 to 5 in a step of 0.1 s: every vertex moves 1 outwards at 10 per second.
  sphere->pblock2->SetValue(sphere_radius, 0, 5.0f);
  EXPECT_TRUE(body->updateGeomPerStep(0));
  ASSERT_TRUE(body->hasVertexVelocities());
  EXPECT_NEAR(body->getMaxVertexSpeed(), 10.0f, 1e-3f);

  // Another vertex count: none in that step, again in the next.
  sphere->pblock2->SetValue(sphere_segs, 0, 24);
  EXPECT_TRUE(body->updateGeomPerStep(0));
  EXPECT_FALSE(body->hasVertexVelocities());
  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  EXPECT_TRUE(body->updateGeomPerStep(0));
  EXPECT_TRUE(body->hasVertexVelocities());
  EXPECT_NEAR(body->getMaxVertexSpeed(), 10.0f, 1e-3f);

  // An unchanged mesh does not deform.
  EXPECT_FALSE(body->updateGeomPerStep(0));
  EXPECT_FALSE(body->hasVertexVelocities());

  // With the property off there are none.
  SceneTest::setNodeProperty(node, kyxfdObjVelocity, 0);
  sphere->pblock2->SetValue(sphere_radius, 0, 5.0f);
  EXPECT_TRUE(body->updateGeomPerStep(0));
  EXPECT_FALSE(body->hasVertexVelocities());
  EXPECT_EQ(body->getMaxVertexSpeed(), 0.0f);
}

TEST_F(SceneBodyTest, AnActiveBodysKeysLandOnTheirOwnTicks) {
  INode* node = SceneTest::newBox();
  Body original(&sim, nullptr, -1);
  Body* clone = bodyOf(node);
  // Only a clone, led by its original, follows the Active Bodies solver.
  clone->applyActiveBodyMotion(true);
  EXPECT_EQ(clone->timedTransforms.count, 0);
  original.linkPartner(clone);
  clone->solverTransform.offset = {1.0f, 2.0f, 3.0f};
  // 161 / 4800 in single precision times 4800 is 160.99999: a truncated tick would be one early.
  for (TimeValue t : {161, 4799}) {
    sim.time = t;
    clone->applyActiveBodyMotion(true);
  }
  ASSERT_EQ(clone->timedTransforms.count, 2);
  EXPECT_EQ(long(clone->timedTransforms[0].time * 4800.0), 161);
  EXPECT_EQ(long(clone->timedTransforms[1].time * 4800.0), 4799);
  EXPECT_EQ(node->GetNodeTM(161).GetTrans(), Point3(1.0f, 2.0f, 3.0f));
  clone->applyActiveBodyMotion(false);
  EXPECT_EQ(clone->timedTransforms.count, 2);
}

// Reads the flags of the body under test while the node is about to be deleted.
uint32_t flagsSeen = 0;
Body* watched = nullptr;
void watchDeletion(void*, NotifyInfo*) {
  if (watched) flagsSeen = watched->flags;
}

TEST_F(SceneBodyTest, DeletingANodeMarksItsBodyDeletedFirst) {
  INode* node = SceneTest::newBox();
  Body* body = bodyOf(node);
  const LmUtils::Transform identity = identityTransform();
  sim.core.addRigidBody(body, &identity, &identity);
  watched = body;
  RegisterNotification(watchDeletion, nullptr, Body::kNotifyNodePreDelete);
  GetCOREInterface()->DeleteNode(node);
  UnRegisterNotification(watchDeletion, nullptr, Body::kNotifyNodePreDelete);
  watched = nullptr;
  EXPECT_TRUE(flagsSeen & SceneRigidBody::kDeleted);
}

}  // namespace
