/*
 * Decodes uncompressed bitmaps of 1, 4, 8, 24 or 32 bits per pixel into an ImageSink, one setPixel
 * call per pixel. Both entry points open the file and take its fields from readHeaders. The full
 * load goes on through decode, which reads the palette, compares the claimed size with the file,
 * has the sink make room and then converts row by row. The header-only load accepts just 24 and 32
 * bits, a narrower set than the full load.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::ImageFile;
using detail::le16;
using detail::le32;

struct BMPHeaders {
  uint32_t dataOffset;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t compression;
  uint32_t coloursUsed;
};

// On success the stream stands at byte 54, just past both headers, which is where decode starts
// reading the palette. On a failed read the fields are not filled in.
ImgErrorCode readHeaders(ImageFile& file, BMPHeaders* headers) {
  uint8_t fileHeader[14];
  if (!file.read(fileHeader, sizeof fileHeader)) return kImgReadError;
  if (le16(fileHeader) != 0x4D42) return kImgFormatError;
  uint8_t info[40];
  if (!file.read(info, sizeof info)) return kImgReadError;
  headers->dataOffset = le32(fileHeader + 10);
  headers->width = static_cast<int32_t>(le32(info + 4));
  // The sign must survive the cast, because decode takes the row order from it.
  headers->height = static_cast<int32_t>(le32(info + 8));
  headers->bitsPerPixel = le16(info + 14);
  headers->compression = le32(info + 16);
  headers->coloursUsed = le32(info + 32);
  // A height whose magnitude has no 32-bit value.
  if (headers->height == INT32_MIN) return kImgFormatError;
  return kImgNoError;
}

void fillInfo(const BMPHeaders& headers, ImageFileInfo* info) {
  if (info == nullptr) return;
  memset(info, 0, sizeof *info);
  info->width = headers.width;
  info->height = std::abs(headers.height);
  info->bitsPerPixel = headers.bitsPerPixel;
  info->channels = headers.bitsPerPixel / 8;
}

ImgErrorCode decode(ImageFile& file, ImageSink* sink, ImageFileInfo* info) {
  BMPHeaders headers;
  ImgErrorCode code = readHeaders(file, &headers);
  if (code != kImgNoError) return code;
  const int bits = headers.bitsPerPixel;
  if (headers.compression != 0) return kImgNotSupported;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return kImgNotSupported;
  // Sizes that no row buffer or row count can hold safely.
  if (headers.width < 0 || headers.width > (1 << 24)) return kImgFormatError;
  const int width = headers.width;
  const int height = std::abs(headers.height);

  // Zeroed so that an index beyond the stored entries gives 0: with 16 entries at 8 bits, index
  // 200 is still a valid lookup.
  uint32_t palette[256] = {};
  if (bits <= 8) {
    // A count of 0 stands for the full palette of the depth, so 4 bits give 16 entries.
    const uint32_t count = headers.coloursUsed != 0 ? headers.coloursUsed : 1u << bits;
    // The palette has room for 256 entries only.
    if (count > 256) return kImgFormatError;
    uint8_t entry[4];
    for (uint32_t i = 0; i < count; ++i) {
      if (!file.read(entry, 4)) return kImgReadError;
      palette[i] = le32(entry);
    }
  }
  const bool topDown = headers.height < 0;
  fillInfo(headers, info);
  // Rows are padded to whole 4-byte words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes for 9 bytes of pixels.
  const size_t rowSize = ((static_cast<size_t>(bits) * static_cast<size_t>(width) + 31) / 32) * 4;
  // The rows the header claims must be stored before the sink makes room for them; rows of no bytes (width 0)
  // hold no pixels, however many the header names.
  const uint64_t stored = file.size();
  // The first test keeps the unsigned subtraction from wrapping, and dividing by rowSize avoids a
  // product that could overflow.
  if (stored < headers.dataOffset ||
      (rowSize != 0 && (stored - headers.dataOffset) / rowSize < static_cast<uint64_t>(height))) {
    return kImgReadError;
  }
  sink->setResolution(width, height);
  if (sink->allocate() == 0) return kImgNoMemory;
  if (width == 0) return kImgNoError;
  if (fseek(file.get(), static_cast<long>(headers.dataOffset), SEEK_SET) != 0) return kImgReadError;

  std::vector<uint8_t> row(rowSize);
  for (int stored = 0; stored < height; ++stored) {
    // Without a negative height the bottom row comes first: of 4 rows, stored row 0 goes to y = 3.
    const int y = topDown ? stored : height - 1 - stored;
    if (!file.read(row.data(), rowSize)) return kImgReadError;
    for (int x = 0; x < width; ++x) {
      uint32_t color = 0;
      switch (bits) {
        // The leftmost pixel is the highest bit: x = 10 reads bit 5 of row[1].
        case 1: color = palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
        case 4: color = palette[x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F]; break;
        case 8: color = palette[row[x]]; break;
        case 24: {
          const uint8_t* p = &row[static_cast<size_t>(x) * 3];
          color = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
          break;
        }
        default: color = le32(&row[static_cast<size_t>(x) * 4]); break;
      }
      sink->setPixel(x, y, color);
    }
  }
  return kImgNoError;
}

}  // namespace

ErrorCode LoadBMPFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadBMPFile", &error));
  if (file.get() == nullptr) return error;
  return makeImgError(decode(file, sink, info));
}

ErrorCode LoadBMPHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadBMPHeader", &error));
  if (file.get() == nullptr) return error;
  BMPHeaders headers;
  const ImgErrorCode code = readHeaders(file, &headers);
  if (code != kImgNoError) return makeImgError(code);
  if (headers.compression != 0 || (headers.bitsPerPixel != 24 && headers.bitsPerPixel != 32)) {
    return makeImgError(kImgNotSupported);
  }
  fillInfo(headers, info);
  return ErrorCode();
}

}  // namespace LmUtils
