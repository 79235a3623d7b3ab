/*
 * Decodes DDS textures into an ImageSink as float RGBA. Both entry points go through load, which
 * opens the file, calls decodeDDS and turns a thrown DDSDecodeResult into an error code. decodeDDS
 * reads the header, fills the caller's info and, when there is a sink, hands over to one of three
 * decoders: decodeBlocks for DXT1 to DXT5, decodeMasked for pixels split by bit masks, decodeWide
 * for four channels of 16 or 32 bits. They read forward from where the header ended, so it must be
 * consumed first. One image of width by height is decoded; data stored after it is not read.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::ImageFile;
using detail::le16;
using detail::le32;

// The values index kCodes in load, so a new or moved entry needs the same change there.
enum DDSDecodeResult { kDDSOk = 0, kDDSReadError = 1, kDDSBadFile = 2, kDDSUnsupported = 3, kDDSNoSink = 4 };

constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kAlpha = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRGB = 0x40;
constexpr uint32_t kLuminance = 0x20000;

struct DDSHeader {
  uint32_t width;
  uint32_t height;
  uint32_t formatFlags;
  char fourCC[4];
  uint32_t bitCount;
  uint32_t redMask;
  uint32_t greenMask;
  uint32_t blueMask;
  uint32_t alphaMask;
};

// Fewer bytes than asked: a read error when the C library reports one, else the file ended early.
void readExact(FILE* file, void* data, size_t count) {
  if (fread(data, 1, count, file) != count) throw ferror(file) ? kDDSReadError : kDDSBadFile;
}

struct Rgba {
  float r, g, b, a;
};

// The 5-6-5 fields are not shifted down; each is divided by its own mask, which cancels its
// position. Red of 0x8000 gives 32768 / 63488, the same as 16 / 31, and a full field gives 1.
Rgba endpoint(uint16_t c) {
  return {static_cast<float>(c & 0xF800) * (1.0f / 63488.0f), static_cast<float>(c & 0x07E0) * (1.0f / 2016.0f),
          static_cast<float>(c & 0x001F) * (1.0f / 31.0f), 1.0f};
}

// The weights must add up to d for the result to stay between the two colours. Alpha is set to 1,
// not mixed.
Rgba mix(const Rgba& a, const Rgba& b, float wa, float wb, float d) {
  return {(wa * a.r + wb * b.r) / d, (wa * a.g + wb * b.g) / d, (wa * a.b + wb * b.b) / d, 1.0f};
}

void colourTable(const uint8_t* block, bool allowTransparent, Rgba* table) {
  const uint16_t c0 = le16(block);
  const uint16_t c1 = le16(block + 2);
  table[0] = endpoint(c0);
  table[1] = endpoint(c1);
  // Only DXT1 uses the order of the endpoints as a switch. With c0 <= c1, equal values included,
  // it has three colours and a transparent black; otherwise two blends at one and two thirds lie
  // between the endpoints. The other kinds carry alpha separately and take the four-colour form.
  if (c0 > c1 || !allowTransparent) {
    table[2] = mix(table[0], table[1], 2, 1, 3);
    table[3] = mix(table[0], table[1], 1, 2, 3);
  } else {
    table[2] = mix(table[0], table[1], 1, 1, 2);
    table[3] = {0, 0, 0, 0};
  }
}

void deliver(ImageSink* sink, int x, int y, const Rgba& c) {
  const float rgba[4] = {c.r, c.g, c.b, c.a};
  sink->setPixelFloat(x, y, rgba);
}

void decodeBlocks(FILE* file, ImageSink* sink, int width, int height, int kind) {
  // kind: 1 DXT1, 2 to 5 DXTn.
  const bool dxt1 = kind == 1;
  const bool explicitAlpha = kind == 2 || kind == 3;
  const bool premultiplied = kind == 2 || kind == 4;
  uint8_t block[16];
  // Blocks at the right and bottom edges are stored whole, so a width of 5 reads two blocks per
  // block row, and the texels outside the image are dropped below.
  for (int by = 0; by < height; by += 4) {
    for (int bx = 0; bx < width; bx += 4) {
      readExact(file, block, dxt1 ? 8 : 16);
      // In the 16-byte kinds the alpha half comes first and the colour half second.
      const uint8_t* colour = dxt1 ? block : block + 8;
      Rgba table[4];
      colourTable(colour, dxt1, table);
      const uint32_t indices = le32(colour + 4);
      float alphas[16];
      if (!dxt1) {
        if (explicitAlpha) {
          // Four bits per texel, low half of the byte first: texel 5 is the high half of block[2].
          for (int i = 0; i < 16; ++i) alphas[i] = static_cast<float>((block[i / 2] >> (4 * (i % 2))) & 0xF) / 15.0f;
        } else {
          const float a0 = block[0] / 255.0f;
          const float a1 = block[1] / 255.0f;
          float levels[8] = {a0, a1};
          // The order of the two alphas selects the ramp. A larger first value gives six steps
          // between them, so levels[2] is (6 * a0 + a1) / 7; otherwise there are four steps in
          // fifths, and the last two levels are exactly 0 and 1.
          if (block[0] > block[1]) {
            for (int i = 1; i <= 6; ++i) levels[i + 1] = (static_cast<float>(7 - i) * a0 + static_cast<float>(i) * a1) / 7.0f;
          } else {
            for (int i = 1; i <= 4; ++i) levels[i + 1] = (static_cast<float>(5 - i) * a0 + static_cast<float>(i) * a1) / 5.0f;
            levels[6] = 0.0f;
            levels[7] = 1.0f;
          }
          uint64_t bits = 0;
          // Joins bytes 2 to 7 into one 48-bit little-endian number, as the 3-bit indices cross
          // byte boundaries: texel 2 takes bits 6 to 8.
          for (int i = 5; i >= 0; --i) bits = bits << 8 | block[2 + i];
          for (int i = 0; i < 16; ++i) alphas[i] = levels[(bits >> (3 * i)) & 7];
        }
      }
      for (int i = 0; i < 16; ++i) {
        const int x = bx + i % 4;
        const int y = by + i / 4;
        if (x >= width || y >= height) continue;
        // Two bits per texel, lowest first and row by row: texel 5 is column 1, row 1 of the block
        // and uses bits 10 and 11.
        Rgba c = table[(indices >> (2 * i)) & 3];
        if (!dxt1) {
          c.a = alphas[i];
          // These kinds store colour already multiplied by alpha, so it is divided out. Near-zero
          // alpha leaves the colour as stored instead of dividing by zero.
          if (premultiplied && c.a > 0.000001f) {
            c.r /= c.a;
            c.g /= c.a;
            c.b /= c.a;
          }
        }
        deliver(sink, x, y, c);
      }
    }
  }
}

float halfToFloat(uint16_t h) {
  const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  if (exponent == 0) return sign * 0.0f;
  if (exponent == 31) return mantissa == 0 ? sign * std::numeric_limits<float>::infinity()
                                           : std::numeric_limits<float>::quiet_NaN();
  // The exponent is biased by 15 and the leading 1 is implied: 0xC100 has exponent 16 and mantissa
  // 256, giving -(1.25 * 2) = -2.5.
  return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
}

void decodeMasked(FILE* file, ImageSink* sink, int width, int height, const DDSHeader& h) {
  uint32_t redMask = h.redMask;
  uint32_t blueMask = h.blueMask;
  // Files with this 10-10-10-2 layout have red and blue exchanged; the swap works on local copies
  // since the header is const.
  if (h.bitCount == 32 && h.alphaMask == 0xC0000000u && h.greenMask == 0x000FFC00u) std::swap(redMask, blueMask);
  const bool colour = (h.formatFlags & (kRGB | kLuminance)) != 0;
  const bool luminance = (h.formatFlags & kLuminance) != 0;
  const bool alpha = (h.formatFlags & (kAlphaPixels | kAlpha)) != 0;
  // A mask of 0 would divide by zero.
  if ((colour && (redMask == 0 || (!luminance && (h.greenMask == 0 || blueMask == 0)))) ||
      (alpha && h.alphaMask == 0)) {
    throw kDDSBadFile;
  }
  // decodeDDS lets only 8, 16, 24 or 32 bits through to here, so this is 1 to 4 and fits raw.
  const size_t bytes = h.bitCount / 8;
  uint8_t raw[4];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      readExact(file, raw, bytes);
      uint32_t p = 0;
      for (size_t i = bytes; i-- > 0;) p = p << 8 | raw[i];
      // Channels the format lacks keep these values: an alpha-only image comes out black with its
      // own alpha, one without alpha opaque.
      Rgba c = {0, 0, 0, 1};
      if (colour) {
        // Dividing by the mask itself scales the field to 0..1 wherever it sits in the pixel, with
        // no shift needed.
        c.r = static_cast<float>(p & redMask) * (1.0f / static_cast<float>(redMask));
        if (luminance) {
          c.g = c.b = c.r;
        } else {
          c.g = static_cast<float>(p & h.greenMask) * (1.0f / static_cast<float>(h.greenMask));
          c.b = static_cast<float>(p & blueMask) * (1.0f / static_cast<float>(blueMask));
        }
      }
      if (alpha) c.a = static_cast<float>(p & h.alphaMask) * (1.0f / static_cast<float>(h.alphaMask));
      deliver(sink, x, y, c);
    }
  }
}

// code must be 36 (16-bit integers scaled to 0..1), 113 (half floats) or 116 (32-bit floats); the
// last branch takes whatever is not one of the first two.
void decodeWide(FILE* file, ImageSink* sink, int width, int height, uint32_t code) {
  const size_t bytes = code == 116 ? 16 : 8;
  uint8_t raw[16];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      readExact(file, raw, bytes);
      float v[4];
      for (int i = 0; i < 4; ++i) {
        if (code == 36) {
          v[i] = static_cast<float>(le16(raw + 2 * i)) * (1.0f / 65535.0f);
        } else if (code == 113) {
          v[i] = halfToFloat(le16(raw + 2 * i));
        } else {
          const uint32_t word = le32(raw + 4 * i);
          // Copies the bit pattern, where a cast would convert the integer's value.
          memcpy(&v[i], &word, 4);
        }
      }
      sink->setPixelFloat(x, y, v);
    }
  }
}

void decodeDDS(FILE* file, ImageSink* sink, ImageFileInfo* info) {
  // The 4-byte signature and the 124-byte header are read together, so the offsets below count
  // from the start of the file.
  uint8_t raw[128];
  readExact(file, raw, sizeof raw);
  const uint32_t headerSize = le32(raw + 4);
  if (memcmp(raw, "DDS ", 4) != 0 || (headerSize != 124 && headerSize != 0x20534444u) || le32(raw + 76) != 32) {
    throw kDDSBadFile;
  }
  DDSHeader h;
  h.height = le32(raw + 12);
  h.width = le32(raw + 16);
  h.formatFlags = le32(raw + 80);
  memcpy(h.fourCC, raw + 84, 4);
  h.bitCount = le32(raw + 88);
  h.redMask = le32(raw + 92);
  h.greenMask = le32(raw + 96);
  h.blueMask = le32(raw + 100);
  h.alphaMask = le32(raw + 104);
  // Sizes that are 0 or do not fit a signed coordinate.
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) throw kDDSBadFile;
  if (le32(raw + 8) == 4 && memcmp(h.fourCC, "DX10", 4) == 0) {
    uint8_t extension[20];
    readExact(file, extension, sizeof extension);
  }
  int channels = ((h.formatFlags & (kAlphaPixels | kAlpha)) != 0 ? 1 : 0) + ((h.formatFlags & kRGB) != 0 ? 3 : 0) +
                 ((h.formatFlags & kLuminance) != 0 ? 1 : 0);
  // The lower bound covers block formats that set none of these flags, and keeps the division for
  // bytesPerPixel from dividing by zero.
  channels = std::clamp(channels, 1, 4);
  // Filled before the pixel format is checked, so a header-only load can succeed on a format that
  // the full load refuses.
  if (info != nullptr) {
    info->width = static_cast<int32_t>(h.width);
    info->height = static_cast<int32_t>(h.height);
    info->channels = channels;
    info->bitsPerPixel = static_cast<int32_t>(h.bitCount);
    info->bytesPerPixel = static_cast<int32_t>(h.bitCount / static_cast<uint32_t>(channels));
  }
  if (sink == nullptr) return;
  const int width = static_cast<int>(h.width);
  const int height = static_cast<int>(h.height);
  int kind = 0;
  // A DXT code wins over the mask flags: kind stays nonzero and the bit count is not checked.
  if (memcmp(h.fourCC, "DXT", 3) == 0 && h.fourCC[3] >= '1' && h.fourCC[3] <= '5') kind = h.fourCC[3] - '0';
  const bool masked = (h.formatFlags & (kRGB | kLuminance | kAlphaPixels | kAlpha)) != 0;
  const uint32_t code = le32(raw + 84);
  if (kind == 0) {
    if (masked) {
      if (h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32) throw kDDSUnsupported;
    } else if ((h.formatFlags & kFourCC) == 0 || (code != 36 && code != 113 && code != 116)) {
      throw kDDSUnsupported;
    }
  }
  // The pixel data the size claims must be stored before the sink makes room for it; short data is what the
  // decoders would meet at the file's end.
  const uint64_t blocks = (static_cast<uint64_t>(width) + 3) / 4 * ((static_cast<uint64_t>(height) + 3) / 4);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Partial blocks count as whole ones: 5 by 5 texels in DXT1 are 2 * 2 blocks of 8 bytes, 32 in
  // all.
  const uint64_t needed = kind != 0 ? blocks * (kind == 1 ? 8 : 16)
                          : masked ? pixels * (h.bitCount / 8)
                                   : pixels * (code == 116 ? 16 : 8);
  if (detail::bytesLeft(file) < needed) throw kDDSBadFile;
  sink->setResolution(width, height);
  if (sink->allocate() == 0) throw kDDSNoSink;
  if (kind != 0) {
    decodeBlocks(file, sink, width, height, kind);
  } else if (masked) {
    decodeMasked(file, sink, width, height, h);
  } else {
    decodeWide(file, sink, width, height, code);
  }
}

ErrorCode load(const char* fileName, const char* where, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, where, &error));
  if (file.get() == nullptr) return error;
  static constexpr ImgErrorCode kCodes[] = {kImgNoError, kImgReadError, kImgFormatError, kImgNotSupported,
                                            kImgInternalError};
  try {
    // Only DDSDecodeResult is caught here; an exception of another type passes on to the caller.
    decodeDDS(file.get(), sink, info);
  } catch (DDSDecodeResult result) {
    return makeImgError(kCodes[result]);
  }
  return ErrorCode();
}

}  // namespace

ErrorCode LoadDDSFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  return load(fileName, "LoadDDSFile", sink, info);
}

ErrorCode LoadDDSHeader(const char* fileName, ImageFileInfo* info) {
  // The null sink makes decodeDDS return once info is filled, before it looks at the pixel data.
  return load(fileName, "LoadDDSHeader", nullptr, info);
}

}  // namespace LmUtils
