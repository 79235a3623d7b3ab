// The emitter checks as a person meets them on an interactive host: the questions and errors are message
// boxes that the person answers by clicking one of their buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/SourceParams.h"
#include "max/helpers/SourceRollout.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

class SourceEmitterPerson : public ::testing::Test {
 protected:
  void SetUp() override {
    registerMainUIThread();
    HostTest::setInteractive(true);
    // The person reads each box and clicks the button of the answer they were told to give.
    Win32Test::setDialogResponder([this](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      WCHAR text[1024] = {};
      GetWindowTextW(GetDlgItem(dialog, kMessageBoxTextId), text, 1024);
      shown.push_back(text);
      SendDlgItemMessageW(dialog, answer, BM_CLICK, 0, 0);
    });
    Interface* ip = GetCOREInterface();
    sourceNode =
        ip->CreateObjectNode(static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE)), u"Src");
    source = static_cast<KestrixSourceMax*>(sourceNode->GetObjectRef());
  }
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::setInteractive(false);
    HostTest::resetScene();
  }
  IParamBlock2* pb() { return source->pblock2; }
  // A box whose node properties say solid.
  INode* solidBox(const char16_t* name) {
    INode* node = GetCOREInterface()->CreateObjectNode(new BoxObject, name);
    getNodePropsCustAttrib(node, true)->pblock->SetValue(kyxfdObjSolid, 0, 1);
    return node;
  }
  int solid(INode* node) { return getNodePropertyInt(node, kyxfdObjSolid, 0); }

  int answer = IDOK;
  std::vector<std::u16string> shown;
  INode* sourceNode = nullptr;
  KestrixSourceMax* source = nullptr;
};

TEST_F(SourceEmitterPerson, ThreeSolidNodesInVolumeInjectFollowOneAnswer) {
  struct Case {
    const char* what;
    int button;
    int questions;
    int listed;
    int solidLeft;
    int mode;
  };
  // 63 use surface force, 65 make all non-solid, 67 skip all solids.
  for (Case c : {Case{"make all non-solid", 65, 1, 3, 0, 0}, Case{"skip all solids", 67, 1, 0, 1, 0},
                 Case{"use surface force", 63, 1, 3, 1, 2}}) {
    SCOPED_TRACE(c.what);
    pb()->SetCount(pb_sources, 0);
    pb()->SetValue(pb_ifnotsolid, 0, 0);
    source->askAnswer = 0;
    shown.clear();
    answer = c.button;
    INode* nodes[] = {solidBox(u"A"), solidBox(u"B"), solidBox(u"C")};
    pb()->Append(pb_sources, 3, nodes);
    EXPECT_EQ(int(shown.size()), c.questions);
    EXPECT_EQ(pb()->Count(pb_sources), c.listed);
    for (INode* node : nodes) EXPECT_EQ(solid(node), c.solidLeft);
    EXPECT_EQ(pb()->GetInt(pb_ifnotsolid), c.mode);
    ASSERT_FALSE(shown.empty());
    // Asked about the last node appended first.
    EXPECT_NE(shown[0].find(u"'C'"), std::u16string::npos);
    EXPECT_NE(shown[0].find(u"Inject"), std::u16string::npos);
  }
}

TEST_F(SourceEmitterPerson, ANodeAnotherSourceEmitsFromIsRemovedWithAnError) {
  INode* other = GetCOREInterface()->CreateObjectNode(
      static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE)), u"Other");
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Box");
  INode* list[] = {box};
  static_cast<KestrixSourceMax*>(other->GetObjectRef())->pblock2->Append(pb_sources, 1, list);
  ASSERT_TRUE(shown.empty());
  pb()->Append(pb_sources, 1, list);
  EXPECT_EQ(pb()->Count(pb_sources), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            u"Node 'Box' is already in use by source 'Other'. Please first remove it from the other source.");
}

TEST_F(SourceEmitterPerson, SwitchingToAVolumeModeWithASolidEmitterAsksOnce) {
  INode* box = solidBox(u"Box");
  INode* list[] = {box};
  pb()->Append(pb_sources, 1, list);
  ASSERT_EQ(pb()->GetInt(pb_ifnotsolid), 2);
  ASSERT_TRUE(shown.empty());
  // No: back to surface force, asked once.
  answer = IDNO;
  pb()->SetValue(pb_ifnotsolid, 0, 1);
  EXPECT_EQ(pb()->GetInt(pb_ifnotsolid), 2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(u"Brush"), std::u16string::npos);
  EXPECT_EQ(solid(box), 1);
  // Yes: the mode stays and the emitter becomes non-solid.
  answer = IDYES;
  pb()->SetValue(pb_ifnotsolid, 0, 0);
  EXPECT_EQ(pb()->GetInt(pb_ifnotsolid), 0);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(solid(box), 0);
  // Without a solid emitter nothing is asked.
  pb()->SetValue(pb_ifnotsolid, 0, 1);
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(SourceEmitterPerson, PickingAModifierThatLinksBackIsRefusedWithTheCircularReferenceError) {
  Interface* ip = GetCOREInterface();
  auto newModifier = [ip](const char16_t* name) {
    return ip->CreateObjectNode(static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE)), name);
  };
  INode* first = newModifier(u"First");
  INode* second = newModifier(u"Second");
  INode* third = newModifier(u"Third");
  IParamBlock2* firstPb = static_cast<DischargeModifier*>(first->GetObjectRef())->pblock2;
  static_cast<DischargeModifier*>(second->GetObjectRef())->pblock2->SetValue(pb_dm_dmodnext, 0, first);
  HostTest::clearHitByNameDialogs();

  // The person picks Second, whose next modifier is First itself.
  Win32Test::queueMenuChoice(kPickModifierCommand);
  HostTest::queueHitByNameChoice({u"Second"});
  showModifierLinkMenu(nullptr, DischargeModifier::kPickNextButton, firstPb, pb_dm_dmodnext);
  EXPECT_EQ(firstPb->GetINode(pb_dm_dmodnext), nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(
      shown[0],
      u"Can not create a circular reference! A Discharge Modifier cannot be linked to itself or to another "
      u"modifier that links to it.");
  // The pick lists modifiers only: a source's name picks nothing; Third links without a word.
  Win32Test::queueMenuChoice(kPickModifierCommand);
  HostTest::queueHitByNameChoice({u"Src"});
  showModifierLinkMenu(nullptr, DischargeModifier::kPickNextButton, firstPb, pb_dm_dmodnext);
  EXPECT_EQ(firstPb->GetINode(pb_dm_dmodnext), nullptr);
  Win32Test::queueMenuChoice(kPickModifierCommand);
  HostTest::queueHitByNameChoice({u"Third"});
  showModifierLinkMenu(nullptr, DischargeModifier::kPickNextButton, firstPb, pb_dm_dmodnext);
  EXPECT_EQ(firstPb->GetINode(pb_dm_dmodnext), third);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(HostTest::shownHitByNameDialogs().size(), 3u);
  // With a link, the menu offers Unlink.
  Win32Test::clearMenus();
  Win32Test::queueMenuChoice(kUnlinkModifierCommand);
  showModifierLinkMenu(nullptr, DischargeModifier::kPickNextButton, firstPb, pb_dm_dmodnext);
  EXPECT_EQ(firstPb->GetINode(pb_dm_dmodnext), nullptr);
  ASSERT_EQ(Win32Test::shownMenus().size(), 1u);
  EXPECT_EQ(Win32Test::shownMenus()[0].items.size(), 3u);
  HostTest::clearHitByNameDialogs();
  Win32Test::clearMenus();
}

TEST_F(SourceEmitterPerson, TheGoToButtonOfAnEmptyLinkMakesAModifierAndSelectsIt) {
  source->onCommand(1429, 0, nullptr);
  INode* made = pb()->GetINode(pb_dmodt);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetObjectRef()->ClassID(), Class_ID(0x76dc7bd7, 0x2d254162));
  ASSERT_EQ(GetCOREInterface()->GetSelNodeCount(), 1);
  EXPECT_EQ(GetCOREInterface()->GetSelNode(0), made);
  // Pressed again it goes to the same modifier.
  GetCOREInterface()->ClearNodeSelection();
  source->onCommand(1429, 0, nullptr);
  EXPECT_EQ(pb()->GetINode(pb_dmodt), made);
  EXPECT_EQ(GetCOREInterface()->GetSelNode(0), made);
  EXPECT_STREQ(DischargeModifier::linkLabel(static_cast<DischargeModifier*>(made->GetObjectRef())).c_str(),
               "Modify Temperature by:");
}

// The person opens the rollout and picks each emission mode from its list: only that mode's amount shows,
// under its label and status text. A liquid source's rollout has its own layout.
TEST_F(SourceEmitterPerson, EachModeShowsOnlyItsOwnAmount) {
  source->BeginEditParams(GetCOREInterface(), 0);
  IParamMap2* map = HostTest::paramMaps().back();
  EXPECT_EQ(map->dialogTemplate(), 104);
  HWND rollout = map->GetHWnd();
  ASSERT_NE(rollout, nullptr);
  EXPECT_EQ(SendDlgItemMessageW(rollout, IDC_EMITTER_LIST, LB_GETHORIZONTALEXTENT, 0, 0), 500);
  auto text = [&](int id) {
    WCHAR buffer[256] = {};
    GetWindowTextW(GetDlgItem(rollout, id), buffer, 256);
    return std::u16string(buffer);
  };
  struct Case {
    int item;
    int shownEdit, shownSpin;
    const char16_t* label;
  };
  const Case cases[] = {{0, IDC_DISCHARGE_EDIT, IDC_DISCHARGE_SPIN, u"Inject Power"},
                        {1, IDC_BRUSHEFFECT_EDIT, IDC_BRUSHEFFECT_SPIN, u"Brush Effect %"},
                        {2, IDC_OUTVEL_EDIT, IDC_OUTVEL_SPIN, u"Outgoing Velocity"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(Win32Test::chooseItem(GetDlgItem(rollout, IDC_EMISSION_MODE), c.item));
    EXPECT_EQ(pb()->GetInt(pb_ifnotsolid), c.item);
    for (int id : {IDC_DISCHARGE_EDIT, IDC_DISCHARGE_SPIN, IDC_BRUSHEFFECT_EDIT, IDC_BRUSHEFFECT_SPIN,
                   IDC_OUTVEL_EDIT, IDC_OUTVEL_SPIN}) {
      const bool shown = id == c.shownEdit || id == c.shownSpin;
      // The rollout itself is never on screen here: the control's own visibility is what its rollout shows.
      EXPECT_EQ((GetWindowLongPtrW(GetDlgItem(rollout, id), GWL_STYLE) & WS_VISIBLE) != 0, shown) << id;
    }
    EXPECT_EQ(text(IDC_AMOUNT_LABEL), c.label);
    EXPECT_FALSE(text(IDC_AMOUNT_STATUS).empty());
  }
  source->EndEditParams(GetCOREInterface(), 0, nullptr);

  INode* liquidNode = GetCOREInterface()->CreateObjectNode(
      static_cast<KestrixSourceMax*>(classDescriptorAt(15)->Create(FALSE)), u"LiquidSrc");
  auto* liquid = static_cast<KestrixSourceMax*>(liquidNode->GetObjectRef());
  liquid->BeginEditParams(GetCOREInterface(), 0);
  EXPECT_EQ(HostTest::paramMaps().back()->dialogTemplate(), 150);
  liquid->EndEditParams(GetCOREInterface(), 0, nullptr);
}

}  // namespace
