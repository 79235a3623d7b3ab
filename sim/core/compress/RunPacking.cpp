#include "sim/core/compress/RunPacking.h"

#include <climits>

int64_t packIntRuns(const int32_t* src, int32_t* dst, int64_t n, int k) {
  if (n <= 0) return 0;
  if (k < 1) k = 1;
  int64_t written = 0;
  int64_t i = 0;
  while (i < n) {
    const int32_t v = src[i];
    int64_t end = i + 1;
    while (end < n && src[end] == v) ++end;
    // Repeats after the first value; a marker holds at most -INT_MIN of them.
    int64_t repeats = end - i - 1;
    while (true) {
      const int64_t here = repeats < int64_t(INT_MAX) + 1 ? repeats : int64_t(INT_MAX) + 1;
      dst[written++] = v;
      if (here < k) {
        for (int64_t j = 0; j < here; ++j) dst[written++] = v;
      } else {
        dst[written++] = int32_t(-here);
      }
      repeats -= here;
      if (repeats <= 0) break;
      // The value written again starts the next run.
      --repeats;
    }
    i = end;
  }
  return written;
}
