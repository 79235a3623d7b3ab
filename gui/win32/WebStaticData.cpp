/*
 * Shows a bitmap in an existing window and starts the program registered for web pages when one of
 * its hot-spots is clicked. Attaching puts a record into the window's user data and replaces its
 * window procedure; that procedure fetches the record for each message and leaves everything to
 * DefWindowProcA while there is none. Hovering and clicking share one hit test, so the link cursor
 * and the opened link agree. Registration has to come first, since bitmaps are loaded from the
 * module it stores and the link cursor is kept there too.
 */
#include "gui/win32/WebStaticData.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/Registry.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Shell.h"
#include "platform/win32/WinError.h"

namespace KYXUtils {

namespace {

constexpr const char kClassName[] = "TavixWebStatic";
// The size of every registry text and of the command line, terminator included.
constexpr LONG kPathBytes = 260;
constexpr DWORD kLaunchFlags =
    CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE;

HINSTANCE webModule = nullptr;
HCURSOR webLinkCursor = nullptr;

WebStaticData* recordOf(HWND window) {
  return reinterpret_cast<WebStaticData*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool readDefaultValue(const char* subKey, char* out) {
  LONG size = kPathBytes;
  return RegQueryValueA(HKEY_CLASSES_ROOT, subKey, out, &size) == ERROR_SUCCESS;
}

// Follows the registry in two steps: the default value of ".htm" names a file class, and that
// class's shell\open\command key holds the command line. Any failed step returns without launching
// or reporting anything.
void openLink(const char* link) {
  char fileClass[kPathBytes];
  if (!readDefaultValue(".htm", fileClass)) return;
  char unused[kPathBytes];
  // Only the success of this read counts: it shows that the class key exists, and the text is
  // dropped.
  if (!readDefaultValue(fileClass, unused)) return;
  char commandKey[kPathBytes];
  const int keyLength = std::snprintf(commandKey, sizeof commandKey, "%s\\shell\\open\\command", fileClass);
  if (keyLength < 0 || keyLength >= kPathBytes) return;
  char commandLine[kPathBytes];
  if (!readDefaultValue(commandKey, commandLine)) return;
  const size_t used = std::strlen(commandLine);
  const size_t linkLength = std::strlen(link);
  // The 1 is the space, and >= keeps a byte for the terminator: a 200-character command takes a
  // link of 58 characters (259 in all) but not one of 59.
  if (used + 1 + linkLength >= static_cast<size_t>(kPathBytes)) return;
  commandLine[used] = ' ';
  std::memcpy(commandLine + used + 1, link, linkLength + 1);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, kLaunchFlags, nullptr, nullptr, &startup, &info);
}

void paint(WebStaticData* record) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(record->window, &ps);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory, record->bitmap);
  BitBlt(dc, 0, 0, record->bitmapHeader.bmWidth, record->bitmapHeader.bmHeight, memory, 0, 0, SRCCOPY);
  // The bitmap must leave the memory DC before a later DeleteObject, because GDI does not delete a
  // bitmap that is still selected.
  SelectObject(memory, previous);
  DeleteDC(memory);
  EndPaint(record->window, &ps);
}

}  // namespace

bool registerWebStaticClass(HINSTANCE module, HCURSOR linkCursor) {
  webModule = module;
  webLinkCursor = linkCursor;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = webStaticWndProc;
  wc.hInstance = module;
  wc.lpszClassName = kClassName;
  return RegisterClassExA(&wc) != 0;
}

void unregisterWebStaticClass() {
  UnregisterClassA(kClassName, webModule);
}

WebStaticData* attachWebStatic(HWND window, int bitmapId) {
  if (!window || window == reinterpret_cast<HWND>(static_cast<INT_PTR>(-1))) return nullptr;
  auto* record = new (std::nothrow) WebStaticData;
  if (!record) return nullptr;
  record->window = window;
  // The record goes in before the procedure is swapped, so the first message to reach
  // webStaticWndProc already finds it.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&webStaticWndProc));
  loadWebStaticBitmap(record, bitmapId);
  // The size comes from the header just filled. When no bitmap was loaded the header is zero and
  // the window shrinks to 0 by 0.
  SetWindowPos(window, nullptr, 0, 0, record->bitmapHeader.bmWidth, record->bitmapHeader.bmHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  return record;
}

void loadWebStaticBitmap(WebStaticData* record, int bitmapId) {
  if (!record) return;
  if (record->bitmap) DeleteObject(record->bitmap);
  record->bitmap = nullptr;
  // Cleared before the early returns, so a bitmap that fails to load leaves no stale size behind.
  record->bitmapHeader = BITMAP{};
  if (bitmapId == 0) return;
  HBITMAP bitmap = LoadBitmapA(webModule, MAKEINTRESOURCEA(bitmapId));
  if (!bitmap) return;
  record->bitmap = bitmap;
  GetObjectA(bitmap, sizeof(BITMAP), &record->bitmapHeader);
}

void releaseWebStatic(WebStaticData* record) {
  if (!record) return;
  if (record->bitmap) DeleteObject(record->bitmap);
  record->bitmap = nullptr;
  record->window = nullptr;
  delete record;
}

bool addWebStaticLink(WebStaticData* record, int x, int y, int width, int height, const char* link) {
  if (!record || record->count >= WebStaticData::kMaxHotSpots) return false;
  record->hotSpots[record->count] = {x, y, width, height};
  record->links[record->count] = link;
  ++record->count;
  return true;
}

int hitTestLink(const WebStaticData* record, int x, int y) {
  if (!record) return -1;
  // Runs backwards so that of two overlapping hot-spots the one added later wins. The index is
  // signed, which lets the loop end at -1 and skip an empty list.
  for (int64_t i = record->count - 1; i >= 0; --i) {
    const WebStaticData::HotSpot& h = record->hotSpots[i];
    if (h.x <= x && x <= h.x + h.width && h.y <= y && y <= h.y + h.height) return static_cast<int>(i);
  }
  return -1;
}

LRESULT CALLBACK webStaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WebStaticData* record = recordOf(window);
  if (!record) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      paint(record);
      return 1;
    case WM_MOUSEMOVE: {
      const int x = LOWORD(lParam);
      const int y = HIWORD(lParam);
      SetCursor(hitTestLink(record, x, y) < 0 ? LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW))
                                              : webLinkCursor);
      return 1;
    }
    case WM_LBUTTONDOWN: {
      const int hit = hitTestLink(record, LOWORD(lParam), HIWORD(lParam));
      if (hit >= 0 && record->links[hit]) openLink(record->links[hit]);
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace KYXUtils
