// A 256^3 smoke frame (temperature and smoke of a plume, empty around it) written and read as an OpenVDB file
// through the openvdbio library, next to the system's own cache file:
// - BM_WriteVdb: dense channels to sparse grids and the file; BM_WriteEkv: channel compression and the file.
// - BM_ReadVdb: the whole import (grids kept in the library); BM_ReadEkv: the load and both channels expanded.
// MB/s is of the file, items/s voxels of the two channels. Argument 1 runs on one thread (no thread manager,
// OpenVDB's workers limited to one), 0 on all workers; the one-thread cases run first because the thread
// manager, once made, stays.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/BenchPlumeFrame.h"
#include "bench/BenchThreads.h"
#include "cache/CacheFile.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

const int kSide = 256;
const int kChannels[] = {GridChannels::ChT, GridChannels::ChSmoke};
const int64_t kVoxels = int64_t(kSide) * kSide * kSide * 2;

// One thread: no thread manager and one OpenVDB worker, for the life of the returned object.
std::unique_ptr<tbb::global_control> useThreads(benchmark::State& state) {
  if (state.range(0) == 0) {
    KyxBench::ensureThreads();
    return nullptr;
  }
  if (KYXUtils::getGlobalThreadManager() != nullptr) state.SkipWithError("the thread manager exists already");
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
}

// The program's folder, with the frame hooks and the OpenVDB cache library set up the first time it is asked for.
const std::string& benchFolder() {
  static const bool ready = [] {
    KestrixFramePartSys::installFrameHooks();
    if (loadFieldIODll(2, nullptr, "kyx") != 2) fprintf(stderr, "openvdbio_kyx did not load\n");
    return true;
  }();
  (void)ready;
  return KyxBench::benchFolder();
}

// The frame with both channels dense in its public handles, made once.
KestrixFrameData& denseFrame() {
  static KestrixFrameData* frame = [] {
    benchFolder();
    auto* f = new KestrixFrameData();
    KyxBench::fillPlumeFrame(*f, kSide, kChannels, 2);
    return f;
  }();
  return *frame;
}

int writeEkv(const std::string& name) {
  KestrixFrameData& f = denseFrame();
  SGCompressor<1> compressor;
  KYXUtils::KyxArray<uint8_t, int64_t> scratch;
  for (int c : kChannels) {
    if (!compressGridChannelEKV(f, c, 14, 1 << 20, compressor, f.channels[c], scratch)) return -1;
  }
  return exportEkv(name.c_str(), &f, f.channelMask);
}

void report(benchmark::State& state, const std::string& file) {
  state.SetBytesProcessed(state.iterations() * int64_t(std::filesystem::file_size(file)));
  state.SetItemsProcessed(state.iterations() * kVoxels);
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / 1e6;
}

void BM_WriteVdb(benchmark::State& state) {
  auto limit = useThreads(state);
  KestrixFrameData& f = denseFrame();
  const std::string name = benchFolder() + "/write_0001.vdb";
  for (auto _ : state) {
    if (exportVDBFrame(name.c_str(), &f, f.channelMask, KYXUtils::getGlobalThreadManager()) != 0) {
      state.SkipWithError("write failed");
      return;
    }
  }
  report(state, name);
}

void BM_WriteEkv(benchmark::State& state) {
  auto limit = useThreads(state);
  const std::string name = benchFolder() + "/write_0001.ekv";
  for (auto _ : state) {
    if (writeEkv(name) != 0) {
      state.SkipWithError("write failed");
      return;
    }
  }
  report(state, name);
}

void BM_ReadVdb(benchmark::State& state) {
  auto limit = useThreads(state);
  const std::string name = benchFolder() + "/read_0001.vdb";
  KestrixFrameData& f = denseFrame();
  if (exportVDBFrame(name.c_str(), &f, f.channelMask, nullptr) != 0) {
    state.SkipWithError("write failed");
    return;
  }
  const KYXUtils::KyxString mapping = CacheIO::getDefaultExportMapping();
  for (auto _ : state) {
    KestrixFrameData frame;
    if (importVDBFrame(name.c_str(), &frame, mapping.c_str(), false, KYXUtils::getGlobalThreadManager()) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(frame.channels[GridChannels::ChSmoke].data);
  }
  report(state, name);
}

void BM_ReadEkv(benchmark::State& state) {
  auto limit = useThreads(state);
  const std::string name = benchFolder() + "/read_0001.ekv";
  if (writeEkv(name) != 0) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    KestrixFrameData frame;
    if (frame.loadFromFile(name.c_str(), "", 0.0, true, false) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    for (int c : kChannels) benchmark::DoNotOptimize(frame.getGridChannel(c)->getDenseData());
  }
  report(state, name);
}

BENCHMARK(BM_WriteVdb)->ArgName("one")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteEkv)->ArgName("one")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVdb)->ArgName("one")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadEkv)->ArgName("one")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteVdb)->ArgName("one")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteEkv)->ArgName("one")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVdb)->ArgName("one")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadEkv)->ArgName("one")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
