// Device contexts over pixel buffers: DIB sections and their masks, copies into windows, text pixels and the
// background modes, the pictures of windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Checks drawing through device contexts by reading pixels back, with GetPixel on the context or
// from the picture captureWindow takes. The fixture gives each test a visible 40 x 30 pop-up that
// has been painted once, so a pixel no test drew on is white. Tests that draw on the window borrow
// its context with GetDC and release it, while DIB sections are read through a memory context they
// are selected into. The changes helper sorts the window's pixels by a box, which lets the text
// test tell glyph, background and stray pixels apart.
LRESULT CALLBACK plainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW known;
    // The class outlives a test, since TearDown destroys only the window; the first SetUp
    // registers it and later ones find it.
    if (!GetClassInfoExW(nullptr, u"KyxGdiWindow", &known)) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = plainProc;
      // A class brush may be a system colour index plus one; the one keeps index 0 apart from a
      // null brush.
      c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      c.lpszClassName = u"KyxGdiWindow";
      RegisterClassExW(&c);
    }
    // WS_POPUP brings no caption or border, so the client area is the full 40 x 30 that changes
    // and the picture checks count on.
    window = CreateWindowExW(0, u"KyxGdiWindow", u"g", WS_POPUP | WS_VISIBLE, 10, 10, 40, 30, nullptr, nullptr,
                             nullptr, nullptr);
    UpdateWindow(window);  // the first paint erases the window; what the tests draw comes after it
  }
  void TearDown() override { DestroyWindow(window); }
  HWND window = nullptr;
};

// BITMAPINFO has room for one colour entry only, but BI_BITFIELDS needs three masks straight after
// the header. This layout supplies them and is cast to BITMAPINFO when passed.
struct BitfieldInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

TEST_F(GdiTest, ATopDownBitfieldSectionCopiedIntoAWindowShowsItsColours) {
  // Masks red 0xFF, green 0xFF00, blue 0xFF0000: a pixel holds a COLORREF.
  BitfieldInfo info{{sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0}, {0xFF, 0xFF00, 0xFF0000}};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  // The height of -2 puts row 0 at the top, and rows of four 32-bit pixels need no padding, so (x,
  // y) is at index y * 4 + x.
  auto* pixels = static_cast<uint32_t*>(bits);
  pixels[0] = 0x000000FF;  // red at (0, 0)
  pixels[5] = 0x00FF0000;  // blue at (1, 1): row 1 starts at index 4
  HGDIOBJ old = SelectObject(memory, section);
  EXPECT_NE(old, nullptr) << "a new memory context holds a 1 x 1 bitmap";
  HDC dc = GetDC(window);
  ASSERT_TRUE(BitBlt(dc, 0, 0, 4, 2, memory, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  ReleaseDC(window, dc);
  Win32Test::Picture picture = Win32Test::captureWindow(window, false);
  ASSERT_EQ(picture.width, 40);
  ASSERT_EQ(picture.height, 30);
  EXPECT_EQ(picture.at(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(picture.at(1, 1), RGB(0, 0, 255));
  EXPECT_EQ(picture.at(39, 29), RGB(255, 255, 255)) << "erased with the class brush, COLOR_WINDOW";

  BITMAP header{};
  ASSERT_EQ(GetObjectA(section, sizeof header, &header), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(header.bmWidth, 4);
  EXPECT_EQ(header.bmHeight, 2);
  EXPECT_EQ(header.bmBitsPixel, 32);
  // 4 pixels of 4 bytes each; the height above comes back as 2, without the sign that asked for
  // top-down rows.
  EXPECT_EQ(header.bmWidthBytes, 16);
  EXPECT_EQ(header.bmBits, bits);
  // The first bitmap goes back in because a bitmap can't be deleted while a context has it
  // selected.
  SelectObject(memory, old);
  DeleteObject(section);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

TEST_F(GdiTest, ABottomUpRgbSectionKeepsItsFirstMemoryRowAtTheBottom) {
  BITMAPINFO info{};
  // A positive height means bottom-up rows: memory row r shows at y = 3 - 1 - r, so index 0 below
  // appears at (0, 2).
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  static_cast<uint32_t*>(bits)[0] = 0x00FF0000;  // BI_RGB keeps red in the third byte
  HDC memory = CreateCompatibleDC(nullptr);
  SelectObject(memory, section);
  EXPECT_EQ(GetPixel(memory, 0, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(memory, 0, 0), RGB(0, 0, 0));
  // The width is 2, so x 2 is the first column outside the bitmap.
  EXPECT_EQ(GetPixel(memory, 2, 0), CLR_INVALID);
  info.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // Nothing put the old bitmap back, so the context goes first; that frees the section for
  // deletion.
  DeleteDC(memory);
  DeleteObject(section);
}

// Counts the pixels of the client area that differ from white, and whether any lies outside the box.
struct Changes {
  int inside = 0;
  int outside = 0;
  // Pixels in the box that equal the colour passed to changes.
  int insideOfColour = 0;
};
// The loops span the window's whole client area and must follow the size given in SetUp. The box's
// right and bottom are exclusive: {5, 5, 19, 18} holds x 5 to 18 and y 5 to 17, 182 pixels.
Changes changes(HDC dc, RECT box, COLORREF colour) {
  Changes c;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      COLORREF p = GetPixel(dc, x, y);
      bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      // Tested before the white pixels are skipped, so white can be asked for too.
      if (in && p == colour) ++c.insideOfColour;
      if (p == RGB(255, 255, 255)) continue;
      ++(in ? c.inside : c.outside);
    }
  return c;
}

TEST_F(GdiTest, TextChangesOnlyItsCellsAndOpaqueModeFillsThemWithTheBackground) {
  HDC dc = GetDC(window);
  RECT all{0, 0, 40, 30};
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Ag", 2, &extent));
  EXPECT_EQ(extent.cx, 14);  // the GUI font: 7 wide, 13 high
  EXPECT_EQ(extent.cy, 13);
  RECT box{5, 5, 5 + 14, 5 + 13};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  ASSERT_TRUE(TextOutW(dc, 5, 5, u"Ag", 2));
  // Only glyph pixels can change in transparent mode, so inside is the glyphs' pixel count, used
  // again for the opaque check.
  Changes transparent = changes(dc, box, RGB(0, 0, 255));
  EXPECT_GT(transparent.inside, 0);
  EXPECT_EQ(transparent.outside, 0);
  // The glyph of "A" sits centred in its 7 x 13 cell: its left column (rows 1 to 6 set) at x 6, from y 8.
  EXPECT_EQ(GetPixel(dc, 6, 8), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 6, 9), RGB(0, 0, 0));

  // changes takes white as untouched, so the first text has to go before the second count.
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 255));
  TextOutW(dc, 5, 5, u"Ag", 2);
  Changes opaque = changes(dc, box, RGB(0, 0, 255));
  EXPECT_EQ(opaque.outside, 0);
  EXPECT_EQ(opaque.inside, 14 * 13) << "every cell pixel is background or glyph";
  // Both passes draw the same black glyphs, so blue and glyph pixels share out the cells: 30 glyph
  // pixels would leave 152 blue ones of 182.
  EXPECT_EQ(opaque.insideOfColour + transparent.inside, 14 * 13);
  ReleaseDC(window, dc);
}

TEST_F(GdiTest, SystemColoursLinesRectanglesAndAPictureWrittenAsPng) {
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0xF0F0F0u);
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), 0xA0A0A0u);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
  HDC dc = GetDC(window);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 4, 0);
  EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0, 255, 0));
  EXPECT_NE(GetPixel(dc, 4, 0), RGB(0, 255, 0)) << "the end point is left out";
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(dc, brush);
  // Right and bottom are left out: the pen draws the border at 10 and 14, the brush fills 11 to
  // 13, and (15, 15) stays white.
  Rectangle(dc, 10, 10, 15, 15);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 12, 12), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 255, 255));
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  DeleteObject(brush);
  ReleaseDC(window, dc);

  Win32Test::Picture picture = Win32Test::captureWindow(window, true);
  std::string path = ::testing::TempDir() + "kyx_gdi_picture.png";
  ASSERT_TRUE(Win32Test::writePng(picture, path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width and height of 4 each.
  // Both sizes are below 256, so their last bytes, 19 and 23, hold them whole.
  unsigned char head[24];
  ASSERT_EQ(std::fread(head, 1, 24, f), 24u);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(head + 12, "IHDR", 4), 0);
  EXPECT_EQ(head[19], 40);  // width, big-endian
  EXPECT_EQ(head[23], 30);  // height
}

}  // namespace
