// The web-link static control: a plain window (the About dialog's logo) turned into a picture of a bitmap
// resource that may carry up to five clickable hot-spots, each opening its link in the program registered for
// web pages.
//
// The control works on plain Win32 windows through the ANSI calls and runs on the thread that owns the window.
// Its record lives in the window's GWLP_USERDATA from attachWebStatic until releaseWebStatic; the window
// procedure is not given back, so the caller releases the record when the window goes away.
#pragma once

#include <cstdint>

#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"

namespace KYXUtils {

struct WebStaticData {
  static constexpr int kMaxHotSpots = 5;
  struct HotSpot {
    int x, y, width, height;
  };

  HWND window = nullptr;
  HBITMAP bitmap = nullptr;
  BITMAP bitmapHeader{};
  HotSpot hotSpots[kMaxHotSpots]{};
  // Not owned: the texts outlive the record.
  const char* links[kMaxHotSpots]{};
  int64_t count = 0;
};

// The window class "TavixWebStatic" (ANSI) on webStaticWndProc; module and link cursor are kept for the
// bitmaps and the hot-spots. False when the class cannot be registered.
bool registerWebStaticClass(HINSTANCE module, HCURSOR linkCursor);
void unregisterWebStaticClass();

// Subclasses the window, loads the bitmap and sizes the window to it; null for a null window or the value -1.
WebStaticData* attachWebStatic(HWND window, int bitmapId);
// Replaces the bitmap (none for id 0 or an id that does not load: the header is then empty).
void loadWebStaticBitmap(WebStaticData* record, int bitmapId);
// Deletes the bitmap and frees the record.
void releaseWebStatic(WebStaticData* record);
// Fills the next hot-spot; false when all five are taken.
bool addWebStaticLink(WebStaticData* record, int x, int y, int width, int height, const char* link);
// The last hot-spot that holds the point (right and bottom edges inside), or -1.
int hitTestLink(const WebStaticData* record, int x, int y);

// A click inside a hot-spot opens its link with the command line of the ".htm" file class's open verb and the
// link appended after a space. A line that does not fit the 260-byte buffer launches nothing: a cut link would
// open another target.

LRESULT CALLBACK webStaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace KYXUtils
