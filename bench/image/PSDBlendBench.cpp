// Compositing one 1024 x 1024 layer over another with the PSD blend modes (a cheap separable mode, the square
// root of soft light and the HSL round trip of hue), and the colour-mode conversions of CMYK and Lab pixels
// to RGB. Every case runs on one thread (no thread manager yet: the jobs run on the calling thread) and on
// all workers; the one-thread cases are registered first because the thread manager, once made, stays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/image/PSDFormat.h"

namespace {

const int64_t kPixels = 1024 * 1024;

// Arguments end with the thread choice: 1 one thread, 0 all workers.
bool useThreads(benchmark::State& state, int64_t choice) {
  if (choice == 0) {
    KyxBench::ensureThreads();
    return true;
  }
  if (KYXUtils::getGlobalThreadManager() != nullptr) {
    state.SkipWithError("the thread manager exists already");
    return false;
  }
  return true;
}

std::vector<float> layer(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> pixels(static_cast<size_t>(kPixels) * 4);
  for (float& v : pixels) v = unit(random);
  return pixels;
}

class BlendJobs : public KYXUtils::KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  void doParallelJob(KYXUtils::Job* job) override {
    for (int64_t i = job->begin; i < job->end; ++i) blend(&backdrop[i * 4], &source[i * 4], &result[i * 4]);
  }
  LmUtils::PSDBlendFunction blend = nullptr;
  const float* backdrop = nullptr;
  const float* source = nullptr;
  float* result = nullptr;
};

const char* const kModes[] = {"mul ", "sLit", "hue "};

void BM_PSDBlend(benchmark::State& state) {
  if (!useThreads(state, state.range(1))) return;
  static const std::vector<float> backdrop = layer(1), source = layer(2);
  std::vector<float> result(backdrop.size());
  BlendJobs jobs;
  jobs.blend = LmUtils::findPSDBlendFunction(kModes[state.range(0)]);
  jobs.backdrop = backdrop.data();
  jobs.source = source.data();
  jobs.result = result.data();
  jobs.distributeRange(kPixels);
  for (auto _ : state) {
    jobs.run(0, nullptr);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(kModes[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kPixels);
}

class ConvertJobs : public KYXUtils::KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  void doParallelJob(KYXUtils::Job* job) override {
    const LmUtils::PSDColourModeData none{nullptr, 0};
    for (int64_t i = job->begin; i < job->end; ++i) convert(&channels[i * 4], none, &rgb[i * 3]);
  }
  LmUtils::PSDColourConversion convert = nullptr;
  const uint8_t* channels = nullptr;
  uint8_t* rgb = nullptr;
};

// Colour mode 4 (CMYK) or 9 (Lab).
void BM_PSDColourMode(benchmark::State& state) {
  if (!useThreads(state, state.range(1))) return;
  static const std::vector<uint8_t> channels = [] {
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(static_cast<size_t>(kPixels) * 4);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }();
  std::vector<uint8_t> rgb(static_cast<size_t>(kPixels) * 3);
  ConvertJobs jobs;
  jobs.convert = LmUtils::PSDColourModeTable[state.range(0)].convert;
  jobs.channels = channels.data();
  jobs.rgb = rgb.data();
  jobs.distributeRange(kPixels);
  for (auto _ : state) {
    jobs.run(0, nullptr);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetLabel(state.range(0) == 4 ? "CMYK" : "Lab");
  state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_PSDBlend)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDColourMode)->Args({4, 1})->Args({9, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDBlend)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDColourMode)->Args({4, 0})->Args({9, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
