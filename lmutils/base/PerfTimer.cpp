/*
 * Measures time with the Windows performance counter: the constructor records the tick rate and a
 * starting tick, and elapsed scales the ticks since then to the requested unit.
 */
#include "lmutils/base/PerfTimer.h"

#include "platform/win32/Windows.h"

namespace LmUtils {

PerfTimer::PerfTimer() {
  LARGE_INTEGER f;
  LARGE_INTEGER now;
  if (QueryPerformanceFrequency(&f) && QueryPerformanceCounter(&now) && f.QuadPart > 0) {
    frequency = f.QuadPart;
    start = now.QuadPart;
  }
  last = start;
}

int64_t PerfTimer::elapsed(int unit) const {
  int64_t perSecond;
  switch (unit) {
    case kMilliseconds:
      perSecond = 1000;
      break;
    case kMicroseconds:
      perSecond = 1000000;
      break;
    case kNanoseconds:
      perSecond = 1000000000;
      break;
    default:
      return 0;
  }
  // Stays 0 when the constructor could not read the counter; the divisions below need it nonzero.
  if (frequency == 0) return 0;
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return 0;
  const int64_t ticks = now.QuadPart - start;
  // Whole seconds and the remainder apart: ticks x 10^9 overflows 64 bits after seconds at a fine frequency.
  const __int128 part = static_cast<__int128>(ticks % frequency) * perSecond / frequency;
  // At 10,000,000 ticks per second, 25,000,000 ticks in milliseconds give 2 * 1000 + 500 = 2500.
  return ticks / frequency * perSecond + static_cast<int64_t>(part);
}

}  // namespace LmUtils
