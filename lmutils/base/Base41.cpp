/*
 * Turns bytes into text and back, three characters for each pair of bytes, as base 41 digits with
 * the least significant first. Both functions check the sizes before they write. The text does not
 * record an odd byte count: the last byte then comes back with a zero byte after it.
 */
#include "lmutils/base/Base41.h"

namespace LmUtils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcde";
constexpr uint32_t kBase = 41;

// The word must fit in 16 bits. 65535 gives the digits 17, 40 and 38, written "Rec"; the top digit
// cannot exceed 38, so it needs no remainder.
void encodeWord(uint32_t word, char* out) {
  out[0] = kAlphabet[word % kBase];
  out[1] = kAlphabet[(word / kBase) % kBase];
  out[2] = kAlphabet[word / (kBase * kBase)];
}

uint32_t digitValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 36);
  return 0;
}

}  // namespace

ErrorCode hex2str(const void* data, int32_t n, char* text, int32_t textSize) {
  if (n < 0 || (n > 0 && data == nullptr))
    return ErrorCode("LmUtils::hex2str", -1, "Invalid data of %d bytes", n);
  // Five bytes need 3 * 3 + 1 = 10 characters, terminator included; the 64-bit arithmetic keeps a
  // large n from overflowing.
  const int64_t needed = 3 * ((static_cast<int64_t>(n) + 1) / 2) + 1;
  if (text == nullptr || textSize < needed) return ErrorCode("LmUtils::hex2str", -1, "Buffer too small");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  char* out = text;
  int32_t i = 0;
  for (; i + 1 < n; i += 2, out += 3) encodeWord(bytes[i] | (uint32_t(bytes[i + 1]) << 8), out);
  if (i < n) {
    encodeWord(bytes[i], out);
    out += 3;
  }
  *out = 0;
  return ErrorCode();
}

ErrorCode str2hex(const char* text, int32_t length, void* words, int32_t bufferBytes) {
  if (length < 0 || length % 3 != 0)
    return ErrorCode("LmUtils::str2hex", -2, "String length must be a multiple of 3");
  const int64_t needed = static_cast<int64_t>(length) / 3 * 2;
  if (bufferBytes < needed || (needed > 0 && (words == nullptr || text == nullptr)))
    return ErrorCode("LmUtils::str2hex", -1, "Buffer too small");
  uint8_t* out = static_cast<uint8_t*>(words);
  for (int32_t i = 0; i < length; i += 3, out += 2) {
    // Three digits can exceed 65535, so the mask keeps the low 16 bits.
    const uint32_t word =
        (digitValue(text[i]) + kBase * digitValue(text[i + 1]) + kBase * kBase * digitValue(text[i + 2])) &
        0xffff;
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
  }
  return ErrorCode();
}

}  // namespace LmUtils
