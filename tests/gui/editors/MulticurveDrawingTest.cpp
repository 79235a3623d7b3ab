// The multi-curve editor's picture, painted onto a recording paint structure. Expected pixels come from the
// drawing rules: background 0x606060 (96), grid 0xFFFFFF, a grid line of level L spaced s pixels adds
// int((255 - 96) * E / 255) with E = int((s - 1) / 2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/kit/UIMetrics.h"
#include "tests/gui/editors/EditorTestSupport.h"

namespace {

using DrawnEditor = KestrixMulticurveEditor;

constexpr auto Line = EkvRamps::Linear;
constexpr auto Free = EkvRamps::BezierFree;
constexpr auto InHandle = EkvRamps::BezierInHandle;
constexpr auto OutHandle = EkvRamps::BezierOutHandle;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class MulticurveDrawing : public ::testing::Test, public EditorFixture {
 protected:
  RecordingPaint& paint() {
    target = RecordingPaint();
    editor->OnPaint(&target);
    return target;
  }
  Rgb at(int x, int y) const {
    const LmUtils::RGB24& p = editor->pixels[y * editor->width + x];
    return {p.r, p.g, p.b};
  }
  Rgb shown(int x, int y) const {
    const int v = const_cast<RecordingPaint&>(target).GetPixel(x, y);
    return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
  }
  // The buffer filled with the background, for the rasteriser on its own.
  void blank() {
    editor->pixels.setSize(editor->width * editor->height);
    for (LmUtils::RGB24& p : editor->pixels) p = {96, 96, 96};
  }
  std::vector<std::string> labelsAlongTheTop(const RecordingPaint& p) const {
    std::vector<std::string> out;
    for (const RecordingPaint::Call* c : p.all("Text"))
      if (c->args[1] == 0 && c->text != "0") out.push_back(c->text);
    return out;
  }
  RecordingPaint target;
};

TEST_F(MulticurveDrawing, UnitViewGridLinesAndLabels) {
  // x 0 .. 1 over 400 columns: step 0.01. Column 200 (x 0.5) is level 50, spaced 200: E 99, +61 -> 157.
  // Column 220 (0.55) level 5, spaced 20: E 9, +5. Column 240 (0.6) level 10, spaced 40: E 19, +11.
  RecordingPaint& p = paint();
  ASSERT_EQ(p.all("ImageRGB").size(), 1u);
  EXPECT_EQ(p.all("ImageRGB")[0]->args, (std::vector<int>{0, 0, 400, 300}));
  const struct {
    int x;
    int value;
  } columns[] = {{199, 96}, {200, 157}, {220, 101}, {240, 107}};
  for (const auto& c : columns) EXPECT_EQ(shown(c.x, 100), (Rgb{c.value, c.value, c.value})) << c.x;
  // The label of the level-50 line, three pixels right of it, fully in the text colour.
  const RecordingPaint::Call* half = p.text("0.5", 203, 0);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->textColour, 0x000000);
  EXPECT_EQ(half->fontSize, 8);
  EXPECT_EQ(half->textBackground, -1);
  EXPECT_EQ(labelsAlongTheTop(p), std::vector<std::string>{"0.5"});
  // The zero labels of both axes.
  EXPECT_NE(p.text("0", 0, 0), nullptr);
  EXPECT_NE(p.text("0", 0, 300), nullptr);
}

TEST_F(MulticurveDrawing, WideViewsLabelInThousands) {
  // 2500 wide: step 10; level-50 lines every 500 at columns 80, 160, 240, 320 (6.25 units a column).
  show(1250.0f, 0.5f, 2500.0f, 1.0f);
  RecordingPaint& p = paint();
  EXPECT_EQ(labelsAlongTheTop(p), (std::vector<std::string>{"0.5K", "1.0K", "1.5K", "2.0K"}));
  EXPECT_NE(p.text("0.5K", 83, 0), nullptr);
  EXPECT_NE(p.text("1.5K", 243, 0), nullptr);
}

TEST_F(MulticurveDrawing, FaintLevelsFadeTheirLabels) {
  // 9.9 wide: step 0.01. Level 50 spaced 20.2: E 9, o = 8 * 9/255 - 0.25 = 0.032, 96 * 0.968 -> 92.
  // Level 100 spaced 40.4: E 19, o = 0.346, 96 * 0.654 -> 62.
  show(0.0f, 0.5f, 9.9f, 1.0f);
  RecordingPaint& p = paint();
  const struct {
    const char* text;
    int32_t colour;
  } cases[] = {{"0.5", 0x5C5C5C}, {"1", 0x3E3E3E}};
  for (const auto& c : cases) {
    const RecordingPaint::Call* found = nullptr;
    for (const RecordingPaint::Call* t : p.all("Text"))
      if (t->text == c.text && t->args[1] == 0) found = t;
    ASSERT_NE(found, nullptr) << c.text;
    EXPECT_EQ(found->textColour, c.colour) << c.text;
  }
}

TEST_F(MulticurveDrawing, AxesOutOfViewRunAlongTheNearestBorder) {
  show(5.0f, 5.0f, 2.0f, 2.0f);
  paint();
  for (int x : {110, 210}) {
    const Rgb c = at(x, 299);
    EXPECT_GE(c.r, 200) << x;
    EXPECT_LE(c.g, 40) << x;
    EXPECT_LT(at(x, 298).r, 150) << x;
  }
  for (int y : {40, 140}) {
    const Rgb c = at(1, y);
    EXPECT_GE(c.g, 200) << y;
    EXPECT_LE(c.r, 40) << y;
  }
}

TEST_F(MulticurveDrawing, SplatSharesTheColourAmongFourPixels) {
  blank();
  editor->splat(10.25f, 20.5f, 0x0000FF);
  // Weights 0.375 and 0.125 in each row: int(96 * 0.625) + int(255 * 0.375) and int(96 * 0.875) + int(31.9).
  EXPECT_EQ(at(10, 20), (Rgb{60, 60, 155}));
  EXPECT_EQ(at(11, 20), (Rgb{84, 84, 115}));
  EXPECT_EQ(at(10, 21), (Rgb{60, 60, 155}));
  EXPECT_EQ(at(11, 21), (Rgb{84, 84, 115}));
  EXPECT_EQ(at(12, 20), (Rgb{96, 96, 96}));
  // Off the buffer nothing is drawn; on its last column only the pixels inside are.
  editor->splat(-0.5f, 3.0f, 0x0000FF);
  EXPECT_EQ(at(0, 3), (Rgb{96, 96, 96}));
  editor->splat(399.5f, 299.0f, 0xFF0000);
  EXPECT_EQ(at(399, 299), (Rgb{48 + 127, 48, 48}));
}

TEST_F(MulticurveDrawing, SegmentsAreClippedToTheBuffer) {
  blank();
  // Pixel (200, 150) to (600, 150): clipped at column 399, 398 samples spread over the whole 400 pixels.
  editor->drawSegment(0.5f, 0.5f, 1.5f, 0.5f, 0x0000FF);
  EXPECT_EQ(at(200, 150), (Rgb{0, 0, 255}));
  // The last sample inside, 398.995: weight 0.995 on column 399.
  EXPECT_EQ(at(399, 150), (Rgb{0, 0, 253}));
  EXPECT_EQ(at(199, 150), (Rgb{96, 96, 96}));
  // Entirely outside, and shorter than a pixel: nothing.
  blank();
  editor->drawSegment(1.5f, 0.5f, 2.5f, 0.6f, 0x0000FF);
  editor->drawSegment(0.5f, 0.5f, 0.501f, 0.5f, 0x0000FF);
  for (int x : {0, 200, 399}) EXPECT_EQ(at(x, 150), (Rgb{96, 96, 96})) << x;
}

TEST_F(MulticurveDrawing, TheCurveIsDrawnInItsColour) {
  load({{Line, 0.0f, 0.0f}, {Line, 1.0f, 1.0f}});
  paint();
  // The sample at column 200 lands on pixel (200, 150) whole; the next, (200.5, 149.625), gives it back a
  // weight of 0.3125 of the same blue: int(255 * 0.6875) + int(255 * 0.3125).
  EXPECT_EQ(shown(200, 150), (Rgb{0, 0, 254}));
}

TEST_F(MulticurveDrawing, PointsAndHandles) {
  load({{Line, 0.0f, 0.0f},
        {InHandle, 0.4f, 0.5f},
        {Free, 0.5f, 0.5f},
        {OutHandle, 0.6f, 0.5f},
        {Line, 1.0f, 1.0f}});
  curve().selected[2] = true;
  RecordingPaint& p = paint();
  const float scale = getUIMetrics().getScale();
  const int key = int(scale * 6), handle = int(scale * 4);
  const auto circles = p.all("Circle");
  ASSERT_EQ(circles.size(), 5u);
  const struct {
    int x, y, r;
    int32_t colour;
  } expected[] = {{0, 300, key, 0xA0A0A0},
                  {160, 150, handle, 0xA0A0A0},
                  {200, 150, key, 0xFA0B76},
                  {240, 150, handle, 0xA0A0A0},
                  {400, 0, key, 0xA0A0A0}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(circles[i]->args, (std::vector<int>{expected[i].x, expected[i].y, expected[i].r})) << i;
    EXPECT_EQ(circles[i]->fill, expected[i].colour) << i;
    EXPECT_EQ(circles[i]->line, expected[i].colour) << i;
  }
  const auto lines = p.all("Line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->args, (std::vector<int>{160, 150, 200, 150}));
  EXPECT_EQ(lines[1]->args, (std::vector<int>{240, 150, 200, 150}));
  EXPECT_EQ(lines[0]->line, 0xA0A0A0);
}

TEST_F(MulticurveDrawing, ScaleFrameAndRubberBand) {
  load({{Line, 0.25f, 0.25f}, {Line, 0.75f, 0.75f}});
  curve().selected[0] = curve().selected[1] = true;
  editor->scaleMode = true;
  RecordingPaint& p = paint();
  // Selection pixels (100, 225) to (300, 75), widened by the point radius 6; handles 5 further out.
  const auto lines = p.all("Line");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]->args, (std::vector<int>{94, 69, 306, 69}));
  EXPECT_EQ(lines[2]->args, (std::vector<int>{306, 231, 94, 231}));
  EXPECT_EQ(lines[0]->line, 0xC0C0C0);
  const auto circles = p.all("Circle");
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_EQ(circles[2]->args, (std::vector<int>{89, 236, 5}));
  EXPECT_EQ(circles[3]->args, (std::vector<int>{311, 64, 5}));
  EXPECT_EQ(circles[3]->fill, 0xC0C0C0);

  editor->state = DrawnEditor::RubberBand;
  editor->bandStartX = 10.7f;
  editor->bandStartY = 20.2f;
  editor->bandEndX = 50.9f;
  editor->bandEndY = 60.5f;
  const auto band = paint().all("Line");
  ASSERT_EQ(band.size(), 4u);
  EXPECT_EQ(band[0]->args, (std::vector<int>{10, 20, 50, 20}));
  EXPECT_EQ(band[1]->args, (std::vector<int>{50, 20, 50, 60}));
  EXPECT_EQ(paint().all("Circle").size(), 2u) << "no frame handles while a band is drawn";
}

TEST_F(MulticurveDrawing, InactiveEditorShowsTheNoticeAndResetsTheView) {
  control->settings.rangeStart = 0.25f;
  control->settings.rangeEnd = 0.75f;
  editor->Enable(false);
  RecordingPaint& p = paint();
  // No band over columns 100 .. 299: column 150 (no grid line) keeps the inactive grey.
  EXPECT_EQ(shown(150, 100), (Rgb{64, 64, 64}));
  const auto texts = p.all("Text");
  ASSERT_EQ(texts.size(), 1u) << "the notice alone, no labels";
  const int w = 6 * int(texts[0]->text.size());
  EXPECT_EQ(texts[0]->args, (std::vector<int>{(400 - w) / 2, (300 - 13) / 2, 0}));
  EXPECT_EQ(texts[0]->textColour, 0x9F9F9F);
  EXPECT_EQ(texts[0]->fontSize, 40);
  EXPECT_EQ(texts[0]->fontWeight, 2);
  EXPECT_EQ(control->centerX, 0.0f);
  EXPECT_EQ(control->centerY, 0.0f);
  EXPECT_EQ(control->viewWidth, 2.0f);
  EXPECT_EQ(control->viewHeight, 2.0f);
  // Every paint resets it.
  show(3.0f, 3.0f, 1.0f, 1.0f);
  paint();
  EXPECT_EQ(control->viewWidth, 2.0f);
  EXPECT_EQ(control->centerX, 0.0f);
}

TEST_F(MulticurveDrawing, TheRangeBandFillsItsColumnsWhenActive) {
  control->settings.rangeStart = 0.25f;
  control->settings.rangeEnd = 0.75f;
  paint();
  EXPECT_EQ(shown(99, 100), (Rgb{96, 96, 96}));
  EXPECT_EQ(shown(101, 100), (Rgb{0x5E, 0x8E, 0x84}));
  EXPECT_EQ(shown(299, 100), (Rgb{0x5E, 0x8E, 0x84}));
  EXPECT_EQ(shown(301, 100), (Rgb{96, 96, 96}));
  // The level-50 line at column 200 inside the band: + int((255 - channel) * 99 / 255).
  EXPECT_EQ(shown(200, 100), (Rgb{0x5E + 62, 0x8E + 43, 0x84 + 47}));
}

TEST_F(MulticurveDrawing, TheBackBufferLivesFromOnePaintToTheNextUntilAResize) {
  handler.memoryPaints = true;
  RecordingPaint& p = paint();
  EXPECT_EQ(handler.memoryPaintsMade, 1);
  EXPECT_TRUE(p.all("ImageRGB").empty()) << "drawn into the back buffer";
  ASSERT_EQ(p.all("CopyFrom").size(), 1u);
  EXPECT_EQ(p.copiedFrom, editor->backBuffer);
  paint();
  EXPECT_EQ(handler.memoryPaintsMade, 1);
  editor->OnSize(400, 300);
  EXPECT_EQ(handler.memoryPaintsDeleted, 1);
  paint();
  EXPECT_EQ(handler.memoryPaintsMade, 2);
  editor->OnDestroy();
  EXPECT_EQ(handler.memoryPaintsDeleted, 2);
  EXPECT_EQ(editor->backBuffer, nullptr);
}

}  // namespace
