#include <gtest/gtest.h>

#include "max/descriptors/ParticleSysNode3dsMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/SimulatorFixture.h"

namespace {

using ParticleSysNodes = SimulatorObject;

TEST_F(ParticleSysNodes, ASystemNodeIsMadeOnceAndResolvesToItsSimulator) {
  ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
  LiquidSimObjMax* sim = nullptr;
  INode* simNode = addSimulator(sim);
  simNode->SetName(u"Water");
  EXPECT_EQ(findOrCreateParticleSysNode(simNode, "Foam", false), nullptr);
  INode* foam = findOrCreateParticleSysNode(simNode, "Foam", true);
  ASSERT_NE(foam, nullptr);
  EXPECT_EQ(std::u16string(foam->GetName()), u"Water_Foam");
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

}  // namespace
