/*
 * Turns hexadecimal text into vertices and indices. A small reader pairs digits into bytes; when a
 * full record is there, 12 bytes for a vertex or 4 for an index, it is converted and appended, and
 * the byte count goes back to 0. Vertices are decoded before indices.
 */
#include "max/simulator/HexMesh.h"

#include <cstdint>
#include <cstring>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects whole bytes from digit pairs, the high half first; a pair may span two texts.
struct ByteReader {
  uint8_t bytes[12] = {};
  int have = 0;
  int half = -1;
  // Feeds one digit; true when a byte was completed.
  bool feed(int digit) {
    if (half < 0) {
      half = digit;
      return false;
    }
    // The digits 3 and F give 3 << 4 | 15 = 63. The caller must reset the count once 12 bytes are
    // in, as the buffer holds no more.
    bytes[have++] = static_cast<uint8_t>(half << 4 | digit);
    half = -1;
    return true;
  }
};

uint32_t littleEndian(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

float littleEndianFloat(const uint8_t* b) {
  uint32_t bits = littleEndian(b);
  float f;
  // Copying the bits avoids reading an integer through a float pointer, which the language leaves
  // undefined.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

void decodeHexMesh(KYXUtils::KyxArray<int>& indices, KYXUtils::KyxArray<Point3>& vertices,
                   const char* indexText, const char* const* vertexTexts, int vertexTextCount, float scale) {
  ByteReader reader;
  for (int t = 0; vertexTexts && t < vertexTextCount; ++t) {
    for (const char* p = vertexTexts[t]; p && *p; ++p) {
      int digit = hexDigit(*p);
      if (digit < 0) break;
      if (!reader.feed(digit) || reader.have < 12) continue;
      Point3 v(littleEndianFloat(reader.bytes) * scale, littleEndianFloat(reader.bytes + 4) * scale,
               littleEndianFloat(reader.bytes + 8) * scale);
      reader.have = 0;
      if (!vertices.append(v)) return;
    }
  }
  // A fresh reader discards any unfinished digit pair or vertex, which would otherwise shift every
  // index.
  reader = ByteReader();
  for (const char* p = indexText; p && *p; ++p) {
    int digit = hexDigit(*p);
    if (digit < 0) break;
    if (!reader.feed(digit) || reader.have < 4) continue;
    reader.have = 0;
    if (!indices.append(static_cast<int>(littleEndian(reader.bytes)))) return;
  }
}
