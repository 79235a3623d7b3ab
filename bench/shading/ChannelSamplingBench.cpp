// Speed of grid channel sampling, the innermost loop of volume rendering: samples per second of the nearest,
// linear and smooth kinds over one and over three dense channels of a 128^3 grid, at random positions inside
// the grid (smooth: mostly the interior case), and of the linear kind with all axes wrapped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "sim/core/grid/ChannelSampling.h"

namespace {

const int kSize = 128;

struct Grid {
  Grid() {
    const int box[6] = {0, 0, 0, kSize, kSize, kSize};
    for (int c = 0; c < 3; ++c) {
      channels[c].allocate(box, GridChannelProxy<float>::kIdentity);
      float* v = channels[c].getDenseData();
      for (int64_t i = 0; i < int64_t(kSize) * kSize * kSize; ++i)
        v[i] = std::sin(float(i % 977) * 0.01f + c);
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(0.0f, float(kSize - 1));
    for (auto& p : points) p = {u(random), u(random), u(random)};
  }
  GridChannelProxy<float> channels[3];
  std::vector<std::array<float, 3>> points = std::vector<std::array<float, 3>>(4096);
};

Grid& grid() {
  static Grid g;
  return g;
}

void BM_Sample(benchmark::State& state) {
  const ChannelSampler sampler = channelSamplerTable[state.range(0)];
  const int count = int(state.range(1));
  Grid& g = grid();
  float out[3] = {0, 0, 0};
  size_t i = 0;
  for (auto _ : state) {
    sampler(g.channels, g.points[i & 4095].data(), out, count, ~0u, 0, 0);
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

// Table entry (0 nearest, 8 linear, 15 linear wrapped on every axis, 16 smooth) and channel count.
BENCHMARK(BM_Sample)->ArgsProduct({{0, 8, 15, 16}, {1, 3}});
