// Speed of a group level over the liquid (lattice placement, collection on all jobs, the level's graph) and
// of the particle-to-voxel transfer with colour and viscosity diffusion, on one job and on one job per
// hardware thread. The liquid fills the lower half of a 128^3-cell grid with eight particles per voxel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "sim/flip/FlipGroups.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using KyxBench::ensureThreads;

constexpr int kCells = 128;

int threadsOf(const benchmark::State& state) {
  // hardware_concurrency() may return 0 when the count is unknown, so the result is held to at
  // least one job.
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Gives runMTJobProc a member to call on each job; run() fills the graph at that job's own index,
// so jobGraphs must already have one entry per job.
struct GraphBuilder {
  SystemFLIPBase* system;
  void run(KYXUtils::Job* job) { system->buildGraphByTree(job, system->jobGraphs.data[job->index], 0); }
};

struct Setup {
  // `cells`: the edge of the liquid's block.
  Setup(int threads, int cells) : solver(nullptr) {
    ensureThreads();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    // The fixed seed gives every run the same particles. The shift leaves 24 bits, which a float
    // holds exactly, so next() lies in [0, 1).
    uint32_t s = 12345;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return float(s >> 8) / float(1 << 24);
    };
    // A voxel is two cells wide, hence the steps of 2 and the offsets of 2 * next(). With cells =
    // 64 this makes 16 * 32 * 32 voxels of eight particles, 131072 in all; with 128 it makes
    // 1048576.
    for (int z = 0; z < cells / 2; z += 2)
      for (int y = 0; y < cells; y += 2)
        for (int x = 0; x < cells; x += 2)
          for (int k = 0; k < 8; ++k) {
            const float p[3] = {float(x) + 2.0f * next(), float(y) + 2.0f * next(), float(z) + 2.0f * next()};
            const float v[3] = {next(), next(), next()};
            solver.liquid.createParticle(p, v, nullptr, nullptr);
          }
    solver.liquid.relax.restSize = 1.0f;
    solver.liquid.relax.radius = 2.0f;
    solver.liquid.relax.maxNeighbours = 16;
  }
  FluidCoreFLIP solver;
};

void BM_GroupLevel(benchmark::State& state) {
  Setup setup(threadsOf(state), 64);
  FluidCoreFLIP& solver = setup.solver;
  // The tree and the per-job graphs are prepared once, outside the timed loop. jobGraphs is sized
  // before the jobs run because each of them indexes it.
  solver.liquid.tree.build();
  solver.liquid.jobGraphs.setSize(solver.KYXUtils::KyxParallel::jobSet->count);
  solver.distributeRange(solver.liquid.getCount());
  GraphBuilder builder{&solver.liquid};
  solver.runMTJobProc(&builder, &GraphBuilder::run, nullptr);
  int64_t groups = 0;
  for (auto _ : state) {
    // Built and destroyed in each iteration, so the time covers both.
    FluidCoreFLIP::Groups level(&solver.liquid);
    groups = level.getCount();
    benchmark::DoNotOptimize(level.weightSums.data);
  }
  state.counters["particles"] = double(solver.liquid.getCount());
  state.counters["groups"] = double(groups);
}
BENCHMARK(BM_GroupLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TransferWithDiffusion(benchmark::State& state) {
  Setup setup(threadsOf(state), kCells);
  FluidCoreFLIP& solver = setup.solver;
  solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true);
  solver.liquid.enableChannel(SimParticleSystemBase::ChViscosity, true);
  solver.dt = 0.04f;
  solver.params.cellSize = 1.0f;
  // The second argument switches both diffusions together. The channels stay enabled either way,
  // so the two cases differ only in these rates.
  solver.params.colourDiffusion = state.range(1) != 0 ? 0.5f : 0.0f;
  solver.params.viscosityDiffusion = state.range(1) != 0 ? 0.5f : 0.0f;
  for (auto _ : state) solver.preConservation();
  state.counters["particles"] = double(solver.liquid.getCount());
}
// Each pair is {all threads, diffusion}: {0, 1} is one job with diffusion on.
BENCHMARK(BM_TransferWithDiffusion)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
