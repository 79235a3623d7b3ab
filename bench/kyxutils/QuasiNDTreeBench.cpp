// The ray-casting tree over 10,000 random boxes: its build with each builder, and its any-hit and collect
// queries against a plain loop over the boxes, on 1 and 8 threads (each thread on its own slot).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <vector>

#include "kyxutils/QuasiNDTree.h"

namespace {

namespace Qnd = KYXUtils::QuasiNDTree;

// Generates one shared scene of boxes and rays from a fixed seed and measures trees built over it.
// The build benchmark picks a builder through an environment variable; the query benchmarks use
// the default one. Queries copy a prepared ray, and the box's intersect decides by the ray's
// anyHit flag whether to stop or to count and go on. The linear benchmark calls the same intersect
// without a tree, as the baseline.
constexpr int kQndBenchBoxes = 10000;
constexpr int kQndBenchRays = 4096;

class QndBenchBox : public Qnd::Primitive {
 public:
  explicit QndBenchBox(const float box[6]) {
    for (int i = 0; i < 6; ++i) b[i] = box[i];
  }
  void getBox(float box[6]) override {
    for (int i = 0; i < 6; ++i) box[i] = b[i];
  }
  // Slab test: each axis narrows tmin..tmax to the part of the ray between its two planes, and an
  // empty interval is a miss. For a box from 10 to 14 on an axis, origin 0 and inverse direction
  // 0.5, the distances are 5 and 7. t is written on a miss too, so it means something only
  // together with a hit.
  bool intersect(Qnd::Ray& ray, int, float& t) override {
    float t0 = ray.tmin, t1 = ray.tmax;
    for (int a = 0; a < 3; ++a) {
      float n = (b[a] - ray.origin[a]) * ray.invDirection[a], f = (b[3 + a] - ray.origin[a]) * ray.invDirection[a];
      if (n > f) std::swap(n, f);
      t0 = std::max(t0, n);
      t1 = std::min(t1, f);
    }
    t = t0;
    if (t0 > t1) return false;
    // A collect ray counts its boxes and keeps going.
    if (!ray.anyHit) ++*static_cast<int*>(ray.user);
    // A collect ray reports false even for a box it has just counted, so the search is not ended
    // by it.
    return ray.anyHit;
  }
  // Minimum x, y, z, then maximum x, y, z; intersect pairs b[a] with b[3 + a].
  float b[6];
};

struct QndBenchScene {
  QndBenchScene() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-100.0f, 100.0f), size(0.5f, 4.0f), dir(-1.0f, 1.0f);
    for (int i = 0; i < kQndBenchBoxes; ++i) {
      const float x = pos(rng), y = pos(rng), z = pos(rng);
      const float box[6] = {x, y, z, x + size(rng), y + size(rng), z + size(rng)};
      boxes.push_back(std::make_unique<QndBenchBox>(box));
    }
    for (int i = 0; i < kQndBenchRays; ++i) {
      float d[3] = {dir(rng), dir(rng), dir(rng)};
      // With unit directions, the ray's upper limit of 60 is a length in scene units.
      const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      Qnd::Ray r{{pos(rng), pos(rng), pos(rng)}, {d[0] / n, d[1] / n, d[2] / n}, {}, 0.0f, 60.0f, true, nullptr};
      // The ray was made with an empty inverse direction, which intersect reads, so it is filled
      // in before the ray is stored.
      Qnd::setInverseDirection(r);
      rays.push_back(r);
    }
  }
  // A tree built by the named builder (null: the default), with 8 slots.
  std::unique_ptr<Qnd::Tree> build(const char* builder) {
    // The variable belongs to the whole process, so it is cleared again after the build; otherwise
    // the choice would carry over to whatever reads it next.
    if (builder) setenv("LUMO_QND_BUILDER", builder, 1);
    else unsetenv("LUMO_QND_BUILDER");
    auto tree = std::make_unique<Qnd::Tree>();
    tree->reset(8, nullptr, nullptr);
    // The tree calls back into these boxes during traversal, so the scene must outlive it; the
    // unique_ptr keeps each box at a fixed address.
    for (size_t i = 0; i < boxes.size(); ++i) tree->addPrimitive(boxes[i].get(), nullptr, uint32_t(i));
    tree->build(nullptr);
    unsetenv("LUMO_QND_BUILDER");
    return tree;
  }
  std::vector<std::unique_ptr<QndBenchBox>> boxes;
  std::vector<Qnd::Ray> rays;
};

QndBenchScene& qndBenchScene() {
  static QndBenchScene scene;
  return scene;
}

void BM_QndBuild(benchmark::State& state) {
  const char* names[] = {"sah", "morton", "even"};
  QndBenchScene& scene = qndBenchScene();
  // Creating the tree, adding the primitives and destroying the result all count towards the time.
  for (auto _ : state) benchmark::DoNotOptimize(scene.build(names[state.range(0)]));
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_QndBuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_QndAnyHitTree(benchmark::State& state) {
  // With 8 threads the first one to arrive builds the tree and the others wait. The scene is
  // complete before the tree is, so at exit the tree is destroyed first.
  static std::unique_ptr<Qnd::Tree> tree = qndBenchScene().build(nullptr);
  const std::vector<Qnd::Ray>& rays = qndBenchScene().rays;
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    Qnd::Ray r = rays[i++ % rays.size()];
    // The thread index selects the slot. It runs from 0 to 7 at most, which the 8 slots given to
    // reset cover; more threads need more slots there.
    hits += tree->traverse(r, state.thread_index());
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QndAnyHitTree)->Threads(1)->Threads(8)->UseRealTime();

void BM_QndCollectTree(benchmark::State& state) {
  static std::unique_ptr<Qnd::Tree> tree = qndBenchScene().build(nullptr);
  const std::vector<Qnd::Ray>& rays = qndBenchScene().rays;
  size_t i = 0;
  int count = 0;
  for (auto _ : state) {
    Qnd::Ray r = rays[i++ % rays.size()];
    r.anyHit = false;
    // Needed once anyHit is off, since intersect then increments through user, which is null in
    // the stored rays. The counter is local, so threads do not share it.
    r.user = &count;
    tree->traverse(r, state.thread_index());
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QndCollectTree)->Threads(1)->Threads(8)->UseRealTime();

void BM_QndAnyHitLinear(benchmark::State& state) {
  QndBenchScene& scene = qndBenchScene();
  size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const Qnd::Ray& r = scene.rays[i++ % scene.rays.size()];
    for (auto& box : scene.boxes) {
      Qnd::Ray copy = r;
      float t;
      if (box->intersect(copy, 0, t)) {
        ++hits;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QndAnyHitLinear)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
