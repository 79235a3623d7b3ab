// Three 32-bit integers: voxel counts or coordinates along x, y and z.
#pragma once

#include <cstdint>

struct Vec3i {
  int32_t x, y, z;
};
