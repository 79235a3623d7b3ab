#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneMath.h"

namespace {

using Body = SceneRigidBody3dsMax;

// An object that offers a render component, as simulators do.
class SimulatorLike : public GeomObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57, 1); }
  void* GetInterface(ULONG id) override { return id == KestrixIds::kRenderComponent ? this : nullptr; }
  void GetDeformBBox(TimeValue, Box3& box, Matrix3* = nullptr, BOOL = FALSE) override {
    box = Box3(Point3(-1.0f, -1.0f, -1.0f), Point3(1.0f, 1.0f, 1.0f));
  }
};

class SceneConversionTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  IParamBlock2* params() { return sim.block(); }
  Body* bodyOf(INode* node) { return findSceneBody(sim, node, -1); }
  void step(INode* node) { processSceneNode(sim, node, sim.time); }

  SceneTest::TestSimulation sim;
};

TEST_F(SceneConversionTest, TheIncludeListDecidesWhoTakesPart) {
  INode* box = SceneTest::newBox();
  params()->SetValue(SceneTest::kIEMode, 0, 0);
  step(box);
  EXPECT_EQ(bodyOf(box), nullptr);
  params()->SetValue(SceneTest::kIEMode, 0, 1);
  step(box);
  ASSERT_NE(bodyOf(box), nullptr);
  EXPECT_EQ(sim.core.rigidBodies.count, 1);
  // Listed in exclude mode: left out, its body marked excluded.
  params()->Append(SceneTest::kIEList, 1, &box);
  step(box);
  EXPECT_TRUE(bodyOf(box)->flags & Body::kExcluded);
}

TEST_F(SceneConversionTest, AHiddenFoamConfinementNodeTakesPart) {
  INode* confinement = SceneTest::newBox(u"Confine");
  INode* other = SceneTest::newBox(u"Other");
  confinement->Hide(TRUE);
  other->Hide(TRUE);
  params()->SetValue(SceneTest::kExclHidden, 0, 1);
  params()->SetValue(SceneTest::kFoamConf, 0, confinement);
  step(confinement);
  EXPECT_EQ(bodyOf(confinement), nullptr);
  params()->SetValue(SceneTest::kUseFoamConf, 0, 1);
  step(confinement);
  step(other);
  EXPECT_NE(bodyOf(confinement), nullptr);
  EXPECT_EQ(bodyOf(other), nullptr);
}

TEST_F(SceneConversionTest, ChangeBitsTellWhatChanged) {
  INode* box = SceneTest::newBox();
  step(box);
  Body* body = bodyOf(box);
  ASSERT_NE(body, nullptr);
  // Everything about a new body is new.
  EXPECT_EQ(body->interactionWord, -1);
  step(box);
  EXPECT_EQ(body->interactionWord, 0);

  // Moves below the tolerance of 0.001 (relative for the axes, absolute for the position) are no moves.
  Matrix3 tm;
  tm.SetTrans({0.0005f, 0.0f, 0.0f});
  box->SetNodeTM(0, tm);
  step(box);
  EXPECT_EQ(body->interactionWord & Body::kChangedTransform, 0);
  tm.SetTrans({0.5f, 0.0f, 0.0f});
  box->SetNodeTM(0, tm);
  step(box);
  EXPECT_EQ(body->interactionWord, Body::kChangedTransform);

  // Excluded for one step, back with the geometry bit.
  params()->SetValue(SceneTest::kIEMode, 0, 0);
  step(box);
  params()->SetValue(SceneTest::kIEMode, 0, 1);
  step(box);
  EXPECT_EQ(body->interactionWord, Body::kChangedGeometry);
  EXPECT_FALSE(body->flags & Body::kExcluded);

  // A changed node property is an interaction change (wetting is on by default).
  EXPECT_TRUE(body->flags & Body::kWetting);
  SceneTest::setNodeProperty(box, kyxfdObjWetting, 0);
  step(box);
  EXPECT_EQ(body->interactionWord, Body::kChangedInteraction);
  EXPECT_FALSE(body->flags & Body::kWetting);
}

TEST_F(SceneConversionTest, SimulatorsAndParticleSystemNodes) {
  INode* own = GetCOREInterface()->CreateObjectNode(new SimulatorLike, u"Own");
  INode* other = GetCOREInterface()->CreateObjectNode(new SimulatorLike, u"Other");
  sim.simNode = own;
  auto* particles = static_cast<ParticleSysNode3dsMax*>(getParticleSysNode3dsMaxDesc()->Create(FALSE));
  INode* particleNode = GetCOREInterface()->CreateObjectNode(particles, u"Foam");
  particles->pblock2->SetValue(pb_psn_provider_node, 0, own);
  for (INode* node : {own, other, particleNode}) step(node);
  EXPECT_EQ(bodyOf(own), nullptr);
  EXPECT_NE(bodyOf(other), nullptr);
  EXPECT_EQ(bodyOf(particleNode), nullptr);
}

TEST_F(SceneConversionTest, AStepShorterThanATickStillLooksBack) {
  // A node moving +1 in x per tick. At 200 steps per frame a step is 160 / 200 = 0.8 ticks: one step back is
  // 0.8 behind, not the current position that whole-tick steps (160 / 200 = 0) would give.
  Matrix3 now, before;
  before.SetTrans({-1.0f, 0.0f, 0.0f});
  EXPECT_EQ(stepBackTransform(now, before, 200).GetTrans(), Point3(-0.8f, 0.0f, 0.0f));
  // Steps of whole ticks read the node at t minus the step.
  INode* box = SceneTest::newBox();
  Matrix3 tm;
  tm.SetTrans({3.0f, 0.0f, 0.0f});
  box->SetNodeTM(0, tm);
  sim.stepsPerFrame = 40;
  EXPECT_EQ(previousStepTransform(sim, box, 160).GetTrans(), Point3(3.0f, 0.0f, 0.0f));
}

TEST_F(SceneConversionTest, TheRoadsSceneWithoutRunControl) {
  // 48 x 48 x 96 cells of 0.5: x and y centred, z from 0.
  sim.worldToGrid = identityTransform();
  for (int a = 0; a < 3; ++a) (&sim.worldToGrid.matrix.col[a].x)[a] = 2.0f;
  sim.worldToGrid.offset = {24.0f, 24.0f, 0.0f};
  auto* sphere = new SphereObject;
  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  INode* ball = GetCOREInterface()->CreateObjectNode(sphere, u"Ball");
  Matrix3 tm;
  tm.SetTrans({0.0f, 0.0f, 4.0f});
  ball->SetNodeTM(0, tm);
  KestrixSourceMax* source = SceneTest::newFireSource();
  INode* sourceNode = GetCOREInterface()->CreateObjectNode(source, u"KYXSource01");
  source->pblock2->SetValue(pb_temperature, 0, 1200.0f);
  source->pblock2->SetValue(pb_smoke, 0, 1.0f);
  SceneTest::addEmitter(source, ball);

  step(sourceNode);
  step(ball);
  EXPECT_EQ(bodyOf(sourceNode), nullptr);
  Body* body = bodyOf(ball);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(sim.core.rigidBodies.count, 1);
  EXPECT_EQ(body->flags & (SceneRigidBody::kSolid | Body::kVolumeInject | Body::kVolumeBrush),
            SceneRigidBody::kSolid | Body::kVolumeInject);

  // From above the grid straight down onto the sphere's top at z = 8 world, 16 cells.
  HitPoint hit = SceneTest::askFor(0x6);
  ASSERT_TRUE(body->intersect({24.0f, 24.0f, 40.0f}, {0.0f, 0.0f, -1.0f}, 100.0f, hit));
  EXPECT_NEAR(hit.distance, 24.0f, 0.01f);
  EXPECT_EQ(hit.flags & HitPoint::kEmitting, HitPoint::kEmitting);
  EXPECT_EQ(hit.values[1], 1200.0f);
  EXPECT_EQ(hit.values[2], 1.0f);
  EXPECT_EQ(hit.channelMask, 0x6);
}

}  // namespace
