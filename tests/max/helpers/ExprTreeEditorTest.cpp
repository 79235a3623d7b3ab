// The condition editor of a voxel tuner as a person uses it: opened from the tuner's rollout, items clicked,
// right-clicked and double-clicked in its tree view, a number typed into a value's panel, the window moved
// and the rollout closed and opened again; the window's picture read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/ExpressionTreeEditor.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/TunerObjects.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

// Rows of the tree view are 16 pixels high from its top.
constexpr int kEditorRow = 16;

class ExprTreeEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().AddClass(cd);
    Interface* ip = GetCOREInterface();
    tuner =
        static_cast<TunerVoxelMax*>(ip->CreateInstance(HELPER_CLASS_ID, KestrixIds::kTunerVoxelMaxClassId));
    ASSERT_NE(tuner, nullptr);
    ip->CreateObjectNode(tuner, u"VT");
    tuner->BeginEditParams(ip, 0, nullptr);
    ASSERT_NE(tuner->getParamMap(), nullptr);
  }
  void TearDown() override {
    if (tuner && tuner->getParamMap()) tuner->EndEditParams(GetCOREInterface(), 0, nullptr);
    Win32Test::clearMenus();
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().RemoveClass(cd);
    HostTest::resetScene();
  }
  static std::vector<ClassDesc2*> classes() {
    return {getTunerVoxelMaxDesc(), getExpressionValueMaxDesc(), getExpressionMathMaxDesc(),
            getExpressionCompareMaxDesc(), getExpressionLogicMaxDesc()};
  }
  HWND rollout() { return tuner->getParamMap()->GetHWnd(); }
  bool clickEdit() { return Win32Test::clickButton(GetDlgItem(rollout(), kTunerEditConditionButton)); }
  HWND tree() { return tuner->editWindow.treeView(); }
  std::u16string rolloutText() {
    WCHAR text[256] = {};
    GetDlgItemTextW(rollout(), kTunerConditionText, text, 256);
    return text;
  }
  std::u16string rowText(int row) {
    HTREEITEM item = TreeView_GetRoot(tree());
    // Rows in order: the root, its operands depth first.
    std::vector<HTREEITEM> rows;
    collect(item, rows);
    if (row >= int(rows.size())) return u"";
    WCHAR text[256] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = rows[size_t(row)];
    it.pszText = text;
    it.cchTextMax = 256;
    (void)TreeView_GetItem(tree(), &it);
    return text;
  }
  void collect(HTREEITEM item, std::vector<HTREEITEM>& rows) {
    for (; item; item = TreeView_GetNextSibling(tree(), item)) {
      rows.push_back(item);
      collect(TreeView_GetChild(tree(), item), rows);
    }
  }
  static LPARAM rowPoint(int row) { return MAKELPARAM(40, row * kEditorRow + 8); }
  // A right press on the row with the pointer there, the menu answered with the entry.
  void rightClickRow(int row, UINT entry) {
    POINT p{40, row * kEditorRow + 8};
    ClientToScreen(tree(), &p);
    Win32Test::setCursorPos(p);
    Win32Test::queueMenuChoice(entry);
    SendMessageW(tree(), WM_RBUTTONDOWN, MK_RBUTTON, rowPoint(row));
  }
  void clickRow(int row) { SendMessageW(tree(), WM_LBUTTONDOWN, MK_LBUTTON, rowPoint(row)); }
  ExpressionItemInterface* root() { return tuner->store.rootOf(tuner->pblock2); }

  TunerVoxelMax* tuner = nullptr;
};

TEST_F(ExprTreeEditor, TheRolloutShowsTheConditionAndItsButtonOpensTheEditorOnce) {
  EXPECT_EQ(rolloutText(), u"Temperature > 800.000");
  ASSERT_TRUE(clickEdit());
  ASSERT_NE(tree(), nullptr);
  WCHAR title[128] = {};
  GetWindowTextW(tuner->editWindow.window(), title, 128);
  EXPECT_EQ(std::u16string(title), u"Kestrix Voxel Tuner: Edit Condition");
  // The compare with its two values below it, expanded: its word in braces.
  EXPECT_EQ(TreeView_GetCount(tree()), 3u);
  EXPECT_EQ(rowText(0), u"{greater than}");
  EXPECT_EQ(rowText(1), u"Temperature");
  EXPECT_EQ(rowText(2), u"800.000");
  // While the editor is open its button cannot open another.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(rollout(), kTunerEditConditionButton)));
  EXPECT_FALSE(clickEdit());
}

TEST_F(ExprTreeEditor, ReplacingTheWholeConditionWithTheRootDoesNothing) {
  ASSERT_TRUE(clickEdit());
  ExpressionItemInterface* before = root();
  const int steps = theHold.NumUndoSteps();
  rightClickRow(0, kExprMenuWhole);
  const std::vector<Win32Test::ShownMenu> menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  const std::vector<std::u16string> expected = {
      u"Replace with: (this) AND [New Comparison]", u"Replace with: (this) OR [New Comparison]",
      u"Replace with: [New Comparison]", u"Replace entire expression with (this)"};
  ASSERT_EQ(menus[0].items.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(menus[0].items[i].text, expected[i]);
  EXPECT_EQ(menus[0].chosen, UINT(kExprMenuWhole));
  EXPECT_EQ(root(), before);
  EXPECT_EQ(theHold.NumUndoSteps(), steps);
  EXPECT_EQ(TreeView_GetCount(tree()), 3u);
}

TEST_F(ExprTreeEditor, AndOnTheRootCompareMakesALogicRootAndOneUndoRestoresTheCompare) {
  ASSERT_TRUE(clickEdit());
  ExpressionItemInterface* compare = root();
  rightClickRow(0, kExprMenuAnd);
  ExpressionItemInterface* logic = root();
  ASSERT_NE(logic, nullptr);
  EXPECT_EQ(logic->getOperandKind(), ExpressionItemInterface::kTruth);
  EXPECT_EQ(tuner->pblock2->Count(vt_cond_logics), 1);
  // The logic, the old compare with its two values, the new comparison with its two.
  EXPECT_EQ(TreeView_GetCount(tree()), 7u);
  EXPECT_EQ(rowText(0), u"{and}");
  EXPECT_EQ(rolloutText(), u"(Temperature > 800.000) and (Temperature > 800.000)");
  ASSERT_FALSE(theHold.UndoStepNames().empty());
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Tavix Kestrix: Replace Bool with Logic");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(root(), compare);
  EXPECT_EQ(rolloutText(), u"Temperature > 800.000");
  EXPECT_EQ(rowText(0), u"{greater than}");
}

// Undoing the restructuring deletes the new comparison whose value panel is open: the panel closes first,
// and what was typed into it goes nowhere.
TEST_F(ExprTreeEditor, UndoingARestructuringClosesThePanelOfANodeItDeletes) {
  ASSERT_TRUE(clickEdit());
  rightClickRow(0, kExprMenuAnd);
  ASSERT_EQ(TreeView_GetCount(tree()), 7u);
  clickRow(5);
  IParamMap2* panel = tuner->editWindow.panel->itemMap;
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->dialogTemplate(), kExprValuePanelDialog);
  ASSERT_TRUE(Win32Test::typeText(GetDlgItem(panel->GetHWnd(), 1500), u"950"));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(tuner->editWindow.panel->itemMap, nullptr);
  EXPECT_EQ(tuner->pblock2->Count(vt_cond_values), 2);
  EXPECT_EQ(rolloutText(), u"Temperature > 800.000");
}

TEST_F(ExprTreeEditor, CollapsingACompareShowsTheWholeComparison) {
  ASSERT_TRUE(clickEdit());
  EXPECT_EQ(rowText(0), u"{greater than}");
  SendMessageW(tree(), WM_LBUTTONDBLCLK, MK_LBUTTON, rowPoint(0));
  // The whole comparison, in the operator's symbol as every full text has it.
  EXPECT_EQ(rowText(0), u"Temperature > 800.000");
  EXPECT_FALSE(root()->expanded);
  SendMessageW(tree(), WM_LBUTTONDBLCLK, MK_LBUTTON, rowPoint(0));
  EXPECT_EQ(rowText(0), u"{greater than}");
}

TEST_F(ExprTreeEditor, ANumberTypedIntoAValuePanelIsKeptWhenAnotherItemIsSelected) {
  ASSERT_TRUE(clickEdit());
  clickRow(2);
  IParamMap2* panel = tuner->editWindow.panel ? tuner->editWindow.panel->itemMap : nullptr;
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->dialogTemplate(), kExprValuePanelDialog);
  ASSERT_TRUE(Win32Test::typeText(GetDlgItem(panel->GetHWnd(), 1500), u"950"));
  clickRow(0);
  ASSERT_NE(tuner->editWindow.panel->itemMap, nullptr);
  EXPECT_EQ(tuner->editWindow.panel->itemMap->dialogTemplate(), kExprComparePanelDialog);
  INode* number = tuner->pblock2->GetINode(vt_cond_values, 0, 1);
  EXPECT_EQ(number->GetObjectRef()->GetParamBlock(0)->GetFloat(ev_val_number, 0), 950.0f);
  EXPECT_EQ(rolloutText(), u"Temperature > 950.000");
  EXPECT_EQ(rowText(2), u"950.000");
}

TEST_F(ExprTreeEditor, ClosingTheRolloutKeepsTheEditorsPlaceForItsReopening) {
  ASSERT_TRUE(clickEdit());
  HWND window = tuner->editWindow.window();
  SetWindowPos(window, nullptr, 50, 60, 700, 450, SWP_NOZORDER);
  tuner->EndEditParams(GetCOREInterface(), 0, nullptr);
  EXPECT_EQ(tuner->editWindow.window(), nullptr);
  tuner->BeginEditParams(GetCOREInterface(), 0, nullptr);
  ASSERT_NE(tuner->editWindow.window(), nullptr);
  RECT r{};
  GetWindowRect(tuner->editWindow.window(), &r);
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.right - r.left, 700);
  EXPECT_EQ(r.bottom - r.top, 450);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(rollout(), kTunerEditConditionButton)));
  // Closed by the person, it stays closed when the rollout opens again.
  SendMessageW(tuner->editWindow.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(tuner->editWindow.window(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(rollout(), kTunerEditConditionButton)));
  tuner->EndEditParams(GetCOREInterface(), 0, nullptr);
  tuner->BeginEditParams(GetCOREInterface(), 0, nullptr);
  EXPECT_EQ(tuner->editWindow.window(), nullptr);
}

// The picture: a dark tree whose rows are drawn in their kinds' colours.
TEST_F(ExprTreeEditor, TheTreeIsDarkWithItsItemsInTheirKindsColours) {
  ASSERT_TRUE(clickEdit());
  RECT treeRect{};
  GetWindowRect(tree(), &treeRect);
  POINT origin{0, 0};
  ClientToScreen(tuner->editWindow.window(), &origin);
  const Win32Test::Picture picture = Win32Test::captureWindow(tuner->editWindow.window(), false);
  ASSERT_GT(picture.width, 0);
  const int x0 = treeRect.left - origin.x, y0 = treeRect.top - origin.y;
  // Right of the rows' texts, the dark background.
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(picture.at(x0 + 400, y0 + row * kEditorRow + 8), COLORREF(0x2D2D2D));
  auto rowHas = [&](int row, COLORREF colour) {
    for (int y = y0 + row * kEditorRow; y < y0 + (row + 1) * kEditorRow; ++y)
      for (int x = x0; x < treeRect.right - origin.x; ++x)
        if (picture.at(x, y) == colour) return true;
    return false;
  };
  // Compare light yellow, values light blue (as 0x00BBGGRR).
  EXPECT_TRUE(rowHas(0, 0x7FFFFF));
  EXPECT_TRUE(rowHas(1, 0xFF7F7F));
  EXPECT_TRUE(rowHas(2, 0xFF7F7F));
  EXPECT_FALSE(rowHas(0, 0xFF7F7F));
}

// The person's own mouse: a right press on the root's row where the window lies on the screen and "AND" from
// its menu make the logic node the root; the picture then shows its three kinds of rows on the dark
// background, and the tree's whole area below its last row stays dark (emptying the view to fill it anew
// once made the stand-in's tree forget its background).
TEST_F(ExprTreeEditor, ThePersonsMouseRestructuresTheTreeAndThePictureShowsIt) {
  ASSERT_TRUE(clickEdit());
  HWND window = tuner->editWindow.window();
  SetWindowPos(window, nullptr, 40, 30, 700, 450, SWP_NOZORDER);
  POINT row0{40, 8};
  ClientToScreen(tree(), &row0);
  Win32Test::queueMenuChoice(kExprMenuAnd);
  ASSERT_TRUE(Win32Test::injectMouse(WM_RBUTTONDOWN, row0));
  ASSERT_TRUE(Win32Test::injectMouse(WM_RBUTTONUP, row0));
  // The person's input waits in the queue until the host's loop takes it.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  EXPECT_EQ(tuner->pblock2->Count(vt_cond_logics), 1);
  EXPECT_EQ(rowText(0), u"{and}");
  RECT treeRect{};
  GetWindowRect(tree(), &treeRect);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const Win32Test::Picture picture = Win32Test::captureWindow(window, false);
  ASSERT_GT(picture.width, 0);
  const int x0 = treeRect.left - origin.x, y0 = treeRect.top - origin.y;
  const int x1 = treeRect.right - origin.x, y1 = treeRect.bottom - origin.y;
  auto rowHas = [&](int row, COLORREF colour) {
    for (int y = y0 + row * kEditorRow; y < y0 + (row + 1) * kEditorRow; ++y)
      for (int x = x0; x < x1; ++x)
        if (picture.at(x, y) == colour) return true;
    return false;
  };
  // Logic light green, compares light yellow, values light blue (as 0x00BBGGRR): the logic, its compare and
  // that compare's two values, then the new comparison, selected, and its two values.
  EXPECT_TRUE(rowHas(0, 0x7FFF7F));
  EXPECT_TRUE(rowHas(1, 0x7FFFFF));
  EXPECT_TRUE(rowHas(2, 0xFF7F7F));
  EXPECT_TRUE(rowHas(4, GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_TRUE(rowHas(5, 0xFF7F7F));
  int light = 0;
  for (int y = y0 + 7 * kEditorRow; y < y1 - 2; ++y)
    for (int x = x0 + 2; x < x1 - 2; ++x) light += picture.at(x, y) != COLORREF(0x2D2D2D);
  EXPECT_EQ(light, 0) << "below the rows";
}

}  // namespace
