// Voxelising a rigid body: the ray pass over the body's box with surface records, on a 256^3 grid, for the
// grid solver's and the FLIP solver's rules, with 1 and 8 jobs.
#include <benchmark/benchmark.h>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "tests/sim/core/AnalyticBodies.h"
#include "tests/sim/core/BodyTestSolver.h"

namespace {

struct GlobalThreads {
  GlobalThreads() {
    manager = new LmUtils::WinThreadManager();
    KYXUtils::setGlobalThreadManager(manager);
  }
  LmUtils::WinThreadManager* manager;
};

void ensureThreads() {
  static GlobalThreads threads;
}

// Args: grid size, jobs, solver kind.
void BM_VoxelizeSphere(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  CoreTest::BodyTestSolver core({n, n, n}, int(state.range(1)), int(state.range(2)));
  const float r = float(n) * 0.4f;
  CoreTest::SphereBody sphere({n * 0.5f + 0.3f, n * 0.5f - 0.2f, n * 0.5f + 0.1f}, r);
  sphere.flags = SceneRigidBody::kSolid;
  core.getOrAddRigidBody(&sphere);
  CoreTest::TestCoreBody* body = core.body(0);
  KYXUtils::KyxString message;
  // The first run pays for touching the fresh grid's pages.
  body->voxelize(&sphere, message);
  for (auto _ : state) {
    if (body->voxelize(&sphere, message) != 1) state.SkipWithError("voxelize failed");
    benchmark::DoNotOptimize(body->volumeScore);
  }
  const int64_t box = int64_t(body->voxelBox.maxX - body->voxelBox.minX) *
                      (body->voxelBox.maxY - body->voxelBox.minY) *
                      (body->voxelBox.maxZ - body->voxelBox.minZ);
  state.SetItemsProcessed(state.iterations() * box);
}
BENCHMARK(BM_VoxelizeSphere)
    ->Args({256, 1, FluidCoreBase::kGridSolver})
    ->Args({256, 8, FluidCoreBase::kGridSolver})
    ->Args({256, 1, FluidCoreBase::kFlipSolver})
    ->Args({256, 8, FluidCoreBase::kFlipSolver})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
