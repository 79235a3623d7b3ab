// The load of a 256^3 frame of two channels (temperature and smoke of a plume, empty around it; 134 MB of
// floats) from the system's cache file with both channels expanded, against OpenVDB's own reader
// (`openvdb::io::File`, every grid read in full) on the file the OpenVDB export writes from the same frame,
// both sides ending with the same two dense channels, x fastest (OpenVDB's grids copied out leaf by leaf).
// Ours reads a lossy file (quality 14), OpenVDB an exact one: ours_err_T and ours_err_smoke give the largest
// error of our load on this frame (vdb_err_* the same for OpenVDB's, 0 when its copy is whole).
// Counters: ours_ms, vdb_ms, ratio (medians of interleaved runs; ours over theirs, below 1 ours is faster),
// vdb_dense_ms (the part of vdb_ms that copies the read grids out) and ours_GBs of expanded floats.
// Argument 1 runs on one thread (no thread manager, OpenVDB's workers limited to one), 0 on all workers; the
// one-thread case runs first because the thread manager, once made, stays.
#include <benchmark/benchmark.h>
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tree/LeafManager.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchPlumeFrame.h"
#include "bench/BenchSideBySide.h"
#include "bench/BenchThreads.h"
#include "cache/CacheFile.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

const int kSide = 256;
const int kChannels[] = {GridChannels::ChT, GridChannels::ChSmoke};

// The program's folder, with the frame hooks and the OpenVDB cache library set up the first time it is asked
// for.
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

// The largest difference between a dense channel (x fastest) and the values it was made from.
float plumeError(const float* values, int channel) {
  float worst = 0.0f;
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x, ++values)
        worst = std::max(worst, std::fabs(*values - KyxBench::plumeValue(kSide, channel, x, y, z)));
  return worst;
}

// The dense channels of OpenVDB's side, taken from the allocator of ours (which asks for large pages, so that
// neither side's time is mostly first-touch page faults).
using DenseChannels = KYXUtils::KyxArray<float, int64_t>[std::size(kChannels)];

// OpenVDB's side of the load: the file read in full and each channel's grid copied into a dense array of the
// frame's box in our order (x fastest), as our load leaves it, leaf by leaf on OpenVDB's workers; active
// tiles are filled, and what neither covers keeps the background 0. (`tools::copyToDense` gives the same
// arrays but walks the box slab by slab, into our order about three times as long.) `copySeconds` gets the
// time of the copies alone. False when a channel's grid is missing.
bool loadVdbDense(const std::string& path, DenseChannels& dense, double& copySeconds) {
  openvdb::io::File file(path);
  file.open(false);
  openvdb::GridPtrVecPtr read = file.getGrids();
  file.close();
  if (!read) return false;
  const auto copyStart = std::chrono::steady_clock::now();
  const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(kSide - 1));
  for (size_t i = 0; i < std::size(kChannels); ++i) {
    const std::string name = GridChannels::exportName(kChannels[i]);
    openvdb::FloatGrid::Ptr grid;
    for (const openvdb::GridBase::Ptr& g : *read)
      if (g->getName() == name) grid = openvdb::gridPtrCast<openvdb::FloatGrid>(g);
    if (!grid || grid->background() != 0.0f) return false;
    const float zero = 0.0f;
    if (!dense[i].setSize(int64_t(kSide) * kSide * kSide, &zero, true)) return false;
    float* out = dense[i].data;
    auto at = [](const openvdb::Coord& c) { return (int64_t(c.z()) * kSide + c.y()) * kSide + c.x(); };
    using Leaves = openvdb::tree::LeafManager<const openvdb::FloatTree>;
    Leaves leaves(grid->constTree());
    leaves.foreach ([&](const Leaves::LeafNodeType& leaf, size_t) {
      for (openvdb::Index n = 0; n < Leaves::LeafNodeType::SIZE; ++n) {
        const openvdb::Coord c = leaf.offsetToGlobalCoord(n);
        if (box.isInside(c)) out[at(c)] = leaf.getValue(n);
      }
    });
    for (auto tile = grid->constTree().cbeginValueOn(); tile; ++tile) {
      if (!tile.isTileValue()) continue;
      openvdb::CoordBBox part;
      tile.getBoundingBox(part);
      part.intersect(box);
      for (int z = part.min().z(); z <= part.max().z(); ++z)
        for (int y = part.min().y(); y <= part.max().y(); ++y)
          for (int x = part.min().x(); x <= part.max().x(); ++x) out[at(openvdb::Coord(x, y, z))] = *tile;
    }
  }
  copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
  return true;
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
  bool ok = true, vdbOk = true;
  std::vector<double> vdbCopySeconds;
  for (auto _ : state) {
    sides.run(
        [&] {
          KestrixFrameData frame;
          ok = ok && frame.loadFromFile(ekv.c_str(), "", 0.0, true, false) == 0;
          for (int c : kChannels) {
            ok = ok && frame.getGridChannel(c)->allocated && frame.getGridChannel(c)->getDenseData();
            benchmark::DoNotOptimize(frame.getGridChannel(c)->getDenseData());
          }
        },
        [&] {
          DenseChannels dense;
          double copy = 0.0;
          vdbOk = vdbOk && loadVdbDense(vdb, dense, copy);
          vdbCopySeconds.push_back(copy);
          benchmark::DoNotOptimize(dense[0].data);
        });
  }
  // What either side gave back, once more outside the timing.
  float oursError[2] = {0, 0}, vdbError[2] = {0, 0};
  {
    KestrixFrameData frame;
    ok = ok && frame.loadFromFile(ekv.c_str(), "", 0.0, true, false) == 0;
    DenseChannels dense;
    double copy = 0.0;
    vdbOk = vdbOk && loadVdbDense(vdb, dense, copy);
    for (int i = 0; ok && vdbOk && i < 2; ++i) {
      const float* values = frame.getGridChannel(kChannels[i])->getDenseData();
      ok = values != nullptr;
      if (ok) oursError[i] = plumeError(values, kChannels[i]);
      vdbError[i] = plumeError(dense[i].data, kChannels[i]);
    }
  }
  if (!ok || !vdbOk) state.SkipWithError("a load failed");
  sides.report(state);
  KyxBench::SideBySide::reportMedian(state, "vdb_dense", vdbCopySeconds);
  const double ours = KyxBench::SideBySide::median(sides.oursSeconds);
  state.counters["ours_err_T"] = oursError[0];
  state.counters["ours_err_smoke"] = oursError[1];
  state.counters["vdb_err_T"] = vdbError[0];
  state.counters["vdb_err_smoke"] = vdbError[1];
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
