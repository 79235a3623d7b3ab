// Speed of playback between cache frames: blending two smoke frames (smoke and velocity) at 128^3 and 256^3
// in each grid mode, liquid particles to the full grid per million particles, and smoothing of a 256^3
// channel. Every case runs on one thread (no thread manager yet: the jobs run on the calling thread) and on
// all workers; the one-thread cases are registered first because the thread manager, once made, stays.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "bench/BenchThreads.h"
#include "cache/FrameBlend.h"
#include "cache/FrameSmooth.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticlesToGrid.h"
#include "sim/core/grid/GridChannels.h"

namespace {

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

void fillChannel(KestrixFrameData& f, int c, int n, float shift) {
  const int box[6] = {0, 0, 0, n, n, n};
  float t[12];
  memcpy(t, f.gridTransform, sizeof(t));
  f.channels[c].allocate(box, t);
  float* v = f.channels[c].getDenseData();
  const float r = float(n) / 4.0f;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float dx = float(x) - float(n) / 2, dy = float(y) - float(n) / 2,
                    dz = float(z) - float(n) / 3 - shift;
        const float blob = std::exp(-(dx * dx + dy * dy + dz * dz) / (r * r));
        *v++ = c == GridChannels::ChSmoke ? blob : c == GridChannels::ChVelZ ? 1.5f * blob : 0.2f * blob;
      }
  f.channelMask |= uint32_t(1) << c;
}

// A smoke blob rising by 2 cells from A to B, kept for the whole program.
struct FramePair {
  explicit FramePair(int n) {
    for (int k = 0; k < 2; ++k) {
      KestrixFrameData& f = k == 0 ? a : b;
      const int32_t box[6] = {0, 0, 0, n, n, n};
      memcpy(f.gridBox, box, sizeof(box));
      const float t[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
      memcpy(f.gridTransform, t, sizeof(t));
      f.frameDuration = 1.0f;
      for (int c : {GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY, GridChannels::ChVelZ})
        fillChannel(f, c, n, 2.0f * float(k));
    }
  }
  KestrixFrameData a, b;
};

FramePair& pair(int n) {
  // One size at a time: two 256^3 frames are half a gigabyte.
  static std::unique_ptr<FramePair> frames;
  static int size = 0;
  if (size != n) {
    frames.reset();
    frames = std::make_unique<FramePair>(n);
    size = n;
  }
  return *frames;
}

// Arguments: cells per axis, mode (0, 1 with recompute, 11 without, 2), threads.
void BM_BlendFrames(benchmark::State& state) {
  if (!useThreads(state, state.range(2))) return;
  const int n = int(state.range(0));
  const int mode = int(state.range(1)) % 10;
  const bool recompute = state.range(1) != 11;
  FramePair& frames = pair(n);
  BlendSourceArray sources;
  if (!recompute) {
    FrameLoadResult first;
    auto* out = new KestrixFrameData();
    blendFrames(first, &frames.a, &frames.b, out, 0.5f, uint32_t(mode), true, sources);
    releaseFrameDataRef(out);
  }
  for (auto _ : state) {
    FrameLoadResult result;
    auto* out = new KestrixFrameData();
    blendFrames(result, &frames.a, &frames.b, out, 0.25f, uint32_t(mode), recompute, sources);
    if (result.code != FrameLoadResult::kLoaded) state.SkipWithError(result.message.c_str());
    state.PauseTiming();
    releaseFrameDataRef(out);
    state.ResumeTiming();
  }
  for (float* s : sources.sources) free(s);
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}

// One million liquid particles, one jittered particle per voxel as a liquid solver spaces them, in the lower
// 61 layers of a 128^3 grid (eight per half cell): mostly deep liquid, with a surface of 128 x 128 cells.
void BM_ParticlesToFullGrid(benchmark::State& state) {
  if (!useThreads(state, state.range(0))) return;
  const int n = 128;
  const int64_t count = int64_t(n) * n * 61;
  ParticlesToGrid::BasePrtHolder holder;
  holder.slots[0].setSize(count * 3);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int64_t i = 0; i < count; ++i) {
    holder.slots[0].data[3 * i] = float(i % n) + u(random);
    holder.slots[0].data[3 * i + 1] = float((i / n) % n) + u(random);
    holder.slots[0].data[3 * i + 2] = float(i / (int64_t(n) * n)) + u(random);
  }
  const int32_t full[3] = {n, n, n};
  int32_t half[3];
  ParticlesToGrid::halfSizes(full, half);
  ParticlesToGrid::HalfCellTable cells;
  cells.setSize(int64_t(half[0]) * half[1] * half[2]);
  ParticlesToGrid::NextArray next;
  GridChannelProxy<float> channel;
  const int box[6] = {0, 0, 0, n, n, n};
  channel.allocate(box, GridChannelProxy<float>::kIdentity);
  std::atomic<int32_t> abort{0};
  for (auto _ : state) {
    ParticlesToGrid::particlesToHalfGrid(holder, count, next, cells, half, abort,
                                         ParticlesToGrid::ThreadArgs());
    ParticlesToGrid::particlesAndHalfGridToFullGrid(holder, cells, nullptr, half, full, channel, next, abort,
                                                    ParticlesToGrid::ThreadArgs(),
                                                    ParticlesToGrid::kSurfaceParticleRadius);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Arguments: noise (0 none, 1 the default 0.1), threads. Threshold 0: every interior cell on every pass.
void BM_SmoothChannel(benchmark::State& state) {
  if (!useThreads(state, state.range(1))) return;
  const int n = 256;
  FramePair& frames = pair(n);
  GridChannelProxy<float>& source = frames.a.channels[GridChannels::ChSmoke];
  GridChannelProxy<float> channel;
  const int box[6] = {0, 0, 0, n, n, n};
  channel.allocate(box, GridChannelProxy<float>::kIdentity);
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(channel.getDenseData(), source.getDenseData(), size_t(n) * n * n * 4);
    state.ResumeTiming();
    MTSmooth job;
    job.smoothChannel(3, &channel, 0.0f, 0.5f, state.range(0) ? 0.1f : 0.0f);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}

void blendArgs(benchmark::internal::Benchmark* b, int threads) {
  for (int n : {128, 256})
    for (int mode : {0, 1, 11, 2}) b->Args({n, mode, threads});
}

}  // namespace

BENCHMARK(BM_BlendFrames)
    ->Apply([](auto* b) { blendArgs(b, 1); }) -> ArgNames({"n", "mode", "one"})
        -> Unit(benchmark::kMillisecond) -> UseRealTime();
BENCHMARK(BM_ParticlesToFullGrid)->ArgNames({"one"})->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmoothChannel)
    ->ArgNames({"noise", "one"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BlendFrames)
    ->Apply([](auto* b) { blendArgs(b, 0); }) -> ArgNames({"n", "mode", "one"})
        -> Unit(benchmark::kMillisecond) -> UseRealTime();
BENCHMARK(BM_ParticlesToFullGrid)->ArgNames({"one"})->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmoothChannel)
    ->ArgNames({"noise", "one"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
