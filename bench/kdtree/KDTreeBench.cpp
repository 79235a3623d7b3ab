// Build and query speed of the KD-tree over a million points or boxes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"

using KYXUtils::KyxKDTree;
using LmUtils::Box;
using LmUtils::Vector;

namespace {

// Times two trees over a million seeded random objects: one that supplies only object centres, one
// that supplies bounding boxes and a ray test. The build benchmarks create the objects before the
// loop and rebuild the same tree in each iteration, on one thread or in parallel. The query
// benchmarks keep one tree for the whole process and cycle through 4096 prepared points or rays.
constexpr int kObjects = 1000000;

std::vector<Vector> randomPoints(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1000, 1000);
  std::vector<Vector> points(static_cast<size_t>(n));
  // The braces fix the order of the three draws as x, y, z, so a seed gives the same points on
  // each run.
  for (Vector& p : points) p = {u(rng), u(rng), u(rng)};
  return points;
}

class PointTree : public KyxKDTree {
 public:
  PointTree() : points(randomPoints(kObjects, 1)) {}
  Vector getObjectCenter(int index) override { return points[size_t(index)]; }
  std::vector<Vector> points;
};

// Solid boxes of side 2 to 6, hit by rays through their slabs.
class BoxTree : public KyxKDTree {
 public:
  BoxTree() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> size(1, 3);
    for (const Vector& c : randomPoints(kObjects, 3)) {
      const float h = size(rng);
      // The drawn value is half the side: centre 10 with h = 2 spans 8 to 12 on that axis.
      boxes.push_back({{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}});
    }
  }
  void getObjectBox(int index, Box& out) override { out = boxes[size_t(index)]; }
  // Narrows the ray's own interval by the entry and exit distance of each axis; the box is hit if
  // something is left. A hit cuts ray.tmax to the entry distance, so a box tested later counts
  // only if it is entered no farther away. With slabs giving 5..9, 3..7 and 4..8, the interval is
  // 5..7 and tmax becomes 5.
  int intersectObject(int index, Ray& ray, float) override {
    const Box& b = boxes[size_t(index)];
    float t0 = ray.tmin, t1 = ray.tmax;
    // Indexing from the x member relies on x, y and z lying next to each other as floats.
    const float* lo = &b.pmin.x;
    const float* hi = &b.pmax.x;
    const float* o = &ray.origin.x;
    const float* inv = &ray.invDirection.x;
    for (int a = 0; a < 3; ++a) {
      float n = (lo[a] - o[a]) * inv[a], f = (hi[a] - o[a]) * inv[a];
      // A negative direction meets the upper plane first, so the two distances arrive in reverse.
      if (n > f) std::swap(n, f);
      if (n > t0) t0 = n;
      if (f < t1) t1 = f;
    }
    if (t0 > t1) return 0;
    ray.tmax = t0;
    return 1;
  }
  std::vector<Box> boxes;
};

using KyxBench::ensureThreads;

void BM_BuildPoints(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  if (parallel) ensureThreads();
  PointTree tree;
  for (auto _ : state) benchmark::DoNotOptimize(tree.build(kObjects, false, parallel, true));
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_BuildPoints)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildBoxes(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  if (parallel) ensureThreads();
  BoxTree tree;
  for (auto _ : state) benchmark::DoNotOptimize(tree.build(kObjects, false, parallel, false));
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_BuildBoxes)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Nearest8(benchmark::State& state) {
  // Google Benchmark may call this function several times while it settles the iteration count, so
  // the tree is built on the first call and kept.
  static PointTree* tree = [] {
    auto* t = new PointTree();
    t->build(kObjects, false, false, true);
    return t;
  }();
  const std::vector<Vector> queries = randomPoints(4096, 4);
  KyxKDTree::PT out[8];
  size_t q = 0;
  for (auto _ : state) {
    // The mask wraps the index because 4096 is a power of two: 4096 & 4095 is 0 again.
    benchmark::DoNotOptimize(tree->findNearest(queries[q++ & 4095], out, 8, 1e30f, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Nearest8);

void BM_Rays(benchmark::State& state) {
  static BoxTree* tree = [] {
    auto* t = new BoxTree();
    t->build(kObjects, false, false, false);
    return t;
  }();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<KyxKDTree::Ray> rays(4096);
  for (KyxKDTree::Ray& r : rays) {
    r.tmin = 0;
    r.tmax = 1e18f;
    r.origin = {u(rng) * 1000, u(rng) * 1000, u(rng) * 1000};
    r.direction = {u(rng), u(rng), u(rng)};
    // Must follow the direction, since the slab test in BoxTree multiplies by the inverse.
    r.computeInverseDirection();
  }
  size_t q = 0;
  int hits = 0;
  for (auto _ : state) {
    // A copy per query, because a hit shortens tmax; tracing the stored ray would leave it clipped
    // for its next turn.
    KyxKDTree::Ray ray = rays[q++ & 4095];
    hits += tree->root.intersectRay(*tree, ray, nullptr, 0, nullptr) >= 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rays);

}  // namespace
