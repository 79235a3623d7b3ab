// A set of byte values as a 256-bit map: bit c of word c / 32 for character c.
#pragma once

#include <cstdint>

namespace LmUtils {

struct CharBitSet {
  CharBitSet() = default;
  // The characters of a NUL-terminated text (none for null).
  explicit CharBitSet(const char* chars) {
    if (chars == nullptr) return;
    for (; *chars != 0; ++chars) add(static_cast<unsigned char>(*chars));
  }

  void add(unsigned char c) { words[c >> 5] |= uint32_t(1) << (c & 31); }
  bool contains(unsigned char c) const { return (words[c >> 5] >> (c & 31)) & 1; }

  uint32_t words[8] = {};
};

// The characters of " \t\n\r\v\f", built once per process.
CharBitSet getWhitespaceSet();

}  // namespace LmUtils
