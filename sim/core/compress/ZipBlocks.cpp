/*
 * Turns byte ranges into zlib streams and back with a single z_stream per call. Both directions
 * loop over pieces of at most 1 GiB, re-aiming zlib's pointers each round and working out progress
 * from the avail counts zlib leaves behind. Compression appends to a growing array, while
 * decompression fills a fixed destination and never grows it. No state is kept between calls.
 */
#include "sim/core/compress/ZipBlocks.h"

#include <zlib.h>

#include <algorithm>

#include "kyxutils/Log.h"

using KYXUtils::logMessage;

namespace {

// zlib counts in 32-bit units; larger buffers are handed over in pieces of this size.
const int64_t kZlibChunk = int64_t(1) << 30;

}  // namespace

// The clamp keeps the result within zlib's levels 0 to 9: quality 16 gives 4 * 1.2 + 1 = 5.8, so
// 5, and quality 8 gives 6 * 0.4 + 7 = 9.4, so 9.
int zipLevelForQuality(int quality) {
  const int q = std::clamp(quality, 8, 20);
  if (q == 20) return 0;
  if (q >= 15) return int((20 - q) * 1.2 + 1);
  if (q == 14) return 7;
  return int((14 - q) * 0.4 + 7);
}

bool compressZip(const void* source, int64_t bytes, int quality, KYXUtils::KyxArray<uint8_t, int64_t>& output) {
  z_stream stream{};
  if (deflateInit(&stream, zipLevelForQuality(quality)) != Z_OK) return false;
  // Deflating straight into the array's spare room gives the same stream as a staging buffer without the copy.
  const int64_t bound = int64_t(deflateBound(&stream, uLong(std::max<int64_t>(bytes, 0))));
  // Counted from output.count because the stream goes behind bytes already in the array.
  int64_t room = output.count + bound + 64;
  if (!output.reserve(room, true)) {
    deflateEnd(&stream);
    return false;
  }
  const Bytef* in = static_cast<const Bytef*>(source);
  int64_t inLeft = std::max<int64_t>(bytes, 0);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (output.capacity - output.count < 64) {
      int64_t more = output.capacity + (int64_t(1) << 19);
      if (!output.reserve(more, true)) {
        deflateEnd(&stream);
        return false;
      }
    }
    const int64_t inPiece = std::min(inLeft, kZlibChunk);
    const int64_t outPiece = std::min(output.capacity - output.count, kZlibChunk);
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = uInt(inPiece);
    stream.next_out = output.data + output.count;
    stream.avail_out = uInt(outPiece);
    // Z_FINISH may only accompany the last piece: 2.5 GiB goes in as 1 and 1 GiB unfinished, then
    // 0.5 GiB with Z_FINISH, repeated until the stream ends.
    result = deflate(&stream, inLeft > inPiece ? Z_NO_FLUSH : Z_FINISH);
    // Z_BUF_ERROR only means that this call could make no progress, so the loop goes on.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      deflateEnd(&stream);
      return false;
    }
    const int64_t used = inPiece - int64_t(stream.avail_in);
    in += used;
    inLeft -= used;
    output.count += outPiece - int64_t(stream.avail_out);
  }
  deflateEnd(&stream);
  return true;
}

bool decompressZip(const void* source, int64_t bytes, void* destination, int64_t destinationBytes,
                   int64_t* produced) {
  // Set first so that a failed inflateInit still reports zero bytes.
  if (produced) *produced = 0;
  z_stream stream{};
  int result = inflateInit(&stream);
  if (result != Z_OK) {
    logMessage(2, "Decompressing Zip (%d)\n", result);
    return false;
  }
  const Bytef* in = static_cast<const Bytef*>(source);
  Bytef* out = static_cast<Bytef*>(destination);
  int64_t inLeft = std::max<int64_t>(bytes, 0);
  int64_t outLeft = std::max<int64_t>(destinationBytes, 0);
  int64_t written = 0;
  do {
    const int64_t inPiece = std::min(inLeft, kZlibChunk);
    const int64_t outPiece = std::min(outLeft, kZlibChunk);
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = uInt(inPiece);
    stream.next_out = out;
    stream.avail_out = uInt(outPiece);
    result = inflate(&stream, Z_SYNC_FLUSH);
    const int64_t used = inPiece - int64_t(stream.avail_in);
    const int64_t made = outPiece - int64_t(stream.avail_out);
    in += used;
    inLeft -= used;
    out += made;
    outLeft -= made;
    written += made;
    // Another round only while zlib is progressing through pieces larger than one call can take.
    if (result != Z_OK || (used == 0 && made == 0)) break;
  } while (inLeft > 0 || outLeft > 0);
  inflateEnd(&stream);
  if (produced) *produced = written;
  // A full destination is no success by itself: a 400-byte result inflated into 396 bytes never
  // reaches Z_STREAM_END and fails, with the partial count already in produced.
  if (result != Z_STREAM_END) {
    logMessage(2, "Decompressing Zip (%d)\n", result);
    return false;
  }
  return true;
}
