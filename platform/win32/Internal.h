// Shared pieces of the Windows stand-in's implementation; not for use outside platform/win32.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WinTypes.h"

// The window-manager and drawing records named below belong to the global namespace, as the platform's
// headers declare them; named first inside the namespace, they would be new types of its own.
struct HBRUSH__;
struct HDC__;
struct HICON__;
struct tagRECT;

namespace Win32Platform {

// UTF-16 <-> UTF-8. The lenient forms replace invalid sequences (unpaired surrogates, bad UTF-8) with U+FFFD;
// the strict forms answer false instead.
std::string toUtf8(std::u16string_view text);
std::string toUtf8(const WCHAR* text);
std::u16string toUtf16(std::string_view text);
bool toUtf8Strict(std::u16string_view text, std::string* out);
bool toUtf16Strict(std::string_view text, std::u16string* out);
size_t wideLength(const WCHAR* text);

// The Win32 error for an errno value, and SetLastError with it.
DWORD errorFromErrno(int error);
void setLastErrorFromErrno(int error);
// ENOENT means a missing file, or a missing folder on the way (ERROR_PATH_NOT_FOUND), as Windows tells apart.
void setLastErrorForMissing(const std::string& posixPath);

// The POSIX path of a Windows path (see FileApi.h).
std::string posixPath(std::u16string_view path);

// Copies text and its terminator into a caller's buffer of `size` characters the Win32 way: the length
// without terminator when it fits, else the size needed with it (buffer untouched).
DWORD copyOut(std::u16string_view text, LPWSTR buffer, DWORD size);

// Whether the handle is a live block of GlobalAlloc.
bool isGlobalBlock(HGLOBAL handle);

// The clock of ticks and timer due times: the steady clock, or while the test clock runs, the time it was
// started at plus what tests advanced it by.
std::chrono::steady_clock::time_point clockNow();
bool testClockRunning();
void runTestClock(bool on);
void advanceTestClock(DWORD milliseconds);

// What the window model keeps for painting: taking a window's update rectangle (whether to erase and to
// paint the frame); the class brush and cursor; where a window lies on the screen; its children in z-order.
bool takeUpdate(HWND hwnd, struct tagRECT* update, bool* erase, bool* frame);
struct HBRUSH__* classBackground(HWND hwnd);
struct HICON__* classCursor(HWND hwnd);
bool windowPlacement(HWND hwnd, struct tagRECT* window, struct tagRECT* client, DWORD* style, DWORD* exStyle);
std::vector<HWND> childWindows(HWND parent);
// DefWindowProcW's WM_ERASEBKGND (fills the update area with the class brush; 1 when it did) and WM_NCPAINT.
LONG_PTR eraseBackground(HWND hwnd, struct HDC__* hdc);
void paintFrame(HWND hwnd);
// Drops the pixels of a destroyed window.
void forgetSurface(HWND hwnd);

// Whether a scripted person's action (Win32Test::whenWaiting) is queued for the calling thread.
bool waitingActionPending();

// Whether a timer of that window is set.
bool windowHasTimer(HWND hwnd);

}  // namespace Win32Platform
