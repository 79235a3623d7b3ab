// Speed of the liquid's viscosity stage (body contacts, neighbour graphs by the voxel lists, rest distances
// and the relaxation in sub-steps) on one job and on one job per hardware thread: a 128^3-cell grid whose
// lower quarter holds eight particles per voxel (524288), viscosity 0.02 over a step of 0.04 s
// (three sub-steps of 16 neighbours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kCells = 128;

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_ViscosityStage(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = threadsOf(state);
  FluidCoreFLIP solver(nullptr);
  solver.threadCount = threads;
  solver.createJobs(nullptr, threads, nullptr, nullptr);
  solver.initCore(kCells, kCells, kCells, 0);
  solver.dt = 0.04f;
  solver.params.viscosity = 0.02f;
  SystemLiquid& liquid = solver.liquid;
  uint32_t s = 12345;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float(s >> 8) / float(1 << 24);
  };
  const int64_t n = int64_t(kCells / 2) * (kCells / 2) * (kCells / 8) * 8;
  liquid.reserve(int(n));
  for (int z = 0; z < kCells / 4; z += 2)
    for (int y = 0; y < kCells; y += 2)
      for (int x = 0; x < kCells; x += 2)
        for (int k = 0; k < 8; ++k) {
          const float p[3] = {float(x) + 2.0f * next(), float(y) + 2.0f * next(), float(z) + 2.0f * next()};
          const float v[3] = {next() - 0.5f, next() - 0.5f, 4.0f * next() - 2.0f};
          liquid.createParticle(p, v, nullptr, nullptr);
        }
  const std::vector<float> velocities(liquid.slots[SimParticleSystemBase::ChVelocity].data,
                                      liquid.slots[SimParticleSystemBase::ChVelocity].data + 3 * n);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(velocities.begin(), velocities.end(), liquid.slots[SimParticleSystemBase::ChVelocity].data);
    solver.boundSystem.store(nullptr);
    state.ResumeTiming();
    solver.computeViscosityAndWetMap();
  }
  if (solver.FluidCoreBase::stopFlag.load() != 0) state.SkipWithError("the solver stopped");
  state.SetItemsProcessed(state.iterations() * liquid.getCount());
  state.counters["threads"] = threads;
  state.counters["particles"] = double(liquid.getCount());
}
BENCHMARK(BM_ViscosityStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
