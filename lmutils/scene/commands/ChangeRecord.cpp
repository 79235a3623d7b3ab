/*
 * Builds a change record as one zeroed heap block, header first, and frees it again.
 */
#include "lmutils/scene/commands/ChangeRecord.h"

#include <cstdlib>

namespace LmUtils {

uint8_t* newChangeRecord(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize) {
  // A negative size would wrap to a huge one in the cast below, so it yields null.
  if (payloadSize < 0) return nullptr;
  auto* record =
      static_cast<uint8_t*>(calloc(1, sizeof(ChangeRecordHeader) + static_cast<size_t>(payloadSize)));
  if (record == nullptr) return nullptr;
  ChangeRecordHeader h{};
  h.version = kChangeRecordVersion;
  h.payloadSize = payloadSize;
  h.typeId = typeId;
  h.pluginId = pluginId;
  h.kind = kind;
  memcpy(record, &h, sizeof(h));
  return record;
}

void freeChangeRecord(uint8_t* record) {
  free(record);
}

}  // namespace LmUtils
