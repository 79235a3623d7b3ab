// The load of a 256^3 frame of two channels (temperature and smoke of a plume, empty around it; 134 MB of
// floats) from the system's cache file with both channels expanded, against OpenVDB's own reader
// (`openvdb::io::File`, every grid read in full) on the file the OpenVDB export writes from the same frame.
// Counters: ours_ms, vdb_ms, ratio (medians of interleaved runs) and ours_GBs of expanded floats.
// Argument 1 runs on one thread (no thread manager, OpenVDB's workers limited to one), 0 on all workers; the
// one-thread case runs first because the thread manager, once made, stays.
#include <benchmark/benchmark.h>
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchSideBySide.h"
#include "bench/BenchFolder.h"
#include "bench/BenchPlumeFrame.h"
#include "bench/BenchThreads.h"
#include "cache/CacheFile.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

const int kSide = 256;
const int kChannels[] = {GridChannels::ChT, GridChannels::ChSmoke};

// The program's folder, with the frame hooks and the OpenVDB cache library set up the first time it is asked for.
const std::string& benchFolder() {
  static const bool ready = [] {
    KestrixFramePartSys::installFrameHooks();
    openvdb::initialize();
    if (loadFieldIODll(2, nullptr, "kyx") != 2) fprintf(stderr, "openvdbio_kyx did not load\n");
    return true;
  }();
  (void)ready;
  return KyxBench::benchFolder();
}

// Both files of the same frame, written once: {cache file, OpenVDB file}.
const std::pair<std::string, std::string>& files() {
  static const std::pair<std::string, std::string> names = [] {
    const std::string ekv = benchFolder() + "/load_0001.ekv", vdb = benchFolder() + "/load_0001.vdb";
    KestrixFrameData f;
    KyxBench::fillPlumeFrame(f, kSide, kChannels, 2);
    if (exportVDBFrame(vdb.c_str(), &f, f.channelMask, nullptr) != 0) fprintf(stderr, "vdb write failed\n");
    SGCompressor<1> compressor;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    for (int c : kChannels) compressGridChannelEKV(f, c, 14, 1 << 20, compressor, f.channels[c], scratch);
    if (exportEkv(ekv.c_str(), &f, f.channelMask) != 0) fprintf(stderr, "ekv write failed\n");
    return std::make_pair(ekv, vdb);
  }();
  return names;
}

void BM_LoadVsOpenVDB(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  if (state.range(0) == 0) {
    KyxBench::ensureThreads();
  } else {
    if (KYXUtils::getGlobalThreadManager() != nullptr) {
      state.SkipWithError("the thread manager exists already");
      return;
    }
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  }
  const auto& [ekv, vdb] = files();
  KyxBench::SideBySide sides;
  bool ok = true;
  size_t grids = 0;
  for (auto _ : state) {
    sides.run(
        [&] {
          KestrixFrameData frame;
          ok = ok && frame.loadFromFile(ekv.c_str(), "", 0.0, true, false) == 0;
          for (int c : kChannels) {
            ok = ok && frame.getGridChannel(c)->allocated;
            benchmark::DoNotOptimize(frame.getGridChannel(c)->getDenseData());
          }
        },
        [&] {
          openvdb::io::File file(vdb);
          file.open(false);
          openvdb::GridPtrVecPtr read = file.getGrids();
          file.close();
          grids = read ? read->size() : 0;
          benchmark::DoNotOptimize(read);
        });
  }
  if (!ok || grids != 2) state.SkipWithError("a load failed");
  sides.report(state);
  const double ours = KyxBench::SideBySide::median(sides.oursSeconds);
  state.counters["ours_GBs"] = ours > 0.0 ? double(kSide) * kSide * kSide * 2 * 4 / ours * 1e-9 : 0.0;
}

BENCHMARK(BM_LoadVsOpenVDB)
    ->ArgName("one")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
