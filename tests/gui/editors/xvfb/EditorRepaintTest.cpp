// The curve editor and the gradient strip show an edit as soon as the user makes it: a drag, a wheel notch
// and a double-click given as real mouse input through the X server's XTest extension, the window's pixels
// read from the server before and after, with nothing else making the window invalid in between. The control
// is 400 x 300: strip rows 0 .. 49, editor rows 50 .. 274 (225 high). Zoomed to (0, 0) - (1, 1) the view
// shows -0.075 .. 1.075 on both axes (1.15 wide): x maps to column 400 (x + 0.075) / 1.15 and y to editor row
// 225 (1.075 - y) / 1.15.
#include <gtest/gtest.h>
#include <wx/window.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KestrixCurveControl.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/kit/UIMetrics.h"
#include "tests/gui/kit/backend/KitTestSupport.h"
#include "tests/gui/kit/backend/Screenshot.h"

// Last: Xlib defines names (None, Status, True) that other headers use otherwise.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr uint32_t kSelected = 0xFA0B76;  // DisplaySettings::selectedColor
constexpr uint32_t kPoint = 0xA0A0A0;     // DisplaySettings::pointColor

// The mouse as the X server sees a person move it; every event is let through the toolkit before the next.
class XMouse {
 public:
  explicit XMouse(KYXGUI::GUIHandler* handler) : handler(handler), display(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    usable = display && XTestQueryExtension(display, &event, &error, &major, &minor);
  }
  ~XMouse() {
    if (display) XCloseDisplay(display);
  }
  bool ok() const { return usable; }

  void moveTo(wxPoint screen) {
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    let();
  }
  void press(unsigned button = 1) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    let();
  }
  void release(unsigned button = 1) {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    let();
  }
  void drag(wxPoint from, wxPoint by, int steps) {
    moveTo(from);
    press();
    for (int i = 1; i <= steps; ++i) moveTo(from + wxPoint(by.x * i / steps, by.y * i / steps));
    release();
  }
  // Button 4 is the wheel turned one notch away from the user.
  void wheelNotch(wxPoint at) {
    moveTo(at);
    press(4);
    release(4);
  }
  // The four button events go to the server together: however slowly the toolkit then takes them, their
  // times lie within its double-click time.
  void doubleClick(wxPoint at) {
    moveTo(at);
    for (int i = 0; i < 2; ++i) {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    let();
  }

 private:
  // XSync: the server has taken the event before the toolkit is asked for it, and a slow (sanitized, loaded)
  // run gets time enough to dispatch it before the next event is made.
  void let() {
    XSync(display, False);
    handler->processEvents_All(100);
  }
  KYXGUI::GUIHandler* handler;
  Display* display;
  bool usable = false;
};

int differing(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

// Pixels of the colour in the box of half-size r around (x, y), clipped to the picture.
int around(const Screenshot& shot, int x, int y, int r, uint32_t colour) {
  int n = 0;
  for (int j = std::max(0, y - r); j <= std::min(shot.height - 1, y + r); ++j)
    for (int i = std::max(0, x - r); i <= std::min(shot.width - 1, x + r); ++i)
      n += shot.pixel(i, j) == colour;
  return n;
}

class EditorRepaint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FLOAT_EQ(getUIMetrics().getScale(), 1.0f) << "the numbers are worked out at scale 1";
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    mouse = std::make_unique<XMouse>(handler);
    ASSERT_TRUE(mouse->ok()) << "the X server offers no XTest";
    ASSERT_EQ(frame.Create(handler, nullptr, "Repaint", 0x1, 0, 0, 0, 0, 600, 500, -1, -1), 0);
    control = new KestrixCurveControl;
    ASSERT_EQ(control->create(KestrixCurveControl::DisplaySettings(), handler, "Curve", &frame, 10, 10, 400,
                              300, true, true, nullptr, nullptr),
              0);
    frame.Show(0);
    ASSERT_TRUE(pumpUntil([&] { return nativeOf(control)->IsShownOnScreen(); }));
    // The control's border takes its share: grow the control until its client area is 400 x 300.
    const wxSize client = nativeOf(control)->GetClientSize();
    control->SizeMove(10, 10, 400 + 400 - client.x, 300 + 300 - client.y, 0);
    ASSERT_TRUE(pumpUntil([&] {
      return nativeOf(control)->GetClientSize() == wxSize(400, 300) && control->editor->width == 400 &&
             control->editor->height == 225 && control->gradient->clientWidth == 400;
    }));
    EkvRamps::ColorRamp ramp;
    const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
    ramp.addKey(0.0f, black);
    ramp.addKey(1.0f, white);
    control->setColorRamp(ramp, false, false);
  }
  void TearDown() override {
    delete control;
    frame.DestroyWnd();
    runIdle();
  }

  void setCurve(std::initializer_list<float> points) {
    EkvRamps::MultiCurve curve;
    int i = 0;
    for (auto it = points.begin(); it != points.end(); it += 2)
      curve.insertPoint(i++, EkvRamps::Linear, *it, it[1]);
    control->setCurve(curve, false, false);
    control->zoomExtents();
  }

  // The control as the server shows it once the toolkit has nothing left to do; saved for a person to see.
  Screenshot shot(const std::string& name) {
    handler->processEvents_All(100);
    Screenshot s = captureClientArea(nativeOf(control));
    saveScreenshot(s, name);
    return s;
  }

  // A point of the control's client area on the screen.
  wxPoint screen(int x, int y) { return nativeOf(control)->ClientToScreen(wxPoint(x, y)); }

  KYXGUI::GUIHandler* handler = nullptr;
  std::unique_ptr<XMouse> mouse;
  TestFrame frame;
  KestrixCurveControl* control = nullptr;
};

TEST_F(EditorRepaint, TheCurveEditorShowsADragAWheelNotchAndADoubleClickAtOnce) {
  setCurve({0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f});
  KestrixMulticurveEditor* editor = control->editor;
  const Screenshot start = shot("RepaintCurveStart");
  ASSERT_EQ(start.width, 400);
  // The middle point (0.5, 0.5): column 200, editor row 112.
  EXPECT_GT(around(start, 200, 50 + 112, 3, kPoint), 0);

  // Dragged 40 pixels right: it stands at column 240, selected, and no point is left at column 200.
  mouse->drag(screen(200, 50 + 112), wxPoint(40, 0), 4);
  const Screenshot dragged = shot("RepaintCurveDragged");
  EXPECT_GT(differing(start, dragged), 0);
  EXPECT_NEAR(editor->curve.x[1], 0.5f + 40 * 1.15f / 400, 1.15f / 400);
  EXPECT_GT(around(dragged, 240, 50 + 112, 3, kSelected), 0);
  EXPECT_EQ(around(dragged, 200, 50 + 112, 3, kSelected) + around(dragged, 200, 50 + 112, 3, kPoint), 0);

  // One wheel notch zooms in by 15 % about the cursor; the picture follows the new view.
  mouse->wheelNotch(screen(100, 50 + 150));
  const Screenshot zoomed = shot("RepaintCurveZoomed");
  EXPECT_GT(differing(dragged, zoomed), 0);
  EXPECT_LT(control->viewWidth * control->viewHeight, 1.15f * 1.15f);
  EXPECT_GT(around(zoomed, int(editor->toPixelX(editor->curve.x[1])),
                   50 + int(editor->toPixelY(editor->curve.y[1])), 3, kSelected),
            0);

  // A double-click in an empty place adds a point there, the only selected one.
  mouse->doubleClick(screen(320, 50 + 180));
  const Screenshot added = shot("RepaintCurveAdded");
  ASSERT_EQ(editor->curve.count(), 4);
  EXPECT_GT(differing(zoomed, added), 0);
  EXPECT_GT(around(added, 320, 50 + 180, 3, kSelected), 0);
  EXPECT_EQ(around(added, int(editor->toPixelX(editor->curve.x[1])),
                   50 + int(editor->toPixelY(editor->curve.y[1])), 3, kSelected),
            0);
}

TEST_F(EditorRepaint, TheGradientStripShowsADragAWheelNotchAndADoubleClickAtOnce) {
  setCurve({0.0f, 0.0f, 1.0f, 1.0f});
  KestrixColorGradient* strip = control->gradient;
  const Screenshot start = shot("RepaintStripStart");
  ASSERT_EQ(start.width, 400);
  // The keys' triangles hang from row 0 at columns int(400 * 0.075 / 1.15) = 26 and int(400 * 1.075 / 1.15) =
  // 373; between them the strip runs from black to white: column 345 (x 0.917) is light grey.
  EXPECT_GT(around(start, 373, 2, 2, kPoint), 0);
  EXPECT_NE(start.pixel(345, 25), 0xFFFFFFu);

  // The white key dragged 60 pixels left (x 1 - 60 x 1.15 / 400 = 0.8275, column 313): white from there on.
  mouse->drag(screen(373, 25), wxPoint(-60, 0), 4);
  const Screenshot dragged = shot("RepaintStripDragged");
  EXPECT_GT(differing(start, dragged), 0);
  ASSERT_EQ(strip->ramp.count(), 2);
  EXPECT_NEAR(strip->ramp.positions.segments[1].d, 1.0f - 60 * 1.15f / 400, 1.15f / 400);
  EXPECT_GT(around(dragged, 313, 2, 2, kSelected), 0);
  EXPECT_EQ(around(dragged, 373, 2, 2, kSelected) + around(dragged, 373, 2, 2, kPoint), 0);
  EXPECT_EQ(dragged.pixel(345, 25), 0xFFFFFFu);

  // One wheel notch narrows the view by 15 % about the cursor: the key moves outwards with it.
  mouse->wheelNotch(screen(200, 25));
  const Screenshot zoomed = shot("RepaintStripZoomed");
  EXPECT_GT(differing(dragged, zoomed), 0);
  EXPECT_NEAR(control->viewWidth, 1.15f * 0.85f, 1e-4f);
  EXPECT_GT(around(zoomed, strip->keyPixel(1), 2, 2, kSelected), 0);
  EXPECT_EQ(around(zoomed, 313, 2, 1, kSelected), 0);

  // A double-click between the keys adds a key there, the only selected one.
  mouse->doubleClick(screen(150, 25));
  const Screenshot added = shot("RepaintStripAdded");
  ASSERT_EQ(strip->ramp.count(), 3);
  EXPECT_GT(differing(zoomed, added), 0);
  EXPECT_GT(around(added, 150, 2, 2, kSelected), 0);
}

}  // namespace
