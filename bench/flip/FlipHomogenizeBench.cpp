// The homogenisation inside the whole FLIP step: the dam-like scene of BM_FlipStep run for a few steps, with a
// digest of the liquid's positions, velocities and flags printed after them, so that a change to the step's
// particle passes can be checked for the same results on one job and on all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/BenchThreads.h"
#include "cache/CoreFrameServices.h"
#include "bench/flip/FlipTank.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kTank = 128;

uint64_t digest(const float* values, int64_t count, uint64_t h) {
  for (int64_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof(bits));
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

void BM_FlipStepDigest(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
  FluidCoreFLIP solver(nullptr);
  KyxBench::fillHalfTank(solver, kTank, threads);
  // The step counts itself, as in a run.
  for (auto _ : state) solver.step();
  SystemLiquid& liquid = solver.liquid;
  const int64_t count = liquid.getCount();
  uint64_t h = 14695981039346656037ull;
  h = digest(liquid.slots[SimParticleSystemBase::ChPosition].data, 3 * count, h);
  h = digest(liquid.slots[SimParticleSystemBase::ChVelocity].data, 3 * count, h);
  if (liquid.slots[SimParticleSystemBase::ChFlag].count >= count)
    h = digest(liquid.slots[SimParticleSystemBase::ChFlag].data, count, h);
  std::printf("digest threads=%d steps=%lld particles=%lld %016llx\n", threads, (long long)state.iterations(),
              (long long)count, (unsigned long long)h);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_FlipStepDigest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
