/*
 * Holds four force descriptors to their expected parameter blocks, defaults and created objects.
 * One table drives two of the tests: the first reads each block description through its getter,
 * and another makes the object found at the row's registry index and looks up the block by the
 * same id. The remaining tests check single parameters by id, and the strength limit as a script
 * meets it.
 */
#include <gtest/gtest.h>

#include <string>

#include "BlockChecks.h"
#include "max/descriptors/ForceObjects.h"
#include "max/descriptors/HelperDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

namespace {

struct BlockCase {
  // Kept as a function pointer, so the table can be built at load time without asking for a
  // descriptor until a test runs.
  ClassDesc2* (*desc)();
  BlockID id;
  const char16_t* name;
  int count;
  int registryIndex;
};

// Three rows share the id 0x1234 without clashing, because a block id is looked up within its own
// class.
const BlockCase kForces[] = {
    {getBodyForceObjDesc, 0x1234, u"body force desc", 10, 19},
    {getFollowPathObjDesc, 0x1234, u"follow path desc", 12, 16},
    {getPlainForceObjDesc, 0x1234, u"plain force desc", 7, 17},
    {getWaveForceObjDesc, 1, u"WaveForceDescriptor", 6, 20},
};

TEST(ForceObjects, BlocksHoldTheirParametersUnderTheirIds) {
  for (const BlockCase& c : kForces) {
    ParamBlockDesc2* pbd = BlockChecks::expectBlock(c.desc(), c.id, c.count, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
    // Stops the whole test, not just this row, since the lines below dereference the description.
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
  // Compares addresses: strength and drag must both use the one shared accessor object, not equal
  // copies.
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
  // The script's last expression is its result. The global f outlives this call, so the next
  // script sets -20000 on the same object and reads back -10000.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"f = PlainForce()\nf.strength = -10000\nf.strength", 0, TRUE, &v));
  EXPECT_EQ(v.f, -10000.0f);
  ASSERT_TRUE(ExecuteMAXScriptScript(u"f.strength = -20000\nf.strength", 0, TRUE, &v));
  EXPECT_EQ(v.f, -10000.0f);
  ClassDirectory::GetClassDirectory().RemoveClass(getPlainForceObjDesc());
  HostTest::resetScene();
}

}  // namespace
