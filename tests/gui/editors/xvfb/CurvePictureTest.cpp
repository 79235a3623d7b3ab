// Pictures of a whole curve control, strip and editor, as the X server shows them (saved as PNG beside the
// build). The control is 400 x 300: strip rows 0 .. 49, editor rows 50 .. 274 (225 high), edit boxes below.
// Curve (0, 0) - (1, 1) zoomed to its extents shows x and y from -0.075 to 1.075 (1.15 wide): x maps to
// column 400 (x + 0.075) / 1.15 and y to editor row 225 (1.075 - y) / 1.15.
#include <gtest/gtest.h>
#include <wx/window.h>

#include <functional>
#include <string>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/editors/KitExpandWindow.h"
#include "gui/kit/UIMetrics.h"
#include "tests/gui/kit/backend/KitTestSupport.h"
#include "tests/gui/kit/backend/Screenshot.h"

namespace {

std::string text(KYXGUI::GenWnd* wnd) {
  char buffer[64] = {};
  wnd->getWindowText(buffer, sizeof buffer);
  return buffer;
}

int count(const Screenshot& shot, int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += test(shot.pixel(x, y)) ? 1 : 0;
  return n;
}

bool isBlue(uint32_t p) {
  return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100;
}

Screenshot capture(KYXGUI::GUIHandler* handler, KYXGUI::GenWnd* wnd, const char* name) {
  handler->processEvents_All(100);
  Screenshot shot = captureClientArea(nativeOf(wnd));
  saveScreenshot(shot, name);
  return shot;
}

TEST(CurvePicture, AWholeCurveControl) {
  ASSERT_FLOAT_EQ(getUIMetrics().getScale(), 1.0f) << "the picture's numbers are worked out at scale 1";
  KYXGUI::GUIHandler* handler = hookHandler();
  ASSERT_NE(handler, nullptr);
  TestFrame frame;
  ASSERT_EQ(frame.Create(handler, nullptr, "Pictures", 0x1, 0, 0, 0, 0, 600, 500, -1, -1), 0);
  KestrixCurveControl::DisplaySettings settings;
  settings.expandedX = 650;
  settings.expandedY = 20;
  settings.expandedWidth = 600;
  settings.expandedHeight = 400;
  auto* control = new KestrixCurveControl;
  ASSERT_EQ(control->create(settings, handler, "Curve", &frame, 10, 10, 400, 300, true, true,
                            new KitExpandAllocator, nullptr),
            0);
  ASSERT_NE(control->editor, nullptr);
  ASSERT_NE(control->gradient, nullptr);
  frame.Show(0);
  ASSERT_TRUE(pumpUntil([&] { return nativeOf(control)->IsShownOnScreen(); }));
  // The control's border takes its share: grow the control until its client area is 400 x 300.
  const wxSize client = nativeOf(control)->GetClientSize();
  control->SizeMove(10, 10, 400 + 400 - client.x, 300 + 300 - client.y, 0);
  ASSERT_TRUE(pumpUntil([&] {
    return nativeOf(control)->GetClientSize() == wxSize(400, 300) && control->editor->width == 400 &&
           control->editor->height == 225 && control->gradient->clientWidth == 400;
  })) << nativeOf(control)->GetClientSize().x
      << " x " << nativeOf(control)->GetClientSize().y << ", editor " << control->editor->width << " x "
      << control->editor->height << ", strip " << control->gradient->clientWidth << " x "
      << control->gradient->clientHeight;

  EkvRamps::MultiCurve curve;
  curve.insertPoint(0, EkvRamps::Linear, 0.0f, 0.0f);
  curve.insertPoint(1, EkvRamps::Linear, 1.0f, 1.0f);
  EkvRamps::ColorRamp ramp;
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  ramp.addKey(0.0f, black);
  ramp.addKey(1.0f, white);
  control->setColorRamp(ramp, false, false);
  control->setCurve(curve, false, false);
  control->zoomExtents();
  control->editor->curve.selected[1] = true;
  control->editor->updateEditBoxes();
  control->redraw(true, true, true);
  const Screenshot shot = capture(handler, control, "CurveControl");
  ASSERT_EQ(shot.width, 400);
  ASSERT_EQ(shot.height, 300);

  // The strip: x 0.5 at column 200 is mid grey; the keys' triangles at columns int(400 * 0.075 / 1.15) = 26
  // and int(400 * 1.075 / 1.15) = 373, hanging from row 0 to row 9 and standing from row 40 on row 50.
  for (int y : {15, 25, 35}) EXPECT_EQ(shot.pixel(200, y), 0x808080u) << y;
  for (int x : {26, 373})
    for (int y : {3, 46}) EXPECT_EQ(shot.pixel(x, y), 0xA0A0A0u) << x << ", " << y;
  // The editor's background where no grid line of level 5 or more, label, axis or curve lies: column 278
  // (x 0.724) and editor row 166 (y 0.227).
  EXPECT_EQ(shot.pixel(278, 50 + 166), 0x606060u);
  // The curve at (0.5, 0.5): column 200, editor row 112.5.
  EXPECT_GT(count(shot, 199, 161, 202, 164, isBlue), 0);
  // The selected key (1, 1): column 373, editor row int(225 * 0.075 / 1.15) = 14.
  EXPECT_EQ(shot.pixel(373, 50 + 14), 0xFA0B76u);
  EXPECT_EQ(text(control->editX), "1.0000");
  EXPECT_EQ(text(control->editY), "1.0000");
  const wxRect button = nativeOf(control->expandButton)->GetRect();
  EXPECT_EQ(button.GetRight(), 400 - 2);
  EXPECT_EQ(button.GetTop(), 300 - 25 + 1);

  // Expanded: the home editor says so in its middle third, the twin shows the curve.
  control->toggleExpand();
  ASSERT_TRUE(control->isExpanded());
  KestrixCurveControl* twin = control->expand->getControl();
  ASSERT_NE(twin, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return nativeOf(twin->editor)->IsShownOnScreen(); }));
  control->redraw(true, true, true);
  const Screenshot home = capture(handler, control, "CurveControlExpandedHome");
  EXPECT_GT(count(home, 133, 50 + 75, 267, 50 + 150, [](uint32_t p) { return p == 0x9F9F9Fu; }), 0);
  twin->redraw(true, true, true);
  const Screenshot expanded = capture(handler, twin->editor, "CurveControlTwin");
  EXPECT_GT(count(expanded, 0, 0, expanded.width, expanded.height, isBlue), 100);
  control->toggleExpand();
  ASSERT_FALSE(control->isExpanded());

  // Disabled: the inactive notice on 0x404040.
  control->Enable(false);
  control->redraw(true, true, true);
  const Screenshot disabled = capture(handler, control, "CurveControlDisabled");
  const int editorArea = 400 * 225;
  EXPECT_GT(count(disabled, 0, 50, 400, 275, [](uint32_t p) { return p == 0x404040u; }), editorArea / 2);
  EXPECT_GT(count(disabled, 0, 50, 400, 275, [](uint32_t p) { return p == 0x9F9F9Fu; }), 0);

  delete control;
  frame.DestroyWnd();
  runIdle();
}

}  // namespace
