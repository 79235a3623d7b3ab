// The particle shader object at render time: the fill of its size-by-age table for animation ranges of 1,000
// and 100,000 frames, and its per-frame build (gathering, then the point tree or the fog splat) over a host
// particle system of 100,000 and 1,000,000 particles spread through a cube of side 100, in points and fog
// mode, on the calling thread alone and on the global thread manager (ms); and the picture of the examples'
// tank (simulated once by the host program) whose "Liquid" particle system a particle shader renders in
// splashes mode, at 320 x 240 on 1 render thread without and on 8 with the global thread manager (ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchThreads.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/render/Atmos.h"
#include "max/render/ParticleShaderMaxGUI.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/GenCamera.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Notify.h"
#include "platform/host/ParticleObjects.h"
#include "platform/host/Renderer.h"
#include "shading/ParticleShader.h"
#include "tests/max/plugin/HostScript.h"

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

// The tank of the examples simulated by the host program once: 40 x 20 x 30 cells of 1 around the origin,
// half filled, its cache under the folder's kyx/tank.
struct ParticleShaderTankCache {
  ParticleShaderTankCache() : root("kyx-particle-shader-tank-bench") {
    std::ifstream example(std::filesystem::path(KYX_EXAMPLES_DIR) / "tank.ms");
    std::stringstream script;
    script << example.rdbuf();
    const std::filesystem::path file = root.path / "tank.ms";
    std::ofstream(file) << script.str();
    status = HostScript::run(file, root.path).status;
  }
  HostScript::TempRoot root;
  int status = -1;
};

ParticleShaderTankCache& particleShaderTankCache() {
  static ParticleShaderTankCache cache;
  return cache;
}

// The scene of the tank picture test made in this process: the simulator reading the cache and not rendered
// itself, a particle-system node over its "Liquid" system, a particle shader in splashes mode over that node,
// a camera at (0, -120, 15) looking along +y and an omni light at (60, -60, 60); frame 10.
class ParticleShaderTankScene {
 public:
  explicit ParticleShaderTankScene(const std::filesystem::path& root) {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    dir.AddClass(getAtmosDesc());
    dir.AddClass(getLiquidSimObjMaxDesc());
    setRendGlobals(&globals);
    RegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    RegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    RegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    Interface* ip = GetCOREInterface();
    auto* sim = new LiquidSimObjMax(false);
    INode* simNode = ip->CreateObjectNode(sim, u"Tank");
    simNode->SetRenderable(FALSE);
    const std::string pattern = (root / "kyx" / "tank" / "Tank_####.ekv").string();
    sim->rendComp()->setString("rendinput", 0, pattern.c_str(), 0);
    auto* system = static_cast<ParticleSysNode3dsMax*>(getParticleSysNode3dsMaxDesc()->Create(FALSE));
    system->pblock2->SetValue(pb_psn_provider_node, 0, simNode);
    system->pblock2->SetValue(pb_psn_partsys_name, 0, u"Liquid");
    INode* systemNode = ip->CreateObjectNode(system, u"Liquid");
    shader = static_cast<ParticleShaderMaxGUI*>(getParticleShaderMaxGUIDesc()->Create(FALSE));
    ip->CreateObjectNode(shader, u"ParticleShader");
    // The question whether the simulator should also be the shader's liquid, remembered as no: the picture
    // test's first picture has no liquid linked.
    IParamBlock2* pb = shader->pblock2;
    pb->SetCount(pb_ps_dontshow, 1);
    pb->SetValue(pb_ps_dontshow, 0, 1, 0);
    pb->SetCount(pb_ps_dontshowresult, 1);
    pb->SetValue(pb_ps_dontshowresult, 0, 0, 0);
    shader->pblock2->Append(pb_ps_part_systems, 1, &systemNode);
    shader->pblock2->SetValue(pb_ps_mode, 0, 2);
    camera = ip->CreateObjectNode(new GenCamera);
    camera->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, -1.0f, 0.0f),
                                 Point3(0.0f, -120.0f, 15.0f)));
    INode* light = ip->CreateObjectNode(static_cast<GenLight*>(CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
    Matrix3 at;
    at.SetTrans(Point3(60.0f, -60.0f, 60.0f));
    light->SetNodeTM(0, at);
  }
  ~ParticleShaderTankScene() {
    UnRegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
    UnRegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
    UnRegisterNotification(onRenderPreEval, nullptr, NOTIFY_RENDER_PREEVAL);
    HostTest::setRenderThreads(0);
    // The scene's effect is its owner's to delete: resetting the scene forgets it.
    Interface* ip = GetCOREInterface();
    while (ip->NumAtmospheric() > 0) {
      ReferenceTarget* effect = ip->GetAtmospheric(0);
      ip->DeleteAtmosphere(0);
      delete effect;
    }
    HostTest::resetScene();
    setRendGlobals(nullptr);
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    dir.RemoveClass(getLiquidSimObjMaxDesc());
    dir.RemoveClass(getAtmosDesc());
  }
  ParticleShaderTankScene(const ParticleShaderTankScene&) = delete;
  ParticleShaderTankScene& operator=(const ParticleShaderTankScene&) = delete;

  RendGlobalMax globals;
  ParticleShaderMaxGUI* shader = nullptr;
  INode* camera = nullptr;
};

// Argument: render threads.
void BM_ParticleShaderTankPicture(benchmark::State& state) {
  ParticleShaderTankCache& cache = particleShaderTankCache();
  if (cache.status != 0) {
    state.SkipWithError("the host program did not simulate tank.ms");
    return;
  }
  ParticleShaderTankScene scene(cache.root.path);
  HostTest::setRenderThreads(static_cast<int>(state.range(0)));
  int lit = 0;
  for (auto _ : state) {
    const RenderedImage image = HostTest::renderFrame(scene.camera, 10 * GetTicksPerFrame(), 320, 240);
    if (image.rowsDone != 240) {
      state.SkipWithError(image.error.empty() ? "the render stopped" : image.error.c_str());
      break;
    }
    lit = 0;
    for (const AColor& c : image.pixels) lit += (c.r + c.g + c.b) > 0.0f;
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // The liquid's body lights a good part of the picture; none would mean nothing was measured.
  state.counters["lit_pixels"] = double(lit);
  if (lit == 0) state.SkipWithError("the picture is black");
}

void BM_ParticleShaderTankPictureSerial(benchmark::State& state) {
  if (KYXUtils::getGlobalThreadManager()) {
    state.SkipWithError("the global thread manager is already installed");
    return;
  }
  BM_ParticleShaderTankPicture(state);
}
BENCHMARK(BM_ParticleShaderTankPictureSerial)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_ParticleShaderTankPictureParallel(benchmark::State& state) {
  KyxBench::ensureThreads();
  BM_ParticleShaderTankPicture(state);
}
BENCHMARK(BM_ParticleShaderTankPictureParallel)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
