// Speed of the particle preview for 10^7 liquid particles of one frame system: the gathering walk (positions
// mapped into object space, colours by speed) on one job and on all, with and without a displacement of the
// positions, and the drawing of the gathered records (thinning 1, a section slab tested for every record, the
// box grown) without a host window. The one-job cases are registered first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchThreads.h"
#include "cache/KestrixFrame.h"
#include "cache/KestrixFramePartSys.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/MTGatherPreviewParticles.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/MesherParams.h"

namespace {

constexpr int kParticles = 10000000;

class BenchDisplacement : public MesherParams {
 public:
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector&, KestrixFrameData*) override { return {0, 0, 0}; }
};

KestrixFrameData* liquidFrame() {
  static KestrixFrameData* frame = [] {
    KestrixFrameData* f = nullptr;
    const float size[3] = {200.0f, 200.0f, 200.0f};
    createEmptyFrame(f, size, 1.0f, 0, false);
    f->setParticleSystemCount(1);
    KestrixFramePartSys* s = getFramePartSys(*f, 0);
    s->name = "Liquid";
    s->count = kParticles;
    std::vector<float> positions(size_t(kParticles) * 3), velocities(size_t(kParticles) * 3);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> cell(0.0f, 200.0f), speed(-30.0f, 30.0f);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = cell(random), velocities[i] = speed(random);
    s->setChannelData(0, positions.data(), -1);
    s->setChannelData(1, velocities.data(), -1);
    s->channelMask = 0x3;
    return f;
  }();
  return frame;
}

void prepareJob(MTGatherPreviewParticlesMax& job, int threads, MesherParams* mesher) {
  KyxBench::ensureThreads();
  job.createJobs(nullptr, threads, nullptr, nullptr);
  job.frame = liquidFrame();
  job.systemIndex = 0;
  job.count = kParticles;
  job.stride = 1;
  job.channel = 1;
  job.colourScale = 30.0f;
  job.inverseScale = 1.0f / 30.0f;
  job.mesher = mesher;
  job.gathered.setSize(kParticles);
  job.prepareWorkers();
}

// Arguments: threads (1 one, 0 all), displacement (0 off, 1 on).
void BM_ParticlePreviewGather(benchmark::State& state) {
  BenchDisplacement displacement;
  displacement.displacement = state.range(1) != 0 ? 1 : 0;
  MTGatherPreviewParticlesMax job;
  prepareJob(job, state.range(0) == 1 ? 1 : -1, &displacement);
  for (auto _ : state) {
    job.firstEntry = 0;
    job.runMTJobProc(static_cast<MTGatherPreviewParticles*>(&job), &MTGatherPreviewParticles::gatherParticlesJob,
                     nullptr);
    benchmark::DoNotOptimize(job.gathered.data);
  }
  state.counters["particles/s"] =
      benchmark::Counter(double(kParticles) * double(state.iterations()), benchmark::Counter::kIsRate);
  job.releaseJobs();
}

void BM_ParticlePreviewDraw(benchmark::State& state) {
  MTGatherPreviewParticlesMax job;
  prepareJob(job, -1, nullptr);
  job.runMTJobProc(static_cast<MTGatherPreviewParticles*>(&job), &MTGatherPreviewParticles::gatherParticlesJob,
                   nullptr);
  const PreviewSectionSlab slab{Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1000.0f)};
  for (auto _ : state) {
    job.firstEntry = 0;
    Box3 box;
    job.display(Point3(0.0f, 0.0f, 1.0f), 1.0f, nullptr, &box, 1, 30.0f, &slab, liquidFrame(), false);
    benchmark::DoNotOptimize(box);
  }
  state.counters["particles/s"] =
      benchmark::Counter(double(kParticles) * double(state.iterations()), benchmark::Counter::kIsRate);
  job.releaseJobs();
}

BENCHMARK(BM_ParticlePreviewGather)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParticlePreviewDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
