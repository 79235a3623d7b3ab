/*
 * Checks the three Particle Flow actions (birth, force and test) at three levels: the block
 * descriptions, the values a new object holds, and the birth's start and stop as a script sets
 * them. The script tests need the birth class in the class directory, so their fixture adds it
 * before each test and removes it after.
 */
#include <gtest/gtest.h>

#include "BlockChecks.h"
#include "max/descriptors/ParticleFlowActions.h"
#include "max/descriptors/RenderDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

namespace {

constexpr int kActionFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

TEST(ParticleFlowActions, BlocksHoldTheirParameters) {
  ParamBlockDesc2* birth = BlockChecks::expectBlock(getParticleBirthDesc(), 0x1234, 14, kActionFlags, 0);
  ParamBlockDesc2* force = BlockChecks::expectBlock(getParticleForceDesc(), 0x1234, 8, kActionFlags, 0);
  ParamBlockDesc2* test = BlockChecks::expectBlock(getParticleTestDesc(), 0x1234, 5, kActionFlags, 0);
  // All three are dereferenced below, so one missing description ends the test here.
  ASSERT_TRUE(birth && force && test);
  EXPECT_EQ(birth->int_name, u"particle birth desc");
  EXPECT_EQ(force->int_name, u"particle force desc");
  EXPECT_EQ(test->int_name, u"ekvo test desc");
  EXPECT_NE(birth->GetUserDlgProc(0), nullptr);
  // Each unit's node picker has a simulator validator of its own.
  PBValidator* v[] = {birth->GetParamDef(pbi_node).validator, force->GetParamDef(pfo_node).validator,
                      test->GetParamDef(pte_node).validator};
  EXPECT_TRUE(v[0] && v[1] && v[2]);
  EXPECT_NE(v[0], v[1]);
  EXPECT_NE(v[1], v[2]);
  // The curves are fixed-size tables that start empty.
  for (ParamID id : {pbi_td, pbi_sd, pbi_vd, pbi_fd}) {
    EXPECT_EQ(birth->GetParamDef(id).type, TYPE_POINT3_TAB);
    EXPECT_EQ(birth->GetParamDef(id).flags & P_VARIABLE_SIZE, 0);
  }
  // Stored codes are not the item positions.
  EXPECT_EQ(force->GetParamDef(pfo_timesrc).item_values, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(test->GetParamDef(pte_srcchannel).item_values, (std::vector<int>{1, 2, 3, 10}));
  EXPECT_EQ(test->GetParamDef(pte_srcchannel).item_values[3], 10);
}

TEST(ParticleFlowActions, NewActionsHoldTheirDefaults) {
  // The order is birth, force, test; the casts below rely on it.
  ReferenceTarget* objects[] = {BlockChecks::expectLeastObject(8), BlockChecks::expectLeastObject(4),
                                BlockChecks::expectLeastObject(7)};
  for (ReferenceTarget* o : objects) ASSERT_NE(o, nullptr);
  IParamBlock2* birth = static_cast<ParticleBirth*>(objects[0])->pblock;
  EXPECT_EQ(birth->GetInt(pbi_start), 0);
  EXPECT_EQ(birth->GetInt(pbi_stop), 100);
  // A new birth starts with the default diagrams.
  EXPECT_EQ(birth->Count(pbi_td), 9);
  EXPECT_EQ(birth->GetInt(pbi_use_t), 1);
  EXPECT_EQ(birth->GetInt(pbi_use_v), 0);
  IParamBlock2* force = static_cast<ParticleForce*>(objects[1])->pblock;
  // Code 2 is the first item of the list {2, 3, 4}, not the third.
  EXPECT_EQ(force->GetInt(pfo_timesrc), 2);
  EXPECT_EQ(force->GetFloat(pfo_influence), 100.0f);
  IParamBlock2* test = static_cast<ParticleTest*>(objects[2])->pblock;
  EXPECT_EQ(test->GetInt(pte_srcchannel), 1);
  EXPECT_EQ(test->GetFloat(pte_level), 1000.0f);
  for (ReferenceTarget* o : objects) o->DeleteThis();
}

class ParticleFlowScript : public ::testing::Test {
 protected:
  void SetUp() override { ClassDirectory::GetClassDirectory().AddClass(getParticleBirthDesc()); }
  void TearDown() override {
    ClassDirectory::GetClassDirectory().RemoveClass(getParticleBirthDesc());
    HostTest::resetScene();
  }
  // Returns the script's last value read as an integer, so a script whose result matters must end
  // in an integer expression. EXPECT is used because ASSERT cannot appear in a function that
  // returns a value.
  static int run(const char16_t* script) {
    FPValue v;
    EXPECT_TRUE(ExecuteMAXScriptScript(script, 0, TRUE, &v));
    return v.i;
  }
};

// The emission start never passes its stop, from either end.
TEST_F(ParticleFlowScript, BirthStartStaysAtOrBeforeStop) {
  // The global b made here is the object the later calls work on, so each step starts from the
  // values the last one left.
  run(u"b = KestrixBirth()");
  // Stop is still at its default of 100, so 150 is held to 100 and stop does not move.
  EXPECT_EQ(run(u"b.start = 150\nb.start"), 100);
  EXPECT_EQ(run(u"b.stop"), 100);
  // The other end gives way to start: with start at 50, a stop of 20 becomes 50.
  EXPECT_EQ(run(u"b.start = 50\nb.stop = 20\nb.stop"), 50);
  EXPECT_EQ(run(u"b.start"), 50);
  // Stop has to be raised first; while it is 50, a start of 60 would be held back to 50.
  EXPECT_EQ(run(u"b.stop = 70\nb.start = 60\nb.start"), 60);
}

}  // namespace
