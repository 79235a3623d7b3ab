#include "max/runcontrol/StepHandling.h"

#include <gtest/gtest.h>

#include "HandlerFixture.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/LogTestSupport.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/helpers/NodeProps.h"
#include "max/runcontrol/StepSceneSetUp.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "platform/host/INode.h"
#include "platform/host/Primitives.h"
#include "platform/host/WindObject.h"

namespace {

using StepHandling = RunHandlers;

TEST_F(StepHandling, BelowTenMillionCellsOnlyEveryTwentiethStepLogsInformation) {
  run<FireSimObjMax>();
  // 9 x 239 x 4649 = 9,999,999 cells. A restart run keeps its grid, so the counts are not allocated.
  sim->setInt("xc", 0, 9, 0);
  sim->setInt("yc", 0, 239, 0);
  sim->setInt("zc", 0, 4649, 0);
  core->flags |= FluidCoreBase::kRestored;
  for (int step = 0; step <= 41; ++step) {
    core->stats.stepCount = step;
    sim->onNewStep();
    EXPECT_EQ(KYXUtils::verboseLogging.load(), step % 20 == 0 ? 1 : 0) << step;
    EXPECT_TRUE(released()) << step;
  }
}

TEST_F(StepHandling, LargeGridsLeaveInformationLoggingAsTheStepBeforeLeftIt) {
  run<FireSimObjMax>();
  // 10 x 1000 x 1000 = 10,000,000 cells.
  sim->setInt("xc", 0, 10, 0);
  sim->setInt("yc", 0, 1000, 0);
  sim->setInt("zc", 0, 1000, 0);
  core->flags |= FluidCoreBase::kRestored;
  for (unsigned char before : {0, 1}) {
    KYXUtils::verboseLogging = before;
    core->stats.stepCount = 7;
    sim->onNewStep();
    EXPECT_EQ(KYXUtils::verboseLogging.load(), before);
  }
}

TEST_F(StepHandling, GridFollowsTheNodeUnlessTheCoreFoundNaN) {
  run<FireSimObjMax>();
  // The node moved 5 along x: the world-to-grid transform moves the world -5 along x.
  node->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                             Point3(5.0f, 0.0f, 0.0f)));
  core->flags |= FluidCoreBase::kNaNFound;
  sim->notifyPreNewStep();
  EXPECT_FLOAT_EQ(sim->worldToGrid[9], 0.0f);
  EXPECT_TRUE(released());

  core->flags &= ~FluidCoreBase::kNaNFound;
  sim->notifyPreNewStep();
  EXPECT_FLOAT_EQ(sim->worldToGrid[9], -5.0f);
  EXPECT_TRUE(released());
}

TEST_F(StepHandling, AStepWithoutCoreReleasesNothing) {
  run<FireSimObjMax>();
  sim->solver = nullptr;
  sim->onNewStep();
  EXPECT_FALSE(released());
}

TEST_F(StepHandling, StepTimeIsRecordedAndTheOwnerToldOfIt) {
  run<FireSimObjMax>();
  struct Owner : SimComponentMax::SimOwnerCommunicator {
    void update(int kind, TimeValue t) override {
      kinds += kind;
      last = t;
      ++calls;
    }
    int kinds = 0;
    TimeValue last = -1;
    int calls = 0;
  } owner;
  sim->ownerCommunicator = &owner;
  GetCOREInterface()->SetTime(3 * GetTicksPerFrame(), FALSE);
  sim->simTime = 3 * GetTicksPerFrame();
  sim->onNewStep();
  sim->ownerCommunicator = nullptr;
  EXPECT_EQ(sim->lastStepTime, 3 * GetTicksPerFrame());
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(owner.kinds, 0);
  EXPECT_EQ(owner.last, 3 * GetTicksPerFrame());
  EXPECT_TRUE(released());
}

TEST_F(StepHandling, TheGridGizmoIsTheGizmoNodesBodyOfThisRunWhileSwitchedOn) {
  run<FireSimObjMax>();
  sim->setInt("xc", 0, 8, 0);
  sim->setInt("yc", 0, 8, 0);
  sim->setInt("zc", 0, 8, 0);
  auto* sphere = new SphereObject;
  sphere->pblock2->SetValue(sphere_radius, 0, 1.0f);
  INode* ball = GetCOREInterface()->CreateObjectNode(sphere, u"Ball");
  sim->setNode("gridgizmo", 0, ball, 0);
  sim->setInt("usegridgizmo", 0, 1, 0);
  sim->onNewStep();
  SceneRigidBody3dsMax* body = findSceneBody(runScene(*sim, node), ball, -1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(core->gridGizmo, body);
  // The body's scene outlives the step that made it: the next step finds the same body through it.
  EXPECT_EQ(body->getSimulation(), &runScene(*sim, node));
  sim->onNewStep();
  EXPECT_EQ(findSceneBody(runScene(*sim, node), ball, -1), body);

  sim->setInt("usegridgizmo", 0, 0, 0);
  sim->onNewStep();
  EXPECT_EQ(core->gridGizmo, nullptr);
}

TEST_F(StepHandling, ACloneTakesOverItsBodysSimulationSettings) {
  using Body = SceneRigidBody3dsMax;
  run<FireSimObjMax>();
  INode* originalNode = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Original");
  INode* cloneNode = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Clone");
  SimComponentScene& scene = runScene(*sim, node);
  auto* original = new Body(&scene, originalNode, -1);
  auto* clone = new Body(&scene, cloneNode, -1);
  original->flags |= SceneRigidBody::kSolid | Body::kWetting | Body::kClearInside | Body::kOverrideCentre;
  original->mass = 3.0f;
  original->elasticity = 0.25f;
  original->centreOfMass = {1.0f, 2.0f, 3.0f};
  clone->centreOfMass = {0.0f, 0.0f, 0.0f};

  sim->copyBodyToClone(originalNode, original, clone, 0);

  EXPECT_EQ(original->flags & (SceneRigidBody::kSolid | Body::kClearInside), 0u);
  EXPECT_EQ(clone->flags & (SceneRigidBody::kSolid | Body::kWetting | Body::kActive),
            SceneRigidBody::kSolid | Body::kWetting | Body::kActive);
  EXPECT_EQ(clone->mass, 3.0f);
  EXPECT_EQ(clone->elasticity, 0.25f);
  // The original overrides its centre of mass, so the clone takes it.
  EXPECT_EQ(clone->centreOfMass.z, 3.0f);
  EXPECT_EQ(getNodePropertyInt(cloneNode, kyxfdObjSolid, 0), 1);
  EXPECT_EQ(getNodePropertyInt(cloneNode, kyxfdObjInitialFillup, 0), 0);
  EXPECT_EQ(getNodePropertyInt(cloneNode, kyxfdObjWetting, 0), 1);
  EXPECT_EQ(getNodePropertyInt(cloneNode, kyxfdObjOverrideCenterOfMass, 0), 1);
  EXPECT_EQ(getNodePropertyFloat(cloneNode, kyxfdObjMass, 0), 3.0f);
  delete original;
  delete clone;
}

// Without an override of its own the original takes the centre of mass the solver found for the clone, and
// its centre-of-mass helper (made for it) shows that point in the original's object space.
TEST_F(StepHandling, TheOriginalsHelperShowsTheCentreTheSolverFound) {
  using Body = SceneRigidBody3dsMax;
  run<FireSimObjMax>();
  INode* originalNode = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Original");
  INode* cloneNode = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Clone");
  Matrix3 at;
  at.SetTrans({10.0f, 0.0f, 0.0f});
  originalNode->SetNodeTM(0, at);
  SimComponentScene& scene = runScene(*sim, node);
  auto* original = new Body(&scene, originalNode, -1);
  auto* clone = new Body(&scene, cloneNode, -1);
  original->centreOfMass = {0.0f, 0.0f, 0.0f};
  clone->centreOfMass = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(findCenterOfMassDummy(originalNode), nullptr);

  sim->copyBodyToClone(originalNode, original, clone, 0);

  EXPECT_EQ(original->centreOfMass.x, 1.0f);
  EXPECT_EQ(original->centreOfMass.z, 3.0f);
  INode* helper = findCenterOfMassDummy(originalNode);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(std::u16string(helper->GetName()), u"Original.CenterOfMass");
  EXPECT_EQ(centerOfMassOffset(originalNode), Point3(1.0f, 2.0f, 3.0f));
  // In the world the helper sits at the original's position plus the offset.
  EXPECT_EQ(helper->GetNodeTM(0).GetTrans(), Point3(11.0f, 2.0f, 3.0f));
  delete original;
  delete clone;
}

}  // namespace

namespace {

// Only on the first step of a simulator whose list excludes nodes are the space warps that act on it named.
TEST_F(StepHandling, TheFirstStepNamesTheSpaceWarpsThatActOnAnExcludeListSimulator) {
  run<FireSimObjMax>();
  core->flags |= FluidCoreBase::kRestored;
  INode* wind = GetCOREInterface()->CreateObjectNode(new WindObject, u"Breeze");
  // Messages are shown, and so logged, on the user-interface thread; the registry is the process's.
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const uint32_t savedMain = registry->mainThreadId;
  registerMainUIThread();
  const std::string notice =
      "The simulation will be affected by the following forces:\nBreeze\nIf you like to exclude any of them, "
      "you "
      "can do so from the Interaction rollout.\n";
  struct Case {
    int mode;
    bool listed;
    int step;
    bool named;
  };
  for (const Case& c : {Case{1, false, 0, true}, Case{1, false, 1, false}, Case{0, true, 0, false}}) {
    sim->setInt("iemode_new", 0, c.mode, 0);
    sim->setCount("ielist_new", c.listed ? 1 : 0);
    if (c.listed) sim->setNode("ielist_new", 0, wind, 0);
    core->stats.stepCount = c.step;
    const size_t mark = KyxTest::logMark();
    sim->onNewStep();
    EXPECT_EQ(KyxTest::logSince(mark).find(notice) != std::string::npos, c.named) << c.mode << " " << c.step;
  }
  registry->mainThreadId = savedMain;
  // As a stop does: the run's space-warp wrappers go with it.
  core->operators.setSize(0);
  SimComponentScene::releaseForceOperators(sim);
}

}  // namespace
