// The emitter checks as a person meets them on an interactive host: the questions and errors are message
// boxes that the person answers by clicking one of their buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/descriptors/NodeProps.h"
#include "max/descriptors/SourceParams.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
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

}  // namespace
