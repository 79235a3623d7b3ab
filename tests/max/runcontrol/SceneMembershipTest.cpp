/*
 * Checks which scene nodes a simulator takes into account. Membership combines an include or
 * exclude list with switches that keep out hidden nodes and other simulators. A source counts only
 * if it has an emitter that reaches the simulator's grid. The tests share the scene fixture,
 * change one setting at a time and ask again about the same nodes.
 */
#include <gtest/gtest.h>

#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/SourceParams.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Primitives.h"

namespace {

using SceneMembership = SimulatorObject;

// Makes a box node and places it at time 0, the time at which sources are tested against the grid.
INode* addBox(const char16_t* name, const Point3& at) {
  INode* node = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)), name);
  Matrix3 tm;
  tm.SetTrans(at);
  node->SetNodeTM(0, tm);
  return node;
}

TEST_F(SceneMembership, TheListIncludesOrExcludesHiddenAndKindExcludedNodesStayOut) {
  LiquidSimObjMax* liquid = nullptr;
  INode* simNode = addSimulator(liquid);
  FireSimObjMax* fire = nullptr;
  INode* fireNode = addSimulator(fire);
  INode* box = addBox(u"Box01", Point3());
  INode* hidden = addBox(u"Box02", Point3());
  hidden->Hide(TRUE);
  SimComponentMax* sim = liquid->simComp();
  sim->setInt("exclfiresm", 0, 1, 0);
  sim->setInt("exclhidden_new", 0, 1, 0);

  // Mode 0 reads the list as the nodes to include, so with an empty list nothing is in.
  sim->setInt("iemode_new", 0, 0, 0);
  EXPECT_FALSE(sim->isNodeIncluded(simNode, box));
  sim->appendNode("ielist_new", 1, box);
  EXPECT_TRUE(sim->isNodeIncluded(simNode, box));
  // Emptied before the mode changes, or the box would turn from included to excluded at once.
  sim->setCount("ielist_new", 0);

  // Mode 1 reads the same list as exclusions, so with an empty list only the switches keep nodes
  // out.
  sim->setInt("iemode_new", 0, 1, 0);
  EXPECT_TRUE(sim->isNodeIncluded(simNode, box));
  EXPECT_FALSE(sim->isNodeIncluded(simNode, hidden));
  EXPECT_FALSE(sim->isNodeIncluded(simNode, fireNode));
  EXPECT_FALSE(sim->isNodeIncluded(simNode, nullptr));
  sim->setInt("exclhidden_new", 0, 0, 0);
  EXPECT_TRUE(sim->isNodeIncluded(simNode, hidden));
  sim->appendNode("ielist_new", 1, box);
  EXPECT_FALSE(sim->isNodeIncluded(simNode, box));
  // The question goes from an object to all nodes that use it; the box has one node, and that one
  // is excluded.
  EXPECT_FALSE(sim->areAllInstancesIncluded(simNode, box->GetObjectRef()));
  EXPECT_TRUE(sim->areAllInstancesIncluded(simNode, hidden->GetObjectRef()));
}

TEST_F(SceneMembership, ASourceAffectsTheSimulatorOnlyThroughEmittersInItsBoxAtTimeZero) {
  FireSimObjMax* fire = nullptr;
  INode* simNode = addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  // Exclude mode with an empty list lets every emitter through, so only position decides below.
  sim->setInt("iemode_new", 0, 1, 0);
  // A grid of 10 x 10 x 10 cells of 1 around the origin.
  for (const char* n : {"xc", "yc", "zc"}) sim->setInt(n, 0, 10, 0);
  auto* source = static_cast<Object*>(getKestrixSourceMaxDesc()->Create(FALSE));
  INode* sourceNode = GetCOREInterface()->CreateObjectNode(source, u"Src");
  INode* far = addBox(u"Far", Point3(100.0f, 0.0f, 0.0f));
  IParamBlock2* pb = source->GetParamBlock(0);
  pb->Append(pb_sources, 1, &far);
  // The source has an emitter, but at X = 100 it lies far outside a grid 10 wide.
  EXPECT_EQ(sim->getSourceAffectingSim(simNode, sourceNode), nullptr);
  INode* near = addBox(u"Near", Point3(0.0f, 0.0f, 2.0f));
  // The far box stays in the list, so this shows that one emitter inside is enough. The answer is
  // the source object, not its node.
  pb->Append(pb_sources, 1, &near);
  EXPECT_EQ(sim->getSourceAffectingSim(simNode, sourceNode), source);
  // A box is no source.
  EXPECT_EQ(sim->getSourceAffectingSim(simNode, near), nullptr);
  EXPECT_EQ(sim->getSourceAffectingSim(nullptr, sourceNode), nullptr);
}

}  // namespace
