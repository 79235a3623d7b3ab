// The change records of the command queue: a 32-byte header and a payload in one heap block. All numbers are
// little-endian; the block is zeroed when it is made, so bytes a kind does not write are 0, never stale heap.
#pragma once

#include <cstdint>
#include <cstring>

namespace LmUtils {

struct ChangeRecordHeader {
  uint32_t version;
  int32_t payloadSize;
  uint64_t typeId;
  uint64_t pluginId;
  // Bits 0-5 the kind code; bit 6 on NewPlugin records; bit 7 the mark bit.
  uint8_t kind;
  uint8_t unused[7];
};
static_assert(sizeof(ChangeRecordHeader) == 32, "the record header is 32 packed bytes");

inline constexpr uint32_t kChangeRecordVersion = 4;
inline constexpr uint8_t kKindMask = 0x3F;
inline constexpr uint8_t kNewPluginKindBit = 0x40;
inline constexpr uint8_t kMarkKindBit = 0x80;

// A record with the header filled and the payload zeroed; null when memory ran out.
uint8_t* newChangeRecord(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize);
void freeChangeRecord(uint8_t* record);

inline ChangeRecordHeader recordHeader(const uint8_t* record) {
  ChangeRecordHeader h;
  memcpy(&h, record, sizeof(h));
  return h;
}
inline uint8_t* recordPayload(uint8_t* record) {
  return record + sizeof(ChangeRecordHeader);
}
inline const uint8_t* recordPayload(const uint8_t* record) {
  return record + sizeof(ChangeRecordHeader);
}

}  // namespace LmUtils
