// Speed of the grid compressor on a 256^3 smoke-like channel: encode and decode throughput (MB/s of float
// input) and the stored size in bytes per voxel, at quality 8, 14, 20 and as zip blocks, on one job and on
// all jobs.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

const int kSize = 256;

// Soft blobs of density over an empty background, with fine noise inside the smoke: the mix of empty space,
// smooth gradients and noisy detail of a simulated smoke channel.
const std::vector<float>& smokeField() {
  static const std::vector<float> field = [] {
    const int n = kSize;
    std::vector<float> v(size_t(n) * n * n, 0.0f);
    uint32_t state = 2024;
    auto random = [&state]() {
      state = state * 1664525u + 1013904223u;
      return float(state >> 8) / float(1 << 24);
    };
    struct Blob {
      float x, y, z, r, a;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 24; ++i) {
      blobs.push_back({random() * n, random() * n, random() * n * 0.8f, (0.04f + 0.1f * random()) * n,
                       0.5f + random()});
    }
    for (int z = 0; z < n; ++z) {
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          float d = 0;
          for (const Blob& b : blobs) {
            const float dx = x - b.x, dy = y - b.y, dz = z - b.z;
            const float q = (dx * dx + dy * dy + dz * dz) / (b.r * b.r);
            if (q < 6.0f) d += b.a * std::exp(-q);
          }
          if (d > 0.01f) d += 0.004f * (random() - 0.5f);
          v[(size_t(z) * n + y) * n + x] = d > 0.01f ? d : 0.0f;
        }
      }
    }
    return v;
  }();
  return field;
}

using KyxBench::ensureThreads;

// Argument 0: quality bits, or 0 for zip blocks at quality 14. Argument 1: job count (-1 all).
void configure(benchmark::State& state, int& bits, bool& zip, int& threads) {
  ensureThreads();
  bits = int(state.range(0));
  zip = bits == 0;
  if (zip) bits = 14;
  threads = int(state.range(1));
}

void BM_Encode(benchmark::State& state) {
  int bits, threads;
  bool zip;
  configure(state, bits, zip, threads);
  const std::vector<float>& field = smokeField();
  SGCompressor<1> compressor;
  compressor.threadCount = threads;
  int64_t size = 0;
  for (auto _ : state) {
    size = compressor.compress(field.data(), int64_t(field.size()), zip, bits, 0.0f, FLT_MAX, -FLT_MAX, 100000, 1);
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(field.size()) * 4);
  state.counters["bytes/voxel"] = double(size) / double(field.size());
}

void BM_Decode(benchmark::State& state) {
  int bits, threads;
  bool zip;
  configure(state, bits, zip, threads);
  const std::vector<float>& field = smokeField();
  SGCompressor<1> encoder;
  const int64_t size =
      encoder.compress(field.data(), int64_t(field.size()), zip, bits, 0.0f, FLT_MAX, -FLT_MAX, 100000, 1);
  std::vector<uint8_t> container(static_cast<size_t>(size));
  encoder.copyOutput(container.data());
  std::vector<float> out(field.size());
  SGCompressor<1> decoder;
  decoder.threadCount = threads;
  for (auto _ : state) {
    const int result = decoder.decompressParts(container.data(), size, zip, out.data(), int64_t(out.size()));
    if (result != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(field.size()) * 4);
  state.counters["bytes/voxel"] = double(size) / double(field.size());
}

void qualities(benchmark::internal::Benchmark* b) {
  for (int threads : {1, -1}) {
    for (int bits : {8, 14, 20, 0}) b->Args({bits, threads});
  }
  b->ArgNames({"quality(0=zip)", "jobs"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Encode)->Apply(qualities);
BENCHMARK(BM_Decode)->Apply(qualities);

}  // namespace
