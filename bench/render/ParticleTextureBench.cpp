// The particle texture over a host particle system of 100,000 and 1,000,000 particles spread through a cube
// of side 100 with radius 1: its update (gathering the particles and building their tree, ms) on the calling
// thread alone and on the global thread manager, and its evaluation, one million samples over 1 and 8 render
// threads (ms per million samples; a million samples per second is 1000 / that).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "max/render/TextureMaps.h"
#include "max/render/KestrixParticleTexMax.h"
#include "max/render/TextureSampler.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleObjects.h"

namespace {

constexpr int kParticleTexBenchSamples = 1000000;
constexpr float kParticleTexBenchExtent = 100.0f;

// Point i of a fixed hash inside the cube.
Point3 particleTexBenchPoint(uint32_t i) {
  uint32_t h = i * 2654435761u + 12345u;
  float c[3];
  for (float& v : c) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    v = float(h >> 8) / float(1u << 24) * kParticleTexBenchExtent;
  }
  return Point3(c[0], c[1], c[2]);
}

// A texture over a system of n particles, for render time off so that it updates outside a render.
struct ParticleTexBenchScene {
  explicit ParticleTexBenchScene(int n) {
    std::vector<HostParticle> made(static_cast<size_t>(n), HostParticle());
    for (int i = 0; i < n; ++i) made[size_t(i)].position = particleTexBenchPoint(uint32_t(i) + 7777777u);
    auto* system = new HostParticleSystem([made](TimeValue, std::vector<HostParticle>& out) { out = made; });
    node = GetCOREInterface()->CreateObjectNode(system);
    tex = static_cast<KestrixParticleTexMax*>(getKestrixParticleTexMaxDesc()->Create(FALSE));
    tex->pblock->SetValue(ptx_system, 0, node);
    tex->pblock->SetValue(ptx_render_time, 0, FALSE);
    tex->pblock->SetValue(ptx_blending, 0, KestrixParticleTexMax::kBlendEqual);
  }
  ~ParticleTexBenchScene() { tex->DeleteThis(); }
  INode* node;
  KestrixParticleTexMax* tex;
};

// Argument: particles. The serial runs are registered first, before any run installs the global thread
// manager, without which the tree is built on the calling thread alone.
void BM_ParticleTextureUpdate(benchmark::State& state) {
  ParticleTexBenchScene scene(static_cast<int>(state.range(0)));
  TimeValue t = 0;
  for (auto _ : state) {
    Interval valid = FOREVER;
    scene.tex->Update(++t, valid);
    if (scene.tex->particles.count != state.range(0)) {
      state.SkipWithError("the update gathered no particles");
      break;
    }
  }
}

void BM_ParticleTextureUpdateSerial(benchmark::State& state) {
  if (KYXUtils::getGlobalThreadManager()) {
    state.SkipWithError("the global thread manager is already installed");
    return;
  }
  BM_ParticleTextureUpdate(state);
}
BENCHMARK(BM_ParticleTextureUpdateSerial)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParticleTextureUpdateParallel(benchmark::State& state) {
  KyxBench::ensureThreads();
  BM_ParticleTextureUpdate(state);
}
BENCHMARK(BM_ParticleTextureUpdateParallel)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: particles, then render threads sharing one million samples.
void BM_ParticleTextureEvalPerMillion(benchmark::State& state) {
  KyxBench::ensureThreads();
  ParticleTexBenchScene scene(static_cast<int>(state.range(0)));
  Interval valid = FOREVER;
  scene.tex->Update(1, valid);
  const int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<float> sums(size_t(threads), 0.0f);
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&, k] {
        TextureSampler sc;
        float sum = 0.0f;
        for (int i = k; i < kParticleTexBenchSamples; i += threads) {
          const Point3 p = particleTexBenchPoint(uint32_t(i));
          sc.setSamplePoint(p, p, 1);
          sum += scene.tex->EvalColor(sc).r;
        }
        sums[size_t(k)] = sum;
      });
    for (std::thread& th : pool) th.join();
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["Msamples/s"] = benchmark::Counter(
      double(kParticleTexBenchSamples) * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParticleTextureEvalPerMillion)
    ->Args({100000, 1})
    ->Args({100000, 8})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
