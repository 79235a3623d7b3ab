// Distance measurers: the point-cloud lattice (100k points into 128^3 cells: build and queries) and the mesh
// distance library (queries on a sphere of about 100k triangles, loaded from beside this program).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "kyxutils/PointCloudDistanceMeasurer.h"
#include "lmutils/base/WinThreadManager.h"

namespace {

using KYXUtils::MeshDistanceMeasurerDll;
using KYXUtils::PointCloudDistanceMeasurer;
using LmUtils::Vector;

using KyxBench::ensureThreads;

// Builds and queries two kinds of distance measurer, with the query positions prepared before the
// timed loop so that only the lookups are measured. The point-cloud query case keeps one measurer
// for the whole run, and the mesh query cases share the sphere that bigSphere makes on first use.
// That sphere is null when the library gives no measurer, so each mesh query case tests it and
// skips. BM_MeshBuild makes and destroys spheres of its own instead.
constexpr int kLattice = 128;
constexpr int kCloudPoints = 100000;

// Points are in cell units, from 0 up to 128 on each axis, so they cover the whole lattice. The
// fixed seed gives the same cloud on every call, and setSize(0) drops earlier points so that a
// second call does not add to them.
void fillCloud(PointCloudDistanceMeasurer& measurer) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(0.0f, float(kLattice));
  measurer.points.setSize(0);
  for (int i = 0; i < kCloudPoints; ++i) measurer.points.append(Vector{u(random), u(random), u(random)});
  const int32_t size[3] = {kLattice, kLattice, kLattice};
  measurer.setResolution(size);
}

void BM_PointCloudBuild(benchmark::State& state) {
  ensureThreads();
  PointCloudDistanceMeasurer measurer;
  fillCloud(measurer);
  for (auto _ : state) {
    if (!measurer.build()) state.SkipWithError("build failed");
  }
  // One iteration covers 128^3 = 2,097,152 cells. The flag multiplies that by the iteration count
  // and divides by the time.
  state.counters["cells/s"] = benchmark::Counter(double(kLattice) * kLattice * kLattice,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PointCloudBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointCloudQuery(benchmark::State& state) {
  ensureThreads();
  // The function runs once per thread and again for each thread count, so the measurer is static:
  // the first caller builds it while other threads wait at the initialiser, and it is kept to the
  // end of the program.
  static PointCloudDistanceMeasurer* measurer = [] {
    auto* m = new PointCloudDistanceMeasurer();
    fillCloud(*m);
    m->build();
    return m;
  }();
  // Seeding by thread index gives each thread its own positions, so threads do not walk the same
  // cells in step.
  std::mt19937 random(9 + state.thread_index());
  std::uniform_real_distribution<float> u(0.0f, float(kLattice));
  std::vector<Vector> queries(4096);
  for (Vector& q : queries) q = Vector{u(random), u(random), u(random)};
  size_t i = 0;
  for (auto _ : state) {
    float d;
    // The mask wraps the index because 4096 is a power of two: query 4096 is position 0 again.
    benchmark::DoNotOptimize(measurer->findNearest(queries[i++ & 4095], &d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointCloudQuery)->ThreadRange(1, 8)->UseRealTime();

// A latitude-longitude unit sphere of 2 * rings * segments - 2 * segments triangles.
MeshDistanceMeasurer* sphereMeasurer(int rings, int segments) {
  MeshDistanceMeasurerDll::load();
  MeshDistanceMeasurer* measurer = MeshDistanceMeasurerDll::create();
  if (measurer == nullptr) return nullptr;
  const double pi = 3.14159265358979323846;
  // Two poles plus rings - 1 circles of vertices. For 224 by 224 that is 2 + 223 * 224 = 49,954
  // vertices and 2 * 224 * 223 = 99,904 faces. Both counts are announced to begin, so the loops
  // below must fill exactly these many.
  const int vertexCount = 2 + (rings - 1) * segments;
  const int faceCount = 2 * segments * (rings - 1);
  measurer->begin(vertexCount, faceCount);
  const float north[3] = {0, 0, 1}, south[3] = {0, 0, -1};
  measurer->setVertex(0, north);
  measurer->setVertex(vertexCount - 1, south);
  for (int r = 1; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const double theta = pi * r / rings, phi = 2.0 * pi * s / segments;
      const float p[3] = {float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                          float(std::cos(theta))};
      measurer->setVertex(1 + (r - 1) * segments + s, p);
    }
  }
  // Vertex index on circle r, where 1 is next to the north pole. The modulo closes the circle:
  // with 224 segments, ring(1, 224) is ring(1, 0), which is vertex 1.
  auto ring = [segments](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  int f = 0;
  for (int s = 0; s < segments; ++s) measurer->setFace(f++, 0, ring(1, s), ring(1, s + 1));
  for (int r = 1; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // Each four-sided patch is split along the diagonal from (r, s) to (r + 1, s + 1). Both
      // halves run counter-clockwise seen from outside, like the north cap; a mixed winding would
      // make the surface's orientation inconsistent.
      measurer->setFace(f++, ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
      measurer->setFace(f++, ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
    }
  }
  // The south cap names s + 1 before s, since seen from below the circle runs the other way. The
  // faces add up to 224 + 2 * 224 * 222 + 224 = 99,904.
  for (int s = 0; s < segments; ++s)
    measurer->setFace(f++, vertexCount - 1, ring(rings - 1, s + 1), ring(rings - 1, s));
  measurer->build();
  return measurer;
}

// 224 rings of 224 segments: 99,904 triangles.
MeshDistanceMeasurer* bigSphere() {
  // Built by the first caller and shared by all threads and mesh query cases. A null result is
  // kept as well, so later calls do not try to load again.
  static MeshDistanceMeasurer* measurer = sphereMeasurer(224, 224);
  return measurer;
}

// The timed body holds the whole cycle: loading the library, computing the vertices, building,
// destroying and unloading.
void BM_MeshBuild(benchmark::State& state) {
  for (auto _ : state) {
    MeshDistanceMeasurer* measurer = sphereMeasurer(224, 224);
    if (measurer == nullptr) state.SkipWithError("distance_measurer_kyx.dll not found beside the program");
    MeshDistanceMeasurerDll::destroy(measurer);
    MeshDistanceMeasurerDll::unload();
  }
}
BENCHMARK(BM_MeshBuild)->Unit(benchmark::kMillisecond);

// Argument: query flags (1 tells inside from outside). Positions fill the cube [-2, 2]^3.
void BM_MeshQuery(benchmark::State& state) {
  MeshDistanceMeasurer* measurer = bigSphere();
  if (measurer == nullptr) {
    state.SkipWithError("distance_measurer_kyx.dll not found beside the program");
    return;
  }
  const int flags = int(state.range(0));
  std::mt19937 random(3 + state.thread_index());
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> queries(3 * 4096);
  for (float& q : queries) q = u(random);
  size_t i = 0;
  for (auto _ : state) {
    float v[3], d;
    // The limit of 10 does not cut any search short: the farthest corner of the cube is 2 *
    // sqrt(3) = 3.46 from the centre, about 2.46 from the surface.
    benchmark::DoNotOptimize(measurer->query(&queries[3 * (i++ & 4095)], 10.0f, flags, v, &d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeshQuery)->Arg(0)->Arg(1)->ThreadRange(1, 8)->UseRealTime();

// Positions in a shell around the surface (radius 0.9 to 1.1) with a short limit, as a force with a fade
// distance of a few cells asks.
void BM_MeshQueryNearSurface(benchmark::State& state) {
  MeshDistanceMeasurer* measurer = bigSphere();
  if (measurer == nullptr) {
    state.SkipWithError("distance_measurer_kyx.dll not found beside the program");
    return;
  }
  std::mt19937 random(6 + state.thread_index());
  // Three independent normal values, scaled to unit length, give directions spread evenly over the
  // sphere; uniform values from a cube would crowd towards its corners.
  std::normal_distribution<float> direction;
  std::uniform_real_distribution<float> radius(0.9f, 1.1f);
  std::vector<float> queries;
  while (queries.size() < 3 * 4096) {
    const float x = direction(random), y = direction(random), z = direction(random);
    const float scale = radius(random) / std::sqrt(x * x + y * y + z * z);
    queries.insert(queries.end(), {x * scale, y * scale, z * scale});
  }
  size_t i = 0;
  for (auto _ : state) {
    float v[3], d;
    benchmark::DoNotOptimize(
        measurer->query(&queries[3 * (i++ & 4095)], 0.1f, MeshDistanceMeasurer::kClassify, v, &d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeshQueryNearSurface)->ThreadRange(1, 8)->UseRealTime();

// Voxel centres of a 128^3 grid over the sphere's box, in grid order, that lie within 0.1 of the surface: the
// order in which a force visits the voxels of its body.
void BM_MeshQueryVoxelSweep(benchmark::State& state) {
  MeshDistanceMeasurer* measurer = bigSphere();
  if (measurer == nullptr) {
    state.SkipWithError("distance_measurer_kyx.dll not found beside the program");
    return;
  }
  std::vector<float> queries;
  const int n = 128;
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // Centres run from -1.2 + 2.4 * 0.5 / 128 = -1.190625 in steps of 0.01875, so the grid
        // reaches past the shell's outer radius of 1.1.
        const float p[3] = {-1.2f + 2.4f * (x + 0.5f) / n, -1.2f + 2.4f * (y + 0.5f) / n,
                            -1.2f + 2.4f * (z + 0.5f) / n};
        const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (std::fabs(r - 1.0f) < 0.1f) queries.insert(queries.end(), p, p + 3);
      }
    }
  }
  const size_t count = queries.size() / 3;
  size_t i = 0;
  for (auto _ : state) {
    float v[3], d;
    benchmark::DoNotOptimize(measurer->query(&queries[3 * i], 0.1f, MeshDistanceMeasurer::kClassify, v, &d));
    // The count is whatever the shell test kept, not a power of two, so the index wraps by
    // comparison and not by a mask.
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeshQueryVoxelSweep);

void BM_MeshInside(benchmark::State& state) {
  MeshDistanceMeasurer* measurer = bigSphere();
  if (measurer == nullptr) {
    state.SkipWithError("distance_measurer_kyx.dll not found beside the program");
    return;
  }
  std::mt19937 random(4);
  // The cube has a volume of 2.4^3 = 13.8 against about 4.19 for the sphere, so roughly 30% of the
  // positions are inside and both answers occur.
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  std::vector<float> queries(3 * 4096);
  for (float& q : queries) q = u(random);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(measurer->isInside(&queries[3 * (i++ & 4095)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeshInside);

}  // namespace
