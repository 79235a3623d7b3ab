// The property lister's host side on the stand-in scene (frames and ticks, keys, deleted nodes, the node list)
// and what its window does with the rows: filter, selection, the solid rules, the density names; and calls
// from the lister's own thread, which the main thread answers while it pumps its messages.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "max/helpers/NodeProps.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/KyxPropertyListerWindow.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"

namespace {

using KYXUtils::KyxString;
using ListerNode = KyxPropertyLister::NodeRepresentation;

class PropertyLister : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  // The lister is a member and is destroyed only after TearDown, so its rows are dropped here
  // first, before the scene nodes they stand for go away.
  void TearDown() override {
    lister.allNodes.setSize(0);
    lister.shownNodes.setSize(0);
    HostTest::resetScene();
  }

  // The new node has no properties yet; rows() adds them, and tests that need a bare node call
  // this directly.
  static INode* ball(const char16_t* name) {
    return GetCOREInterface()->CreateObjectNode(new SphereObject, name);
  }

  // The lister's rows over balls of these names, every ball with its properties.
  void rows(std::initializer_list<const char16_t*> names) {
    // Properties are created before the refresh, and the shown list is rebuilt last because it is
    // picked from allNodes. With the default settings and no filter, every ball then has a row, in
    // the order of the names.
    for (const char16_t* n : names) getNodePropsCustAttrib(ball(n), true);
    lister.refreshNodes();
    lister.rebuildShownList();
  }

  static std::string nameOf(ListerNode* n) {
    KyxString s;
    n->getName(s);
    return s.c_str();
  }

  // No window is opened. The tests write the filter and the selected flags themselves, then call
  // the method that the window would call.
  KyxPropertyListerMax lister;
};

TEST(PropertyListerTime, FramesAndTicks) {
  // Both results rest on 4800 ticks a second: a frame is 160 ticks at 30 per second and 200 at 24,
  // so ten frames are 1600 and 2000. The way back rounds to the nearest frame, where cutting off
  // would turn 1599 into frame 9.
  EXPECT_EQ(listerFrameToTicks(10, 30), 1600);
  EXPECT_EQ(listerFrameToTicks(10, 24), 2000);
  // 1599 ticks are 9.99375 frames at 30 per second.
  EXPECT_EQ(listerTicksToFrame(1599, 30), 10);
  EXPECT_EQ(listerTicksToFrame(1600, 30), 10);
}

TEST_F(PropertyLister, AnEditAtAKeyChangesOnlyThatKey) {
  rows({u"Ball"});
  ListerNode* n = lister.allNodes[0].get();
  // Both keys exist before the edit, so the value set at frame 10 has a key of its own to land in,
  // and frame 0 keeps the 1.0 it started with.
  n->setKey(0, KyxPropertyLister::kMass, true);
  n->setKey(10, KyxPropertyLister::kMass, true);
  EXPECT_TRUE(n->setFloat(KyxPropertyLister::kMass, 5.0f, 10));
  float at0 = 0, at10 = 0;
  n->getFloat(KyxPropertyLister::kMass, at0, 0);
  n->getFloat(KyxPropertyLister::kMass, at10, 10);
  EXPECT_FLOAT_EQ(at0, 1.0f);
  EXPECT_FLOAT_EQ(at10, 5.0f);
  bool animated = false, here = false;
  // The return value speaks of this very frame, while animated speaks of the whole property: frame
  // 5 lies between the two keys, so the first is false and the second true.
  EXPECT_FALSE(n->getKeyState(KyxPropertyLister::kMass, 5, animated, here));
  EXPECT_TRUE(animated);
  n->setKey(10, KyxPropertyLister::kMass, false);
  EXPECT_FALSE(n->getKeyState(KyxPropertyLister::kMass, 10, animated, here));
}

TEST_F(PropertyLister, KeysAreMadeOnlyForAnimatableProperties) {
  rows({u"Ball"});
  ListerNode* n = lister.allNodes[0].get();
  // For these ids setKey has to do nothing. The flags start as true so that the check on animated
  // also shows that getKeyState wrote to it.
  for (int id : {2, 3, 5, 8, 13}) {
    n->setKey(4, id, true);
    bool animated = true, here = true;
    EXPECT_FALSE(n->getKeyState(id, 4, animated, here)) << id;
    EXPECT_FALSE(animated) << id;
  }
  n->setFloat(KyxPropertyLister::kMass, 3.0f, 0);
  // A new key takes over the value the property already has, so frame 4 must read the 3.0 set
  // before the key was made.
  n->setKey(4, KyxPropertyLister::kMass, true);
  bool animated = false, here = false;
  EXPECT_TRUE(n->getKeyState(KyxPropertyLister::kMass, 4, animated, here));
  EXPECT_TRUE(animated);
  float v = 0;
  n->getFloat(KyxPropertyLister::kMass, v, 4);
  EXPECT_FLOAT_EQ(v, 3.0f);
}

TEST_F(PropertyLister, TheNodeListFollowsTheSceneAndADeletedNodeIsInvalid) {
  lister.refreshNodes();
  EXPECT_EQ(lister.allNodes.count, 0);
  rows({u"A", u"B"});
  ASSERT_EQ(lister.allNodes.count, 2);
  INode* a = GetCOREInterface()->GetINodeByName(u"A");
  GetCOREInterface()->DeleteNode(a);
  // There is no refresh after the deletion: the row stays in the list and reports itself invalid
  // until removeInvalidNodes takes it out, which returns true when it did so.
  EXPECT_TRUE(lister.allNodes[0]->isInvalid());
  EXPECT_FALSE(lister.allNodes[1]->isInvalid());
  EXPECT_TRUE(lister.removeInvalidNodes());
  ASSERT_EQ(lister.allNodes.count, 1);
  EXPECT_EQ(nameOf(lister.allNodes[0].get()), "B");
}

TEST_F(PropertyLister, TheFilterComparesInLowerCase) {
  rows({u"MyBox01", u"Sphere01", u"box02"});
  // The filter matches anywhere in the name, and both sides are lowered: "BOX" finds the middle of
  // MyBox01 and the start of box02. The rows keep their order.
  lister.filter = "BOX";
  lister.rebuildShownList();
  ASSERT_EQ(lister.shownNodes.count, 2);
  EXPECT_EQ(nameOf(lister.shownNodes[0].get()), "MyBox01");
  EXPECT_EQ(nameOf(lister.shownNodes[1].get()), "box02");
  lister.filter = "zzz";
  lister.rebuildShownList();
  EXPECT_EQ(lister.shownNodes.count, 0);
}

TEST_F(PropertyLister, NodesWithoutPropertiesAreListedOnlyWhenAskedFor) {
  rows({u"A"});
  ball(u"Bare");
  // Bare was created after rows() had run, so it enters allNodes only with this refresh. The first
  // count of 1 therefore comes from the missing properties and not from a stale list.
  lister.refreshNodes();
  lister.rebuildShownList();
  EXPECT_EQ(lister.shownNodes.count, 1);
  lister.showWithoutProperties = true;
  lister.rebuildShownList();
  EXPECT_EQ(lister.shownNodes.count, 2);
}

TEST_F(PropertyLister, ShiftClickSpreadsTheClickedRowsStateAndSelectAllKeepsToTheListedRows) {
  rows({u"R0", u"R1", u"R2", u"R3", u"R4", u"R5", u"Other"});
  ASSERT_EQ(lister.shownNodes.count, 7);
  // The person ticks row 2, then Shift-ticks row 5.
  lister.shownNodes[2]->selected = true;
  // The flag is set by hand before the call because rowClicked expects the row to hold its new
  // state already. The second argument tells whether Shift was down.
  lister.rowClicked(2, false);
  lister.shownNodes[5]->selected = true;
  lister.rowClicked(5, true);
  for (int r = 0; r < 7; ++r) EXPECT_EQ(lister.shownNodes[r]->selected, r >= 2 && r <= 5) << r;
  EXPECT_EQ(lister.selectedNodes.getCount(), 4u);
  // Shift-unticking row 3 gives rows 3 to 5 its state.
  lister.shownNodes[3]->selected = false;
  // The range starts at the row clicked last, which is now 5 and no longer 2. Rows 3 to 5 are
  // cleared and only row 2 stays; a range still starting at 2 would have left rows 4 and 5, a
  // count of 2.
  lister.rowClicked(3, true);
  EXPECT_EQ(lister.selectedNodes.getCount(), 1u);

  lister.selectNone();
  lister.filter = "R1";
  lister.rebuildShownList();
  lister.selectAll();
  EXPECT_EQ(lister.selectedNodes.getCount(), 1u);
  lister.filter = "";
  lister.rebuildShownList();
  int flagged = 0;
  // Counted over allNodes with the filter lifted, so a row that selectAll had flagged while it was
  // hidden would show up here.
  for (int i = 0; i < lister.allNodes.count; ++i) flagged += lister.allNodes[i]->selected ? 1 : 0;
  EXPECT_EQ(flagged, 1);
  lister.filter = "R2";
  lister.rebuildShownList();
  // R1 is still selected but hidden by the filter "R2". Unlike selectAll, selectNone reaches
  // hidden rows too.
  lister.selectNone();
  for (int i = 0; i < lister.allNodes.count; ++i) EXPECT_FALSE(lister.allNodes[i]->selected);
  EXPECT_EQ(lister.selectedNodes.getCount(), 0u);
}

TEST_F(PropertyLister, InitialFillTurnsSolidAndWettingOffOnTheSelectionTooGivingItProperties) {
  rows({u"Solid", u"Other"});
  ball(u"Bare");
  lister.showWithoutProperties = true;
  lister.refreshNodes();
  lister.rebuildShownList();
  ASSERT_EQ(lister.shownNodes.count, 3);
  ListerNode* solid = lister.shownNodes[0].get();
  ListerNode* other = lister.shownNodes[1].get();
  ListerNode* bare = lister.shownNodes[2].get();
  other->selected = true;
  // A plain click leaves the other rows as they are, so Other and Bare end up selected together
  // while Solid, the row edited below, is not.
  lister.rowClicked(1, false);
  bare->selected = true;
  lister.rowClicked(2, false);
  ASSERT_FALSE(bare->hasProperties());
  // The person ticks "Initial Fill" in the solid node's row.
  lister.applyInt(solid, KyxPropertyLister::kInitialFill, 1);
  // Runs after the edit, because the rules act on the Initial Fill value already stored.
  lister.enforceSolidRules(solid);
  for (ListerNode* n : {solid, other}) {
    int s = -1, w = -1;
    // Starting from -1 shows that getInt really delivered the 0.
    n->getInt(KyxPropertyLister::kSolid, s, 0);
    n->getInt(KyxPropertyLister::kWetting, w, 0);
    EXPECT_EQ(s, 0) << nameOf(n);
    EXPECT_EQ(w, 0) << nameOf(n);
  }
  // The node without properties took none of the edit, but the rules' reading gave it its properties.
  EXPECT_TRUE(bare->hasProperties());
  int fill = -1;
  bare->getInt(KyxPropertyLister::kInitialFill, fill, 0);
  EXPECT_EQ(fill, 0);
}

TEST(PropertyListerStyle, ADisabledCellIsDrawnAtHalfTheStylesAlpha) {
  EXPECT_EQ(PropertyListerTest::disabledAlphaFactor(), 0.5f);
}

TEST(PropertyListerDensity, TheNearestPresetNamesTheDensity) {
  // 750 is equally far from 700 and 800, and the lower preset wins; 751 is 49 from 800 and 51 from
  // 700, so it goes to Boat. Densities beyond either end take the outermost preset.
  const struct {
    float density;
    const char* name;
  } cases[] = {{735, "Wood (700)"}, {750, "Wood (700)"}, {8500, "Steel (8000)"}, {100, "Cork (270)"},
               {1000, "Water (1000)"}, {751, "Boat (800)"}};
  for (const auto& c : cases) EXPECT_EQ(KyxPropertyLister::nearestDensity(c.density).name, c.name) << c.density;
}

TEST_F(PropertyLister, CallsFromTheListerThreadRunOnTheMainThreadWhileItPumps) {
  rows({u"Ball"});
  ListerNode* n = lister.allNodes[0].get();
  IParamBlock2* block = getNodePropsCustAttrib(GetCOREInterface()->GetINodeByName(u"Ball"), false)->pblock;
  std::atomic<bool> finished{false};
  float read = 0;
  // The lister edits the density frame after frame while the main thread changes the same node's friction.
  std::thread listerThread([&] {
    for (int i = 0; i < 200; ++i) {
      n->setFloat(KyxPropertyLister::kDensity, 700.0f + float(i), 0);
      n->getFloat(KyxPropertyLister::kDensity, read, 0);
      float friction = 0;
      n->getFloat(KyxPropertyLister::kFluidFriction, friction, 0);
    }
    // Set only after the last call has been answered, so the main thread does not stop pumping
    // while a call still waits.
    finished = true;
  });
  // The main thread has to pump until the flag is set and join only then: joining first would
  // leave the lister's calls unanswered and both threads waiting.
  for (int i = 0; !finished; ++i) {
    pumpListerHostCalls();
    block->SetValue(KyxPropertyLister::kFluidFriction, 0, 0.1f + float(i % 10) * 0.01f);
  }
  listerThread.join();
  // The last pass writes 700 + 199 = 899 and reads it back. The join above makes that last write
  // to the plain float visible here.
  EXPECT_FLOAT_EQ(read, 899.0f);
}

}  // namespace
