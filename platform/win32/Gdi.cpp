// Fixed-metric fonts and the device contexts that measure with them; see Gdi.h.
#include "platform/win32/Gdi.h"

#include <map>
#include <mutex>

#include "platform/win32/WinError.h"

namespace {

struct Font {
  LONG height;
  LONG width;
  bool stock;
};

struct Context {
  HWND window;
  HGDIOBJ font;
};

struct GdiTable {
  std::mutex lock;
  std::map<HGDIOBJ, Font> fonts;
  std::map<HDC, Context> contexts;
  uintptr_t next = 1;
  HGDIOBJ guiFont = nullptr;
};

GdiTable& table() {
  static auto* t = new GdiTable;
  return *t;
}

HGDIOBJ addFontLocked(GdiTable& t, LONG height, LONG width, bool stock) {
  HGDIOBJ h = reinterpret_cast<HGDIOBJ>((t.next++ << 4) | 0x8);
  t.fonts[h] = Font{height, width, stock};
  return h;
}

HGDIOBJ guiFontLocked(GdiTable& t) {
  if (!t.guiFont) t.guiFont = addFontLocked(t, 13, 7, true);
  return t.guiFont;
}

// The font of a context; false for an unknown context.
bool contextFont(HDC hdc, Font* out) {
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end()) return false;
  auto font = t.fonts.find(found->second.font);
  *out = font != t.fonts.end() ? font->second : t.fonts[guiFontLocked(t)];
  return true;
}

size_t textLength(LPCWSTR text, int count) {
  if (!text) return 0;
  if (count >= 0) return static_cast<size_t>(count);
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                         DWORD, DWORD, LPCWSTR) {
  LONG height = cHeight == 0 ? 13 : (cHeight < 0 ? -cHeight : cHeight);
  LONG width = cWidth > 0 ? cWidth : (height + 1) / 2;
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return addFontLocked(t, height, width, false);
}

HGDIOBJ WINAPI GetStockObject(int i) {
  if (i != DEFAULT_GUI_FONT) return nullptr;
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return guiFontLocked(t);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.fonts.find(ho);
  if (found == t.fonts.end()) return FALSE;
  if (!found->second.stock) t.fonts.erase(found);
  return TRUE;
}

HDC WINAPI GetDC(HWND hWnd) {
  HGDIOBJ font = nullptr;
  if (hWnd) {
    if (!IsWindow(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    font = reinterpret_cast<HGDIOBJ>(SendMessageW(hWnd, WM_GETFONT, 0, 0));
  }
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!font || !t.fonts.count(font)) font = guiFontLocked(t);
  HDC dc = reinterpret_cast<HDC>((t.next++ << 4) | 0x4);
  t.contexts[dc] = Context{hWnd, font};
  return dc;
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.contexts.erase(hDC) ? 1 : 0;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  GdiTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.contexts.find(hdc);
  if (found == t.contexts.end() || !t.fonts.count(h)) return nullptr;
  HGDIOBJ old = found->second.font;
  found->second.font = h;
  return old;
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  Font font;
  if (!psizl || c < 0 || (c > 0 && !lpString) || !contextFont(hdc, &font)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  psizl->cx = font.width * c;
  psizl->cy = font.height;
  return TRUE;
}

DWORD WINAPI GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                                  const INT* lpnTabStopPositions) {
  Font font;
  if (!contextFont(hdc, &font)) return 0;
  size_t n = textLength(lpString, chCount);
  LONG x = 0;
  for (size_t i = 0; i < n; ++i) {
    if (lpString[i] != u'\t') {
      x += font.width;
      continue;
    }
    if (nTabPositions <= 0 || !lpnTabStopPositions) {
      LONG step = 8 * font.width;
      x = (x / step + 1) * step;
    } else if (nTabPositions == 1) {
      LONG step = lpnTabStopPositions[0] > 0 ? lpnTabStopPositions[0] : 8 * font.width;
      x = (x / step + 1) * step;
    } else {
      LONG next = -1;
      for (int k = 0; k < nTabPositions; ++k)
        if (lpnTabStopPositions[k] > x) {
          next = lpnTabStopPositions[k];
          break;
        }
      x = next >= 0 ? next : x + font.width;
    }
  }
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(font.height)));
}

int WINAPI GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    default:
      return 0;
  }
}
