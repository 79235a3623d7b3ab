// The whole grid step of a buoyant smoke plume, pinned bit for bit: a hash of the full state after 20 steps,
// for 1 and 8 simulation threads, against the values the step gave before its speed work. Any change to the
// arithmetic of advection, buoyancy, vorticity or the conservation solve (or to the order in which the
// pipelined sweep's rows meet) shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using ST = SimThreadSynchronizer;

class PlumeSync : public SimThreadSynchronizer {
 public:
  ~PlumeSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

// Refreshes a hot, smoky, rising source sphere at every pre-step hand-over and stops the run at the
// hand-over before step wantedSteps + 1, while every simulation thread waits.
class PlumeHandler : public SimEventHandler {
 public:
  explicit PlumeHandler(int steps) : wantedSteps(steps) {}
  void handleSimEvent(SimThreadSynchronizer& sync, int type) override {
    if (type == ST::etPreNewStep) {
      if (steps == wantedSteps) {
        sync.stopSimulator();
        done = true;
        return;
      }
      ++steps;
      refreshSource(*static_cast<FluidCoreGrid*>(sync.solver));
    }
    if (type <= ST::etNewFrame) {
      sync.returnCtrlToSimThread();
    } else {
      sync.stopSimulator();
      done = true;
    }
  }
  static void refreshSource(FluidCoreGrid& s) {
    const Vec3i n = s.getGridSize();
    const int r = std::max(2, n.x / 8);
    const float hot = 900.0f, smoke = 1.0f, up = 0.5f, side = 0.25f;
    for (int z = 2; z < 2 + 2 * r; ++z)
      for (int y = n.y / 2 - r; y < n.y / 2 + r; ++y)
        for (int x = n.x / 2 - r; x < n.x / 2 + r; ++x) {
          const float dx = x + 0.5f - n.x / 2, dy = y + 0.5f - n.y / 2, dz = z + 0.5f - (2 + r);
          if (dx * dx + dy * dy + dz * dz > float(r * r)) continue;
          const int64_t i = s.getVoxelIndex(x, y, z);
          s.setVoxelChannel(i, 1, &hot);
          s.setVoxelChannel(i, 2, &smoke);
          // A sideways push on one half breaks the symmetry, so that vorticity has something to confine.
          if (x < n.x / 2) s.setVoxelChannel(i, 4, &side);
          s.setVoxelChannel(i, 6, &up);
        }
    s.markMotionActive();
  }
  int wantedSteps;
  int steps = 0;
  bool done = false;
};

uint64_t fnv1a(uint64_t h, const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

struct PlumeCase {
  int velocityVorticity;
  float vorticity;
  float lowVorticity;
};

// Runs the plume and hashes every cell record, the base float and every held channel, plus the step count
// and the simulated time.
uint64_t plumeHash(int threads, int n, int steps, const PlumeCase& c) {
  PlumeSync sync;
  FluidCoreGrid* s = new FluidCoreGrid(&sync);
  s->threadCount = threads;
  s->params.frameDuration = 1.0f / 24.0f;
  s->params.stepsPerFrame = 2;
  s->params.gravity = {0.0f, 0.0f, -9.8f};
  s->params.smokeBuoyancy = 1.0f;
  s->params.wallMask = 0x3f;
  s->params.vorticity = c.vorticity;
  s->params.velocityVorticity = c.velocityVorticity;
  s->params.lowVorticity = c.lowVorticity;
  s->setReflParams(false, 0, 8, true, 0);
  s->stats.frameEndTime = s->params.frameDuration;
  if (!s->initCore(n, n, n, 0x4)) {
    delete s;
    ADD_FAILURE() << "initCore failed";
    return 0;
  }
  sync.attachSolver(s, threads);
  PlumeHandler handler(steps);
  EXPECT_TRUE(sync.startSimulator());
  EXPECT_TRUE(CoreTest::pollMainThread(sync, handler, [&] { return handler.done; }));
  EXPECT_EQ(handler.steps, steps);
  const int64_t count = s->getVoxelCount();
  // The plume has started to rise: smoke carried above the source sphere, and the solve spread motion
  // through the grid.
  const int top = 2 + 2 * std::max(2, n / 8) + 2;
  float smokeAbove = 0.0f;
  int64_t moving = 0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int64_t i = s->getVoxelIndex(x, y, z);
        if (z >= top) smokeAbove += s->channels[2].data[i];
        const BaseVoxel& v = s->voxelGrid.voxels.data[i];
        if (std::fabs(v.vx) + std::fabs(v.vy) + std::fabs(v.vz) > 1e-3f) ++moving;
      }
  EXPECT_GT(smokeAbove, 0.0f);
  EXPECT_GT(moving, count / 4) << moving;
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv1a(h, s->voxelGrid.voxels.data, sizeof(BaseVoxel) * size_t(count));
  h = fnv1a(h, s->voxelGrid.floatA.data, sizeof(float) * size_t(count));
  for (int k = 0; k < 26; ++k) {
    if (s->channels[k].count == count) h = fnv1a(h, s->channels[k].data, sizeof(float) * size_t(count));
  }
  h = fnv1a(h, &s->stats.stepCount, sizeof(s->stats.stepCount));
  h = fnv1a(h, &s->stats.simTime, sizeof(s->stats.simTime));
  return h;
}

TEST(GridPlumeHash, TwentyStepsKeepTheirBitsOnOneAndEightThreads) {
  struct Case {
    PlumeCase plume;
    uint64_t expected;
  };
  // Classic vorticity (the speed-gradient pass of the solve is zero), and the speed-gradient form with a
  // share of low vorticity fed into the solve.
  const Case cases[] = {
      {{0, 0.5f, 0.0f}, 0x60b00c703383b0e4ull},
      {{1, 0.5f, 0.6f}, 0x860830eeaa7131e4ull},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 8}) {
      const uint64_t h = plumeHash(threads, 32, 20, c.plume);
      EXPECT_EQ(h, c.expected) << std::hex << "0x" << h << " on " << std::dec << threads
                               << " threads, velvort " << c.plume.velocityVorticity;
    }
  }
}

}  // namespace
