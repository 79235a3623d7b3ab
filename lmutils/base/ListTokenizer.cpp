/*
 * Walks the list in place and copies each token into one buffer that the next token overwrites, so
 * the list must outlive the walk.
 */
#include "lmutils/base/ListTokenizer.h"

#include <cstring>

namespace LmUtils {

const char* ListTokenizer::first(const char* list) {
  text = list;
  len = list != nullptr ? static_cast<int32_t>(strnlen(list, kMaxLength)) : 0;
  pos = 0;
  return next();
}

const char* ListTokenizer::takeToken(int start, int end) {
  int n = end - start;
  if (n > kTokenSize - 1) n = kTokenSize - 1;
  memcpy(token, text + start, static_cast<size_t>(n));
  token[n] = 0;
  return token;
}

const char* ListTokenizer::next() {
  if (text == nullptr) return nullptr;
  while (pos < len) {
    const int start = pos;
    int end = start;
    while (end < len && text[end] != ';') ++end;
    // In "a;;b" pos goes 0, 2, 3, 4: the empty part at 2 is stepped over.
    pos = end < len ? end + 1 : len;
    if (end > start) return takeToken(start, end);
  }
  return nullptr;
}

}  // namespace LmUtils
