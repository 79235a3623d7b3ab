// Compression of one grid channel into a frame record's compressed-channel array of that channel.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class KestrixFrameData;
template <int Version>
class SGCompressor;
template <class T>
class GridChannelProxy;

// The storage quality whose quantisation keeps every value as it is: its blocks hold the raw floats.
constexpr int kLosslessStorageQuality = 20;

// Appends the record {int32 channel, int32 length L in 32-bit words, payload padded with zero bytes to L words}
// to frame.compressedChannels[channel]. The payload is, for the packed colour (18), the int64 zlib byte count
// and the zlib stream of the channel's 32-bit words; for every other channel the compressed container of its
// values (quality bits, step 0, the range cached in the frame's handle of the channel, order 1). Logs the size
// and time. A channel that the OpenVDB library holds is read into a dense copy first. False when memory runs
// out or the handle has no values.
bool compressGridChannel(KestrixFrameData& frame, int channel, int quality, uint64_t blockSize,
                         SGCompressor<1>& compressor, const GridChannelProxy<float>& handle,
                         KYXUtils::KyxArray<uint8_t, int64_t>& scratch);

inline bool compressGridChannelEKV(KestrixFrameData& frame, int channel, int quality, uint64_t blockSize,
                                   SGCompressor<1>& compressor, const GridChannelProxy<float>& handle,
                                   KYXUtils::KyxArray<uint8_t, int64_t>& scratch) {
  return compressGridChannel(frame, channel, quality, blockSize, compressor, handle, scratch);
}

// The cells of a box {min x, y, z, max x, y, z}; -1 when an extent is negative or the product leaves 64 bits
// (a size read from a file can be anything).
inline int64_t gridVoxelCount(const int32_t* box) {
  int64_t count = 1;
  for (int a = 0; a < 3; ++a) {
    const int64_t extent = int64_t(box[3 + a]) - box[a];
    if (extent < 0 || __builtin_mul_overflow(count, extent, &count)) return -1;
  }
  return count;
}

// Whether a stored record's payload can fill a grid of `voxels` cells: for the packed colour (18) its zlib byte
// count lies inside the payload and the stream can inflate to four bytes per cell; for every other channel the
// container holds exactly `voxels` values by its own account (containers of files before version 5 use the
// legacy blocks). Checked before anything is sized by the grid size of a file.
bool storedGridRecordCovers(int channel, const uint8_t* payload, int64_t payloadBytes, int64_t voxels,
                            int32_t fileVersion);
