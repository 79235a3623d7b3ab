#include "max/simulator/ObjectIcon.h"

#include <cstdint>
#include <cstring>

namespace {

int digitValue(char c) {
  return c < ':' ? c - '0' : c - 55;
}

// Calls take(bytes) for every whole group of `size` bytes the digits hold.
template <int size, class Take>
void decodeGroups(const char* table, Take take) {
  if (!table) return;
  uint8_t group[size];
  int filled = 0;
  for (const char* p = table; p[0] != 0 && p[1] != 0; p += 2) {
    group[filled++] = uint8_t(digitValue(p[0]) * 16 + digitValue(p[1]));
    if (filled == size) {
      take(group);
      filled = 0;
    }
  }
}

uint32_t word(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float floatOf(const uint8_t* b) {
  const uint32_t w = word(b);
  float f;
  std::memcpy(&f, &w, sizeof(f));
  return f;
}

}  // namespace

void ObjectIcon::build(const char* countTable, const KYXUtils::KyxArray<const char*>& vertexTables,
                       float scale) {
  counts.setSize(0);
  vertices.setSize(0);
  // A rebuilt icon of another size must not keep the bounds of the old one.
  box.Init();
  for (int i = 0; i < vertexTables.count; ++i)
    decodeGroups<12>(vertexTables.data[i], [&](const uint8_t* b) {
      vertices.append(Point3(floatOf(b) * scale, floatOf(b + 4) * scale, floatOf(b + 8) * scale));
    });
  decodeGroups<4>(countTable, [&](const uint8_t* b) { counts.append(int(int32_t(word(b)))); });
  for (int i = 0; i < vertices.count; ++i) box += vertices.data[i];
}
