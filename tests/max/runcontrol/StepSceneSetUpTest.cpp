/*
 * Checks the order in which collectSceneNodes lists the nodes of a scene, and that setUpSceneNodes
 * makes no bodies for a simulator without a core. Both tests build a small scene through the host
 * interface and call the functions directly.
 */
#include "max/runcontrol/StepSceneSetUp.h"

#include <gtest/gtest.h>


#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/INode.h"
#include "platform/host/Primitives.h"

namespace {

using StepSceneSetUp = SimulatorObject;

TEST_F(StepSceneSetUp, NodesAreCollectedParentsFirst) {
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  INode* child = ip->CreateObjectNode(nullptr, u"AChild");
  a->AttachChild(child);
  KYXUtils::KyxArray<INode*> nodes;
  collectSceneNodes(ip->GetRootNode(), nodes);
  // The root itself is not listed. AChild was created last but comes before B, because a node's
  // children follow it directly, ahead of its siblings.
  ASSERT_EQ(nodes.count, 3);
  EXPECT_EQ(nodes[0], a);
  EXPECT_EQ(nodes[1], child);
  EXPECT_EQ(nodes[2], b);
}

TEST_F(StepSceneSetUp, NothingIsSetUpWithoutACore) {
  FireSimObjMax* fire = nullptr;
  INode* simNode = addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  // With an empty exclude list the box would take part, so only the lack of a core can keep it
  // from getting a body.
  sim->setInt("iemode_new", 0, 1, 0);
  auto* boxObject = static_cast<Object*>(GetBoxDesc()->Create(FALSE));
  for (ParamID id : {box_length, box_width, box_height}) boxObject->GetParamBlock(0)->SetValue(id, 0, 10.0f);
  INode* box = GetCOREInterface()->CreateObjectNode(boxObject, u"Box");
  setUpSceneNodes(*sim, simNode, 0);
  SimComponentScene scene(sim, simNode);
  EXPECT_EQ(findSceneBody(scene, box, -1), nullptr);
}

}  // namespace
