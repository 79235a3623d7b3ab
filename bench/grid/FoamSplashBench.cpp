// The grid solver's foam and splash passes over a million particles in a 128 x 128 x 64 liquid grid half
// full, on one simulation thread and on all of them: foam with its surface pattern, wall hold and contact
// solver; splashes in flight with air friction and sticky contacts. Births are off, so every step moves the
// same particles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "bench/BenchThreads.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/Foam.h"
#include "sim/grid/GridStageRunner.h"
#include "sim/grid/Splashes.h"

namespace {

// Cells along x and y; the grid is half as high.
constexpr int kSize = 128;
constexpr int kHeight = 64;

int threadsOf(const benchmark::State& state) {
  return state.range(1) > 0 ? int(state.range(1)) : int(std::max(1u, std::thread::hardware_concurrency()));
}

// A liquid half filling the grid, a post standing in it, and gently swirling velocity.
void setUpLiquid(FluidCoreGrid& s) {
  FluidCoreParams& p = s.params;
  p.liquid = 1;
  p.cellSize = 0.1f;
  p.gravity = {0.0f, 0.0f, -9.81f};
  s.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
}

void fillLiquid(FluidCoreGrid& s) {
  s.gravityAxis = 2;
  s.dt = 1.0f / 48.0f;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float level = kHeight / 2 + 2.0f * std::sin(0.3f * float(c.x));
    s.voxelGrid.floatA.data[i] = std::clamp(level - float(c.z), 0.0f, 1.0f);
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = std::sin(0.2f * float(c.y));
    v.vy = std::cos(0.2f * float(c.x));
    if (c.x >= 20 && c.x < 24 && c.y >= 20 && c.y < 24) s.markVoxelSolid({&s.voxelGrid, i});
  }
}

uint32_t nextRandom(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed;
}

float uniform(uint32_t& seed) {
  return float(nextRandom(seed) >> 8) / 16777216.0f;
}

// Arguments: particles, simulation threads (0: all cores).
void BM_FoamStep(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int count = int(state.range(0));
  GridTest::StageRun run(threadsOf(state));
  FluidCoreGrid& s = *run.solver;
  setUpLiquid(s);
  FluidCoreParams& p = s.params;
  p.foamBirth = 0.0f;
  p.foamHalfLife = 1e9f;
  p.foamSize = 0.3f;
  p.foamCycles = 96;  // two sub-steps at 48 steps per second
  p.foamRise = 1.0f;
  p.foamFall = 3.0f;
  p.foamStickiness = 0.3f;
  p.foamStickyDistance = 0.3f;
  p.foamPattern = 0.5f;
  p.foamPatternSize = 2.0f;
  if (!s.initCore(kSize, kSize, kHeight, 0)) {
    state.SkipWithError("initCore failed");
    return;
  }
  fillLiquid(s);
  auto* foam = dynamic_cast<FluidCoreGrid::Foam*>(s.getParticleSystem("Foam", true));
  uint32_t seed = 12345;
  foam->setCount(count);
  for (FluidCoreGrid::Foam::GridFoamPartStorage& r : foam->particles) {
    r.pos[0] = 1.0f + float(kSize - 2) * uniform(seed);
    r.pos[1] = 1.0f + float(kSize - 2) * uniform(seed);
    r.pos[2] = kHeight / 2 - 4.0f + 8.0f * uniform(seed);
    r.size = 0.3f;
    r.submersion = r.pos[2] < kHeight / 2 ? 1.0f : 0.0f;
  }
  int64_t moved = 0;
  for (auto _ : state) {
    const int64_t before = foam->particles.count;
    const double start = FluidCoreBase::getTimeSeconds();
    run.run([&](int t) {
      foam->step(t);
      if (s.syncPhase() == 0) foam->finishStep(t);
    });
    state.SetIterationTime(FluidCoreBase::getTimeSeconds() - start);
    moved += before;
    s.stats.simTime += s.dt;
    ++s.stats.stepCount;
  }
  state.counters["threads"] = threadsOf(state);
  state.counters["particles"] = double(foam->particles.count);
  state.counters["particleSteps/s"] = benchmark::Counter(double(moved), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FoamStep)->Args({1000000, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FoamStep)->Args({1000000, 0})->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SplashStep(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int count = int(state.range(0));
  GridTest::StageRun run(threadsOf(state));
  FluidCoreGrid& s = *run.solver;
  setUpLiquid(s);
  FluidCoreParams& p = s.params;
  p.splashBirth = 0.0f;
  p.splashSize = 0.3f;
  p.splashSplit = 0.0f;
  p.splashStickiness = 0.096f;  // two sub-steps
  p.airFriction = 1.0f;
  p.splashTimeout = 10.0f;
  if (!s.initCore(kSize, kSize, kHeight, 0)) {
    state.SkipWithError("initCore failed");
    return;
  }
  fillLiquid(s);
  auto* splashes = dynamic_cast<FluidCoreGrid::Splashes*>(s.getParticleSystem("Splashes", true));
  int64_t moved = 0;
  for (auto _ : state) {
    // Splashes land and die: every step starts from the same million in flight above the surface.
    uint32_t seed = 777;
    splashes->setCount(count);
    for (FluidCoreGrid::FoamBase::GridSecondaryPartStorage& r : splashes->particles) {
      r = FluidCoreGrid::Splashes::defaultRecord();
      r.pos[0] = 1.0f + float(kSize - 2) * uniform(seed);
      r.pos[1] = 1.0f + float(kSize - 2) * uniform(seed);
      r.pos[2] = kHeight / 2 + 4.0f + 26.0f * uniform(seed);
      r.size = 0.2f + 0.2f * uniform(seed);
      r.vel[0] = 4.0f * uniform(seed) - 2.0f;
      r.vel[2] = 2.0f;
    }
    const double start = FluidCoreBase::getTimeSeconds();
    run.run([&](int t) {
      splashes->step(t);
      if (s.syncPhase() == 0) splashes->finishStep(t);
    });
    state.SetIterationTime(FluidCoreBase::getTimeSeconds() - start);
    moved += count;
    s.stats.simTime += s.dt;
    ++s.stats.stepCount;
  }
  state.counters["threads"] = threadsOf(state);
  state.counters["survivors"] = double(splashes->particles.count);
  state.counters["particleSteps/s"] = benchmark::Counter(double(moved), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplashStep)->Args({1000000, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SplashStep)->Args({1000000, 0})->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
