// The off-screen canvas: its bitmap, the 11-bit blending of points, lines and ellipses, rectangles, the
// dashed frame and the byte-wise addition. Expected values follow new = old + (w * (c - old)) >> 11.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/win32/CIWnd.h"

namespace {

using Canvas = KYXUtils::CIWnd::Canvas;

constexpr COLORREF kWhite = 0xFFFFFF;

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(canvas.resizeCanvas(32, 24));
    canvas.fillRect(0, 0, 32, 24, 0);
  }
  void TearDown() override { canvas.release(); }

  // Every pixel that is not black.
  std::vector<std::pair<int, int>> lit() const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x)
        if (canvas.pixels[y * canvas.width + x] != 0) out.emplace_back(x, y);
    return out;
  }

  Canvas canvas;
};

TEST_F(CanvasTest, AZeroSizeGivesOnePixelAndTheSameSizeKeepsTheBitmap) {
  EXPECT_EQ(canvas.width, 32);
  EXPECT_NE(canvas.canvasFlags & Canvas::kDirty, 0);
  uint32_t* before = canvas.pixels;
  canvas.canvasFlags = 0;
  EXPECT_TRUE(canvas.resizeCanvas(32, 24));
  EXPECT_EQ(canvas.pixels, before);
  EXPECT_EQ(canvas.canvasFlags, 0) << "nothing was made again";
  ASSERT_TRUE(canvas.resizeCanvas(0, 10));
  EXPECT_EQ(canvas.width, 1);
  EXPECT_EQ(canvas.height, 1);
  EXPECT_NE(canvas.bitmap, nullptr);
  EXPECT_NE(canvas.canvasFlags & Canvas::kDirty, 0);
  ASSERT_TRUE(canvas.resizeCanvas(-4, 3));
  EXPECT_EQ(canvas.width, 1);
}

TEST_F(CanvasTest, APointSplatsOntoItsFourPixelsWithElevenBitWeights) {
  canvas.plotPoint(10.5f, 20.25f, kWhite);
  // Weights 0.375 and 0.125: w 768 and 256, so 255 * 768 >> 11 = 95 and 255 * 256 >> 11 = 31.
  EXPECT_EQ(canvas.pixel(10, 20), 0x5F5F5Fu);
  EXPECT_EQ(canvas.pixel(11, 20), 0x5F5F5Fu);
  EXPECT_EQ(canvas.pixel(10, 21), 0x1F1F1Fu);
  EXPECT_EQ(canvas.pixel(11, 21), 0x1F1F1Fu);
  EXPECT_EQ(lit().size(), 4u);

  // An opacity of 51 (0.2) scales the weights: w 154 and 51 give 19 and 6.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.canvasFlags |= Canvas::kOpacity;
  canvas.plotPoint(10.5f, 20.25f, 0x33FFFFFF);
  EXPECT_EQ(canvas.pixel(10, 20), 0x131313u);
  EXPECT_EQ(canvas.pixel(10, 21), 0x060606u);

  // Normalized and bottom-up: (0.25, 0.5) is x 8, y 12 counted from the bottom row, which is row 11.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.canvasFlags = Canvas::kNormalized | Canvas::kBottomUp;
  canvas.plotPoint(0.25f, 0.5f, kWhite);
  canvas.canvasFlags = 0;
  EXPECT_EQ(canvas.pixel(8, 11), kWhite);
  EXPECT_EQ(lit().size(), 1u);
  // Outside the canvas nothing is touched.
  canvas.plotPoint(-5.0f, 3.0f, kWhite);
  canvas.plotPoint(31.5f, 23.5f, kWhite);
  EXPECT_EQ(lit().size(), 2u);
  EXPECT_EQ(canvas.pixel(31, 23), 0x3F3F3Fu);
}

TEST_F(CanvasTest, LinesPlotTwoPointsPerPixelAndClipAtTheEdges) {
  canvas.drawLine(5, 5, 5, 5, kWhite);
  EXPECT_EQ(lit(), (std::vector<std::pair<int, int>>{{5, 5}}));
  EXPECT_EQ(canvas.pixel(5, 5), kWhite);

  struct Case {
    float x0, y0, x1, y1;
  };
  const Case beyond[] = {{-3, 2, -1, 9}, {40, 2, 33, 20}, {2, -8, 20, -2}, {2, 30, 20, 25}};
  for (const Case& c : beyond) {
    canvas.fillRect(0, 0, 32, 24, 0);
    canvas.drawLine(c.x0, c.y0, c.x1, c.y1, kWhite);
    EXPECT_TRUE(lit().empty()) << c.x0 << "," << c.y0;
  }

  // A horizontal line of length 4: 8 points at half-pixel steps, the end point left out.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.drawLine(2, 3, 6, 3, kWhite);
  EXPECT_EQ(canvas.pixel(2, 3), kWhite);
  EXPECT_EQ(canvas.pixel(5, 3), kWhite);
  EXPECT_EQ(canvas.pixel(6, 3), 0x7F7F7Fu) << "only the half step at 5.5 reaches it";
  EXPECT_EQ(canvas.pixel(7, 3), 0u);

  // A dash mask of 1 inverts every odd point: black on black becomes white at 2.5 ... and blends.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.drawLine(2, 8, 4, 8, 0, 1);
  EXPECT_EQ(canvas.pixel(2, 8), 0x7F7F7Fu);

  // A line crossing an edge is cut there, and lineTo goes on from its end.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.drawLine(-10, 10, 3, 10, kWhite);
  EXPECT_EQ(canvas.pixel(0, 10), kWhite);
  EXPECT_EQ(canvas.pixel(2, 10), kWhite);
  canvas.penPos[0] = 20;
  canvas.penPos[1] = 1;
  canvas.lineTo(20, 3, kWhite);
  EXPECT_EQ(canvas.pixel(20, 2), kWhite);
  EXPECT_EQ(canvas.penPos[1], 3.0f);
}

TEST_F(CanvasTest, RectanglesOfNegativeSizeCoverTheMirroredPixels) {
  canvas.fillRect(20, 5, -10, 4, kWhite);
  const auto negative = lit();
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.fillRect(11, 5, 10, 4, kWhite);
  EXPECT_EQ(lit(), negative);
  EXPECT_EQ(negative.size(), 40u);
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.fillRect(20, 8, -10, -4, kWhite);
  const auto both = lit();
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.fillRect(11, 5, 10, 4, kWhite);
  EXPECT_EQ(lit(), both);
  // Clipped at the edges; bottom-up flips the row and the direction.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.fillRect(-5, 22, 8, 10, kWhite);
  EXPECT_EQ(lit().size(), 6u);
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.canvasFlags |= Canvas::kBottomUp;
  canvas.fillRect(0, 0, 2, 2, kWhite);
  canvas.canvasFlags &= ~Canvas::kBottomUp;
  EXPECT_EQ(lit(), (std::vector<std::pair<int, int>>{{0, 22}, {1, 22}, {0, 23}, {1, 23}}));
}

TEST_F(CanvasTest, TheDashedFrameAlternatesFourBlackAndFourWhite) {
  canvas.drawDashedRect(0, 0, 16, 8);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(canvas.pixel(x, 0), (x / 4) % 2 ? kWhite : 0u) << x;
  EXPECT_EQ(canvas.pixel(16, 0), 0u);
  // On a coloured picture: what the outline covers, and the end points it leaves out.
  canvas.fillRect(0, 0, 32, 24, 0x123456);
  canvas.drawDashedRect(0, 0, 16, 8);
  EXPECT_EQ(canvas.pixel(4, 8), kWhite);
  EXPECT_EQ(canvas.pixel(0, 5), kWhite) << "the columns run by y";
  EXPECT_EQ(canvas.pixel(16, 3), 0u);
  EXPECT_EQ(canvas.pixel(16, 8), 0x123456u) << "each run leaves out its end point";
  EXPECT_EQ(canvas.pixel(5, 4), 0x123456u);
}

TEST_F(CanvasTest, AddedBytesWrapAround) {
  canvas.fillRect(0, 0, 32, 24, 0xF0F0F0);
  canvas.addPixel(3, 4, 0x202020);
  EXPECT_EQ(canvas.pixel(3, 4), 0x101010u);
  canvas.addPixel(3, 4, 0x010203);
  EXPECT_EQ(canvas.pixel(3, 4), 0x111213u);
  canvas.addPixel(40, 4, 0x010203);
  canvas.canvasFlags |= Canvas::kBottomUp;
  canvas.addPixel(0, 0, 0x000001);
  canvas.canvasFlags &= ~Canvas::kBottomUp;
  EXPECT_EQ(canvas.pixel(0, 23), 0xF0F0F1u);
}

TEST_F(CanvasTest, AFilledEllipseSetsItsCentreAndLeavesPixelsBeyondItsBox) {
  canvas.drawEllipse(16, 12, 5, 3, kWhite, true);
  EXPECT_EQ(canvas.pixel(16, 12), kWhite);
  // The box is 11 .. 21 by 9 .. 15, worked on one pixel further; two beyond stays black.
  for (int y = 7; y <= 17; ++y) {
    EXPECT_EQ(canvas.pixel(9, y), 0u) << y;
    EXPECT_EQ(canvas.pixel(23, y), 0u) << y;
  }
  for (int x = 9; x <= 23; ++x) {
    EXPECT_EQ(canvas.pixel(x, 7), 0u) << x;
    EXPECT_EQ(canvas.pixel(x, 17), 0u) << x;
  }
  // On the edge (dx = 5): f = 0, so s = 0 and the weight is 1024: half of white.
  EXPECT_EQ(canvas.pixel(21, 12), 0x7F7F7Fu);
  // A flat ellipse has no inside.
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.drawEllipse(16, 12, 0, 3, kWhite, true);
  EXPECT_TRUE(lit().empty());
  // Far off the canvas nothing is drawn; one around it covers every pixel.
  canvas.drawEllipse(1.8e16f, 12, 4, 4, kWhite, true);
  canvas.drawEllipse(-3e12f, -3e12f, 1e3f, 1e3f, kWhite, true);
  canvas.drawEllipse(16, 12 + 1e10f, 4, 4, kWhite, true);
  EXPECT_TRUE(lit().empty());
  canvas.drawEllipse(16, 12, 1e12f, 1e12f, kWhite, true);
  EXPECT_EQ(lit().size(), size_t(32 * 24));
}

TEST_F(CanvasTest, AnOutlineLiesOnTheEllipse) {
  canvas.drawEllipse(16, 12, 8, 8, kWhite, false);
  EXPECT_EQ(canvas.pixel(24, 12), kWhite) << "the point at angle 0 is whole";
  EXPECT_EQ(canvas.pixel(16, 12), 0u);
  for (const auto& [x, y] : lit()) {
    const float d = std::hypot(float(x) - 16, float(y) - 12);
    EXPECT_GT(d, 6.5f) << x << "," << y;
    EXPECT_LT(d, 9.5f) << x << "," << y;
  }
  EXPECT_GT(lit().size(), 40u);
  canvas.fillRect(0, 0, 32, 24, 0);
  canvas.drawEllipse(16, 12, 0, 0, kWhite, false);
  EXPECT_TRUE(lit().empty());
}

TEST_F(CanvasTest, TextIsMeasuredInTheContextsFontAndCutWhenTooLong) {
  // The GUI font is 13 high and 7 wide for every character.
  const SIZE size = canvas.textExtent(u"%d cells", 42);
  EXPECT_EQ(size.cx, 8 * 7);
  EXPECT_EQ(size.cy, 13);
  std::u16string longText(5000, u'x');
  const SIZE cut = canvas.textExtent(u"%s", longText.c_str());
  EXPECT_GT(cut.cx, 0);
  EXPECT_LE(cut.cx, 1024 * 7);
  EXPECT_EQ(cut.cy, 13);
  canvas.drawText(1, 1, u"A", kWhite);
  EXPECT_FALSE(lit().empty());
}

}  // namespace
