/*
 * Feeds mouse, wheel, key, menu and command calls straight into the multi-curve editor and checks
 * the curve, the view and the editor's state afterwards. The fixture's handler records capture,
 * window texts and the menu shown, and its integrator collects the codes the editor reports: 0
 * when a drag begins, 1 for each step, 2 at its end and 3 for a single edit. Tests call load
 * first, which puts 0 .. 1 on both axes over 400 x 300 pixels with y upwards, so the pixel (200,
 * 150) is the point (0.5, 0.5). The codes pile up until cleared, so a test that checks a later
 * edit clears them just before it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "gui/editors/KestrixMulticurveEditor.h"
#include "kyxutils/ClipboardText.h"
#include "platform/win32/Windows.h"
#include "tests/CommaLocale.h"
#include "tests/gui/editors/EditorTestSupport.h"

namespace {

using EkvRamps::MultiCurve;
using Editor = KestrixMulticurveEditor;

constexpr auto L = EkvRamps::Linear;
constexpr auto S = EkvRamps::Spline;
// A Bezier key of either kind stands in the curve as three neighbouring points: its in handle, the
// key, its out handle. Copy, paste and the type commands all keep these three together.
constexpr auto BF = EkvRamps::BezierFree;
constexpr auto BS = EkvRamps::BezierSmooth;
constexpr auto H6 = EkvRamps::BezierInHandle;
constexpr auto H7 = EkvRamps::BezierOutHandle;

class MulticurveEditor : public ::testing::Test, public EditorFixture {};

// Three pixels along one axis still count as a click, while (3, 1) and (-2, -3) lie beyond that
// and start a drag. Each case loads a fresh curve, so no state or selection carries over.
TEST_F(MulticurveEditor, SmallMovesStayAClick) {
  const struct {
    int dx, dy;
    int state;
  } cases[] = {{3, 0, Editor::PointPressed}, {0, -3, Editor::PointPressed}, {3, 1, Editor::DraggingPoints},
               {-2, -3, Editor::DraggingPoints}};
  for (const auto& k : cases) {
    load({{L, 0.5f, 0.5f}});
    editor->OnLButtonDown(200, 150, 0, 0);
    EXPECT_EQ(editor->state, Editor::PointPressed);
    editor->OnMouseMove(200 + k.dx, 150 + k.dy, 0, 0);
    EXPECT_EQ(editor->state, k.state) << k.dx << " " << k.dy;
    editor->OnLButtonUp(200 + k.dx, 150 + k.dy, 0, 0);
    EXPECT_EQ(editor->state, Editor::Idle);
    // Holds for the dragging cases too: the move that passes the limit only changes the state, and
    // the point would follow from the next move on.
    EXPECT_FLOAT_EQ(curve().x[0], 0.5f) << "the move that starts a drag moves nothing yet";
  }
}

// Pressing a point confines the cursor to the editor's 400 x 300 client area, which the handler shows at
// (100, 50) on screen; the release frees it, and so does a capture lost in the middle of the drag.
TEST_F(MulticurveEditor, ADragConfinesTheCursorToTheEditorUntilItEnds) {
  const RECT whole{0, 0, 65536, 65536};
  // Returns the four edges as a vector, so that EXPECT_EQ can compare them and print them when
  // they differ.
  auto clip = [] {
    RECT r{};
    GetClipCursor(&r);
    return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
  };
  const std::vector<LONG> free{whole.left, whole.top, whole.right, whole.bottom};
  // The client area's corner on screen plus its size: 100 + 400 = 500 and 50 + 300 = 350.
  const std::vector<LONG> editorArea{100, 50, 500, 350};
  load({{L, 0.5f, 0.5f}});
  editor->OnLButtonDown(200, 150, 0, 0);
  EXPECT_EQ(clip(), editorArea);
  editor->OnMouseMove(240, 120, 0, 0);
  editor->OnLButtonUp(240, 120, 0, 0);
  EXPECT_EQ(clip(), free);

  // The move that starts a drag moves nothing, so the point is still where it was pressed.
  editor->OnLButtonDown(200, 150, 0, 0);
  EXPECT_EQ(clip(), editorArea);
  editor->OnCaptureChanged();
  EXPECT_EQ(clip(), free);

  // A press beside every point starts a rubber band and leaves the cursor free.
  editor->OnLButtonDown(20, 20, 0, 0);
  EXPECT_EQ(clip(), free);
  editor->OnLButtonUp(20, 20, 0, 0);
}

TEST_F(MulticurveEditor, DragReportsBeginMovesAndEnd) {
  load({{L, 0.0f, 0.0f}, {L, 0.5f, 0.5f}, {L, 1.0f, 1.0f}});
  // One pixel off the point at (200, 150) in each direction: the press needs to be near the point,
  // not exactly on it.
  editor->OnLButtonDown(201, 151, 0, 0);
  EXPECT_TRUE(curve().selected[1]);
  EXPECT_EQ(handler.captures, 1);
  editor->OnMouseMove(205, 151, 0, 0);
  editor->OnMouseMove(220, 151, 0, 0);
  editor->OnMouseMove(240, 120, 0, 0);
  editor->OnLButtonUp(240, 120, 0, 0);
  // The move to 205 is 4 pixels from the press and only begins the drag (0), the moves to 220 and
  // 240 each report a step (1), and the release ends it (2).
  EXPECT_EQ(integrator.codes, (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(handler.releases, 1);
  // The point lands under the mouse, without keeping the one-pixel offset of the press: 240 / 400
  // = 0.6 and 1 - 120 / 300 = 0.6.
  EXPECT_NEAR(curve().x[1], 0.6f, 1e-6f);
  EXPECT_NEAR(curve().y[1], 0.6f, 1e-6f);
  EXPECT_EQ(handler.texts[control->editX], "0.6000");
  EXPECT_EQ(handler.texts[control->editY], "0.6000");
  // Single edits report 3: a double click on empty space adds a Spline point, selected alone.
  integrator.codes.clear();
  editor->OnLButtonDblClk(px(0.25f), py(0.75f), 0, 0);
  // The new point is inserted by its x: 0.25 falls between 0 and the dragged 0.6, so it gets index
  // 1.
  ASSERT_EQ(curve().count(), 4);
  EXPECT_EQ(curve().types[1], S);
  EXPECT_TRUE(curve().selected[1]);
  EXPECT_EQ(curve().countSelected(), 1);
  EXPECT_EQ(integrator.codes, std::vector<int>{3});
  // Backspace deletes the selection.
  editor->OnKeyUp(8);
  EXPECT_EQ(curve().count(), 3);
  EXPECT_EQ(integrator.codes, (std::vector<int>{3, 3}));
}

TEST_F(MulticurveEditor, RubberBandSelects) {
  load({{L, 0.1f, 0.1f}, {L, 0.5f, 0.5f}, {L, 0.9f, 0.9f}});
  // The press is away from every point, which is what makes it a rubber band and not a drag. The
  // band from 0.3 to 0.95 holds the points at 0.5 and 0.9 but not the one at 0.1.
  editor->OnLButtonDown(px(0.3f), py(0.3f), 0, 0);
  EXPECT_EQ(editor->state, Editor::RubberBand);
  editor->OnMouseMove(px(0.95f), py(0.95f), 0, 0);
  editor->OnLButtonUp(px(0.95f), py(0.95f), 0, 0);
  EXPECT_FALSE(curve().selected[0]);
  EXPECT_TRUE(curve().selected[1]);
  EXPECT_TRUE(curve().selected[2]);
  // A change of selection is no edit of the curve, so the integrator hears nothing.
  EXPECT_TRUE(integrator.codes.empty());
}

TEST_F(MulticurveEditor, CopyWritesTheMarkedPoints) {
  load({{L, 0.0f, 0.0f}, {S, 1.0f, 1.0f}});
  // Nothing is selected here, and the whole curve is copied. The text is a header, the number of
  // points, then x, y and the type's number for each point.
  editor->OnCommand(Editor::kCopy, -1);
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "KyxDiagram\n2\n0.000000 0.000000 1\n1.000000 1.000000 3\n");

  load({{L, -1.0f, 0.0f}, {H6, -0.5f, 0.0f}, {BS, 0.0f, 0.0f}, {H7, 0.5f, 1.0f}, {L, 1.0f, 1.0f}});
  curve().selected[3] = true;  // one handle: its key and both handles go
  editor->OnCommand(Editor::kCopy, -1);
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(),
               "KyxDiagram\n3\n-0.500000 0.000000 6\n0.000000 0.000000 5\n0.500000 1.000000 7\n");
}

// Text that is turned down must leave the curve, the view and the integrator untouched; accepted
// text replaces the curve and reports one edit. Numbers may use a comma as the decimal sign, and
// spaces and line breaks both separate them.
TEST_F(MulticurveEditor, Paste) {
  const struct {
    const char* text;
    int count;  // -1: the curve stays as it was
  } cases[] = {
      {"KyxDiagram 0 0.5 1 1", -1},
      {"KyxDiagram -2", -1},
      {"Something 2 0 0 1 1 1 1", -1},
      {"KyxDiagram 2 0,5 1 1 0.8 2 3", 2},
      {"KyxDiagram\n3\n1 0 1\n0 0 1\n2 0 1\n", -1},  // x out of order
      {"KyxDiagram 1 0 0 4", -1},                     // a Bezier key without its handles
      {"KyxDiagram 2 0 0 6 1 1 1", -1},               // a handle without its key
      {"KyxDiagram 3 0 0 1 1 1", 1},                  // stops at the first missing number
  };
  for (const auto& k : cases) {
    load({{L, 0.1f, 0.2f}, {L, 0.3f, 0.4f}, {L, 0.5f, 0.6f}});
    integrator.codes.clear();
    // Sets a known view, so that the check of centerX can tell whether a rejected paste has
    // zoomed.
    show(0.5f, 0.5f, 1.0f, 1.0f);
    ASSERT_EQ(KYXUtils::copyTextToClipboard(k.text), 0);
    editor->OnCommand(Editor::kPaste, -1);
    if (k.count < 0) {
      EXPECT_EQ(curve().count(), 3) << k.text;
      EXPECT_FLOAT_EQ(curve().x[1], 0.3f) << k.text;
      EXPECT_TRUE(integrator.codes.empty()) << k.text;
      EXPECT_FLOAT_EQ(control->centerX, 0.5f) << k.text;
    } else {
      EXPECT_EQ(curve().count(), k.count) << k.text;
      EXPECT_EQ(integrator.codes, std::vector<int>{3}) << k.text;
      EXPECT_EQ(curve().bounds[0], -FLT_MAX);
    }
  }
  ASSERT_EQ(KYXUtils::copyTextToClipboard("KyxDiagram 2 0,5 1 1 0.8 2 3"), 0);
  editor->OnCommand(Editor::kPaste, -1);
  ASSERT_EQ(curve().count(), 2);
  EXPECT_FLOAT_EQ(curve().x[0], 0.5f);
  EXPECT_FLOAT_EQ(curve().y[0], 1.0f);
  EXPECT_EQ(curve().types[0], L);
  EXPECT_FLOAT_EQ(curve().x[1], 0.8f);
  EXPECT_FLOAT_EQ(curve().y[1], 2.0f);
  EXPECT_EQ(curve().types[1], S);
  // Zoomed to the pasted points.
  EXPECT_NEAR(control->centerX, 0.65f, 1e-6f);
  EXPECT_NEAR(control->centerY, 1.5f, 1e-6f);
  // The pasted x run from 0.5 to 0.8 and the y from 1 to 2. The view is centred on these ranges
  // and made 15 % larger than them: 0.3 x 1.15 = 0.345 wide and 1 x 1.15 high.
  EXPECT_NEAR(control->viewWidth, 0.3f * 1.15f, 1e-6f);
  EXPECT_NEAR(control->viewHeight, 1.15f, 1e-6f);
}

// Selects the middle point with a click, then types a new x with a decimal comma. It takes the
// fixture as an argument because it runs under both the C locale and a comma locale, and the comma
// has to be read in both.
void typeInXBox(EditorFixture& f) {
  f.load({{L, 0.0f, 0.0f}, {L, 0.5f, 0.5f}, {L, 1.0f, 1.0f}});
  f.editor->OnLButtonDown(200, 150, 0, 0);
  f.editor->OnLButtonUp(200, 150, 0, 0);
  EXPECT_TRUE(f.handler.IsEnabled(f.control->editX));
  f.handler.setWindowText(f.control->editX, "0,25");
  f.control->OnCommand(5, KestrixCurveControl::kEditX);
  EXPECT_FLOAT_EQ(f.curve().x[1], 0.25f);
  EXPECT_FLOAT_EQ(f.curve().y[1], 0.5f);
}

TEST_F(MulticurveEditor, EditBoxesUnderTheCLocale) {
  typeInXBox(*this);
  // Writes the boxes anew from the curve, so the typed "0,25" becomes four decimals in the current
  // locale.
  editor->updateEditBoxes();
  EXPECT_EQ(handler.texts[control->editX], "0.2500");
  EXPECT_EQ(handler.texts[control->editY], "0.5000");
  curve().clearSelection();
  editor->updateEditBoxes();
  EXPECT_EQ(handler.texts[control->editX], "");
  EXPECT_FALSE(handler.IsEnabled(control->editX));
  EXPECT_FALSE(handler.IsEnabled(control->editY));
}

class MulticurveEditorComma : public CommaLocale {};

TEST_F(MulticurveEditorComma, EditBoxesUnderACommaLocale) {
  // The fixture is a local here and not a base class, so it is built after CommaLocale has been
  // set up and is gone before that is torn down.
  EditorFixture f;
  typeInXBox(f);
  f.editor->updateEditBoxes();
  EXPECT_EQ(f.handler.texts[f.control->editX], "0,2500") << "shown in the user's locale";
  // Unparsable text moves nothing, and the listeners still hear of it.
  f.integrator.codes.clear();
  f.handler.setWindowText(f.control->editY, "abc");
  f.control->OnCommand(5, KestrixCurveControl::kEditY);
  EXPECT_FLOAT_EQ(f.curve().y[1], 0.5f);
  EXPECT_EQ(f.integrator.codes, std::vector<int>{3});
}

TEST_F(MulticurveEditor, WheelInTheTopBandZoomsXAboutTheMouse) {
  load({{L, 0.0f, 0.0f}, {L, 1.0f, 1.0f}});
  // A quarter of the way across the view, so 0.25. This curve position has to stay at pixel 100
  // through the zoom.
  const float anchor = editor->toCurveX(100.0f);
  EXPECT_EQ(int(editor->toPixelX(anchor)), 100);
  editor->OnMouseWheel(120, 100, 5);
  EXPECT_NEAR(control->viewWidth, 0.85f, 1e-6f);
  EXPECT_FLOAT_EQ(control->viewHeight, 1.0f);
  EXPECT_EQ(int(editor->toPixelX(anchor)), 100);
  // In the middle both axes zoom; the other way round they grow.
  editor->OnMouseWheel(-120, 200, 150);
  // A notch back does not undo a notch forward: the factors are 0.85 and 1.15, and their product
  // is 0.9775.
  EXPECT_NEAR(control->viewWidth, 0.85f * 1.15f, 1e-6f);
  EXPECT_NEAR(control->viewHeight, 1.15f, 1e-6f);
  // In a side band only y.
  editor->OnMouseWheel(120, 5, 150);
  EXPECT_NEAR(control->viewWidth, 0.85f * 1.15f, 1e-6f);
  EXPECT_NEAR(control->viewHeight, 1.15f * 0.85f, 1e-6f);
}

// Keeps the entries with id 0 as well, so the expected lists also fix where the groups are
// divided.
std::vector<int> ids(const std::vector<MenuItem>& items) {
  std::vector<int> out;
  for (const MenuItem& i : items) out.push_back(i.id);
  return out;
}

// A missing id fails the test by itself; otherwise the false returned here would let an
// EXPECT_FALSE pass for an item that is not in the menu.
bool enabledItem(const std::vector<MenuItem>& items, int id) {
  for (const MenuItem& i : items)
    if (i.id == id) return i.enabled;
  ADD_FAILURE() << "no item " << id;
  return false;
}

TEST_F(MulticurveEditor, ContextMenu) {
  load({{L, 0.25f, 0.5f}, {S, 0.5f, 0.5f}, {L, 0.75f, 0.5f}});
  // Empty space, nothing selected.
  editor->OnRButtonDown(px(0.6f), py(0.9f), 0, 0);
  EXPECT_EQ(ids(handler.shownMenu), (std::vector<int>{10000, 0, 10002, 0, 10003, 10004, 0, 10006}));
  EXPECT_TRUE(enabledItem(handler.shownMenu, 10000));
  // An unselected point becomes the only selection before the menu shows.
  curve().selected[1] = true;
  editor->OnRButtonDown(px(0.25f), py(0.5f), 0, 0);
  EXPECT_TRUE(curve().selected[0]);
  EXPECT_FALSE(curve().selected[1]);
  EXPECT_EQ(ids(handler.shownMenu),
            (std::vector<int>{10000, 0, 10007, 10008, 10010, 10009, 0, 10002, 0, 10003, 10004, 0, 10005, 0, 10006}));
  EXPECT_FALSE(enabledItem(handler.shownMenu, 10000));
  EXPECT_FALSE(enabledItem(handler.shownMenu, 10007)) << "already Linear";
  EXPECT_TRUE(enabledItem(handler.shownMenu, 10008));
  // A selected point keeps the selection; with two points selected scaling is offered.
  curve().selected[2] = true;
  editor->OnRButtonDown(px(0.75f), py(0.5f), 0, 0);
  EXPECT_EQ(curve().countSelected(), 2);
  EXPECT_EQ(ids(handler.shownMenu), (std::vector<int>{10000, 0, 10007, 10008, 10010, 10009, 0, 10001, 10002, 0,
                                                      10003, 10004, 0, 10005, 0, 10006}));
  // Both selected keys are Linear already, yet the item is enabled, unlike with the single Linear
  // key above.
  EXPECT_TRUE(enabledItem(handler.shownMenu, 10007));
  // Handles alone are no keys.
  load({{H6, 0.2f, 0.5f}, {BF, 0.5f, 0.5f}, {H7, 0.8f, 0.5f}});
  curve().selected[0] = curve().selected[2] = true;
  editor->OnRButtonDown(px(0.8f), py(0.5f), 0, 0);
  EXPECT_EQ(ids(handler.shownMenu), (std::vector<int>{10000, 0, 10002, 0, 10003, 10004, 0, 10006}));
}

TEST_F(MulticurveEditor, ChosenMenuItemsRun) {
  load({{L, 0.25f, 0.5f}, {L, 0.75f, 0.5f}});
  // The choice has to be set before the right click, because the menu is shown and its command run
  // within that call.
  handler.menuChoice = Editor::kAddPoint;
  editor->OnRButtonDown(px(0.5f), py(0.25f), 0, 0);
  ASSERT_EQ(curve().count(), 3);
  EXPECT_NEAR(curve().x[1], 0.5f, 0.003f);
  EXPECT_TRUE(curve().selected[1]);
  handler.menuChoice = Editor::kSelectAll;
  editor->OnRButtonDown(px(0.1f), py(0.1f), 0, 0);
  EXPECT_EQ(curve().countSelected(), 3);
  handler.menuChoice = Editor::kDeleteSelection;
  integrator.codes.clear();
  // The click on empty space keeps the selection made by the previous command, so all three points
  // go, with one report for the lot.
  editor->OnRButtonDown(px(0.1f), py(0.1f), 0, 0);
  EXPECT_EQ(curve().count(), 0);
  EXPECT_EQ(integrator.codes, std::vector<int>{3});
}

TEST_F(MulticurveEditor, TypeCommandsConvertEverySelectedKey) {
  const struct {
    int command;
    EkvRamps::MultiCurvePointType type;
    int count;
  } cases[] = {{Editor::kMakeLinear, L, 3}, {Editor::kMakeSpline, S, 3}, {Editor::kMakeBezierFree, BF, 9},
               {Editor::kMakeBezierSmooth, BS, 9}};
  for (const auto& k : cases) {
    load({{S, 0.0f, 0.0f}, {L, 0.5f, 0.5f}, {L, 1.0f, 0.0f}});
    // Gives the Linear command a second key to convert; the last key stays Linear and so already
    // has the wanted type.
    if (k.type == L) curve().types[1] = S;
    for (int i = 0; i < 3; ++i) curve().selected[i] = true;
    integrator.codes.clear();
    editor->OnCommand(k.command, -1);
    ASSERT_EQ(curve().count(), k.count) << k.command;
    for (int i = 0; i < curve().count(); ++i)
      if (curve().types[i] != H6 && curve().types[i] != H7) {
        EXPECT_EQ(curve().types[i], k.type) << k.command;
      }
    EXPECT_TRUE(curve().isValid());
    EXPECT_EQ(integrator.codes, std::vector<int>{3}) << k.command;
  }
}

TEST_F(MulticurveEditor, DisabledEditorIgnoresInput) {
  load({{L, 0.5f, 0.5f}});
  editor->Enable(false);
  editor->OnLButtonDown(200, 150, 0, 0);
  EXPECT_EQ(editor->state, Editor::Idle);
  editor->OnLButtonDblClk(100, 100, 0, 0);
  editor->OnKeyUp(8);
  editor->OnCommand(Editor::kSelectAll, -1);
  EXPECT_EQ(curve().count(), 1);
  EXPECT_FALSE(curve().selected[0]);
  editor->OnLButtonUp(200, 150, 0, 0);
  EXPECT_EQ(handler.releases, 1) << "the capture ends even so";
  EXPECT_TRUE(integrator.codes.empty());
}

TEST_F(MulticurveEditor, ScaleFrameScalesTheSelection) {
  load({{L, 0.25f, 0.25f}, {L, 0.5f, 0.5f}, {L, 0.75f, 0.25f}});
  for (int i = 0; i < 3; ++i) curve().selected[i] = true;
  editor->OnCommand(Editor::kScaleSelection, -1);
  EXPECT_TRUE(editor->scaleMode);
  // Handle 2 sits beyond the selection's maximum corner (pixel (300, 150)) by the point radius 6 and then 5
  // more: (311, 139); the anchor is the minimum corner (0.25, 0.25).
  editor->OnLButtonDown(311, 139, 0, 0);
  EXPECT_EQ(editor->state, Editor::HandlePressed);
  editor->OnMouseMove(321, 139, 0, 0);
  EXPECT_EQ(editor->state, Editor::Scaling);
  // The press lies 0.7775 - 0.25 = 0.5275 right of the anchor; at x 1.305 (pixel 522) that doubles, about
  // x 0.25, and the row kept keeps the heights.
  editor->OnMouseMove(522, 139, 0, 0);
  editor->OnLButtonUp(522, 139, 0, 0);
  // With the factor 2 about x 0.25, the point at 0.5 goes to 0.25 + 2 x 0.25 = 0.75 and the one at
  // 0.75 to 0.25 + 2 x 0.5 = 1.25.
  EXPECT_NEAR(curve().x[1], 0.75f, 0.01f);
  EXPECT_NEAR(curve().x[2], 1.25f, 0.01f);
  EXPECT_NEAR(curve().y[1], 0.5f, 0.01f);
  EXPECT_TRUE(editor->scaleMode);
  EXPECT_EQ(integrator.codes.front(), 0);
  EXPECT_EQ(integrator.codes.back(), 2);
}

}  // namespace
