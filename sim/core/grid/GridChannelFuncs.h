// Functors of the channel handle's parallel iterators.
#pragma once

#include <cfloat>
#include <cmath>

#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/OpenVDBIO.h"

// Fills a speed channel with the length of the velocity vector of three channels of the target's box, each
// component read at the same cell coordinates (densely, or through the OpenVDB library). Job i of m handles the
// z layers min z + i, min z + i + m, ...; a target held by the library is walked item by item instead.
class BuildScalarSpeedFromVelocityFunc {
 public:
  BuildScalarSpeedFromVelocityFunc(const GridChannelProxy<float>& vx, const GridChannelProxy<float>& vy,
                                   const GridChannelProxy<float>& vz)
      : velocity{vx, vy, vz} {}

  static const char* name() { return "BuildScalarSpeedFromVelocityFunc"; }

  // Squared and summed in double: a component of about 1e19 squares beyond the largest float, which made the
  // speed of a finite velocity +inf. A length beyond the largest float (or of an infinite component) is
  // stored as the largest float.
  static float speedOf(float u, float v, float w) {
    const double length = std::sqrt(double(u) * u + double(v) * v + double(w) * w);
    return length > double(FLT_MAX) ? FLT_MAX : float(length);
  }

  float speedAt(int32_t x, int32_t y, int32_t z) const {
    return speedOf(velocity[0].getValueAt(x, y, z), velocity[1].getValueAt(x, y, z),
                   velocity[2].getValueAt(x, y, z));
  }

  void operator()(GridChannelProxy<float>& target, int job, int jobs) const {
    for (const GridChannelProxy<float>& c : velocity) {
      if (!c.allocated || !c.data) return;
    }
    if (!target.allocated || !target.data) return;
    const int* b = target.box;
    if (target.isExternal()) {
      void* grid = target.data->externalBlock;
      const int32_t word = target.data->externalWord();
      void* cursor = ForEachVDBvoxelPrep(grid, word, job);
      if (!cursor) return;
      float value = 0;
      int32_t lo[3], hi[3];
      while (ForEachVDBvoxelStep(grid, word, cursor, &value, lo, hi)) {
        ForEachVDBvoxelNext(grid, word, cursor, jobs, 1, speedAt(lo[0], lo[1], lo[2]));
      }
      ForEachVDBvoxelEnd(grid, word, cursor);
      return;
    }
    float* out = target.getDenseData();
    const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
    const bool dense = !velocity[0].isExternal() && !velocity[1].isExternal() && !velocity[2].isExternal();
    for (int64_t z = int64_t(b[2]) + job; z < b[5]; z += jobs) {
      for (int64_t y = b[1]; y < b[4]; ++y) {
        float* row = out + target.data->baseOffset + (z * sy + y) * sx;
        if (!dense) {
          for (int64_t x = b[0]; x < b[3]; ++x) row[x] = speedAt(int32_t(x), int32_t(y), int32_t(z));
          continue;
        }
        const float* source[3];
        for (int k = 0; k < 3; ++k) {
          const int* c = velocity[k].box;
          const int64_t cx = int64_t(c[3]) - c[0], cy = int64_t(c[4]) - c[1];
          source[k] = velocity[k].getDenseData() + velocity[k].data->baseOffset + (z * cy + y) * cx;
        }
        for (int64_t x = b[0]; x < b[3]; ++x) row[x] = speedOf(source[0][x], source[1][x], source[2][x]);
      }
    }
  }

 private:
  GridChannelProxy<float> velocity[3];
};

// Copies a channel held by the OpenVDB library into a dense array over its box (x fastest). Job i of m handles
// the z layers min z + i, min z + i + m, ...
class CopySparseToDenseFunc {
 public:
  explicit CopySparseToDenseFunc(float* destination) : out(destination) {}

  static const char* name() { return "CopySparseToDenseFunc"; }

  void operator()(const GridChannelProxy<float>& source, int job, int jobs) const {
    const int* b = source.box;
    const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
    for (int64_t z = int64_t(b[2]) + job; z < b[5]; z += jobs) {
      for (int64_t y = b[1]; y < b[4]; ++y) {
        float* row = out + ((z - b[2]) * sy + (y - b[1])) * sx - b[0];
        for (int64_t x = b[0]; x < b[3]; ++x) row[x] = source.getValueAt(int32_t(x), int32_t(y), int32_t(z));
      }
    }
  }

 private:
  float* out;
};
