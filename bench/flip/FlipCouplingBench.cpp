// Speed of the liquid's rigid-body coupling on a 128^3-cell grid whose lower half holds deep liquid (eight
// particles per voxel) with a 32-cell active box in it: the hydrostatic pressure sweep, the box's per-step
// update (out of the grid, voxelised anew, its push of the liquid) and the liquid's forces on it (drag and
// surface pressure), on one job and on one job per hardware thread. The update runs once more with foam on
// the liquid's surface around the box, which the box pushes together with the liquid through the union
// system.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/BenchThreads.h"
#include "cache/CoreFrameServices.h"
#include "sim/core/AnalyticBodies.h"
#include "sim/flip/FlipCoupledBody.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using KyxBench::ensureThreads;

constexpr int kCells = 128;

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

struct Setup {
  explicit Setup(int threads)
      : scene(LmUtils::Box{{48.0f, 48.0f, 40.0f}, {80.0f, 80.0f, 72.0f}}), solver(nullptr) {
    ensureThreads();
    installCoreFrameServices();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    solver.params.cellSize = 0.05f;
    solver.params.gravity = {0.0f, 0.0f, -9.8f};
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
            const float v[3] = {0.0f, 0.0f, 0.1f * next()};
            solver.liquid.createParticle(p, v, nullptr, nullptr);
          }
    scene.flags = FlipCoupledBody::kSolid | FlipCoupledBody::kKeepsMass | FlipCoupledBody::kActive |
                  FlipCoupledBody::kTakesPressure;
    scene.density = 500.0f;
    const LmUtils::Transform id = identityTransform();
    solver.addRigidBody(&scene, &id, &id);
    solver.updateRigidBodies(nullptr);
    body = static_cast<FlipCoupledBody*>(solver.findCoreRigidBody(&scene));
    for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v) {
      BaseVoxel& voxel = solver.flipGrid.voxels.data[v];
      if (v / (int64_t(kCells / 2) * (kCells / 2)) >= kCells / 4 ||
          (voxel.flags & FluidCoreFLIP::kSolidCountMask))
        continue;
      voxel.flags |= FluidCoreFLIP::kDeepLiquid;
      solver.flipGrid.floatA.data[v] = 1.0f;
    }
  }
  CoreTest::BoxBody scene;
  FluidCoreFLIP solver;
  FlipCoupledBody* body = nullptr;
};

void BM_HydrostaticPressure(benchmark::State& state) {
  Setup s(threadsOf(state));
  for (auto _ : state) {
    s.solver.pressureArray.freeMem();
    s.solver.computeHydrostaticPressure();
    benchmark::DoNotOptimize(s.solver.pressureArray.data);
  }
  state.counters["threads"] = threadsOf(state);
  state.SetItemsProcessed(state.iterations() * s.solver.flipGrid.getVoxelCount());
}

void BM_BodyUpdate(benchmark::State& state) {
  Setup s(threadsOf(state));
  KYXUtils::KyxString message;
  float shift = 0.25f;
  for (auto _ : state) {
    // The box moves a quarter cell up and back: every update takes it out and voxelises it anew.
    LmUtils::Transform previous = s.scene.currentTransform;
    LmUtils::Transform now = previous;
    now.offset.z += shift;
    s.scene.box.pmin.z += shift;
    s.scene.box.pmax.z += shift;
    shift = -shift;
    s.scene.setTransforms(now, previous);
    s.scene.interactionWord = 1;
    benchmark::DoNotOptimize(s.body->voxelize(&s.scene, message));
  }
  state.counters["threads"] = threadsOf(state);
}

void BM_BodyUpdateWithFoam(benchmark::State& state) {
  Setup s(threadsOf(state));
  // Two foam particles per voxel of the liquid's top layers across the box's footprint and around it.
  uint32_t seed = 777;
  for (int z = 56; z < 72; z += 2)
    for (int y = 40; y < 88; y += 2)
      for (int x = 40; x < 88; x += 2)
        for (int k = 0; k < 2; ++k) {
          seed = seed * 1103515245u + 12345u;
          const float p[3] = {float(x) + 0.5f + float(k), float(y) + 1.0f,
                              float(z) + float(seed >> 8) / float(1 << 23)};
          const float v[3] = {0.0f, 0.0f, 0.0f};
          s.solver.foam.createParticle(p, v, nullptr, nullptr);
        }
  KYXUtils::KyxString message;
  float shift = 0.25f;
  for (auto _ : state) {
    // Every step starts with an empty union, as the scene interaction leaves it.
    s.solver.unionSystem.totalCount = 0;
    s.solver.unionSystem.memberCount = 0;
    LmUtils::Transform previous = s.scene.currentTransform;
    LmUtils::Transform now = previous;
    now.offset.z += shift;
    s.scene.box.pmin.z += shift;
    s.scene.box.pmax.z += shift;
    shift = -shift;
    s.scene.setTransforms(now, previous);
    s.scene.interactionWord = 1;
    benchmark::DoNotOptimize(s.body->voxelize(&s.scene, message));
  }
  state.counters["threads"] = threadsOf(state);
  state.counters["foam"] = double(s.solver.foam.getCount());
}

void BM_LiquidForces(benchmark::State& state) {
  Setup s(threadsOf(state));
  s.solver.bindCellTable(&s.solver.liquid);
  s.solver.computeHydrostaticPressure();
  for (auto _ : state) {
    s.body->computeLiquidForces();
    for (double& f : s.body->force) f = 0.0;
    for (double& t : s.body->torque) t = 0.0;
  }
  state.counters["threads"] = threadsOf(state);
}

BENCHMARK(BM_HydrostaticPressure)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyUpdate)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyUpdateWithFoam)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiquidForces)->Arg(0)->Arg(1)->ArgName("allThreads")->Unit(benchmark::kMillisecond);

}  // namespace
