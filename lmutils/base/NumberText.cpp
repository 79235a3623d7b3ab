/*
 * Converts integers to text and text back to numbers without allocating. The integer writers all
 * end in unsignedToString, which works on a magnitude and a separate sign. The decimal and float
 * parsers first apply isNumberStart, which refuses null, empty text and the leading blanks that
 * strtol and strtod would skip, and then check where the conversion stopped.
 */
#include "lmutils/base/NumberText.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace LmUtils {

namespace {

const char kDigits[] = "0123456789ABCDEF";

char* unsignedToString(uint64_t magnitude, bool negative, char* buffer, int base, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  if (base < 2 || base > 16) {
    buffer[0] = 0;
    return buffer;
  }
  const int room = size - 1;
  int n = 0;
  if (magnitude == 0) {
    if (room > 0) buffer[n++] = '0';
  } else {
    // Digits come out lowest first and are reversed at the end, so a short buffer loses the
    // leading ones: 1234 with size 3 gives "34". The sign is appended last so that the reversal
    // brings it to the front.
    while (magnitude != 0 && n < room) {
      buffer[n++] = kDigits[magnitude % static_cast<unsigned>(base)];
      magnitude /= static_cast<unsigned>(base);
    }
    if (negative && base == 10 && n < room) buffer[n++] = '-';
  }
  buffer[n] = 0;
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    const char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
  return buffer;
}

// The negation is done in unsigned arithmetic because the lowest int64_t has no positive
// counterpart; it yields 2 to the power 63 here.
uint64_t magnitudeOf(int64_t value) {
  return value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
}

bool isNumberStart(const char* text) {
  if (text == nullptr) return false;
  const char c = text[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// The C conversion in double precision, narrowed to float; too large a value becomes an infinite float.
float narrowToFloat(double value) {
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

}  // namespace

char* intToString(int32_t value, char* buffer, int base, int size) {
  return unsignedToString(magnitudeOf(value), value < 0, buffer, base, size);
}

char* int64ToString(int64_t value, char* buffer, int base, int size) {
  return unsignedToString(magnitudeOf(value), value < 0, buffer, base, size);
}

char* uint64ToString(uint64_t value, char* buffer, int base, int size) {
  return unsignedToString(value, false, buffer, base, size);
}

char* int64ToString(int64_t value, char* buffer) {
  // 21 bytes hold the sign, 19 digits and the terminator of the lowest value.
  return int64ToString(value, buffer, 10, 21);
}

// A text shorter than eight characters stops at its terminator, which is not a hex digit.
// "01020304" stores the bytes 1, 2, 3, 4, which a little-endian machine reads as 0x04030201.
int parseHex32(const char* text, uint32_t* out) {
  if (text == nullptr || out == nullptr) return 0;
  unsigned char bytes[4];
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    int nibble;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    else
      return 0;
    if (i % 2 == 0)
      bytes[i / 2] = static_cast<unsigned char>(nibble << 4);
    else
      bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] | nibble);
  }
  uint32_t value;
  static_assert(sizeof(value) == sizeof(bytes));
  memcpy(&value, bytes, sizeof(value));
  *out = value;
  return 1;
}

bool parseInt(int* out, const char* text) {
  if (!isNumberStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || *end != 0) return false;
  // long can be wider than 32 bits, in which case strtol reports no error for values outside int.
  // A lone "+" was already refused above, since end then still points at it.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

bool parseFloatText(float* out, const char* text) {
  if (!isNumberStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double value = strtod(text, &end);
  *out = narrowToFloat(value);
  return errno == 0 && *end == 0;
}

bool parseFloat(float* out, const char* text, int len) {
  if (!isNumberStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double value = strtod(text, &end);
  *out = narrowToFloat(value);
  if (errno != 0) return false;
  const long m = end - text;
  // "1.5,2" passes with len 3 and fails with len 4, where the number stops early at the comma;
  // "1.5" passes with len 10 because the text itself ends.
  if (m > len) return false;
  return m == len || *end == 0;
}

}  // namespace LmUtils
