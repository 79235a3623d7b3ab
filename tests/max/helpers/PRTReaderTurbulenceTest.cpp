/*
 * Checks the parameter blocks of the PRT reader and the turbulence helper, and the values that a
 * new object of each starts with. The first test reads the descriptors alone, while the other two
 * create an object through BlockChecks and end its life with DeleteThis. The last one also
 * registers the turbulence class, so that a script can construct it by name, and removes it again
 * before resetting the scene.
 */
#include <gtest/gtest.h>

#include <string>

#include "max/helpers/HelperDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

constexpr int kFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

TEST(PRTReaderTurbulence, BlocksHoldTheirParameters) {
  ParamBlockDesc2* prt = BlockChecks::expectBlock(getPRTReaderDesc(), 0x1234, 8, kFlags, 0);
  ParamBlockDesc2* turb = BlockChecks::expectBlock(getTurbulenceMaxDesc(), 0, 12, kFlags, 0);
  // Both pointers are dereferenced from here on, so a missing block has to stop the test.
  ASSERT_TRUE(prt && turb);
  EXPECT_EQ(prt->int_name, u"prtobj desc");
  EXPECT_EQ(turb->int_name, u"turb desc");
  EXPECT_NE(turb->GetUserDlgProc(0), nullptr);
  EXPECT_EQ(prt->GetUserDlgProc(0), nullptr);
  EXPECT_EQ(prt->GetParamDef(prt_filesrc).file_types, u"Krakatoa(*.prt)|*.prt|All|*.*|");
  // Every path change reaches the reader.
  for (ParamID id : {prt_filesrc, prt_prtpath, prt_prtpathraw})
    EXPECT_EQ(prt->GetParamDef(id).accessor, &CBaseComponent::sharedNRC()) << id;
  // Unlike the other helpers' icon sizes, the reader's has neither default nor range.
  ParamDef& icon = prt->GetParamDef(prt_iconsize);
  EXPECT_FALSE(icon.has_range);
  EXPECT_EQ(icon.def_f, 0.0f);
  EXPECT_EQ(turb->GetParamDef(tb_size).type, TYPE_FLOAT);
  EXPECT_EQ(turb->GetParamDef(tb_affect).def_s, u"Velocity,Smoke,Temperature,Liquid,Foam,Splashes");
}

TEST(PRTReaderTurbulence, ANewReaderHasNoPathsAndShowsItsTransform) {
  auto* reader = static_cast<PRTReader*>(BlockChecks::expectLeastObject(12));
  ASSERT_NE(reader, nullptr);
  IParamBlock2* pb = reader->pblock2;
  for (ParamID id : {prt_filesrc, prt_prtpath, prt_prtpathraw})
    EXPECT_EQ(std::u16string(pb->GetStr(id)), u"") << id;
  EXPECT_EQ(pb->GetInt(prt_usetm), 1);
  EXPECT_EQ(pb->GetInt(prt_prvlimit), 100);
  EXPECT_EQ(pb->GetFloat(prt_velmult), 1.0f);
  reader->DeleteThis();
}

TEST(PRTReaderTurbulence, TurbulenceDepthAcceptsZero) {
  auto* turb = static_cast<TurbulenceMax*>(BlockChecks::expectLeastObject(9));
  ASSERT_NE(turb, nullptr);
  EXPECT_EQ(turb->pblock2->GetInt(tb_depth), 3);
  EXPECT_EQ(turb->pblock2->GetFloat(tb_size), 100.0f);
  turb->DeleteThis();

  ClassDirectory::GetClassDirectory().AddClass(getTurbulenceMaxDesc());
  struct Case {
    const char16_t* script;
    int depth;
  };
  // The cases share the script variable t, so the one that creates the object must run first.
  // Depth is held within 0 to 40: -3 reads back as 0 and 41 as 40.
  for (Case c : {Case{u"t = KYXTurbulence()\nt.depth = 0\nt.depth", 0}, Case{u"t.depth = -3\nt.depth", 0},
                 Case{u"t.depth = 41\nt.depth", 40}}) {
    FPValue v;
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE, &v));
    // Each script ends by reading t.depth, so v holds the depth the object kept, not the number
    // assigned.
    EXPECT_EQ(v.i, c.depth);
  }
  ClassDirectory::GetClassDirectory().RemoveClass(getTurbulenceMaxDesc());
  HostTest::resetScene();
}

}  // namespace
