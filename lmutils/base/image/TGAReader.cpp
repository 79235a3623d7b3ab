/*
 * Loads Targa images, verbatim or run-length packed, into an image sink, or reads just their
 * header. Decoding follows the file's order: header, identification field, optional colour map,
 * then pixels, so each step relies on the one before leaving the file position right. Pixel values
 * become 32-bit colours, through the map if there is one, and a small placer turns their running
 * number into sink coordinates.
 */
#include <vector>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::ImageFile;
using detail::le16;

struct TGAHeader {
  int idLength;
  int colorMapType;
  int imageType;
  int firstIndex;
  int mapLength;
  int mapEntryBits;
  int width;
  int height;
  int pixelDepth;
  int descriptor;
};

// Leaves the file just after the 18 bytes, where the identification field starts. The values are
// not checked here, and the origin in bytes 8 to 11 is passed over.
bool readTGAHeader(ImageFile& file, TGAHeader* header) {
  uint8_t raw[18];
  if (!file.read(raw, sizeof raw)) return false;
  header->idLength = raw[0];
  header->colorMapType = raw[1];
  header->imageType = raw[2];
  header->firstIndex = le16(raw + 3);
  header->mapLength = le16(raw + 5);
  header->mapEntryBits = raw[7];
  // Unsigned, so that sizes above 32,767 stay positive.
  header->width = le16(raw + 12);
  header->height = le16(raw + 14);
  header->pixelDepth = raw[16];
  header->descriptor = raw[17];
  return true;
}

// Bytes come as blue, green, red, alpha and leave as 0xAARRGGBB: hex 10 20 30 gives 0xFF302010.
// One byte is an opaque grey, and sizes without a case give 0.
uint32_t directColor(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return 0xFF000000u | p[0] * 0x010101u;
    case 3: return 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    case 4:
      return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[1]) << 8 | p[0];
    default: return 0;
  }
}

// Follows the descriptor's direction bits. In a 4 by 3 image, pixel 9 is row 2, column 1: by
// default it lands at x 1, y 0; with bit 0x20 y is 2, and with bit 0x10 x is 2.
class Placer {
 public:
  Placer(ImageSink* sink, const TGAHeader& header)
      : sink_(sink), width_(header.width), height_(header.height),
        topDown_((header.descriptor & 0x20) != 0), rightToLeft_((header.descriptor & 0x10) != 0) {}
  // Call only while done() is false: an image of zero width is done from the start, which keeps
  // the division from failing.
  void put(uint32_t color) {
    const int row = static_cast<int>(placed_ / width_);
    const int column = static_cast<int>(placed_ % width_);
    sink_->setPixel(rightToLeft_ ? width_ - 1 - column : column, topDown_ ? row : height_ - 1 - row, color);
    ++placed_;
  }
  // The product needs 64 bits, as 65535 * 65535 does not fit in an int.
  bool done() const { return placed_ >= static_cast<int64_t>(width_) * height_; }

 private:
  ImageSink* sink_;
  int width_;
  int height_;
  bool topDown_;
  bool rightToLeft_;
  int64_t placed_ = 0;
};

ImgErrorCode decodeTGA(ImageFile& file, ImageSink* sink, ImageFileInfo* info) {
  TGAHeader header;
  if (!readTGAHeader(file, &header)) return kImgFormatError;
  if (fseek(file.get(), header.idLength, SEEK_CUR) != 0) return kImgReadError;
  const int type = header.imageType;
  // Types 1 to 3 hold verbatim pixels and 9 to 11 run-length packets, which is why type <= 3 is
  // the test further down.
  if (!(type >= 1 && type <= 3) && !(type >= 9 && type <= 11)) return kImgFormatError;
  const int pixelBytes = header.pixelDepth / 8;
  const bool mapped = header.colorMapType != 0;
  // An index wider than 32 bits cannot select a map entry.
  if (mapped && pixelBytes > 4) return kImgNotSupported;
  // A pixel of no bytes would let any size be read from no data at all.
  if (pixelBytes == 0) return kImgFormatError;
  // The colour map and the pixels the header claims must be stored before the sink makes room for them: one
  // value per pixel, or with run-length packets at least a header and a value per 128 pixels.
  const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
  const uint64_t mapBytes = mapped ? (static_cast<uint64_t>(header.firstIndex) * header.mapEntryBits / 8 +
                                      static_cast<uint64_t>(header.mapLength) * (header.mapEntryBits / 8))
                                   : 0;
  // For 300 pixels of 3 bytes this is 900 bytes verbatim, or at least 3 packets * 4 = 12 bytes
  // packed.
  const uint64_t pixelData = type <= 3 ? pixels * pixelBytes : (pixels + 127) / 128 * (1 + pixelBytes);
  if (file.bytesLeft() < mapBytes + pixelData) return kImgReadError;
  sink->setResolution(header.width, header.height);
  if (sink->allocate() == 0) return kImgNoMemory;

  std::vector<uint32_t> map;
  if (mapped) {
    const int entryBytes = header.mapEntryBits / 8;
    if (fseek(file.get(), static_cast<long>(header.firstIndex) * header.mapEntryBits / 8, SEEK_CUR) != 0) {
      return kImgReadError;
    }
    map.resize(static_cast<size_t>(header.mapLength));
    uint8_t entry[32];
    for (uint32_t& color : map) {
      if (!file.read(entry, static_cast<size_t>(entryBytes))) return kImgReadError;
      color = directColor(entry, entryBytes);
    }
  }
  // toColor can only return a colour, so it reports a bad index through this flag, which has to be
  // tested after each call.
  bool badIndex = false;
  auto toColor = [&](const uint8_t* p) -> uint32_t {
    if (!mapped) return directColor(p, pixelBytes);
    uint32_t index = 0;
    // The lowest byte is stored first, so the loop runs from the last: bytes 34 12 in hex give
    // index 0x1234.
    for (int i = pixelBytes - 1; i >= 0; --i) index = index << 8 | p[i];
    if (index >= map.size()) {
      badIndex = true;
      return 0;
    }
    return map[index];
  };

  Placer placer(sink, header);
  // Large enough for any depth that reaches here: the depth is one byte, so pixelBytes is at most
  // 255 / 8 = 31.
  uint8_t value[32];
  if (type <= 3) {
    while (!placer.done()) {
      if (!file.read(value, static_cast<size_t>(pixelBytes))) return kImgReadError;
      placer.put(toColor(value));
      if (badIndex) return kImgFormatError;
    }
  } else {
    while (!placer.done()) {
      uint8_t packet;
      if (!file.read(&packet, 1)) return kImgReadError;
      // The low 7 bits hold the count less one: 0x83 repeats one value 4 times, while 0x03 is
      // followed by 4 separate values.
      const int count = (packet & 0x7F) + 1;
      if ((packet & 0x80) != 0) {
        if (!file.read(value, static_cast<size_t>(pixelBytes))) return kImgReadError;
        const uint32_t color = toColor(value);
        if (badIndex) return kImgFormatError;
        // A packet may run on from one row into the next; whatever goes past the last pixel is
        // dropped.
        for (int i = 0; i < count && !placer.done(); ++i) placer.put(color);
      } else {
        for (int i = 0; i < count && !placer.done(); ++i) {
          if (!file.read(value, static_cast<size_t>(pixelBytes))) return kImgReadError;
          placer.put(toColor(value));
          if (badIndex) return kImgFormatError;
        }
      }
    }
  }
  if (info != nullptr) {
    info->width = header.width;
    info->height = header.height;
    // With a colour map this is the width of a map entry, not of an index: 8-bit indexes into a
    // 24-bit map report 24, where LoadTGAHeader reports 8. It is filled in only after a complete
    // decode.
    info->bitsPerPixel = mapped ? header.mapEntryBits : header.pixelDepth;
    info->channels = info->bitsPerPixel / 8;
    info->bytesPerPixel = info->bitsPerPixel / 8;
  }
  return kImgNoError;
}

}  // namespace

// When an error comes back after the sink has been allocated, the sink may already hold part of
// the image.
ErrorCode LoadTGAFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadTGAFile", &error));
  if (file.get() == nullptr) return error;
  return makeImgError(decodeTGA(file, sink, info));
}

// Only the header's 18 bytes are read and no field is checked, so success here does not mean that
// LoadTGAFile will accept the file.
ErrorCode LoadTGAHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadTGAHeader", &error));
  if (file.get() == nullptr) return error;
  TGAHeader header;
  if (!readTGAHeader(file, &header)) return makeImgError(kImgFormatError);
  if (info != nullptr) {
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = header.pixelDepth;
    info->channels = header.pixelDepth / 8;
    info->bytesPerPixel = header.pixelDepth / 8;
  }
  return ErrorCode();
}

}  // namespace LmUtils
