// Speed of the FLIP solver's particle passes: sorting the liquid into the voxel lists (cell table), the liquid
// channel at cell resolution from those lists, and the moving-frame velocity on every particle, on one job and
// on one job per hardware thread. A 128^3-cell grid whose lower half holds eight particles per voxel. Then the
// particle trace through the same box with obstacles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "bench/BenchTriad.h"
#include "sim/core/AnalyticBodies.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "cache/CoreFrameServices.h"
#include "bench/flip/FlipTank.h"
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


// ------------------------------------------------------------------------------------------------------------
// Particles traced per second: foam particles moving two to three cells a step through a 128^3-cell box
// with obstacles: two walls of blocked voxels and a solid sphere linked into the voxels it covers.

class StillBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

struct TraceSetup {
  explicit TraceSetup(int threads) : base(threads), sphere({64.0f, 64.0f, 64.0f}, 20.0f) {
    FluidCoreFLIP& s = base.solver;
    const int32_t n = s.voxelCounts[0];
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y) {
        if (y < n / 2) s.flipGrid.voxels.data[16 + (y + int64_t(z) * n) * n].flags |= 1;
        if (z > n / 4) s.flipGrid.voxels.data[48 + (y + int64_t(z) * n) * n].flags |= 1;
      }
    sphere.flags = SceneRigidBody::kSolid;
    body.sceneBody = &sphere;
    record = VoxelGeomData{};
    record.body = &body;
    record.state = VoxelGeomData::kOnePlane;
    record.hitIndex[0] = record.hitIndex[1] = -1;
    nodes.resize(size_t(24 * 24 * 24));
    size_t k = 0;
    for (int z = 20; z < 44; ++z)
      for (int y = 20; y < 44; ++y)
        for (int x = 20; x < 44; ++x) {
          VoxelGeomList& node = nodes[k++];
          const int64_t v = x + (y + int64_t(z) * n) * n;
          node.data = &record;
          node.next = s.flipGrid.geomLists.data[v];
          s.flipGrid.geomLists.data[v] = &node;
        }
    s.flags |= FluidCoreBase::kFoam;
    s.dt = 0.1f;
    uint32_t seed = 777;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return float(seed >> 8) / float(1 << 24);
    };
    const int count = 1 << 20;
    s.foam.reserve(count);
    for (int i = 0; i < count; ++i) {
      float p[3], v[3];
      for (int a = 0; a < 3; ++a) {
        p[a] = 1.0f + 126.0f * next();
        v[a] = 50.0f * (next() - 0.5f);
      }
      if (sphere.signedDistance({p[0], p[1], p[2]}) < 0.5f) continue;
      s.foam.createParticle(p, v, &seed, nullptr);
    }
    positions.assign(s.foam.slots[0].data, s.foam.slots[0].data + s.foam.slots[0].count);
    velocities.assign(s.foam.slots[1].data, s.foam.slots[1].data + s.foam.slots[1].count);
  }
  void restore() {
    SystemFoam& foam = base.solver.foam;
    std::copy(positions.begin(), positions.end(), foam.slots[0].data);
    std::copy(velocities.begin(), velocities.end(), foam.slots[1].data);
  }

  Setup base;
  CoreTest::SphereBody sphere;
  StillBody body;
  VoxelGeomData record;
  std::vector<VoxelGeomList> nodes;
  std::vector<float> positions, velocities;
};

void BM_TraceParticles(benchmark::State& state) {
  TraceSetup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.base.solver;
  solver.liquid.clear();
  for (auto _ : state) {
    state.PauseTiming();
    setup.restore();
    state.ResumeTiming();
    solver.currentSystem = &solver.foam;
    solver.distributeRange(solver.foam.getCount());
    solver.run(FluidCoreFLIP::kJobAdvect, nullptr);
    solver.currentSystem = nullptr;
  }
  state.SetItemsProcessed(state.iterations() * solver.foam.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_TraceParticles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------------------------------------------------------
// The force pass's gravity on every liquid particle, and the homogenisation's liquid pair passes (pairs
// collected at the previous positions through the voxel lists, then drawn apart) over the same liquid: spread
// at random through each voxel (cells:0), or one particle at every cell's centre as the initial fill places
// them (cells:1).

void BM_ForcePassGravity(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  solver.dt = 0.01f;
  for (auto _ : state) solver.applyOperatorsToParticles(2);
  state.SetItemsProcessed(state.iterations() * solver.liquid.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_ForcePassGravity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct PairPasses {
  void run(KYXUtils::Job* job) {
    if (solver->collectLiquidPairsJob(job) == 0) solver->separateLiquidPairsJob(job, 100.0f);
  }
  FluidCoreFLIP* solver;
};

void BM_HomogenizeLiquidPairs(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  solver.dt = 0.01f;
  SystemLiquid& liquid = solver.liquid;
  const int64_t n = liquid.getCount();
  if (state.range(1) != 0) {
    // As the initial fill leaves a tank: one particle at the centre of every cell, in the order of the cells.
    float* p = liquid.slots[SimParticleSystemBase::ChPosition].data;
    int64_t i = 0;
    for (int z = 0; z < kCells / 2 && i < n; ++z)
      for (int y = 0; y < kCells && i < n; ++y)
        for (int x = 0; x < kCells && i < n; ++x, ++i) {
          p[3 * i] = float(x) + 0.5f, p[3 * i + 1] = float(y) + 0.5f, p[3 * i + 2] = float(z) + 0.5f;
        }
  }
  PairPasses passes{&solver};
  // The processor time the passes take, all threads together: on a machine shared with other work it does not
  // count the time the passes wait for a processor.
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    solver.boundSystem.store(nullptr);
    solver.bindCellTable(&liquid);
    liquid.positionBackup.setSize(n);
    for (int64_t i = 0; i < n; ++i) {
      const float* p = liquid.getPosition(i);
      liquid.positionBackup.data[i] = {p[0], p[1], p[2]};
    }
    state.ResumeTiming();
    const double before = processSeconds();
    solver.runMTJobProc(&passes, &PairPasses::run, nullptr);
    cpu += processSeconds() - before;
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["threads"] = threadsOf(state);
  state.counters["cpu_ms"] = 1e3 * cpu / double(std::max<int64_t>(int64_t(state.iterations()), 1));
}
BENCHMARK(BM_HomogenizeLiquidPairs)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"all", "cells"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The wet map's pass over a million wet particles spread through the grid: drying outside the liquid,
// re-wetting inside it, and the sum into the wet channel.
void BM_WetMapStep(benchmark::State& state) {
  Setup setup(threadsOf(state));
  FluidCoreFLIP& solver = setup.solver;
  solver.flags |= FluidCoreBase::kWetting;
  solver.dt = 0.01f;
  solver.params.drying = 1e6f;
  solver.bindCellTable(&solver.liquid);
  solver.buildFullResLiquid();
  SystemWetMap& wet = solver.wetMap;
  const int64_t n = 1 << 20;
  wet.reserve(int(n));
  uint32_t s = 777;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float(s >> 8) / float(1 << 24);
  };
  const float one = 1.0f;
  for (int64_t i = 0; i < n; ++i) {
    const float p[3] = {kCells * next(), kCells * next(), kCells * next()};
    const uint32_t index = wet.addParticle(p, nullptr, nullptr);
    wet.setChannelValue(index, SimParticleSystemBase::ChSize, &one, true);
  }
  solver.distributeRange(wet.getCount());
  for (auto _ : state) solver.runMTJobProc(&wet, &SystemWetMap::step, nullptr);
  state.SetItemsProcessed(state.iterations() * wet.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_WetMapStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ------------------------------------------------------------------------------------------------------------
// The whole FLIP step of a dam-like scene: a 128^3-cell tank (walls of solid voxels on the sides and the
// floor) filled to half its height by the initial fill, eight particles per liquid voxel, gravity from the
// solver's own force pass (the solver starts with gravity on). Particle-steps per second, also per GB/s of
// the memory triad measured in the same run, and the bytes of the liquid's channels and list links per
// particle.
//
// The variant with the secondary particles: the same tank half full, but the liquid stands as a column over
// the lower-x half and collapses, with foam, splashes, mist and viscosity on. Steps of 1/60 s; the column
// falls for a few warm-up steps on every hardware thread first, so that the measured steps find a moving
// surface that gives birth to foam and splashes and secondary particles to move.
namespace {

constexpr int kWarmUpSteps = 10;

// What each heavy stage of the liquid step reads and writes, per particle and per voxel of the grid.
struct StageBytes {
  int phase;
  double particleBytes;
  double voxelBytes;
};
constexpr StageBytes kStageBytes[] = {
    // The force pass: velocity in and out.
    {4, 24, 0},
    // The voxel lists (position in, link out) and the transfer (position, velocity and link in; the
    // velocity, weight and flags of the voxels out).
    {8, 12 + 4 + 28, 32},
    // The relaxation sweeps (voxel in and out) and the velocity update (position and velocity in, velocity
    // out; the voxel velocities and their change in).
    {9, 36, 32 * 8 + 24},
    // The advection (position and velocity in; position, its backup and the homogenisation's snapshot of
    // position and velocity out) and the homogenisation's pair passes (the links, the previous positions and
    // the snapshot in, position and velocity out).
    {15, 24 + 24 + 24 + 4 + 12 + 24 + 24, 4},
};

void flipStep(benchmark::State& state, bool secondary) {
  const int threads = threadsOf(state);
  const int allThreads = int(std::max(1u, std::thread::hardware_concurrency()));
  FluidCoreFLIP solver(nullptr);
  // The secondary case starts from a dam of liquid on the low half along x, run for a few steps on all
  // threads, so that foam and splashes are being made.
  const auto configure = [&](FluidCoreFLIP& s) {
    if (!secondary) return;
    s.params.frameDuration = float(FluidCoreParams::kMaxStepsPerFrame) / 60.0f;
    s.params.initialFillLevel = 0.0f;
    s.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
    s.params.viscosity = 0.01f;
    s.params.foamBirthThreshold = 10.0f;
    s.params.foamSize = 0.5f;
    s.params.foamOutsideLife = 1.0f;
    s.params.splashBirthThreshold = 0.1f;
    s.params.splashFreeFall = 0.5f;
    s.params.splashSize = 0.5f;
    s.params.splashSplit = 0.5f;
    s.params.splashToMist = 4.0f;
    s.params.splashToFoam = 1.0f;
    s.params.splashTimeout = 1.0f;
  };
  const auto mark = [&](FluidCoreFLIP& s) {
    if (!secondary) return;
    const int n = kCells / 2;
    for (int z = 1; z < n; ++z)
      for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x <= n / 2 - 1; ++x)
          s.flipGrid.voxels.data[x + (y + int64_t(z) * n) * n].flags |= FluidCoreFLIP::kInitialFillVoxel;
  };
  KyxBench::fillHalfTank(solver, kCells, secondary ? allThreads : threads, configure, mark);
  if (secondary) {
    for (int k = 0; k < kWarmUpSteps && solver.FluidCoreBase::stopFlag.load() == 0; ++k) solver.step();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
  }
  int64_t particleSteps = 0;
  const int64_t secondaryBefore = solver.foam.getCount() + solver.splash.getCount() + solver.mist.getCount();
  double phaseBefore[FluidCoreBase::kPhaseCount];
  std::copy(solver.stats.phaseTotal, solver.stats.phaseTotal + FluidCoreBase::kPhaseCount, phaseBefore);
  // The phase clock runs from the solver's construction: without a new mark the first step's stage 1 would
  // carry the grid set-up and the initial fill above.
  solver.restampPhaseClock();
  // The step counts itself (its timing's end), as in a run. The first step also grows the solver's arrays
  // and scratch to the tank's size (their pages are touched for the first time) once for the whole run: the
  // steps after it are the pace a long run keeps, reported apart.
  int64_t laterSteps = 0;
  double laterSeconds = 0.0, firstSeconds = 0.0, laterProcessor = 0.0;
  bool first = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processSeconds();
    solver.step();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = processSeconds() - processorStart;
    particleSteps += solver.liquid.getCount();
    if (first) {
      firstSeconds = seconds, first = false;
    } else {
      laterSteps += solver.liquid.getCount();
      laterSeconds += seconds;
      laterProcessor += processor;
    }
  }
  state.SetItemsProcessed(particleSteps);
  state.counters["firstStep_ms"] = 1e3 * firstSeconds;
  state.counters["later_Mps"] = laterSeconds > 0.0 ? 1e-6 * double(laterSteps) / laterSeconds : 0.0;
  // Per second of processor time, all threads together: on one thread, the pace without the time the step
  // waits for a processor on a machine shared with other work.
  state.counters["later_cpuMps"] = laterProcessor > 0.0 ? 1e-6 * double(laterSteps) / laterProcessor : 0.0;
  int64_t bytes = 0;
  for (const auto& slot : solver.liquid.slots) bytes += slot.capacity * int64_t(sizeof(float));
  bytes += solver.flipGrid.particleLinks.capacity * int64_t(sizeof(int32_t));
  if (solver.FluidCoreBase::stopFlag.load() != 0) state.SkipWithError("the solver stopped");
  state.counters["particles"] = double(solver.liquid.getCount());
  state.counters["bytes_per_particle"] = double(bytes) / double(std::max<int64_t>(solver.liquid.getCount(), 1));
  state.counters["threads"] = threads;
  if (secondary) {
    state.counters["foam"] = double(solver.foam.getCount());
    state.counters["splashes"] = double(solver.splash.getCount());
    state.counters["mist"] = double(solver.mist.getCount());
    state.counters["secondary_before"] = double(secondaryBefore);
  }
  // Per stage that takes at least 1% of the step (stage 7 is the viscosity, 8 the transfer to the voxels, 9 the
  // relaxation and the velocity update, 11 the secondary systems' births, 12 their motion, 15 the advection
  // with the homogenisation's pair passes): its share, its milliseconds per step and the particle-steps per
  // second it alone would allow. Each measured step is counted once, whatever its stages.
  const int64_t steps = int64_t(state.iterations());
  const double particles = double(solver.liquid.getCount());
  double spent[FluidCoreBase::kPhaseCount], sum = 0.0;
  for (int i = 0; i < FluidCoreBase::kPhaseCount; ++i) sum += spent[i] = solver.stats.phaseTotal[i] - phaseBefore[i];
  for (int i = 0; i < FluidCoreBase::kPhaseCount && sum > 0.0 && steps > 0; ++i) {
    if (spent[i] < 0.01 * sum) continue;
    char name[24];
    snprintf(name, sizeof(name), "stage%02d_%%", i);
    state.counters[name] = 100.0 * spent[i] / sum;
    snprintf(name, sizeof(name), "stage%02d_ms", i);
    state.counters[name] = 1e3 * spent[i] / double(steps);
    snprintf(name, sizeof(name), "stage%02d_Mps", i);
    state.counters[name] = spent[i] > 0.0 ? 1e-6 * particles * double(steps) / spent[i] : 0.0;
  }
  if (secondary) return;
  // The bytes of particle and grid state the liquid step must touch per particle-step, each array read or
  // written once per pass that needs it, per stage and for the whole step, and the rate they move at against
  // the triad's bandwidth on as many threads: how far each stage stands from being bound by memory.
  const double voxelsPerParticle = double(solver.flipGrid.getVoxelCount()) / std::max(particles, 1.0);
  const double triad = KyxBench::triadGBs(threads);
  double stepBytes = 0.0;
  for (const StageBytes& stage : kStageBytes) {
    const double bytes = stage.particleBytes + stage.voxelBytes * voxelsPerParticle;
    stepBytes += bytes;
    const double seconds = spent[stage.phase];
    const double rate = seconds > 0.0 ? bytes * particles * double(steps) / seconds * 1e-9 : 0.0;
    char name[32];
    snprintf(name, sizeof(name), "stage%02d_B/ps", stage.phase);
    state.counters[name] = bytes;
    snprintf(name, sizeof(name), "stage%02d_GB/s", stage.phase);
    state.counters[name] = rate;
    snprintf(name, sizeof(name), "stage%02d_ofTriad", stage.phase);
    state.counters[name] = triad > 0.0 ? rate / triad : 0.0;
  }
  const double stepGBs = sum > 0.0 ? stepBytes * particles * double(steps) / sum * 1e-9 : 0.0;
  state.counters["stepBytes/particleStep"] = stepBytes;
  state.counters["stepGB/s"] = stepGBs;
  state.counters["triadGB/s"] = triad;
  state.counters["stepOfTriad"] = triad > 0.0 ? stepGBs / triad : 0.0;
  // The pace a long run keeps in particle-steps per second (millions) per GB/s of the triad, against the
  // triad on as many threads and against the one-thread triad: a figure that a machine's memory, faster or
  // slower from one month to the next, moves much less than the pace itself.
  const double laterMps = laterSeconds > 0.0 ? 1e-6 * double(laterSteps) / laterSeconds : 0.0;
  const double triad1 = KyxBench::triadGBs(1);
  state.counters["triad1GB/s"] = triad1;
  state.counters["Mps_perTriadGB"] = triad > 0.0 ? laterMps / triad : 0.0;
  state.counters["Mps_perTriad1GB"] = triad1 > 0.0 ? laterMps / triad1 : 0.0;
}

// The relaxation alone (the conservation solve's sweeps on the tank above after a step), on one job, with its
// rows taken two at a time and one by one in turn: the medians of both in one process, which a loaded machine
// shares out alike.
void BM_RelaxationRowPairs(benchmark::State& state) {
  FluidCoreFLIP solver(nullptr);
  KyxBench::fillHalfTank(solver, kCells, 1);
  const int n = kCells / 2;
  solver.step();
  solver.preConservation();
  const int64_t voxels = solver.flipGrid.getVoxelCount();
  std::vector<BaseVoxel> start(solver.flipGrid.voxels.data, solver.flipGrid.voxels.data + voxels);
  std::vector<double> times[2];
  for (auto _ : state) {
    for (int pairs = 1; pairs >= 0; --pairs) {
      std::copy(start.begin(), start.end(), solver.flipGrid.voxels.data);
      solver.relaxRowPairs = pairs != 0;
      if (!solver.relaxRowSpans.setSize(2 * int64_t(n) * n) ||
          !solver.relaxBoundaryStart.setSize(int64_t(n) * n + 1))
        state.SkipWithError("no room for the spans");
      solver.distributeRange(voxels);
      const double t0 = FluidCoreBase::getTimeSeconds();
      solver.runMTJobProc(&solver, &FluidCoreFLIP::solveConservationJob, nullptr);
      times[pairs].push_back(FluidCoreBase::getTimeSeconds() - t0);
    }
  }
  for (std::vector<double>& t : times) std::sort(t.begin(), t.end());
  if (!times[0].empty()) {
    state.counters["single_ms"] = 1e3 * times[0][times[0].size() / 2];
    state.counters["pairs_ms"] = 1e3 * times[1][times[1].size() / 2];
  }
}
BENCHMARK(BM_RelaxationRowPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_FlipStep(benchmark::State& state) {
  flipStep(state, false);
}
BENCHMARK(BM_FlipStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FlipStepSecondary(benchmark::State& state) {
  flipStep(state, true);
}
BENCHMARK(BM_FlipStepSecondary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
