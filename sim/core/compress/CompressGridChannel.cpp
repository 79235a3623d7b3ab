/*
 * Packs one grid channel into a length-prefixed record at the end of the frame's array for that
 * channel, and checks a stored payload against an expected cell count. The packed colour goes
 * through zlib by way of the scratch array, while other channels go through the block compressor,
 * which holds its output until it is copied into the record. The record array grows only after
 * compression has succeeded, so earlier failures leave it untouched.
 */
#include "sim/core/compress/CompressGridChannel.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "kyxutils/Log.h"
#include "lmutils/base/PerfTimer.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/compress/ZipBlocks.h"

bool compressGridChannel(KestrixFrameData& frame, int channel, int quality, uint64_t blockSize,
                         SGCompressor<1>& compressor, const GridChannelProxy<float>& handle,
                         KYXUtils::KyxArray<uint8_t, int64_t>& scratch) {
  if (channel < 0 || channel > 31) return false;
  const int64_t n = handle.getVoxelCount();
  // A channel that the OpenVDB library holds is compressed from a dense copy.
  KYXUtils::KyxArray<float, int64_t> dense;
  const float* values = handle.getDenseData(dense);
  // A null pointer is accepted for an empty channel, which still gets a record.
  if (n > 0 && !values) return false;

  LmUtils::PerfTimer timer;
  int64_t payload = 0;
  int64_t zipBytes = 0;
  if (channel == GridChannels::ChRGB32) {
    scratch.setSize(0);
    if (!compressZip(values, n * 4, quality, scratch)) return false;
    zipBytes = scratch.count;
    // The payload starts with the 8-byte stream length.
    payload = zipBytes + 8;
    KYXUtils::logMessage(0, "Grid channel %d was compressed to %.0f bytes in %.3f seconds.\n", channel,
                         double(payload), double(timer.elapsed(LmUtils::PerfTimer::kMicroseconds)) * 1e-6);
  } else {
    const GridChannelProxy<float>& range = frame.channels[channel];
    // A block size above INT64_MAX would turn negative in the signed parameter, so it is capped.
    payload = compressor.compress(values, n, false, quality, 0.0f, range.min, range.max,
                                  int64_t(blockSize > uint64_t(INT64_MAX) ? INT64_MAX : blockSize), 1);
    // Even an empty channel has a table: nothing at all means the compressor ran out of memory.
    if (payload <= 0) return false;
    KYXUtils::logMessage(0, "Grid channel %d was compressed to %.0f bytes in %.3f seconds. Data range [%.3f : %.3f]\n",
                         channel, double(payload), double(timer.elapsed(LmUtils::PerfTimer::kMicroseconds)) * 1e-6,
                         double(range.min), double(range.max));
  }

  KYXUtils::KyxArray<int32_t, int64_t>& record = frame.compressedChannels[channel];
  // Rounds up to whole words: a 5-byte zlib stream makes a payload of 13 bytes, stored in 4 words
  // with 3 bytes of padding.
  const int64_t words = (payload + 3) / 4;
  if (words > INT32_MAX) return false;
  const int64_t at = record.count;
  if (!record.setSize(at + 2 + words)) return false;
  int32_t* out = record.data + at;
  out[0] = channel;
  out[1] = int32_t(words);
  // Clears the last word before the payload is copied over it, so that the padding bytes are zero.
  if (words > 0) out[1 + words] = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out + 2);
  if (channel == GridChannels::ChRGB32) {
    // Copied bytewise because the payload follows two 32-bit words and need not be aligned for an
    // int64.
    memcpy(bytes, &zipBytes, 8);
    if (zipBytes > 0) memcpy(bytes + 8, scratch.data, size_t(zipBytes));
  } else {
    // Takes the result of the compress call above, so the compressor must not be used for anything
    // else in between.
    compressor.copyOutput(bytes);
  }
  return true;
}

bool storedGridRecordCovers(int channel, const uint8_t* payload, int64_t payloadBytes, int64_t voxels,
                            int32_t fileVersion) {
  if (!payload || payloadBytes < 0 || voxels < 0) return false;
  if (channel == GridChannels::ChRGB32) {
    int64_t zipBytes = 0;
    if (payloadBytes < 8) return false;
    memcpy(&zipBytes, payload, 8);
    // The payload is known to hold at least 8 bytes here, so the subtraction can't go negative.
    if (zipBytes < 0 || zipBytes > payloadBytes - 8) return false;
    // Dividing the limit instead of multiplying the cell count avoids an overflow for huge grids.
    return voxels <= zipInflateLimit(zipBytes) / 4;
  }
  // A version of INT_MAX counts as legacy, like those below 5.
  const bool current = fileVersion >= 5 && fileVersion < INT_MAX;
  const int64_t stored = current ? SGCompressor<1>::storedValueCount(payload, payloadBytes, false)
                                 : SGCompressor<3>::storedValueCount(payload, payloadBytes, false);
  return stored == voxels;
}
