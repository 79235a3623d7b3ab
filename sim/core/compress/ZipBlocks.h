// zlib streams of the cache: the packed colour channel, particle channels and the zip blocks of the grid
// compressor. The deflate level follows the storage quality (8 .. 20; 20 stores without compression).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

// The zlib level used for a storage quality: the quality is clamped to 8 .. 20; 20 gives 0 (stored), 15 to 19
// (20 - q) * 1.2 + 1, 14 gives 7, 8 to 13 (14 - q) * 0.4 + 7, each truncated.
int zipLevelForQuality(int quality);

// Appends one zlib stream of the bytes to the output. False when memory runs out (the output then holds what
// the array kept, see KyxArray).
bool compressZip(const void* source, int64_t bytes, int quality, KYXUtils::KyxArray<uint8_t, int64_t>& output);

// Inflates one zlib stream into the destination. True only when the whole stream was decoded into at most
// destinationBytes bytes; any other outcome logs "Decompressing Zip (%d)" with zlib's result code. The number
// of bytes written goes to produced when given.
bool decompressZip(const void* source, int64_t bytes, void* destination, int64_t destinationBytes,
                   int64_t* produced = nullptr);

// The most bytes a zlib stream of that many bytes can inflate to (deflate codes at most 258 bytes in a
// little over 2 bits, 1032 to 1), for checking a size read from a file against the stream that must fill it.
inline int64_t zipInflateLimit(int64_t bytes) {
  const int64_t kRatio = 1032;
  if (bytes <= 0) return 0;
  return bytes > INT64_MAX / kRatio ? INT64_MAX : bytes * kRatio;
}
