// The frame export of a solver core: grid channels of a 128^3 grid (one at a time and five together) and the
// gathering of the channels of 1M particles, with and without the spatial sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/frame/FramePartSysExport.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleExportSimMT.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "tests/sim/core/TestSolver.h"

namespace {

// Drives the solver's exportToFrameData with prepared data in place of a simulation. BenchSolver
// answers the requests for grid channels from cached fields, and BenchParticles serves positions,
// velocities and ids from plain arrays. The particle cases first install hooks that accept a
// channel without compressing it, so they time the gathering and sorting rather than the store.
// Grid fields are generated before the timed loops, and each iteration exports into a new frame.
constexpr int kGrid = 128;
constexpr int64_t kParticles = 1000000;
// Bits 1, 2, 4, 5 and 6 are set, the same channel numbers that BM_GridChannel takes as arguments.
constexpr uint32_t kFiveChannels = 0x76;  // temperature, smoke, velocity x, y, z

using KyxBench::ensureThreads;

// hardware_concurrency may return 0 when the count is unknown; the maximum turns that into one
// thread.
int threads() {
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Smoke-like fields: soft blobs over an empty background, a little noise inside.
const std::vector<float>& field(int channel) {
  // The outer vector keeps its 32 entries, so returned references stay valid while other channels
  // are filled; the channel number must be below 32. An entry that is not empty counts as done.
  // The fill takes no lock, so a channel has to be filled before jobs can ask for it together.
  static std::vector<std::vector<float>> fields(32);
  std::vector<float>& v = fields[size_t(channel)];
  if (!v.empty()) return v;
  v.assign(size_t(kGrid) * kGrid * kGrid, 0.0f);
  uint32_t state = 17u + uint32_t(channel);
  auto random = [&state] {
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result lies in [0, 1)
    // and does not round up to 1.
    return float(state >> 8) / float(1 << 24);
  };
  struct Blob {
    float x, y, z, r, a;
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 10; ++i) {
    // Channels from 4 up get amplitudes from -2 to 2, as velocities have both signs; the others
    // get 0.5 to 1.5 and stay positive inside a blob.
    blobs.push_back({random() * kGrid, random() * kGrid, random() * kGrid * 0.8f,
                     (0.06f + 0.1f * random()) * kGrid,
                     channel >= 4 ? random() * 4.0f - 2.0f : 0.5f + random()});
  }
  for (int z = 0; z < kGrid; ++z) {
    for (int y = 0; y < kGrid; ++y) {
      for (int x = 0; x < kGrid; ++x) {
        float d = 0;
        for (const Blob& b : blobs) {
          const float dx = x - b.x, dy = y - b.y, dz = z - b.z;
          const float q = (dx * dx + dy * dy + dz * dz) / (b.r * b.r);
          // Beyond q = 4 a blob adds less than 2% of its amplitude (exp(-4) = 0.018), so it is cut
          // off there, which saves the exponential and leaves real empty space.
          if (q < 4.0f) d += b.a * std::exp(-q);
        }
        if (std::fabs(d) > 0.02f) d += 0.01f * (random() - 0.5f);
        // The threshold is applied again after the noise, so small values become exact zeros:
        // 0.022 with noise of -0.004 gives 0.018 and is stored as 0. The absolute value keeps
        // negative velocities.
        v[(size_t(z) * kGrid + y) * kGrid + x] = std::fabs(d) > 0.02f ? d : 0.0f;
      }
    }
  }
  return v;
}

class BenchSolver : public CoreTest::TestSolver {
 public:
  BenchSolver() : TestSolver(nullptr, {kGrid, kGrid, kGrid}) {
    threadCount = threads();
    params.gridScale = 10.0f;
  }
  // Works in two ways. With a null proxy it copies no data, reports the fixed range 0 to 3 and
  // returns true only for ChSpeed. With a proxy it refuses channels outside kFiveChannels, and
  // otherwise copies the field and reports its real range.
  bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) override {
    if (out == nullptr) {
      *min = 0.0f;
      *max = 3.0f;
      return channel == GridChannels::ChSpeed;
    }
    if (!(kFiveChannels & GridChannels::mask(channel))) return false;
    const std::vector<float>& values = field(channel);
    // The proxy's dense array must have room for 128^3 floats, 8,388,608 bytes.
    memcpy(out->getDenseData(), values.data(), values.size() * 4);
    // This scan runs on every request, so its time is part of the measured export.
    const auto range = std::minmax_element(values.begin(), values.end());
    *min = *range.first;
    *max = *range.second;
    return true;
  }
};

// Positions in a few dense clouds, in random order; velocities and 64-bit ids.
class BenchParticles : public SimParticleSystemBase {
 public:
  BenchParticles() {
    position.resize(size_t(kParticles) * 3);
    velocity.resize(size_t(kParticles) * 3);
    ids.resize(size_t(kParticles));
    uint32_t state = 99;
    auto random = [&state] {
      state = state * 1664525u + 1013904223u;
      return float(state >> 8) / float(1 << 24);
    };
    for (int64_t i = 0; i < kParticles; ++i) {
      // The remainders by 7 and 3 give 21 clouds, and neighbouring indices fall into different
      // ones: particle 7 starts at (0, 5) and particle 8 at (3, 10). Memory order is thus far from
      // spatial order, which gives the sort real work.
      const float cx = float(i % 7) * 3.0f, cy = float(i % 3) * 5.0f;
      position[size_t(i) * 3] = cx + random();
      position[size_t(i) * 3 + 1] = cy + random();
      position[size_t(i) * 3 + 2] = random() * 4.0f;
      for (int k = 0; k < 3; ++k) velocity[size_t(i) * 3 + k] = random() - 0.5f;
      ids[size_t(i)] = uint64_t(i + 1);
    }
    // Ids run from 1 to 1,000,000, so this is the highest id in use.
    nextId.store(uint64_t(kParticles));
  }
  int64_t getCount() override { return kParticles; }
  const char* getName() override { return "Liquid"; }
  // Copies one element and returns 1, or returns 0 and leaves the output untouched for a channel
  // it lacks. Positions and velocities take 12 bytes, ids 8. The channels here must match those in
  // getExportChannelMask and hasChannel.
  int getChannelValue(uint32_t index, int channel, void* out) override {
    switch (channel) {
      case 0:
        memcpy(out, &position[size_t(index) * 3], 12);
        return 1;
      case 1:
        memcpy(out, &velocity[size_t(index) * 3], 12);
        return 1;
      case 10:
        memcpy(out, &ids[index], 8);
        return 1;
      default:
        return 0;
    }
  }
  void setChannelValue(uint32_t, int, const void*, bool) override {}
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int) override {}
  void setChannelData(int, const void*) override {}
  int getKind() override { return kLiquid; }
  void setCount(int) override {}
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t index) override { return ids[index]; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  uint32_t getExportChannelMask(bool) override { return (1u << 0) | (1u << 1) | (1u << 10); }
  bool hasChannel(int channel) override { return channel == 0 || channel == 1 || channel == 10; }
  // order[j] is the old index of the particle that moves to place j: with an order starting 2, 0,
  // 1, old particle 2 comes first. It must be a permutation of all the particles, or some would be
  // lost and others doubled. All three arrays move together, so an id stays with its position, and
  // the new order remains for later iterations.
  void reorder(const int* order) override {
    std::vector<float> p(position.size()), v(velocity.size());
    std::vector<uint64_t> d(ids.size());
    for (int64_t j = 0; j < kParticles; ++j) {
      const size_t o = size_t(order[j]);
      memcpy(&p[size_t(j) * 3], &position[o * 3], 12);
      memcpy(&v[size_t(j) * 3], &velocity[o * 3], 12);
      d[size_t(j)] = ids[o];
    }
    position.swap(p);
    velocity.swap(v);
    ids.swap(d);
  }

  std::vector<float> position, velocity;
  std::vector<uint64_t> ids;
};

// A frame particle system that only counts what it is given: the store belongs to the cache layer.
class CountingFrameSystem : public IKyxCacheParticleSystem {
 public:
  const char* getName() override { return "Liquid"; }
  int getCount() override { return 0; }
  int getParticleValue(int, int, void*) override { return 0; }
  bool hasChannel(int) override { return false; }
  int getChannelElementSize(int) override { return 0; }
  int findParticleById(int64_t) override { return -1; }
  int getChannelDataType(int) override { return 0; }
  int getChannelComponents(int) override { return 0; }
};

// Sets global hooks, so they stay in force for cases that run later. They must be in place before
// the first export with particles. The factory returns a new object for each request.
void installCountingStore() {
  KestrixFrameData::particleSystemFactory = [](KestrixFrameData&) -> IKyxCacheParticleSystem* {
    return new CountingFrameSystem();
  };
  framePartSysExport.setName = [](IKyxCacheParticleSystem&, const char*) {};
  framePartSysExport.setHeader = [](IKyxCacheParticleSystem&, int32_t, int32_t, int64_t) {};
  framePartSysExport.clear = [](IKyxCacheParticleSystem&) {};
  // Reports success after touching only the data pointer, so the export goes on as if the channel
  // had been stored.
  framePartSysExport.compressChannel = [](IKyxCacheParticleSystem&, int, uint32_t, int,
                                          const KYXUtils::KyxArray<uint8_t, int64_t>& source, int) {
    benchmark::DoNotOptimize(source.data);
    return source.count >= 0;
  };
}

// One grid channel (the argument) compressed at quality 14.
void BM_GridChannel(benchmark::State& state) {
  ensureThreads();
  const int channel = int(state.range(0));
  // Generates the field now, so that the first timed export only copies it.
  field(channel);
  BenchSolver core;
  for (auto _ : state) {
    KestrixFrameData frame;
    if (!core.exportToFrameData(frame, 14, int(GridChannels::mask(channel)), nullptr, false, 100000, false,
                                false, 2)) {
      state.SkipWithError("export failed");
    }
    // The factor 4 turns the frame's total into bytes. Each iteration overwrites the counter, so
    // the last export's size is reported.
    state.counters["bytes"] = double(frame.compressedTotal * 4);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kGrid) * kGrid * kGrid * 4);
}
BENCHMARK(BM_GridChannel)
    ->ArgName("channel")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

// The five channels together, compressed or expanded.
void BM_GridFiveChannels(benchmark::State& state) {
  ensureThreads();
  for (int c = 0; c < 32; ++c) {
    if (kFiveChannels & GridChannels::mask(c)) field(c);
  }
  const bool expanded = state.range(0) != 0;
  BenchSolver core;
  for (auto _ : state) {
    KestrixFrameData frame;
    if (!core.exportToFrameData(frame, 14, int(kFiveChannels), nullptr, false, 100000, false, expanded, 2)) {
      state.SkipWithError("export failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * 5 * int64_t(kGrid) * kGrid * kGrid * 4);
}
BENCHMARK(BM_GridFiveChannels)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1M particles, three channels (positions, velocities, ids) gathered; the sort switch is the argument.
void BM_ParticleGather(benchmark::State& state) {
  ensureThreads();
  installCountingStore();
  const bool sort = state.range(0) != 0;
  BenchSolver core;
  BenchParticles particles;
  // Bit 0 of exportMask is the sort switch.
  particles.exportMask = sort ? 1u : 0u;
  core.particleSystems.append(&particles);
  for (auto _ : state) {
    KestrixFrameData frame;
    // The grid mask 0 leaves the grid channels out, so only the particle work is timed.
    if (!core.exportToFrameData(frame, 14, 0, nullptr, false, 100000, false, false, 2)) {
      state.SkipWithError("export failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_ParticleGather)->ArgName("sort")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole export: five grid channels and 1M particles.
void BM_FullExport(benchmark::State& state) {
  ensureThreads();
  installCountingStore();
  for (int c = 0; c < 32; ++c) {
    if (kFiveChannels & GridChannels::mask(c)) field(c);
  }
  const bool sort = state.range(0) != 0;
  BenchSolver core;
  BenchParticles particles;
  particles.exportMask = sort ? 1u : 0u;
  core.particleSystems.append(&particles);
  for (auto _ : state) {
    KestrixFrameData frame;
    // Same call as the particle case but with the five grid channels in the mask, so both kinds of
    // work share one export.
    if (!core.exportToFrameData(frame, 14, int(kFiveChannels), nullptr, false, 100000, false, false, 2)) {
      state.SkipWithError("export failed");
    }
  }
}
BENCHMARK(BM_FullExport)->ArgName("sort")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
