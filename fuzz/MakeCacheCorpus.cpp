// Writes the seed files of the cache-reader fuzz target with the cache writer: small frames of each shape the
// reader meets (no data, grid channels only, grid channels with packed colour and particle systems whose
// channels use several compression methods). Usage: make_cache_corpus <folder>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "sim/core/grid/BitPlanes.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

// Fills a dense channel over the frame's grid box with a repeatable pattern, records its value
// range and compresses it into the frame. The box must therefore be set before the call.
bool addGridChannel(KestrixFrameData& frame, int channel) {
  const int(&box)[6] = frame.gridBox;
  GridChannelProxy<float> handle;
  if (!handle.allocate(box, GridChannelProxy<float>::kIdentity)) return false;
  float* values = handle.getDenseData();
  const int64_t cells = handle.getVoxelCount();
  // The bounds start inverted so that the first ordinary value sets both; packed colours are bit
  // patterns, not quantities, and are left out of them.
  float lo = 1e30f, hi = -1e30f;
  for (int64_t i = 0; i < cells; ++i) {
    if (channel == GridChannels::ChRGB32) {
      // Three bytes that step at different rates: cell 3 gives 123, 21 and 3, the word 0x7B1503.
      // It is copied as bits, since a conversion to float would change the pattern.
      const uint32_t word = uint32_t(i * 41 & 255) << 16 | uint32_t(i * 7 & 255) << 8 | uint32_t(i & 255);
      memcpy(&values[i], &word, 4);
    } else {
      values[i] = i % 5 == 0 ? 0.0f : std::sin(float(i) * 0.3f) * float(channel);
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
    }
  }
  frame.channels[channel].min = lo;
  frame.channels[channel].max = hi;
  SGCompressor<1> compressor;
  KYXUtils::KyxArray<uint8_t, int64_t> scratch;
  if (!compressGridChannel(frame, channel, 12, 64, compressor, handle, scratch)) return false;
  // The bit is set only once the channel is compressed, because writeSeed passes this mask to
  // saveFrame as the channels to write.
  frame.channelMask |= 1u << channel;
  return true;
}

// The bit planes of n particles of w words each, as the bit-plane methods store them.
KYXUtils::KyxArray<uint8_t, int64_t> bitPlanes(const uint32_t* words, int64_t n, int w) {
  const int64_t blocks = bitPlaneBlocks(n);
  KYXUtils::KyxArray<uint8_t, int64_t> planes;
  // A block covers 32 particles, and each of their words yields 32 planes of 4 bytes, hence 128
  // bytes per word: one block of two-word ids takes 256. On failure the caller sees it by the
  // array's count.
  if (!planes.setSize(blocks * w * 128, nullptr, true)) return planes;
  uint32_t* out = reinterpret_cast<uint32_t*>(planes.data);
  for (int64_t block = 0; block < blocks; ++block) {
    for (int j = 0; j < w; ++j) {
      // Rows past the last particle stay zero, so a partly filled last block is padded with zeros
      // and nothing is read beyond the input.
      uint32_t rows[32] = {};
      for (int64_t i = block * 32; i < n && i < block * 32 + 32; ++i) rows[i - block * 32] = words[i * w + j];
      transpose32x32(rows);
      // The same plane of all blocks lies together, with the planes of word j after those of word
      // j - 1. With 3 blocks, word 1, plane 2 of block 1 goes to index (32 + 2) * 3 + 1 = 103.
      for (int k = 0; k < 32; ++k) out[(int64_t(j) * 32 + k) * blocks + block] = rows[k];
    }
  }
  return planes;
}

// Adds two systems that share the same source arrays. Two are needed because channels 0 and 10 are
// each stored by two different methods, and a system is given each channel once.
bool addParticles(KestrixFrameData& frame, int count) {
  frame.setParticleSystemCount(2);
  KestrixFramePartSys* liquid = getFramePartSys(frame, 0);
  KestrixFramePartSys* foam = getFramePartSys(frame, 1);
  if (!liquid || !foam) return false;
  liquid->name = "Liquid";
  liquid->kind = 0x40000;
  liquid->count = count;
  liquid->counter = count;
  foam->name = "Foam";
  foam->kind = 0x10000;
  KYXUtils::KyxArray<uint8_t, int64_t> vectors, ids, scalars;
  if (!vectors.setSize(int64_t(count) * 12, nullptr, true) ||
      !ids.setSize(int64_t(count) * 8, nullptr, true) ||
      !scalars.setSize(int64_t(count) * 4, nullptr, true)) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    float* p = reinterpret_cast<float*>(vectors.data) + i * 3;
    // Particles lie four to a row: number 5 is at (1, 1, 1.25), with id 115 and scalar 0.5.
    p[0] = float(i % 4);
    p[1] = float(i / 4);
    p[2] = float(i) * 0.25f;
    reinterpret_cast<int64_t*>(ids.data)[i] = 100 + i * 3;
    reinterpret_cast<float*>(scalars.data)[i] = float(i) * 0.1f;
  }
  // Positions zipped, velocity as a container, ids as zipped bit planes and as a container of zip blocks of
  // them, age as a container with zip blocks, size raw.
  const KYXUtils::KyxArray<uint8_t, int64_t> idPlanes =
      bitPlanes(reinterpret_cast<const uint32_t*>(ids.data), count, 2);
  // compressChannel is not passed a particle count, so each system has its own set before its
  // first channel is compressed.
  foam->count = count;
  // The second argument is the method, and the calls together use 0 to 6 once each. The last is
  // the number of 32-bit words per particle: 3 for vectors, 2 for the 64-bit ids, 1 for scalars.
  // The chain stops at the first failure.
  return idPlanes.count > 0 && liquid->compressChannel(0, 1, 6, vectors, 3) &&
         liquid->compressChannel(1, 3, 12, vectors, 3) && liquid->compressChannel(10, 4, 0, idPlanes, 2) &&
         liquid->compressChannel(3, 5, 12, scalars, 1) && liquid->compressChannel(2, 0, 0, scalars, 1) &&
         foam->compressChannel(0, 2, 12, vectors, 3) && foam->compressChannel(10, 6, 0, idPlanes, 2);
}

bool writeSeed(const std::string& folder, const char* name, int n, const std::vector<int>& channels,
               int particles) {
  KestrixFrameData frame;
  // The three extents differ, and n must be at least 3 to keep the last above zero: n = 3 gives 3,
  // 2 and 1.
  const int32_t box[6] = {0, 0, 0, n, n - 1, n - 2};
  memcpy(frame.gridBox, box, sizeof(box));
  buildGridTransform(frame.gridTransform, 0.5f, n, n - 1, n - 2, 2, false);
  frame.frameNumber = 3;
  frame.versionText = "* Kestrix seed";
  for (int channel : channels) {
    if (!addGridChannel(frame, channel)) return false;
  }
  // No seed stores this channel's voxels; only its range is filled in.
  frame.channels[GridChannels::ChSpeed].min = 0.0f;
  frame.channels[GridChannels::ChSpeed].max = 2.0f;
  if (particles > 0 && !addParticles(frame, particles)) return false;
  const std::string pattern = folder + "/" + name + "_#.ekv";
  return frame.saveFrame(pattern.c_str(), frame.channelMask, false) == 0;
}

}  // namespace

// Returns 2 for wrong usage and 1 when a seed fails. The seeds after a failed one are not
// attempted, while those written before it stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // Installed before the first frame is built, as the cache-reader target does in its initialiser.
  KestrixFramePartSys::installFrameHooks();
  const std::string folder = argv[1];
  const bool ok = writeSeed(folder, "empty", 3, {}, 0) &&
                  writeSeed(folder, "smoke", 6, {GridChannels::ChT, GridChannels::ChSmoke}, 0) &&
                  writeSeed(folder, "fire", 5,
                            {GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                             GridChannels::ChVelZ, GridChannels::ChFuel, GridChannels::ChRGB32},
                            0) &&
                  writeSeed(folder, "liquid", 4, {GridChannels::ChT}, 24);
  if (!ok) fprintf(stderr, "a seed could not be written\n");
  return ok ? 0 : 1;
}
