// Four float lanes and their masks, for the grid solver's passes that take a voxel record (flags, vx, vy,
// vz), or four cells of a row, as one vector.
#pragma once

#include <cstdint>
#include <cstring>

namespace GridLanes {

// Four lanes, each with the arithmetic of a scalar float (no contraction across the lanes' operations).
typedef float Float4 __attribute__((vector_size(16)));
// A lane mask: all bits set or none, as the lanes' comparisons give it.
typedef int32_t Int4 __attribute__((vector_size(16)));

// Four floats from any address (no alignment asked).
inline Float4 loadLanes(const void* from) {
  Float4 lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

inline void storeLanes(void* to, Float4 lanes) {
  std::memcpy(to, &lanes, sizeof lanes);
}

// Both groups of four lanes into out[0 .. 7].
inline void storeLanes(const Float4& lower, const Float4& upper, float out[8]) {
  storeLanes(out, lower);
  storeLanes(out + 4, upper);
}

}  // namespace GridLanes
