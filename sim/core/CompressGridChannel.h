// Compression of one grid channel into a frame record's compressed-channel array of that channel.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class KestrixFrameData;
template <int Version>
class SGCompressor;
template <class T>
class GridChannelProxy;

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
