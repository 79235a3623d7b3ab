/*
 * Loads TIFF images through libtiff into an ImageSink, and can also report just the header or
 * search the description text for a SHA-1. A load opens the file, reads the header into a
 * TiffHeader, checks the claimed size against the file's length, and then takes one of two routes.
 * Common layouts are decoded strip by strip or tile by tile, with Unpacker pulling samples from
 * TIFFBitReader and place storing the finished pixel; other layouts go through libtiff's own RGBA
 * conversion. The size check has to come before memory is allocated from header values.
 */
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

// libtiff's handlers are process-wide, so they are switched off once, before the first open;
// failures then show up in return values alone.
void setUpTiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

std::mutex& colourMapLock() {
  static std::mutex lock;
  return lock;
}

// Opens for reading, trying up to ten times while errno says EINVAL; another errno ends the loop
// at once. Returns null on failure, and error may be null when the caller wants no message.
TIFF* openTiff(const char* name, const char* where, ErrorCode* error) {
  setUpTiff();
  int lastErrno = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    errno = 0;
    TIFF* tiff = TIFFOpen(name, "r");
    if (tiff != nullptr) return tiff;
    lastErrno = errno;
    if (lastErrno != EINVAL) break;
    // The wait shrinks as the tick count's last three digits grow: 0 gives 5000, 500 gives 2650
    // and 999 gives 304, so the subtraction cannot go below zero.
    detail::imageSleep((5000000u - (detail::imageTickCount() % 1000u) * 4700u) / 1000u);
  }
  if (error != nullptr) {
    *error = ErrorCode(where, kImgCannotOpen, "Failed to open file: %i (%i)", lastErrno, 0);
  }
  return nullptr;
}

struct TiffCloser {
  TIFF* tiff;
  ~TiffCloser() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

struct TiffHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 8;
  uint16_t samples = 4;
  uint16_t sampleFormat = 1;
};

// LogL and LogLuv files store their samples encoded (16-bit signed LogL, 32-bit packed LogLuv); libtiff turns
// them into 32-bit floats when asked, and then reports 32 bits per sample in floating point. Asked before the
// header values are read, so that the layout read is the one delivered.
void askForFloatLogData(TIFF* tiff) {
  uint16_t photometric = 0;
  uint16_t compression = 1;
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return;
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  if ((photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) &&
      (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)) {
    TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  }
}

bool readTIFHeader(TIFF* tiff, TiffHeader* h, ImageFileInfo* info) {
  askForFloatLogData(tiff);
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &h->width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h->height) != 1) {
    return false;
  }
  if (TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &h->bits) != 1) h->bits = 8;
  if (TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &h->samples) != 1) h->samples = 4;
  // Format 4 means undefined data and is read as unsigned integers, like a missing tag.
  if (TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &h->sampleFormat) != 1 || h->sampleFormat == 4) h->sampleFormat = 1;
  info->width = static_cast<int32_t>(h->width);
  info->height = static_cast<int32_t>(h->height);
  info->bitsPerPixel = h->bits * h->samples;
  info->channels = h->samples;
  info->bytesPerPixel = h->bits * h->samples / 8;
  info->sampleFormat = h->sampleFormat == 2 ? 1 : h->sampleFormat == 3 ? 2 : 0;
  return true;
}

// Reads samples of one plane; at the buffer's end the last byte is read again rather than past it.
struct TIFFBitReader {
  const uint8_t* current = nullptr;
  const uint8_t* start = nullptr;
  uint32_t value = 0;
  int bitsLeft = 8;
  size_t size = 0;

  void point(const uint8_t* buffer, size_t bytes) {
    start = current = buffer;
    size = bytes;
    value = *buffer;
    bitsLeft = 8;
  }
  void advance() {
    if (static_cast<size_t>(current - start) + 1 < size) ++current;
    value = *current;
    bitsLeft = 8;
  }
  // Rows of a strip start on a byte boundary. A 1-bit row of 10 pixels uses 2 bits of its second
  // byte, and the other 6 are skipped here.
  void alignToByte() {
    if (bitsLeft != 8) advance();
  }
  // Widths of 1 to 64 bits are allowed. Whole-byte widths assume the reader is on a byte boundary,
  // which holds because one image uses a single width throughout.
  uint64_t read(int bits) {
    uint64_t v = 0;
    if (bits % 8 == 0) {
      // Decoded samples come in the host's byte order.
      uint8_t bytes[8];
      for (int i = 0; i < bits / 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value);
        advance();
      }
      // The last byte read becomes the highest: 0x34, 0x12 gives 0x1234.
      for (int i = bits / 8; i-- > 0;) v = v << 8 | bytes[i];
      return v;
    }
    for (int i = 0; i < bits; ++i) {
      // Other widths are packed from the top bit down: two 4-bit reads of 0xA7 give 0xA, then 7.
      v = v << 1 | ((value >> (bitsLeft - 1)) & 1);
      if (--bitsLeft == 0) advance();
    }
    return v;
  }
};

// Expands a 16-bit float by hand: 0x3C00 has exponent 15 and mantissa 0 and gives 1.0; 0xC100 has
// exponent 16 and mantissa 256 and gives -2.5.
float tifHalfToFloat(uint16_t h) {
  const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  // Subnormal values are flushed to a zero that keeps its sign.
  if (exponent == 0) return sign * 0.0f;
  if (exponent == 31) {
    return mantissa == 0 ? sign * std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  }
  return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
}

// Turns decoded bytes into one RGBA float pixel at a time. Interleaved data is read from
// readers[0], separate planes from one reader each; decodeTIF lets at most 4 samples through.
struct Unpacker {
  int bits;
  int sampleFormat;
  int photometric;
  int samples;
  bool separate;
  const std::vector<float>* colours;
  TIFFBitReader readers[4];

  // For interleaved data k selects nothing: samples come in stream order, so callers must ask for
  // 0, 1, 2 in turn. Integers are scaled, while floats are passed on as stored.
  float sample(int k) {
    TIFFBitReader& reader = readers[separate ? k : 0];
    const uint64_t raw = reader.read(bits);
    if (sampleFormat == 3) {
      if (bits == 16) return tifHalfToFloat(static_cast<uint16_t>(raw));
      if (bits == 32) {
        const uint32_t word = static_cast<uint32_t>(raw);
        float f;
        memcpy(&f, &word, 4);
        return f;
      }
      if (bits == 64) {
        double d;
        memcpy(&d, &raw, 8);
        return static_cast<float>(d);
      }
      throw kImgNotSupported;
    }
    if (sampleFormat == 2) {
      // Shifting up and back down copies the sign bit into the upper bits: 8-bit 0xFF becomes -1.
      int64_t v = bits == 64 ? static_cast<int64_t>(raw)
                             : static_cast<int64_t>(raw << (64 - bits)) >> (64 - bits);
      const double half = std::ldexp(1.0, bits - 1);
      // The lowest value has no positive counterpart, so it is moved up by one: with 8 bits, -128
      // becomes -127 and then -1.0, while 127 gives 1.0.
      if (static_cast<double>(v) == -half) ++v;
      return static_cast<float>(static_cast<double>(v) / (half - 1.0));
    }
    return static_cast<float>(static_cast<double>(raw) / (std::ldexp(1.0, bits) - 1.0));
  }
  uint64_t index() { return readers[0].read(bits); }

  void pixel(float* rgba) {
    rgba[3] = 1.0f;
    switch (photometric) {
      case 0:
      case 1: {
        // Photometric 0 stores white as 0, so the value is inverted: an 8-bit 0 gives 1.0.
        const float g = photometric == 0 ? 1.0f - sample(0) : sample(0);
        rgba[0] = rgba[1] = rgba[2] = g;
        break;
      }
      case 3: {
        const uint64_t i = index();
        const size_t at = static_cast<size_t>(i) * 3;
        for (int c = 0; c < 3; ++c) rgba[c] = at + 2 < colours->size() ? (*colours)[at + static_cast<size_t>(c)] : 0.0f;
        break;
      }
      case 32844: {
        const float y = sample(0);
        // These factors are the row sums of the matrix used for 32845 below, so y is treated as X
        // = Y = Z = y: 2.5656195 - 1.1669891 - 0.39851087 is about 1.00012.
        rgba[0] = 1.0001194f * y;
        rgba[1] = 0.9999869f * y;
        rgba[2] = 0.9996469f * y;
        break;
      }
      case 32845: {
        // The three reads run from left to right, which keeps x, y and z matched to their order in
        // the stream. Results outside 0..1 are not clamped here.
        const float x = sample(0), y = sample(1), z = sample(2);
        rgba[0] = 2.5656195f * x - 1.1669891f * y - 0.39851087f * z;
        rgba[1] = -1.0220947f * x + 1.9782606f * y + 0.04382098f * z;
        rgba[2] = 0.074697994f * x - 0.2518506f * y + 1.1767995f * z;
        break;
      }
      default:
        for (int c = 0; c < 3; ++c) rgba[c] = sample(c);
        if (samples == 4) rgba[3] = sample(3);
    }
  }
};

// Maps stored coordinates to the sink's by mirroring: with a width of 10, x 0 becomes 9.
// Orientations 5 to 8 mirror like 1 to 4, and the axes are not exchanged.
void place(ImageSink* sink, int orientation, int width, int height, int x, int y, const float* rgba) {
  switch (orientation) {
    case 2:
    case 6: x = width - 1 - x; break;
    case 3:
    case 7:
      x = width - 1 - x;
      y = height - 1 - y;
      break;
    case 4:
    case 8: y = height - 1 - y; break;
    default: break;
  }
  sink->setPixelFloat(x, y, rgba);
}

// The most bytes that a file of fileBytes can decode to with this compression. Sizes in a header are only
// claims: a tiny file may name an image of gigabytes, and nothing may be sized by it before this bound holds.
double maxDecodedBytes(uint16_t compression, double fileBytes, double rowBytes) {
  switch (compression) {
    case COMPRESSION_NONE: return fileBytes;
    // Fax codes take at least one bit per row, whatever the row holds.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW: return fileBytes * 8.0 * rowBytes;
    // A two-byte run packet repeats one byte at most 128 times.
    case COMPRESSION_PACKBITS: return fileBytes * 64.0;
    // A code of at least 9 bits stands for a string of at most 4096 bytes.
    case COMPRESSION_LZW: return fileBytes * 4096.0;
    // Deflate's densest form is about 1032 bytes per byte.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return fileBytes * 1032.0;
    // JPEG (arithmetic coding above all), zstd's run blocks, LZMA and the rest can pack far denser; this bound
    // is wider than any of them reaches on real images.
    default: return fileBytes * 65536.0;
  }
}

double fileBytes(TIFF* tiff) { return static_cast<double>(TIFFGetSizeProc(tiff)(TIFFClientdata(tiff))); }

// Whether the image the header claims fits into what this file can hold; sizes beyond the sink's int
// coordinates never do.
bool fitsTheFile(TIFF* tiff, const TiffHeader& h, uint16_t compression, bool separate) {
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF) return false;
  const double bitsPerPixel = std::max(1.0, static_cast<double>(h.bits) * h.samples);
  const double rowBytes = std::ceil(h.width * bitsPerPixel / (separate ? h.samples : 1) / 8.0);
  const double imageBytes = std::ceil(h.width * bitsPerPixel / 8.0) * h.height;
  // For 1000 by 1000 pixels of 3 samples at 8 bits, imageBytes is 3000000: an uncompressed file
  // needs that many bytes, an LZW file 733.
  return imageBytes <= maxDecodedBytes(compression, fileBytes(tiff), rowBytes);
}

// The route for layouts readDirect does not take: libtiff converts the whole image to packed 8-bit
// RGBA, at 4 bytes a pixel, and the result is copied to the sink.
ImgErrorCode readRGBA(TIFF* tiff, const TiffHeader& h, ImageSink* sink) {
  const int width = static_cast<int>(h.width);
  const int height = static_cast<int>(h.height);
  // The sink is asked before the raster is made, so that a caller's own limit on the pixels holds before the
  // library decodes the whole image.
  sink->setResolution(width, height);
  if (sink->allocate() == 0) return kImgNoMemory;
  std::vector<uint32_t> raster;
  try {
    raster.resize(static_cast<size_t>(h.width) * h.height);
  } catch (...) {
    sink->freeMem();
    return kImgNoMemory;
  }
  if (TIFFReadRGBAImage(tiff, h.width, h.height, raster.data(), 0) == 0) {
    sink->freeMem();
    return kImgNotSupported;
  }
  for (int j = 0; j < height; ++j) {
    for (int x = 0; x < width; ++x) {
      const uint32_t w = raster[static_cast<size_t>(j) * width + x];
      // A packed pixel holds red in its low byte, then green, blue and alpha: 0xFF0000FF is opaque
      // red. With fewer than 4 samples alpha is set to 1.
      const float rgba[4] = {static_cast<float>(w & 0xFF) * (1.0f / 255.0f),
                             static_cast<float>((w >> 8) & 0xFF) * (1.0f / 255.0f),
                             static_cast<float>((w >> 16) & 0xFF) * (1.0f / 255.0f),
                             h.samples < 4 ? 1.0f : static_cast<float>(w >> 24) * (1.0f / 255.0f)};
      // The raster starts with the bottom row, so j 0 goes to the sink's row height - 1.
      sink->setPixelFloat(x, height - 1 - j, rgba);
    }
  }
  return kImgNoError;
}

ImgErrorCode readDirect(TIFF* tiff, const TiffHeader& h, int photometric, int orientation, bool separate, bool tiled,
                        uint16_t compression, const std::vector<float>& colours, ImageSink* sink) {
  const int width = static_cast<int>(h.width);
  const int height = static_cast<int>(h.height);
  const int planes = separate ? h.samples : 1;
  // With separate planes every sample a pixel is read from needs a plane of its own.
  const int samplesRead = photometric == 2 || photometric == 6 ? (h.samples == 4 ? 4 : 3) : photometric == 32845 ? 3 : 1;
  // Checked first because pixel picks readers[k], and a plane that was not loaded leaves its
  // reader with a null pointer.
  if (separate && samplesRead > planes) return kImgFormatError;
  Unpacker unpacker{h.bits, h.sampleFormat, photometric, h.samples, separate, &colours, {}};
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
  float rgba[4];
  if (tiled) {
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) != 1 || TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) != 1 ||
        tileWidth == 0 || tileLength == 0) {
      return kImgReadError;
    }
    const tmsize_t tileSize = TIFFTileSize(tiff);
    if (tileSize <= 0) return kImgReadError;
    // Tiles are sized apart from the image: one far larger than the image must fit the file as well.
    if (static_cast<double>(tileSize) * planes >
        maxDecodedBytes(compression, fileBytes(tiff), static_cast<double>(TIFFTileRowSize64(tiff)))) {
      return kImgFormatError;
    }
    for (auto& buffer : buffers) buffer.resize(static_cast<size_t>(tileSize));
    for (uint32_t ty = 0; ty < h.height; ty += tileLength) {
      for (uint32_t tx = 0; tx < h.width; tx += tileWidth) {
        for (int p = 0; p < planes; ++p) {
          if (TIFFReadTile(tiff, buffers[p].data(), tx, ty, 0, static_cast<uint16_t>(p)) < 0) return kImgReadError;
          unpacker.readers[p].point(buffers[p].data(), buffers[p].size());
        }
        for (uint64_t n = 0; n < static_cast<uint64_t>(tileWidth) * tileLength; ++n) {
          // Pixels of the padding beyond the right and bottom edges are decoded too, because
          // skipping them would leave the readers out of step with the tile.
          unpacker.pixel(rgba);
          const uint64_t x = tx + n % tileWidth;
          const uint64_t y = ty + n / tileWidth;
          if (x < h.width && y < h.height) {
            place(sink, orientation, width, height, static_cast<int>(x), static_cast<int>(y), rgba);
          }
        }
      }
    }
    return kImgNoError;
  }
  uint32_t rowsPerStrip = 1;
  // Without the tag libtiff's default is the largest 32-bit value, which puts the whole image in
  // one strip.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0) rowsPerStrip = 1;
  const tmsize_t stripSize = TIFFStripSize(tiff);
  if (stripSize <= 0) return kImgReadError;
  for (auto& buffer : buffers) buffer.resize(static_cast<size_t>(stripSize));
  for (uint32_t y = 0; y < h.height; ++y) {
    if (y % rowsPerStrip == 0) {
      tmsize_t first = 0;
      for (int p = 0; p < planes; ++p) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, static_cast<uint16_t>(p)),
                                                  buffers[p].data(), stripSize);
        if (got <= 0) return kImgReadError;
        if (p == 0) first = got;
        if (got != first) return kImgReadError;
        // Pointing at got bytes instead of the buffer's size keeps leftovers of an earlier strip
        // from being read as pixels.
        unpacker.readers[p].point(buffers[p].data(), static_cast<size_t>(got));
      }
      // The strip must cover its rows, the last strip counting just those left: 10 pixels of 3
      // samples at 8 bits take 30 bytes a row, 480 for 16 rows. Strips of 65536 rows or more skip
      // this, and a short one there repeats its last byte.
      if (rowsPerStrip < 65536) {
        const uint64_t bitsPerRow = static_cast<uint64_t>(h.width) * (separate ? h.bits : h.bits * h.samples);
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, h.height - y);
        if (static_cast<uint64_t>(first) < (bitsPerRow + 7) / 8 * rows) return kImgReadError;
      }
    } else {
      for (int p = 0; p < planes; ++p) unpacker.readers[p].alignToByte();
    }
    for (int x = 0; x < width; ++x) {
      unpacker.pixel(rgba);
      place(sink, orientation, width, height, x, static_cast<int>(y), rgba);
    }
  }
  return kImgNoError;
}

ImgErrorCode decodeTIF(TIFF* tiff, const TiffHeader& h, ImageSink* sink) {
  uint16_t orientation = 1;
  uint16_t planar = 1;
  uint16_t compression = 1;
  uint16_t photometric = 0;
  TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  const int bits = h.bits;
  const bool separate = planar == 2;
  const bool logData = photometric == 32844 || photometric == 32845;
  if (!fitsTheFile(tiff, h, compression, separate)) return kImgFormatError;
  // The direct route takes 1, 3 or 4 samples of 1 to 64 bits. Unpacker relies on these limits for
  // its four readers and its shifts.
  const bool direct =
      (h.samples == 1 || h.samples == 3 || h.samples == 4) && hasPhotometric &&
      (photometric <= 3 || photometric == 6 || logData) && (!separate || photometric == 2 || h.samples == 1) &&
      (h.sampleFormat == 1 || h.sampleFormat == 2 || (h.sampleFormat == 3 && (bits == 16 || bits == 32 || bits == 64))) &&
      (!logData || compression == 34676 || compression == 34677) && bits >= 1 && bits <= 64;
  if (!direct) return readRGBA(tiff, h, sink);
  // Asks libtiff's JPEG codec to convert YCbCr to RGB. It must be set before strip or tile sizes
  // are read, since it changes the layout delivered.
  if (photometric == 6) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  std::vector<float> colours;
  if (photometric == 3) {
    // A palette of more than 16-bit indices has no table to select from.
    if (bits > 16) return kImgNotSupported;
    const size_t entries = size_t{1} << bits;
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // The three arrays belong to the libtiff handle; they are copied into colours while the lock
    // is held, and decoding then uses just the copy.
    std::lock_guard<std::mutex> hold(colourMapLock());
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return kImgReadError;
    colours.resize(entries * 3);
    for (size_t i = 0; i < entries; ++i) {
      colours[3 * i] = red[i] * (1.0f / 65535.0f);
      colours[3 * i + 1] = green[i] * (1.0f / 65535.0f);
      colours[3 * i + 2] = blue[i] * (1.0f / 65535.0f);
    }
  }
  sink->setResolution(static_cast<int>(h.width), static_cast<int>(h.height));
  if (sink->allocate() == 0) return kImgNoMemory;
  ImgErrorCode code;
  try {
    code = readDirect(tiff, h, photometric, orientation, separate, tiled, compression, colours, sink);
  } catch (ImgErrorCode thrown) {
    code = thrown;
  } catch (const std::bad_alloc&) {
    code = kImgNoMemory;
  }
  if (code != kImgNoError) sink->freeMem();
  return code;
}

}  // namespace

// info is filled even when the header is incomplete or decoding fails later. If the file cannot be
// opened, it is left alone.
ErrorCode LoadTIFFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  TiffCloser file{openTiff(fileName, "LoadTIFFile", &error)};
  if (file.tiff == nullptr) return error;
  ImageFileInfo record;
  memset(&record, 0, sizeof record);
  record.extra = 1;
  TiffHeader header;
  const bool read = readTIFHeader(file.tiff, &header, &record);
  if (info != nullptr) *info = record;
  if (!read) return makeImgError(kImgFormatError);
  return makeImgError(decodeTIF(file.tiff, header, sink));
}

ErrorCode LoadTIFHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  TiffCloser file{openTiff(fileName, "LoadTIFHeader", &error)};
  if (file.tiff == nullptr) return error;
  ImageFileInfo record;
  TiffHeader header;
  if (!readTIFHeader(file.tiff, &header, &record)) return makeImgError(kImgFormatError);
  if (info != nullptr) {
    info->width = record.width;
    info->height = record.height;
    info->bitsPerPixel = record.bitsPerPixel;
    info->channels = record.channels;
    info->bytesPerPixel = record.bytesPerPixel;
    info->sampleFormat = record.sampleFormat;
  }
  return ErrorCode();
}

int LoadTIFComment(const char* fileName, char* buffer, int bufferSize) {
  if (fileName == nullptr || buffer == nullptr || bufferSize <= 40) return 0;
  TiffCloser file{openTiff(fileName, "LoadTIFComment", nullptr)};
  if (file.tiff == nullptr) return 0;
  const char* description = nullptr;
  if (TIFFGetField(file.tiff, TIFFTAG_IMAGEDESCRIPTION, &description) != 1 || description == nullptr) return 0;
  // description belongs to the handle, which stays open until this call has returned.
  return findSHA1InText(description, buffer);
}

}  // namespace LmUtils
