// Speed of the FLIP foam on one job and on one job per hardware thread, in a 128^3-cell grid whose liquid
// fills the lower half under a stirred surface: the birth pass over all cells, and the update of a million foam
// particles (a third of them in the surface band, with the pattern on).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "bench/BenchThreads.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kCells = 128;
constexpr int kSurface = kCells / 2;

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

struct FoamSetup {
  explicit FoamSetup(int threads) : solver(nullptr) {
    KyxBench::ensureThreads();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    solver.flags |= FluidCoreBase::kFoam;
    solver.gravityAxis = 2;
    solver.dt = 0.04f;
    FluidCoreParams& p = solver.params;
    p.foamSize = 1.0f;
    p.foamBirth = 0.002f;
    p.foamBirthThreshold = 0.5f;
    p.foamRise = 1.0f;
    p.foamFall = 2.0f;
    p.foamHalfLife = 1e6f;
    p.foamPattern = 0.5f;
    p.foamPatternSize = 4.0f;
    const int box[6] = {0, 0, 0, kCells, kCells, kCells};
    const float transform[12] = {};
    solver.fullResLiquid.allocate(box, transform);
    float* values = solver.fullResLiquid.getDenseData();
    for (int64_t i = 0; i < int64_t(kCells) * kCells * kCells; ++i)
      values[i] = i / (int64_t(kCells) * kCells) < kSurface ? 1.0f : 0.0f;
    const int n = kCells / 2;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          BaseVoxel& v = solver.flipGrid.voxels.data[x + (y + int64_t(z) * n) * n];
          v.vx = 3.0f * std::sin(1.3f * float(x * 7 + y * 3 + z));
          v.vy = 3.0f * std::cos(0.7f * float(x + 5 * y));
          v.vz = 2.0f * std::sin(0.9f * float(x * y + z));
          if (2 * z + 1 == kSurface - 1) v.flags |= FluidCoreFLIP::kPartialLiquid;
        }
  }
  FluidCoreFLIP solver;
};

void BM_FoamBirth(benchmark::State& state) {
  FoamSetup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  int64_t born = 0;
  for (auto _ : state) {
    solver.runMTJobProc(&solver.foam, &SystemFoam::step, nullptr);
    state.PauseTiming();
    born = solver.foam.getCount();
    solver.foam.setCount(0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kCells) * kCells * kCells);
  state.counters["born"] = double(born);
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_FoamBirth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FoamDynamics(benchmark::State& state) {
  FoamSetup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  SystemFoam& foam = solver.foam;
  foam.enableChannel(SimParticleSystemBase::ChPattern, true);
  const int64_t n = 1 << 20;
  foam.reserve(int(n));
  uint32_t s = 4242;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float(s >> 8) / float(1 << 24);
  };
  for (int64_t i = 0; i < n; ++i) {
    // A third near the surface, the rest spread through the liquid and the air above it.
    const float z = i % 3 == 0 ? float(kSurface) - 1.5f + next() : float(kCells) * next();
    const float p[3] = {8.0f + float(kCells - 16) * next(), 8.0f + float(kCells - 16) * next(), z};
    const float v[3] = {0.0f, 0.0f, 0.0f};
    uint32_t seed = uint32_t(i);
    foam.createParticle(p, v, &seed, nullptr);
    if (next() < 0.05f) foam.slots[SimParticleSystemBase::ChPattern].data[i] = 1.0f;
  }
  for (auto _ : state) foam.dynamics();
  state.SetItemsProcessed(state.iterations() * foam.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_FoamDynamics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
