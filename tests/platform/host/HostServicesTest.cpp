// Undo of parameter-block changes held by theHold, table insertion, the scripted colour picker and the gamma
// settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostFixtures.h"
#include "platform/host/HSVDlg.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

// Gives each test a block with a point table and a float table of six entries each, holding 0 to
// 5, and an integer of 4. The tests change it inside and outside a hold and step through the undo
// history.
struct BlockUndo : ::testing::Test {
  TestOwnerDesc desc;
  // Takes the address of `desc`, which is declared first so that it is built earlier and destroyed
  // later.
  ParamBlockDesc2 tables{0x79, u"Undo tables", 0, &desc, 0};
  std::unique_ptr<IParamBlock2> pb;
  // Read when the fixture is constructed, before SetUp, so TearDown undoes only steps the test
  // itself added.
  int stepsBefore = theHold.NumUndoSteps();

  // The undo history is shared by the whole program: leave it as it was found.
  void TearDown() override {
    while (theHold.NumUndoSteps() > stepsBefore) theHold.Undo();
  }

  void SetUp() override {
    tables.AddParam(1, u"points", TYPE_POINT3_TAB, P_VARIABLE_SIZE);
    tables.AddParam(2, u"floats", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
    tables.AddParam(3, u"count", TYPE_INT, 0).Default(4);
    pb.reset(CreateParameterBlock2(&tables, nullptr));
    std::vector<Point3> start;
    std::vector<Point3*> pointers;
    for (int n = 0; n < 6; ++n) start.emplace_back(static_cast<float>(n), 0.0f, 0.0f);
    // The pointers are taken in a second loop, once `start` has its final size: growing the vector
    // may move its elements and leave earlier pointers dangling.
    for (Point3& p : start) pointers.push_back(&p);
    // A point table is appended from an array of pointers, the float table below from plain
    // values. No hold is open, so this filling adds no undo step.
    pb->Append(1, 6, pointers.data());
    const float f[6] = {0, 1, 2, 3, 4, 5};
    pb->Append(2, 6, f);
  }
};

TEST_F(BlockUndo, InsertingThreeFloatsAtThreeOfSixGivesNineWithTheNewOnesAtThreeToFive) {
  const float added[3] = {10, 11, 12};
  // Insert answers the new size of the table: 6 + 3 = 9.
  EXPECT_EQ(pb->Insert(2, 3, 3, added), 9);
  const float expected[9] = {0, 1, 2, 10, 11, 12, 3, 4, 5};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(pb->GetFloat(2, 0, n), expected[n]) << n;
}

TEST_F(BlockUndo, OneUndoBringsBackATableChangedAndGrownWhileHeld) {
  int steps = theHold.NumUndoSteps();
  theHold.Begin();
  // Entry 4 is changed before the insertion at 3 shifts it to 7, so undoing has to restore both
  // the values and the length of the table. The integer changed below belongs to the same step.
  EXPECT_TRUE(pb->SetValue(1, 0, Point3(9.0f, 9.0f, 9.0f), 4));
  Point3 a(20.0f, 0.0f, 0.0f), b(21.0f, 0.0f, 0.0f), c(22.0f, 0.0f, 0.0f);
  Point3* three[3] = {&a, &b, &c};
  EXPECT_EQ(pb->Insert(1, 3, 3, three), 9);
  EXPECT_TRUE(pb->SetValue(3, 0, 7));
  theHold.Accept(u"edit");
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);

  ASSERT_TRUE(theHold.Undo());
  ASSERT_EQ(pb->Count(1), 6);
  for (int n = 0; n < 6; ++n)
    EXPECT_EQ(pb->GetPoint3(1, 0, n), Point3(static_cast<float>(n), 0.0f, 0.0f)) << n;
  EXPECT_EQ(pb->GetInt(3), 4);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(pb->Count(1), 9);
  EXPECT_EQ(pb->GetPoint3(1, 0, 3), Point3(20.0f, 0.0f, 0.0f));
  EXPECT_EQ(pb->GetPoint3(1, 0, 7), Point3(9.0f, 9.0f, 9.0f)) << "entry 4 moved to 7 by the insertion";
  EXPECT_EQ(pb->GetInt(3), 7);
}

TEST(BlockNodeUndo, OneUndoPutsBackANodeAndANodeTableAndADeletedNodeComesBackAsNone) {
  HostTest::resetScene();
  TestOwnerDesc desc;
  ParamBlockDesc2 nodes{0x7a, u"Undo nodes", 0, &desc, 0};
  nodes.AddParam(1, u"one", TYPE_INODE);
  nodes.AddParam(2, u"list", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  std::unique_ptr<IParamBlock2> pb(CreateParameterBlock2(&nodes, nullptr));
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  pb->SetValue(1, 0, a);
  pb->Append(2, 1, &a);
  const int steps = theHold.NumUndoSteps();
  theHold.Begin();
  // The step records A as the old single node and a list of A alone; afterwards the block holds B
  // and the list A, B.
  pb->SetValue(1, 0, b);
  pb->Append(2, 1, &b);
  theHold.Accept(u"nodes");
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetINode(1), a);
  ASSERT_EQ(pb->Count(2), 1);
  EXPECT_EQ(pb->GetINode(2, 0, 0), a);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(pb->GetINode(1), b);
  EXPECT_EQ(pb->Count(2), 2);
  // Undone after A left the scene: A's places hold none.
  ip->DeleteNode(a);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetINode(1), nullptr);
  // The list keeps its length of 1 from before the step; the place of the deleted node is empty
  // rather than removed.
  ASSERT_EQ(pb->Count(2), 1);
  EXPECT_EQ(pb->GetINode(2, 0, 0), nullptr);
  // The block goes before the scene is cleared, so it holds no node while the nodes are being
  // deleted.
  pb.reset();
  HostTest::resetScene();
}

TEST_F(BlockUndo, EachStepKeepsTheNameItWasAcceptedWithAndAnEmptyHoldMakesNoStep) {
  const size_t before = theHold.UndoStepNames().size();
  theHold.Begin();
  pb->SetValue(3, 0, 8);
  theHold.Accept(u"Count");
  // Nothing changes between this Begin and Accept, so no step named Nothing appears and the count
  // rises by two, not three.
  theHold.Begin();
  theHold.Accept(u"Nothing");
  theHold.Begin();
  pb->SetValue(3, 0, 9);
  theHold.Accept();
  std::vector<std::u16string> names = theHold.UndoStepNames();
  ASSERT_EQ(names.size(), before + 2);
  EXPECT_EQ(names[before], u"Count");
  EXPECT_EQ(names[before + 1], u"");
  ASSERT_TRUE(theHold.Undo());
  // An undone step leaves the list of names, and Redo puts it back with its own name, here the
  // empty one of the unnamed Accept.
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Count");
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(theHold.UndoStepNames().back(), u"");
}

TEST_F(BlockUndo, ChangesOutsideAHoldAndDuringAnUndoRecordNothingAndADeletedBlockIsLeftAlone) {
  int steps = theHold.NumUndoSteps();
  pb->SetValue(3, 0, 9);
  theHold.Begin();
  theHold.Accept(u"nothing");
  EXPECT_EQ(theHold.NumUndoSteps(), steps) << "an empty step is not kept";
  theHold.Begin();
  pb->Delete(2, 0, 2);
  theHold.Accept(u"delete");
  // The accepted step outlives the block it refers to. Undo must still succeed and use up the step
  // without touching the deleted block.
  pb.reset();
  EXPECT_TRUE(theHold.Undo()) << "the block is gone: its restore does nothing";
}

struct ColourPickRecorder : HSVCallback {
  std::vector<DWORD> seen;
  // Starts at -1, which is neither TRUE nor FALSE, so a ButtonUp call that never came can be told
  // from one that said FALSE.
  BOOL accepted = -1;
  std::vector<std::pair<bool, DWORD>> closings;  // (OK, colour)
  void ColorChanged(DWORD col, BOOL) override { seen.push_back(col); }
  void ButtonUp(BOOL accept) override { accepted = accept; }
  void OnOK(DWORD col, IPoint2) override { closings.push_back({true, col}); }
  void OnCancel(DWORD col, IPoint2) override { closings.push_back({false, col}); }
};

TEST(HostServices, TheColourPickerPlaysItsScriptThroughTheCallback) {
  // Scripted picks and their record are shared by the whole program, so they are cleared here and
  // again at the end.
  HostTest::clearColorPicks();
  // The low byte is red and the third byte blue.
  constexpr DWORD kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
  HostTest::scriptColorPick({kRed, kGreen}, true);
  ColourPickRecorder callback;
  DWORD colour = kBlue;
  // The picker reports red and then green through the callback; with OK the last of them is
  // written to `colour` and the result is 1.
  EXPECT_EQ(HSVDlg_Do(nullptr, &colour, nullptr, &callback, u"Gradient colour"), 1);
  EXPECT_EQ(callback.seen, (std::vector<DWORD>{kRed, kGreen}));
  EXPECT_EQ(callback.accepted, TRUE);
  EXPECT_EQ(colour, kGreen);

  HostTest::scriptColorPick({kRed}, false);
  colour = kBlue;
  EXPECT_EQ(HSVDlg_Do(nullptr, &colour, nullptr, &callback, u"again"), 0);
  EXPECT_EQ(colour, kBlue) << "a cancel leaves the colour";
  // The closing call carries the colour that stands: the picked green after OK, the initial blue
  // after a cancel, even though red had been scripted.
  EXPECT_EQ(callback.closings, (std::vector<std::pair<bool, DWORD>>{{true, kGreen}, {false, kBlue}}));
  // With no pick scripted, the dialog acts as cancelled. It also runs without a callback, and the
  // call is still recorded as the third pick.
  EXPECT_EQ(HSVDlg_Do(nullptr, &colour, nullptr, nullptr, u"unscripted"), 0);
  auto picks = HostTest::colorPicks();
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].initial, kBlue);
  EXPECT_EQ(picks[0].title, u"Gradient colour");
  EXPECT_TRUE(picks[0].accepted);
  EXPECT_FALSE(picks[2].accepted);
  HostTest::clearColorPicks();
}

TEST(HostServices, GammaSettingsAreWhatTheTestSets) {
  HostTest::setGamma(true, 1.8f);
  EXPECT_TRUE(gammaMgr.IsEnabled());
  EXPECT_EQ(gammaMgr.GetDisplayGamma(), 1.8f);
  // Both values are changed from the first setting, so the second check can't pass on what was
  // left over. These settings stay in force after the test.
  HostTest::setGamma(false, 2.2f);
  EXPECT_FALSE(gammaMgr.IsEnabled());
}

}  // namespace
