#include "lmutils/base/Hash.h"

#include "lmutils/base/FarmHash.h"

namespace LmUtils {

namespace {

inline uint32_t rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= rot(c, 4);
  c += b;
  b -= a;
  b ^= rot(a, 6);
  a += c;
  c -= b;
  c ^= rot(b, 8);
  b += a;
  a -= c;
  a ^= rot(c, 16);
  c += b;
  b -= a;
  b ^= rot(a, 19);
  a += c;
  c -= b;
  c ^= rot(b, 4);
  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
}

// Little-endian word from unaligned bytes: the same value whatever the key's alignment.
inline uint32_t word(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// lookup3 over a text given in pieces whose total length is known from the start: the pieces fill 12-byte
// blocks, a full block is mixed once a further byte arrives, and the last block (zero-padded, which is what
// the byte-wise tail additions amount to) goes through the final mix.
class Lookup3Pieces {
 public:
  explicit Lookup3Pieces(size_t total) { a = b = c = 0xdeadbeefu + uint32_t(total); }

  void add(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (filled == 12) {
        // A full block is mixed only when more bytes follow; the last one is the tail.
        a += word(block);
        b += word(block + 4);
        c += word(block + 8);
        mix(a, b, c);
        filled = 0;
      }
      block[filled++] = uint8_t(bytes[i]);
    }
  }

  uint32_t finish() {
    if (filled == 0) return c;  // only for an empty text
    memset(block + filled, 0, 12 - filled);
    a += word(block);
    b += word(block + 4);
    c += word(block + 8);
    finalMix(a, b, c);
    return c;
  }

 private:
  uint32_t a, b, c;
  uint8_t block[12] = {};
  size_t filled = 0;
};

}  // namespace

uint32_t objectKeyHash(const char* typeName, const char* instanceName) {
  const char* type = typeName ? typeName : "";
  const char* name = instanceName ? instanceName : "";
  const size_t typeLength = strlen(type);
  const size_t nameLength = strlen(name);
  Lookup3Pieces hash(typeLength + nameLength + 2);
  hash.add(type, typeLength);
  hash.add("\t", 1);
  hash.add(name, nameLength + 1);  // with the terminating zero
  return hash.finish();
}

bool objectKeyEquals(const char* typeA, const char* nameA, const char* typeB, const char* nameB) {
  auto same = [](const char* x, const char* y) {
    if (x == nullptr || y == nullptr) return x == y;
    return strcmp(x, y) == 0;
  };
  return same(typeA, typeB) && same(nameA, nameB);
}

uint32_t charStringHash(const CharString& key) {
  const char* text = key.ptr();
  if (text == nullptr) return uint32_t(farmHash64("", 0));
  return uint32_t(farmHash64(text, strlen(text)));
}

uint32_t lookup3Hash(const void* key, size_t length, uint32_t initval) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + uint32_t(length) + initval;

  while (length > 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }

  switch (length) {
    case 12:
      c += uint32_t(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += uint32_t(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += uint32_t(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += uint32_t(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += uint32_t(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += uint32_t(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += uint32_t(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += uint32_t(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += uint32_t(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    case 0:
      return c;
  }
  finalMix(a, b, c);
  return c;
}

}  // namespace LmUtils
