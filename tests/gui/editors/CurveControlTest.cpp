/*
 * Drives a KestrixCurveControl against a RecordingHandler in place of a real window system, so
 * commands are sent by calling OnCommand and results are read from public fields and the handler's
 * maps. The layout tests read placed rectangles, the view tests set or read centre and size, and
 * the rest follow a curve from setCurve through the editor to the integrators. The last two tests
 * open the expanded twin, which takes over the curve until it closes and hands its state back. The
 * UI scale is shared by the whole process, so a test that changes it must put it back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/editors/KitExpandWindow.h"
#include "gui/kit/UIMetrics.h"
#include "tests/gui/editors/EditorTestSupport.h"

namespace {

using EkvRamps::MultiCurve;

// The destructor sets 1.0, not the scale found on entry, so these must not be nested. Declare it
// before the control, so that the control is destroyed while its scale is still in force.
struct ScaleOf {
  explicit ScaleOf(float s) { getUIMetrics().setScale(s); }
  ~ScaleOf() { getUIMetrics().setScale(1.0f); }
};

class CurveControl : public ::testing::Test {
 protected:
  // The caller owns the returned control and must destroy it before TearDown destroys the parent
  // window; the tests do so with a unique_ptr local to the test body. The default height leaves a
  // 300 pixel editor above the 25 pixel strip at scale 1.
  KestrixCurveControl* make(bool hasEditor, EkvRamps::RampUiExpandAllocatorInterface* allocator = nullptr,
                            int width = 400, int height = 325) {
    auto* control = new KestrixCurveControl;
    EXPECT_EQ(control->create(KestrixCurveControl::DisplaySettings(), &handler, "Curve", &parent, 0, 0, width,
                              height, hasEditor, false, allocator, nullptr),
              0);
    return control;
  }
  void SetUp() override {
    parent.setClassName("Frame");
    parent.Create(&handler, nullptr, "parent", 0x1605, 0, 0, 0, 0, 800, 600, -1, -1);
  }
  void TearDown() override { parent.DestroyWnd(); }

  // Declared before parent so that it is destroyed after it.
  RecordingHandler handler;
  struct : KYXGUI::GenWnd {
    // The window is a member of the fixture, so Release must not free it.
    void Release() override {}
  } parent;
};

TEST_F(CurveControl, DefaultSettings) {
  const KestrixCurveControl::DisplaySettings s;
  EXPECT_EQ(s.bandColor, 0xC0C0C0);
  EXPECT_EQ(s.selectedColor, 0xFA0B76);
  EXPECT_EQ(s.backgroundColor, 0x606060);
  EXPECT_EQ(s.rangeColor, 0x5E8E84);
  EXPECT_EQ(s.pointRadius, 6);
  EXPECT_EQ(s.handleRadius, 4);
  EXPECT_EQ(s.viewLimits[0], -FLT_MAX);
  EXPECT_EQ(s.curveBounds[3], FLT_MAX);
  // Start beyond end makes the range empty, so by default there is no band to draw.
  EXPECT_GT(s.rangeStart, s.rangeEnd);
  EXPECT_EQ(s.editWidthX, 65);
  EXPECT_EQ(s.editDecimals, 4);
  EXPECT_EQ(s.inactiveFontSize, 40);
  EXPECT_EQ(s.expandedX, -1);
  EXPECT_EQ(s.expandedWidth, 1024);
  EXPECT_EQ(s.expandedHeight, 512);
  EXPECT_EQ(s.evalMode, 0);
}

TEST_F(CurveControl, WithoutEditorThereAreNoSmallChildren) {
  // An allocator is passed on purpose: even with one, a control without an editor gets no expand
  // button.
  std::unique_ptr<KestrixCurveControl> control(make(false, new KitExpandAllocator));
  EXPECT_EQ(control->editor, nullptr);
  EXPECT_EQ(control->labelX, nullptr);
  EXPECT_EQ(control->labelY, nullptr);
  EXPECT_EQ(control->editX, nullptr);
  EXPECT_EQ(control->editY, nullptr);
  EXPECT_EQ(control->expandButton, nullptr);
  EXPECT_EQ(control->getCurve(), nullptr);
}

TEST_F(CurveControl, BottomStripAtScaleOneAndAHalf) {
  ScaleOf scale(1.5f);
  std::unique_ptr<KestrixCurveControl> control(make(true, new KitExpandAllocator, 400, 300));
  ASSERT_TRUE(control->editX && control->editY && control->labelX && control->labelY && control->expandButton);
  // 25 * 1.5 = 37.5 becomes 37, so d is 264: the editor covers rows 0 to 262 and the strip's boxes
  // start one row further down. The box width is truncated the same way, 65 * 1.5 = 97.5 giving
  // 97.
  const int d = 300 - 37 + 1;  // 25 * 1.5 truncated
  const KYXGUI::Rect x = handler.placed[control->editX], y = handler.placed[control->editY];
  EXPECT_EQ(x.x, 21);
  EXPECT_EQ(x.y, d);
  EXPECT_EQ(x.width, 97);
  EXPECT_EQ(x.height, 30);
  EXPECT_EQ(y.x, 144);
  EXPECT_EQ(y.y, d);
  EXPECT_EQ(y.height, 30);
  EXPECT_EQ(handler.placed[control->labelX].x, 4);
  EXPECT_EQ(handler.placed[control->labelY].x, 126);
  const KYXGUI::Rect editor = handler.placed[control->editor];
  EXPECT_EQ(editor.y, 0);
  EXPECT_EQ(editor.width, 400);
  EXPECT_EQ(editor.height, 300 - 37);
  EXPECT_EQ(handler.placed[control->expandButton].x, 400 - 70 - 1);
  // The handler reports a window as enabled unless told otherwise, so false here proves that the
  // control disabled the box itself.
  EXPECT_FALSE(handler.IsEnabled(control->editX));
  EXPECT_FALSE(handler.IsEnabled(control->editY));
}

TEST_F(CurveControl, ZoomExtents) {
  // Real extents grow by 15 percent, so a span of 1 becomes 1.15. A single point has no span and
  // gets a view of size 1 centred on it; an empty curve gets the same size around the origin.
  const struct {
    std::vector<std::pair<float, float>> points;
    float cx, cy, w, h;
  } cases[] = {
      {{{0, 0}, {1, 1}}, 0.5f, 0.5f, 1.15f, 1.15f},
      {{{2, 3}}, 2.0f, 3.0f, 1.0f, 1.0f},
      {{}, 0.0f, 0.0f, 1.0f, 1.0f},
  };
  for (const auto& k : cases) {
    std::unique_ptr<KestrixCurveControl> control(make(true));
    MultiCurve curve;
    for (size_t i = 0; i < k.points.size(); ++i)
      curve.insertPoint(int(i), EkvRamps::Linear, k.points[i].first, k.points[i].second);
    control->setCurve(curve, false, false);
    control->zoomExtents();
    EXPECT_NEAR(control->centerX, k.cx, 1e-6f);
    EXPECT_NEAR(control->centerY, k.cy, 1e-6f);
    EXPECT_NEAR(control->viewWidth, k.w, 1e-6f);
    EXPECT_NEAR(control->viewHeight, k.h, 1e-6f);
  }
}

TEST_F(CurveControl, ClampViewKeepsTheViewInsideTheLimits) {
  // The size is cut to the limits first, then the centre is moved until half the size fits on both
  // sides. With limits 0 to 1, centre 0.9 and size 0.5 would reach 1.15, so the centre becomes
  // 0.75; size 2.0 shrinks to 1.0, which leaves only 0.5 as centre.
  const struct {
    float centre, size, expectCentre, expectSize;
  } cases[] = {{0.9f, 0.5f, 0.75f, 0.5f}, {0.5f, 2.0f, 0.5f, 1.0f}, {0.1f, 0.5f, 0.25f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}};
  for (const auto& k : cases) {
    std::unique_ptr<KestrixCurveControl> control(make(true));
    KestrixCurveControl::DisplaySettings s;
    // Elements 0 and 1 are the lower limits of x and y, 2 and 3 the upper ones.
    s.viewLimits[0] = s.viewLimits[1] = 0.0f;
    s.viewLimits[2] = s.viewLimits[3] = 1.0f;
    control->setDisplaySettings(s);
    control->centerX = control->centerY = k.centre;
    control->viewWidth = control->viewHeight = k.size;
    control->clampView(false);
    EXPECT_NEAR(control->centerX, k.expectCentre, 1e-6f) << k.centre << " " << k.size;
    EXPECT_NEAR(control->viewWidth, k.expectSize, 1e-6f);
    EXPECT_NEAR(control->centerY, k.expectCentre, 1e-6f);
    EXPECT_NEAR(control->viewHeight, k.expectSize, 1e-6f);
  }
}

TEST_F(CurveControl, IntegratorsAreKeptOnceAndToldOfDestruction) {
  // Lives outside the block because the control calls detach on it while being destroyed.
  RecordingIntegrator integrator;
  {
    std::unique_ptr<KestrixCurveControl> control(make(true));
    control->addIntegrator(&integrator);
    control->addIntegrator(&integrator);
    control->addIntegrator(nullptr);
    EXPECT_EQ(control->integrators.count, 1);
    control->notifyCurveChanged(3);
    // A duplicate entry would have produced two codes here.
    EXPECT_EQ(integrator.codes, std::vector<int>{3});
    EXPECT_EQ(integrator.last, control->getCurve());
  }
  EXPECT_EQ(integrator.detaches, 1);
}

TEST_F(CurveControl, EditBoxesReportToTheEditor) {
  RecordingIntegrator integrator;
  std::unique_ptr<KestrixCurveControl> control(make(true));
  control->addIntegrator(&integrator);
  MultiCurve curve;
  curve.insertPoint(0, EkvRamps::Linear, 0.5f, 0.5f);
  control->setCurve(curve, false, false);
  // The boxes act on the selected point, so one must be selected before the command is sent.
  control->editor->curve.selected[0] = true;
  handler.setWindowText(control->editX, "0.25");
  handler.setWindowText(control->editY, "0.75");
  EXPECT_EQ(control->OnCommand(4, KestrixCurveControl::kEditX), 0);  // not a finished change
  EXPECT_FLOAT_EQ(control->getCurve()->x[0], 0.5f);
  // The command names the Y box, yet both texts are applied: x moves to 0.25 as well.
  EXPECT_EQ(control->OnCommand(5, KestrixCurveControl::kEditY), 0);
  EXPECT_FLOAT_EQ(control->getCurve()->x[0], 0.25f);
  EXPECT_FLOAT_EQ(control->getCurve()->y[0], 0.75f);
  // One code for the two coordinates also shows that neither setCurve nor the ignored command
  // notified anyone.
  EXPECT_EQ(integrator.codes, std::vector<int>{3});
}

TEST_F(CurveControl, ExpandedTwinEditsAndHandsBack) {
  ScaleOf scale(1.5f);
  RecordingIntegrator integrator;
  {
    std::unique_ptr<KestrixCurveControl> control(make(true, new KitExpandAllocator));
    // These sizes differ from the 1024 x 512 expected after closing, and the radius below from its
    // default of 6, so the later checks can't pass on values that were never copied.
    control->settings.expandedWidth = 640;
    control->settings.expandedHeight = 480;
    control->settings.pointRadius = 9;
    control->addIntegrator(&integrator);
    MultiCurve curve;
    curve.insertPoint(0, EkvRamps::Linear, 0.0f, 0.0f);
    curve.insertPoint(1, EkvRamps::Linear, 1.0f, 1.0f);
    control->setCurve(curve, true, false);
    control->OnCommand(0, KestrixCurveControl::kExpandButton);
    ASSERT_TRUE(control->isExpanded());
    KestrixCurveControl* twin = control->expand->getControl();
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->homeControl, control.get());
    EXPECT_EQ(twin->expandButton, nullptr);
    EXPECT_EQ(twin->settings.pointRadius, 9);
    EXPECT_TRUE(twin->editor->curve.equals(curve));
    EXPECT_FLOAT_EQ(twin->centerX, control->centerX);
    EXPECT_FLOAT_EQ(twin->viewWidth, control->viewWidth);
    EXPECT_EQ(twin->integrators.count, 1);
    // While the twin is open the home control answers with the twin's curve, so callers see edits
    // at once.
    EXPECT_EQ(control->getCurve(), &twin->editor->curve);
    EXPECT_EQ(handler.texts[control->expandButton], "Collapse");

    // The home editor refuses input while the twin is open.
    KestrixMulticurveEditor* home = control->editor;
    EXPECT_FALSE(home->editable());
    // On an editable editor this double click would add a point, as it does in the twin below.
    home->OnLButtonDblClk(10, 10, 0, 0);
    EXPECT_EQ(home->curve.count(), 2);
    EXPECT_TRUE(integrator.codes.empty());

    // An edit in the twin reaches the integrators.
    KestrixMulticurveEditor* editor = twin->editor;
    editor->OnLButtonDblClk(int(editor->toPixelX(0.5f)), int(editor->toPixelY(0.9f)), 0, 0);
    ASSERT_EQ(editor->curve.count(), 3);
    EXPECT_EQ(integrator.codes, std::vector<int>{3});
    twin->centerX = 0.4f;
    twin->viewWidth = 2.0f;
    // A copy is needed because the twin and its curve are gone once the button is pressed again.
    MultiCurve last;
    last = editor->curve;

    // The window's size is stored unscaled, 1536 / 1.5 = 1024 and 768 / 1.5 = 512, while its
    // position is kept as it is.
    handler.geometry = {30, 40, 1536, 768};
    control->OnCommand(0, KestrixCurveControl::kExpandButton);
    EXPECT_FALSE(control->isExpanded());
    EXPECT_EQ(control->getCurve(), &control->editor->curve);
    EXPECT_TRUE(control->getCurve()->equals(last));
    EXPECT_FLOAT_EQ(control->centerX, 0.4f);
    EXPECT_FLOAT_EQ(control->viewWidth, 2.0f);
    EXPECT_EQ(control->settings.expandedX, 30);
    EXPECT_EQ(control->settings.expandedY, 40);
    EXPECT_EQ(control->settings.expandedWidth, 1024);
    EXPECT_EQ(control->settings.expandedHeight, 512);
    EXPECT_EQ(handler.texts[control->expandButton], "Expand");
    EXPECT_TRUE(control->editor->editable());
    EXPECT_EQ(integrator.detaches, 0) << "a twin never detaches";
  }
  EXPECT_EQ(integrator.detaches, 1);
}

TEST_F(CurveControl, ClosingTheTwinWindowOrTheHomeHandsBack) {
  for (bool byWindow : {true, false}) {
    RecordingIntegrator integrator;
    std::unique_ptr<KestrixCurveControl> control(make(true, new KitExpandAllocator));
    control->addIntegrator(&integrator);
    control->toggleExpand();
    auto* expand = static_cast<KitExpandWindow*>(control->expand);
    ASSERT_NE(expand, nullptr);
    KestrixCurveControl* twin = expand->getControl();
    // The curve starts empty, so a count of 1 at home later can only be this point handed back.
    twin->editor->addPointAt(200, 100);
    if (byWindow) {
      // The user closes the window: the back end asks, then destroys it.
      KitExpandFrame* frame = expand->frame;
      EXPECT_NE(frame->OnClose(), 0);
      frame->DestroyWnd();
      EXPECT_FALSE(control->isExpanded());
      EXPECT_EQ(control->getCurve()->count(), 1);
    } else {
      control.reset();  // the home goes with its twin open: the twin is closed first
    }
    // After the window is closed the home control is still alive, so nothing has detached yet; in
    // the other case the home itself has been destroyed.
    EXPECT_EQ(integrator.detaches, byWindow ? 0 : 1);
  }
}

}  // namespace
