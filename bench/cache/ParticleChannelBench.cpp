// Speed of the particle id channel's bit-plane path: the export's transpose plus compression, and the
// decompression with the rebuild from the planes, for one million ids (MB/s of id data).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/frame/ParticleExportSimMT.h"

namespace {

// Both cases work on one fixed id list, built once, so export and import handle the same bytes.
// The import case runs the exporter once before its loop and then gives each iteration a new
// system that holds only the channel's method and compressed bytes, so every decode starts from
// the compressed form.
const int kCount = 1000000;

// The static initialiser makes the manager on the first call only. It is not deleted, because the
// global setting keeps pointing at it.
void useThreads() {
  static LmUtils::WinThreadManager* manager = [] {
    auto* m = new LmUtils::WinThreadManager();
    KYXUtils::setGlobalThreadManager(m);
    return m;
  }();
  (void)manager;
}

const std::vector<int64_t>& ids() {
  // Ids as a simulation hands them out: mostly ascending, with gaps.
  static const std::vector<int64_t> v = [] {
    std::vector<int64_t> out(kCount);
    std::mt19937 random(3);
    int64_t id = 1000;
    // Each step adds 1 to 4, so the ids rise strictly without duplicates: the first lies between
    // 1001 and 1004, and the gaps average 2.5.
    for (int64_t& x : out) x = id += 1 + random() % 4;
    return out;
  }();
  return v;
}

void BM_ExportIds(benchmark::State& state) {
  useThreads();
  ParticleExportSimMT exporter;
  for (auto _ : state) {
    KestrixFramePartSys system;
    system.count = kCount;
    KYXUtils::KyxArray<uint8_t, int64_t> data;
    data.setSize(int64_t(kCount) * 8, nullptr, true);
    memcpy(data.data, ids().data(), size_t(kCount) * 8);
    benchmark::DoNotOptimize(exporter.exportChannel(system, 10, data, 16, false, false));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCount * 8);
}

void BM_ImportIds(benchmark::State& state) {
  useThreads();
  KestrixFramePartSys source;
  source.count = kCount;
  KYXUtils::KyxArray<uint8_t, int64_t> data;
  data.setSize(int64_t(kCount) * 8, nullptr, true);
  memcpy(data.data, ids().data(), size_t(kCount) * 8);
  ParticleExportSimMT exporter;
  exporter.exportChannel(source, 10, data, 16, false, false);
  for (auto _ : state) {
    // Copying the compressed bytes into the new system is set-up, so the clock stands still for
    // it.
    state.PauseTiming();
    KestrixFramePartSys system;
    system.count = kCount;
    system.channels[10].method = source.channels[10].method;
    system.channels[10].compressed = source.channels[10].compressed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(system.getChannelData(10, true));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCount * 8);
}

}  // namespace

BENCHMARK(BM_ExportIds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportIds)->Unit(benchmark::kMillisecond)->UseRealTime();
