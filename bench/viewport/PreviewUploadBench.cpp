// Speed of the GPU previews' CPU side for 128^3 and 256^3 grids, on one job and on all: the volume upload
// (bytes of texels written), the illumination upload (likewise) and the light transport of one slanted light
// (bytes of illumination written). Memory stands in for the locked textures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/BenchThreads.h"
#include "max/viewport/KestrixPreviewRendererBase.h"
#include "max/viewport/MTLoadIllumToGPU.h"
#include "max/viewport/MTLoadVolumeToGPU.h"

namespace {

// -1: the default job count.
int benchThreadCount(const benchmark::State& state) {
  return state.range(1) == 0 ? 1 : -1;
}

// The initialisers run in the order the members are declared, so cells must stay ahead of values
// and colors, whose sizes come from it.
struct PreviewBenchGrid {
  explicit PreviewBenchGrid(int n) : n(n), cells(int64_t(n) * n * n), values(cells), colors(3 * cells) {
    for (int64_t i = 0; i < cells; ++i) {
      // The values stay within 0 to 1. The pattern repeats every 1013 cells, which is no multiple
      // of a row's length, so neighbouring rows differ.
      values[i] = 0.5f + 0.5f * std::sin(float(i % 1013) * 0.01f);
      // Three interleaved floats per cell, scaled by 0.5, 0.75 and 1.0, so the colours stay within
      // 0 to 1 as well.
      for (int c = 0; c < 3; ++c) colors[3 * i + c] = values[i] * (0.5f + 0.25f * c);
    }
  }
  int n;
  int64_t cells;
  std::vector<float> values;
  std::vector<float> colors;
};

// The first call builds both grids, whichever side it asks for, and later calls share them. Any
// side other than 128 gets the 256 grid.
PreviewBenchGrid& previewBenchGrid(int n) {
  static PreviewBenchGrid small(128);
  static PreviewBenchGrid large(256);
  return n == 128 ? small : large;
}

void BM_VolumeUpload(benchmark::State& state) {
  KyxBench::ensureThreads();
  PreviewBenchGrid& g = previewBenchGrid(int(state.range(0)));
  std::vector<uint8_t> texels(g.cells * 8);
  MTLoadVolumeToGPU job;
  job.base = texels.data();
  // Rows and slices are packed without padding: for side 128 a row takes 1024 bytes and a slice
  // 131072, and 128 slices fill the 16777216 bytes of texels exactly.
  job.rowPitch = int64_t(g.n) * 8;
  job.slicePitch = job.rowPitch * g.n;
  job.size[0] = job.size[1] = job.size[2] = g.n;
  // Both inputs point at the same array, so the two channels read the same memory.
  job.first = g.values.data();
  job.second = g.values.data();
  job.firstTableLength = job.secondTableLength = 8000;
  job.lookupCoordinates = 1;
  for (auto _ : state) {
    runSliceUpload(job, g.n, benchThreadCount(state));
    benchmark::DoNotOptimize(texels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.cells * 8);
}

void BM_IllumUpload(benchmark::State& state) {
  KyxBench::ensureThreads();
  PreviewBenchGrid& g = previewBenchGrid(int(state.range(0)));
  std::vector<uint8_t> texels(g.cells * 8);
  MTLoadIllumToGPU job;
  job.base = texels.data();
  job.rowPitch = int64_t(g.n) * 8;
  job.slicePitch = job.rowPitch * g.n;
  job.size[0] = job.size[1] = job.size[2] = g.n;
  job.colors = g.colors.data();
  for (auto _ : state) {
    runSliceUpload(job, g.n, benchThreadCount(state));
    benchmark::DoNotOptimize(texels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.cells * 8);
}

void BM_LightTransport(benchmark::State& state) {
  KyxBench::ensureThreads();
  PreviewBenchGrid& g = previewBenchGrid(int(state.range(0)));
  std::vector<float> table(8000);
  // The table falls evenly from 0 to just above -2 (-7999 / 4000 at the last entry).
  for (int k = 0; k < 8000; ++k) table[k] = -float(k) / 4000.0f;
  std::vector<float> out(3 * g.cells);
  KestrixPreviewRendererBase base;
  const float ambient[3] = {0.1f, 0.1f, 0.1f};
  const KestrixPreviewRendererBase::PrvLightProps light = {{1, 1, 1}, {0.5f, -2.0f, 1.0f}};
  base.setRenderSettings(0.5f, nullptr, 0.0f, 1, 2.2f, 1.0f);
  // The closing 1 is the number of lights and matches the single struct passed by address.
  base.setLights(true, ambient, 10.0f, false, &light, 1);
  const float color[3] = {0.8f, 0.8f, 0.8f};
  base.setSimpleColor(color, nullptr);
  const int32_t n[3] = {g.n, g.n, g.n};
  for (auto _ : state) {
    base.computeIllumination(n, g.values.data(), table.data(), 8000, out.data(), benchThreadCount(state));
    benchmark::DoNotOptimize(out.data());
  }
  // 12 bytes are the three floats that out holds for each cell.
  state.SetBytesProcessed(int64_t(state.iterations()) * g.cells * 12);
}

}  // namespace

// Grid side, then 0 for one job and 1 for all.
BENCHMARK(BM_VolumeUpload)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IllumUpload)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is measured because the calling thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_LightTransport)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
