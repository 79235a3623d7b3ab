// Speed of the splash and mist passes of the FLIP solver on one job and on one job per hardware thread: a
// 128^3-cell grid whose lower half holds a stirred liquid (eight particles per voxel, random velocities) and
// whose upper half holds a million flying splashes. One pass is the splashes' births and splits, the mist's
// births, the motion of both, and their momentum coupled into the air; the systems are put back before each
// pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "cache/CoreFrameServices.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using KyxBench::ensureThreads;

constexpr int kCells = 128;
constexpr int64_t kSplashes = 1 << 20;

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

struct SplashSetup {
  explicit SplashSetup(int threads) : solver(nullptr) {
    ensureThreads();
    installCoreFrameServices();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    solver.flags |= FluidCoreBase::kSplashes | FluidCoreBase::kGravity;
    solver.dt = 0.01f;
    FluidCoreParams& p = solver.params;
    p.cellSize = 0.02f;
    p.gravity = {0.0f, 0.0f, -9.8f};
    p.splashBirth = 1.5f;
    p.splashBirthThreshold = 0.0f;
    p.splashFreeFall = 0.5f;
    p.splashVelocityRandomness = 0.3f;
    p.splashVelocityMultiplier = 1.0f;
    p.splashAffectsLiquid = 0.2f;
    p.splashSplit = 0.2f;
    p.splashSize = 0.3f;
    p.splashToMist = 1.0f;
    p.airFriction = 1.0f;
    p.mistDrag = 0.5f;
    p.surfaceDensity = 0.5f;
    p.simulateAir = true;
    p.mistToAir = 1.0f;
    p.liquidDensity = 1.0f;
    p.splashTimeout = 1.0f;
    uint32_t s = 4242;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return float(s >> 8) / float(1 << 24);
    };
    SystemLiquid& liquid = solver.liquid;
    liquid.reserve(int(int64_t(kCells / 2) * (kCells / 2) * (kCells / 4) * 8));
    for (int z = 0; z < kCells / 2; z += 2)
      for (int y = 0; y < kCells; y += 2)
        for (int x = 0; x < kCells; x += 2)
          for (int k = 0; k < 8; ++k) {
            const float q[3] = {float(x) + 2.0f * next(), float(y) + 2.0f * next(), float(z) + 2.0f * next()};
            const float v[3] = {60.0f * next() - 30.0f, 60.0f * next() - 30.0f, 60.0f * next() - 30.0f};
            liquid.createParticle(q, v, nullptr, nullptr);
          }
    SystemSplash& splash = solver.splash;
    splash.reserve(int(kSplashes));
    for (int64_t i = 0; i < kSplashes; ++i) {
      const float q[3] = {kCells * next(), kCells * next(), kCells / 2 + kCells / 2 * next()};
      const float v[3] = {100.0f * next() - 50.0f, 100.0f * next() - 50.0f, 100.0f * next() - 50.0f};
      const int64_t index = splash.createParticle(q, v, nullptr, nullptr);
      const float size = 0.3f + 1.2f * next();
      splash.setChannelValue(uint32_t(index), SimParticleSystemBase::ChSize, &size, true);
    }
    // The liquid's density ratio as the conservation leaves it: full below the surface, half in its layer.
    solver.bindCellTable(&liquid);
    solver.buildFullResLiquid();
    const int64_t voxels = solver.flipGrid.getVoxelCount();
    for (int64_t i = 0; i < voxels; ++i)
      solver.flipGrid.floatA.data[i] = solver.flipGrid.halfCells.data[i].count >= 8 ? 1.0f : 0.5f;
    solver.resizeGridArray(solver.preSolveVelocity, voxels);
    solver.resizeGridArray(solver.flipGrid.vectors, voxels);
    for (auto& slot : splash.slots) saved.emplace_back(slot.data, slot.data + slot.count);
    liquidFlags.assign(liquid.slots[SimParticleSystemBase::ChFlag].data,
                       liquid.slots[SimParticleSystemBase::ChFlag].data + liquid.getCount());
  }
  // The systems as they were made.
  void restore() {
    SystemSplash& splash = solver.splash;
    for (size_t c = 0; c < saved.size(); ++c) {
      splash.slots[c].setSize(int64_t(saved[c].size()));
      std::copy(saved[c].begin(), saved[c].end(), splash.slots[c].data);
    }
    solver.mist.setCount(0);
    std::copy(liquidFlags.begin(), liquidFlags.end(),
              solver.liquid.slots[SimParticleSystemBase::ChFlag].data);
  }
  void pass() {
    for (SystemFLIPBase* system :
         {static_cast<SystemFLIPBase*>(&solver.splash), static_cast<SystemFLIPBase*>(&solver.mist)}) {
      solver.currentSystem = system;
      solver.distributeRange(system->getCount());
      solver.run(FluidCoreFLIP::kJobSystemStep, nullptr);
    }
    solver.currentSystem = nullptr;
    solver.splash.dynamics();
    solver.mist.dynamics();
    solver.distributeRange(solver.flipGrid.getVoxelCount());
    solver.runMTJobProc(&solver, &FluidCoreFLIP::coupleAirMomentum, nullptr);
  }

  FluidCoreFLIP solver;
  std::vector<std::vector<float>> saved;
  std::vector<float> liquidFlags;
};

void BM_SplashMistPass(benchmark::State& state) {
  SplashSetup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  int64_t born = 0, mist = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.restore();
    state.ResumeTiming();
    setup.pass();
    born = solver.splash.getCount() - kSplashes;
    mist = solver.mist.getCount();
  }
  if (solver.FluidCoreBase::stopFlag.load() != 0) state.SkipWithError("the solver stopped");
  state.SetItemsProcessed(state.iterations() * kSplashes);
  state.counters["splashes_born"] = double(born);
  state.counters["mist_born"] = double(mist);
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_SplashMistPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The splat of the splashes onto the faces alone (the coupling's share that all particles take).
void BM_SplashSplat(benchmark::State& state) {
  SplashSetup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  for (auto _ : state)
    solver.runMTJobProc(static_cast<SystemFLIPBase*>(&solver.splash), &SystemFLIPBase::splatVelocityToFaces,
                        nullptr);
  if (solver.FluidCoreBase::stopFlag.load() != 0) state.SkipWithError("the solver stopped");
  state.SetItemsProcessed(state.iterations() * kSplashes);
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_SplashSplat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
