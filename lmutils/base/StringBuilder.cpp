/*
 * Builds a NUL-terminated text in one buffer, either allocated here or lent by the caller. The
 * append methods measure their input and ask makeRoom for space, which calls grow when text,
 * addition and terminator do not fit; grow moves the text into a larger block. The printf-style
 * path instead writes first and grows only when the result was cut. length leaves out the
 * terminator while capacity counts it. An append that gets no memory leaves the text as it was.
 */
#include "lmutils/base/StringBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/NumberText.h"

namespace LmUtils {

namespace {

constexpr int64_t kMinBlockSize = 16;
constexpr int64_t kMaxBlockSize = int64_t(1) << 30;
constexpr float kMaxGrowth = 1024.0f;

int64_t clampBlockSize(int64_t size) {
  if (size < kMinBlockSize) return kMinBlockSize;
  if (size > kMaxBlockSize) return kMaxBlockSize;
  return size;
}

// Gives the next multiple of block: with block 1024, n = 1025 becomes 2048 and n = 1024 stays
// 1024.
int64_t roundUp(int64_t n, int64_t block) {
  return (n + block - 1) / block * block;
}

}  // namespace

StringBuilder::StringBuilder(int64_t size, float growthFactor) {
  blockSize = clampBlockSize(size);
  // A factor of 1 or less could not enlarge anything, so it becomes 0 and grow goes by blockSize
  // alone.
  growth = growthFactor > 1.0f ? (growthFactor < kMaxGrowth ? growthFactor : kMaxGrowth) : 0.0f;
}

StringBuilder::StringBuilder(const char* initial) {
  blockSize = 1024;
  if (initial == nullptr || initial[0] == 0) return;
  const int64_t len = static_cast<int64_t>(strlen(initial));
  // The block is the smallest power of two not below the length: 20 characters give 32, which also
  // holds the terminator.
  int64_t power = 1;
  while (power < len && power < kMaxBlockSize) power <<= 1;
  blockSize = clampBlockSize(power);
  append(initial);
}

StringBuilder::StringBuilder(char* buffer, int64_t size, int externalFlags) {
  blockSize = 1024;
  // A missing or empty buffer is never the text: the first append then allocates one of our own.
  if (buffer == nullptr || size <= 0) return;
  flags = externalFlags | kCallerBuffer;
  capacity = size;
  text = buffer;
  if (externalFlags & kKeepText) {
    // The search is bounded by size. Without a terminator the last byte is given up for one, so 8
    // filled bytes keep 7 characters.
    const char* end = static_cast<const char*>(memchr(buffer, 0, static_cast<size_t>(size)));
    length = end != nullptr ? end - buffer : size - 1;
    buffer[length] = 0;
  } else {
    buffer[0] = 0;
  }
}

StringBuilder::~StringBuilder() {
  if (!(flags & kCallerBuffer)) free(text);
  flags = 0;
  capacity = 0;
  length = 0;
  text = nullptr;
}

bool StringBuilder::grow(int64_t n) {
  if (n <= capacity && text != nullptr) return true;
  int64_t size = roundUp(n, blockSize);
  if (growth > 1.0f) {
    // The factor applies to the old capacity and the larger size wins: with block 16, growth 2 and
    // capacity 64, a request for 70 gives 80 by blocks but 128 by the factor.
    const int64_t c = static_cast<int64_t>(static_cast<double>(capacity) * static_cast<double>(growth));
    if (size < c) size = roundUp(c, blockSize);
  }
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) return false;
  if (text != nullptr) {
    // The extra byte carries the terminator along.
    memcpy(buffer, text, static_cast<size_t>(length) + 1);
    if (!(flags & kCallerBuffer)) free(text);
  } else {
    buffer[0] = 0;
    length = 0;
  }
  // From here on the buffer is ours, whether the caller's was left behind or there was none.
  flags &= ~(kCallerBuffer | kKeepText);
  text = buffer;
  capacity = size;
  return true;
}

bool StringBuilder::makeRoom(int64_t added) {
  const int64_t needed = length + added + 1;
  if (text != nullptr && needed <= capacity) return true;
  return grow(needed);
}

void StringBuilder::appendBytes(const char* s, int64_t n) {
  if (!makeRoom(n)) return;
  memcpy(text + length, s, static_cast<size_t>(n));
  length += n;
  text[length] = 0;
}

StringBuilder& StringBuilder::append(const char* s) {
  if (s != nullptr && s[0] != 0) appendBytes(s, static_cast<int64_t>(strlen(s)));
  return *this;
}

StringBuilder& StringBuilder::append(const char* s, int64_t n) {
  if (s == nullptr || n <= 0) return *this;
  // n is only an upper bound: an earlier NUL ends the piece, so none lands inside the text.
  const char* end = static_cast<const char*>(memchr(s, 0, static_cast<size_t>(n)));
  if (end != nullptr) n = end - s;
  if (n > 0) appendBytes(s, n);
  return *this;
}

StringBuilder& StringBuilder::append(const CharString& s) {
  return append(s.ptr());
}

StringBuilder& StringBuilder::append(const StringBuilder& other) {
  if (other.text == nullptr || other.length == 0) return *this;
  // makeRoom may free the block that other.text points to, so the source is read from text again
  // after growing.
  if (&other == this) {
    if (!makeRoom(length)) return *this;
    memcpy(text + length, text, static_cast<size_t>(length));
    length += length;
    text[length] = 0;
    return *this;
  }
  appendBytes(other.text, other.length);
  return *this;
}

StringBuilder& StringBuilder::appendChar(char c) {
  // A stored NUL would end the text while length went on counting, so it is ignored.
  if (c != 0 && makeRoom(1)) {
    text[length++] = c;
    text[length] = 0;
  }
  return *this;
}

StringBuilder& StringBuilder::appendChars(char c, unsigned n) {
  if (c == 0 || n == 0 || !makeRoom(n)) return *this;
  memset(text + length, c, n);
  length += n;
  text[length] = 0;
  return *this;
}

StringBuilder& StringBuilder::appendInt(int v) {
  return appendInt(v, 10);
}

StringBuilder& StringBuilder::appendInt(int v, int base) {
  if (base < 2 || base > 16) return *this;
  // Base 2 is the longest case: 64 digits, a sign and the terminator fit.
  char digits[72];
  return append(int64ToString(v, digits, base, sizeof(digits)));
}

// The parameter is unsigned: an argument of -1 arrives as 18446744073709551615.
StringBuilder& StringBuilder::appendInt64(uint64_t v) {
  char digits[72];
  return append(uint64ToString(v, digits, 10, sizeof(digits)));
}

StringBuilder& StringBuilder::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendfv(format, args);
  va_end(args);
  return *this;
}

StringBuilder& StringBuilder::appendfv(const char* format, va_list args) {
  if (format == nullptr || format[0] == 0) return *this;
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int needed;
  if (text != nullptr && capacity > length) {
    const int64_t room = capacity - length;
    needed = vsnprintf(text + length, static_cast<size_t>(room), format, args);
    // needed excludes the terminator, so a room of 8 holds at most 7 characters.
    if (needed >= 0 && needed < room) {
      length += needed;
      va_end(again);
      return *this;
    }
    // The cut attempt overwrote the terminator; this restores the old text before grow copies it,
    // or for good if grow fails.
    text[length] = 0;
  } else {
    needed = vsnprintf(nullptr, 0, format, args);
  }
  if (needed >= 0 && grow(length + needed + 1)) {
    vsnprintf(text + length, static_cast<size_t>(capacity - length), format, again);
    length += needed;
  }
  va_end(again);
  return *this;
}

void StringBuilder::clear() {
  // The buffer and its capacity stay for reuse.
  length = 0;
  if (text != nullptr) text[0] = 0;
}

CharString StringBuilder::toCharString() const {
  return CharString(text);
}

}  // namespace LmUtils
