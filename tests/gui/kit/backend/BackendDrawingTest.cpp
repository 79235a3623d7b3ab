// Drawing through the kit's paint structure into memory paint structs, and the handler's palette, metrics
// and image loading.
#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/PaintStruct_wx.h"

using namespace KYXGUI;

namespace {

// Three different bytes, so a mix-up of channels cannot go unnoticed.
constexpr int32_t kBack = 0x123456;

class BackendDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    paint = handler->newMemoryPaintStruct(64, 48);
    ASSERT_NE(paint, nullptr);
    clear(paint);
  }
  void TearDown() override { handler->deleteMemoryPaintStruct(paint); }
  // Beyond the buffer's edges: an outline's outer half-pixel is blended with what lay there.
  static void clear(PaintStruct* p) {
    p->SetFillColor(kBack);
    p->SetLineColor(kBack, 1);
    // From -1 and 66 by 50 in size, the outline falls on columns -1 and 64 and rows -1 and 48, all
    // outside the 64 by 48 buffer.
    p->DrawRect(-1, -1, 66, 50);
  }
  std::vector<uint8_t> pixels(PaintStruct* p) {
    std::vector<uint8_t> rgb(64 * 48 * 3);
    // Works only for paint structs of 64 by 48, since reading with any other size is refused.
    EXPECT_EQ(p->ReadPixelsRGB(rgb.data(), 64, 48), 1);
    return rgb;
  }
  GUIHandler* handler = nullptr;
  PaintStruct* paint = nullptr;
};

TEST_F(BackendDrawing, FillsAreExact) {
  EXPECT_EQ(paint->GetPixel(2, 2), kBack);
  EXPECT_EQ(paint->GetPixel(63, 47), kBack);
}

// Outlines are anti-aliased at their ends and corners, so they are read at mid-edge.
TEST_F(BackendDrawing, NoFillDrawsTheOutlineOnly) {
  paint->SetFillColor(-1);
  paint->SetLineColor(0xFFFFFF, 1);
  // The outline runs along row 10 at the top, so (20, 10) is the middle of an edge and (20, 20) is
  // well inside.
  paint->DrawRect(10, 10, 20, 20);
  EXPECT_EQ(paint->GetPixel(20, 20), kBack) << "the inside stays";
  EXPECT_EQ(paint->GetPixel(20, 10), 0xFFFFFF) << "the pen at mid-edge";
}

TEST_F(BackendDrawing, NoLineDrawsTheFillOnly) {
  // A wide green pen is set first, so that -1 has to switch an existing pen off and not merely
  // leave none set.
  paint->SetLineColor(0x00FF00, 3);
  paint->SetLineColor(-1, 1);
  paint->SetFillColor(0xFF0000);
  paint->DrawRect(10, 10, 20, 20);
  EXPECT_EQ(paint->GetPixel(20, 20), 0xFF0000);
  EXPECT_EQ(paint->GetPixel(20, 10), 0xFF0000) << "no outline over the fill's edge";
  // Just below the rectangle, where the three-wide pen would still have left colour.
  EXPECT_EQ(paint->GetPixel(20, 31), kBack);
}

TEST_F(BackendDrawing, RectanglesWithNegativeSizesDrawNothing) {
  // The whole buffer is compared, so a stray pixel anywhere counts.
  std::vector<uint8_t> before = pixels(paint);
  paint->SetFillColor(0xFF0000);
  paint->SetLineColor(0xFF0000, 1);
  // Right is less than left, a width of -5.
  paint->DrawRectLTRB(10, 10, 5, 20);
  paint->DrawRect(10, 10, -1, 5);
  EXPECT_EQ(pixels(paint), before);
  // The counterpart with a positive size shows that these colours do draw, so the equality above
  // means something.
  paint->DrawRectLTRB(10, 10, 20, 20);
  EXPECT_EQ(paint->GetPixel(15, 15), 0xFF0000);
}

TEST_F(BackendDrawing, TextAlignmentSubtractsTheWidthOrHalfOfIt) {
  const char* text = "Wide text";
  int32_t width = 0, height = 0;
  paint->SetDefaultFont();
  // Measured in the default font, which both paint structs below must also use for the shift to
  // match.
  paint->GetTextExtent(text, &width, &height);
  ASSERT_GT(width, 20);
  // 2 aligns to the right and 3 to the centre.
  for (int align : {2, 3}) {
    PaintStruct* a = handler->newMemoryPaintStruct(200, 30);
    PaintStruct* b = handler->newMemoryPaintStruct(200, 30);
    for (PaintStruct* p : {a, b}) {
      p->SetFillColor(0xFFFFFF);
      p->SetLineColor(-1, 1);
      p->DrawRect(0, 0, 200, 30);
      p->SetDefaultFont();
      p->SetTextColor(0x000000);
      p->SetTextBackground(-1);
    }
    a->DrawText(150, 5, text, align, nullptr);
    // Draws the same text unaligned at the place the alignment should lead to. For a width of 61
    // that is 150 - 61 = 89 for align 2, and 150 - 30 = 120 for align 3, as the half is rounded
    // down.
    b->DrawText(150 - (align == 2 ? width : width / 2), 5, text, 0, nullptr);
    std::vector<uint8_t> pa(200 * 30 * 3), pb(200 * 30 * 3);
    a->ReadPixelsRGB(pa.data(), 200, 30);
    b->ReadPixelsRGB(pb.data(), 200, 30);
    EXPECT_EQ(pa, pb) << "align " << align;
    // Two blank images would be equal too.
    EXPECT_NE(pa, std::vector<uint8_t>(pa.size(), 0xFF)) << "something was drawn";
    handler->deleteMemoryPaintStruct(a);
    handler->deleteMemoryPaintStruct(b);
  }
}

TEST_F(BackendDrawing, ATextClipRemovesEveryClip) {
  paint->SetClipRect(0, 0, 10, 10);
  const int32_t clip[] = {0, 0, 30, 30};
  // The text brings its own clip of 30 by 30. Afterwards that one and the earlier 10 by 10 one
  // must both be gone; (50, 40) lies outside both.
  paint->DrawText(0, 0, "x", 0, clip);
  paint->SetFillColor(0xFF0000);
  paint->SetLineColor(-1, 1);
  paint->DrawRect(0, 0, 64, 48);
  EXPECT_EQ(paint->GetPixel(50, 40), 0xFF0000) << "no clipping left";
  // The same rectangle under a fresh clip shows that the missing clip above was the text's doing.
  paint->SetClipRect(0, 0, 10, 10);
  paint->SetFillColor(0x00FF00);
  paint->DrawRect(0, 0, 64, 48);
  EXPECT_EQ(paint->GetPixel(5, 5), 0x00FF00);
  EXPECT_EQ(paint->GetPixel(50, 40), 0xFF0000) << "SetClipRect clips";
}

TEST_F(BackendDrawing, ImagesAreExact) {
  std::vector<uint8_t> image(16 * 8 * 3);
  // Wraps at 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes differ, which exposes shifted or
  // swapped channels.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  PaintStruct* exact = handler->newMemoryPaintStruct(16, 8);
  exact->DrawImageRGB(0, 0, 16, 8, image.data());
  std::vector<uint8_t> back(image.size());
  EXPECT_EQ(exact->ReadPixelsRGB(back.data(), 16, 8), 1);
  EXPECT_EQ(back, image);
  // The vector is large enough for 8 by 8, so it is the mismatch with the paint struct's width
  // that is refused.
  EXPECT_EQ(exact->ReadPixelsRGB(back.data(), 8, 8), 0) << "only its own size";
  handler->deleteMemoryPaintStruct(exact);

  const uint8_t rgba[] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0};  // an opaque red and a transparent green
  paint->DrawImageRGBA(4, 4, 2, 1, rgba);
  EXPECT_EQ(paint->GetPixel(4, 4), 0xFF0000);
  EXPECT_EQ(paint->GetPixel(5, 4), kBack);
  // Neither null data nor a width of 0 may draw; the image's first pixel would have put 0x00070E
  // at (0, 0).
  paint->DrawImageRGB(0, 0, 16, 8, nullptr);
  paint->DrawImageRGB(0, 0, 0, 8, image.data());
  EXPECT_EQ(paint->GetPixel(0, 0), kBack);
}

TEST_F(BackendDrawing, ShapesAndCopies) {
  paint->SetLineColor(-1, 1);
  paint->SetFillColor(0xFF0000);
  // Pairs of x and y: a base on row 40 and the tip at (15, 20). The count passed on is of points,
  // not of numbers.
  const int32_t triangle[] = {0, 40, 30, 40, 15, 20};
  paint->DrawPolygon(triangle, 3);
  EXPECT_EQ(paint->GetPixel(15, 35), 0xFF0000);
  paint->SetFillColor(0x00FF00);
  // With radius 8 the circle covers rows 12 to 28, so row 5 above it keeps the background.
  paint->DrawCircle(50, 20, 8);
  EXPECT_EQ(paint->GetPixel(50, 20), 0x00FF00);
  EXPECT_EQ(paint->GetPixel(50, 5), kBack);
  paint->SetFillColor(0x0000FF);
  paint->DrawRoundRect2(40, 32, 20, 14, 3);
  EXPECT_EQ(paint->GetPixel(50, 39), 0x0000FF);
  paint->SetLineColor(0xFFFFFF, 1);
  paint->DrawLine(0, 5, 64, 5);
  EXPECT_EQ(paint->GetPixel(30, 5), 0xFFFFFF);

  PaintStruct* copy = handler->newMemoryPaintStruct(64, 48);
  // The copy is made in the same size, which pixels needs.
  copy->CopyFrom(paint);
  EXPECT_EQ(pixels(copy), pixels(paint));
  handler->deleteMemoryPaintStruct(copy);
}

TEST_F(BackendDrawing, FontFamilies) {
  // The chosen font is visible only in the wx class behind the interface.
  auto* wx = static_cast<PaintStruct_wx*>(paint);
  paint->SetFont(12, 0, 0, 0, "");
  wxFont byDefault = wx->font;
  paint->SetFont(12, 7, 0, 0, "");
  EXPECT_EQ(wx->font, byDefault) << "an unknown family code is the default family";
  // A null face name is accepted like an empty one, and the other codes still apply.
  paint->SetFont(12, 6, 1, 2, nullptr);
  EXPECT_EQ(wx->font.GetFamily(), wxFONTFAMILY_TELETYPE);
  EXPECT_EQ(wx->font.GetStyle(), wxFONTSTYLE_ITALIC);
  EXPECT_EQ(wx->font.GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(wx->font.GetPointSize(), 12);
  FontInfo info{};
  info.pointSize = 9;
  info.family = 4;
  paint->SetFontInfo(&info);
  EXPECT_EQ(wx->font.GetPointSize(), 9);
}

TEST_F(BackendDrawing, ScaleFactorIsCached) {
  EXPECT_EQ(paint->GetScaleFactor(1), 1.0) << "no window: 1";
  EXPECT_EQ(paint->GetScaleFactor(0), 1.0);
}

TEST_F(BackendDrawing, MemoryPaintStructsFromAnotherThread) {
  PaintStruct* made = nullptr;
  // The pointer is checked straight afterwards, so hostLoopWhile must not return before the
  // function has run.
  hostLoopWhile([&] { made = handler->newMemoryPaintStruct(8, 8); });
  ASSERT_NE(made, nullptr);
  hostLoopWhile([&] { handler->deleteMemoryPaintStruct(made); });
  // A width of 0 gives no paint struct, and deleting null is harmless.
  EXPECT_EQ(handler->newMemoryPaintStruct(0, 8), nullptr);
  handler->deleteMemoryPaintStruct(nullptr);
}

TEST(BackendPalette, SystemColoursAndTheirBrightness) {
  GUIHandler* handler = hookHandler();
  ASSERT_NE(handler, nullptr);
  auto* app = dynamic_cast<DLLApp*>(handler);
  ASSERT_NE(app, nullptr);
  // The handler is shared with other tests, so the mask is put back once the colour lookups are
  // done.
  uint32_t savedMask = app->paletteMask;
  app->paletteMask = 0;  // system colours, whatever other tests set
  auto rgb = [](wxSystemColour c) {
    wxColour colour = wxSystemSettings::GetColour(c);
    // Packs the colour as 0xRRGGBB, the form getColor writes.
    return (colour.Red() << 16) | (colour.Green() << 8) | colour.Blue();
  };
  // The fixed values below are worked out from a white window, so with any other window colour
  // they would mean nothing.
  ASSERT_EQ(rgb(wxSYS_COLOUR_WINDOW), 0xFFFFFF) << "this machine's Xvfb window colour";
  int colour = 0;
  EXPECT_EQ(handler->getColor(1, &colour), 0);
  EXPECT_EQ(colour, 0xD8D8D8) << "0.85 x 255 = 216.75, truncated";
  handler->getColor(10, &colour);
  EXPECT_EQ(colour, 0xCBCBCB) << "0.79999995 x 255 is just below 204";
  handler->getColor(6, &colour);
  EXPECT_EQ(colour, 0xFFFFFF);
  handler->getColor(0, &colour);
  EXPECT_EQ(colour, rgb(wxSYS_COLOUR_BTNFACE));
  handler->getColor(12, &colour);
  EXPECT_EQ(colour, rgb(wxSYS_COLOUR_WINDOWTEXT)) << "above 10: the window text";
  app->paletteMask = savedMask;

  // Entry 10 lightens a dark colour by 1.2, while the white above was darkened by about 0.8: the
  // direction depends on the colour's brightness.
  EXPECT_EQ(DLLApp::shadePaletteEntry(10, 0x404040), 0x4C4C4C) << "64 / 255 x 1.2 x 255 = 76.8";
  EXPECT_EQ(DLLApp::shadePaletteEntry(1, 0x404040), 0x363636) << "0.85 x 64 = 54.4";
  EXPECT_EQ(DLLApp::shadePaletteEntry(10, 0xFF0000), 0xCB0000) << "a colour keeps its hue";
  // Each channel times 0.85, truncated: 51 gives 43 (0x2B), 102 gives 86 (0x56) and 204 gives 173
  // (0xAD).
  EXPECT_EQ(DLLApp::shadePaletteEntry(1, 0x3366CC), 0x2B56AD);
  EXPECT_EQ(DLLApp::shadePaletteEntry(2, 0x123456), 0x123456);
}

TEST(BackendPalette, MetricsAndTheDefaultFont) {
  GUIHandler* handler = hookHandler();
  EXPECT_EQ(handler->getMetric(0), 1280);
  EXPECT_EQ(handler->getMetric(1), 1024);
  // An index with no metric, whether too high or negative, gives 0.
  EXPECT_EQ(handler->getMetric(7), 0);
  EXPECT_EQ(handler->getMetric(-1), 0);
  FontInfo font{};
  font.color = 0x112233;
  // Filled beforehand, so "Sans" can only come from the call.
  std::snprintf(font.faceName, sizeof font.faceName, "none");
  EXPECT_EQ(handler->getDefaultFont(0, &font), 0);
  EXPECT_EQ(font.pointSize, 10);
  EXPECT_STREQ(font.faceName, "Sans");
  EXPECT_EQ(font.color, 0x112233) << "not touched";
}

TEST(BackendPalette, LoadImageRGB) {
  GUIHandler* handler = hookHandler();
  int width = -1, height = -1;
  EXPECT_EQ(handler->loadImageRGB(nullptr, &width, &height), nullptr);
  EXPECT_EQ(handler->loadImageRGB("/nonexistent/picture.png", &width, &height), nullptr);
  // wx needs its PNG handler registered before the image can be saved in that format.
  wxInitAllImageHandlers();
  wxImage image(3, 2);
  // 3 by 2 pixels of three bytes, all 18 different, so swapped rows or channels would show.
  const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  std::copy(rgb, rgb + sizeof rgb, image.GetData());
  std::string path = wxFileName::CreateTempFileName("kyx").utf8_string() + ".png";
  ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
  uint8_t* loaded = handler->loadImageRGB(path.c_str(), &width, &height);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  // The result is a bare pointer whose length follows from width x height x 3 = 18. It belongs to
  // the caller, who frees it with operator delete.
  EXPECT_EQ(std::vector<uint8_t>(loaded, loaded + sizeof rgb), std::vector<uint8_t>(rgb, rgb + sizeof rgb));
  ::operator delete(loaded);
  std::remove(path.c_str());
}

}  // namespace
