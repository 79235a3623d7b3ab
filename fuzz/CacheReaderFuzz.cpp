// libFuzzer target: the cache reader on mutated cache files. Every input is written to a file of its own and
// read whole and header-only; a frame that loads then has every grid channel and every particle channel
// expanded, which is where the counts and offsets of the file are put to use. The file is removed again after
// every input.
// Also built into the fuzz regression test (tests/fuzz), which runs the seed corpus and the reproducers
// through LLVMFuzzerTestOneInput.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cache/KestrixFramePartSys.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Expansion sizes its output by the grid size and particle counts of the file, which a few mutated bytes can
// make as large as the address space: past these the fuzzer stops at the load, whose checks are what it
// tests.
const int64_t kMaxVoxels = int64_t(1) << 22;
const int64_t kMaxParticles = int64_t(1) << 20;

std::string inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-cache-" + std::to_string(getpid()) + ".ekv";
  return path;
}

void expandEverything(KestrixFrameData& frame) {
  // -1 for extents whose product leaves 64 bits: a file can declare any three sizes.
  const int64_t voxels = gridVoxelCount(frame.gridBox);
  if (voxels >= 0 && voxels <= kMaxVoxels) {
    for (int channel = 0; channel < 32; ++channel) {
      GridChannelProxy<float>* handle = frame.getGridChannel(channel);
      const float* values = handle->allocated ? handle->getDenseData() : nullptr;
      volatile float sink = 0.0f;
      if (values && handle->getVoxelCount() > 0) sink = values[handle->getVoxelCount() - 1];
      (void)sink;
    }
  }
  for (int s = 0; s < frame.getParticleSystemCount(); ++s) {
    KestrixFramePartSys* system = getFramePartSys(frame, s);
    if (!system || system->count > kMaxParticles) continue;
    for (int channel = 0; channel < KestrixFramePartSysMinimal::kChannelCount; ++channel) {
      if (!system->hasChannel(channel)) continue;
      const uint8_t* data = static_cast<const uint8_t*>(system->getChannelData(channel, true));
      const int64_t bytes = int64_t(system->count) * system->getChannelElementSize(channel);
      volatile uint8_t sink = 0;
      if (data && bytes > 0) sink = data[bytes - 1];
      (void)sink;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KestrixFramePartSys::installFrameHooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = inputPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = fwrite(data, 1, size, file) == size;
  fclose(file);
  if (!written) return 0;

  {
    KestrixFrameData frame;
    if (frame.loadFromFile(path.c_str(), "", 0.0, true, false) == 0) expandEverything(frame);
    KestrixFrameData header;
    header.loadFromFile(path.c_str(), "", 0.0, true, true);
  }
  remove(path.c_str());
  return 0;
}
