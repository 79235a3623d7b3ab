#include <gtest/gtest.h>

#include <string>

#include "max/helpers/ForceObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/render/TextureMaps.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/HostMaps.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

struct BlockCase {
  ClassDesc2* (*desc)();
  BlockID id;
  const char16_t* name;
  int count;
  int registryIndex;
};

const BlockCase kForces[] = {
    {getBodyForceObjDesc, 0x1234, u"body force desc", 10, 19},
    {getFollowPathObjDesc, 0x1234, u"follow path desc", 12, 16},
    {getPlainForceObjDesc, 0x1234, u"plain force desc", 7, 17},
    {getWaveForceObjDesc, 1, u"WaveForceDescriptor", 6, 20},
};

TEST(ForceObjects, BlocksHoldTheirParametersUnderTheirIds) {
  for (const BlockCase& c : kForces) {
    ParamBlockDesc2* pbd = BlockChecks::expectBlock(c.desc(), c.id, c.count, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
    ASSERT_NE(pbd, nullptr);
    EXPECT_EQ(pbd->int_name, c.name);
    EXPECT_EQ(pbd->NumMaps(), 1);
    // Every force has its icon size and the list of what it affects.
    ParamDef& icon = pbd->GetParamDefByIndex(pbd->NameToIndex(u"iconsize"));
    EXPECT_EQ(icon.def_f, 1.0f);
    EXPECT_EQ(icon.range_high, 20000000.0f);
    EXPECT_EQ(icon.ctrl_type, TYPE_NOCONTROL);
    EXPECT_GE(pbd->NameToIndex(u"affect"), 0);
  }
  // Only the wave force's rollout carries a title.
  EXPECT_NE(getWaveForceObjDesc()->GetParamBlockDesc(0)->GetMapByIndex(0).title, 0);
  EXPECT_EQ(getPlainForceObjDesc()->GetParamBlockDesc(0)->GetMapByIndex(0).title, 0);
}

TEST(ForceObjects, PicksAndDefaultsOfTheForces) {
  ParamBlockDesc2* follow = getFollowPathObjDesc()->GetParamBlockDesc(0);
  EXPECT_EQ(follow->GetParamDef(fp_spline).sclass_id, SHAPE_CLASS_ID);
  EXPECT_EQ(follow->GetParamDef(fp_strength).range_low, 0.0f);
  EXPECT_EQ(follow->GetParamDef(fp_strength).range_high, 1.0f);
  EXPECT_EQ(follow->GetParamDef(fp_affect).def_s, u"Smoke,Temperature,Liquid");
  ParamBlockDesc2* body = getBodyForceObjDesc()->GetParamBlockDesc(0);
  EXPECT_NE(body->GetParamDef(bf_body).validator, nullptr);
  ParamBlockDesc2* plain = getPlainForceObjDesc()->GetParamBlockDesc(0);
  EXPECT_EQ(plain->GetParamDef(plf_strength).type, TYPE_WORLD);
  EXPECT_EQ(plain->GetParamDef(plf_strength).accessor, &CBaseComponent::sharedNRC());
  EXPECT_EQ(plain->GetParamDef(plf_drag).accessor, &CBaseComponent::sharedNRC());
  EXPECT_EQ(plain->GetParamDef(plf_affect).def_s, u"Liquid,Foam,Splash,Mist");
  ParamBlockDesc2* wave = getWaveForceObjDesc()->GetParamBlockDesc(0);
  EXPECT_EQ(wave->GetParamDef(wf_affect).def_s, u"Liquid");
  EXPECT_FLOAT_EQ(wave->GetParamDef(wf_fluidfree).def_f, 0.95f);
}

TEST(ForceObjects, EachDescriptorMakesItsForceWithItsBlock) {
  for (const BlockCase& c : kForces) {
    ReferenceTarget* made = BlockChecks::expectLeastObject(c.registryIndex);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->GetParamBlockByID(c.id), nullptr);
    made->DeleteThis();
  }
}

// The plain force may pull as well as push, down to -10,000 and no further.
TEST(ForceObjects, PlainForceStrengthReachesMinusTenThousand) {
  ClassDirectory::GetClassDirectory().AddClass(getPlainForceObjDesc());
  FPValue v;
  ASSERT_TRUE(ExecuteMAXScriptScript(u"f = PlainForce()\nf.strength = -10000\nf.strength", 0, TRUE, &v));
  EXPECT_EQ(v.f, -10000.0f);
  ASSERT_TRUE(ExecuteMAXScriptScript(u"f.strength = -20000\nf.strength", 0, TRUE, &v));
  EXPECT_EQ(v.f, -10000.0f);
  ClassDirectory::GetClassDirectory().RemoveClass(getPlainForceObjDesc());
  HostTest::resetScene();
}

// The wave force takes part only with an ocean texture and a strength of 1e-6 or more; its freedom factor is
// "fluidfree" to the power 0.1, and a massive wave loses its chop.
TEST(ForceObjects, WaveForceTakesPartOnlyWithAnOceanTexture) {
  auto* wave = static_cast<WaveForceObj*>(getWaveForceObjDesc()->Create(FALSE));
  auto* ocean = static_cast<OceanTex*>(getOceanTexDesc()->Create(FALSE));
  auto* noise = static_cast<Texmap*>(GetNoiseDesc()->Create(FALSE));
  ASSERT_TRUE(wave && ocean && noise);
  const int size[3] = {10, 10, 10};
  LmUtils::Transform identity{};
  identity.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  identity.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  identity.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  identity.offset = {0.0f, 0.0f, 0.0f};
  auto prepare = [&] {
    return wave->prepareStep(nullptr, 160.0, 0.04f, 0, 1.0f, size, identity, identity, identity, nullptr);
  };
  IParamBlock2* pb = wave->GetParamBlockByID(kWaveForceBlockId);
  ASSERT_NE(pb, nullptr);
  EXPECT_FALSE(prepare());
  pb->SetValue(wf_ocean, 0, noise);
  EXPECT_FALSE(prepare());
  pb->SetValue(wf_ocean, 0, ocean);
  pb->SetValue(wf_strength, 0, 1e-7f);
  EXPECT_FALSE(prepare());
  pb->SetValue(wf_strength, 0, -2.0f);
  ASSERT_TRUE(prepare());
  EXPECT_NEAR(wave->fluidFreedom, 0.99488f, 1e-5f);
  EXPECT_EQ(wave->strength, -2.0f);
  EXPECT_EQ(wave->ocean.chopFactor, 0.0f);
  EXPECT_EQ(wave->oceanTime, 160.0 / 4800.0);
  EXPECT_EQ(wave->maskMap, nullptr);
  pb->SetValue(wf_massivewave, 0, FALSE);
  ASSERT_TRUE(prepare());
  // A plain wave pushes with a tenth of its strength.
  EXPECT_FLOAT_EQ(wave->strength, -0.2f);
  EXPECT_EQ(wave->ocean.chopFactor, ocean->ocean.chopFactor);
  // The block held the ocean last (the noise went when it was replaced): it goes with the force.
  wave->DeleteThis();
  HostTest::resetScene();
}

// The ocean's displacement-scale map masks the force per voxel, component by component; without one the force
// stays as it is.
TEST(ForceObjects, TheOceansScaleMapMasksTheWaveForce) {
  auto* wave = static_cast<WaveForceObj*>(getWaveForceObjDesc()->Create(FALSE));
  auto* ocean = static_cast<OceanTex*>(getOceanTexDesc()->Create(FALSE));
  auto* mask = static_cast<Texmap*>(GetCheckerDesc()->Create(FALSE));
  ASSERT_TRUE(wave && ocean && mask);
  IParamBlock2* maskBlock = mask->GetParamBlock(0);
  maskBlock->SetValue(hostmap_color1, 0, Color(0.5f, 0.25f, 1.0f));
  maskBlock->SetValue(hostmap_color2, 0, Color(0.5f, 0.25f, 1.0f));
  const int size[3] = {10, 10, 10};
  LmUtils::Transform identity{};
  identity.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  identity.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  identity.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  wave->GetParamBlockByID(kWaveForceBlockId)->SetValue(wf_ocean, 0, ocean);
  auto masked = [&] {
    EXPECT_TRUE(wave->prepareStep(nullptr, 160.0, 0.04f, 0, 1.0f, size, identity, identity, identity, nullptr));
    LmUtils::Vector force{2.0f, 4.0f, 6.0f};
    wave->modulateByMap(&force, {1.0f, 2.0f, 3.0f}, size, identity, identity);
    return force;
  };
  const LmUtils::Vector plain = masked();
  EXPECT_EQ(plain.x, 2.0f);
  EXPECT_EQ(plain.y, 4.0f);
  EXPECT_EQ(plain.z, 6.0f);
  ocean->pblock->SetValue(otx_scaletex, 0, mask);
  const LmUtils::Vector scaled = masked();
  EXPECT_FLOAT_EQ(scaled.x, 1.0f);
  EXPECT_FLOAT_EQ(scaled.y, 1.0f);
  EXPECT_FLOAT_EQ(scaled.z, 6.0f);
  // The force's block holds the ocean, the ocean's the mask: they go with the force.
  wave->DeleteThis();
  HostTest::resetScene();
}

// A new wave force is a massive wave; one made for loading keeps what the scene stored.
TEST(ForceObjects, ANewWaveForceIsMassive) {
  for (BOOL loading : {FALSE, TRUE}) {
    auto* wave = static_cast<WaveForceObj*>(getWaveForceObjDesc()->Create(loading));
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->GetParamBlockByID(kWaveForceBlockId)->GetInt(wf_massivewave, 0), loading ? 0 : 1);
    wave->DeleteThis();
  }
}

}  // namespace
