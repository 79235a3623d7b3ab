// libFuzzer target: the OpenVDB import (the plug-in's importVDBFrame through the openvdbio library, which
// sits beside the target) on mutated OpenVDB files. Every input is written to a file of its own, imported
// whole and header-only with a mapping that names the seeds' grids, and asked for its channels; a frame that
// loads then has every channel read through the library's voxel entries (its range, its corner cells, a cube
// sum and a walk over its stored values). The file is removed after every input.
#include <unistd.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cache/CacheIO.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannels.h"

namespace {

// The walk over a channel's stored values is linear in them; past this many the fuzzer stops the walk.
const int kMaxWalkedItems = 4096;

std::string inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-vdb-" + std::to_string(getpid()) + ".vdb";
  return path;
}

// The plug-in's own channel names, then the grid names of the OpenVDB-written seeds.
const std::string& mapping() {
  static const std::string text = std::string(CacheIO::getDefaultExportMapping().c_str()) +
                                  "2,density;1,temperature;10,fuel;1,surface;4,vel;1,heat;";
  return text;
}

void touchChannels(KestrixFrameData& frame) {
  for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
    const GridChannelProxy<float>& h = frame.channels[c];
    if (!h.allocated || !h.isExternal()) continue;
    void* grid = h.data->externalBlock;
    const int32_t word = h.data->externalWord();
    float lo = FLT_MAX, hi = -FLT_MAX;
    ReadVDBminMax(grid, word, &lo, &hi);
    const int32_t* b = h.box;
    volatile float sink = ReadVDBvoxelAtCoord(grid, word, b[0], b[1], b[2]) +
                          ReadVDBvoxelAtCoord(grid, word, b[3] - 1, b[4] - 1, b[5] - 1);
    const float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    sink = sink + SumVDBcube2x2(grid, word, b[0], b[1], b[2], weights);
    void* cursor = ForEachVDBvoxelPrep(grid, word, 0);
    float value = 0.0f;
    int32_t lower[3], upper[3];
    for (int n = 0; n < kMaxWalkedItems && ForEachVDBvoxelStep(grid, word, cursor, &value, lower, upper);
         ++n) {
      ForEachVDBvoxelNext(grid, word, cursor, 1, 1, value);
    }
    ForEachVDBvoxelEnd(grid, word, cursor);
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library is found beside the target, as the plug-in finds it beside itself.
  if (loadFieldIODll(2, nullptr, "kyx") != 2) {
    fprintf(stderr, "fuzz_vdb_import: the OpenVDB cache library could not be loaded\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = inputPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = fwrite(data, 1, size, file) == size;
  fclose(file);
  if (written) {
    {
      KestrixFrameData frame;
      if (importVDBFrame(path.c_str(), &frame, mapping().c_str(), false, nullptr) == 0) touchChannels(frame);
    }
    KestrixFrameData header;
    readCacheFileHeader(path.c_str(), &header, mapping().c_str());
    KYXUtils::KyxArray<CacheIO::AvailableChannels> channels;
    if (auto offer = getOpenVDBIOEntries().GetAvailableChannels) offer(path.c_str(), &channels);
  }
  unlink(path.c_str());
  return 0;
}
