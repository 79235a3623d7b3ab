// Module resources and the system icons' pictures; see Resources.h.
#include "platform/win32/Resources.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/Dialogs.h"
#include "platform/win32/GdiObjects.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"

namespace {

// Bitmaps and dialog templates are kept in tables by module and integer id, filled by the register
// functions and guarded by one lock. Loading a bitmap copies the registered pixels into a new GDI
// bitmap, while a dialog template is handed out as a pointer into the table. Icons need no table:
// DrawIcon recognises the handle and computes the picture pixel by pixel on the target.
struct BitmapResource {
  int width;
  int height;
  std::vector<COLORREF> pixels;
};

struct ResourceTable {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, int>, BitmapResource> bitmaps;
  std::map<std::pair<HINSTANCE, int>, std::vector<uint8_t>> dialogs;
};

ResourceTable& resources() {
  static ResourceTable* instance = new ResourceTable;
  return *instance;
}

// The entry is copied and the table's lock released before any GDI work, so the two locks are not
// held together here.
HBITMAP loadBitmap(HINSTANCE module, const void* name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  BitmapResource found;
  {
    ResourceTable& r = resources();
    std::lock_guard<std::mutex> guard(r.lock);
    // The id is the pointer's own value: MAKEINTRESOURCEA(101) is looked up as 101.
    auto it = r.bitmaps.find({module, static_cast<int>(reinterpret_cast<uintptr_t>(name))});
    if (it == r.bitmaps.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    found = it->second;
  }
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, found.width, found.height);
  if (!bitmap) return nullptr;
  Win32Platform::GdiTable& t = Win32Platform::gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Win32Platform::PixelBuffer& b = *t.objects[bitmap].buffer;
  // Pixels are stored row by row: with a width of 4, x 2 and y 3 is entry 14. The size was checked
  // at registration, so the index stays in range.
  for (int y = 0; y < found.height; ++y)
    for (int x = 0; x < found.width; ++x) b.set(x, y, found.pixels[static_cast<size_t>(y) * found.width + x]);
  return bitmap;
}

enum class IconShape { None, Hand, Question, Exclamation, Asterisk };

// Compares handles, so it depends on LoadIconW answering the same handle each time for the same
// id.
IconShape shapeOf(HICON icon) {
  for (auto [id, shape] : {std::pair{IDI_HAND, IconShape::Hand}, std::pair{IDI_QUESTION, IconShape::Question},
                           std::pair{IDI_EXCLAMATION, IconShape::Exclamation},
                           std::pair{IDI_ASTERISK, IconShape::Asterisk}})
    if (icon == LoadIconW(nullptr, id)) return shape;
  return IconShape::None;
}

}  // namespace

HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  return loadBitmap(hInstance, lpBitmapName);
}

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  return loadBitmap(hInstance, lpBitmapName);
}

BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
  IconShape shape = shapeOf(hIcon);
  if (shape == IconShape::None) return TRUE;
  Win32Platform::GdiTable& t = Win32Platform::gdiTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Win32Platform::Target target;
  if (!Win32Platform::targetLocked(t, hDC, &target)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  constexpr COLORREF kRed = RGB(220, 40, 40), kBlue = RGB(40, 90, 200), kYellow = RGB(250, 210, 40);
  constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Measured from the pixel's middle, so the picture is symmetrical: x 0 gives -15.5 and x 31
      // gives 15.5.
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      bool inside;
      // The triangle's half-width grows with each row: 0 at y 2, where nothing is drawn, and about
      // 14.46 at y 29, which covers x 2 to 29.
      if (shape == IconShape::Exclamation)
        inside = y >= 2 && y < 30 && std::abs(dx) <= (y - 2) * 15.0 / 28;  // a triangle standing on its base
      else
        inside = dx * dx + dy * dy <= 15.0 * 15.0;
      if (!inside) continue;
      COLORREF c = shape == IconShape::Hand ? kRed : shape == IconShape::Exclamation ? kYellow : kBlue;
      // The cross follows both diagonals. The differences are whole numbers, so below 2 means -1,
      // 0 or 1, a stroke three pixels wide.
      if (shape == IconShape::Hand && std::abs(std::abs(dx) - std::abs(dy)) < 2.0 && std::abs(dx) < 8) c = kWhite;
      target.plot(X + x, Y + y, c);
    }
  char16_t mark = shape == IconShape::Question ? u'?' : shape == IconShape::Exclamation ? u'!' : u'i';
  // The hand already has its cross; the mark chosen above is not used for it.
  if (shape != IconShape::Hand) {
    COLORREF ink = shape == IconShape::Exclamation ? kBlack : kWhite;
    // The mark's 5 x 7 glyph at twice its size, centred.
    Win32Platform::PixelBuffer glyph;
    glyph.width = 5;
    glyph.height = 7;
    glyph.pixels.assign(35, 0);
    Win32Platform::Target small{&glyph, POINT{0, 0}, RECT{0, 0, 5, 7}};
    Win32Platform::drawGlyph(small, 0, 0, 5, 7, mark, 0xFFFFFF);
    // Each glyph pixel becomes a 2 x 2 block: column 4, row 6 fills x 8 to 9 and y 12 to 13. Unset
    // pixels leave the background as it is.
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 10; ++x)
        if (glyph.get(x / 2, y / 2)) target.plot(X + 11 + x, Y + 10 + y, ink);
  }
  return TRUE;
}

namespace Win32Platform {

// The pointer leads into the table and outlives the lock. Adding other ids does not move the
// bytes, but registering the same id again may free them, so it must not be kept across that.
const void* dialogResource(HINSTANCE module, LPCWSTR id) {
  if (!IS_INTRESOURCE(id)) return nullptr;
  ResourceTable& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.dialogs.find({module, static_cast<int>(reinterpret_cast<uintptr_t>(id))});
  return it == r.dialogs.end() ? nullptr : it->second.data();
}

void addDialogResource(HINSTANCE module, int id, const std::vector<uint8_t>& templateBytes) {
  ResourceTable& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  r.dialogs[{module, id}] = templateBytes;
}

}  // namespace Win32Platform

namespace Win32Test {

// Ignores a picture whose pixel count does not match, as loadBitmap indexes without checking: 2 x
// 3 needs exactly 6. Bitmaps loaded earlier keep their own pixels when an id is replaced.
void registerBitmapResource(HINSTANCE module, int id, int width, int height, const std::vector<COLORREF>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return;
  ResourceTable& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  r.bitmaps[{module, id}] = BitmapResource{width, height, pixels};
}

void registerDialogResource(HINSTANCE module, int id, const std::vector<uint8_t>& templateBytes) {
  Win32Platform::addDialogResource(module, id, templateBytes);
}

}  // namespace Win32Test
