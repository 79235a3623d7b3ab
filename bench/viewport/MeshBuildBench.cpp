// Speed of the simulator's mesh on a half-filled tank of 128^3 cells (a level set of the liquid rising to
// half height with a ripple, and a swirling grid velocity): the render build into the host mesh (the mesher's
// build and post-processing, mesher_ms, then the copy into the host mesh with its channels and the normals,
// host_ms), and the mesh cache's shift of one sub-frame with and without the self-intersection tree. Each on
// one thread and on all; the one-thread cases are registered first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "bench/BenchThreads.h"
#include "max/simulator/KestrixComponentInterfaces.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/viewport/MeshCache.h"
#include "max/viewport/MesherParamsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Mesh.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/mesher/Mesher.h"

namespace {

constexpr int kSide = 128;

KestrixFrameData* tankFrame() {
  static KestrixFrameData* frame = [] {
    auto* f = new KestrixFrameData;
    const int32_t box[6] = {0, 0, 0, kSide, kSide, kSide};
    std::memcpy(f->gridBox, box, sizeof box);
    buildGridTransform(f->gridTransform, 1.0f, kSide, kSide, kSide, 2, false);
    f->frameNumber = 20;
    const int channels[4] = {1, GridChannels::ChVelX, GridChannels::ChVelY, GridChannels::ChVelZ};
    for (int c : channels) {
      GridChannelProxy<float>& h = f->channels[c];
      h.allocate(box, f->gridTransform);
      float* v = h.getDenseData();
      for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) {
            const float dx = float(x - kSide / 2), dy = float(y - kSide / 2);
            float value = 0.0f;
            if (c == 1) {
              const float level =
                  0.5f * kSide + 3.0f * std::sin(float(x) * 0.15f) * std::cos(float(y) * 0.11f);
              value = std::clamp(0.5f + 0.25f * (level - float(z)), 0.0f, 1.0f);
            } else if (c == GridChannels::ChVelX) {
              value = -dy * 0.5f;
            } else if (c == GridChannels::ChVelY) {
              value = dx * 0.5f;
            } else {
              value = 2.0f * std::sin(float(z) * 0.1f);
            }
            v[(int64_t(z) * kSide + y) * kSide + x] = value;
          }
      f->channelMask |= GridChannels::mask(c);
    }
    // Listed and held by the benchmark for the whole program, as a loaded frame is.
    addFrameDataRef(f, false);
    return f;
  }();
  return frame;
}

// A liquid simulator whose render component renders the tank frame as a mesh.
struct TankScene {
  TankScene() {
    sim = new LiquidSimObjMax(false);
    node = GetCOREInterface()->CreateObjectNode(sim);
    rend = getRendComponent(node);
    rend->setInt("rendMode", 0, 4, 0);
    rend->setContainerGrid(kSide, kSide, kSide, 1.0f);
    rend->frame.currentFrame = tankFrame();
    rend->loadedFrameTime = 0;
    rend->stateWord |= KestrixRendComponentInterface::kStateRendering;
    rend->renderingActive = 1;
  }
  ~TankScene() { rend->frame.currentFrame = nullptr; }
  void build(int threads, bool selfIntersection) {
    rend->meshThreads = threads;
    rend->setInt("mbself", 0, selfIntersection ? 1 : 0, 0);
    rend->meshTime = RendComponentMaxBase::kNoTime;
    rend->displacementTime = TIME_NegInfinity;
    rend->skipBrowse = 0;
    rend->updateMeshGuarded(node, 0, false);
  }
  LiquidSimObjMax* sim = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;
};

TankScene& tankScene() {
  static TankScene* scene = new TankScene;
  return *scene;
}

int threadsOf(int64_t choice) {
  return choice == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
}

// Arguments: threads (1 one, 0 all).
void BM_MeshBuildTank128(benchmark::State& state) {
  KyxBench::ensureThreads();
  TankScene& scene = tankScene();
  const int threads = threadsOf(state.range(0));
  double mesher = 0, total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.build(threads, false);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (double s : scene.rend->mesher->stepSeconds) mesher += s;
    for (double s : scene.rend->mesher->postSeconds) mesher += s;
    ++runs;
  }
  const double ms = runs > 0 ? 1000.0 / double(runs) : 0.0;
  state.counters["mesher_ms"] = mesher * ms;
  state.counters["host_ms"] = (total - mesher) * ms;
  state.counters["faces"] = scene.rend->mesh->getNumFaces();
  state.counters["threads"] = threads;
}

// Arguments: threads (1 one, 0 all), self-intersection tree (0 off, 1 on).
void BM_MeshCacheShiftSubFrame(benchmark::State& state) {
  KyxBench::ensureThreads();
  TankScene& scene = tankScene();
  const int threads = threadsOf(state.range(0));
  scene.build(threads, state.range(1) != 0);
  RendComponentMaxGUI::MeshCache* cache = scene.rend->meshCache;
  if (!cache || cache->preShift.count == 0) {
    state.SkipWithError("the build kept no vertices to shift");
    return;
  }
  cache->motionBlurTime = 0.02f;
  for (auto _ : state) {
    state.PauseTiming();
    for (KYXUtils::KyxArray<Point3>* entry : cache->entries) delete entry;
    cache->entries.setSize(0);
    cache->times.setSize(0);
    state.ResumeTiming();
    cache->update(96, false, scene.rend->meshSettings->gridToWorld, threads);
  }
  state.counters["vertices"] = scene.rend->mesh->getNumVerts();
  state.counters["tree"] = cache->selfIntersection.built ? 1 : 0;
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_MeshBuildTank128)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshCacheShiftSubFrame)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
