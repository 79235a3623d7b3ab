// Voxelising a rigid body: the ray pass over the body's box with surface records, on a 256^3 grid, for the
// grid solver's and the FLIP solver's rules, with 1 and 8 jobs; and the per-voxel geometry lists that merge
// overlapping bodies.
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

// The test solver counts occupied voxels in one shared atomic, which eight jobs would fight over for every
// inside voxel; a solver marks the voxel itself, as the real ones do.
class BenchSolver : public CoreTest::BodyTestSolver {
 public:
  using BodyTestSolver::BodyTestSolver;
  bool occupyVoxel(const Vec3i& voxel, bool, bool) override {
    voxelGrid.voxels[getVoxelIndex(voxel.x, voxel.y, voxel.z)].flags |= 1;
    return true;
  }
};

// Args: grid size, jobs, solver kind.
void BM_VoxelizeSphere(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  BenchSolver core({n, n, n}, int(state.range(1)), int(state.range(2)));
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
// Args: grid size, jobs. The per-voxel geometry lists of two overlapping solid spheres on a FLIP grid: the
// step's merge of the bodies' records and the face reconciliation over the whole grid.
void BM_BuildVoxelGeomLists(benchmark::State& state) {
  ensureThreads();
  const int n = int(state.range(0));
  const int jobs = int(state.range(1));
  BenchSolver core({n, n, n}, jobs, FluidCoreBase::kFlipSolver);
  CoreTest::SphereBody a({n * 0.42f + 0.3f, n * 0.5f - 0.2f, n * 0.5f + 0.1f}, float(n) * 0.3f);
  CoreTest::SphereBody b({n * 0.58f - 0.1f, n * 0.5f + 0.3f, n * 0.5f - 0.2f}, float(n) * 0.3f);
  a.flags = SceneRigidBody::kSolid;
  b.flags = SceneRigidBody::kSolid;
  core.getOrAddRigidBody(&a);
  core.getOrAddRigidBody(&b);
  KYXUtils::KyxString message;
  core.body(0)->voxelize(&a, message);
  core.body(1)->voxelize(&b, message);
  // The first sweep makes the merged records that later steps reuse.
  core.buildGeomLists(jobs);
  for (auto _ : state) core.buildGeomLists(jobs);
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
BENCHMARK(BM_BuildVoxelGeomLists)
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_VoxelizeSphere)
    ->Args({256, 1, FluidCoreBase::kGridSolver})
    ->Args({256, 8, FluidCoreBase::kGridSolver})
    ->Args({256, 1, FluidCoreBase::kFlipSolver})
    ->Args({256, 8, FluidCoreBase::kFlipSolver})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
