// The include/exclude dialog as a person uses it on an interactive host.
#include <gtest/gtest.h>

#include "gui/win32/GuiThreadRegistry.h"
#include "max/viewport/IncludeExcludeDialog.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Primitives.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

class IncludeExcludeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    registerMainUIThread();
    Interface* ip = GetCOREInterface();
    a = ip->CreateObjectNode(new OmniLightObject, u"LightA");
    box = ip->CreateObjectNode(new BoxObject, u"Box");
    b = ip->CreateObjectNode(new OmniLightObject, u"LightB");
    c = ip->CreateObjectNode(new OmniLightObject, u"LightC");
  }
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::setInteractive(false);
    HostTest::resetScene();
  }
  // The person does what act says once the dialog is up, then presses button.
  template <class Act>
  void person(Act act, int button) {
    HostTest::setInteractive(true);
    Win32Test::setDialogResponder([act, button](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      act(dialog);
      Win32Test::clickButton(GetDlgItem(dialog, button));
    });
  }
  INode *a = nullptr, *box = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(IncludeExcludeDialog, SwitchingToExcludeWithTheSameSelectionGivesTheComplement) {
  // A is included; the box in the list is not a light and is dropped.
  INodeTab nodes;
  nodes.Append(1, &a);
  nodes.Append(1, &box);
  bool exclude = false;
  int listed = 0, extent = 0;
  person(
      [&listed, &extent](HWND dialog) {
        listed = int(SendDlgItemMessageW(dialog, kIncludeExcludeList, LB_GETCOUNT, 0, 0));
        extent = int(SendDlgItemMessageW(dialog, kIncludeExcludeList, LB_GETHORIZONTALEXTENT, 0, 0));
        Win32Test::clickButton(GetDlgItem(dialog, kExcludeRadio));
      },
      IDOK);
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, u"Lights", LIGHT_CLASS_ID, nodes, exclude), 1);
  EXPECT_EQ(listed, 3);
  // The widest name, "LightA", six characters of 7 pixels, with the scroll bar and two characters' margin.
  EXPECT_EQ(extent, 6 * 7 + GetSystemMetrics(SM_CXVSCROLL) + 2 * 7);
  EXPECT_TRUE(exclude);
  ASSERT_EQ(nodes.Count(), 2);
  EXPECT_EQ(nodes[0], b);
  EXPECT_EQ(nodes[1], c);
}

TEST_F(IncludeExcludeDialog, CancelLeavesTheListAndQuietModeAnswersTwoAtOnce) {
  INodeTab nodes;
  nodes.Append(1, &b);
  bool exclude = false;
  person([](HWND dialog) { Win32Test::clickButton(GetDlgItem(dialog, kExcludeRadio)); }, IDCANCEL);
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, u"Lights", LIGHT_CLASS_ID, nodes, exclude), 0);
  ASSERT_EQ(nodes.Count(), 1);
  EXPECT_EQ(nodes[0], b);
  EXPECT_FALSE(exclude);
  HostTest::setInteractive(false);
  EXPECT_EQ(showIncludeExcludeDialog(nullptr, u"Lights", LIGHT_CLASS_ID, nodes, exclude), 2);
  EXPECT_EQ(nodes.Count(), 1);
}

}  // namespace
