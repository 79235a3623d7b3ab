/*
 * Turns bytes into text three at a time, as 24-bit groups cut into four 6-bit indexes, and turns
 * such text back into bytes. The letters and digits come from constant tables; each call adds the
 * two characters its caller names to a local copy, so calls share no changing state. Sizes are
 * checked before the first write, so an answer of -1 leaves the output as it was.
 */
#include "lmutils/base/Base64.h"

#include <array>
#include <cstring>

namespace LmUtils {

namespace {

constexpr char kAlphabet62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Decoding values of the letters and digits; every other byte decodes to 0.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 62; ++i) table[static_cast<uint8_t>(kAlphabet62[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

int base64EncodedLength(int n) {
  if (n <= 0) return 0;
  // Worked out in 64 bits because the result can pass the int range: n = 1610612733 gives
  // 2147483644, which fits, and one byte more gives 2147483648 and so -1.
  const int64_t length = (static_cast<int64_t>(n) + 2) / 3 * 4;
  return length <= INT32_MAX ? static_cast<int>(length) : -1;
}

int base64Encode(const uint8_t* data, int n, char* out, size_t outSize, char c62, char c63, char pad) {
  if (data == nullptr || n <= 0) return 0;
  const int length = base64EncodedLength(n);
  if (out == nullptr || length < 0 || outSize < static_cast<size_t>(length)) return -1;
  char alphabet[64];
  memcpy(alphabet, kAlphabet62, 62);
  alphabet[62] = c62;
  alphabet[63] = c63;

  const uint8_t* p = data;
  const uint8_t* const wholeEnd = data + n / 3 * 3;
  char* o = out;
  for (; p != wholeEnd; p += 3, o += 4) {
    const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  const int rest = n % 3;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16 and then
    // two pads, TQ==.
    const uint32_t v = (uint32_t(p[0]) << 16) | (rest == 2 ? uint32_t(p[1]) << 8 : 0);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : pad;
    o[3] = pad;
  }
  return length;
}

int base64Decode(const char* text, int len, uint8_t* out, int outSize, char c62, char c63, char pad) {
  if (text == nullptr || len < 0 || len % 4 != 0) return -1;
  const int bytes = len / 4 * 3;
  if (outSize < bytes || (out == nullptr && bytes > 0)) return -1;
  // Counted first: decoding in place overwrites the text.
  int pads = 0;
  while (pads < bytes && text[len - 1 - pads] == pad) ++pads;
  std::array<uint8_t, 256> table = kDecodeTable;
  table[static_cast<uint8_t>(c62)] = 62;
  table[static_cast<uint8_t>(c63)] = 63;

  // Output never overtakes input (3 bytes per 4 characters, all 4 read first), so out may be text itself.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  uint8_t* o = out;
  for (int i = 0; i < len; i += 4, o += 3) {
    const uint32_t v = (uint32_t(table[in[i]]) << 18) | (uint32_t(table[in[i + 1]]) << 12) |
                       (uint32_t(table[in[i + 2]]) << 6) | table[in[i + 3]];
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  // The pad positions were written as bytes too, so TQ== fills three bytes and answers 3 - 2 = 1.
  return bytes - pads;
}

int base64DecodeInPlace(char* buffer, int len) {
  return base64Decode(buffer, len, reinterpret_cast<uint8_t*>(buffer), len, '+', '/', '=');
}

}  // namespace LmUtils
