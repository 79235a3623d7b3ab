// The plain force and the turbulence beside the solver's step: one step's preparation from the object's block
// and one pass of applyToVoxel over 128^3 cells, on 1 thread and on every hardware thread (the cells split
// into z slabs, one per thread, as the solver shares them). The core answers the force with nothing, so the
// time is the operators' own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "max/helpers/ForceObjects.h"
#include "max/helpers/TurbulenceObject.h"
#include "platform/host/IParamBlock2.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "tests/sim/core/TestSolver.h"

namespace {

constexpr int kCells = 128;
const int kAllThreads = int(std::max(1u, std::thread::hardware_concurrency()));

void voxelPass(FluidCoreOperator& op, FluidCoreBase& core, int threads) {
  auto slab = [&](int t) {
    const int z0 = kCells * t / threads, z1 = kCells * (t + 1) / threads;
    float channels[26] = {};
    for (int z = z0; z < z1; ++z)
      for (int y = 0; y < kCells; ++y)
        for (int x = 0; x < kCells; ++x) {
          const int64_t cell = x + int64_t(kCells) * (y + int64_t(kCells) * z);
          op.applyToVoxel(&core, {float(x), float(y), float(z)}, cell, channels, 1.0f, t);
        }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(slab, t);
  slab(0);
  for (std::thread& w : workers) w.join();
}

template <class Object>
void BM_HelperForceStep(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? kAllThreads : int(state.range(0));
  Object object;
  CoreTest::TestSolver core(nullptr, {kCells, kCells, kCells});
  core.dt = 1.0f / 30.0f;
  const int size[3] = {kCells, kCells, kCells};
  LmUtils::Transform grid = identityTransform();
  for (int k = 0; k < 3; ++k) grid.matrix.col[k] = {2.0f * (k == 0), 2.0f * (k == 1), 2.0f * (k == 2)};
  const LmUtils::Transform node = identityTransform();
  double step = 0.0;
  for (auto _ : state) {
    object.active = object.prepareStep(&core, step, core.dt, 0, 2.0f, size, grid, grid, node, nullptr);
    voxelPass(object, core, threads);
    step += 160.0;
  }
  // items: cells visited.
  state.SetItemsProcessed(state.iterations() * int64_t(kCells) * kCells * kCells);
}
BENCHMARK_TEMPLATE(BM_HelperForceStep, PlainForceObj)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HelperForceStep, TurbulenceMax)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
