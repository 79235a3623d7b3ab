/*
 * Hashes a point's cell index and the step into 32 bits, then scales that into the asked range.
 */
#include "max/simulator/VoxelRandom.h"

float voxelRandom(const float point[3], const int32_t origin[3], int32_t step, float minimum, float maximum) {
  // The added constants keep a cell index of 0 from zeroing the product.
  const uint32_t ix = uint32_t(int32_t(point[0] - float(origin[0]))) + 13565u;
  const uint32_t iy = uint32_t(int32_t(point[1] - float(origin[1]))) + 914518u;
  const uint32_t iz = uint32_t(int32_t(point[2] - float(origin[2]))) + 75391u;
  const uint32_t d = iy * iz * ix + uint32_t(step);
  const uint32_t m = (((d >> 16) ^ d) >> 7) ^ (((d << 3) ^ d) << 10) ^ d;
  const uint32_t r = m * 1103515245u - 865315532u;
  // The factor is 1 / (2^32 - 1).
  const float f = float(double(r) * 2.3283064370807974e-10);
  return minimum + (maximum - minimum) * f;
}
