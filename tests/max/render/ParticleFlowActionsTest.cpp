/*
 * Checks the birth, force and test actions of the particle system through their class descriptors:
 * their parameter blocks, their answers to Particle View, their icons, their defaults and the
 * birth's own editing. A descriptor is either questioned directly through Execute or used to
 * create an action, whose values are then read from its pblock. Icon tests first register bitmaps
 * with the module holding this code, as wide as their ids, so a width tells which bitmap came
 * back. The script tests need the birth's class in the class directory before they run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "max/render/ParticleFlowActions.h"
#include "max/render/RenderDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/Module.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

constexpr int kActionFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

TEST(ParticleFlowActions, BlocksHoldTheirParameters) {
  ParamBlockDesc2* birth = BlockChecks::expectBlock(getParticleBirthDesc(), 0x1234, 14, kActionFlags, 0);
  ParamBlockDesc2* force = BlockChecks::expectBlock(getParticleForceDesc(), 0x1234, 8, kActionFlags, 0);
  ParamBlockDesc2* test = BlockChecks::expectBlock(getParticleTestDesc(), 0x1234, 5, kActionFlags, 0);
  // The checks below dereference all three blocks, so a missing one must end the test here.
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
  // The codes run 1, 2, 3 and then jump to 10, so position 3 stands for code 10 and no fixed
  // offset can replace the table lookup.
  EXPECT_EQ(test->GetParamDef(pte_srcchannel).item_values, (std::vector<int>{1, 2, 3, 10}));
  EXPECT_EQ(test->GetParamDef(pte_srcchannel).item_values[3], 10);
}

// Finds the module containing this function by passing the function's own address instead of a
// module name. The reference count is left unchanged, so callers have nothing to release; a failed
// lookup returns null.
HINSTANCE actionsTestModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&actionsTestModule), &module);
  return module;
}

// What Particle View's depot learns of each action: its description, whether it is listed, its category,
// whether it is a birth, and its two icons (the module's bitmaps; none while the module lacks them).
TEST(ParticleFlowActions, DescriptorsAnswerTheDepot) {
  struct Case {
    ClassDesc2* desc;
    // Both the expected return value of the request and, compared with 1, the expected flag it
    // writes; birth works the same way.
    INT_PTR listed;
    const char16_t* category;
    INT_PTR birth;
    int icons[2];
  };
  const Case cases[] = {{getParticleBirthDesc(), 1, u"Birth", 1, {137, 136}},
                        {getParticleForceDesc(), 0, u"Operator", 0, {120, 119}},
                        {getParticleTestDesc(), 1, u"Test", 0, {129, 130}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icons[0]);
    MSTR text;
    // Execute takes its output pointers as integers, so the compiler can't check them: the
    // variable's type must suit the request, MSTR for texts, bool for yes or no, HBITMAP for
    // icons.
    EXPECT_EQ(c.desc->Execute(kPF_GetActionDescription, reinterpret_cast<ULONG_PTR>(&text)), 1);
    EXPECT_FALSE(text.empty());
    bool flag = false;
    EXPECT_EQ(c.desc->Execute(kPF_PViewPublic, reinterpret_cast<ULONG_PTR>(&flag)), c.listed);
    EXPECT_EQ(flag, c.listed == 1);
    MSTR category;
    EXPECT_EQ(c.desc->Execute(kPF_PViewCategory, reinterpret_cast<ULONG_PTR>(&category)), 1);
    EXPECT_EQ(category, c.category);
    // Cleared because the previous request may have left it true: the test action is listed but is
    // no birth, and a leftover true would fail the check below.
    flag = false;
    EXPECT_EQ(c.desc->Execute(kPF_IsBirth, reinterpret_cast<ULONG_PTR>(&flag)), c.birth);
    EXPECT_EQ(flag, c.birth == 1);
  }
  MSTR test;
  getParticleTestDesc()->Execute(kPF_GetActionDescription, reinterpret_cast<ULONG_PTR>(&test));
  EXPECT_EQ(test, u"Test the fluid's parameters at the particle's position.");

  // Without the bitmaps nothing is handed out; with them each icon has its bitmap's width.
  HBITMAP first = nullptr, second = nullptr;
  // Must come before the loop that registers bitmaps 137 and 136, or the birth would have icons to
  // hand out.
  EXPECT_EQ(getParticleBirthDesc()->Execute(kPF_PViewDepotIcon, reinterpret_cast<ULONG_PTR>(&first),
                                            reinterpret_cast<ULONG_PTR>(&second)),
            0);
  EXPECT_EQ(first, nullptr);
  // Each bitmap is as wide as its id and 2 pixels high, so id 137 needs 137 * 2 = 274 colours.
  for (const Case& c : cases)
    for (int k = 0; k < 2; ++k)
      Win32Test::registerBitmapResource(actionsTestModule(), c.icons[k], c.icons[k], 2,
                                        std::vector<COLORREF>(size_t(c.icons[k]) * 2, RGB(10, 20, 30)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icons[0]);
    first = second = nullptr;
    ASSERT_EQ(c.desc->Execute(kPF_PViewDepotIcon, reinterpret_cast<ULONG_PTR>(&first),
                              reinterpret_cast<ULONG_PTR>(&second)),
              1);
    // A second request must give this same handle again, so the icon is shared between requests
    // and not made anew.
    HBITMAP kept = first;
    BITMAP b[2] = {};
    ASSERT_NE(GetObjectW(first, sizeof(BITMAP), &b[0]), 0);
    ASSERT_NE(GetObjectW(second, sizeof(BITMAP), &b[1]), 0);
    EXPECT_EQ(b[0].bmWidth, c.icons[0]);
    EXPECT_EQ(b[1].bmWidth, c.icons[1]);
    c.desc->Execute(kPF_PViewDepotIcon, reinterpret_cast<ULONG_PTR>(&first), reinterpret_cast<ULONG_PTR>(&second));
    EXPECT_EQ(first, kept);
  }
}

// Particle View's pictures of the actions are the module's bitmaps of their ids (each registered here as
// that many pixels wide); a picture an action has none of is null.
TEST(ParticleFlowActions, ParticleViewIconsAreTheModulesBitmaps) {
  // None of these ids is a depot icon of the test above, so that test's check for absent birth
  // bitmaps holds in either order.
  for (int id : {123, 124, 127, 128, 131, 138, 139})
    Win32Test::registerBitmapResource(actionsTestModule(), id, id, 1, std::vector<COLORREF>(size_t(id), 0));
  // Gives 0 for a null icon or a failed query, so a missing picture shows up as a wrong width.
  auto width = [](HBITMAP icon) {
    BITMAP b = {};
    return icon && GetObjectW(icon, sizeof(BITMAP), &b) ? int(b.bmWidth) : 0;
  };
  auto* birth = static_cast<PFSimpleAction*>(getParticleBirthDesc()->Create(FALSE));
  auto* force = static_cast<PFSimpleAction*>(getParticleForceDesc()->Create(FALSE));
  auto* test = static_cast<PFSimpleAction*>(getParticleTestDesc()->Create(FALSE));
  ASSERT_TRUE(birth && force && test);
  EXPECT_EQ(width(birth->GetActivePViewIcon()), 139);
  EXPECT_EQ(width(birth->GetInactivePViewIcon()), 138);
  EXPECT_EQ(birth->GetTruePViewIcon(), nullptr);
  EXPECT_EQ(width(force->GetActivePViewIcon()), 124);
  EXPECT_EQ(width(force->GetInactivePViewIcon()), 123);
  EXPECT_EQ(width(test->GetActivePViewIcon()), 131);
  EXPECT_EQ(width(test->GetTruePViewIcon()), 127);
  EXPECT_EQ(width(test->GetFalsePViewIcon()), 128);
  EXPECT_EQ(test->GetInactivePViewIcon(), nullptr);
  for (PFSimpleAction* a : {birth, force, test}) a->DeleteThis();
}

// In the birth's rollout each curve's reset button puts that curve back to its default bump, the other
// curves untouched.
TEST(ParticleFlowActions, BirthResetButtonsRestoreTheirCurve) {
  auto* birth = static_cast<ParticleBirth*>(getParticleBirthDesc()->Create(FALSE));
  ASSERT_NE(birth, nullptr);
  IParamBlock2* pb = birth->pblock;
  // Runs parallel to the buttons: the button at index k resets the curve at index k.
  const ParamID curves[4] = {pbi_td, pbi_sd, pbi_vd, pbi_fd};
  const int buttons[4] = {1156, 1158, 1160, 1167};
  for (int k = 0; k < 4; ++k) {
    // Every round puts a single recognisable key in all four curves, since the round before left
    // one of them with the nine default keys. The count is set first so that index 0 exists.
    for (ParamID id : curves) {
      pb->SetCount(id, 1);
      pb->SetValue(id, 0, Point3(7.0f, 0.25f, 0.0f), 0);
    }
    // The parameter map and its window are there to be clicked only while the birth is being
    // edited, so the round ends with EndEditParams.
    getParticleBirthDesc()->BeginEditParams(GetCOREInterface(), birth, 0);
    IParamMap2* map = getParticleBirthDesc()->GetParamMap(pb->GetDesc());
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(map->GetHWnd(), buttons[k])));
    for (int j = 0; j < 4; ++j) {
      // Fatal, because the peak check reads key 4 and needs the nine keys to exist.
      ASSERT_EQ(pb->Count(curves[j]), j == k ? 9 : 1) << k << " " << j;
      // The bump's peak: the middle key at half the channel's scale with factor 1.
      if (j == k) {
        // Here 0 is the time and 4 the key index, the middle of 0 to 8.
        EXPECT_EQ(pb->GetPoint3(curves[j], 0, 4).y, 1.0f);
      }
    }
    getParticleBirthDesc()->EndEditParams(GetCOREInterface(), birth, 0);
  }
  birth->DeleteThis();
}

TEST(ParticleFlowActions, NewActionsHoldTheirDefaults) {
  // The order matters to the casts below: birth, force, test.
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
  // A stored code, not a position: 2 is the first item of {2, 3, 4}.
  EXPECT_EQ(force->GetInt(pfo_timesrc), 2);
  EXPECT_EQ(force->GetFloat(pfo_influence), 100.0f);
  IParamBlock2* test = static_cast<ParticleTest*>(objects[2])->pblock;
  EXPECT_EQ(test->GetInt(pte_srcchannel), 1);
  EXPECT_EQ(test->GetFloat(pte_level), 1000.0f);
  for (ReferenceTarget* o : objects) o->DeleteThis();
}

class ParticleFlowScript : public ::testing::Test {
 protected:
  // Scripts can name the class only while it is registered; TearDown removes it and clears the
  // scene.
  void SetUp() override { ClassDirectory::GetClassDirectory().AddClass(getParticleBirthDesc()); }
  void TearDown() override {
    ClassDirectory::GetClassDirectory().RemoveClass(getParticleBirthDesc());
    HostTest::resetScene();
  }
  // Runs a script and returns the integer member of its result, which is meaningful only if the
  // last expression is an integer. A failed script is reported without ending the test.
  static int run(const char16_t* script) {
    FPValue v;
    EXPECT_TRUE(ExecuteMAXScriptScript(script, 0, TRUE, &v));
    return v.i;
  }
};

// The emission start never passes its stop, from either end.
TEST_F(ParticleFlowScript, BirthStartStaysAtOrBeforeStop) {
  // Assigned at the script's top level, b is a global, so the later calls work on the same birth.
  run(u"b = KestrixBirth()");
  // The stop is still its default 100, so 150 is cut to 100 and the stop isn't pushed up.
  EXPECT_EQ(run(u"b.start = 150\nb.start"), 100);
  EXPECT_EQ(run(u"b.stop"), 100);
  // The value being set gives way: with the start at 50, a stop of 20 becomes 50.
  EXPECT_EQ(run(u"b.start = 50\nb.stop = 20\nb.stop"), 50);
  EXPECT_EQ(run(u"b.start"), 50);
  // With the stop raised first, 60 lies below 70 and is kept as given.
  EXPECT_EQ(run(u"b.stop = 70\nb.start = 60\nb.start"), 60);
}

}  // namespace
