#pragma once
// Measures of a cache frame as a run left it on disk.
#include <cstdint>
#include <string>

#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/grid/Vec3i.h"

namespace CacheFrameMeasures {

// The smoke-weighted mean cell height of a cached frame; -1 when it cannot be read or holds no smoke.
inline double smokeHeight(const std::string& path) {
  KestrixFrameData frame;
  if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return -1.0;
  Vec3i size{};
  frame.getGridSize(&size);
  GridChannelProxy<float>* smoke = frame.getGridChannel(GridChannels::ChSmoke);
  const float* data = smoke != nullptr ? smoke->getDenseData() : nullptr;
  if (data == nullptr) return -1.0;
  const int64_t slice = int64_t(size.x) * size.y;
  double sum = 0.0, weighted = 0.0;
  for (int64_t i = 0; i < slice * size.z; ++i) {
    sum += data[i];
    weighted += double(data[i]) * double(i / slice);
  }
  return sum > 0.0 ? weighted / sum : -1.0;
}

}  // namespace CacheFrameMeasures
