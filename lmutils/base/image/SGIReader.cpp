#include <cstring>
#include <vector>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::be16;
using detail::be32;
using detail::ImageFile;

struct SGIHeader {
  int storage;
  int bytesPerChannel;
  int xSize;
  int ySize;
  int zSize;
};

ImgErrorCode readSGIHeader(ImageFile& file, SGIHeader* header, ImageFileInfo* info) {
  uint8_t raw[512];
  if (!file.read(raw, sizeof raw) || be16(raw) != 474) return kImgFormatError;
  header->storage = raw[2];
  header->bytesPerChannel = raw[3] == 1 ? 1 : 2;
  header->xSize = be16(raw + 6);
  header->ySize = be16(raw + 8);
  header->zSize = be16(raw + 10);
  if (info != nullptr) {
    memset(info, 0, sizeof *info);
    info->width = header->xSize;
    info->height = header->ySize;
    info->bitsPerPixel = header->bytesPerChannel * header->zSize * 8;
    info->channels = header->zSize;
  }
  return kImgNoError;
}

// Throws the reader's result on a short read.
uint8_t nextSGIByte(FILE* file) {
  const int c = getc(file);
  if (c == EOF) throw kImgReadError;
  return static_cast<uint8_t>(c);
}

uint8_t nextValue(FILE* file, int bytesPerChannel) {
  const uint8_t high = nextSGIByte(file);
  if (bytesPerChannel == 2) nextSGIByte(file);
  return high;
}

// A run-length control word is as wide as a value: with 2 bytes per channel it is read whole (big-endian),
// its count in the low 7 bits and the run flag in bit 7, like a 1-byte control.
uint32_t nextControl(FILE* file, int bytesPerChannel) {
  uint32_t word = nextSGIByte(file);
  if (bytesPerChannel == 2) word = word << 8 | nextSGIByte(file);
  return word;
}

void decodeSGI(ImageFile& file, ImageSink* sink, ImageFileInfo* info) {
  SGIHeader header;
  ImgErrorCode code = readSGIHeader(file, &header, info);
  if (code != kImgNoError) throw code;
  const int width = header.xSize;
  const int height = header.ySize;
  const int channels = header.zSize;
  // An image of no channels stores nothing, whatever size it names.
  if (channels == 0) throw kImgFormatError;
  // Only one, three and four channels make colours; the others load as 0 and their data is not needed.
  const bool colours = channels == 1 || channels == 3 || channels == 4;
  const bool rle = header.storage == 1;
  // What the sizes claim must be stored before the sink makes room for them: every verbatim value, or the
  // run-length tables of start offsets and lengths.
  const uint64_t fileRows = static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
  const uint64_t needed = rle ? fileRows * 8 : fileRows * static_cast<uint64_t>(width) * header.bytesPerChannel;
  if (file.bytesLeft() < needed) throw kImgReadError;
  sink->setResolution(width, height);
  if (sink->allocate() == 0) throw kImgNoMemory;
  FILE* f = file.get();
  std::vector<uint32_t> starts;
  if (rle && colours) {
    const size_t entries = static_cast<size_t>(height) * channels;
    uint8_t word[4];
    starts.resize(entries);
    for (uint32_t& start : starts) {
      if (!file.read(word, 4)) throw kImgReadError;
      start = be32(word);
    }
  }
  std::vector<uint8_t> rows(colours ? static_cast<size_t>(width) * channels : 0);
  for (int y = height - 1; y >= 0; --y) {
    const int fileRow = height - 1 - y;
    if (colours && width > 0) {
      for (int c = 0; c < channels; ++c) {
        uint8_t* row = &rows[static_cast<size_t>(c) * width];
        if (rle) {
          if (fseek(f, static_cast<long>(starts[static_cast<size_t>(fileRow) + static_cast<size_t>(c) * height]),
                    SEEK_SET) != 0) {
            throw kImgReadError;
          }
          int at = 0;
          while (at < width) {
            const uint32_t b = nextControl(f, header.bytesPerChannel);
            const int count = b & 0x7F;
            if (count == 0) break;
            // A packet may not run past the row's end.
            if (count > width - at) throw kImgReadError;
            if ((b & 0x80) != 0) {
              for (int i = 0; i < count; ++i) row[at++] = nextValue(f, header.bytesPerChannel);
            } else {
              const uint8_t v = nextValue(f, header.bytesPerChannel);
              memset(row + at, v, static_cast<size_t>(count));
              at += count;
            }
          }
          // A row ended early leaves the rest black rather than the previous row's values.
          if (at < width) memset(row + at, 0, static_cast<size_t>(width - at));
        } else {
          const long offset = 512 + (static_cast<long>(fileRow) + static_cast<long>(c) * height) *
                                        header.bytesPerChannel * width;
          if (fseek(f, offset, SEEK_SET) != 0) throw kImgReadError;
          for (int x = 0; x < width; ++x) row[x] = nextValue(f, header.bytesPerChannel);
        }
      }
    }
    for (int x = 0; x < width; ++x) {
      uint32_t color = 0;
      auto at = [&](int c) -> uint32_t { return rows[static_cast<size_t>(c) * width + x]; };
      if (channels == 1) color = 0xFF000000u | at(0) * 0x010101u;
      if (channels == 3) color = 0xFF000000u | at(0) << 16 | at(1) << 8 | at(2);
      if (channels == 4) color = at(3) << 24 | at(0) << 16 | at(1) << 8 | at(2);
      sink->setPixel(x, y, color);
    }
  }
}

}  // namespace

ErrorCode LoadSGIFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadSGIFile", &error));
  if (file.get() == nullptr) return error;
  try {
    decodeSGI(file, sink, info);
  } catch (ImgErrorCode code) {
    return makeImgError(code);
  }
  return ErrorCode();
}

ErrorCode LoadSGIHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadSGIHeader", &error));
  if (file.get() == nullptr) return error;
  SGIHeader header;
  return makeImgError(readSGIHeader(file, &header, info));
}

}  // namespace LmUtils
