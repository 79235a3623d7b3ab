// The grid benchmarks' source: a sphere near the floor whose cells get fixed channel values (hot smoke or hot
// fuel) and an upward velocity, written by the main thread at every pre-step hand-over, and the step counter
// of the handlers that refresh it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace GridBench {

// A sphere of radius max(2, width / divisor) cells centred in x and y, resting two cells above the floor.
struct SphereSource {
  int divisor;
  std::vector<std::pair<int, float>> channels;
  float up = 0.5f;

  void refresh(FluidCoreGrid& s) const {
    const Vec3i n = s.getGridSize();
    const int r = std::max(2, n.x / divisor);
    for (int z = 2; z < 2 + 2 * r; ++z)
      for (int y = n.y / 2 - r; y < n.y / 2 + r; ++y)
        for (int x = n.x / 2 - r; x < n.x / 2 + r; ++x) {
          const float dx = x + 0.5f - n.x / 2, dy = y + 0.5f - n.y / 2, dz = z + 0.5f - (2 + r);
          if (dx * dx + dy * dy + dz * dz > float(r * r)) continue;
          const int64_t i = s.getVoxelIndex(x, y, z);
          for (const auto& [channel, value] : channels) s.setVoxelChannel(i, channel, &value);
          s.setVoxelChannel(i, 6, &up);
        }
    s.markMotionActive();
  }
};

// Refreshes the source at every pre-step hand-over and counts the steps; the timing starts at the second.
class SphereSourceHandler : public SimEventHandler {
 public:
  explicit SphereSourceHandler(SphereSource source) : source(std::move(source)) {}
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      if (steps == 1) startSeconds = FluidCoreBase::getTimeSeconds();
      ++steps;
      source.refresh(*static_cast<FluidCoreGrid*>(sync.solver));
    }
    if (eventType <= SimThreadSynchronizer::etNewFrame) sync.returnCtrlToSimThread();
  }
  SphereSource source;
  int steps = 0;
  double startSeconds = 0.0;
};

}  // namespace GridBench
