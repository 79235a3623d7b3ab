/*
 * Answers the Win32 clock calls from two Linux sources: the steady clock for the performance
 * counter and tick counts, and CLOCK_REALTIME for system, local and file time. A test clock can
 * stand in for the steady clock in the tick counts and clockNow; both count from kTickOrigin, so
 * their values can be compared. The performance counter and the wall-clock calls do not follow the
 * test clock. FILETIME and SYSTEMTIME are converted into each other by way of Unix seconds in UTC.
 */
#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/win32/Internal.h"
#include "platform/win32/TimeApi.h"
#include "platform/win32/WinError.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

// Captured during static initialisation, so tick counts start near zero with the process and not
// at system boot.
const std::chrono::steady_clock::time_point kTickOrigin = std::chrono::steady_clock::now();

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<bool> testClockOn{false};
// Milliseconds since kTickOrigin on the test clock.
std::atomic<int64_t> testClockTicks{0};

// Milliseconds since kTickOrigin from whichever clock is active. The acquire load pairs with the
// release store in runTestClock, so a thread that sees the test clock on also sees its starting
// value.
ULONGLONG tickMilliseconds() {
  if (testClockOn.load(std::memory_order_acquire)) return static_cast<ULONGLONG>(testClockTicks.load());
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kTickOrigin)
          .count());
}

// Splits the 64-bit count into two halves: 0x100000002 gives high 1 and low 2.
void toFileTime(int64_t ticks, LPFILETIME fileTime) {
  fileTime->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  fileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

int64_t fromFileTime(const FILETIME* fileTime) {
  return static_cast<int64_t>((static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) |
                              fileTime->dwLowDateTime);
}

// std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
// months from 1.
void toSystemTime(const std::tm& parts, int milliseconds, LPSYSTEMTIME systemTime) {
  systemTime->wYear = static_cast<WORD>(parts.tm_year + 1900);
  systemTime->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  systemTime->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  systemTime->wDay = static_cast<WORD>(parts.tm_mday);
  systemTime->wHour = static_cast<WORD>(parts.tm_hour);
  systemTime->wMinute = static_cast<WORD>(parts.tm_min);
  systemTime->wSecond = static_cast<WORD>(parts.tm_sec);
  systemTime->wMilliseconds = static_cast<WORD>(milliseconds);
}

void wallClock(bool local, LPSYSTEMTIME systemTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  if (local) {
    localtime_r(&now.tv_sec, &parts);
  } else {
    gmtime_r(&now.tv_sec, &parts);
  }
  toSystemTime(parts, static_cast<int>(now.tv_nsec / 1000000), systemTime);
}

}  // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) return FALSE;
  lpPerformanceCount->QuadPart = steadyNanoseconds();
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return FALSE;
  // One count is one nanosecond, which matches what QueryPerformanceCounter returns.
  lpFrequency->QuadPart = 1000000000LL;
  return TRUE;
}

namespace Win32Platform {

std::chrono::steady_clock::time_point clockNow() {
  if (testClockOn.load(std::memory_order_acquire))
    return kTickOrigin + std::chrono::milliseconds(testClockTicks.load());
  return std::chrono::steady_clock::now();
}

bool testClockRunning() {
  return testClockOn.load(std::memory_order_acquire);
}

// Switching to the state already in force does nothing, so a second start does not reset the
// ticks. The ticks are stored before the flag, because readers use them as soon as the flag is on.
void runTestClock(bool on) {
  if (on == testClockOn.load()) return;
  // The test clock starts where the steady clock is, so due times taken before stay in order; the steady
  // clock has moved on further when it is stopped.
  if (on) testClockTicks.store(static_cast<int64_t>(tickMilliseconds()));
  testClockOn.store(on, std::memory_order_release);
}

// Has a visible effect only while the test clock runs; starting the clock later overwrites the
// ticks.
void advanceTestClock(DWORD milliseconds) {
  testClockTicks.fetch_add(milliseconds);
}

}  // namespace Win32Platform

// The low 32 bits of the 64-bit count, so it wraps to zero after about 49.7 days.
DWORD WINAPI GetTickCount() {
  return static_cast<DWORD>(tickMilliseconds());
}

ULONGLONG WINAPI GetTickCount64() {
  return tickMilliseconds();
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // A second is 10000000 units of 100 ns, and dividing the nanoseconds by 100 drops what is finer
  // than one unit.
  toFileTime(kUnixEpochInFileTime + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100,
             lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  wallClock(false, lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  wallClock(true, lpSystemTime);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = fromFileTime(lpFileTime);
  // Counts with the top bit set come out negative and are refused.
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t sinceUnix = ticks - kUnixEpochInFileTime;
  // Rounds down for times before 1970 too, so that the remainder is never negative. For -1 the
  // seconds are -1 and the remainder is 9999999, which gives 999 milliseconds in the last second
  // of 1969.
  int64_t seconds = sinceUnix >= 0 ? sinceUnix / 10000000 : -((-sinceUnix + 9999999) / 10000000);
  int64_t remainder = sinceUnix - seconds * 10000000;
  time_t whole = static_cast<time_t>(seconds);
  std::tm parts{};
  if (!gmtime_r(&whole, &parts)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  toSystemTime(parts, static_cast<int>(remainder / 10000), lpSystemTime);
  return TRUE;
}

// Takes the input as UTC and ignores wDayOfWeek. Years before 1601 are refused because FILETIME
// starts there.
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || lpSystemTime->wMonth < 1 || lpSystemTime->wMonth > 12 ||
      lpSystemTime->wDay < 1 || lpSystemTime->wDay > 31 || lpSystemTime->wHour > 23 ||
      lpSystemTime->wMinute > 59 || lpSystemTime->wSecond > 59 || lpSystemTime->wMilliseconds > 999 ||
      lpSystemTime->wYear < 1601) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm parts{};
  parts.tm_year = lpSystemTime->wYear - 1900;
  parts.tm_mon = lpSystemTime->wMonth - 1;
  parts.tm_mday = lpSystemTime->wDay;
  parts.tm_hour = lpSystemTime->wHour;
  parts.tm_min = lpSystemTime->wMinute;
  parts.tm_sec = lpSystemTime->wSecond;
  // timegm normalises parts in place: 31 April becomes 1 May, and the changed day exposes the
  // invalid date.
  time_t seconds = timegm(&parts);
  if (parts.tm_mday != lpSystemTime->wDay) {  // a day past the month's end rolled over
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  toFileTime(kUnixEpochInFileTime + static_cast<int64_t>(seconds) * 10000000 +
                 static_cast<int64_t>(lpSystemTime->wMilliseconds) * 10000,
             lpFileTime);
  return TRUE;
}
