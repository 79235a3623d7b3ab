/*
 * Copies and appends C strings within a fixed destination size; strcatSafe hands the space after
 * the existing text to safeStrCopy.
 */
#include "lmutils/base/StringUtils.h"

#include <cstring>

namespace LmUtils {

int safeStrCopy(char* dst, const char* src, int size) {
  if (size <= 0 || dst == nullptr) return 0;
  int n = 0;
  if (src != nullptr) {
    // One byte is held back for the terminator: size 4 and "abcdef" store "abc" and answer 4.
    const size_t limit = static_cast<size_t>(size) - 1;
    const char* end = static_cast<const char*>(memchr(src, 0, limit));
    n = static_cast<int>(end != nullptr ? end - src : limit);
    memcpy(dst, src, n);
  }
  dst[n] = 0;
  return n + 1;
}

int strcatSafe(char* buffer, const char* s, int size) {
  if (size <= 0 || buffer == nullptr) return 0;
  const char* end = static_cast<const char*>(memchr(buffer, 0, size));
  if (end == nullptr) return 0;
  const int used = static_cast<int>(end - buffer);
  return safeStrCopy(buffer + used, s, size - used);
}

}  // namespace LmUtils
