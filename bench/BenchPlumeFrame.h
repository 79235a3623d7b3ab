// The plume frame the cache-file benchmarks write and read: a cube of temperature and smoke, a soft swirling
// column empty around it, as a simulation leaves its grid, with its dense channels filled.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace KyxBench {

inline float plumeValue(int side, int channel, int x, int y, int z) {
  const float dx = float(x - side / 2), dy = float(y - side / 2), h = float(z) / float(side);
  const float r2 = (dx * dx + dy * dy) / (float(side) * float(side) * (0.02f + 0.05f * h));
  if (r2 > 1.0f) return 0.0f;
  const float density = (1.0f - r2) * (0.5f + 0.5f * std::sin(float(z) * 0.2f + dx * 0.05f));
  return channel == GridChannels::ChT ? density * 900.0f : density;
}

// Frame 1 of a side-cubed grid of 0.1 units with the channels given, dense.
inline void fillPlumeFrame(KestrixFrameData& f, int side, const int* channels, int count) {
  const int32_t box[6] = {0, 0, 0, side, side, side};
  memcpy(f.gridBox, box, sizeof(box));
  buildGridTransform(f.gridTransform, 0.1f, side, side, side, 2, false);
  f.frameNumber = 1;
  for (int i = 0; i < count; ++i) {
    const int c = channels[i];
    GridChannelProxy<float>& h = f.channels[c];
    h.allocate(box, f.gridTransform);
    float* v = h.getDenseData();
    for (int z = 0; z < side; ++z)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) v[(int64_t(z) * side + y) * side + x] = plumeValue(side, c, x, y, z);
    f.channelMask |= GridChannels::mask(c);
  }
}

}  // namespace KyxBench
