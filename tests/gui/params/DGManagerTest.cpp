// The rollout manager of the diagram and gradient controls in a rollout of the host stand-in: four diagrams
// bound to Point3 tables and a gradient bound to a float and a colour table. Edits made on the controls reach
// the tables inside the host's undo steps, and the host's updates fill the controls from the tables.
#include "gui/params/DGManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/win32/CDiagramControl.h"
#include "gui/win32/GradientControl.h"
#include "platform/host/HSVDlg.h"
#include "platform/host/Hold.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CDiagramControl;
using KYXUtils::DGManager;
using KYXUtils::GradientControl;
using KYXUtils::MultiPoint;

// The order of the ids matters. configureControls counts up from pb_curve0, and it names just the
// first id of the other groups: pb_current_x, pb_positions and pb_xs. The tests expect the ids
// that follow to be served as well, so the members of a group must stay next to each other.
enum : ParamID {
  pb_curve0 = 1,
  pb_curve1,
  pb_curve2,
  pb_curve3,
  pb_current_x = 10,
  pb_current_y = 11,
  pb_positions = 20,
  pb_colours = 21,
  pb_xs = 30,
  pb_ys = 31,
  pb_marks = 32,
};

constexpr int kTemplate = 7105;
// The diagrams take 1201 to 1204 and the gradient 1205. Loops over five controls count from
// kDiagram0 and rely on the gradient coming right after the last diagram.
constexpr int kDiagram0 = 1201;
constexpr int kGradient = 1205;

// The test's rollout: diagram i bound to table pb_curve0 + i, the first one with current-point parameters and
// the second one following the first one's x range; the gradient to its two tables.
class TestManager : public DGManager {
 public:
  // Runs more than once while a rollout opens, so it sets the same bindings again each time and
  // adds nothing. The arguments of setControlParams are the control, its first table, the first
  // current-point parameter or -1, and the layout: 0 for one table of points, 1 for separate
  // tables.
  void configureControls(IParamMap2*) override {
    ++configured;
    for (int i = 0; i < 4; ++i) {
      // A skipped diagram keeps the parameter id -1, which leaves its window disabled.
      if (i == unboundDiagram) continue;
      if (i == 0 && separateTables)
        setControlParams(kDiagram0, pb_xs, pb_current_x, 1);
      else
        setControlParams(kDiagram0 + i, pb_curve0 + i, i == 0 ? pb_current_x : -1, 0);
    }
    setControlParams(kGradient, pb_positions, -1, 0);
    const int first = indexOfControl(kDiagram0);
    // indexOfControl answers -1 for a control that is not in the list, so the link is set only
    // when the first diagram is there.
    if (first >= 0) controls[first].linkedIds[0] = kDiagram0 + 1;
  }
  // It lives in the fixture, as the birth operator's lives in its descriptor.
  void DeleteThis() override {}
  int configured = 0;
  // Both switches are read in configureControls, so a test has to set them before open().
  int unboundDiagram = -1;
  // The first diagram in three tables: x, y and the layout's marks.
  bool separateTables = false;
};

Point3 key(float x, float y) {
  return Point3(x, y, 0.0f);
}

// Notes the second key's colour from the table at each redraw of the views. A test can so see what
// the table held while a colour was being picked, not just what it held afterwards.
class RecordingRedraw : public RedrawViewsCallback {
 public:
  explicit RecordingRedraw(IParamBlock2* b) : block(b) {}
  void proc(Interface*) override { seen.push_back(block->GetColor(pb_colours, 0, 1)); }
  IParamBlock2* block;
  std::vector<Color> seen;
};

class DGManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32Test::resetRegistry();
    const HINSTANCE module = GetModuleHandleW(nullptr);
    // The layout below refers to the controls by class name, so both classes must be registered
    // before open() creates the windows.
    ASSERT_TRUE(CDiagramControl::registerWindowClass(module));
    ASSERT_TRUE(GradientControl::registerWindowClass(module));
    std::vector<RolloutControl> layout;
    for (int i = 0; i < 4; ++i) layout.push_back({kDiagram0 + i, u"DiagramControl", u"", WS_TABSTOP | 4});
    layout.push_back({kGradient, u"ColorGradientControl", u"", WS_TABSTOP});
    RegisterRolloutLayout(kTemplate, layout);
    for (ParamID id : {pb_curve0, pb_curve1, pb_curve2, pb_curve3})
      desc.AddParam(id, u"curve", TYPE_POINT3_TAB, P_VARIABLE_SIZE);
    desc.AddParam(pb_current_x, u"currentX", TYPE_FLOAT);
    desc.AddParam(pb_current_y, u"currentY", TYPE_FLOAT);
    desc.AddParam(pb_positions, u"positions", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
    desc.AddParam(pb_colours, u"colours", TYPE_RGBA_TAB, P_VARIABLE_SIZE);
    desc.AddParam(pb_xs, u"xs", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
    desc.AddParam(pb_ys, u"ys", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
    desc.AddParam(pb_marks, u"marks", TYPE_INT_TAB, P_VARIABLE_SIZE);
    block = CreateParameterBlock2(&desc, nullptr);
    // A second object of the same description, for telling a change of the edited object from an
    // update of the same one.
    other = CreateParameterBlock2(&desc, nullptr);
    // Two Bezier keys with their handles in every curve; black to white in the gradient.
    for (ParamID id : {pb_curve0, pb_curve1, pb_curve2, pb_curve3}) {
      // A key takes three entries: in-handle, key, out-handle. The keys themselves are thus at
      // index 1 and 4, with handles at 0, 2, 3 and 5, which is why the tests below grab point 4.
      // The outer handles lie at -0.1 and 1.1, outside the range of the keys.
      Point3 points[6] = {key(-0.1f, 0), key(0, 0), key(0.1f, 0), key(0.9f, 1), key(1, 1), key(1.1f, 1)};
      setTable(id, points, 6);
    }
    const float positions[2] = {0.0f, 1.0f};
    block->SetCount(pb_positions, 2);
    block->SetCount(pb_colours, 2);
    for (int i = 0; i < 2; ++i) {
      // The position doubles as the grey level: the key at 0 is black and the one at 1 is white.
      block->SetValue(pb_positions, 0, positions[i], i);
      block->SetValue(pb_colours, 0, Point3(positions[i], positions[i], positions[i]), i);
    }
    HostTest::setGamma(false, 2.2f);
  }
  void TearDown() override {
    // The map works on the block and calls the manager, so it goes before the block is deleted;
    // the manager is a member and lives until the fixture ends.
    DestroyCPParamMap2(map);
    delete block;
    delete other;
    HostTest::clearColorPicks();
    // The gamma setting outlives a test, so it is put back even when a test stopped halfway with
    // correction on.
    HostTest::setGamma(false, 2.2f);
  }

  void setTable(ParamID id, const Point3* points, int n) {
    // The count comes first: the entries must exist before values are stored in them, and a longer
    // table is cut to n.
    block->SetCount(id, n);
    for (int i = 0; i < n; ++i) block->SetValue(id, 0, points[i], i);
  }
  std::vector<Point3> table(ParamID id) {
    std::vector<Point3> out;
    for (int i = 0; i < block->Count(id); ++i) out.push_back(block->GetPoint3(id, 0, i));
    return out;
  }
  // Opens the rollout and gives every control a size of its own.
  void open() {
    map = CreateCPParamMap2(block, GetCOREInterface(), GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTemplate),
                            u"Curves", 0, &manager);
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 5; ++i) {
      HWND w = GetDlgItem(map->GetHWnd(), kDiagram0 + i);
      SetWindowPos(w, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
      ShowWindow(w, SW_SHOW);
    }
    // The controls have just changed size, so their views are asked to fit again. The update that
    // follows does it and clears the flag.
    manager.flags |= DGManager::kRefitViews;
    map->UpdateUI(0);
  }
  // Null when the id is unknown or belongs to the other kind of control.
  CDiagramControl* diagram(int i) { return dynamic_cast<CDiagramControl*>(manager.getControl(kDiagram0 + i)); }
  GradientControl* gradient() { return dynamic_cast<GradientControl*>(manager.getControl(kGradient)); }
  // Black, a red key at 0.5 and white, in the tables and then in the control.
  void setKeysOf(GradientControl* g) {
    const float positions[3] = {0.0f, 0.5f, 1.0f};
    const Point3 colours[3] = {Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(1.0f, 1.0f, 1.0f)};
    block->SetCount(pb_positions, 3);
    block->SetCount(pb_colours, 3);
    for (int i = 0; i < 3; ++i) {
      block->SetValue(pb_positions, 0, positions[i], i);
      block->SetValue(pb_colours, 0, colours[i], i);
    }
    // The control still shows the old keys until this update fills it from the tables.
    map->UpdateUI(0);
    // A failed assertion here leaves just this helper; the calling test goes on.
    ASSERT_EQ(g->getNumPoints(), 3);
  }
  // A press, a move and a release on a point of a diagram, in window coordinates (its canvas is bottom-up).
  void drag(CDiagramControl* d, int index, int dx, int dy) {
    const POINT p = d->getPointPos(index);
    // Turns the row round: on a canvas 100 rows high, a point at row 30 from the bottom is pressed
    // at window row 69. A positive dy therefore drags the point down, towards smaller values.
    const int y = d->canvas.height - 1 - p.y;
    SendMessageW(d->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, y));
    SendMessageW(d->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x + dx, y + dy));
    SendMessageW(d->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x + dx, y + dy));
  }

  ParamBlockDesc2 desc{0x105, u"curves", 0, nullptr, 0};
  IParamBlock2* block = nullptr;
  IParamBlock2* other = nullptr;
  TestManager manager;
  IParamMap2* map = nullptr;
};

TEST_F(DGManagerTest, TheRolloutsFiveControlsAreFoundBoundAndFilledFromTheirTables) {
  open();
  ASSERT_EQ(manager.controls.Count(), 5);
  // The bindings checked below have to survive configureControls being run again.
  EXPECT_GT(manager.configured, 1);
  for (int i = 0; i < 5; ++i) {
    const int at = manager.indexOfControl(kDiagram0 + i);
    ASSERT_GE(at, 0) << i;
    const DGManager::CONTROL& c = manager.controls[at];
    EXPECT_EQ(c.id, kDiagram0 + i);
    EXPECT_EQ(c.window, GetDlgItem(map->GetHWnd(), kDiagram0 + i));
    // For the gradient just the first of its two tables is stored; the colours are found from it.
    EXPECT_EQ(c.parameterId, i < 4 ? pb_curve0 + i : pb_positions);
    EXPECT_EQ(c.layout, 0);
    EXPECT_TRUE(IsWindowEnabled(c.window));
  }
  EXPECT_EQ(manager.controls[manager.indexOfControl(kDiagram0)].currentPointParameterId, pb_current_x);
  EXPECT_EQ(manager.indexOfControl(999), -1);
  EXPECT_EQ(manager.getControl(999), nullptr);
  CDiagramControl* d = diagram(2);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->values.count, 6);
  EXPECT_EQ(d->values[4].x, 1.0f);
  EXPECT_EQ(d->values[3].x, 0.9f);
  EXPECT_EQ(d->values[4].y, 1.0f);
  ASSERT_NE(gradient(), nullptr);
  EXPECT_EQ(gradient()->getNumPoints(), 2);
  // The update in open() has used the request up, so later updates leave the views alone.
  EXPECT_EQ(manager.flags & DGManager::kRefitViews, 0);
  // WM_PAINT draws every control's frame again; the manager answers 0 to everything.
  EXPECT_EQ(manager.DlgProc(0, map, map->GetHWnd(), WM_PAINT, 0, 0), 0);
}

TEST_F(DGManagerTest, TheViewIsFittedForANewObjectAndKeptForTheSameOne) {
  // Set before the rollout opens, so the range read first is the one fitted to this object.
  manager.setEditedObject(block);
  open();
  CDiagramControl* d = diagram(0);
  float fittedLow = 0, fittedHigh = 0;
  d->getRange(0, &fittedLow, &fittedHigh);
  EXPECT_LT(fittedLow, 0.0f) << "the in-handle at -0.1 is in view";
  // Far from the keys, which lie between -0.1 and 1.1, so a view that was fitted again could not
  // be mistaken for this one.
  d->setRange(0, 10.0f, 20.0f, false, false);
  manager.setEditedObject(block);
  map->UpdateUI(0);
  float low = 0, high = 0;
  d->getRange(0, &low, &high);
  EXPECT_EQ(low, 10.0f) << "the same object keeps the user's zoom";
  EXPECT_EQ(high, 20.0f);
  // Another object brings the fit back. The map still shows the first block, whose table has not
  // changed, so the range must equal the first one exactly.
  manager.SetThing(other);
  map->UpdateUI(0);
  d->getRange(0, &low, &high);
  EXPECT_EQ(low, fittedLow);
  EXPECT_EQ(high, fittedHigh);
}

TEST_F(DGManagerTest, DraggingABezierKeyWritesItsTripleInOneUndoStep) {
  open();
  const std::vector<Point3> before = table(pb_curve1);
  const int steps = theHold.NumUndoSteps();
  CDiagramControl* d = diagram(1);
  // Point 4 is the second key; its handles 3 and 5 have to travel with it, while the first key's
  // entries 0 to 2 stay where they are.
  drag(d, 4, -30, 10);
  const std::vector<Point3> after = table(pb_curve1);
  ASSERT_EQ(after.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[size_t(i)].x, before[size_t(i)].x) << i;
  for (int i = 3; i < 6; ++i) {
    EXPECT_LT(after[size_t(i)].x, before[size_t(i)].x) << i;
    EXPECT_EQ(after[size_t(i)].x, d->values[i].x) << i;
    EXPECT_EQ(after[size_t(i)].y, d->values[i].y) << i;
  }
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Diagram drag");
  EXPECT_FALSE(theHold.Holding());
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_EQ(clip.right, 65536) << "the cursor is free again";
  // A single undo must restore the six entries, which shows that the triple was not spread over
  // several steps.
  ASSERT_TRUE(theHold.Undo());
  const std::vector<Point3> undone = table(pb_curve1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(undone[size_t(i)].x, before[size_t(i)].x) << i;
    EXPECT_EQ(undone[size_t(i)].y, before[size_t(i)].y) << i;
  }
}

TEST_F(DGManagerTest, ADragWhoseCaptureIsLostLeavesNoOpenHoldAndNoConfinement) {
  open();
  CDiagramControl* d = diagram(1);
  const POINT p = d->getPointPos(4);
  SendMessageW(d->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, d->canvas.height - 1 - p.y));
  EXPECT_TRUE(theHold.Holding());
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_LT(clip.right, 65536) << "confined to the control while dragging";
  // Handing the capture to another window makes Windows tell the control that it lost it, and no
  // button release follows. The hold opened by the press and the cursor's confinement have to end
  // on that notice alone.
  SetCapture(map->GetHWnd());
  EXPECT_FALSE(theHold.Holding());
  GetClipCursor(&clip);
  EXPECT_EQ(clip.left, 0);
  EXPECT_EQ(clip.right, 65536);
  ReleaseCapture();
}

TEST_F(DGManagerTest, ABezierKeyAddsAndDeletesAWholeTriple) {
  open();
  CDiagramControl* d = diagram(2);
  const int steps = theHold.NumUndoSteps();
  // A double-click on empty space half way across adds a key between the two.
  const POINT a = d->getPointPos(1), b = d->getPointPos(4);
  // The middle between the two keys, moved 20 rows down in the window so that the click falls
  // beside the curve's points. Adding a key there turns 6 entries into 9.
  const int x = (a.x + b.x) / 2, y = d->canvas.height - 1 - (a.y + b.y) / 2 + 20;
  SendMessageW(d->hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
  ASSERT_EQ(d->values.count, 9);
  std::vector<Point3> t = table(pb_curve2);
  ASSERT_EQ(t.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(t[size_t(i)].x, d->values[i].x) << i;
    EXPECT_EQ(t[size_t(i)].y, d->values[i].y) << i;
  }
  // The new triple takes indices 3 to 5, so the in-handle that was at 3 is now at 6.
  EXPECT_EQ(t[6].x, 0.9f) << "the old second key's triple moved up by three";
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Diagram add point");

  // Deleting the new key takes its three entries away in the step of the deletion.
  d->clearSelection();
  // Index 4 is the new key between its handles 3 and 5. Selecting the key alone is enough for the
  // deletion to take the handles too.
  d->selection[4] = 1;
  d->currentMark = 4;
  SendMessageW(d->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(d->values.count, 6);
  t = table(pb_curve2);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[3].x, 0.9f);
  EXPECT_EQ(t[4].x, 1.0f);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Diagram delete");
  ASSERT_TRUE(theHold.Undo());
  // One undo takes back the deletion and not the addition before it, so the table has nine entries
  // again and not six.
  EXPECT_EQ(block->Count(pb_curve2), 9);
}

TEST_F(DGManagerTest, ADiagramLoadedFromAFileRewritesItsTableUnderTheLoadName) {
  open();
  CDiagramControl* d = diagram(3);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kyx-dgm-" + std::to_string(getpid()) + ".dgm");
  const std::string narrow = file.string();
  const std::u16string path(narrow.begin(), narrow.end());
  // Three keys saved, two left in the table; loading gives the table nine entries again.
  d->menuPoint = POINT{100, 30};
  // The command carries no position, so the place for the new key is set in menuPoint beforehand.
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdAdd, 0);
  ASSERT_EQ(block->Count(pb_curve3), 9);
  ASSERT_TRUE(d->saveFile(path.c_str()));
  Point3 two[6] = {key(-0.1f, 0), key(0, 0), key(0.1f, 0), key(0.9f, 1), key(1, 1), key(1.1f, 1)};
  setTable(pb_curve3, two, 6);
  // Control and table are both back to six entries, so the nine checked after loading can only
  // come from the file.
  map->UpdateUI(0);
  ASSERT_EQ(d->values.count, 6);
  ASSERT_TRUE(d->loadFile(path.c_str()));
  std::filesystem::remove(file);
  ASSERT_EQ(block->Count(pb_curve3), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(block->GetPoint3(pb_curve3, 0, i).x, d->values[i].x) << i;
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Load points");
  // Cleared from the menu: the clear name.
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdClear, 0);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Clear points");
  // The number of entries after clearing is left to the control; the table just has to agree with
  // it.
  EXPECT_EQ(block->Count(pb_curve3), d->values.count);
}

TEST_F(DGManagerTest, ADiagramInSeparateTablesKeepsXYAndTheMarksInStep) {
  const float xs[6] = {-0.1f, 0, 0.1f, 0.9f, 1, 1.1f}, ys[6] = {0, 0, 0, 1, 1, 1};
  for (ParamID id : {pb_xs, pb_ys, pb_marks}) block->SetCount(id, 6);
  for (int i = 0; i < 6; ++i) {
    block->SetValue(pb_xs, 0, xs[i], i);
    block->SetValue(pb_ys, 0, ys[i], i);
    block->SetValue(pb_marks, 0, 3, i);
  }
  // Must come before open(), where the first diagram is bound to pb_xs with layout 1 and the two
  // following tables are taken along.
  manager.separateTables = true;
  open();
  CDiagramControl* d = diagram(0);
  ASSERT_EQ(d->values.count, 6);
  EXPECT_EQ(d->values[3].x, 0.9f);
  EXPECT_EQ(d->values[3].y, 1.0f);
  // The three tables must have the same length after an edit, since entry i of each describes the
  // same point. Added entries are expected to carry the same mark as those set above.
  const auto check = [&](int n) {
    for (ParamID id : {pb_xs, pb_ys, pb_marks}) ASSERT_EQ(block->Count(id), n) << id;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(block->GetFloat(pb_xs, 0, i), d->values[i].x) << i;
      EXPECT_EQ(block->GetFloat(pb_ys, 0, i), d->values[i].y) << i;
      EXPECT_EQ(block->GetInt(pb_marks, 0, i), 3) << i;
    }
  };
  d->menuPoint = POINT{100, 30};
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdAdd, 0);
  ASSERT_EQ(d->values.count, 9);
  check(9);
  drag(d, 4, 10, -5);
  check(9);
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdClear, 0);
  check(d->values.count);
}

TEST_F(DGManagerTest, AControlWithoutAParameterIsDisabledAndNeverWrites) {
  manager.unboundDiagram = 3;
  open();
  const DGManager::CONTROL& unbound = manager.controls[manager.indexOfControl(kDiagram0 + 3)];
  EXPECT_EQ(unbound.parameterId, -1);
  EXPECT_FALSE(IsWindowEnabled(unbound.window));
  EXPECT_TRUE(IsWindowEnabled(manager.controls[manager.indexOfControl(kDiagram0 + 2)].window));
  const std::vector<Point3> before = table(pb_curve3);
  const int steps = theHold.NumUndoSteps();
  CDiagramControl* d = diagram(3);
  d->menuPoint = POINT{100, 30};
  // A disabled window gets no input from the user but still receives sent messages, so the
  // commands do arrive. What keeps the table and the undo list unchanged is the missing parameter.
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdAdd, 0);
  SendMessageW(d->hwnd, WM_COMMAND, MultiPoint::kCmdClear, 0);
  EXPECT_EQ(table(pb_curve3).size(), before.size());
  EXPECT_EQ(theHold.NumUndoSteps(), steps);
}

TEST_F(DGManagerTest, TheCurrentPointParametersFollowTheCurrentMark) {
  open();
  CDiagramControl* d = diagram(0);
  d->setCurrent(4);
  // Point 4 is the key at (1, 1). The binding names just pb_current_x, yet both coordinates are
  // written.
  EXPECT_EQ(block->GetFloat(pb_current_x), 1.0f);
  EXPECT_EQ(block->GetFloat(pb_current_y), 1.0f);
  map->UpdateUI(0);
  EXPECT_TRUE(map->isEnabled(pb_current_x));
  d->setCurrent(-1);
  EXPECT_EQ(block->GetFloat(pb_current_x), 0.0f);
  // The values change at once, but whether their controls are enabled is looked at after an
  // update. With no current mark the value is 0 and both are disabled.
  map->UpdateUI(0);
  EXPECT_FALSE(map->isEnabled(pb_current_x));
  EXPECT_FALSE(map->isEnabled(pb_current_y));
}

TEST_F(DGManagerTest, ALinkedControlFollowsTheXRange) {
  open();
  diagram(0)->setRange(0, 3.0f, 7.0f, true, false);
  float low = 0, high = 0;
  diagram(1)->getRange(0, &low, &high);
  EXPECT_EQ(low, 3.0f);
  EXPECT_EQ(high, 7.0f);
  // The link set in configureControls runs from the first diagram to the second, so the third
  // keeps its fitted range.
  diagram(2)->getRange(0, &low, &high);
  EXPECT_NE(low, 3.0f) << "not linked";
}

TEST_F(DGManagerTest, TheGradientTakesTheDisplayGammaWhenCorrectionIsOn) {
  open();
  GradientControl* g = gradient();
  HostTest::setGamma(true, 2.2f);
  // Choosing a current key is what makes the control take up the changed gamma setting; with
  // correction off it falls back to 1, whatever value is stored.
  g->setCurrent(1);
  EXPECT_FLOAT_EQ(g->gamma, 2.2f);
  HostTest::setGamma(false, 2.2f);
  g->setCurrent(0);
  EXPECT_EQ(g->gamma, 1.0f);
}

TEST_F(DGManagerTest, AnAddedGradientKeyGoesIntoBothTablesInAStepOfItsOwn) {
  open();
  GradientControl* g = gradient();
  HostTest::scriptColorPick({RGB(255, 0, 0)}, true);
  SendMessageW(g->hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 10));
  ASSERT_EQ(g->getNumPoints(), 3);
  ASSERT_EQ(block->Count(pb_positions), 3);
  ASSERT_EQ(block->Count(pb_colours), 3);
  // The position comes from the click's column: on a canvas 200 pixels wide, column 50 gives 0.25.
  // The new key goes between the two old ones, so white moves from index 1 to 2.
  EXPECT_FLOAT_EQ(block->GetFloat(pb_positions, 0, 1), 50.0f / float(g->canvas.width));
  EXPECT_EQ(block->GetColor(pb_colours, 0, 1), Color(1, 0, 0));
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 2), 1.0f);
  // The picker wrote red while picking, so the edit step that follows finds nothing more to record.
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Gradient add point");
  // One undo must shorten both tables; otherwise positions and colours would no longer match up.
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(block->Count(pb_positions), 2);
  EXPECT_EQ(block->Count(pb_colours), 2);
}

TEST_F(DGManagerTest, AGradientKeyDraggedOrDeletedChangesItsEntriesInOneStepEach) {
  open();
  GradientControl* g = gradient();
  setKeysOf(g);
  const int w = g->canvas.width, h = g->canvas.height;
  const int x = g->getPointPos(1).x;
  SendMessageW(g->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, h - 2));
  SendMessageW(g->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + w / 10, h - 2));
  SendMessageW(g->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x + w / 10, h - 2));
  float p = 0;
  g->getKey(1, &p, nullptr);
  EXPECT_GT(p, 0.5f);
  // The red key started at 0.5. The table has to hold the very number the control holds, so the
  // comparison is exact.
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 1), p);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Gradient drag");
  // The dragged key is still the chosen one, so Delete removes it and white moves down to index 1.
  SendMessageW(g->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(block->Count(pb_positions), 2);
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 1), 1.0f);
  EXPECT_EQ(block->GetColor(pb_colours, 0, 1), Color(1, 1, 1));
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Gradient delete");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(block->Count(pb_positions), 3);
  // Undoing the deletion brings the key back at its dragged position, not at 0.5: the drag is a
  // step of its own.
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 1), p);
}

TEST_F(DGManagerTest, AViewChangeThatMovesTheKeysIsOneTransformStep) {
  open();
  GradientControl* g = gradient();
  const int steps = theHold.NumUndoSteps();
  // A pan with Ctrl held moves the keys with the view; its end rewrites the tables.
  Win32Test::setButtonDown(VK_CONTROL, true);
  SendMessageW(g->hwnd, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(100, 10));
  // Ctrl goes up before the mouse moves, so whether the keys travel with the view is settled at
  // the press.
  Win32Test::setButtonDown(VK_CONTROL, false);
  SendMessageW(g->hwnd, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(50, 10));
  SendMessageW(g->hwnd, WM_MBUTTONUP, 0, MAKELPARAM(50, 10));
  float p = 0;
  g->getKey(1, &p, nullptr);
  EXPECT_GT(p, 1.0f);
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 1), p);
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Transform points");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(block->GetFloat(pb_positions, 0, 1), 1.0f);
}

TEST_F(DGManagerTest, TheLiveColourPickWritesEachColourAndACancelPutsTheOldOneBack) {
  open();
  GradientControl* g = gradient();
  RecordingRedraw redraw(block);
  GetCOREInterface()->RegisterRedrawViewsCallback(&redraw);
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
  // The script picks red, then green, and accepts; the second argument false further down stands
  // for a cancel.
  HostTest::scriptColorPick({red, green}, true);
  EXPECT_EQ(g->requestKeyColor(1), 1);
  // One redraw for each colour tried, with the table already written when the views are drawn.
  ASSERT_EQ(redraw.seen.size(), 2u);
  EXPECT_EQ(redraw.seen[0], Color(1, 0, 0));
  EXPECT_EQ(redraw.seen[1], Color(0, 1, 0));
  float rgb[3];
  g->getKey(1, nullptr, rgb);
  EXPECT_EQ(rgb[1], 1.0f);
  EXPECT_EQ(rgb[0], 0.0f);
  EXPECT_EQ(block->GetColor(pb_colours, 0, 1), Color(0, 1, 0));
  const std::vector<HostTest::ColorPick> picks = HostTest::colorPicks();
  ASSERT_EQ(picks.size(), 1u);
  // The picker starts from the key's colour before the pick, which is white for the last key.
  EXPECT_EQ(picks[0].initial, RGB(255, 255, 255));
  EXPECT_EQ(picks[0].owner, GetCOREInterface()->GetMAXHWnd());

  redraw.seen.clear();
  HostTest::scriptColorPick({red, RGB(0, 0, 255)}, false);
  EXPECT_EQ(g->requestKeyColor(1), 0);
  // Red and blue each caused a redraw, but putting green back adds no third one.
  EXPECT_EQ(redraw.seen.size(), 2u);
  g->getKey(1, nullptr, rgb);
  EXPECT_EQ(rgb[1], 1.0f) << "the key is green again";
  EXPECT_EQ(rgb[2], 0.0f);
  EXPECT_EQ(block->GetColor(pb_colours, 0, 1), Color(0, 1, 0)) << "and so is its table entry";
  // The callback object is local to this test, so it must be taken off the host's list before it
  // goes out of scope.
  GetCOREInterface()->UnRegisterRedrawViewsCallback(&redraw);
}

TEST_F(DGManagerTest, AColourChoiceHandedOverIsAnsweredByTheHostPicker) {
  open();
  GradientControl* g = gradient();
  // With this style the control asks its parent for the colour, and the manager answers through
  // the host's picker. The answer 1 means accepted, and the choice comes back in the variable that
  // held the starting colour.
  g->style |= GradientControl::kParentChoosesColor;
  HostTest::scriptColorPick({RGB(10, 20, 30)}, true);
  COLORREF colour = RGB(1, 1, 1);
  EXPECT_EQ(g->chooseColor(&colour), 1);
  EXPECT_EQ(colour, RGB(10, 20, 30));
  ASSERT_FALSE(HostTest::colorPicks().empty());
  EXPECT_EQ(HostTest::colorPicks().back().title, u"Gradient colour");
}

}  // namespace
