// Speed of the scene interaction's passes after the bodies changed, on one job and on one job per hardware
// thread: the voxel preparation of a 128^3-cell grid with sixteen particle-deleting bodies, and a million
// wet-map particles carried back onto their bodies' faces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "sim/core/AnalyticBodies.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using KyxBench::ensureThreads;

// Times two solver passes through Google Benchmark, each on a Scene built once before its timed
// loop. Scene sets up the jobs and the grid, then gives the solver sixteen bodies whose voxel
// flags are written by hand, so no mesh is voxelized. The wet-map case adds particles that name
// those bodies by key, and FaceBody answers their surface lookups with plain arithmetic.
constexpr int kCells = 128;

int threadsOf(const benchmark::State& state) {
  // Argument 0 means one job, any other the hardware count; hardware_concurrency may return 0,
  // hence the floor of 1.
  return state.range(0) == 0 ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Both overrides leave the voxel data alone, so the box and flags that Scene writes stay as they
// are.
class BenchBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

// Face f at barycentric (u, v) lies at (f mod 128, 128 u, 128 v), normal +z.
class FaceBody : public CoreTest::BoxBody {
 public:
  FaceBody() : BoxBody(LmUtils::Box{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}) {}
  bool getSurfacePoint(int face, const LmUtils::Vector& bary, LmUtils::Vector* point,
                       LmUtils::Vector* normal) override {
    *point = {float(face % kCells), float(kCells) * bary.x, float(kCells) * bary.y};
    *normal = {0.0f, 0.0f, 1.0f};
    return true;
  }
};

struct Scene {
  explicit Scene(int threads) : solver(nullptr) {
    ensureThreads();
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(kCells, kCells, kCells, 0);
    // Sixteen deleting bodies, each over a 16^3-voxel box of the 64^3 voxels, half of each box inside.
    for (int k = 0; k < 16; ++k) {
      auto* scene = new FaceBody;
      scenes.emplace_back(scene);
      scene->flags = SceneRigidBody::kCountsEverywhere | 0x1000;
      scene->name = "Body";
      scene->name += char('a' + k);
      auto* body = new BenchBody;
      body->attach(scene, &solver);
      // Four bodies to a row: k = 6 gives x = 32, y = 16, so the boxes tile the 64 x 64 plane
      // without overlap.
      const int x = 16 * (k % 4), y = 16 * (k / 4);
      body->voxelBox = {x, y, 8, x + 16, y + 16, 24};
      body->voxelFlags.setSize(16 * 16 * 16);
      for (uint64_t i = 0; i < body->voxelFlags.count; ++i)
        body->voxelFlags[i] = (i & 1) ? CoreRigidBody::kInside : 0;
      solver.rigidBodies.append(body);
    }
    // Runs once all bodies are appended, as the wet-map case draws its keys from bodyOrder[0] to
    // bodyOrder[15].
    solver.buildBodyOrder();
  }
  // Declared before the solver and so destroyed after it: the attached scene bodies outlive the
  // solver.
  std::vector<std::unique_ptr<FaceBody>> scenes;
  FluidCoreFLIP solver;
};

void BM_PrepareCellsWithDeletingBodies(benchmark::State& state) {
  Scene scene(threadsOf(state));
  FluidCoreFLIP& solver = scene.solver;
  for (auto _ : state) solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  state.SetItemsProcessed(state.iterations() * solver.flipGrid.getVoxelCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_PrepareCellsWithDeletingBodies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WetMapFollowsBodies(benchmark::State& state) {
  Scene scene(threadsOf(state));
  FluidCoreFLIP& solver = scene.solver;
  solver.flags |= FluidCoreBase::kWetting;
  SystemWetMap& wet = solver.wetMap;
  const int64_t n = 1 << 20;
  wet.reserve(int(n));
  uint32_t s = 777;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    // The low bits of this generator repeat after short periods, so they are dropped before the %
    // 16 below.
    return s >> 8;
  };
  for (int64_t i = 0; i < n; ++i) {
    const float p[3] = {1.0f, 1.0f, 1.0f};
    const uint32_t index = wet.addParticle(p, nullptr, nullptr);
    const uint32_t key = solver.bodyOrder[int(next() % 16)].key;
    const int32_t face = int32_t(next() % 1000);
    // Two 15-bit fractions, in bits 0-14 and 16-30.
    const uint32_t bary = (next() & 0x7fff) | ((next() & 0x7fff) << 16);
    wet.setChannelValue(index, SimParticleSystemBase::ChBody, &key, true);
    wet.setChannelValue(index, SimParticleSystemBase::ChPoly, &face, true);
    wet.setChannelValue(index, SimParticleSystemBase::ChBary, &bary, true);
  }
  solver.distributeRange(wet.getCount());
  for (auto _ : state) solver.runMTJobProc(&wet, &SystemWetMap::followBodies, nullptr);
  state.SetItemsProcessed(state.iterations() * wet.getCount());
  state.counters["threads"] = threadsOf(state);
}
BENCHMARK(BM_WetMapFollowsBodies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
