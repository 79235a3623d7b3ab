// The texture maps' evaluation as a renderer calls it, one million samples spread over 1 and 8 threads: the
// grid texture's temperature through the linear sampler on a 100-cell cube, and the ocean texture's vector
// displacement at 10 levels of detail. Milliseconds per million samples, in real time and in the CPU time of
// all threads together: on a busy machine the real time of 8 threads cannot drop far, but threads that never
// wait for each other spend no more CPU time on the million samples than one thread does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "max/render/KestrixGridTexMax.h"
#include "max/render/TextureMaps.h"
#include "max/render/TextureSampler.h"
#include "shading/GridTexture.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

constexpr int kTextureBenchSamples = 1000000;
constexpr int kTextureBenchCells = 100;

// A point of sample i inside the cube of `extent`, from a fixed hash.
Point3 textureBenchPoint(uint32_t i, float extent) {
  uint32_t h = i * 2654435761u;
  float c[3];
  for (float& v : c) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    v = float(h >> 8) / float(1u << 24) * extent;
  }
  return Point3(c[0], c[1], c[2]);
}

// Every thread evaluates its share of the samples with a context of its own.
template <class Eval>
void runTextureBench(benchmark::State& state, Eval eval, float extent) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<float> sums(size_t(threads), 0.0f);
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&, k] {
        TextureSampler sc;
        float sum = 0.0f;
        for (int i = k; i < kTextureBenchSamples; i += threads) {
          const Point3 p = textureBenchPoint(uint32_t(i), extent);
          sc.setSamplePoint(p, p, 0);
          sum += eval(sc).r;
        }
        sums[size_t(k)] = sum;
      });
    for (std::thread& th : pool) th.join();
    benchmark::DoNotOptimize(sums.data());
  }
}

void BM_GridTextureLinearPerMillion(benchmark::State& state) {
  KestrixFrameData frame;
  const int box[6] = {0, 0, 0, kTextureBenchCells, kTextureBenchCells, kTextureBenchCells};
  for (int i = 0; i < 6; ++i) frame.gridBox[i] = box[i];
  GridChannelProxy<float>& temperature = frame.channels[1];
  if (!temperature.allocate(box, GridChannelProxy<float>::kIdentity)) {
    state.SkipWithError("no memory for the grid");
    return;
  }
  for (int64_t i = 0; i < temperature.getVoxelCount(); ++i) temperature.getDenseData()[i] = float(i % 977);
  auto* tex = static_cast<KestrixGridTexMax*>(getKestrixGridTexMaxDesc()->Create(TRUE));
  tex->frame = &frame;
  tex->channel = KestrixGridTexBase::kTemperature;
  tex->tiling = 1;
  tex->sampler = 1;
  tex->lastUpdateTime = 0;
  runTextureBench(
      state, [tex](ShadeContext& sc) { return tex->EvalColor(sc); }, float(kTextureBenchCells));
  tex->frame = nullptr;
  tex->DeleteThis();
}
BENCHMARK(BM_GridTextureLinearPerMillion)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_OceanTextureVectorPerMillion(benchmark::State& state) {
  auto* ocean = static_cast<OceanTex*>(getOceanTexDesc()->Create(FALSE));
  ocean->pblock->SetValue(otx_lod, 0, 10);
  ocean->pblock->SetValue(otx_vector, 0, TRUE);
  Interval valid = FOREVER;
  ocean->Update(0, valid);
  runTextureBench(
      state, [ocean](ShadeContext& sc) { return ocean->EvalColor(sc); }, 2000.0f);
  ocean->DeleteThis();
}
BENCHMARK(BM_OceanTextureVectorPerMillion)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
