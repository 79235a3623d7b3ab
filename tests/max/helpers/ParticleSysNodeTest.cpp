// The particle-system node answers the host's particle queries through its provider: a simulator's particle
// object restricted to the named system, another node as that node, no provider as an ordinary object.
#include <gtest/gtest.h>

#include <memory>

#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"
#include "max/runcontrol/scene/ParticleDataReaderKestrix.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/ParticleObjects.h"
#include "tests/max/simulator/ParticleCacheSimulator.h"

namespace {

// Adds to the cached simulator a way to make a system node by hand, with another provider or none,
// where findOrCreateParticleSysNode starts from the simulator's own node.
class ParticleSysNodeTest : public ParticleCacheSimulator {
 protected:
  // Fills in provider and system name before the object gets its node. The object is returned and
  // the node is left in lastNode, which each call overwrites, so copy it before the next call if
  // it is still needed.
  ParticleSysNode3dsMax* nodeObject(INode* provider, const MCHAR* system) {
    auto* object = static_cast<ParticleSysNode3dsMax*>(getParticleSysNode3dsMaxDesc()->Create(FALSE));
    object->GetParamBlock(0)->SetValue(pb_psn_provider_node, 0, provider);
    object->GetParamBlock(0)->SetValue(pb_psn_partsys_name, 0, system);
    lastNode = GetCOREInterface()->CreateObjectNode(object, u"PSN");
    return object;
  }
  INode* lastNode = nullptr;
};

TEST_F(ParticleSysNodeTest, ASimulatorsSystemNodeCountsOnlyItsSystemThroughTheSimulatorsParticleObject) {
  // Unequal counts tell the results apart: 7 is Splashes alone, 107 is both systems together.
  writeCache({{"Liquid", 100, true}, {"Splashes", 7, true}});
  INode* splashes = findOrCreateParticleSysNode(node, "Splashes", true);
  ASSERT_NE(splashes, nullptr);
  Object* psn = splashes->GetObjectRef();
  auto* ext = static_cast<IParticleObjectExt*>(psn->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext, liquid->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) << "the simulator node's own object";
  ASSERT_TRUE(ext->UpdateParticles(splashes, 0));
  EXPECT_EQ(ext->NumParticles(), 7);
  // ext is one object shared by both nodes, so the node given to UpdateParticles decides what is
  // counted. This second call has to drop the restriction to Splashes left by the first.
  ASSERT_TRUE(ext->UpdateParticles(node, 0));
  EXPECT_EQ(ext->NumParticles(), 107);
  EXPECT_TRUE(psn->IsParticleSystem());
  for (ULONG id :
       {KestrixIds::kHostParticleObject, KestrixIds::kRenderComponent, KestrixIds::kFrameDataInterface,
        KestrixIds::kParamsInterface, KestrixIds::kParamsInterface2}) {
    // Checked apart from the equality below, which two null answers would also satisfy.
    EXPECT_NE(psn->GetInterface(id), nullptr) << std::hex << id;
    EXPECT_EQ(psn->GetInterface(id), liquid->GetInterface(id)) << std::hex << id;
  }
  // Ids of the simulator's other parts are the node's own.
  EXPECT_EQ(psn->GetInterface(ULONG(KestrixIds::kSimComponent)), nullptr);
}

TEST_F(ParticleSysNodeTest, AnotherProviderAnswersAsItselfAndNoneLikeAnOrdinaryObject) {
  INode* tpNode = GetCOREInterface()->CreateObjectNode(new ThinkingParticlesDouble, u"TP");
  ParticleSysNode3dsMax* onTp = nodeObject(tpNode, u"Smoke");
  ParticleSysNode3dsMax* alone = nodeObject(nullptr, u"Smoke");
  for (ULONG id : {KestrixIds::kHostParticleObject, KestrixIds::kRenderComponent, KestrixIds::kOperator}) {
    EXPECT_EQ(onTp->GetInterface(id), tpNode->GetInterface(id)) << std::hex << id;
    EXPECT_EQ(alone->GetInterface(id), nullptr) << std::hex << id;
  }
  // GetInterface has a separate overload for Interface_ID, so forwarding to the provider, and null
  // without one, is checked again for it.
  for (Interface_ID id : {PARTICLEOBJECTEXT_INTERFACE, PFSYSTEM_INTERFACE, THINKINGPARTICLES_INTERFACE}) {
    EXPECT_EQ(onTp->GetInterface(id), tpNode->GetInterface(id));
    EXPECT_EQ(alone->GetInterface(id), nullptr);
  }
}

// The particle shader reads a simulator's system node through the simulator's own particles and every other
// node through the host's interfaces.
TEST_F(ParticleSysNodeTest, TheShaderReadsASimulatorsSystemNodeWithTheKestrixReader) {
  ParticleShaderMaxGUI shader;
  INode* foam = findOrCreateParticleSysNode(node, "Foam", true);
  // Only the node is wanted here, and the call leaves it in lastNode.
  nodeObject(GetCOREInterface()->CreateObjectNode(new ThinkingParticlesDouble, u"TP"), u"Smoke");
  INode* tpSystem = lastNode;
  struct Case {
    INode* node;
    bool kestrix;
  };
  // The Kestrix reader needs both a system node and a simulator behind it: foam has both, node is
  // the simulator itself, and tpSystem is a system node over another provider.
  for (const Case& c : {Case{foam, true}, Case{node, false}, Case{tpSystem, false}}) {
    std::unique_ptr<ParticleDataReader3dsMaxBase> reader(shader.createParticleReader(c.node));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(dynamic_cast<ParticleDataReaderKestrix*>(reader.get()) != nullptr, c.kestrix);
    // The second cast pins down which reader takes the other nodes, not merely that it is a
    // different one.
    EXPECT_EQ(dynamic_cast<ParticleDataReader3dsMaxStandard*>(reader.get()) != nullptr, !c.kestrix);
    EXPECT_TRUE(reader->hasNode());
  }
  EXPECT_EQ(shader.createParticleReader(nullptr), nullptr);
}

}  // namespace
