#pragma once
// Measures of a cache frame as a run left it on disk.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/grid/Vec3i.h"

namespace CacheFrameMeasures {

// A frame's smoke channel, dense, at index x + nx * (y + ny * z).
struct SmokeGrid {
  Vec3i size{};
  std::vector<float> smoke;

  float at(int x, int y, int z) const {
    return smoke[size_t(x) + size_t(size.x) * (size_t(y) + size_t(size.y) * size_t(z))];
  }
};

// False when the frame cannot be read or has no smoke channel.
inline bool loadSmoke(const std::string& path, SmokeGrid& out) {
  KestrixFrameData frame;
  if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return false;
  frame.getGridSize(&out.size);
  GridChannelProxy<float>* smoke = frame.getGridChannel(GridChannels::ChSmoke);
  const float* data = smoke != nullptr ? smoke->getDenseData() : nullptr;
  if (data == nullptr) return false;
  out.smoke.assign(data, data + int64_t(out.size.x) * out.size.y * out.size.z);
  return true;
}

// The smoke-weighted mean cell index along an axis (0 x, 1 y, 2 z) of a cached frame; -1 when it cannot be
// read or holds no smoke.
inline double smokeCentre(const std::string& path, int axis) {
  SmokeGrid g;
  if (!loadSmoke(path, g)) return -1.0;
  double sum = 0.0, weighted = 0.0;
  for (int z = 0; z < g.size.z; ++z)
    for (int y = 0; y < g.size.y; ++y)
      for (int x = 0; x < g.size.x; ++x) {
        const double s = g.at(x, y, z);
        sum += s;
        weighted += s * (axis == 0 ? x : axis == 1 ? y : z);
      }
  return sum > 0.0 ? weighted / sum : -1.0;
}

// The smoke-weighted mean cell height.
inline double smokeHeight(const std::string& path) {
  return smokeCentre(path, 2);
}

}  // namespace CacheFrameMeasures
