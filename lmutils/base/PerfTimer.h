// Elapsed time from the high-resolution performance counter.
#pragma once

#include <cstdint>

namespace LmUtils {

class PerfTimer {
 public:
  static constexpr int kMilliseconds = 1;
  static constexpr int kMicroseconds = 2;
  static constexpr int kNanoseconds = 3;

  PerfTimer();

  // Whole units since construction; 0 for an unknown unit or without a performance counter.
  int64_t elapsed(int unit) const;

  int64_t frequency = 0;
  int64_t start = 0;
  int64_t last = 0;
};

}  // namespace LmUtils
