// Post-processing of the mesher, on one thread and on all threads:
// - the ocean extension of a pure ocean (a 128 x 128 x 32 grid, level at half height) to the horizon of a
//   1920 x 1080 perspective camera pitched 20 degrees down, displaced by the procedural ocean wave set;
// - the post-processing of a 256^3 liquid mesh (the level-set sphere of radius 100 cells of the build
//   benchmark): two smoothing passes guided by liquid particles on the sphere, displacement by the wave
//   set's height as a grey map, normals and two normal-smoothing passes.
// The mesh build itself is not timed here. Reports the milliseconds of the timed steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "sim/mesher/Mesher.h"
#include "sim/mesher/MesherCamera.h"
#include "sim/operators/Ocean.h"

namespace {

using LmUtils::Vector;

LmUtils::Transform identity() {
  LmUtils::Transform t;
  t.matrix.col[0] = {1, 0, 0};
  t.matrix.col[1] = {0, 1, 0};
  t.matrix.col[2] = {0, 0, 1};
  t.offset = {0, 0, 0};
  return t;
}

// The displacement map of the host stands in as the procedural ocean: its displacement at the point's
// horizontal position, in cells.
class OceanParams : public MesherParams {
 public:
  LmUtils::Color sampleDisplacementMap(const Vector& point, KestrixFrameData*) override {
    const Vector d = ocean.displacement(point.x, point.y, 0.0f, 0.0f);
    return {d.z, d.z, d.z};
  }
  Vector getDisplacement(int, const Vector& point, float filterSize, int) override {
    const Vector d =
        ocean.displacement(point.x * 0.5f, point.y * 0.5f, 0.0f, std::max(filterSize, 0.0f) * 0.5f);
    if (monochromeDisplacement) return {0, d.z * 2.0f, 0};
    return {d.x * 2.0f, d.y * 2.0f, d.z * 2.0f};
  }
  Ocean ocean;
};

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
}

MesherCamera* horizonCamera(const MesherParams& params) {
  const float a = 20 * 3.14159265f / 180;
  MesherCameraDesc desc;
  desc.set({64, -60, 40}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}, {1, 0, 0},
           params.worldToGrid);
  desc.setGridTransform(params.worldToGrid);
  desc.width = 1920;
  desc.height = 1080;
  desc.fov = 40 * 3.14159265f / 180;
  desc.verticalFov = desc.fov * 1080 / 1920;
  desc.pixelAspect = 1.0f;
  auto* camera = new MesherCameraDefault();
  camera->setup(desc);
  return camera;
}

void BM_OceanExtension1920x1080(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = threadsOf(state);
  OceanParams params;
  const int32_t size[3] = {128, 128, 32};
  params.setValues(5, 22, 0.5f, 0, 0, 0, 0.5f, 50, 0, 1, 0, 0, 0.1f, 0.06f, true, 20, false, 20, false, 20, 0,
                   0);
  params.setGrid(nullptr, size, identity(), identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  params.setCamera(horizonCamera(params));
  KYXUtils::KyxArray<float, int64_t> source;
  params.prepareSurfaceGrid(nullptr, false, source);
  Mesher mesher;
  KyxModifiableMesh mesh;
  double extension = 0, normals = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KYXUtils::KyxArray<float, int64_t> channel(source);
    mesher.build(channel, params, nullptr, mesh, threads);
    state.ResumeTiming();
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    if (!mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, threads))
      state.SkipWithError("failed");
    extension += mesher.postSeconds[0];
    normals += mesher.postSeconds[3];
    ++runs;
  }
  const double ms = runs > 0 ? 1000.0 / double(runs) : 0.0;
  state.counters["extension_ms"] = extension * ms;
  state.counters["normals_ms"] = normals * ms;
  state.counters["vertices"] = double(mesh.vertices.count);
  state.counters["triangles"] = double(mesh.triangles.count);
  state.counters["threads"] = threads;
}

constexpr int kSize = 256;

const KYXUtils::KyxArray<float, int64_t>& sphereField() {
  static const KYXUtils::KyxArray<float, int64_t> field = [] {
    KYXUtils::KyxArray<float, int64_t> f;
    f.setSize(int64_t(kSize) * kSize * kSize);
    const float c[3] = {127.6f, 127.3f, 128.2f};
    for (int z = 0; z < kSize; ++z)
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const float dx = x - c[0], dy = y - c[1], dz = z - c[2];
          const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
          f[x + int64_t(kSize) * (y + int64_t(kSize) * z)] =
              std::fmin(1.0f, std::fmax(0.0f, 0.5f + 0.25f * (100.0f - d)));
        }
    return f;
  }();
  return field;
}

void BM_PostProcessLiquid256(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = threadsOf(state);
  OceanParams params;
  const int32_t size[3] = {kSize, kSize, kSize};
  params.setValues(4, 22, 0.5f, 0, 2, 1, 0.5f, 50, 0, 0, 0, 0, 0.1f, 0.06f, true, 20, false, 20, false, 20, 1,
                   1);
  params.setGrid(nullptr, size, identity(), identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  params.detectMonochromeDisplacement(nullptr, 2, false);
  // Liquid particles on the sphere's surface, 0.5 cells inside it (a Fibonacci lattice).
  std::vector<float> particles;
  const int count = 400000;
  for (int i = 0; i < count; ++i) {
    const float z = 1.0f - 2.0f * (i + 0.5f) / count, r = std::sqrt(1.0f - z * z), a = 2.3999632f * i;
    particles.insert(particles.end(), {127.6f + 99.5f * r * std::cos(a), 127.3f + 99.5f * r * std::sin(a),
                                       128.2f + 99.5f * z});
  }
  LiquidParticleSet set = {particles.data(), 0.5f, count};
  Mesher mesher;
  KyxModifiableMesh mesh;
  double steps[6] = {0, 0, 0, 0, 0, 0};
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KYXUtils::KyxArray<float, int64_t> channel(sphereField());
    mesher.build(channel, params, nullptr, mesh, threads);
    state.ResumeTiming();
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    mesher.postProcessMesh(meshes, list, 1, false, &set, nullptr, threads);
    for (int i = 0; i < 6; ++i) steps[i] += mesher.postSeconds[i];
    ++runs;
  }
  const double ms = runs > 0 ? 1000.0 / double(runs) : 0.0;
  state.counters["smoothing_ms"] = steps[1] * ms;
  state.counters["displacement_ms"] = steps[2] * ms;
  state.counters["normals_ms"] = steps[3] * ms;
  state.counters["normal_smoothing_ms"] = steps[5] * ms;
  state.counters["vertices"] = double(mesh.vertices.count);
  state.counters["threads"] = threads;
}

}  // namespace

// (0 all threads / 1 one thread)
BENCHMARK(BM_OceanExtension1920x1080)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PostProcessLiquid256)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
