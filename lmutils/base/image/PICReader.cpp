/*
 * Decodes Softimage PIC files into packed 32-bit pixels. readPICHeader checks the header and
 * collects a chain of packets, each naming a compression type and the channels it carries.
 * LoadPICFile then checks that the file can hold the claimed rows, lets the sink allocate, and
 * builds each row by running the packets in order through decodeRow, which merges their channels
 * into one buffer. The helpers report failure by throwing an ImgErrorCode, which the two public
 * loaders catch and return as an ErrorCode.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::be16;
using detail::be32;
using detail::ImageFile;

struct PICPacket {
  int size;
  int type;
  // 0x80 is red, 0x40 green, 0x20 blue and 0x10 alpha.
  int channelMask;
};

// The end of the file and a failed read both end in a read error.
uint8_t nextByte(FILE* file) {
  const int c = getc(file);
  if (c == EOF) throw kImgReadError;
  return static_cast<uint8_t>(c);
}

void readBytes(FILE* file, uint8_t* data, size_t count) {
  if (fread(data, 1, count, file) != count) throw kImgReadError;
}

// Fills width and height; throws the result on a bad header.
void readPICHeader(FILE* file, int* width, int* height, std::vector<PICPacket>* packets,
                   ImageFileInfo* info) {
  uint8_t raw[4];
  readBytes(file, raw, 4);
  if (be32(raw) != 0x5380F634u) throw kImgFormatError;
  if (fseek(file, 88, SEEK_SET) != 0) throw kImgReadError;
  readBytes(file, raw, 4);
  if (memcmp(raw, "PICT", 4) != 0) throw kImgFormatError;
  readBytes(file, raw, 4);
  *width = be16(raw);
  *height = be16(raw + 2);
  uint8_t skipped[8];
  // Read only to bring the position to the first packet.
  readBytes(file, skipped, 8);
  int mask = 0;
  // The first byte of a packet is zero on the last one. Bytes 1, 8, 2, 0xE0 and then 0, 8, 2, 0x10
  // describe mixed runs of colour followed by mixed runs of alpha: the mask becomes 0xF0, for four
  // channels and 32 bits.
  for (;;) {
    uint8_t packet[4];
    readBytes(file, packet, 4);
    if ((packet[2] & 0xF0) != 0 || packet[1] != 8) throw kImgNotSupported;
    packets->push_back({packet[1], packet[2], packet[3]});
    mask |= packet[3];
    if (packet[0] == 0) break;
  }
  if ((mask & ~0xF0) != 0) throw kImgNotSupported;
  // Counted from the combined mask, so a channel that appears in two packets counts once.
  const int n = ((mask >> 7) & 1) + ((mask >> 6) & 1) + ((mask >> 5) & 1) + ((mask >> 4) & 1);
  if (info != nullptr) {
    info->width = *width;
    info->height = *height;
    info->bitsPerPixel = 8 * n;
    info->channels = n;
    info->bytesPerPixel = n;
  }
}

// Lists where each stored byte goes in the sink's packed colour, in the order the file stores
// them. A mask of 0xE0 gives 16, 8, 0 and returns 3. The array needs room for four.
int packetShifts(int mask, int* shifts) {
  int n = 0;
  if ((mask & 0x80) != 0) shifts[n++] = 16;
  if ((mask & 0x40) != 0) shifts[n++] = 8;
  if ((mask & 0x20) != 0) shifts[n++] = 0;
  if ((mask & 0x10) != 0) shifts[n++] = 24;
  return n;
}

uint32_t readValue(FILE* file, const int* shifts, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value |= static_cast<uint32_t>(nextByte(file)) << shifts[i];
  return value;
}

// Only ORs into the row, so the packets can add their channels in turn; the caller must have
// zeroed it first.
void decodeRow(FILE* file, const PICPacket& packet, uint32_t* row, int width) {
  int shifts[4];
  const int n = packetShifts(packet.channelMask, shifts);
  int x = 0;
  switch (packet.type) {
    case 0:
      for (; x < width; ++x) row[x] |= readValue(file, shifts, n);
      break;
    case 1:
      while (x < width) {
        // A zero count draws nothing but still uses up bytes, so the loop ends at the latest with
        // the file.
        const int count = nextByte(file);
        const uint32_t value = readValue(file, shifts, n);
        if (count > width - x) throw kImgReadError;
        for (int i = 0; i < count; ++i) row[x++] |= value;
      }
      break;
    case 2:
      while (x < width) {
        const int n0 = nextByte(file);
        // Below 128 come n0 + 1 separate values: 4 means five of them. From 129 on, one value is
        // repeated n0 - 127 times, so 129 gives 2 and 255 gives 128. 128 itself announces a 16-bit
        // count.
        if (n0 < 128) {
          if (n0 + 1 > width - x) throw kImgReadError;
          for (int i = 0; i <= n0; ++i) row[x++] |= readValue(file, shifts, n);
        } else {
          int count = n0 - 127;
          if (n0 == 128) {
            // Read in a statement of its own, because the order in which two calls within one
            // expression run is not fixed.
            const uint8_t high = nextByte(file);
            count = high << 8 | nextByte(file);
          }
          const uint32_t value = readValue(file, shifts, n);
          if (count > width - x) throw kImgReadError;
          for (int i = 0; i < count; ++i) row[x++] |= value;
        }
      }
      break;
    default: throw kImgNotSupported;
  }
}

}  // namespace

ErrorCode LoadPICFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadPICFile", &error));
  if (file.get() == nullptr) return error;
  ImageFileInfo record;
  memset(&record, 0, sizeof record);
  record.extra = 1;
  int width = 0;
  int height = 0;
  std::vector<PICPacket> packets;
  ImgErrorCode code = kImgNoError;
  try {
    readPICHeader(file.get(), &width, &height, &packets, &record);
  } catch (ImgErrorCode thrown) {
    code = thrown;
  }
  // Copied even when the header failed, so the caller's record is overwritten in either case.
  if (info != nullptr) *info = record;
  if (code != kImgNoError) return makeImgError(code);
  // The rows the header claims must be stored before the sink makes room for them. The densest a packet
  // stores a row: every value when uncompressed, a count and a value per 255 pixels with pure runs, and a
  // 16-bit run of a value per 65535 pixels with mixed runs.
  uint64_t rowBytes = 0;
  for (const PICPacket& packet : packets) {
    // Refused here, before the sink allocates, rather than in the middle of decodeRow.
    if (packet.type > 2) return makeImgError(kImgNotSupported);
    int shifts[4];
    const uint64_t n = static_cast<uint64_t>(packetShifts(packet.channelMask, shifts));
    const uint64_t w = static_cast<uint64_t>(width);
    // For a width of 640 and three channels this is 1920 bytes uncompressed, 3 * 4 = 12 with pure
    // runs and 1 * 6 = 6 with mixed runs.
    rowBytes += packet.type == 0 ? w * n : packet.type == 1 ? (w + 254) / 255 * (1 + n) : (w + 65534) / 65535 * (3 + n);
  }
  // Packets of no channels store nothing, whatever size the header names.
  if (rowBytes == 0 && width > 0) return makeImgError(kImgFormatError);
  // The minimum of 1 avoids a division by zero for an image of zero width.
  if (detail::bytesLeft(file.get()) / std::max<uint64_t>(rowBytes, 1) < static_cast<uint64_t>(height)) {
    return makeImgError(kImgReadError);
  }
  sink->setResolution(width, height);
  if (sink->allocate() == 0) return makeImgError(kImgNoMemory);
  std::vector<uint32_t> row(static_cast<size_t>(width));
  try {
    for (int y = 0; y < height; ++y) {
      // Without this the previous row would show through, as decodeRow never clears a bit.
      std::fill(row.begin(), row.end(), 0u);
      for (const PICPacket& packet : packets) decodeRow(file.get(), packet, row.data(), width);
      for (int x = 0; x < width; ++x) sink->setPixel(x, y, row[static_cast<size_t>(x)]);
    }
  } catch (ImgErrorCode thrown) {
    // The sink has been allocated and may be partly filled by now, unlike on the earlier error
    // returns.
    sink->freeMem();
    return makeImgError(thrown);
  }
  return ErrorCode();
}

ErrorCode LoadPICHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadPICHeader", &error));
  if (file.get() == nullptr) return error;
  int width = 0;
  int height = 0;
  std::vector<PICPacket> packets;
  try {
    // Writes straight into the caller's record, which readPICHeader fills last; a bad header
    // leaves it unchanged.
    readPICHeader(file.get(), &width, &height, &packets, info);
  } catch (ImgErrorCode code) {
    return makeImgError(code);
  }
  return ErrorCode();
}

}  // namespace LmUtils
