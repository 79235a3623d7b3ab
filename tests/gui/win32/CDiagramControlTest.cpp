// The curve diagram control: as a plain object, in a window that a person drags, stretches, zooms and presses
// keys in (its parent records every WM_NOTIFY), its .dgm files byte for byte, and its picture.
#include "gui/win32/CDiagramControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kyxutils/LogTestSupport.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CDiagramControl;
using KYXUtils::CIWnd;
using KYXUtils::MultiPoint;

using Notes = std::vector<std::pair<int, int64_t>>;

// Takes the place of the application window that would receive the control's notifications.
// WM_NOTIFY is recorded as a pair of code and value and answered with 1; other messages get 0. The
// order of the pairs is the order of arrival, and the tests compare it exactly.
class RecordingParent : public CIWnd {
 public:
  int onPreFilter(UINT* message, WPARAM*, LPARAM* lParam) override {
    if (*message != WM_NOTIFY) return 0;
    const auto* record = reinterpret_cast<const MultiPoint::NotifyRecord*>(*lParam);
    notes.emplace_back(static_cast<int>(record->header.code), record->value);
    return 1;
  }
  Notes notes;
};

// Dispatches what is queued and returns as soon as the queue is empty, so it never blocks.
// Injected mouse input and the effects of an advanced clock are checked only after this has run.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A file that can't be opened gives an empty vector rather than an error, so callers assert the
// size before they look at the content.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  // The stream is flushed and closed when it goes out of scope, so the file is complete by the
  // time the caller loads it.
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies with memcpy because the file fields are packed: a float at offset 98, for example, is not
// aligned. An offset past the end gives T's zero value, which would satisfy an expectation of 0,
// so the size has to be asserted first.
template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
  T v{};
  if (offset + sizeof(T) <= bytes.size()) memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

std::u16string wide(const std::string& path) {
  return HostText::fromUtf8(path);
}

// Values in a view of x from 0 to 1 and y from 0 to 1, so that normalized positions are the values.
void setPoints(CDiagramControl& c, const std::vector<CDiagramControl::Value>& points) {
  // The ranges come first so that the view is 0 to 1 before a value is stored. The last argument
  // of setPoint is true for the final point only, the same value the out-of-order test passes just
  // before it finds the points sorted.
  c.setRange(0, 0.0f, 1.0f, false, false);
  c.setRange(1, 0.0f, 1.0f, false, false);
  c.setNumPoints(static_cast<int>(points.size()));
  for (size_t i = 0; i < points.size(); ++i)
    c.setPoint(static_cast<int>(i), points[i].x, points[i].y, i + 1 == points.size());
}

// On the 300 x 200 canvas these lie at (75, 50), (150, 150) and (225, 100). The mouse tests press
// at these pixels and the picture test probes them, so a change here has to be carried over to
// those numbers.
const std::vector<CDiagramControl::Value> kKnots = {{0.25f, 0.25f}, {0.5f, 0.75f}, {0.75f, 0.5f}};
// Two Bezier keys with their handles.
const std::vector<CDiagramControl::Value> kTwoKeys = {{0.1f, 0.2f}, {0.2f, 0.2f}, {0.3f, 0.2f},
                                                      {0.6f, 0.7f}, {0.7f, 0.7f}, {0.8f, 0.7f}};

// Gives each test a visible parent, a clock it advances itself, an empty registry and a folder of
// its own. Controls are created with make, driven with mouse and pressAgain, and judged by their
// fields and by the notes that take returns. Teardown destroys the windows collected in make,
// while the parent member still exists to receive what they send.
class DiagramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32Test::useTestClock(true);
    // The mark size is kept in the registry, so without the reset a value stored by one test would
    // show up in the controls of the next.
    Win32Test::resetRegistry();
    Win32Test::clearFileDialogs();
    ASSERT_TRUE(CDiagramControl::registerWindowClass(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(parent.create(500, 400, u"Parent", nullptr, WS_CAPTION, 0, nullptr));
    ShowWindow(parent.hwnd, SW_SHOW);
    // The process id keeps test processes that run at the same time from writing to, or removing,
    // each other's files.
    folder = ::testing::TempDir() + "kyx_dgm_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    // A failed ASSERT leaves a test before it releases the key or button it holds, so all three
    // are released here for the next test.
    Win32Test::setButtonDown(VK_CONTROL, false);
    Win32Test::setButtonDown(VK_MENU, false);
    Win32Test::setButtonDown(VK_LBUTTON, false);
    Win32Test::useTestClock(false);
    // With an error code remove_all reports a failure through it instead of throwing out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A control of the class with a client area of 300 x 200 (the border and edge take 3 pixels a side).
  CDiagramControl* make(DWORD styleFlags) {
    HWND w = CreateWindowExW(0, u"DiagramControl", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | styleFlags,
                             10, 10, 306, 206, parent.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(42)),
                             GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    windows.push_back(w);
    // The window class creates the C++ object, and it is found again through the handle. The
    // result is null if the object is of another type, which is why tests check the pointer before
    // use.
    auto* c = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(w));
    RECT r{};
    GetClientRect(w, &r);
    // The pixel arithmetic of the tests depends on this size: a canvas point is divided by 300 and
    // 200 to get its normalized position.
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 200);
    return c;
  }
  // A person's mouse at a canvas point (y from the bottom row); presses are spaced apart in time.
  void mouse(CDiagramControl* c, UINT message, POINT canvasPoint) {
    // The 600 ms put a press beyond the default double-click time of 500 ms after the previous
    // one. Without them two clicks at the same place could count as a double click.
    if (message == WM_LBUTTONDOWN || message == WM_MBUTTONDOWN) Win32Test::advanceClock(600);
    // Client rows count from the top and canvas rows from the bottom, with 199 as the last of 200
    // rows. Canvas point (75, 50) therefore becomes client point (75, 149), the pixel at which the
    // picture test looks for the first knot.
    const POINT client{canvasPoint.x, 199 - canvasPoint.y};
    ASSERT_TRUE(Win32Test::injectMouseAt(c->hwnd, message, client));
    pump();
  }
  // A second press soon after the first at the same place: a double click.
  void pressAgain(CDiagramControl* c, POINT canvasPoint) {
    // Unlike mouse, this leaves the clock alone, and that is what makes the press the second half
    // of a double click.
    ASSERT_TRUE(Win32Test::injectMouseAt(c->hwnd, WM_LBUTTONDOWN, POINT{canvasPoint.x, 199 - canvasPoint.y}));
    pump();
  }
  // Returns the notes since the previous call and starts afresh. Tests also call it without using
  // the result, to drop the notes of their setup. The clear is needed because a moved-from vector
  // has no specified content.
  Notes take() {
    Notes out = std::move(parent.notes);
    parent.notes.clear();
    return out;
  }

  RecordingParent parent;
  std::vector<HWND> windows;
  std::string folder;
};

TEST(DiagramPlain, WithoutAWindowTheKnotsAreNormalizedAndTheCurveEvaluates) {
  CDiagramControl c;
  c.setStyle(0x200);
  c.setRange(0, 0.0f, 2.0f, false, false);
  c.setRange(1, 0.0f, 4.0f, false, false);
  c.setNumPoints(3);
  c.setPoint(0, 0.5f, 1.0f, false);
  c.setPoint(1, 1.0f, 3.0f, false);
  c.setPoint(2, 1.5f, 2.0f, true);
  const CDiagramControl::Value expected[] = {{0.25f, 0.25f}, {0.5f, 0.75f}, {0.75f, 0.5f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(c.getKnot(i).x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(c.getKnot(i).y, expected[i].y) << i;
  }
  // evaluate takes and returns values in the set ranges, not normalized ones: at x = 0.5 it gives
  // 1.0, although the knot there is stored as (0.25, 0.25).
  EXPECT_NEAR(c.evaluate(0.5f), 1.0f, 1e-5);
  EXPECT_NEAR(c.evaluate(1.0f), 3.0f, 1e-5);
  EXPECT_NEAR(c.evaluate(1.5f), 2.0f, 1e-5);
  EXPECT_EQ(c.getKnot(3).x, 0.0f) << "outside the points";

  // Out of order they are sorted by x, values and all.
  c.setPoint(0, 1.8f, 0.4f, true);
  EXPECT_FLOAT_EQ(c.values[2].x, 1.8f);
  // The former first point is now the last, and its knot has moved with it: 1.8 / 2 = 0.9 and 0.4
  // / 4 = 0.1.
  EXPECT_FLOAT_EQ(c.getKnot(2).x, 0.9f);
  EXPECT_FLOAT_EQ(c.getKnot(2).y, 0.1f);
}

TEST(DiagramPlain, ALogAxisFitsNarrowValuesToAThirdAndThreeTimesTheirMean) {
  CDiagramControl c;
  c.setStyle(0x200 | 0x8 | 0x10);
  c.setNumPoints(2);
  c.setPoint(0, 1.0f, 1.0f, false);
  c.setPoint(1, 5.0f, 5.0f, false);
  c.fitView();
  for (int axis = 0; axis < 2; ++axis) {
    float low = 0, high = 0;
    c.getRange(axis, &low, &high);
    // The mean is the geometric one: sqrt(1 * 5) = 2.236068, a third of which is 0.745356 and
    // three times 6.708204.
    EXPECT_NEAR(low, 0.745356, 1e-5) << axis;
    EXPECT_NEAR(high, 6.708204, 1e-5) << axis;
  }
  // Linear: equal values grow apart by a tenth and a thousandth of themselves.
  CDiagramControl flat;
  flat.setStyle(0x200);
  flat.setNumPoints(2);
  flat.setPoint(0, 2.0f, 3.0f, false);
  flat.setPoint(1, 4.0f, 3.0f, false);
  flat.fitView();
  float low = 0, high = 0;
  flat.getRange(1, &low, &high);
  EXPECT_NEAR(low, 3.0f - 0.003f - 0.1f, 1e-5);
  EXPECT_NEAR(high, 3.0f + 0.003f + 0.1f, 1e-5);
  // A range that is no number falls back to 0 ... 1.
  flat.setRange(0, NAN, 1.0f, false, false);
  flat.getRange(0, &low, &high);
  EXPECT_EQ(low, 0.0f);
  EXPECT_EQ(high, 1.0f);
}

TEST(DiagramPlain, GridLabelsSwitchToThousandsAt500AndMillionsAt500000) {
  EXPECT_EQ(CDiagramControl::gridLabel(0.25), "0.25  ");
  EXPECT_EQ(CDiagramControl::gridLabel(499), "499  ");
  EXPECT_EQ(CDiagramControl::gridLabel(500), "0.5K  ");
  EXPECT_EQ(CDiagramControl::gridLabel(12000), "12.0K  ");
  // The unit is chosen from the value before rounding. 499999 is still below the limit for
  // millions, so it is written in thousands, and 499.999 rounds to 500.0 with one decimal. The
  // next value, 500000, is already 0.5M.
  EXPECT_EQ(CDiagramControl::gridLabel(499999), "500.0K  ");
  EXPECT_EQ(CDiagramControl::gridLabel(500000), "0.5M  ");
  // The limits are compared with the signed value, so -2000 stays written out where 2000 would be
  // past the limit for thousands.
  EXPECT_EQ(CDiagramControl::gridLabel(-2000), "-2000  ");
}

TEST_F(DiagramTest, ThePointStaysWithinThreePixelsAndFourMoveEverySelectedPoint) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->style, 0x200u);
  setPoints(*c, kKnots);
  take();
  // Control is held over both clicks so that the second adds point 1 to the selection instead of
  // replacing point 0. It is released before the drag, whose plain press on a selected point must
  // leave both selected.
  Win32Test::setButtonDown(VK_CONTROL, true);
  mouse(c, WM_LBUTTONDOWN, {75, 50});
  mouse(c, WM_LBUTTONUP, {75, 50});
  mouse(c, WM_LBUTTONDOWN, {150, 150});
  mouse(c, WM_LBUTTONUP, {150, 150});
  Win32Test::setButtonDown(VK_CONTROL, false);
  take();
  mouse(c, WM_LBUTTONDOWN, {150, 150});
  EXPECT_EQ(take(), (Notes{{1, 1}}));
  // Three pixels away on both axes is still within the tolerance. One pixel more on a single axis,
  // as in the next move, starts the drag.
  mouse(c, WM_MOUSEMOVE, {153, 147});
  EXPECT_EQ(take(), Notes{});
  EXPECT_FLOAT_EQ(c->values[1].x, 0.5f);
  EXPECT_FLOAT_EQ(c->values[1].y, 0.75f);
  mouse(c, WM_MOUSEMOVE, {154, 150});
  EXPECT_EQ(take(), (Notes{{3, 0}, {3, 1}}));
  // Once the drag starts, the pointer's whole way from the press counts, including the pixels of
  // the tolerance: 4 of 300, not 1. Point 0 moves by the same amount, from 0.25 to about 0.2633.
  EXPECT_NEAR(c->values[1].x, 154.0f / 300.0f, 1e-6);
  EXPECT_NEAR(c->values[0].x, 0.25f + 4.0f / 300.0f, 1e-6);
  EXPECT_FLOAT_EQ(c->values[0].y, 0.25f);
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZEALL));
  mouse(c, WM_LBUTTONUP, {154, 150});
  EXPECT_EQ(take(), (Notes{{2, 1}}));
}

TEST_F(DiagramTest, TheYClampStopsADraggedPointAt1Point1AndSnapsTheViewBack) {
  CDiagramControl* c = make(0x300);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  mouse(c, WM_LBUTTONDOWN, {150, 150});
  // Canvas row 320 is 121 rows above the client area, and the drag goes on there. The pointer
  // stands for y = 320 / 200 = 1.6, which the clamp cuts to 1.1.
  mouse(c, WM_MOUSEMOVE, {150, 320});
  EXPECT_FLOAT_EQ(c->values[1].y, 1.1f);
  EXPECT_FLOAT_EQ(c->values[1].x, 0.5f);
  mouse(c, WM_LBUTTONUP, {150, 320});

  c->setRange(1, 0.5f, 1.5f, false, false);
  take();
  // The view is corrected while painting, not in setRange, hence the forced paint. The range 0.5
  // to 1.5 reaches above 1.1, so it is shifted down to 0.1 to 1.1 with its span kept at 1.
  UpdateWindow(c->hwnd);
  EXPECT_EQ(take(), (Notes{{6, 2}}));
  EXPECT_NEAR(c->offset[1], 0.1f, 1e-6);
  EXPECT_FLOAT_EQ(c->span[1], 1.0f);
}

TEST_F(DiagramTest, AMarginPressStretchesItsAxisAboutTheBottomEdgeAndShowsItsCursor) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  c->setRange(1, 1.0f, 3.0f, false, false);
  mouse(c, WM_MOUSEMOVE, {5, 100});
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZENS));
  // Canvas row 195 is client row 4, so the strip that stretches the x axis is at the top of the
  // control here, not beside the x labels at the bottom.
  mouse(c, WM_MOUSEMOVE, {150, 195});
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZEWE));
  take();

  const float grabbed = c->valueFromNormalized(100.0f / 200.0f, 1);
  EXPECT_FLOAT_EQ(grabbed, 2.0f);
  mouse(c, WM_LBUTTONDOWN, {5, 100});
  EXPECT_EQ(c->style & 0xF0000, CDiagramControl::kStretchY);
  // The pointer has left the margin, but the mode set by the press still applies. The grabbed
  // value 2 now belongs at 0.75 of the height, so with the bottom fixed at 1 the span becomes (2 -
  // 1) / 0.75 = 1.3333.
  mouse(c, WM_MOUSEMOVE, {100, 150});
  EXPECT_EQ(take(), (Notes{{6, 2}}));
  EXPECT_FLOAT_EQ(c->offset[1], 1.0f) << "the value at the bottom edge stays";
  EXPECT_NEAR(c->valueFromNormalized(150.0f / 200.0f, 1), grabbed, 1e-5) << "the grabbed value follows";
  // At row 0 the stretch would divide by zero: that step is skipped.
  const float span = c->span[1];
  mouse(c, WM_MOUSEMOVE, {100, 0});
  EXPECT_EQ(c->span[1], span);
  EXPECT_EQ(take(), Notes{});
  mouse(c, WM_LBUTTONUP, {100, 0});
  EXPECT_EQ(c->style & 0xF0000, 0u);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(DiagramTest, AltAndAHeldPressZoomFiveTimesAboutThePressPoint) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  take();
  Win32Test::setButtonDown(VK_MENU, true);
  mouse(c, WM_LBUTTONDOWN, {150, 100});
  // Each advance of 20 ms followed by a pump gives exactly one zoom step. After five steps the
  // span is 0.8888889 to the fifth power, about 0.555 of what it was.
  for (int i = 0; i < 5; ++i) {
    Win32Test::advanceClock(20);
    pump();
  }
  const double factor = std::pow(0.8888889, 5);
  for (int axis = 0; axis < 2; ++axis) {
    EXPECT_NEAR(c->span[axis], factor, 1e-6) << axis;
    EXPECT_NEAR(c->valueFromNormalized(0.5f, axis), 0.5f, 1e-6) << "the press point stays";
  }
  // The value is 3 when both axes change, as here and when panning, and 2 when only the y axis was
  // stretched or shifted.
  EXPECT_EQ(take(), Notes(5, std::pair<int, int64_t>{6, 3}));
  mouse(c, WM_LBUTTONUP, {150, 100});
  EXPECT_EQ(take(), Notes{}) << "the button-up is swallowed";
  Win32Test::advanceClock(100);
  pump();
  EXPECT_NEAR(c->span[0], factor, 1e-6) << "the zoom has ended";
}

TEST_F(DiagramTest, DeleteInBezierModeNeedsTwoKeysAndTakesTheHandlesAlong) {
  CDiagramControl* c = make(0);
  ASSERT_NE(c, nullptr);
  // The first three points are one key at index 1 between its two handles, so this curve has a
  // single key and Delete must leave it alone.
  setPoints(*c, std::vector<CDiagramControl::Value>(kTwoKeys.begin(), kTwoKeys.begin() + 3));
  mouse(c, WM_LBUTTONDOWN, {60, 40});
  mouse(c, WM_LBUTTONUP, {60, 40});
  EXPECT_EQ(c->currentMark, 1);
  take();
  SendMessageW(c->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(take(), Notes{});
  EXPECT_EQ(c->getNumPoints(), 3);

  setPoints(*c, kTwoKeys);
  // Points otherwise carry flag 1 here. Clearing it on the second key marks that key, so the check
  // at the end can tell whether its flags moved along with it from index 4 to index 1.
  c->curve.points[4].flags = 0;
  mouse(c, WM_LBUTTONDOWN, {60, 40});
  mouse(c, WM_LBUTTONUP, {60, 40});
  take();
  SendMessageW(c->hwnd, WM_KEYDOWN, VK_DELETE, 0);
  // Key 1 goes together with points 0 and 2, which leaves the second key's three points at indices
  // 0 to 2. The -1 in the last note means that no point is current any more.
  EXPECT_EQ(take(), (Notes{{1, 0}, {5, 1}, {2, 0}, {11, -1}}));
  ASSERT_EQ(c->getNumPoints(), 3);
  EXPECT_FLOAT_EQ(c->values[1].x, 0.7f);
  EXPECT_FLOAT_EQ(c->curve.points[1].y, 0.7f);
  EXPECT_EQ(c->curve.points[1].flags, 0u) << "the remaining key keeps its own flags";
}

TEST_F(DiagramTest, DoubleClicksAddAndEditPointsAndTheMenuClears) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  take();
  // On empty space: a point between the second and third knots, current and alone selected.
  mouse(c, WM_LBUTTONDOWN, {200, 20});
  mouse(c, WM_LBUTTONUP, {200, 20});
  pressAgain(c, {200, 20});
  mouse(c, WM_LBUTTONUP, {200, 20});
  EXPECT_EQ(take(), (Notes{{4, 2}, {11, 2}}));
  ASSERT_EQ(c->getNumPoints(), 4);
  EXPECT_NEAR(c->values[2].x, 200.0f / 300.0f, 1e-6);
  EXPECT_NEAR(c->values[2].y, 0.1f, 1e-6);
  EXPECT_EQ((std::vector<int>(c->selection.begin(), c->selection.end())), (std::vector<int>{0, 0, 1, 0}));

  // On a point: its coordinates in the input dialog; a wrong answer changes nothing.
  for (const std::u16string& typed : {std::u16string(u"x=0.3 y=0.4"), std::u16string(u"0.3, 0.4")}) {
    std::u16string offered;
    // The answer is set up before the click because the input dialog opens and closes within
    // pressAgain. The lambda refers to locals of this loop pass, so it has to run before the pass
    // ends.
    Win32Test::whenWaiting([&] {
      WCHAR text[256] = {};
      GetWindowTextW(GetFocus(), text, 256);
      offered = text;
      Win32Test::typeText(GetFocus(), typed);
      Win32Test::typeKeys(u"\r");
    });
    take();
    const size_t mark = KyxTest::logMark();
    mouse(c, WM_LBUTTONDOWN, {75, 50});
    mouse(c, WM_LBUTTONUP, {75, 50});
    pressAgain(c, {75, 50});
    // Only the form with x= and y= is accepted. The bare pair of numbers leaves the point as it
    // was and logs an error.
    if (typed[0] == u'x') {
      EXPECT_EQ(offered, u"x=0.250000 y=0.250000");
      EXPECT_EQ(take(), (Notes{{11, 0}, {1, 0}, {2, 0}, {8, 0}}));
      EXPECT_FLOAT_EQ(c->values[0].x, 0.3f);
      EXPECT_FLOAT_EQ(c->values[0].y, 0.4f);
    } else {
      EXPECT_EQ(KyxTest::logSince(mark), "[ERROR] Invalid input\n");
      EXPECT_FLOAT_EQ(c->values[0].x, 0.25f) << "unchanged";
    }
    mouse(c, WM_LBUTTONUP, {75, 50});
    // The next press must not make a double click of this one.
    Win32Test::advanceClock(600);
    // Puts the point back to (0.25, 0.25), since the accepted answer moved it to (0.3, 0.4) and
    // the second pass clicks at its old place again.
    c->values[0] = CDiagramControl::Value{0.25f, 0.25f};
    c->updatePoints(false);
  }

  // The middle button pans the view by what the pointer moved.
  take();
  mouse(c, WM_MBUTTONDOWN, {150, 100});
  mouse(c, WM_MOUSEMOVE, {120, 80});
  mouse(c, WM_MBUTTONUP, {120, 80});
  EXPECT_EQ(take(), (Notes{{6, 3}}));
  // The content follows the pointer, so the offsets move the other way: 30 pixels to the left add
  // 30 / 300 and 20 pixels down add 20 / 200.
  EXPECT_NEAR(c->offset[0], 0.1f, 1e-6);
  EXPECT_NEAR(c->offset[1], 0.1f, 1e-6);

  // Clear: two points at y 0.5, fitted.
  SendMessageW(c->hwnd, WM_COMMAND, MultiPoint::kCmdClear, 0);
  EXPECT_EQ(c->getNumPoints(), 2);
  EXPECT_EQ(c->currentMark, -1);
  EXPECT_FLOAT_EQ(c->values[1].x, 2.0f);
  EXPECT_FLOAT_EQ(c->values[1].y, 0.5f);
  Notes notes = take();
  // Earlier notes of the clearing are not pinned down, only the final two. The size is asserted
  // first because end() - 2 is invalid on a shorter list.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ((Notes(notes.end() - 2, notes.end())), (Notes{{7, 0}, {6, 0}}));
}

TEST_F(DiagramTest, InFreeOrderAnAddedPointIsAppendedAndKept) {
  CDiagramControl* c = make(0x2);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kTwoKeys);
  EXPECT_EQ(c->curve.flags, 0) << "the Bezier takes no keys";
  take();
  mouse(c, WM_LBUTTONDOWN, {270, 100});
  mouse(c, WM_LBUTTONUP, {270, 100});
  pressAgain(c, {270, 100});
  // Index 6 is the end of the list. A single point is added without handles, so the count goes
  // from 6 to 7 and is no longer a multiple of three.
  EXPECT_EQ(take(), (Notes{{4, 6}, {11, 6}}));
  ASSERT_EQ(c->getNumPoints(), 7);
  EXPECT_NEAR(c->values[6].x, 0.9f, 1e-6);
  EXPECT_NEAR(c->values[6].y, 0.5f, 1e-6);
  EXPECT_EQ(c->curve.points.count, 7);
}

TEST_F(DiagramTest, TheSmoothItemTogglesAKeysFlagAndTheLogItemsFitTheView) {
  CDiagramControl* c = make(0);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kTwoKeys);
  Win32Test::clearMenus();
  // The choice is queued beforehand because the menu is shown and answered while the right click
  // is being processed.
  Win32Test::queueMenuChoice(CDiagramControl::kCmdSmooth);
  mouse(c, WM_RBUTTONDOWN, {60, 40});
  mouse(c, WM_RBUTTONUP, {60, 40});
  const std::vector<Win32Test::ShownMenu> menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].items.size(), 11u);
  EXPECT_TRUE(menus[0].items[9].flags & MF_SEPARATOR);
  EXPECT_EQ(menus[0].items[10].id, UINT_PTR(0xF100));
  EXPECT_EQ(menus[0].items[10].text, u"Smooth");
  // The menu was recorded before the choice took effect, so the check mark shows the old flag of
  // 1, while the curve already holds the new 0.
  EXPECT_TRUE(menus[0].items[10].flags & MF_CHECKED);
  EXPECT_EQ(c->curve.points[1].flags, 0u);
  EXPECT_EQ(take(), (Notes{{11, 1}, {8, 1}}));

  SendMessageW(c->hwnd, WM_COMMAND, CDiagramControl::kCmdLogY, 0);
  EXPECT_EQ(c->style, 0x10u);
  float low = 0, high = 0;
  c->getRange(1, &low, &high);
  // The same fit as for a log axis in the plain test: the geometric mean of 0.2 and 0.7 is about
  // 0.3742, which gives a range of about 0.1247 to 1.1225.
  const float g = std::sqrt(0.2f * 0.7f);
  EXPECT_NEAR(low, g * 0.33333334f, 1e-5);
  EXPECT_NEAR(high, 3.0f * g, 1e-5);
}

TEST_F(DiagramTest, TheMarkSizeOfDiagramsStaysApartFromGradients) {
  // Written before the control exists, so a control that read the gradient's key would start with
  // 5 and not with its default of 9.
  KYXUtils::writeRegistryDword("software\\zidiradavu\\MP\\ColorGradientControl", "Mark size", 5);
  CDiagramControl* c = make(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->markSize, 9);
  Win32Test::whenWaiting([] {
    Win32Test::typeText(GetFocus(), u"20");
    Win32Test::typeKeys(u"\r");
  });
  SendMessageW(c->hwnd, WM_COMMAND, MultiPoint::kCmdMarkSize, 0);
  EXPECT_EQ(c->markSize, 20);
  EXPECT_EQ(KYXUtils::readRegistryDword("software\\zidiradavu\\MP\\DiagramControl", "Mark size", -1), 20);
  EXPECT_EQ(KYXUtils::readRegistryDword("software\\zidiradavu\\MP\\ColorGradientControl", "Mark size", -1),
            5);
  // A new control picks up the stored 20, so the size carries over to controls created later.
  EXPECT_EQ(make(0)->markSize, 20);
}

TEST_F(DiagramTest, ABezierDiagramSaves118BytesAndLoadsBack) {
  CDiagramControl saved;
  saved.setStyle(0x104);
  setPoints(saved, kTwoKeys);
  saved.setRange(0, 0.0f, 2.0f, false, false);
  saved.setRange(1, -1.0f, 1.0f, false, false);
  saved.curve.points[4].flags = 0;
  const std::string path = folder + "bezier.dgm";
  ASSERT_TRUE(saved.saveFile(wide(path).c_str()));
  const std::vector<uint8_t> bytes = readBytes(path);
  // The size adds up without padding: 4 bytes of magic, 4 of count, 6 points of 12 bytes, 16 for
  // spans and offsets, 2 for the style, 16 for four more floats and 4 for the closing int.
  ASSERT_EQ(bytes.size(), 118u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)),
            (std::vector<uint8_t>{0x00, 0xDC, 0x00, 0x00}));
  EXPECT_EQ(at<int32_t>(bytes, 4), 6);
  for (int i = 0; i < 6; ++i) {
    // The file holds normalized positions. The second key at (0.7, 0.7) is stored as 0.7 / 2 =
    // 0.35 and (0.7 + 1) / 2 = 0.85.
    EXPECT_FLOAT_EQ(at<float>(bytes, 8 + 12 * i), kTwoKeys[size_t(i)].x / 2.0f) << i;
    EXPECT_FLOAT_EQ(at<float>(bytes, 12 + 12 * i), (kTwoKeys[size_t(i)].y + 1.0f) / 2.0f) << i;
    EXPECT_EQ(at<uint32_t>(bytes, 16 + 12 * i), i == 4 ? 0u : 1u) << i;
  }
  EXPECT_EQ(at<float>(bytes, 80), 2.0f);
  EXPECT_EQ(at<float>(bytes, 84), 2.0f);
  EXPECT_EQ(at<float>(bytes, 88), 0.0f);
  EXPECT_EQ(at<float>(bytes, 92), -1.0f);
  EXPECT_EQ(at<uint16_t>(bytes, 96), 0x104);
  EXPECT_EQ(at<float>(bytes, 98), 1.0f);
  EXPECT_EQ(at<float>(bytes, 102), 1.0f);
  EXPECT_EQ(at<float>(bytes, 106), 0.0625f);
  EXPECT_EQ(at<float>(bytes, 110), 0.25f);
  EXPECT_EQ(at<int32_t>(bytes, 114), 0);

  CDiagramControl loaded;
  ASSERT_TRUE(loaded.loadFile(wide(path).c_str()));
  EXPECT_EQ(loaded.style, 0x104u);
  EXPECT_EQ(loaded.span[0], 2.0f);
  EXPECT_EQ(loaded.offset[1], -1.0f);
  ASSERT_EQ(loaded.getNumPoints(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(loaded.curve.points[i].x, saved.curve.points[i].x) << i;
    EXPECT_EQ(loaded.curve.points[i].y, saved.curve.points[i].y) << i;
    EXPECT_EQ(loaded.curve.points[i].flags, saved.curve.points[i].flags) << i;
    // The stored positions come back bit for bit, but the values are computed from them with span
    // and offset, so these are compared with a tolerance.
    EXPECT_NEAR(loaded.values[i].x, kTwoKeys[size_t(i)].x, 1e-6) << i;
  }

  // Into a spline-mode control the keys become the knots.
  CDiagramControl spline;
  spline.setStyle(0x200);
  ASSERT_TRUE(spline.loadFile(wide(path).c_str()));
  // The control keeps its own 0x200 and takes over the 0x104 of the file. Only the two keys become
  // knots; their four handles are dropped.
  EXPECT_EQ(spline.style, 0x304u);
  ASSERT_EQ(spline.getNumPoints(), 2);
  EXPECT_FLOAT_EQ(spline.getKnot(0).x, 0.1f);
  EXPECT_FLOAT_EQ(spline.getKnot(1).y, 0.85f);
  EXPECT_NEAR(spline.values[1].x, 0.7f, 1e-6);
}

TEST_F(DiagramTest, ASplineDiagramSaves202BytesAndSwitchesABezierControlToSplineMode) {
  CDiagramControl saved;
  saved.setStyle(0x200);
  setPoints(saved, kKnots);
  const std::string path = folder + "spline.dgm";
  ASSERT_TRUE(saved.saveFile(wide(path).c_str()));
  const std::vector<uint8_t> bytes = readBytes(path);
  // Three points put the style at 60 and the int after the four floats at 78. It is 1 here, where
  // the Bezier file has 0, and is followed by the length 112: two splines of 56 bytes, each with 8
  // bytes ahead of three 16-byte knots. The closing 0 at 198 completes the 202 bytes.
  ASSERT_EQ(bytes.size(), 202u);
  EXPECT_EQ(at<int32_t>(bytes, 4), 3);
  EXPECT_EQ(at<int32_t>(bytes, 78), 1);
  EXPECT_EQ(at<int32_t>(bytes, 82), 112);
  EXPECT_EQ(at<int32_t>(bytes, 86), 3);
  EXPECT_EQ(at<float>(bytes, 86 + 8 + 16 + 12), 0.5f) << "the x spline's second knot value";
  EXPECT_EQ(at<int32_t>(bytes, 142), 3);
  EXPECT_EQ(at<float>(bytes, 142 + 8 + 32 + 12), 0.5f) << "the y spline's third knot value";
  EXPECT_EQ(at<int32_t>(bytes, 198), 0);

  CDiagramControl again;
  again.setStyle(0x200);
  ASSERT_TRUE(again.loadFile(wide(path).c_str()));
  // After loading, 0x100 is set as well, although the file was saved with style 0x200. The control
  // that starts with style 0 below ends at the same 0x300.
  EXPECT_EQ(again.style, 0x300u);
  ASSERT_EQ(again.getNumPoints(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(again.getKnot(i).x, kKnots[size_t(i)].x);
    EXPECT_EQ(again.getKnot(i).y, kKnots[size_t(i)].y);
  }

  CDiagramControl* c = make(0);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kTwoKeys);
  take();
  Win32Test::queueFileName(wide(path));
  SendMessageW(c->hwnd, WM_COMMAND, MultiPoint::kCmdLoad, 0);
  EXPECT_EQ(take(), (Notes{{7, 1}, {6, 0}}));
  EXPECT_EQ(c->style, 0x300u);
  EXPECT_EQ(c->getNumPoints(), 3);
  EXPECT_NEAR(c->evaluate(0.5f), 0.75f, 1e-6);
  const std::vector<Win32Test::ShownFileDialog> dialogs = Win32Test::shownFileDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].save);
  EXPECT_EQ(dialogs[0].owner, parent.hwnd) << "the top-level ancestor";
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].second, u"*.dgm");
  EXPECT_EQ(dialogs[0].defExt, u"dgm");

  // The save command writes what the menu's load read.
  const std::string copy = folder + "copy.dgm";
  Win32Test::queueFileName(wide(copy));
  SendMessageW(c->hwnd, WM_COMMAND, MultiPoint::kCmdSave, 0);
  std::vector<uint8_t> copied = readBytes(copy);
  ASSERT_EQ(copied.size(), 202u);
  // The style lies behind 8 bytes of header, 36 of points and 16 of spans and offsets, at offset
  // 60.
  EXPECT_EQ(at<uint16_t>(copied, 24 + 36), 0x300);
}

TEST_F(DiagramTest, ABrokenFileIsRefusedAndTheCurveStays) {
  CDiagramControl source;
  source.setStyle(0x200);
  setPoints(source, kKnots);
  const std::string good = folder + "good.dgm";
  ASSERT_TRUE(source.saveFile(wide(good).c_str()));
  const std::vector<uint8_t> spline = readBytes(good);
  CDiagramControl bezier;
  setPoints(bezier, kTwoKeys);
  const std::string twoKeys = folder + "keys.dgm";
  ASSERT_TRUE(bezier.saveFile(wide(twoKeys).c_str()));
  const std::vector<uint8_t> keys = readBytes(twoKeys);

  // The bytes are taken by value, so each case changes its own copy and the two sources stay
  // intact. Calls can be nested to change two fields.
  auto withInt = [](std::vector<uint8_t> bytes, size_t offset, int32_t v) {
    memcpy(bytes.data() + offset, &v, 4);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each case should fail for one reason only. The count of 7 makes the file 12 bytes too short.
  // The cut at 150 falls in the second spline, which starts at 142, and the cut at 30 in the
  // second point. For differing knot counts the length is lowered from 112 to 96 as well, one knot
  // of 16 bytes less, so that it agrees with counts of 3 and 2.
  const Case cases[] = {
      {"wrong magic", withInt(keys, 0, 0xDC01)},
      {"n = -1", withInt(keys, 4, -1)},
      {"n = 1000000", withInt(keys, 4, 1000000)},
      {"n one too many", withInt(keys, 4, 7)},
      {"cut inside the spline chunk", std::vector<uint8_t>(spline.begin(), spline.begin() + 150)},
      {"cut inside a point", std::vector<uint8_t>(keys.begin(), keys.begin() + 30)},
      {"negative knot count", withInt(spline, 86, -3)},
      {"knot counts differ", withInt(withInt(spline, 142, 2), 82, 96)},
  };
  CDiagramControl* c = make(0);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  // A span of 2 differs from what the files hold, so a load that changed the view before finding
  // the fault would be noticed. The same control goes through all cases, so damage from one would
  // also show in the next.
  c->setRange(0, 0.0f, 2.0f, false, true);
  for (const Case& k : cases) {
    const std::string path = folder + "broken.dgm";
    writeBytes(path, k.bytes);
    take();
    const size_t mark = KyxTest::logMark();
    EXPECT_FALSE(c->loadFile(wide(path).c_str())) << k.name;
    EXPECT_EQ(KyxTest::logSince(mark), "[ERROR] Diagram control: Invalid file\n") << k.name;
    EXPECT_EQ(take(), Notes{}) << k.name;
    EXPECT_EQ(c->style, 0u) << k.name;
    EXPECT_EQ(c->span[0], 2.0f) << k.name;
    ASSERT_EQ(c->getNumPoints(), 3) << k.name;
    EXPECT_EQ(c->curve.points.count, 3) << k.name;
    EXPECT_FLOAT_EQ(c->values[1].y, 0.75f) << k.name;
  }
  const size_t mark = KyxTest::logMark();
  EXPECT_FALSE(c->loadFile(wide(folder + "missing.dgm").c_str()));
  EXPECT_FALSE(c->saveFile(wide(folder + "no/such/folder/x.dgm").c_str()));
  EXPECT_EQ(KyxTest::logSince(mark),
            "[ERROR] Diagram control: Invalid file\n[ERROR] Diagram control: Can't write to file\n");
}

TEST_F(DiagramTest, ThePictureShowsZeroLinesKnotsCurveAndLabels) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  setPoints(*c, kKnots);
  c->selection[1] = 1;
  c->redraw();
  const Win32Test::Picture picture = Win32Test::captureWindow(c->hwnd, false);
  ASSERT_EQ(picture.width, 300);
  ASSERT_EQ(picture.height, 200);
  const char* dir = std::getenv("KYX_SCREENSHOT_DIR");
  // The picture goes to the folder named in the environment, or to the temporary folder if the
  // variable is unset or empty.
  const std::string shots = dir && *dir ? std::string(dir) + "/" : ::testing::TempDir();
  EXPECT_TRUE(Win32Test::writePng(picture, shots + "kyx_diagram_control.png"));

  auto red = [](COLORREF c) { return int(c & 0xFF); };
  auto blue = [](COLORREF c) { return int((c >> 16) & 0xFF); };
  int white = 0;
  for (int y = 20; y < 180; ++y)
    for (int x = 240; x < 290; ++x) white += picture.at(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 50 * 160 / 4) << "white between the grid lines";
  int blackColumn = 0, blackRow = 0;
  // The zero lines run along the left column and the bottom row of this view. The limits leave 10
  // pixels for whatever is drawn across them.
  for (int y = 0; y < 200; ++y) blackColumn += picture.at(0, y) == 0;
  for (int x = 0; x < 300; ++x) blackRow += picture.at(x, 199) == 0;
  EXPECT_GE(blackColumn, 190);
  EXPECT_GE(blackRow, 290);
  EXPECT_EQ(picture.at(75, 149), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(picture.at(150, 49), COLORREF(0xFF00FF));
  EXPECT_EQ(picture.at(225, 99), GetSysColor(COLOR_BTNSHADOW));
  for (int x = 80; x <= 220; ++x) {
    // Columns within 5 pixels of a knot are skipped, since its mark can cover the curve there.
    if (std::abs(x - 75) <= 5 || std::abs(x - 150) <= 5 || std::abs(x - 225) <= 5) continue;
    bool curve = false;
    for (int y = 0; y < 200 && !curve; ++y) curve = blue(picture.at(x, y)) - red(picture.at(x, y)) > 100;
    EXPECT_TRUE(curve) << "column " << x;
  }
  auto labelGrey = [](COLORREF c) {
    // Labels are recognized as neutral greys from 0xAA to 0xB4. The two areas searched below don't
    // overlap, so a label near the corner isn't counted for both axes.
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return r == g && g == b && r >= 0xAA && r <= 0xB4;
  };
  int left = 0, bottom = 0;
  for (int y = 0; y < 185; ++y)
    for (int x = 1; x < 40; ++x) left += labelGrey(picture.at(x, y));
  for (int y = 170; y < 199; ++y)
    for (int x = 40; x < 300; ++x) bottom += labelGrey(picture.at(x, y));
  EXPECT_GT(left, 10) << "labels of the y axis";
  EXPECT_GT(bottom, 10) << "labels of the x axis";

  // Disabled: the dark background and no band.
  auto cyan = [](const Win32Test::Picture& p) {
    int n = 0;
    for (COLORREF c : p.pixels)
      n += (c & 0xFF) < 0x20 && ((c >> 8) & 0xFF) > 0xE0 && ((c >> 16) & 0xFF) > 0xE0;
    return n;
  };
  // The band covers 0.2 of the width, 60 columns by 200 rows, and a quarter of those pixels must
  // be cyan.
  c->setBand(0.4f, 0.6f);
  // The grid subtracts modulo 256, so the band shows only between its lines.
  EXPECT_GT(cyan(Win32Test::captureWindow(c->hwnd, false)), 60 * 200 / 4);
  // The band stays set, so its absence from the next picture comes from the disabled state alone.
  EnableWindow(c->hwnd, FALSE);
  c->redraw();
  const Win32Test::Picture disabled = Win32Test::captureWindow(c->hwnd, false);
  EXPECT_EQ(cyan(disabled), 0);
  int dark = 0;
  for (COLORREF px : disabled.pixels) dark += px == 0x505050;
  EXPECT_GT(dark, 300 * 200 / 4);
}

}  // namespace
