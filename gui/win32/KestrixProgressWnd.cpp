/*
 * Shows the progress of a long operation that runs on the window's own thread. There is no message
 * loop of its own: the working code has to call update regularly, which refreshes the display and
 * dispatches waiting messages. A click on Cancel therefore arrives during update and only sets
 * cancelled, which the working code must check. start disables the parent window for the duration,
 * and finish or a cancel seen in update enables it again.
 */
#include "gui/win32/KestrixProgressWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lmutils/base/Utf.h"
#include "platform/win32/TimeApi.h"

namespace KYXUtils {

namespace {

constexpr WCHAR kTitle[] = u"Tavix Kestrix Operation";
// WS_EX_COMPOSITED paints the children double-buffered, which avoids flicker in the often changed
// texts. WS_EX_TOOLWINDOW keeps the window off the taskbar.
constexpr DWORD kExStyle = WS_EX_COMPOSITED | WS_EX_TOOLWINDOW;
constexpr int kFontHeight = 11;

// For a child window CreateWindowExW takes the control id in the menu parameter.
HWND makeChild(const WCHAR* className, const WCHAR* text, DWORD style, int x, int y, int w, int h, HWND parent,
               int id) {
  return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

}  // namespace

KestrixProgressWnd::KestrixProgressWnd(HWND parent) : parentWindow(parent) {
  // The host offers no colour manager: the window and its texts keep the system's window colours.
  backgroundBrush = GetSysColorBrush(COLOR_WINDOW);
  if (!create(kWidth, kHeight, kTitle, parent, 0, kExStyle, backgroundBrush)) return;
  RECT client = {};
  // The layout uses the client area, which leaves out the frame. The button, 100 wide at cw / 2 -
  // 50, is centred.
  GetClientRect(hwnd, &client);
  const int cw = client.right;
  const int ch = client.bottom;
  font = CreateFontW(kFontHeight, 0, 0, 0, FW_DONTCARE, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_SWISS, nullptr);
  infoText = makeChild(u"STATIC", u"", SS_LEFT, 2, 7, cw - 4, 20, hwnd, 0);
  timeText = makeChild(u"STATIC", u"", SS_LEFT, 2, 27, cw - 4, 20, hwnd, 0);
  SendMessageW(infoText, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  SendMessageW(timeText, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  progressBar = makeChild(u"msctls_progress32", u"Progress", 0, 2, 47, cw - 4, 15, hwnd, 0);
  SendMessageW(progressBar, PBM_SETRANGE32, 0, kBarRange);
  SendMessageW(progressBar, PBM_SETPOS, 0, 0);
  makeChild(u"BUTTON", u"Cancel", BS_PUSHBUTTON, cw / 2 - 50, ch - 25, 100, 20, hwnd, IDCANCEL);
}

// The window goes before the font, because its text controls use the font until they are
// destroyed. The background brush belongs to the system and is not deleted.
KestrixProgressWnd::~KestrixProgressWnd() {
  if (hwnd) DestroyWindow(hwnd);
  while (listeners.count > 0) removeListener(listeners[listeners.count - 1]);
  if (font) DeleteObject(font);
}

HBRUSH KestrixProgressWnd::onCtlColorStatic(HWND, HDC) {
  return nullptr;
}

void KestrixProgressWnd::onCommand(int id) {
  if (id == IDCANCEL) cancelled = 1;
}

// Returns the old total so that a caller can put it back. With a total of 0 or less, update leaves
// the times and the bar alone.
int KestrixProgressWnd::setTotal(int n) {
  const int previous = total;
  total = n;
  return previous;
}

void KestrixProgressWnd::setText(const char* text) {
  if (!infoText) return;
  LmUtils::Utf8ToWide wide(text);
  SetWindowTextW(infoText, text ? wide.get() : u"");
}

int KestrixProgressWnd::abort(int code) {
  const int answer = ProgressCallback::abort(code);
  cancelled = code;
  return answer;
}

void KestrixProgressWnd::start() {
  if (!hwnd) return;
  progress = 0;
  cancelled = 0;
  startTick = GetTickCount();
  // Zero makes the last refresh look long past, so the update below normally refreshes at once.
  lastUpdateTick = 0;
  ShowWindow(hwnd, SW_SHOW);
  EnableWindow(parentWindow, FALSE);
  update();
}

void KestrixProgressWnd::finish() {
  // The parent is enabled before this window hides; otherwise Windows could not activate it and
  // might bring another application forward.
  if (parentWindow) EnableWindow(parentWindow, TRUE);
  if (hwnd) ShowWindow(hwnd, SW_HIDE);
}

// Gives hours, minutes and seconds with one decimal: 3725500 ms becomes 01:02:05.5.
void KestrixProgressWnd::formatDuration(uint32_t milliseconds, char* out, size_t size) {
  if (!out || size == 0) return;
  const double s = milliseconds * 0.001;
  snprintf(out, size, "%02i:%02i:%04.1f", static_cast<int>(std::floor(s / 3600)),
           static_cast<int>(std::floor(std::fmod(s / 60, 60))), std::fmod(s, 60));
}

void KestrixProgressWnd::update() {
  if (!hwnd || cancelled) return;
  const uint32_t now = GetTickCount();
  // The unsigned difference stays right when the tick count wraps around to 0.
  if (total > 0 && now - lastUpdateTick > kRefreshMs) {
    lastUpdateTick = now;
    const uint32_t elapsed = now - startTick;
    uint32_t estimate = 0;
    if (progress >= 1) {
      // Estimates the whole duration, not the time left: 10000 ms for 25 of 100 steps gives 40000
      // ms. Before the first step the estimate stays 0, which avoids a division by zero.
      const float whole = std::floor(static_cast<float>(elapsed) / static_cast<float>(progress) *
                                     static_cast<float>(total));
      // An estimate beyond what the tick count can hold shows as the largest one.
      estimate = whole >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(whole);
    }
    char elapsedText[64];
    char estimateText[64];
    formatDuration(elapsed, elapsedText, sizeof elapsedText);
    formatDuration(estimate, estimateText, sizeof estimateText);
    char line[kTimeTextBytes];
    snprintf(line, sizeof line, "[%s] [%s est]", elapsedText, estimateText);
    LmUtils::Utf8ToWide wide(line);
    SetWindowTextW(timeText, wide.get());
    const float part = static_cast<float>(progress) / static_cast<float>(total);
    const int position = static_cast<int>(std::clamp(part, 0.0f, 1.0f) * kBarRange);
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  MSG msg;
  // The null window handle fetches messages for all windows of this thread, not just this one.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Dropping these keeps a posted close or an Alt key combination from acting in the middle of
    // the operation.
    if (msg.message == WM_CLOSE || msg.message == WM_SYSKEYDOWN) continue;
    if (msg.message == WM_QUIT) {
      // The thread's own loop must still see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // Any dispatched message may have run onCommand, so the flag is checked after each one.
    // Messages still queued are left for the thread's next loop.
    if (cancelled) {
      EnableWindow(parentWindow, TRUE);
      if (hwnd) ShowWindow(hwnd, SW_HIDE);
      break;
    }
  }
}

}  // namespace KYXUtils
