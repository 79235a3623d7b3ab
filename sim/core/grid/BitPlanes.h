// Bit planes of particle channels: for n particles of w 32-bit words, b = ceil(n / 32) words per plane and
// w x 32 planes; plane (j * 32 + k) holds bit k of word j of every particle, particle i in bit (i mod 32) of
// the plane's word (i div 32). Ids stored this way compress far better than the ids themselves.
#pragma once

#include <cstdint>

// Transposes a 32 x 32 bit matrix in place: afterwards bit k of rows[i] is what bit i of rows[k] was. Applied
// to the words j of 32 consecutive particles it gives their 32 plane words of word j, and back.
inline void transpose32x32(uint32_t* rows) {
  uint32_t m = 0x0000FFFFu;
  for (int j = 16; j != 0; j >>= 1, m ^= m << j) {
    for (int k = 0; k < 32; k = ((k | j) + 1) & ~j) {
      const uint32_t t = ((rows[k] >> j) ^ rows[k | j]) & m;
      rows[k] ^= t << j;
      rows[k | j] ^= t;
    }
  }
}

// Words per plane for n particles.
inline int64_t bitPlaneBlocks(int64_t n) {
  return (n + 31) / 32;
}
