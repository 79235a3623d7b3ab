// The colour strip of a curve control, driven through its handlers without X. The control is 400 wide and
// shows x 0 .. 1, so key position p sits at pixel column 400 p.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KitExpandWindow.h"
#include "gui/kit/UIMetrics.h"
#include "kyxutils/ClipboardText.h"
#include "tests/gui/editors/EditorTestSupport.h"

namespace {

using Strip = KestrixColorGradient;

// One ramp key as the tests write it; load turns r, g and b into the array that addKey takes.
struct Key {
  float position, r, g, b;
};

// Keeps the change codes in the order they arrive. The tests expect 0 when a key is pressed, 1
// while it changes, 2 at the end of the gesture, and a lone 3 for an edit done in one step, such
// as a paste or a deletion.
class RampRecorder : public RecordingIntegrator {
 public:
  void rampChanged(EkvRamps::ColorRamp*, int code) override { rampCodes.push_back(code); }
  std::vector<int> rampCodes;
};

// Records the colours it is opened with and answers as the host picker does when the user picks `pick` and
// presses OK: the new colour (0), the colour at opening (1), the new colour again (2).
class PickingSelector : public KestrixColorGradientColorSelectorInterface {
 public:
  void selectColor(KestrixColorGradient* owner, const float rgb[3]) override {
    opened.push_back({rgb[0], rgb[1], rgb[2]});
    // Without an answer the selector only records the opening colour and leaves the ramp alone.
    if (!answer) return;
    // Copied before the first call, so the opening colour stays the same even if rgb points at
    // values that the calls below change.
    const float before[3] = {rgb[0], rgb[1], rgb[2]};
    owner->setSelectedKeysColor(pick, 0, false);
    owner->setSelectedKeysColor(before, 1, false);
    owner->setSelectedKeysColor(pick, 2, false);
  }
  std::vector<std::vector<float>> opened;
  bool answer = false;
  float pick[3] = {0.2f, 0.4f, 0.6f};
};

// Holds a real control and its strip under a parent window with a recording handler. Tests call
// the strip's event handlers directly, then read the ramp, the drag state, the recorded codes and
// the recorded drawing. strip is a plain pointer taken from control, so a test that replaces
// control must fetch it again and, where it needs them, attach the integrator and selector anew.
class ColorGradient : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.setClassName("Frame");
    parent.Create(&handler, nullptr, "parent", 0x1605, 0, 0, 0, 0, 800, 600, -1, -1);
    control = make(true);
    strip = control->gradient;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // strip.
    ASSERT_NE(strip, nullptr);
    control->addIntegrator(&integrator);
    strip->colorSelector = &selector;
    show(0.5f, 1.0f);
  }
  void TearDown() override {
    // The control goes first, while the parent window it was created in still exists.
    control.reset();
    parent.DestroyWnd();
    // Empties the clipboard so that text copied by one test does not reach the next.
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  std::unique_ptr<KestrixCurveControl> make(bool hasEditor) {
    auto c = std::make_unique<KestrixCurveControl>();
    EXPECT_EQ(c->create(KestrixCurveControl::DisplaySettings(), &handler, "Curve", &parent, 0, 0, 400, 375,
                        hasEditor, true, nullptr, nullptr),
              0);
    return c;
  }
  // The view covers cx - w / 2 to cx + w / 2, so x lands on pixel 400 * (x - cx + w / 2) / w. With
  // cx 0.5 and w 2, x 0.75 lands on 400 * 1.25 / 2 = 250.
  void show(float cx, float w) {
    control->centerX = cx;
    control->viewWidth = w;
  }
  void load(std::initializer_list<Key> keys) {
    EkvRamps::ColorRamp r;
    for (const Key& k : keys) {
      const float rgb[3] = {k.r, k.g, k.b};
      r.addKey(k.position, rgb);
    }
    control->setColorRamp(r, false, false);
    // Puts the view back to 0 .. 1, so a case in a loop does not inherit the zoom of the one
    // before it.
    show(0.5f, 1.0f);
  }
  // A key's position is the d of its segment in the positions curve; its colour parts lie at the
  // same index in red, green and blue.
  float position(int i) const { return strip->ramp.positions.segments[i].d; }
  std::vector<bool> selection() const {
    return std::vector<bool>(strip->ramp.selected.begin(), strip->ramp.selected.end());
  }
  RecordingPaint paint() {
    RecordingPaint p;
    strip->OnPaint(&p);
    return p;
  }

  RecordingHandler handler;
  struct : KYXGUI::GenWnd {
    // The parent is a member of the fixture and lives as long as it does, so releasing it frees
    // nothing.
    void Release() override {}
  } parent;
  std::unique_ptr<KestrixCurveControl> control;
  Strip* strip = nullptr;
  RampRecorder integrator;
  PickingSelector selector;
};

// The keys sit at pixels 0, 100, 200, 300 and 400 of the default view. All values are exact binary
// fractions, which lets tests compare colours taken from them without a tolerance.
const std::initializer_list<Key> kFive = {{0.0f, 0.0f, 0.0f, 0.0f},
                                          {0.25f, 0.5f, 0.25f, 0.125f},
                                          {0.5f, 0.5f, 0.5f, 0.5f},
                                          {0.75f, 1.0f, 0.0f, 0.5f},
                                          {1.0f, 1.0f, 1.0f, 1.0f}};

TEST_F(ColorGradient, TheControlMakesItsStrip) {
  EXPECT_EQ(control->getColorRamp(), &strip->ramp);
  EXPECT_EQ(strip->owner, control.get());
  EXPECT_EQ(strip->captureWindow, strip);
  EXPECT_EQ(strip->clientWidth, 400);
  const float s = getUIMetrics().getScale();
  EXPECT_EQ(strip->clientHeight, int(50 * s));
  EXPECT_EQ(strip->ramp.mode, 7);
  EXPECT_EQ(strip->ramp.positions.flags, 10);
  EXPECT_EQ(strip->ramp.red.flags, 6);
  // Zooming to the extents takes in the ramp's keys.
  load({{0.2f, 0, 0, 0}, {0.6f, 1, 1, 1}});
  control->zoomExtents();
  // The keys span 0.2 to 0.6: the centre is 0.4, and the span of 0.4 is widened by 15 percent to
  // 0.46.
  EXPECT_FLOAT_EQ(control->centerX, 0.4f);
  EXPECT_FLOAT_EQ(control->viewWidth, 0.4f * 1.15f);
}

// Three pixels of travel still count as a click; the drag test below moves four and gets a drag.
// The click reports its start and end (0, 2) but no change, and each capture is matched by a
// release.
TEST_F(ColorGradient, PressAndReleaseWithinThreePixelsMovesNothing) {
  load(kFive);
  strip->OnLButtonDown(100, 10, 0, 0);
  EXPECT_EQ(strip->dragState, Strip::KeyPressed);
  EXPECT_EQ(selection(), (std::vector<bool>{false, true, false, false, false}));
  strip->OnMouseMove(103, 10, 0, 0);
  EXPECT_EQ(strip->dragState, Strip::KeyPressed);
  strip->OnLButtonUp(103, 10, 0, 0);
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{0, 2}));
  EXPECT_FLOAT_EQ(position(1), 0.25f);
  EXPECT_EQ(handler.captures, 1);
  EXPECT_EQ(handler.releases, 1);
}

TEST_F(ColorGradient, DraggingAKeyConfinesTheCursorAndMovesTheSelection) {
  load(kFive);
  strip->OnLButtonDown(100, 10, 0, 0);
  strip->OnLButtonDown(300, 10, 1, 0);  // a second press while pressed changes nothing
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_EQ(clip.left, handler.screenOrigin.x);
  strip->OnMouseMove(104, 10, 0, 0);
  EXPECT_EQ(strip->dragState, Strip::DraggingKey);
  strip->OnMouseMove(110, 10, 0, 0);
  // The press was exactly on the key's pixel, so the key ends at the pointer: 110 / 400 = 0.275.
  EXPECT_FLOAT_EQ(position(1), 110.0f / 400.0f);
  strip->OnLButtonUp(110, 10, 0, 0);
  // Two moves give a single code 1, and the ignored second press adds no further 0.
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{0, 1, 2}));
  GetClipCursor(&clip);
  EXPECT_EQ(clip.right, 65536) << "freed at the release";
}

// Losing the capture must undo the cursor confinement by itself, because no button release may
// follow.
TEST_F(ColorGradient, ALostCaptureFreesTheCursor) {
  load(kFive);
  strip->OnLButtonDown(100, 10, 0, 0);
  strip->OnCaptureChanged();
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_EQ(clip.right, 65536);
  EXPECT_FALSE(strip->captured);
}

TEST_F(ColorGradient, RubberBandSelectsTheKeysBetweenItsEnds) {
  // The keys sit at pixels 80, 160, 240 and 320. A press at 150 is far enough from 160 to start a
  // band instead of grabbing the key, and 150 to 250 encloses the middle two.
  load({{0.2f, 0, 0, 0}, {0.4f, 0, 0, 0}, {0.6f, 0, 0, 0}, {0.8f, 0, 0, 0}});
  strip->ramp.selected[3] = true;
  strip->OnLButtonDown(150, 10, 0, 0);
  EXPECT_EQ(strip->dragState, Strip::RubberBand);
  strip->OnMouseMove(250, 10, 0, 0);
  strip->OnLButtonUp(250, 10, 0, 0);
  // The band replaces the selection: key 3, selected beforehand and outside the band, is dropped.
  EXPECT_EQ(selection(), (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{2}));
}

TEST_F(ColorGradient, CopyOfTheSelectionPastesBackAsThoseKeys) {
  load(kFive);
  strip->ramp.selected[1] = strip->ramp.selected[3] = true;
  strip->OnCommand(Strip::kCopy, -1);
  // The text is a header, the key count, then position, red, green and blue per key with six
  // decimals.
  EXPECT_EQ(std::string(KYXUtils::getClipboardText().c_str()),
            "KyxGradient\n2\n0.250000 0.500000 0.250000 0.125000\n0.750000 1.000000 0.000000 0.500000\n");
  strip->OnCommand(Strip::kPaste, -1);
  // Pasting replaces the whole ramp, so five keys become the two that were copied.
  ASSERT_EQ(strip->ramp.count(), 2);
  EXPECT_FLOAT_EQ(position(0), 0.25f);
  EXPECT_FLOAT_EQ(position(1), 0.75f);
  EXPECT_FLOAT_EQ(strip->ramp.green.segments[0].d, 0.25f);
  EXPECT_FLOAT_EQ(strip->ramp.blue.segments[1].d, 0.5f);
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{3}));
  // Nothing selected: every key is copied.
  strip->OnCommand(Strip::kCopy, -1);
  EXPECT_EQ(std::string(KYXUtils::getClipboardText().c_str()).substr(0, 15), "KyxGradient\n2\n0");
}

TEST_F(ColorGradient, PasteTakesWhatIsCompleteAndRefusesForeignTexts) {
  // The stated count is only an upper limit: 3 with two complete keys gives two, and 3 with none
  // empties the ramp. Any white space separates values, and a wrong header or a count below one is
  // refused.
  const struct {
    const char* text;
    int keys;  // -1: the ramp stays as it was
  } cases[] = {
      {"KyxGradient\n3\n0.1 1 0 0\n0.9 0 0 1\n", 2},
      {"KyxGradient 3 0,1 1 0 0 0.9 0 0 1 0.5 1", 2},
      {"KyxGradient =1\n0.5 1 1 1\n", 1},
      {"KyxGradient\n3\n", 0},
      {"KyxGradien\n1\n0.5 1 1 1\n", -1},
      {"KyxDiagram\n1\n0.5 1 1\n", -1},
      {"KyxGradient\n0\n0.5 1 1 1\n", -1},
      {"KyxGradient\n-2\n0.5 1 1 1\n", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    load(kFive);
    // Cleared after load, so that only what the paste itself reports is compared; a refused paste
    // must report nothing.
    integrator.rampCodes.clear();
    KYXUtils::copyTextToClipboard(KYXUtils::KyxString(c.text));
    strip->OnCommand(Strip::kPaste, -1);
    EXPECT_EQ(strip->ramp.count(), c.keys < 0 ? 5 : c.keys) << c.text;
    EXPECT_EQ(integrator.rampCodes, c.keys < 0 ? std::vector<int>{} : std::vector<int>{3}) << c.text;
  }
  load(kFive);
  KYXUtils::copyTextToClipboard(KYXUtils::KyxString("KyxGradient 3 0,1 1 0 0 0.9 0 0 1 0.5 1"));
  strip->OnCommand(Strip::kPaste, -1);
  // Reading 0,1 as the two numbers 0 and 1 would put the first key at 0, so the 0.1 shows that the
  // comma is taken as a decimal point.
  EXPECT_FLOAT_EQ(position(0), 0.1f);
  EXPECT_FLOAT_EQ(strip->ramp.red.segments[0].d, 1.0f);
  EXPECT_FLOAT_EQ(strip->ramp.blue.segments[1].d, 1.0f);
}

TEST_F(ColorGradient, BackspaceDeletesTheSelectionAndAlwaysReports) {
  load(kFive);
  strip->OnKeyUp(8);
  EXPECT_EQ(strip->ramp.count(), 5);
  // Code 3 arrives although nothing was selected and no key went away.
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{3}));
  strip->ramp.selected[0] = strip->ramp.selected[4] = true;
  strip->OnKeyUp(8);
  strip->OnKeyUp(65);
  EXPECT_EQ(strip->ramp.count(), 3);
  // Three key-ups, two reports: key 65 neither deletes nor reports.
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{3, 3}));
}

TEST_F(ColorGradient, WheelZoomsAboutTheKeyUnderThePointer) {
  // +120: width 0.85; the key at 0.25 (pixel 100) would be at int(400 * 0.175 / 0.85) = 82 about the old
  // centre, so the centre moves by -18 pixels of the new width. -120: width 1.15, 113, +13 pixels.
  const struct {
    int rotation;
    float width, centre;
  } cases[] = {{120, 0.85f, 0.5f - 18 * 0.85f / 400}, {-120, 1.15f, 0.5f + 13 * 1.15f / 400}};
  for (const auto& c : cases) {
    load(kFive);
    // The pointer is two pixels off the key at 100, yet the key's own pixel is what stays fixed.
    // For +120 the centre becomes 0.46175, the view starts at 0.03675, and 400 * 0.21325 / 0.85 =
    // 100.35 is pixel 100 again.
    strip->OnMouseWheel(c.rotation, 102, 10);
    EXPECT_NEAR(control->viewWidth, c.width, 1e-5f) << c.rotation;
    EXPECT_NEAR(control->centerX, c.centre, 1e-5f) << c.rotation;
    EXPECT_EQ(strip->keyPixel(1), 100) << c.rotation;
  }
}

TEST_F(ColorGradient, DoubleClickAddsKeysOnlyInsideTheCurveBounds) {
  load({{0.0f, 0, 0, 0}, {1.0f, 1, 1, 1}});
  // Entries 0 and 2 limit x here, so the click at -0.25 is refused and the one at 0.75 is
  // accepted.
  control->settings.curveBounds[0] = 0.0f;
  control->settings.curveBounds[2] = 1.0f;
  show(0.5f, 2.0f);  // x -0.5 .. 1.5: pixel 50 is -0.25, pixel 250 is 0.75
  strip->OnLButtonDblClk(50, 10, 0, 0);
  EXPECT_EQ(strip->ramp.count(), 2);
  EXPECT_TRUE(selector.opened.empty());
  EXPECT_TRUE(integrator.rampCodes.empty());
  strip->OnLButtonDblClk(250, 10, 0, 0);
  ASSERT_EQ(strip->ramp.count(), 3);
  EXPECT_FLOAT_EQ(position(1), 0.75f);
  // The new key becomes the only selected one, so the selector that opens next works on it.
  EXPECT_EQ(selection(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{3}));
  ASSERT_EQ(selector.opened.size(), 1u);
  EXPECT_NEAR(selector.opened[0][0], 0.75f, 0.01f) << "the ramp's colour where the key goes";
}

TEST_F(ColorGradient, TheColourSelectorsOkSequenceLeavesTheNewColour) {
  load(kFive);
  selector.answer = true;
  strip->OnLButtonDblClk(200, 10, 0, 0);  // on the key at 0.5
  ASSERT_EQ(selector.opened.size(), 1u);
  EXPECT_EQ(selector.opened[0], (std::vector<float>{0.5f, 0.5f, 0.5f}));
  // No 3 in the list: a double click on an existing key adds none, and the codes are those of the
  // three colour calls.
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(strip->ramp.red.segments[2].d, 0.2f);
  EXPECT_FLOAT_EQ(strip->ramp.green.segments[2].d, 0.4f);
  EXPECT_FLOAT_EQ(strip->ramp.blue.segments[2].d, 0.6f);
  // The unselected neighbour keeps its red.
  EXPECT_FLOAT_EQ(strip->ramp.red.segments[1].d, 0.5f);
  // Cancel restores the ramp as it was when the dialog opened.
  const float other[3] = {1, 1, 0};
  strip->setSelectedKeysColor(other, 0, false);
  // With true as the last argument the passed colour is not applied: red returns to 0.5, the value
  // before the double click, rather than to the picked 0.2 or to 1.
  strip->setSelectedKeysColor(other, 1, true);
  EXPECT_FLOAT_EQ(strip->ramp.red.segments[2].d, 0.5f);
}

TEST_F(ColorGradient, ChangeColourOpensWithTheMeanOfTheSelection) {
  load(kFive);
  strip->OnCommand(Strip::kChangeColor, -1);
  EXPECT_TRUE(selector.opened.empty()) << "nothing selected";
  strip->ramp.selected[1] = strip->ramp.selected[2] = true;
  strip->OnCommand(Strip::kChangeColor, -1);
  ASSERT_EQ(selector.opened.size(), 1u);
  // Means of keys 1 and 2: (0.5 + 0.5) / 2, (0.25 + 0.5) / 2 and (0.125 + 0.5) / 2.
  EXPECT_EQ(selector.opened[0], (std::vector<float>{0.5f, 0.375f, 0.3125f}));
}

TEST_F(ColorGradient, ContextMenu) {
  load(kFive);
  strip->OnRButtonDown(100, 10, 0, 0);  // on a key, nothing selected
  // The right press does not select the key under it, so the entries 10000, 10005 and 10006 stay
  // disabled.
  EXPECT_EQ(handler.shownMenu, (std::vector<MenuItem>{{10000, false},
                                                      {0, true},
                                                      {10001, true},
                                                      {0, true},
                                                      {0, true},
                                                      {10002, true},
                                                      {10003, true},
                                                      {10005, false},
                                                      {10006, false},
                                                      {0, true},
                                                      {10004, true}}));
  strip->ramp.selected[0] = true;
  // Set before the press, because the menu is shown and answered inside OnRButtonDown.
  handler.menuChoice = Strip::kAddKey;
  strip->OnRButtonDown(150, 10, 0, 0);
  EXPECT_TRUE(handler.shownMenu[0].enabled);
  EXPECT_TRUE(handler.shownMenu[7].enabled);
  EXPECT_EQ(strip->ramp.count(), 6) << "the chosen item adds a key at the menu's point";
  // Pixel 150 is 150 / 400 = 0.375, which sorts between 0.25 and 0.5 and so becomes index 2.
  EXPECT_FLOAT_EQ(position(2), 0.375f);
}

TEST_F(ColorGradient, AStripThatMayNotEditIgnoresInputAndSaysWhy) {
  load(kFive);
  // A range is set so that a range bar would have something to show; its absence below is then due
  // to the disabled strip.
  control->settings.rangeStart = 0.25f;
  control->settings.rangeEnd = 0.75f;
  strip->Enable(false);
  strip->OnLButtonDown(100, 10, 0, 0);
  strip->OnKeyUp(8);
  strip->OnCommand(Strip::kSelectAll, -1);
  EXPECT_EQ(strip->dragState, Strip::Idle);
  EXPECT_EQ(selection(), std::vector<bool>(5, false));
  EXPECT_TRUE(integrator.rampCodes.empty());
  RecordingPaint p = paint();
  EXPECT_TRUE(p.all("Rect").empty()) << "no range bar";
  const auto texts = p.all("Text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->textColour, 0x9F9F9F);
  EXPECT_EQ(texts[0]->fontSize, 25);
  EXPECT_EQ(texts[0]->fontWeight, 2);
  // The recording paint counts six pixels per character, which gives the left edge of a centred
  // text.
  const int w = 6 * int(texts[0]->text.size());
  EXPECT_EQ(texts[0]->args[0], (400 - w) / 2);
}

TEST_F(ColorGradient, PaintingAppliesTheGammaColumnByColumn) {
  // Black at 0, white at 1: column 200 is x 0.5, 0.5 * 256 = 128; with gamma 2.2, 0.5^(1/2.2) = 0.7297,
  // * 256 = 186.8. A gamma that is no number shows black.
  const struct {
    float gamma;
    int32_t colour;
  } cases[] = {{1.0f, 0x808080}, {2.2f, 0xBABABA}, {std::nanf(""), 0x000000}};
  for (const auto& c : cases) {
    load({{0.0f, 0, 0, 0}, {1.0f, 1, 1, 1}});
    control->settings.gamma = c.gamma;
    RecordingPaint p = paint();
    const auto lines = p.all("Line");
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines[200]->args, (std::vector<int>{200, 0, 200, strip->clientHeight}));
    // The product is cut, not rounded: 186.8 becomes 186, 0xBA in each colour part.
    EXPECT_EQ(lines[200]->line, c.colour) << c.gamma;
  }
}

TEST_F(ColorGradient, KeyMarkersRangeBarAndBand) {
  load({{0.25f, 0, 0, 0}, {0.75f, 1, 1, 1}});
  strip->ramp.selected[1] = true;
  control->settings.rangeStart = 0.5f;
  control->settings.rangeEnd = 1.0f;
  RecordingPaint p = paint();
  const float s = getUIMetrics().getScale();
  // Half the marker's width. At scale 1, d is 6 and the strip 50 high, so the lower marker of the
  // key at pixel 100 runs from 94 to 106 with its tip at int(50 - 9.96) = 40.
  const float d = s * 6;
  const int H = strip->clientHeight;
  const auto polygons = p.all("Polygon");
  // Two triangles per key, the lower one first, so index 2 belongs to the second, selected key and
  // has the other fill.
  ASSERT_EQ(polygons.size(), 4u);
  EXPECT_EQ(polygons[0]->args, (std::vector<int>{int(100 - d), H, int(100 + d), H, 100, int(H - 1.66f * d)}));
  EXPECT_EQ(polygons[1]->args, (std::vector<int>{int(100 + d), 0, int(100 - d), 0, 100, int(1.66f * d)}));
  EXPECT_EQ(polygons[0]->fill, 0xA0A0A0);
  EXPECT_EQ(polygons[0]->line, 0x000000);
  EXPECT_EQ(polygons[2]->fill, 0xFA0B76);
  const auto bars = p.all("Rect");
  ASSERT_EQ(bars.size(), 1u);
  // The third number is a width: the range 0.5 to 1 starts at pixel 200 and is 200 wide.
  EXPECT_EQ(bars[0]->args, (std::vector<int>{200, 0, 200, int(10 * s)}));
  EXPECT_EQ(bars[0]->fill, 0x5E8E84);
  EXPECT_TRUE(p.all("Text").empty()) << "the editor shows the values";

  // A band being drawn turns columns 80 .. 99 into (1 - c) / 2: black left of the first key becomes 0.5,
  // 128.
  strip->dragState = Strip::RubberBand;
  // The start lies right of the end, as after a drag to the left; both end columns belong to the
  // band.
  strip->bandStartX = 99;
  strip->bandEndX = 80;
  const RecordingPaint banded = paint();
  const auto lines = banded.all("Line");
  EXPECT_EQ(lines[79]->line, 0x000000);
  EXPECT_EQ(lines[80]->line, 0x808080);
  EXPECT_EQ(lines[99]->line, 0x808080);
  // Only near black is asked for, since column 100 is the first key's pixel, where the ramp begins
  // to brighten.
  EXPECT_LT(lines[100]->line, 0x101010);
}

TEST_F(ColorGradient, WithoutAnEditorTheStripWritesTheViewsEnds) {
  control.reset();
  control = make(false);
  // The old strip went with the old control, so the pointer has to be fetched again.
  strip = control->gradient;
  show(0.5f, 1.0f);
  RecordingPaint p = paint();
  ASSERT_NE(p.text("0", 0, 0), nullptr);
  // Right-aligned: one character is six pixels wide, so the text starts at 394.
  ASSERT_NE(p.text("1", 400 - 6, 0), nullptr);
  EXPECT_EQ(p.text("1", 394, 0)->textBackground, 0x606060);
  EXPECT_EQ(strip->clientHeight, 375) << "the strip fills the control";
}

TEST_F(ColorGradient, TheTwinCarriesTheRampAndTheColourSelector) {
  control.reset();
  // Built directly instead of through make, which passes no expand allocator.
  control = std::make_unique<KestrixCurveControl>();
  control->create(KestrixCurveControl::DisplaySettings(), &handler, "Curve", &parent, 0, 0, 400, 375, true,
                  true, new KitExpandAllocator, nullptr);
  strip = control->gradient;
  // Selector, integrator and ramp are in place before toggleExpand, so that the twin can be
  // checked for all three.
  strip->colorSelector = &selector;
  control->addIntegrator(&integrator);
  load(kFive);
  control->toggleExpand();
  KestrixCurveControl* twin = control->expand->getControl();
  ASSERT_NE(twin->gradient, nullptr);
  EXPECT_EQ(twin->gradient->colorSelector, &selector);
  EXPECT_TRUE(twin->gradient->ramp.equals(strip->ramp));
  // While expanded, the control hands out the twin's ramp and the home strip refuses edits, so
  // there is one ramp to change at a time.
  EXPECT_EQ(control->getColorRamp(), &twin->gradient->ramp);
  EXPECT_FALSE(strip->editable());
  twin->gradient->ramp.selected[0] = true;
  twin->gradient->OnKeyUp(8);
  // An edit in the twin reaches the integrator added to the home control, and does so once.
  EXPECT_EQ(integrator.rampCodes, (std::vector<int>{3}));
  RecordingPaint p = paint();
  ASSERT_EQ(p.all("Text").size(), 1u) << "the home strip says it is shown expanded";
  control->toggleExpand();
  // Five keys less the one deleted in the twin; collapsing copies that result into the home strip.
  EXPECT_EQ(strip->ramp.count(), 4) << "the twin's ramp comes back";
  EXPECT_EQ(control->getColorRamp(), &strip->ramp);
}

}  // namespace
