// The particle shader object at render time: the fill of its size-by-age table for animation ranges of 1,000
// and 100,000 frames, and its per-frame build (gathering, then the point tree or the fog splat) over a host
// particle system of 100,000 and 1,000,000 particles spread through a cube of side 100, in points and fog
// mode, on the calling thread alone and on the global thread manager (ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchThreads.h"
#include "max/descriptors/ParticleShaderMaxGUI.h"
#include "max/descriptors/RenderDescriptors.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleObjects.h"
#include "shading/ParticleShader.h"

namespace {

constexpr float kParticleShaderBenchExtent = 100.0f;

Point3 particleShaderBenchPoint(uint32_t i) {
  uint32_t h = i * 2654435761u + 12345u;
  float c[3];
  for (float& v : c) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    v = float(h >> 8) / float(1u << 24) * kParticleShaderBenchExtent;
  }
  return Point3(c[0], c[1], c[2]);
}

// A particle shader over a system of n particles of size 0.5, its renderer shader made as at render begin.
struct ParticleShaderBenchScene {
  ParticleShaderBenchScene(int n, int mode) {
    std::vector<HostParticle> made(static_cast<size_t>(n), HostParticle());
    for (int i = 0; i < n; ++i) {
      made[size_t(i)].position = particleShaderBenchPoint(uint32_t(i) + 4242u);
      made[size_t(i)].size = 0.5f;
    }
    auto* system = new HostParticleSystem([made](TimeValue, std::vector<HostParticle>& out) { out = made; });
    INode* systemNode = GetCOREInterface()->CreateObjectNode(system);
    shader = static_cast<ParticleShaderMaxGUI*>(getParticleShaderMaxGUIDesc()->Create(FALSE));
    GetCOREInterface()->CreateObjectNode(shader);
    shader->pblock2->Append(pb_ps_part_systems, 1, &systemNode);
    shader->pblock2->SetValue(pb_ps_mode, 0, mode);
    shader->pblock2->SetValue(pb_ps_fogres, 0, 0.5f);
    shader->onRenderBegin(true);
  }
  ~ParticleShaderBenchScene() { shader->onRenderEnd(); }
  ParticleShaderMaxGUI* shader;
};

// Argument: frames of the animation range.
void BM_ParticleShaderSizeByAgeFill(benchmark::State& state) {
  ParticleShaderBenchScene scene(10, 3);
  scene.shader->pblock2->SetValue(pb_ps_szmul_pa, 0, 1);
  GetCOREInterface()->SetAnimRange(Interval(0, TimeValue(state.range(0)) * GetTicksPerFrame()));
  for (auto _ : state) {
    if (!scene.shader->fillSizeByAge()) {
      state.SkipWithError("the table could not be filled");
      break;
    }
  }
  state.counters["entries"] = double(scene.shader->rendererShader->getCommon()->sizeByAge.count);
}
BENCHMARK(BM_ParticleShaderSizeByAgeFill)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: particles, mode (3 points, 4 fog).
void BM_ParticleShaderBuild(benchmark::State& state) {
  ParticleShaderBenchScene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  TimeValue t = 0;
  for (auto _ : state) {
    scene.shader->prepareRenderData(t);
    const bool built = scene.shader->buildPerFrameData(t);
    scene.shader->onRenderFrameEnd();
    if (!built || scene.shader->lastBuild.gathered != state.range(0)) {
      state.SkipWithError("the build gathered no particles");
      break;
    }
    t += GetTicksPerFrame();
  }
}

// The serial runs come first, before any run installs the global thread manager.
void BM_ParticleShaderBuildSerial(benchmark::State& state) {
  if (KYXUtils::getGlobalThreadManager()) {
    state.SkipWithError("the global thread manager is already installed");
    return;
  }
  BM_ParticleShaderBuild(state);
}
BENCHMARK(BM_ParticleShaderBuildSerial)
    ->Args({100000, 3})
    ->Args({1000000, 3})
    ->Args({100000, 4})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParticleShaderBuildParallel(benchmark::State& state) {
  KyxBench::ensureThreads();
  BM_ParticleShaderBuild(state);
}
BENCHMARK(BM_ParticleShaderBuildParallel)
    ->Args({100000, 3})
    ->Args({1000000, 3})
    ->Args({100000, 4})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
