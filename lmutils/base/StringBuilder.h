// Growable character buffer with block-wise growth and printf-style appending.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lmutils/base/CharString.h"

namespace LmUtils {

class StringBuilder {
 public:
  static constexpr int kCallerBuffer = 1;  // text is the caller's buffer, not owned
  static constexpr int kKeepText = 2;      // external-buffer constructor: keep the buffer's present text

  explicit StringBuilder(int64_t blockSize = 1024, float growth = 0.0f);
  explicit StringBuilder(const char* text);
  // Works in the caller's buffer of size bytes until it is full, then moves to an owned buffer.
  StringBuilder(char* buffer, int64_t size, int flags);
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;
  ~StringBuilder();

  StringBuilder& append(const char* s);
  StringBuilder& append(const char* s, int64_t n);
  StringBuilder& append(const CharString& s);
  StringBuilder& append(const StringBuilder& other);
  StringBuilder& operator+=(const char* s) { return append(s); }
  StringBuilder& operator+=(const StringBuilder& other) { return append(other); }
  StringBuilder& appendChar(char c);
  StringBuilder& appendChars(char c, unsigned n);
  StringBuilder& appendInt(int v);
  StringBuilder& appendInt(int v, int base);
  StringBuilder& appendInt64(uint64_t v);
  StringBuilder& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  StringBuilder& appendfv(const char* format, va_list args);

  void clear();
  CharString toCharString() const;
  // Makes the capacity at least n bytes; false (nothing changed) when the buffer cannot be allocated.
  bool grow(int64_t n);

  int64_t blockSize = 0;
  float growth = 0.0f;
  int32_t flags = 0;
  int64_t capacity = 0;
  int64_t length = 0;
  char* text = nullptr;

 private:
  bool makeRoom(int64_t added);
  void appendBytes(const char* s, int64_t n);
};

}  // namespace LmUtils
