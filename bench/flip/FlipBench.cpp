// Speed of the FLIP solver's particle passes: sorting the liquid into the voxel lists (cell table), the liquid
// channel at cell resolution from those lists, and the moving-frame velocity on every particle, on one job and
// on one job per hardware thread. A 128^3-cell grid whose lower half holds eight particles per voxel.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/BenchThreads.h"
#include "cache/CoreFrameServices.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using KyxBench::ensureThreads;

constexpr int kCells = 128;

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Eight particles per voxel in the lower half of the grid, spread through each voxel.
void seed(FluidCoreFLIP& solver) {
  SystemLiquid& liquid = solver.liquid;
  const int64_t n = int64_t(kCells / 2) * (kCells / 2) * (kCells / 4) * 8;
  liquid.reserve(int(n));
  uint32_t s = 12345;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float(s >> 8) / float(1 << 24);
  };
  for (int z = 0; z < kCells / 2; z += 2)
    for (int y = 0; y < kCells; y += 2)
      for (int x = 0; x < kCells; x += 2)
        for (int k = 0; k < 8; ++k) {
          const float p[3] = {float(x) + 2.0f * next(), float(y) + 2.0f * next(), float(z) + 2.0f * next()};
          const float v[3] = {0.0f, 0.0f, 0.0f};
          liquid.createParticle(p, v, nullptr, nullptr);
        }
}

struct Setup {
  explicit Setup(int threads) : solver(nullptr) {
    ensureThreads();
    // As at the plug-in's start: the core saves its frames through the cache layer.
    installCoreFrameServices();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    seed(solver);
  }
  FluidCoreFLIP solver;
};

void BM_BindCellTable(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  for (auto _ : state) {
    solver.boundSystem.store(nullptr);
    solver.bindCellTable(&solver.liquid);
  }
  state.SetItemsProcessed(state.iterations() * solver.liquid.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_BindCellTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullResLiquid(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  solver.bindCellTable(&solver.liquid);
  for (auto _ : state) solver.buildFullResLiquid();
  state.SetItemsProcessed(state.iterations() * int64_t(kCells) * kCells * kCells);
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_FullResLiquid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridMotionVelocity(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  solver.flags |= FluidCoreBase::kExternalWind | FluidCoreBase::kPlacementSet;
  solver.gridMotion[1][0] = 0.01f;
  solver.gridMotion[1][11] = 0.5f;
  for (auto _ : state) solver.applyGridMotionVelocity();
  state.SetItemsProcessed(state.iterations() * solver.liquid.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_GridMotionVelocity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
