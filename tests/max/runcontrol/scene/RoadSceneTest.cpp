#include <gtest/gtest.h>

#include <cstring>

#include "SceneTestSupport.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"

namespace {

using Body = SceneRigidBody3dsMax;
using RoadScene = SimulatorObject;

// The road's scene without run control: a fire/smoke simulator of 48 x 48 x 96 cells of 0.5, a source of
// temperature 1200 and smoke 1 emitting from a sphere of radius 4 at (0, 0, 4), set up at time 0 against a
// core.
TEST_F(RoadScene, TheSphereIsOneSolidEmittingBody) {
  FireSimObjMax* fire = nullptr;
  INode* simNode = addSimulator(fire);
  SimComponentMax* component = fire->simComp();
  component->setFloat("cellsz", 0, 0.5f, 0);
  component->setInt("xc", 0, 48, 0);
  component->setInt("yc", 0, 48, 0);
  component->setInt("zc", 0, 96, 0);
  CoreTest::BodyTestSolver core({48, 48, 96}, 1);
  // As a run places its grid: the simulator's grid transform, then the node's transform handed to the core.
  float grid[12];
  component->computeDefaultGridTransform(grid);
  std::memcpy(&core.transforms[2], grid, sizeof(grid));
  component->solver = &core;
  component->updateGridFromNode(simNode, 0);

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

  SimComponentScene scene(component, simNode);
  for (INode* node : GetCOREInterface()->sceneNodes()) processSceneNode(scene, node, 0);

  EXPECT_EQ(findSceneBody(scene, simNode, -1), nullptr);
  EXPECT_EQ(findSceneBody(scene, sourceNode, -1), nullptr);
  Body* body = findSceneBody(scene, ball, -1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(core.rigidBodies.count, 1);
  EXPECT_EQ(body->flags & (SceneRigidBody::kSolid | Body::kVolumeInject | Body::kVolumeBrush),
            SceneRigidBody::kSolid | Body::kVolumeInject);

  // Straight down from z = 40 cells onto the sphere's top at z = 8, that is 16 cells.
  HitPoint hit = SceneTest::askFor(0x6);
  ASSERT_TRUE(body->intersect({24.0f, 24.0f, 40.0f}, {0.0f, 0.0f, -1.0f}, 100.0f, hit));
  EXPECT_NEAR(hit.distance, 24.0f, 0.01f);
  EXPECT_EQ(hit.flags & HitPoint::kEmitting, HitPoint::kEmitting);
  EXPECT_EQ(hit.values[1], 1200.0f);
  EXPECT_EQ(hit.values[2], 1.0f);
  EXPECT_EQ(hit.channelMask, 0x6);

  // Another simulator's node is a body of this one (without geometry until its volume can act).
  FireSimObjMax* other = nullptr;
  INode* otherNode = addSimulator(other);
  processSceneNode(scene, otherNode, 0);
  Body* otherBody = findSceneBody(scene, otherNode, -1);
  ASSERT_NE(otherBody, nullptr);
  EXPECT_EQ(otherBody->getGeometry(), nullptr);
  EXPECT_EQ(core.rigidBodies.count, 2);
  // The bodies go with their nodes before the scene view they were found through, and the core is the test's.
  component->solver = nullptr;
  clearScene();
}

}  // namespace
