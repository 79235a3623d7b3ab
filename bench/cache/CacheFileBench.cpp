// Speed of the EKVO cache file for a 128^3 frame with 5 grid channels (temperature, smoke, velocity) and one
// million liquid particles (position, velocity, age, ids): writing (MB/s of file), reading it back compressed
// (MB/s of file), and the time from the start of a load to the first expanded grid channel.
// A save replaces the frame's file in one step once the new one is complete and flushed: BM_WriteFrame/0 is a
// save over an existing frame as the solver makes it, /1 with the frame's flush flag, which also puts the
// change of name on disk before the save returns. The writer runs on one thread; there is no all-threads
// figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "cache/CacheFile.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

const int kSide = 128;
const int kParticles = 1000000;
const int kChannels[] = {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                         GridChannels::ChVelZ};

void useThreads() {
  static LmUtils::WinThreadManager* manager = [] {
    auto* m = new LmUtils::WinThreadManager();
    KYXUtils::setGlobalThreadManager(m);
    return m;
  }();
  (void)manager;
}

using KyxBench::benchFolder;

// A smoke plume: a soft column with swirling velocity, empty around it, as a simulation leaves its grid.
float field(int channel, int x, int y, int z) {
  const float dx = float(x - kSide / 2), dy = float(y - kSide / 2), h = float(z) / kSide;
  const float r2 = (dx * dx + dy * dy) / (float(kSide * kSide) * (0.02f + 0.05f * h));
  if (r2 > 1.0f) return 0.0f;
  const float density = (1.0f - r2) * (0.5f + 0.5f * std::sin(float(z) * 0.2f + dx * 0.05f));
  switch (channel) {
    case GridChannels::ChT:
      return density * 900.0f;
    case GridChannels::ChSmoke:
      return density;
    case GridChannels::ChVelX:
      return -dy * 0.05f * density;
    case GridChannels::ChVelY:
      return dx * 0.05f * density;
    default:
      return 2.0f * density + 0.1f;
  }
}

// The frame as the solver's export leaves it, made once; each write takes a copy of its grid records (the
// writer lets them go once the file is complete).
KestrixFrameData& sourceFrame() {
  static KestrixFrameData* frame = [] {
    KestrixFramePartSys::installFrameHooks();
    useThreads();
    auto* f = new KestrixFrameData();
    const int32_t box[6] = {0, 0, 0, kSide, kSide, kSide};
    memcpy(f->gridBox, box, sizeof(box));
    buildGridTransform(f->gridTransform, 0.1f, kSide, kSide, kSide, 2, false);
    f->frameNumber = 1;
    SGCompressor<1> compressor;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    for (int channel : kChannels) {
      GridChannelProxy<float> handle;
      handle.allocate(box, GridChannelProxy<float>::kIdentity);
      float* values = handle.getDenseData();
      float lo = 1e30f, hi = -1e30f;
      for (int z = 0; z < kSide; ++z) {
        for (int y = 0; y < kSide; ++y) {
          for (int x = 0; x < kSide; ++x) {
            const float v = field(channel, x, y, z);
            values[(int64_t(z) * kSide + y) * kSide + x] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        }
      }
      f->channels[channel].min = lo;
      f->channels[channel].max = hi;
      compressGridChannel(*f, channel, 14, 1 << 20, compressor, handle, scratch);
      f->channelMask |= 1u << channel;
    }

    f->setParticleSystemCount(1);
    KestrixFramePartSys* liquid = getFramePartSys(*f, 0);
    liquid->name = "Liquid";
    liquid->kind = 0x40000;
    liquid->count = kParticles;
    KYXUtils::KyxArray<uint8_t, int64_t> vectors, scalars, ids;
    vectors.setSize(int64_t(kParticles) * 12, nullptr, true);
    scalars.setSize(int64_t(kParticles) * 4, nullptr, true);
    ids.setSize(int64_t(kParticles) * 8, nullptr, true);
    float* p = reinterpret_cast<float*>(vectors.data);
    for (int i = 0; i < kParticles; ++i) {
      p[i * 3] = float(i % 100) * 0.9f + 10.0f;
      p[i * 3 + 1] = float((i / 100) % 100) * 0.9f + 10.0f;
      p[i * 3 + 2] = float(i / 10000) * 0.5f;
      reinterpret_cast<float*>(scalars.data)[i] = float(i % 240) / 24.0f;
      reinterpret_cast<int64_t*>(ids.data)[i] = 1000 + int64_t(i) * 2;
    }
    liquid->compressChannel(0, 3, 16, vectors, 3);
    liquid->compressChannel(1, 3, 12, vectors, 3);
    liquid->compressChannel(3, 2, 12, scalars, 1);
    liquid->compressChannel(10, 4, 0, ids, 2);
    return f;
  }();
  return *frame;
}

void restoreGridRecords(KestrixFrameData& frame,
                        const std::vector<KYXUtils::KyxArray<int32_t, int64_t>>& records) {
  for (int c = 0; c < 32; ++c) {
    frame.compressedChannels[c].setSize(records[size_t(c)].count, nullptr, true);
    if (records[size_t(c)].count > 0) {
      memcpy(frame.compressedChannels[c].data, records[size_t(c)].data, size_t(records[size_t(c)].count) * 4);
    }
  }
}

const std::string& writtenFile() {
  static const std::string path = [] {
    const std::string name = benchFolder() + "/frame_0001.ekv";
    KestrixFrameData& frame = sourceFrame();
    std::vector<KYXUtils::KyxArray<int32_t, int64_t>> records(32);
    for (int c = 0; c < 32; ++c) {
      records[size_t(c)].setSize(frame.compressedChannels[c].count, nullptr, true);
      if (frame.compressedChannels[c].count > 0) {
        memcpy(records[size_t(c)].data, frame.compressedChannels[c].data,
               size_t(frame.compressedChannels[c].count) * 4);
      }
    }
    exportEkv(name.c_str(), &frame, frame.channelMask);
    restoreGridRecords(frame, records);
    return name;
  }();
  return path;
}

void BM_WriteFrame(benchmark::State& state) {
  KestrixFrameData& frame = sourceFrame();
  std::vector<KYXUtils::KyxArray<int32_t, int64_t>> records(32);
  for (int c = 0; c < 32; ++c) {
    records[size_t(c)].setSize(frame.compressedChannels[c].count, nullptr, true);
    if (frame.compressedChannels[c].count > 0) {
      memcpy(records[size_t(c)].data, frame.compressedChannels[c].data,
             size_t(frame.compressedChannels[c].count) * 4);
    }
  }
  const std::string name = benchFolder() + "/write_0001.ekv";
  frame.flushFlag = int32_t(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restoreGridRecords(frame, records);
    state.ResumeTiming();
    if (exportEkv(name.c_str(), &frame, frame.channelMask) != 0) state.SkipWithError("write failed");
    bytes += int64_t(std::filesystem::file_size(name));
  }
  restoreGridRecords(frame, records);
  frame.flushFlag = 0;
  state.SetBytesProcessed(bytes);
  state.counters["file_MB"] = double(std::filesystem::file_size(name)) / 1e6;
}

void BM_ReadFrame(benchmark::State& state) {
  const std::string& path = writtenFile();
  const int64_t size = int64_t(std::filesystem::file_size(path));
  for (auto _ : state) {
    KestrixFrameData frame;
    if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(frame.packedGridData);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_LoadToFirstExpandedChannel(benchmark::State& state) {
  const std::string& path = writtenFile();
  for (auto _ : state) {
    KestrixFrameData frame;
    if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) state.SkipWithError("read failed");
    GridChannelProxy<float>* smoke = frame.getGridChannel(GridChannels::ChSmoke);
    if (!smoke->allocated) state.SkipWithError("no smoke");
    benchmark::DoNotOptimize(smoke->getDenseData());
  }
  // Voxels of the expanded channel per second.
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide * kSide);
}

BENCHMARK(BM_WriteFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadToFirstExpandedChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
