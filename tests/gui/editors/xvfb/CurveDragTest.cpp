// A point of the multi-curve editor dragged with real mouse input through the X server.
#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "tests/gui/kit/backend/KitTestSupport.h"

namespace {

// Keeps the codes in the order they arrive; the test reads the drag's begin, steps and end from
// them.
struct Listener : DiagramIntegrator {
  void curveChanged(EkvRamps::MultiCurve*, int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

TEST(CurveDrag, RealMouseMovesThePointByTheViewsPixels) {
  KYXGUI::GUIHandler* handler = hookHandler();
  ASSERT_NE(handler, nullptr);
  TestFrame frame;
  ASSERT_EQ(frame.Create(handler, nullptr, "Drag", 0x1, 0, 0, 0, 0, 600, 500, -1, -1), 0);
  auto* control = new KestrixCurveControl;
  ASSERT_EQ(control->create(KestrixCurveControl::DisplaySettings(), handler, "Curve", &frame, 10, 10, 400, 325,
                            true, false, nullptr, nullptr),
            0);
  KestrixMulticurveEditor* editor = control->editor;
  ASSERT_NE(editor, nullptr);
  frame.Show(0);
  auto* native = static_cast<wxWindow*>(editor->nativeWindow);
  ASSERT_TRUE(pumpUntil([&] { return native->IsShownOnScreen(); }));
  // The control's border takes its share: widen the control until the editor is 400 pixels wide.
  const int missing = 400 - native->GetClientSize().x;
  if (missing != 0) control->SizeMove(10, 10, 400 + missing, 325 + missing, 0);
  ASSERT_TRUE(pumpUntil([&] { return native->GetClientSize().x == 400 && editor->width == 400; }));

  EkvRamps::MultiCurve curve;
  curve.insertPoint(0, EkvRamps::Linear, 0.2f, 0.5f);
  curve.insertPoint(1, EkvRamps::Linear, 0.5f, 0.5f);
  curve.insertPoint(2, EkvRamps::Linear, 0.9f, 0.5f);
  control->setCurve(curve, false, false);
  // Sets the view by hand, so that one pixel of the 400 wide editor is worth 1.15 / 400 in x.
  control->centerX = control->centerY = 0.5f;
  control->viewWidth = control->viewHeight = 1.15f;
  Listener listener;
  control->addIntegrator(&listener);
  handler->processEvents_All(50);

  const wxPoint start =
      native->ClientToScreen(wxPoint(int(editor->toPixelX(0.5f)), int(editor->toPixelY(0.5f))));
  wxUIActionSimulator sim;
  sim.MouseMove(start);
  handler->processEvents_All(30);
  sim.MouseDown();
  handler->processEvents_All(30);
  // Four steps of 10 pixels, each handled before the next is sent. The first already exceeds what
  // counts as a click; the later ones move the point.
  for (int dx = 10; dx <= 40; dx += 10) {
    sim.MouseMove(start + wxPoint(dx, 0));
    handler->processEvents_All(30);
  }
  sim.MouseUp();
  // Real input arrives through the event loop, so the test waits for the closing code 2 before it
  // looks at the result.
  const bool released = pumpUntil([&] { return !listener.codes.empty() && listener.codes.back() == 2; });

  EXPECT_TRUE(released);
  // 40 pixels x 1.15 / 400 = 0.115, give or take one pixel, since screen positions are whole
  // pixels.
  EXPECT_NEAR(editor->curve.x[1], 0.5f + 0.115f, 1.15f / 400.0f);
  EXPECT_NEAR(editor->curve.y[1], 0.5f, 1.15f / 300.0f);
  // front() and back() below need at least one code.
  ASSERT_FALSE(listener.codes.empty());
  EXPECT_EQ(listener.codes.front(), 0);
  // How many steps are reported depends on how the motion events are delivered, so one is enough.
  EXPECT_GE(std::count(listener.codes.begin(), listener.codes.end(), 1), 1);
  EXPECT_EQ(listener.codes.back(), 2);
  EXPECT_FALSE(editor->captured);
  EXPECT_EQ(wxWindow::GetCapture(), nullptr);

  // The control holds a pointer to listener, a local that is still alive here, and goes before the
  // frame it sits in.
  delete control;
  frame.DestroyWnd();
  runIdle();
}

}  // namespace
