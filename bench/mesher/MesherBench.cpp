// Mesh build plus smoothing of a 256^3 liquid frame: a level-set sphere field of radius 100 cells (surface
// level 0.5, rising 0.25 per cell inwards) stands in for a frame of the FLIP solver. Reports the milliseconds
// of every build step and of the smoothing (two passes), on one thread and on all threads, and the processor
// time of the smoothing (smoothing_cpu_ms, all threads together).
//
// BM_MesherVsOpenVDB sets ours beside OpenVDB's `tools::volumeToMesh` (no adaptivity), like with like, in one
// run, every iteration timing all three in turn:
// - build_ms against vdb_mesh_ms: our marching-cubes build and OpenVDB's mesher on the same dense field
// (copied
//   into OpenVDB's grid once beforehand, vdb_copy_ms; every interior voxel stays active as in the field);
//   build/vdb is the median of the per-iteration ratios (ours over theirs, below 1 ours is faster);
// - smoothing_ms: our two smoothing passes apart, and smooth/build their share of the build;
// - vdb_ls_ms: OpenVDB meshing its own narrow-band level set of the same sphere (what an OpenVDB user would
//   mesh), against our build plus smoothing (ours/vdb_ls);
// and the triangle count of each (a quad counts two). Both benchmarks give the memory triad on 1 and 8 threads
// of the same run (triad1GB/s, triad8GB/s).
//
// After the all-threads run the program writes the last mesh as "mesher_sphere.obj" into the working folder
// (or the file named by KYX_BENCH_MESH), so that a person can open it in any viewer.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/BenchSideBySide.h"
#include "bench/BenchThreads.h"
#include "bench/BenchTriad.h"
#include "lmutils/base/ObjMeshWriter.h"
#include "sim/mesher/Mesher.h"

namespace {

constexpr int kSize = 256;
constexpr int kSmoothingPasses = 2;

class BenchParams : public MesherParams {
 public:
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector&, KestrixFrameData*) override {
    return {0, 0, 0};
  }
};

LmUtils::Transform identity() {
  LmUtils::Transform t;
  t.matrix.col[0] = {1, 0, 0};
  t.matrix.col[1] = {0, 1, 0};
  t.matrix.col[2] = {0, 0, 1};
  t.offset = {0, 0, 0};
  return t;
}

const KYXUtils::KyxArray<float, int64_t>& sphereField() {
  static const KYXUtils::KyxArray<float, int64_t> field = [] {
    KYXUtils::KyxArray<float, int64_t> f;
    f.setSize(int64_t(kSize) * kSize * kSize);
    const float c[3] = {127.6f, 127.3f, 128.2f};
    const float radius = 100.0f;
    for (int z = 0; z < kSize; ++z)
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const float dx = x - c[0], dy = y - c[1], dz = z - c[2];
          const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
          f[x + int64_t(kSize) * (y + int64_t(kSize) * z)] =
              std::fmin(1.0f, std::fmax(0.0f, 0.5f + 0.25f * (radius - d)));
        }
    return f;
  }();
  return field;
}

void writeObj(const KyxModifiableMesh& mesh) {
  const char* path = std::getenv("KYX_BENCH_MESH");
  if (path == nullptr) path = "mesher_sphere.obj";
  LmUtils::ObjMeshWriter writer(0, 0);
  if (!writer.vertices.setCount(int(mesh.vertices.count), true) ||
      !writer.triVertexIndices.setCount(int(mesh.triangles.count), true))
    return;
  for (int64_t v = 0; v < mesh.vertices.count; ++v) {
    const float* p = mesh.vertices[v].pos;
    writer.vertices[int(v)] = {p[0], p[1], p[2]};
  }
  for (int64_t t = 0; t < mesh.triangles.count; ++t)
    for (int k = 0; k < 3; ++k) writer.triVertexIndices[int(t)].v[k] = unsigned(mesh.triangles[t].v[k]);
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  writer.write(file);
  std::fclose(file);
}

// A hash of the mesh's positions and triangles (FNV-1a over their bytes), printed so that runs on one thread
// and on all, and before and after a change to the mesher, can be told identical.
uint32_t meshHash(const KyxModifiableMesh& mesh) {
  uint32_t h = 2166136261u;
  const auto mix = [&h](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  };
  for (int64_t v = 0; v < mesh.vertices.count; ++v) mix(mesh.vertices[v].pos, sizeof(float) * 3);
  for (int64_t t = 0; t < mesh.triangles.count; ++t) mix(mesh.triangles[t].v, sizeof(int32_t) * 3);
  return h;
}

void setSphereParams(BenchParams& params) {
  const int32_t size[3] = {kSize, kSize, kSize};
  params.setValues(4, 22, 0.5f, 0, kSmoothingPasses, 0, 0.5f, 50, 0, 0, 0, 0, 0.1f, 0.06f, true, 20, false,
                   20, false, 20, 0, 0);
  params.setGrid(nullptr, size, identity(), identity(), false, true, 1.0f, nullptr, {0, 0, 1});
}

// The processor time of all the program's threads: on one thread, the smoothing's own time less what a busy
// machine adds by taking the processor away.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_BuildAndSmoothSphere256(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
  const KYXUtils::KyxArray<float, int64_t>& source = sphereField();
  BenchParams params;
  setSphereParams(params);
  Mesher mesher;
  KyxModifiableMesh mesh;
  double steps[5] = {0, 0, 0, 0, 0}, smoothing = 0, smoothingCpu = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KYXUtils::KyxArray<float, int64_t> channel(source);
    state.ResumeTiming();
    mesher.build(channel, params, nullptr, mesh, threads);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    mesher.smoothSurface(mesh, params, params.smoothMesh, nullptr, false);
    smoothing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    smoothingCpu += processSeconds() - cpuStart;
    for (int i = 0; i < 5; ++i) steps[i] += mesher.stepSeconds[i];
    ++runs;
  }
  const double ms = runs > 0 ? 1000.0 / double(runs) : 0.0;
  state.counters["cells_ms"] = steps[0] * ms;
  state.counters["vertices_ms"] = steps[1] * ms;
  state.counters["interest_ms"] = steps[2] * ms;
  state.counters["triangles_ms"] = steps[3] * ms;
  state.counters["vertex_lists_ms"] = steps[4] * ms;
  state.counters["smoothing_ms"] = smoothing * ms;
  state.counters["smoothing_cpu_ms"] = smoothingCpu * ms;
  state.counters["vertices"] = double(mesh.vertices.count);
  state.counters["triangles"] = double(mesh.triangles.count);
  state.counters["threads"] = threads;
  KyxBench::reportTriads(state);
  fprintf(stderr, "build and smoothing on %d threads: mesh hash %08x\n", threads, meshHash(mesh));
  if (threads > 1) writeObj(mesh);
}

// The same sphere as OpenVDB stores a surface: a narrow-band level set (three voxels either side, voxel size
// one cell), made once.
const openvdb::FloatGrid::Ptr& sphereLevelSet() {
  static const openvdb::FloatGrid::Ptr grid = [] {
    openvdb::initialize();
    return openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(
        100.0f, openvdb::Vec3f(127.6f, 127.3f, 128.2f), 1.0f, 3.0f);
  }();
  return grid;
}

double vdbTriangles(const std::vector<openvdb::Vec3I>& triangles, const std::vector<openvdb::Vec4I>& quads) {
  return double(triangles.size() + 2 * quads.size());
}

void BM_MesherVsOpenVDB(benchmark::State& state) {
  KyxBench::ensureThreads();
  openvdb::initialize();
  const int threads = state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  const KYXUtils::KyxArray<float, int64_t>& source = sphereField();
  BenchParams params;
  setSphereParams(params);
  Mesher mesher;
  KyxModifiableMesh mesh;
  // The dense field in OpenVDB's sparse grid, copied once outside the timing: x varies fastest in our
  // channel, as in OpenVDB's x-y-z layout. Tolerance 0 keeps every interior voxel (value 1) active, as the
  // field is.
  const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(kSize - 1));
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, const_cast<float*>(source.data));
  openvdb::FloatGrid denseGrid(0.0f);
  const double copySeconds = KyxBench::SideBySide::seconds(
      [&] { openvdb::tools::copyFromDense(dense, denseGrid, 0.0f, threads == 1); });
  const openvdb::FloatGrid& levelSet = *sphereLevelSet();

  std::vector<double> build, smoothing, vdbMesh, vdbLevelSet, buildRatio, smoothRatio, levelSetRatio;
  double vdbMeshTriangles = 0, vdbLevelSetTriangles = 0;
  int round = 0;
  for (auto _ : state) {
    KYXUtils::KyxArray<float, int64_t> channel(source);
    double b = 0, s = 0, m = 0, l = 0;
    auto ours = [&] {
      b = KyxBench::SideBySide::seconds([&] { mesher.build(channel, params, nullptr, mesh, threads); });
      s = KyxBench::SideBySide::seconds(
          [&] { mesher.smoothSurface(mesh, params, params.smoothMesh, nullptr, false); });
    };
    auto theirsDense = [&] {
      std::vector<openvdb::Vec3s> points;
      std::vector<openvdb::Vec3I> triangles;
      std::vector<openvdb::Vec4I> quads;
      m = KyxBench::SideBySide::seconds(
          [&] { openvdb::tools::volumeToMesh(denseGrid, points, triangles, quads, 0.5, 0.0); });
      vdbMeshTriangles = vdbTriangles(triangles, quads);
    };
    auto theirsLevelSet = [&] {
      std::vector<openvdb::Vec3s> points;
      std::vector<openvdb::Vec3I> triangles;
      std::vector<openvdb::Vec4I> quads;
      l = KyxBench::SideBySide::seconds(
          [&] { openvdb::tools::volumeToMesh(levelSet, points, triangles, quads, 0.0, 0.0); });
      vdbLevelSetTriangles = vdbTriangles(triangles, quads);
    };
    // Each side goes first in turn, so that a busy machine slows all alike.
    switch (round++ % 3) {
      case 0:
        ours();
        theirsDense();
        theirsLevelSet();
        break;
      case 1:
        theirsDense();
        theirsLevelSet();
        ours();
        break;
      default:
        theirsLevelSet();
        ours();
        theirsDense();
        break;
    }
    build.push_back(b);
    smoothing.push_back(s);
    vdbMesh.push_back(m);
    vdbLevelSet.push_back(l);
    buildRatio.push_back(b / m);
    smoothRatio.push_back(s / b);
    levelSetRatio.push_back((b + s) / l);
  }
  using KyxBench::SideBySide;
  SideBySide::reportMedian(state, "build", build);
  SideBySide::reportMedian(state, "vdb_mesh", vdbMesh);
  state.counters["build/vdb"] = SideBySide::median(buildRatio);
  SideBySide::reportMedian(state, "smoothing", smoothing);
  state.counters["smooth/build"] = SideBySide::median(smoothRatio);
  SideBySide::reportMedian(state, "vdb_ls", vdbLevelSet);
  state.counters["ours/vdb_ls"] = SideBySide::median(levelSetRatio);
  state.counters["vdb_copy_ms"] = 1000.0 * copySeconds;
  state.counters["triangles"] = double(mesh.triangles.count);
  state.counters["vdb_triangles"] = vdbMeshTriangles;
  state.counters["vdb_ls_triangles"] = vdbLevelSetTriangles;
  state.counters["threads"] = threads;
  KyxBench::reportTriads(state);
  fprintf(stderr, "mesher against OpenVDB on %d threads: mesh hash %08x\n", threads, meshHash(mesh));
}

}  // namespace

// (0 all threads / 1 one thread)
BENCHMARK(BM_MesherVsOpenVDB)->Arg(1)->Arg(0)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildAndSmoothSphere256)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
