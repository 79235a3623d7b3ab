/*
 * Runs short scripts that create helpers by class name and compares the value of each script's
 * last line with a parameter's default or with the value just assigned.
 */
#include <gtest/gtest.h>

#include "max/helpers/HelperDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

namespace {

class HelperScript : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().AddClass(cd);
  }
  void TearDown() override {
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().RemoveClass(cd);
    HostTest::resetScene();
  }
  // SetUp and TearDown both walk this list, so a class added here is registered and removed again.
  static std::vector<ClassDesc2*> classes() {
    return {getMapperMaxDesc(), getPlainForceObjDesc(), getTunerVoxelMaxDesc()};
  }
};

TEST_F(HelperScript, ScriptsCreateHelpersAndReadTheirParameters) {
  struct Case {
    const char16_t* script;
    float value;
  };
  // The order matters: the last row assigns to the t that the row before it created.
  const Case cases[] = {
      {u"m = KYXMapper name:\"M\"\nm.channel", 1.0f},
      {u"f = PlainForce()\nf.strength", 100.0f},
      {u"t = VoxelTuner()\nt.tun_act_value", 1.0f},
      {u"t.tun_act_value = 2.5\nt.tun_act_value", 2.5f},
  };
  for (const Case& c : cases) {
    FPValue v;
    // The message copies the first 8 characters, so a script needs at least that many.
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE, &v)) << std::string(c.script, c.script + 8);
    // The result's type picks the member to read, so an integer 1 compares as 1.0f.
    EXPECT_EQ(v.type == TYPE_INT ? static_cast<float>(v.i) : v.f, c.value);
  }
  // Each made a node of its class.
  INode* mapperNode = GetCOREInterface()->GetINodeByName(u"M");
  ASSERT_NE(mapperNode, nullptr);
  EXPECT_EQ(mapperNode->GetObjectRef()->ClassID(), getMapperMaxDesc()->ClassID());
}

}  // namespace
