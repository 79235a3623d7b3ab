// Speed of a particle frame: gathering 1,000,000 particles from a cache frame's particle system, building
// their tree and rendering a 256 x 256 picture of parallel rays through them, as points and as bubbles; and
// the count multiplier taking 1,000,000 gathered particles to four times as many. On one and on all threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "bench/BenchThreads.h"
#include "tests/shading/ParticleDoubles.h"

namespace {

using ShadingTest::ArrayParticleReader;
using ShadingTest::GatherShader;
using ShadingTest::ParticleSet;

constexpr int kParticles = 1000000;
constexpr float kBox = 100.0f;

// Particles spread at random over a 100-unit cube, with velocities and ids.
KestrixFramePartSys* frameSystem(float size) {
  // The two sets stay alive for the whole program and are shared by the cases, so callers must not
  // delete the returned pointer. The size only picks a slot: 0.05 goes to slot 0 and 0.3 to slot
  // 1. A slot keeps the size of the call that first filled it.
  static std::unique_ptr<KestrixFramePartSys> systems[2];
  std::unique_ptr<KestrixFramePartSys>& sys = systems[size < 0.1f ? 0 : 1];
  if (!sys) {
    ParticleSet set;
    uint32_t r = 977;
    auto next = [&r] {
      // The fixed seed gives the same particles in every run. The shift leaves 24 bits, which a
      // float holds exactly, so dividing by 2^24 gives a value from 0 up to but not including 1.
      r = r * 1103515245u + 12345u;
      return float(r >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kParticles; ++i) {
      // Braced lists evaluate left to right, so each particle draws its seven numbers in a fixed
      // order; reordering these lines changes the whole set.
      set.positions.insert(set.positions.end(), {kBox * next(), kBox * next(), kBox * next()});
      set.velocities.insert(set.velocities.end(), {next() - 0.5f, next() - 0.5f, next() - 0.5f});
      // The factor runs from 0.5 to just under 1.5, so a size of 0.3 gives sizes from 0.15 to
      // 0.45.
      set.sizes.push_back(size * (0.5f + next()));
      set.ids.push_back(int64_t(i) * 3 + 1);
    }
    sys = ShadingTest::makeFramePartSys(set);
  }
  return sys.get();
}

int threadCount(const benchmark::State& state) {
  // The standard lets hardware_concurrency return 0 when the count is unknown, hence the floor of
  // 1.
  return state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ParticleFrame(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = threadCount(state);
  const int mode = int(state.range(1));
  // Fetched ahead of the loop, so that building the set is not timed.
  KestrixFramePartSys* sys = frameSystem(mode == ParticleShaderCommon::kPoints ? 0.05f : 0.3f);
  double gatherTime = 0.0, treeTime = 0.0, renderTime = 0.0;
  for (auto _ : state) {
    // A new reader and shader in each iteration keep one pass's results out of the next. Their
    // set-up comes before t0 and stays out of the three counters.
    ArrayParticleReader reader(sys);
    GatherShader s;
    s.renderMode = mode;
    s.flags |= VolumeShader::kLightCache;
    s.settings.simpleColor[0] = s.settings.simpleColor[1] = s.settings.simpleColor[2] = 1.0f;
    s.setRenderThreadCount(threads);
    s.input.shader = &s;
    s.input.reader = &reader;
    s.input.pvar = 0.3f;
    const auto t0 = std::chrono::steady_clock::now();
    s.gather(kParticles, ParticleShaderCommon::kGatherDirect, threads);
    const auto t1 = std::chrono::steady_clock::now();
    s.buildParticleTree(s);
    const auto t2 = std::chrono::steady_clock::now();
    // Making the image falls between t2 and t3, so it counts as render time.
    ShadingTest::ParticleImage image({&s}, 256, 0.0f, 0.0f, kBox, -1.0f);
    image.footprint = 0.1f;
    image.render(threads);
    const auto t3 = std::chrono::steady_clock::now();
    gatherTime += seconds(t0, t1);
    treeTime += seconds(t1, t2);
    renderTime += seconds(t2, t3);
    benchmark::DoNotOptimize(image.image.data());
  }
  const double n = double(state.iterations());
  state.counters["gather_ms"] = 1000.0 * gatherTime / n;
  state.counters["tree_ms"] = 1000.0 * treeTime / n;
  state.counters["render_ms"] = 1000.0 * renderTime / n;
  state.counters["threads"] = threads;
}

void BM_CountMultiplierX4(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int threads = threadCount(state);
  KestrixFramePartSys* sys = frameSystem(0.3f);
  int64_t count = 0;
  double multiplyTime = 0.0;
  for (auto _ : state) {
    ArrayParticleReader reader(sys);
    GatherShader s;
    s.renderMode = ParticleShaderCommon::kBubbles;
    s.settings.motionBlurOn = true;
    s.input.shader = &s;
    s.input.reader = &reader;
    s.input.cntmul = 4.0f;
    // The gather comes before t0, so multiply_ms leaves it out, though the benchmark's own time
    // includes it.
    s.gather(kParticles, ParticleShaderCommon::kGatherForMultiply, threads);
    const auto t0 = std::chrono::steady_clock::now();
    count = s.multiplyCount(4.0f, s.mulPositions, s.mulVelocities, s.mulSizes, s.mulIds, nullptr, threads);
    multiplyTime += seconds(t0, std::chrono::steady_clock::now());
  }
  state.counters["particles_after"] = double(count);
  state.counters["multiply_ms"] = 1000.0 * multiplyTime / double(state.iterations());
  state.counters["threads"] = threads;
}

}  // namespace

// Arguments: all threads (0) or one (1); the render mode.
BENCHMARK(BM_ParticleFrame)
    ->Args({1, ParticleShaderCommon::kPoints})
    ->Args({0, ParticleShaderCommon::kPoints})
    ->Args({1, ParticleShaderCommon::kBubbles})
    ->Args({0, ParticleShaderCommon::kBubbles})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
// Real time is used because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_CountMultiplierX4)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
