/*
 * Exercises the helper nodes that stand for a simulator's particle systems, and the shaders
 * offered to render them. A system node is found or made by name from its simulator node, can be
 * resolved back to that simulator, and is removed with it. Turning a system on, or calling the
 * offer directly, makes the system node first and then, if accepted, a shader node wired to both.
 * Each test registers the class descriptors it needs before making nodes and removes them at its
 * end.
 */
#include <gtest/gtest.h>

#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Hold.h"
#include "platform/host/Notify.h"

namespace {

using ParticleSysNodes = SimulatorObject;

TEST_F(ParticleSysNodes, ASystemNodeIsMadeOnceAndResolvesToItsSimulator) {
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  LiquidSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Water");
  // With the last argument false this is a pure lookup, so it gives null and leaves no node
  // behind.
  EXPECT_EQ(findOrCreateParticleSysNode(simNode, "Foam", false), nullptr);
  INode* foam = findOrCreateParticleSysNode(simNode, "Foam", true);
  ASSERT_NE(foam, nullptr);
  EXPECT_EQ(std::u16string(foam->GetName()), u"Water_Foam");
  // A second request finds the node by simulator and system, so repeated calls cannot pile up
  // duplicates; another system name gives another node.
  EXPECT_EQ(findOrCreateParticleSysNode(simNode, "Foam", true), foam);
  EXPECT_NE(findOrCreateParticleSysNode(simNode, "Splashes", true), foam);
  EXPECT_TRUE(isParticleSysNode(foam));
  EXPECT_EQ(getParticleSysProviderNode(foam), simNode);
  KYXUtils::KyxString name;
  bool isSys = false;
  EXPECT_EQ(resolveParticleSysNode(foam, name, isSys), simNode);
  EXPECT_TRUE(isSys);
  EXPECT_EQ(std::string(name.c_str()), "Foam");
  ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
}

// Turns foam on from inside an undo. The host calls Restore while theHold is undoing, which is the
// one state where the parameter change must make no offer.
class FoamRestore : public RestoreObj {
 public:
  explicit FoamRestore(SimComponentMax* sim) : sim(sim) {}
  void Restore(int) override { sim->setInt("foam", 0, 1, 0); }
  void Redo() override {}
  SimComponentMax* sim;
};

TEST_F(ParticleSysNodes, FoamTurnedOnOffersShadersExceptDuringUndo) {
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  LiquidSimObjMax* liquid = nullptr;
  INode* node = addSimulator(liquid);
  node->SetName(u"Water");
  Interface* ip = GetCOREInterface();
  // An offer first makes the system's node, then asks for the shader.
  theHold.Begin();
  // The record has to go in between Begin and Accept, or Undo would find nothing to restore.
  theHold.Put(new FoamRestore(liquid->simComp()));
  theHold.Accept(u"foam");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(ip->GetINodeByName(u"Water_Foam"), nullptr);
  // The undo left foam at 1, so it goes back to 0 first; the next line is then a real change from
  // off to on.
  liquid->simComp()->setInt("foam", 0, 0, 0);
  liquid->simComp()->setInt("foam", 0, 1, 0);
  EXPECT_NE(ip->GetINodeByName(u"Water_Foam"), nullptr);
  // Nobody answers yes on this host: no shader.
  EXPECT_EQ(ip->GetINodeByName(u"Water_FoamShader"), nullptr);
  ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
}

TEST_F(ParticleSysNodes, AnOfferedShaderRendersTheSystemBesideTheGrid) {
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  dir.AddClass(getParticleSysNode3dsMaxDesc());
  dir.AddClass(getParticleShaderMaxGUIDesc());
  LiquidSimObjMax* liquid = nullptr;
  INode* node = addSimulator(liquid);
  node->SetName(u"Water");
  Matrix3 tm;
  tm.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, tm);
  liquid->simComp()->setFloat("cellsz", 0, 2.0f, 0);
  liquid->simComp()->setInt("xc", 0, 4, 0);
  // The arguments come back in the parameter block below: 2 as the mode and 1 as the use of the
  // liquid.
  ReferenceTarget* shader = liquid->offerParticleShader(node, 2, "Splashes", false, 1);
  ASSERT_NE(shader, nullptr);
  INode* shaderNode = GetCOREInterface()->GetINodeByName(u"Water_SplashesShader");
  ASSERT_NE(shaderNode, nullptr);
  // D = 4 x 2 = 8: T + 8 x (2 x 2 x Y + 2 x 2 x X).
  EXPECT_EQ(shaderNode->GetNodeTM(0).GetTrans(), Point3(42.0f, 32.0f, 0.0f));
  IParamBlock2* pb = shader->GetParamBlock(0);
  INode* system = GetCOREInterface()->GetINodeByName(u"Water_Splashes");
  EXPECT_EQ(pb->GetINode(pb_ps_part_systems, 0, 0), system);
  EXPECT_EQ(pb->GetINode(pb_ps_liquid), node);
  EXPECT_EQ(pb->GetInt(pb_ps_mode), 2);
  EXPECT_EQ(pb->GetInt(pb_ps_useliquid), 1);
  // The icon is as wide as the grid, the same D of 8.
  EXPECT_EQ(pb->GetFloat(pb_ps_iconsize), 8.0f);
  EXPECT_TRUE(isUsedByParticleShader(system));
  // While parameters are being loaded no offer is made, whatever the arguments, and the caller
  // must accept null.
  liquid->simComp()->paramLoading = true;
  EXPECT_EQ(liquid->offerParticleShader(node, 0, "Foam", false, 0), nullptr);
  dir.RemoveClass(getParticleShaderMaxGUIDesc());
  dir.RemoveClass(getParticleSysNode3dsMaxDesc());
}

TEST_F(ParticleSysNodes, DeletingASimulatorDeletesItsSystemNodesUnlessTheyGoAlready) {
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  Interface* ip = GetCOREInterface();
  LiquidSimObjMax* liquid = nullptr;
  INode* simNode = addSimulator(liquid);
  simNode->SetName(u"Water");
  findOrCreateParticleSysNode(simNode, "Foam", true);
  INode* splashes = findOrCreateParticleSysNode(simNode, "Splashes", true);
  // The deletion set holds the simulator and only one of its two systems, so both outcomes show in
  // one broadcast.
  Tab<INode*> both;
  both.Append(1, &simNode);
  both.Append(1, &splashes);
  // Only the notification is sent and the host deletes nothing itself, so a node missing
  // afterwards was removed by the handler.
  BroadcastNotification(NOTIFY_SEL_NODES_PRE_DELETE, &both);
  // The listed system node is left to the host's own deletion.
  EXPECT_EQ(ip->GetINodeByName(u"Water_Foam"), nullptr);
  EXPECT_EQ(ip->GetINodeByName(u"Water_Splashes"), splashes);
  ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
}

}  // namespace
