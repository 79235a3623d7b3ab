// The GDI objects, contexts and window surfaces behind Gdi.h. Internal to platform/win32.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Gdi.h"

namespace Win32Platform {

// 32-bit pixels in rows of `width`; colorrefOrder: red in the low byte (the bit-field masks 0xFF, 0xFF00,
// 0xFF0000), else blue in the low byte (BI_RGB). Coordinates count rows from the top either way.
struct PixelBuffer {
  LONG width = 0;
  LONG height = 0;
  bool bottomUp = false;
  bool colorrefOrder = false;
  std::vector<uint32_t> pixels;

  LONG row(LONG y) const { return bottomUp ? height - 1 - y : y; }
  COLORREF get(LONG x, LONG y) const;
  void set(LONG x, LONG y, COLORREF c);
};

std::shared_ptr<PixelBuffer> makeBuffer(LONG width, LONG height, bool bottomUp, bool colorrefOrder, COLORREF fill);

enum class GdiKind { Font, Brush, Pen, Bitmap };

struct GdiObject {
  GdiKind kind = GdiKind::Font;
  bool stock = false;
  LONG height = 0;  // fonts
  LONG width = 0;
  COLORREF color = 0;  // brushes and pens
  bool hollow = false;
  std::shared_ptr<PixelBuffer> buffer;  // bitmaps
  bool section = false;                 // a DIB section, whose bits the caller holds
};

struct GdiContext {
  HWND window = nullptr;
  bool whole = false;   // GetWindowDC: the frame too
  bool memory = false;  // CreateCompatibleDC: draws into its bitmap
  HGDIOBJ font = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ bitmap = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT penPos{};
};

// The stock 1 x 1 bitmap of a new memory context (no GetStockObject index reaches it).
constexpr int kStockBitmap = 1000;

struct GdiTable {
  std::mutex lock;
  std::map<HGDIOBJ, GdiObject> objects;
  std::map<HDC, GdiContext> contexts;
  std::map<HWND, std::shared_ptr<PixelBuffer>> surfaces;
  std::map<int, HGDIOBJ> stock;
  uintptr_t next = 0x100;  // handles stay clear of the system colours' brush values 1 to 31
};

GdiTable& gdiTable();

// Where a context draws: its pixels, its origin in them and the part of them it may change.
struct Target {
  PixelBuffer* buffer = nullptr;
  POINT origin{};
  RECT clip{};

  void plot(LONG x, LONG y, COLORREF color);
  bool read(LONG x, LONG y, COLORREF* color) const;
  void fill(RECT r, COLORREF color);
};

// With the table's lock held.
bool targetLocked(GdiTable& t, HDC hdc, Target* out);
bool brushColorLocked(GdiTable& t, HGDIOBJ brush, COLORREF* color);
HGDIOBJ stockLocked(GdiTable& t, int index);
COLORREF sysColor(int index);
void drawGlyph(Target& target, LONG x, LONG y, LONG cellWidth, LONG cellHeight, char16_t c, COLORREF color);

}  // namespace Win32Platform
