// Device contexts over 32-bit pixel buffers and fixed-metric fonts; see Gdi.h.
#include "platform/win32/Gdi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/GdiObjects.h"
#include "platform/win32/GlyphFont.h"
#include "platform/win32/Internal.h"
#include "platform/win32/WinError.h"

namespace Win32Platform {

GdiTable& gdiTable() {
  static auto* t = new GdiTable;  // contexts may be released by static destructors
  return *t;
}

// Returns 0x00BBGGRR whatever the storage order. A buffer not in COLORREF order has red and blue
// swapped: a stored 0x112233 comes back as 0x332211. There is no range check; Target::read clips
// before calling.
COLORREF PixelBuffer::get(LONG x, LONG y) const {
  uint32_t v = pixels[static_cast<size_t>(row(y)) * width + x];
  return colorrefOrder ? (v & 0xFFFFFF) : ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// The exact reverse of get: swapping red and blue twice gives the same value back. The top byte is
// dropped first, so stored pixels have it zero. The caller must keep x and y inside the buffer.
void PixelBuffer::set(LONG x, LONG y, COLORREF c) {
  c &= 0xFFFFFF;
  uint32_t v = colorrefOrder ? c : ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  pixels[static_cast<size_t>(row(y)) * width + x] = v;
}

// A negative size is treated as zero and gives an empty buffer. The two order flags must be set
// before the fill loop, because set uses them to place each pixel.
std::shared_ptr<PixelBuffer> makeBuffer(LONG width, LONG height, bool bottomUp, bool colorrefOrder, COLORREF fill) {
  auto b = std::make_shared<PixelBuffer>();
  b->width = std::max<LONG>(width, 0);
  b->height = std::max<LONG>(height, 0);
  b->bottomUp = bottomUp;
  b->colorrefOrder = colorrefOrder;
  // The cast makes the product size_t, so large dimensions do not overflow a 32-bit LONG.
  b->pixels.assign(static_cast<size_t>(b->width) * b->height, 0);
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) b->set(x, y, fill);
  return b;
}

// Colours are in COLORREF order, blue in the high byte: 0xD77800 is red 0, green 0x78, blue 0xD7.
// An index not listed gives a light grey instead of an error.
COLORREF sysColor(int index) {
  switch (index) {
    case COLOR_BTNFACE:
      return 0xF0F0F0;
    case COLOR_BTNSHADOW:
      return 0xA0A0A0;
    case COLOR_WINDOW:
    case COLOR_BTNHIGHLIGHT:
    case COLOR_HIGHLIGHTTEXT:
      return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_CAPTIONTEXT:
      return 0;
    case COLOR_GRAYTEXT:
      return 0x6D6D6D;
    case COLOR_HIGHLIGHT:
      return 0xD77800;
    case COLOR_ACTIVECAPTION:
      return 0xD1B499;
    default:
      return 0xC0C0C0;
  }
}

// A system colour's brush value (COLOR_* + 1) is the colour itself; with the lock held.
bool brushColorLocked(GdiTable& t, HGDIOBJ brush, COLORREF* color) {
  auto value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= 31) {
    *color = sysColor(static_cast<int>(value - 1));
    return true;
  }
  // False means there is nothing to paint with: an unknown handle, an object that is not a brush,
  // or a hollow brush. The colour is then left unset, so callers must not use it.
  auto found = t.objects.find(brush);
  if (found == t.objects.end() || found->second.kind != GdiKind::Brush || found->second.hollow) return false;
  *color = found->second.color;
  return true;
}

// The counter goes in the upper bits and 8 in the low four, while contexts get 4 there, so an
// object and a context never share a handle value even though both draw on t.next. A counter of
// 0x20 gives 0x208 here and 0x204 for a context. The counter only moves forward, so a deleted
// handle is not given out again.
HGDIOBJ addObjectLocked(GdiTable& t, GdiObject object) {
  HGDIOBJ h = reinterpret_cast<HGDIOBJ>((t.next++ << 4) | 0x8);
  t.objects[h] = std::move(object);
  return h;
}

// Stock objects are made on first request and remembered by index, so repeated calls return the
// same handle. An unknown index gives null and adds nothing.
HGDIOBJ stockLocked(GdiTable& t, int index) {
  auto found = t.stock.find(index);
  if (found != t.stock.end()) return found->second;
  GdiObject o;
  // This mark is what makes DeleteObject leave the object in the table.
  o.stock = true;
  switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      // Indexed directly by the stock number, which works because WHITE_BRUSH to NULL_BRUSH are 0
      // to 5. The last entry only fills the slot of the hollow brush, whose colour is not used.
      static constexpr COLORREF kGreys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
      o.kind = GdiKind::Brush;
      o.color = kGreys[index];
      o.hollow = index == NULL_BRUSH;
      break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      o.kind = GdiKind::Pen;
      o.color = index == WHITE_PEN ? 0xFFFFFF : 0;
      o.hollow = index == NULL_PEN;
      break;
    case DEFAULT_GUI_FONT:
    case SYSTEM_FONT:
      o.kind = GdiKind::Font;
      o.height = 13;
      o.width = 7;
      break;
    // The one-pixel bitmap a new memory context starts with, so that it has a buffer before the
    // caller selects a real one. GetStockObject refuses to hand it out.
    case kStockBitmap:
      o.kind = GdiKind::Bitmap;
      o.buffer = makeBuffer(1, 1, false, false, 0);
      break;
    default:
      return nullptr;
  }
  HGDIOBJ h = addObjectLocked(t, std::move(o));
  t.stock[index] = h;
  return h;
}

// The pixels a context draws into, where its origin lies in them and the part it may change.
bool targetLocked(GdiTable& t, HDC hdc, Target* out) {
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end()) return false;
  GdiContext& c = found->second;
  // A memory context draws straight into its selected bitmap, with no offset and the whole bitmap
  // as clip. If that bitmap has been deleted meanwhile, the lookup fails and the caller reports an
  // invalid handle.
  if (c.memory) {
    auto bitmap = t.objects.find(c.bitmap);
    if (bitmap == t.objects.end() || !bitmap->second.buffer) return false;
    // A raw pointer that owns nothing: the target may be used only while the lock is held, since
    // DeleteObject could otherwise free the buffer.
    out->buffer = bitmap->second.buffer.get();
    out->origin = POINT{0, 0};
    out->clip = RECT{0, 0, out->buffer->width, out->buffer->height};
    return true;
  }
  RECT window, client;
  DWORD style, exStyle;
  // A window whose placement cannot be obtained is handled like the screen. The empty clip makes
  // plot drop every point and read fail, so the empty buffer is never indexed, yet drawing still
  // counts as successful.
  if (!c.window || !windowPlacement(c.window, &window, &client, &style, &exStyle)) {
    // The screen's context draws nowhere.
    static PixelBuffer nowhere;
    out->buffer = &nowhere;
    out->origin = POINT{0, 0};
    out->clip = RECT{};
    return true;
  }
  LONG width = window.right - window.left, height = window.bottom - window.top;
  // One surface per window, kept between contexts, so what was drawn through one is visible
  // through the next. When the window's size changes the surface is replaced by a white one and
  // the old contents are lost.
  std::shared_ptr<PixelBuffer>& surface = t.surfaces[c.window];
  if (!surface || surface->width != width || surface->height != height)
    surface = makeBuffer(width, height, false, false, 0xFFFFFF);
  out->buffer = surface.get();
  // Origin and clip are in surface coordinates, where the window's top-left corner is (0, 0). With
  // a window at (100, 50) and its client area at (104, 74), a client context gets origin (4, 24);
  // a client width of 200 then puts the right edge of the clip at 204.
  if (c.whole) {
    out->origin = POINT{0, 0};
    out->clip = RECT{0, 0, width, height};
  } else {
    out->origin = POINT{client.left - window.left, client.top - window.top};
    out->clip = RECT{out->origin.x, out->origin.y, out->origin.x + client.right - client.left,
                     out->origin.y + client.bottom - client.top};
  }
  return true;
}

// Drops the window's pixels. Drawing to the same handle afterwards would start again from a new
// white surface. Takes the lock, so it must not be called with the lock held.
void forgetSurface(HWND hwnd) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  t.surfaces.erase(hwnd);
}

// Takes context coordinates, moves them by the origin and then tests them against the clip, whose
// right and bottom edges are excluded. Points outside are dropped silently, so drawing code need
// not clip for itself.
void Target::plot(LONG x, LONG y, COLORREF color) {
  x += origin.x;
  y += origin.y;
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
  buffer->set(x, y, color);
}

// Same translation and test as plot. Outside the clip it returns false and leaves the colour
// untouched, which callers also use as a test of whether a point can be drawn.
bool Target::read(LONG x, LONG y, COLORREF* color) const {
  x += origin.x;
  y += origin.y;
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return false;
  *color = buffer->get(x, y);
  return true;
}

// Right and bottom are excluded, so neighbouring rectangles do not overlap and an empty or
// inverted one paints nothing. Clipping happens per pixel in plot.
void Target::fill(RECT r, COLORREF color) {
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) plot(x, y, color);
}

// Paints only the set pixels of the character; the background stays as it is, so opaque text needs
// its cells filled beforehand.
void drawGlyph(Target& target, LONG x, LONG y, LONG cellWidth, LONG cellHeight, char16_t c, COLORREF color) {
  const uint8_t* columns = glyphColumns(c);
  // Tested before the missing-glyph case, so that a space never turns into a hollow box.
  if (c == u' ') return;
  if (!columns) {
    // A hollow box for characters the font lacks.
    RECT box{x + 1, y + 1, x + cellWidth - 1, y + cellHeight - 1};
    for (LONG i = box.left; i < box.right; ++i) {
      target.plot(i, box.top, color);
      target.plot(i, box.bottom - 1, color);
    }
    for (LONG j = box.top; j < box.bottom; ++j) {
      target.plot(box.left, j, color);
      target.plot(box.right - 1, j, color);
    }
    return;
  }
  // Centres the glyph in a larger cell. In a smaller one the offset is held at zero and the loops
  // below cut off the right and bottom parts.
  LONG left = x + std::max<LONG>(0, (cellWidth - kGlyphWidth) / 2);
  LONG top = y + std::max<LONG>(0, (cellHeight - kGlyphHeight) / 2);
  // Glyph data is stored by column: each byte is one column, and bit 0 is its top pixel.
  for (int col = 0; col < kGlyphWidth && col < cellWidth; ++col)
    for (int row = 0; row < kGlyphHeight && row < cellHeight; ++row)
      if (columns[col] & (1u << row)) target.plot(left + col, top + row, color);
}

}  // namespace Win32Platform

using namespace Win32Platform;

namespace {

// A negative count means the text ends at a zero character. Null text has length 0 whatever the
// count says.
size_t textLength(LPCWSTR text, int count) {
  if (!text) return 0;
  if (count >= 0) return static_cast<size_t>(count);
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The font of a context; false for an unknown context.
bool contextFont(HDC hdc, GdiObject* out) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end()) return false;
  // Copies the font out so the caller can measure after the lock is released. If the selected font
  // has been deleted, the default GUI font takes its place.
  auto font = t.objects.find(found->second.font);
  *out = font != t.objects.end() && font->second.kind == GdiKind::Font ? font->second
                                                                         : t.objects[stockLocked(t, DEFAULT_GUI_FONT)];
  return true;
}

// Brush and pen always start as the stock ones, while a font chosen by the caller is kept. The
// lock must be held, as stock objects may be created on the way.
HDC addContextLocked(GdiTable& t, GdiContext c) {
  c.brush = stockLocked(t, WHITE_BRUSH);
  c.pen = stockLocked(t, BLACK_PEN);
  if (!c.font) c.font = stockLocked(t, DEFAULT_GUI_FONT);
  if (c.memory) c.bitmap = stockLocked(t, kStockBitmap);
  HDC dc = reinterpret_cast<HDC>((t.next++ << 4) | 0x4);
  t.contexts[dc] = c;
  return dc;
}

HDC windowContext(HWND hWnd, bool whole) {
  HGDIOBJ font = nullptr;
  if (hWnd) {
    if (!IsWindow(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Sent before the lock is taken: the window procedure may itself call drawing functions, and
    // locking the non-recursive mutex twice on one thread would hang.
    font = reinterpret_cast<HGDIOBJ>(SendMessageW(hWnd, WM_GETFONT, 0, 0));
  }
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  // The window's answer is used only if it names a live font. Otherwise null is passed on and
  // addContextLocked picks the default.
  auto known = t.objects.find(font);
  if (known == t.objects.end() || known->second.kind != GdiKind::Font) font = nullptr;
  GdiContext c;
  c.window = hWnd;
  c.whole = whole;
  c.font = font;
  return addContextLocked(t, c);
}

// Runs a drawing step on a context's pixels under the lock; false for an unknown context.
template <typename Step>
bool draw(HDC hdc, Step&& step) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Target target;
  if (!targetLocked(t, hdc, &target)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The step runs with the lock held, so it must use the Locked helpers and not the public
  // functions, which would lock again. targetLocked has already found the context, so this lookup
  // does not add one.
  step(t, t.contexts[hdc], target);
  return true;
}

HGDIOBJ createBitmap(LONG width, LONG height, bool bottomUp, bool colorrefOrder, void** bits) {
  // The product is taken in 64 bits so that it cannot wrap. The limit is 2^28 pixels, or 1 GiB at
  // four bytes each: 65536 by 4096 just passes.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > (1u << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  GdiObject o;
  o.kind = GdiKind::Bitmap;
  o.buffer = makeBuffer(width, height, bottomUp, colorrefOrder, 0);
  // Moving the object into the table moves only the pointer to the buffer, so this address stays
  // valid until the bitmap is deleted. Asking for it also marks the bitmap as a section.
  if (bits) *bits = o.buffer->pixels.data();
  o.section = bits != nullptr;
  return addObjectLocked(t, std::move(o));
}

}  // namespace

// Only height and width matter; the other arguments have no effect. Height 0 becomes 13 and a
// negative height is taken as its absolute value. Without a positive width the cell is half the
// height, rounded up: -15 gives 15 high and 8 wide, and the default 13 gives 7, the same as the
// stock font.
HFONT WINAPI CreateFontW(int cHeight, int cWidth, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                         DWORD, DWORD, LPCWSTR) {
  GdiObject o;
  o.kind = GdiKind::Font;
  o.height = cHeight == 0 ? 13 : (cHeight < 0 ? -cHeight : cHeight);
  o.width = cWidth > 0 ? cWidth : (o.height + 1) / 2;
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return addObjectLocked(t, std::move(o));
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFontW(lplf->lfHeight, lplf->lfWidth, 0, 0, lplf->lfWeight, lplf->lfItalic, lplf->lfUnderline,
                     lplf->lfStrikeOut, lplf->lfCharSet, 0, 0, 0, 0, lplf->lfFaceName);
}

// An unknown index gives null, and so does the internal placeholder bitmap.
HGDIOBJ WINAPI GetStockObject(int i) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return i == kStockBitmap ? nullptr : stockLocked(t, i);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  GdiObject o;
  o.kind = GdiKind::Brush;
  o.color = color & 0xFFFFFF;
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return reinterpret_cast<HBRUSH>(addObjectLocked(t, std::move(o)));
}

// The width is ignored, so lines are one pixel thick, and every style except PS_NULL draws solid.
HPEN WINAPI CreatePen(int iStyle, int, COLORREF color) {
  GdiObject o;
  o.kind = GdiKind::Pen;
  o.color = color & 0xFFFFFF;
  o.hollow = iStyle == PS_NULL;
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return addObjectLocked(t, std::move(o));
}

DWORD WINAPI GetSysColor(int nIndex) {
  return sysColor(nIndex);
}

// Creates no table entry: the handle is the index plus one, so that colour 0 does not become a
// null handle. COLOR_WINDOW, 5, gives 6, which brushColorLocked turns back into 5.
HBRUSH WINAPI GetSysColorBrush(int nIndex) {
  return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(nIndex + 1));
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.objects.find(ho);
  // A system colour brush has no entry to remove, so deleting one simply succeeds. Any other
  // unknown handle fails.
  if (found == t.objects.end()) return reinterpret_cast<uintptr_t>(ho) >= 1 && reinterpret_cast<uintptr_t>(ho) <= 31;
  // Stock objects stay in place but still report success. An object is removed even while selected
  // in a context; later drawing then finds the handle missing and falls back or skips that part.
  if (!found->second.stock) t.objects.erase(found);
  return TRUE;
}

BOOL WINAPI DeleteObject(HBRUSH ho) {
  return DeleteObject(reinterpret_cast<HGDIOBJ>(ho));
}

// Coordinates start at the client area and drawing is clipped to it. A null window gives the
// screen's context, which shows nothing.
HDC WINAPI GetDC(HWND hWnd) {
  return windowContext(hWnd, false);
}

// Coordinates start at the window's outer corner, so borders and caption can be drawn too.
HDC WINAPI GetWindowDC(HWND hWnd) {
  return windowContext(hWnd, true);
}

// The window argument is not checked. Memory contexts are refused with 0; they end through
// DeleteDC.
int WINAPI ReleaseDC(HWND, HDC hDC) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hDC);
  if (found == t.contexts.end() || found->second.memory) return 0;
  t.contexts.erase(found);
  return 1;
}

HDC WINAPI CreateCompatibleDC(HDC) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  GdiContext c;
  c.memory = true;
  return addContextLocked(t, c);
}

// Removes either kind of context. The objects selected in it stay in the table and must be deleted
// separately.
BOOL WINAPI DeleteDC(HDC hdc) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.contexts.erase(hdc) ? TRUE : FALSE;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  // Cleared first, so that every failure below leaves the caller with a null pointer.
  if (ppvBits) *ppvBits = nullptr;
  // Accepts only 32-bit pixels without a palette, in memory allocated here and not in a file
  // mapping.
  if (!pbmi || usage != DIB_RGB_COLORS || hSection || pbmi->bmiHeader.biBitCount != 32 ||
      pbmi->bmiHeader.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  bool colorrefOrder = false;
  if (h.biCompression == BI_BITFIELDS) {
    DWORD masks[3];
    // With BI_BITFIELDS the red, green and blue masks stand where the colour table would begin.
    // Red in the low byte is COLORREF order, red in the third byte is the usual order, and other
    // layouts are refused.
    std::memcpy(masks, pbmi->bmiColors, sizeof masks);
    if (masks[0] == 0xFF && masks[1] == 0xFF00 && masks[2] == 0xFF0000)
      colorrefOrder = true;
    else if (!(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  } else if (h.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* bits = nullptr;
  LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The sign of the height gives the row order: positive is bottom-up, negative top-down, so -480
  // means 480 rows with the top one first. The address is always requested here, which marks the
  // bitmap as a section even if the caller did not want the pointer.
  HBITMAP bitmap = createBitmap(h.biWidth, height, h.biHeight > 0, colorrefOrder, &bits);
  if (bitmap && ppvBits) *ppvBits = bits;
  return bitmap;
}

// Top-down and black at first. No pixel address is requested, so GetObjectW will report none.
HBITMAP WINAPI CreateCompatibleBitmap(HDC, int cx, int cy) {
  return createBitmap(cx, cy, false, false, nullptr);
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  if (nPlanes != 1 || nBitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* bits = nullptr;
  // Requests the address only to copy the initial pixels. createBitmap releases the lock on
  // return, so it is taken again below for the changes to the object.
  HBITMAP bitmap = createBitmap(nWidth, nHeight, false, false, &bits);
  if (!bitmap) return nullptr;
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  GdiObject& o = t.objects[bitmap];
  // Undoes the section mark that asking for the address set, so that GetObjectW does not give out
  // the pixels.
  o.section = false;
  // The source is read as tightly packed rows of four-byte pixels, top row first. Without a source
  // the bitmap stays black.
  if (lpBits) std::memcpy(bits, lpBits, size_t(nWidth) * size_t(nHeight) * 4);
  return bitmap;
}

LONG WINAPI GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.objects.find(hbit);
  if (found == t.objects.end() || found->second.kind != GdiKind::Bitmap || cb <= 0 || !lpvBits) return 0;
  const PixelBuffer& b = *found->second.buffer;
  const size_t rowBytes = size_t(b.width) * 4;
  size_t copied = 0;
  // Rows go out top first, with b.row finding each one in a bottom-up buffer. The last may be
  // partial: with 10 pixels per row and room for 100 bytes, the pieces are 40, 40 and 20.
  for (LONG y = 0; y < b.height && copied < size_t(cb); ++y) {
    const size_t n = std::min(rowBytes, size_t(cb) - copied);
    std::memcpy(static_cast<char*>(lpvBits) + copied, b.pixels.data() + size_t(b.row(y)) * size_t(b.width), n);
    copied += n;
  }
  return LONG(copied);
}

// Only bitmaps are described; other objects give 0. A null buffer asks for the size needed, and a
// buffer that is too small is left unwritten.
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.objects.find(static_cast<HGDIOBJ>(h));
  if (found == t.objects.end() || found->second.kind != GdiKind::Bitmap) return 0;
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  const PixelBuffer& b = *found->second.buffer;
  // The stride is width times 4 without padding. The pixel address is filled in only for sections.
  BITMAP out{0, b.width, b.height, b.width * 4, 1, 32, found->second.section ? found->second.buffer->pixels.data() : nullptr};
  std::memcpy(pv, &out, sizeof out);
  return sizeof(BITMAP);
}

// A bitmap's description contains no text, so both variants can share the code.
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
  return GetObjectW(h, c, pv);
}

// The object's kind decides which slot it fills. The previous handle of that kind is returned so
// the caller can put it back later; null means nothing changed.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  auto object = t.objects.find(h);
  if (found == t.contexts.end() || object == t.objects.end()) {
    // A system colour's brush value stands for a brush too.
    uintptr_t value = reinterpret_cast<uintptr_t>(h);
    if (found != t.contexts.end() && value >= 1 && value <= 31) return std::exchange(found->second.brush, h);
    return nullptr;
  }
  GdiContext& c = found->second;
  switch (object->second.kind) {
    case GdiKind::Font:
      return std::exchange(c.font, h);
    case GdiKind::Brush:
      return std::exchange(c.brush, h);
    case GdiKind::Pen:
      return std::exchange(c.pen, h);
    case GdiKind::Bitmap:
      // A window context draws on its window's surface, so a bitmap cannot be selected into it.
      if (!c.memory) return nullptr;
      return std::exchange(c.bitmap, h);
  }
  return nullptr;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HBRUSH h) {
  return SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h));
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Target to, from;
  if (!targetLocked(t, hdc, &to)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop == SRCCOPY) {
    if (!targetLocked(t, hdcSrc, &from)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Read first: source and destination may be the same pixels.
    std::vector<std::pair<bool, COLORREF>> block(static_cast<size_t>(std::max(cx, 0)) * std::max(cy, 0));
    for (int j = 0; j < cy; ++j)
      for (int i = 0; i < cx; ++i) {
        auto& cell = block[static_cast<size_t>(j) * cx + i];
        // Pixels outside the source's clip are marked false, and the second pass leaves the
        // destination as it was at those places.
        cell.first = from.read(x1 + i, y1 + j, &cell.second);
      }
    for (int j = 0; j < cy; ++j)
      for (int i = 0; i < cx; ++i) {
        const auto& cell = block[static_cast<size_t>(j) * cx + i];
        if (cell.first) to.plot(x + i, y + j, cell.second);
      }
    return TRUE;
  }
  COLORREF color;
  if (rop == BLACKNESS)
    color = 0;
  else if (rop == WHITENESS)
    color = 0xFFFFFF;
  else if (rop == PATCOPY) {
    // With a hollow or deleted brush nothing is painted, but the call still succeeds.
    if (!brushColorLocked(t, t.contexts[hdc].brush, &color)) return TRUE;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These operations need no source, so hdcSrc is never looked at and may be null.
  to.fill(RECT{x, y, x + cx, y + cy}, color);
  return TRUE;
}

// Returns 0 only for a null rectangle or an unknown context. A brush that cannot paint still
// counts as success.
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  if (!lprc) return 0;
  return draw(hDC, [&](GdiTable& t, GdiContext&, Target& target) {
           COLORREF color;
           if (brushColorLocked(t, reinterpret_cast<HGDIOBJ>(hbr), &color)) target.fill(*lprc, color);
         })
             ? 1
             : 0;
}

int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  if (!lprc) return 0;
  return draw(hDC, [&](GdiTable& t, GdiContext&, Target& target) {
           COLORREF color;
           if (!brushColorLocked(t, reinterpret_cast<HGDIOBJ>(hbr), &color)) return;
           const RECT& r = *lprc;
           // Without this test the edge strips of an empty rectangle would still paint pixels
           // outside it.
           if (r.left >= r.right || r.top >= r.bottom) return;
           // The frame is one pixel thick and lies inside the rectangle, as right and bottom are
           // excluded. Corners are painted twice, which is harmless with a solid colour.
           target.fill(RECT{r.left, r.top, r.right, r.top + 1}, color);
           target.fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
           target.fill(RECT{r.left, r.top, r.left + 1, r.bottom}, color);
           target.fill(RECT{r.right - 1, r.top, r.right, r.bottom}, color);
         })
             ? 1
             : 0;
}

BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* lprc) {
  if (!lprc) return FALSE;
  return draw(hDC, [&](GdiTable&, GdiContext&, Target& target) {
           const RECT& r = *lprc;
           auto invert = [&](LONG x, LONG y) {
             COLORREF c;
             // Inverts every second pixel in a checkerboard pattern. Inverting is its own reverse,
             // so drawing the same rectangle again removes the focus mark, provided the pixels
             // have not changed in between.
             if ((x + y) % 2 == 0 && target.read(x, y, &c)) target.plot(x, y, ~c & 0xFFFFFF);
           };
           for (LONG x = r.left; x < r.right; ++x) {
             invert(x, r.top);
             // In a rectangle one pixel high, top and bottom are the same row, and a second
             // inversion would cancel the first. The test on the right edge below does the same
             // for width.
             if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
           }
           // The rows at both ends are left out because the horizontal loop has already inverted
           // the corners.
           for (LONG y = r.top + 1; y < r.bottom - 1; ++y) {
             invert(r.left, y);
             if (r.right - 1 > r.left) invert(r.right - 1, y);
           }
         })
             ? TRUE
             : FALSE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end()) return FALSE;
  if (lppt) *lppt = found->second.penPos;
  found->second.penPos = POINT{x, y};
  return TRUE;
}

// Steps from the pen position to the end point with Bresenham's integer method, where err tracks
// the distance from the ideal line. From (0, 0) to (3, 1), dx is 3, dy is -1 and err starts at 2;
// the points drawn are (0, 0), (1, 0) and (2, 1). The end point itself is not drawn, so joined
// lines do not paint it twice.
BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  return draw(hdc, [&](GdiTable& t, GdiContext& c, Target& target) {
           auto pen = t.objects.find(c.pen);
           bool hollow = pen == t.objects.end() || pen->second.hollow;
           COLORREF color = pen == t.objects.end() ? 0 : pen->second.color;
           LONG x0 = c.penPos.x, y0 = c.penPos.y;
           LONG dx = std::abs(x - x0), dy = -std::abs(y - y0);
           LONG sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1, err = dx + dy;
           while (!(x0 == x && y0 == y)) {
             if (!hollow) target.plot(x0, y0, color);
             LONG e2 = 2 * err;
             if (e2 >= dy) {
               err += dy;
               x0 += sx;
             }
             if (e2 <= dx) {
               err += dx;
               y0 += sy;
             }
           }
           // The pen moves even when it is hollow, so the next line starts here.
           c.penPos = POINT{x, y};
         })
             ? TRUE
             : FALSE;
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return draw(hdc, [&](GdiTable& t, GdiContext& c, Target& target) {
           COLORREF fill;
           // The interior leaves out the one-pixel frame: for 0 to 10 it covers 1 to 8, and the
           // pen takes 0 and 9. With a null pen that border keeps its old pixels.
           if (brushColorLocked(t, c.brush, &fill)) target.fill(RECT{left + 1, top + 1, right - 1, bottom - 1}, fill);
           auto pen = t.objects.find(c.pen);
           if (pen == t.objects.end() || pen->second.hollow) return;
           COLORREF color = pen->second.color;
           target.fill(RECT{left, top, right, top + 1}, color);
           target.fill(RECT{left, bottom - 1, right, bottom}, color);
           target.fill(RECT{left, top, left + 1, bottom}, color);
           target.fill(RECT{right - 1, top, right, bottom}, color);
         })
             ? TRUE
             : FALSE;
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  COLORREF result = CLR_INVALID;
  draw(hdc, [&](GdiTable&, GdiContext&, Target& target) {
    COLORREF old;
    // The old colour is not needed; reading it only tells whether the point is inside the clip.
    // Outside, the result stays CLR_INVALID.
    if (!target.read(x, y, &old)) return;
    target.plot(x, y, color);
    result = color & 0xFFFFFF;
  });
  return result;
}

// CLR_INVALID stands for both an unknown context and a point outside the clip.
COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  COLORREF result = CLR_INVALID;
  draw(hdc, [&](GdiTable&, GdiContext&, Target& target) {
    COLORREF c;
    if (target.read(x, y, &c)) result = c;
  });
  return result;
}

// Returns the previous colour so the caller can restore it, or CLR_INVALID for an unknown context.
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  return found == t.contexts.end() ? CLR_INVALID : std::exchange(found->second.textColor, color & 0xFFFFFF);
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  return found == t.contexts.end() ? CLR_INVALID : std::exchange(found->second.bkColor, color & 0xFFFFFF);
}

// Returns the previous mode. 0 is neither of the two modes, so it can signal an unknown context or
// a bad mode, and nothing changes then.
int WINAPI SetBkMode(HDC hdc, int mode) {
  GdiTable& t = gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end() || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  return std::exchange(found->second.bkMode, mode);
}

namespace {

// Draws a line of text with its cells' top-left corner at (x, y); opaque: fill the cells with the background.
void textLine(GdiTable& t, GdiContext& c, Target& target, LONG x, LONG y, std::u16string_view text, bool opaque,
              const RECT* clip) {
  auto font = t.objects.find(c.font);
  // The cell size of the default font, used when the selected font has been deleted.
  LONG w = 7, h = 13;
  if (font != t.objects.end() && font->second.kind == GdiKind::Font) {
    w = font->second.width;
    h = font->second.height;
  }
  // Works on a copy, so the narrower clip ends with this line of text and does not affect the
  // caller's target.
  Target clipped = target;
  if (clip) {
    // The given rectangle is in context coordinates and the clip in buffer coordinates, hence the
    // origin: with an origin of 4, a left edge of 10 becomes 14. The clip can only shrink, and if
    // nothing is left, nothing is drawn.
    clipped.clip.left = std::max(clipped.clip.left, clip->left + target.origin.x);
    clipped.clip.top = std::max(clipped.clip.top, clip->top + target.origin.y);
    clipped.clip.right = std::min(clipped.clip.right, clip->right + target.origin.x);
    clipped.clip.bottom = std::min(clipped.clip.bottom, clip->bottom + target.origin.y);
  }
  // Must come before the glyphs, which it would otherwise paint over.
  if (opaque) clipped.fill(RECT{x, y, x + w * static_cast<LONG>(text.size()), y + h}, c.bkColor);
  for (size_t i = 0; i < text.size(); ++i)
    drawGlyph(clipped, x + w * static_cast<LONG>(i), y, w, h, text[i], c.textColor);
}

}  // namespace

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  // Unlike in DrawTextW, a negative count is an error here and not a request to measure the text.
  // Null text is accepted with count 0.
  if (c < 0 || (c > 0 && !lpString)) return FALSE;
  return draw(hdc, [&](GdiTable& t, GdiContext& context, Target& target) {
           textLine(t, context, target, x, y, std::u16string_view(lpString, c), context.bkMode == OPAQUE, nullptr);
         })
             ? TRUE
             : FALSE;
}

// The array of character distances is ignored; cells always advance by the font's width.
BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                        const INT*) {
  if (c > 0 && !lpString) return FALSE;
  return draw(hdc, [&](GdiTable& t, GdiContext& context, Target& target) {
           // The rectangle is filled even without text. The cells' own background is then switched
           // off below, so that text reaching beyond the rectangle does not extend the fill.
           if ((options & ETO_OPAQUE) && lprect) target.fill(*lprect, context.bkColor);
           const RECT* clip = (options & ETO_CLIPPED) ? lprect : nullptr;
           textLine(t, context, target, x, y, std::u16string_view(lpString ? lpString : u"", c),
                    context.bkMode == OPAQUE && !(options & ETO_OPAQUE), clip);
         })
             ? TRUE
             : FALSE;
}

int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  if (!lprc) return 0;
  GdiObject font;
  // Takes a copy of the font and releases the lock, so the layout below runs unlocked. Only draw
  // at the end locks again.
  if (!contextFont(hdc, &font)) return 0;
  std::u16string text(lpchText ? lpchText : u"", textLength(lpchText, cchText));
  LONG w = font.width, h = font.height;
  // The lines: split at line breaks (unless single-line), then at spaces to fit the width when word-breaking.
  std::vector<std::u16string> lines;
  // The width in whole characters: 100 pixels at 7 per cell hold 14. At least 1, so a very narrow
  // rectangle still gets lines.
  LONG room = std::max<LONG>(1, (lprc->right - lprc->left) / std::max<LONG>(w, 1));
  auto addWrapped = [&](const std::u16string& paragraph) {
    if (!(format & DT_WORDBREAK) || static_cast<LONG>(paragraph.size()) <= room) {
      lines.push_back(paragraph);
      return;
    }
    std::u16string line;
    size_t at = 0;
    // Equality is allowed so that a trailing space still yields a last, empty word. The loop ends
    // because at moves past the end after the final word.
    while (at <= paragraph.size()) {
      size_t end = paragraph.find(u' ', at);
      if (end == std::u16string::npos) end = paragraph.size();
      std::u16string word = paragraph.substr(at, end - at);
      std::u16string joined = line.empty() ? word : line + u" " + word;
      // Lines are filled greedily. With room for 8, "one two three" first joins to "one two", 7
      // long; adding "three" would make 13, so that word starts a new line. A word longer than the
      // room gets its own line and is not split.
      if (!line.empty() && static_cast<LONG>(joined.size()) > room) {
        lines.push_back(line);
        line = word;
      } else {
        line = joined;
      }
      at = end + 1;
    }
    lines.push_back(line);
  };
  // Line breaks are removed, not replaced by spaces, and word-breaking is ignored: "a", a line
  // break and "b" become "ab".
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t ch : text)
      if (ch != u'\r' && ch != u'\n') one += ch;
    lines.push_back(one);
  } else {
    size_t at = 0;
    for (;;) {
      size_t end = text.find(u'\n', at);
      std::u16string paragraph = text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
      // Drops the carriage return of a CR LF pair, which would otherwise be drawn as a character.
      // Text ending in a line break adds an empty last line that counts towards the height.
      if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
      addWrapped(paragraph);
      if (end == std::u16string::npos) break;
      at = end + 1;
    }
  }
  LONG height = h * static_cast<LONG>(lines.size());
  // Measures only: the right and bottom edges are moved to fit the text and nothing is drawn.
  if (format & DT_CALCRECT) {
    size_t widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line.size());
    lprc->right = lprc->left + w * static_cast<LONG>(widest);
    lprc->bottom = lprc->top + height;
    return height;
  }
  LONG top = lprc->top;
  // Vertical placement applies only to single-line text. A 13-pixel font in a 30-pixel rectangle
  // starts 8 below the top. If both flags are given, bottom alignment wins, as it is computed
  // last.
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) top = lprc->top + (lprc->bottom - lprc->top - h) / 2;
  if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) top = lprc->bottom - h;
  draw(hdc, [&](GdiTable& t, GdiContext& c, Target& target) {
    for (size_t i = 0; i < lines.size(); ++i) {
      LONG width = w * static_cast<LONG>(lines[i].size());
      LONG left = lprc->left;
      // A line wider than the rectangle gets a negative offset and sticks out on both sides, to be
      // cut by the clip unless DT_NOCLIP is set. DT_RIGHT overrides centring.
      if (format & DT_CENTER) left = lprc->left + (lprc->right - lprc->left - width) / 2;
      if (format & DT_RIGHT) left = lprc->right - width;
      textLine(t, c, target, left, top + h * static_cast<LONG>(i), lines[i], c.bkMode == OPAQUE,
               (format & DT_NOCLIP) ? nullptr : lprc);
    }
  });
  return height;
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  GdiObject font;
  // contextFont is tested last, so the lock is taken only for valid arguments. An unknown context
  // reports the same error as a bad argument.
  if (!psizl || c < 0 || (c > 0 && !lpString) || !contextFont(hdc, &font)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // All cells are equally wide, so the width depends only on the count, not on the characters.
  psizl->cx = font.width * c;
  psizl->cy = font.height;
  return TRUE;
}

DWORD WINAPI GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                                  const INT* lpnTabStopPositions) {
  GdiObject font;
  if (!contextFont(hdc, &font)) return 0;
  size_t n = textLength(lpString, chCount);
  LONG x = 0;
  for (size_t i = 0; i < n; ++i) {
    if (lpString[i] != u'\t') {
      x += font.width;
      continue;
    }
    // Without tab positions, stops lie every 8 cells. At width 7 the step is 56: x = 21 moves to
    // 56, and x = 56 moves on to 112, since a tab always advances.
    if (nTabPositions <= 0 || !lpnTabStopPositions) {
      LONG step = 8 * font.width;
      x = (x / step + 1) * step;
    } else if (nTabPositions == 1) {
      // A single position is a repeating distance in pixels; zero or a negative one falls back to
      // 8 cells, which also avoids a division by zero.
      LONG step = lpnTabStopPositions[0] > 0 ? lpnTabStopPositions[0] : 8 * font.width;
      x = (x / step + 1) * step;
    } else {
      // With several positions the first one beyond x is taken, so the list must be in ascending
      // order. After the last stop a tab is as wide as one character.
      LONG next = -1;
      for (int k = 0; k < nTabPositions; ++k)
        if (lpnTabStopPositions[k] > x) {
          next = lpnTabStopPositions[k];
          break;
        }
      x = next >= 0 ? next : x + font.width;
    }
  }
  // Width goes in the low word and height in the high word, each cut to 16 bits, so a width above
  // 65535 wraps round.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(font.height)));
}

// Fixed values, so layouts do not depend on the machine: the screen is always 1280 by 1024. An
// index not listed gives 0, which a caller cannot tell from a real zero.
int WINAPI GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CXSCREEN:
      return 1280;
    case SM_CYSCREEN:
      return 1024;
    case SM_CYCAPTION:
    case SM_CYMENU:
      return 20;
    case SM_CYSMCAPTION:
      return 16;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}
