// A table-driven 32-bit checksum of the change buffers' module: the value is shifted left a byte at a time
// and combined with an 8-bit table entry, without reflection and without a final XOR.
#pragma once

#include <cstdint>

namespace LmUtils {

class CRCGenerator {
 public:
  // The generator polynomial whose MSB-first CRC-32 table gives the entries (their low bytes).
  static constexpr uint32_t kPolynomial = 0x04C11DB7;

  CRCGenerator();

  // 0 for no bytes (or a negative length).
  uint32_t getCRC(const void* data, int length) const;

  uint8_t table[256];
};

}  // namespace LmUtils
