// The discharge modifier's rollout as a person opens it: its curve control shows the curve that `affectby`
// chooses, takes edits into that curve's tables and keeps where its expanded window stood.
#include <gtest/gtest.h>

#include <vector>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/DischargeModifier.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "tests/gui/kit/backend/KitTestSupport.h"

namespace {

// Puts a new modifier on a scene node for each test. Tests set `affectby` first and then call
// open(), so the rollout starts on the chosen curve.
class DischargeModifierRollout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(hookHandler(), nullptr);
    modifier = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
    ASSERT_NE(modifier, nullptr);
    node = GetCOREInterface()->CreateObjectNode(modifier, u"Mod");
  }
  void TearDown() override {
    // The rollout closes before the scene is reset, while the modifier it edits still exists.
    modifier->EndEditParams(GetCOREInterface(), 0);
    HostTest::resetScene();
    runIdle();
  }
  void open() {
    modifier->BeginEditParams(GetCOREInterface(), 0);
    ASSERT_NE(modifier->getParamMap(), nullptr);
    ASSERT_NE(modifier->curveControl, nullptr);
  }
  // Asks the control for its curve on every call, so a switch or an undo is seen; with no curve
  // the result is empty.
  std::vector<float> shownX() {
    std::vector<float> x;
    const EkvRamps::MultiCurve* c = modifier->curveControl->getCurve();
    for (int i = 0; c && i < c->count(); ++i) x.push_back(c->x[i]);
    return x;
  }

  DischargeModifier* modifier = nullptr;
  INode* node = nullptr;
};

TEST_F(DischargeModifierRollout, AffectbyChoosesTheCurveShown) {
  modifier->setInt("affectby", 0, 3, 0);
  open();
  EXPECT_TRUE(modifier->curveControl->IsEnabled());
  EXPECT_EQ(shownX(), (std::vector<float>{0, 1})) << "curve 2";
  // Curve 2 made different from curve 8's default so that the switch shows.
  modifier->setCurvePoint(3, 1, 2.0f, 1.0f, 3);
  // Point 1 has moved from x = 1 to x = 2, a mark that tells curve 2 from an untouched default.
  EXPECT_EQ(shownX(), (std::vector<float>{0, 2})) << "a change of the shown tables is shown";
  modifier->setInt("affectby", 0, 4, 0);
  EXPECT_EQ(shownX(), (std::vector<float>{0, 2})) << "4 keeps curve 2";
  modifier->setInt("affectby", 0, 11, 0);
  EXPECT_EQ(shownX(), (std::vector<float>{0, 300})) << "curve 8";
  modifier->setInt("affectby", 0, 0, 0);
  // 0 chooses no curve, so the control is disabled and has no points to show.
  EXPECT_FALSE(modifier->curveControl->IsEnabled());
  EXPECT_EQ(shownX(), std::vector<float>{});
  modifier->setInt("affectby", 0, 11, 0);
  EXPECT_TRUE(modifier->curveControl->IsEnabled());
}

TEST_F(DischargeModifierRollout, AnEditGoesIntoTheChosenCurvesTablesAsOneUndoStep) {
  modifier->setInt("affectby", 0, 9, 0);
  open();
  KestrixCurveControl* control = modifier->curveControl;
  ASSERT_NE(control->editor, nullptr);
  // The new point goes between the two existing ones, as index 1.
  control->editor->curve.insertPoint(1, EkvRamps::Linear, 150.0f, 0.5f);
  // Counted after the insertion, so the difference measures what notifyCurveChanged records.
  const int steps = theHold.NumUndoSteps();
  control->notifyCurveChanged(3);
  EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
  // For curve 8, chosen by `affectby` 9, the "p" table holds the x positions and the "v" table the
  // values: 150 and 0.5 at index 1.
  const KYXUtils::KyxString x = DischargeModifier::curveTableName(8, "p");
  ASSERT_EQ(modifier->getCount(x.c_str()), 3);
  EXPECT_EQ(modifier->getFloat(x.c_str(), 0, 1), 150.0f);
  EXPECT_EQ(modifier->getFloat(DischargeModifier::curveTableName(8, "v").c_str(), 0, 1), 0.5f);
  EXPECT_EQ(modifier->getCount(DischargeModifier::curveTableName(2, "p").c_str()), 2)
      << "another curve stays";
  ASSERT_TRUE(theHold.Undo());
  // A single undo takes the table from 3 points back to 2.
  EXPECT_EQ(modifier->getCount(x.c_str()), 2);
  EXPECT_EQ(control->getCurve()->count(), 2) << "the undone curve is shown";
}

TEST_F(DischargeModifierRollout, TheExpandedEditorKeepsItsPlaceAcrossClosingTheRollout) {
  modifier->setInt("affectby", 0, 1, 0);
  open();
  // Still null on first opening; the placement is there once a rollout has closed with its window
  // expanded.
  EXPECT_EQ(modifier->editorPlacement, nullptr);
  modifier->curveControl->toggleExpand();
  auto* expand = dynamic_cast<KestrixCurveControlExpand3dsMax*>(modifier->curveControl->expand);
  ASSERT_NE(expand, nullptr);
  // SWP_NOZORDER makes the call ignore the null window argument; the rest is left 60, top 70,
  // width 500 and height 300.
  SetWindowPos(expand->hwnd, nullptr, 60, 70, 500, 300, SWP_NOZORDER);
  modifier->EndEditParams(GetCOREInterface(), 0);
  ASSERT_NE(modifier->editorPlacement, nullptr);
  EXPECT_TRUE(modifier->editorPlacement->expanded);
  EXPECT_EQ(modifier->editorPlacement->x, 60);
  EXPECT_EQ(modifier->editorPlacement->height, 300);
  open();
  // Expanded again without a second toggleExpand: reopening restores the state from the stored
  // placement.
  ASSERT_TRUE(modifier->curveControl->isExpanded());
  // Fetched again, since the earlier pointer dates from before the rollout closed.
  expand = dynamic_cast<KestrixCurveControlExpand3dsMax*>(modifier->curveControl->expand);
  ASSERT_NE(expand, nullptr);
  RECT r{};
  GetWindowRect(expand->hwnd, &r);
  EXPECT_EQ(r.left, 60);
  EXPECT_EQ(r.top, 70);
  // GetWindowRect gives edges and not a size, so the width is the difference: 560 - 60 = 500.
  EXPECT_EQ(r.right - r.left, 500);
}

}  // namespace
