// Painting windows and taking their pictures; see Gdi.h, WinUser.h and TestHooks.h.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Gdi.h"
#include "platform/win32/GdiObjects.h"
#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"

namespace {

// The rectangle the WM_ERASEBKGND being sent from BeginPaint is to erase.
thread_local const RECT* erasing = nullptr;

}  // namespace

// Fetches the pending update, then has the frame painted and the background erased before the
// caller draws, so that the caller's drawing ends up on top. The DC obtained here is given back by
// EndPaint.
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint || !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT update;
  bool erase, frame;
  Win32Platform::takeUpdate(hWnd, &update, &erase, &frame);
  if (frame) SendMessageW(hWnd, WM_NCPAINT, 1, 0);
  *lpPaint = PAINTSTRUCT{};
  lpPaint->hdc = GetDC(hWnd);
  lpPaint->rcPaint = update;
  if (erase) {
    // A handler may itself run BeginPaint for another window on this thread, so the outer
    // rectangle is saved and put back. It also must not stay set after return, because it points
    // at a local variable.
    const RECT* outer = erasing;
    erasing = &update;
    // A zero answer means that the handler did not erase, and fErase then tells the caller to do
    // it. If no erase was due, fErase keeps the FALSE from the reset above.
    lpPaint->fErase = SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(lpPaint->hdc), 0) ? FALSE : TRUE;
    erasing = outer;
  }
  return lpPaint->hdc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  ReleaseDC(hWnd, lpPaint->hdc);
  return TRUE;
}

namespace Win32Platform {

// Fills only the update rectangle while BeginPaint is sending its erase message on this thread,
// and the whole client area otherwise. Without a class brush it answers 0, meaning not erased.
LONG_PTR eraseBackground(HWND hwnd, HDC hdc) {
  HBRUSH brush = classBackground(hwnd);
  if (!brush) return 0;
  RECT area;
  if (erasing)
    area = *erasing;
  else
    GetClientRect(hwnd, &area);
  return FillRect(hdc, &area, brush) ? 1 : 0;
}

// The frame: border lines, dialog frame in the button face, a sunken client edge, the caption bar with its
// text; drawn into the window's surface around the client area.
void paintFrame(HWND hwnd) {
  RECT window, client;
  DWORD style, exStyle;
  if (!windowPlacement(hwnd, &window, &client, &style, &exStyle)) return;
  LONG width = window.right - window.left, height = window.bottom - window.top;
  // The placement is in screen coordinates, while the window DC starts at the window's own corner,
  // so the client rectangle is shifted to match.
  RECT inner{client.left - window.left, client.top - window.top, client.right - window.left,
             client.bottom - window.top};
  // The client area fills the whole window, so there is no frame to draw.
  if (inner.left == 0 && inner.top == 0 && inner.right == width && inner.bottom == height) return;
  HDC dc = GetWindowDC(hwnd);
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  RECT all{0, 0, width, height};
  // Everything outside the client area in the button face first.
  RECT bands[4] = {{0, 0, width, inner.top}, {0, inner.bottom, width, height}, {0, inner.top, inner.left, inner.bottom},
                   {inner.right, inner.top, width, inner.bottom}};
  // For a 200 by 100 window with its client area from (4, 24) to (196, 96), the bands are 24 rows
  // on top, 4 at the bottom, and 4 columns at each side over the 72 rows between. The client area
  // is left alone, and the lines and caption below are drawn over the bands.
  for (const RECT& band : bands) FillRect(dc, &band, face);
  if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
  if (exStyle & WS_EX_CLIENTEDGE) {
    RECT edge{inner.left - 2, inner.top - 2, inner.right + 2, inner.bottom + 2};
    FrameRect(dc, &edge, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    // The highlight ring is drawn whole and its top and left sides are then covered in shadow.
    // Both strips stop one pixel short, so the top right and bottom left corners stay highlighted.
    RECT shadowTop{edge.left, edge.top, edge.right - 1, edge.top + 1};
    RECT shadowLeft{edge.left, edge.top, edge.left + 1, edge.bottom - 1};
    FillRect(dc, &shadowTop, GetSysColorBrush(COLOR_BTNSHADOW));
    FillRect(dc, &shadowLeft, GetSysColorBrush(COLOR_BTNSHADOW));
  }
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME; comparing with the full mask keeps
  // a window with just a border from getting a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    LONG frame = (style & WS_THICKFRAME) ? 4 : 3;
    LONG captionHeight = (exStyle & WS_EX_TOOLWINDOW) ? 16 : 20;
    // With a thick frame and a normal caption on a 200 pixel wide window, the bar runs from (4, 4)
    // to (196, 24).
    RECT bar{frame, frame, width - frame, frame + captionHeight};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_ACTIVECAPTION));
    WCHAR title[256];
    int n = GetWindowTextW(hwnd, title, 256);
    // Keeps the bar's colour behind the letters.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text{bar.left + 4, bar.top, bar.right, bar.bottom};
    DrawTextW(dc, title, n, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace Win32Platform

namespace {

// Sends the WM_PAINT of the window and of every visible descendant that has one pending.
void paintPending(HWND hwnd) {
  // A hidden window ends the walk, as its descendants are not visible either.
  if (!IsWindowVisible(hwnd)) return;
  RECT pending;
  // The message is sent directly, parent before children, so painting is finished on return and
  // does not depend on a message loop.
  if (GetUpdateRect(hwnd, &pending, FALSE)) SendMessageW(hwnd, WM_PAINT, 0, 0);
  for (HWND child : Win32Platform::childWindows(hwnd)) paintPending(child);
}

// Copies the window's surface and, over it, its visible children from the farthest to the nearest.
void compose(HWND hwnd, Win32Test::Picture* picture, POINT pictureOrigin) {
  // All positions are in screen coordinates. With the picture's origin at (100, 50), a window at
  // (130, 60) puts its first pixel at (30, 10), which in a picture 200 wide is index 10 * 200 + 30
  // = 2030.
  RECT window, client;
  DWORD style, exStyle;
  if (!Win32Platform::windowPlacement(hwnd, &window, &client, &style, &exStyle)) return;
  Win32Platform::GdiTable& t = Win32Platform::gdiTable();
  {
    // Held only while the surface is read. The block must end before the recursion below, since
    // the mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.surfaces.find(hwnd);
    for (LONG y = window.top; y < window.bottom; ++y)
      for (LONG x = window.left; x < window.right; ++x) {
        LONG px = x - pictureOrigin.x, py = y - pictureOrigin.y;
        // Drops what lies outside the picture; in a capture without frame this removes the border,
        // whose coordinates are negative or past the far edge.
        if (px < 0 || py < 0 || px >= picture->width || py >= picture->height) continue;
        // White stands in where the window has no surface yet or has grown beyond it.
        COLORREF c = 0xFFFFFF;
        if (found != t.surfaces.end() && x - window.left < found->second->width &&
            y - window.top < found->second->height)
          c = found->second->get(x - window.left, y - window.top);
        picture->pixels[static_cast<size_t>(py) * picture->width + px] = c;
      }
  }
  std::vector<HWND> children = Win32Platform::childWindows(hwnd);
  // The list is walked backwards so that the nearest child is copied last and covers the others.
  // The child's own style bit is tested, so children still appear when the captured window itself
  // is hidden.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (GetWindowLongPtrW(*it, GWL_STYLE) & WS_VISIBLE) compose(*it, picture, pictureOrigin);
}

// Most significant byte first, as PNG and the zlib checksum want it: 0x0102 is written as 00 00 01
// 02.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The bitwise CRC-32 of PNG, over the bytes from the given position to the end.
uint32_t crc32(const std::string& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length is written. An empty IEND chunk gives AE 42 60 82.
  size_t start = png.size();
  png += type;
  png += data;
  put32(png, crc32(png, start));
}

}  // namespace

namespace Win32Test {

COLORREF Picture::at(int x, int y) const {
  // Outside the picture the answer is CLR_INVALID, which no real colour equals.
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  return pixels[static_cast<size_t>(y) * width + x];
}

Picture captureWindow(HWND window, bool withFrame) {
  Picture picture;
  RECT outer, client;
  DWORD style, exStyle;
  if (!Win32Platform::windowPlacement(window, &outer, &client, &style, &exStyle)) return picture;
  // Must come before compose, which only copies surfaces and would otherwise show stale content.
  paintPending(window);
  RECT area = withFrame ? outer : client;
  picture.width = area.right - area.left;
  picture.height = area.bottom - area.top;
  picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 0xFFFFFF);
  compose(window, &picture, POINT{area.left, area.top});
  return picture;
}

}  // namespace Win32Test

namespace {

// A PNG of 8-bit samples (colour type 2: RGB, 6: RGBA) with stored (uncompressed) deflate blocks: no
// compression library needed, same bytes everywhere.
bool writeStoredPng(int width, int height, int channels, const uint8_t* samples, const std::string& path) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return false;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  std::string raw;
  raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Each row starts with filter type 0, meaning unfiltered samples, so an RGB row of 2 pixels
    // takes 7 bytes.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(samples) + rowBytes * static_cast<size_t>(y), rowBytes);
  }
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, so 65535 bytes is its limit. 70000 bytes become one block
  // of 65535 with final flag 0 and one of 4465 with flag 1. The length and its complement go low
  // byte first, unlike the PNG fields.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += raw.substr(at, n);
    if (at + n >= raw.size()) break;
  }
  // Adler-32 over the uncompressed bytes, filter bytes included; zlib readers check it after
  // unpacking.
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + static_cast<uint8_t>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header += '\x08';
  header += static_cast<char>(channels == 4 ? 6 : 2);
  // Compression, filter and interlace methods, all zero. The explicit length is needed because a
  // plain literal would end at its first zero byte.
  header += std::string("\x00\x00\x00", 3);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // The file is closed even after a failed write, and an error that shows up only when buffered
  // data is flushed also counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

namespace Win32Test {

bool writePng(const Picture& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      // A COLORREF holds red in its low byte, so the channels are taken apart: 0x0000FF becomes
      // 255, 0, 0.
      COLORREF c = picture.at(x, y);
      rgb.push_back(GetRValue(c));
      rgb.push_back(GetGValue(c));
      rgb.push_back(GetBValue(c));
    }
  return writeStoredPng(picture.width, picture.height, 3, rgb.data(), path);
}

// The size must match exactly, 16 bytes for a 2 by 2 picture, because the writer reads the samples
// without knowing the buffer's length.
bool writeRgbaPng(int width, int height, const std::vector<uint8_t>& rgba, const std::string& path) {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    return false;
  return writeStoredPng(width, height, 4, rgba.data(), path);
}

}  // namespace Win32Test
