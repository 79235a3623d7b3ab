// Operators: turbulence force evaluations (two noise tiles of five octaves, gradients of both) and ocean
// displacement evaluations (five wave bands, vector mode), each on 1 thread and on every hardware thread,
// as the solvers' simulation threads call them for their own cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "lmutils/base/MathTypes.h"
#include "sim/operators/FluidTurbulence.h"
#include "sim/operators/Ocean.h"

namespace {

using LmUtils::Vector;

std::vector<Vector> randomPoints(int seed, float extent) {
  std::mt19937 random{uint32_t(seed)};
  std::uniform_real_distribution<float> u(-extent, extent);
  std::vector<Vector> points(4096);
  for (Vector& p : points) p = Vector{u(random), u(random), u(random)};
  return points;
}

const int kAllThreads = int(std::max(1u, std::thread::hardware_concurrency()));

void BM_TurbulenceForce(benchmark::State& state) {
  static FluidTurbulence* turbulence = [] {
    auto* t = new FluidTurbulence();
    t->size = 16.0f;
    t->strength = 2.0f;
    t->decay = FluidTurbulence::kDecayInverse;
    return t;
  }();
  const std::vector<Vector> points = randomPoints(3 + state.thread_index(), 64.0f);
  size_t i = 0;
  Vector out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(turbulence->forceAt(points[i++ & 4095], {0, 0, 0}, 1.0f, 0.04f, &out));
    benchmark::DoNotOptimize(out);
  }
  // items: force evaluations.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurbulenceForce)->Threads(1)->Threads(kAllThreads)->UseRealTime();

void BM_OceanDisplacement(benchmark::State& state) {
  static Ocean* ocean = [] {
    auto* o = new Ocean();
    LmUtils::Transform id = {};
    id.matrix.col[0].x = id.matrix.col[1].y = id.matrix.col[2].z = 1.0f;
    o->configure(true, true, 1.0f, 0.5f, 0.6f, 345345, 1.0f, true, 20.0f, 1.0f, 5, 1.0f, 0.0f, 0, 0.0f, 0.0f,
                 id);
    return o;
  }();
  const std::vector<Vector> points = randomPoints(7 + state.thread_index(), 200.0f);
  size_t i = 0;
  for (auto _ : state) {
    const Vector& p = points[i++ & 4095];
    benchmark::DoNotOptimize(ocean->displacement(p.x, p.y, p.z * 0.01f, 0.0f));
  }
  // items: displacement evaluations.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OceanDisplacement)->Threads(1)->Threads(kAllThreads)->UseRealTime();

}  // namespace
