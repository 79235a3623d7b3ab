/*
 * Builds the 256 table entries by working through each index from its top bit down; the checksum
 * then starts at 0 and spends one table lookup per byte.
 */
#include "lmutils/scene/commands/CRCGenerator.h"

namespace LmUtils {

CRCGenerator::CRCGenerator() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
    table[i] = static_cast<uint8_t>(crc);
  }
}

uint32_t CRCGenerator::getCRC(const void* data, int length) const {
  uint32_t value = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; i < length; ++i) value = (value << 8) ^ table[(value >> 24) ^ bytes[i]];
  return value;
}

}  // namespace LmUtils
