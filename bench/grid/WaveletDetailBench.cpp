// Speed of the resampling copy-in with wavelet turbulence detail: a frame of 64^3 (2x) or 32^3 (4x) onto a
// solver grid of 128^3, amplification method 1 (kernel A, plain curl noise) and method 2 (kernel C, warped
// by the texture-coordinate Jacobian), 1 job thread and all threads. The noise tile is made before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "bench/BenchThreads.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using KyxBench::ensureThreads;

struct WaveletFrame {
  explicit WaveletFrame(int f) : n(f) {
    const int box[6] = {0, 0, 0, f, f, f};
    for (int c : {4, 5, 6, 14, 19, 20, 21}) {
      handles[c].allocate(box, GridChannelProxy<float>::kIdentity);
      float* d = handles[c].getDenseData();
      for (int z = 0; z < f; ++z)
        for (int y = 0; y < f; ++y)
          for (int x = 0; x < f; ++x) {
            const float u = float(x) / float(f), v = float(y) / float(f), w = float(z) / float(f);
            // A gently swirled texture: the Jacobian stays usable almost everywhere.
            float value;
            switch (c) {
              case 4:
                value = std::sin(6.28f * v);
                break;
              case 5:
                value = std::sin(6.28f * w);
                break;
              case 6:
                value = std::cos(6.28f * u);
                break;
              case 14:
                value = 0.5f + 0.5f * std::sin(6.28f * (u + v));
                break;
              case 19:
                value = u + 0.02f * std::sin(6.28f * v);
                break;
              case 20:
                value = v + 0.02f * std::sin(6.28f * w);
                break;
              default:
                value = w + 0.02f * std::sin(6.28f * u);
                break;
            }
            d[x + f * (y + f * z)] = value;
          }
    }
  }
  int n;
  GridChannelProxy<float> handles[26];
};

// Arguments: amplification (2 or 4), method (1 or 2), threads (0: all hardware threads).
void BM_WaveletDetail(benchmark::State& state) {
  ensureThreads();
  const int scale = int(state.range(0));
  const int method = int(state.range(1));
  int threads = int(state.range(2));
  if (threads == 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
  WaveletFrame frame(128 / scale);
  FluidCoreGrid solver(nullptr);
  solver.threadCount = threads;
  if (!solver.initCore(128, 128, 128, 0x4)) {
    state.SkipWithError("initCore failed");
    return;
  }
  solver.waveletStrength = 1.0f;
  solver.waveletCut = 0.0f;
  const uint32_t bits =
      FluidCoreBase::kWaveletAmplification | (method == 2 ? FluidCoreBase::kAmplificationMethod2 : 0u);
  const Vec3i size = {frame.n, frame.n, frame.n};
  solver.flags |= bits;
  solver.copyGridChannelsToCore(0x70, frame.handles, size);
  for (auto _ : state) {
    solver.flags |= bits;
    solver.copyGridChannelsToCore(0x70, frame.handles, size);
  }
  state.SetItemsProcessed(state.iterations() * solver.getVoxelCount());
  state.counters["threads"] = threads;
}

void detailArgs(benchmark::internal::Benchmark* b) {
  for (int scale : {2, 4})
    for (int method : {1, 2})
      for (int threads : {1, 0}) b->Args({scale, method, threads});
}
BENCHMARK(BM_WaveletDetail)->Apply(detailArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
