/*
 * Decodes PNG files through libpng, into an ImageSink or just into an ImageFileInfo. loadPNG opens
 * the file, has start check the signature and create the library's structures, arms the jump
 * buffer and then runs decodeRows or decodeHeader, depending on whether there is a sink. A libpng
 * error during decoding leaves its message in the PNGErrorContext and jumps back to loadPNG, whose
 * return destroys the structures and closes the file. Failures found by the code here travel as
 * plain codes instead.
 */
#include <png.h>

#include <csetjmp>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::ImageFile;

// libpng reports its failures here and jumps back into the reader.
struct PNGErrorContext {
  ErrorCode error;
  jmp_buf jump;
};

// libpng expects this handler not to return. Its failures all carry kImgInternalError with the
// library's own message, whatever went wrong.
[[noreturn]] void onPNGError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PNGErrorContext*>(png_get_error_ptr(png));
  context->error = ErrorCode(nullptr, kImgInternalError, "%s", message);
  longjmp(context->jump, 1);
}

// Returns 0 for a type not listed, which both callers report as not supported.
int channelsOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// Structures of one read, destroyed on every path out.
struct PNGRead {
  // The pointers start as null so that the destructor copes with a start that stopped halfway.
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;
  ~PNGRead() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end != nullptr ? &end : nullptr);
  }
};

ImgErrorCode start(ImageFile& file, PNGRead& read, PNGErrorContext& context) {
  png_byte signature[8] = {};
  const size_t got = fread(signature, 1, 8, file.get());
  if (got < 8 || png_sig_cmp(signature, 0, 8) != 0) return kImgFormatError;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPNGError, nullptr);
  if (read.png == nullptr) return kImgInternalError;
  png_init_io(read.png, file.get());
  // The signature was read directly from the file, so libpng must be told that those 8 bytes are
  // gone; otherwise it would look for the signature in the bytes that follow.
  png_set_sig_bytes(read.png, 8);
  read.info = png_create_info_struct(read.png);
  read.end = png_create_info_struct(read.png);
  if (read.info == nullptr || read.end == nullptr) return kImgInternalError;
  return kImgNoError;
}

// Runs after the jump buffer is armed: holds no object with a destructor, as a long jump may leave it.
ImgErrorCode decodeRows(PNGRead& read, ImageSink* sink, ImageFileInfo* info) {
  // Reads the whole image into memory owned by read.info. The transforms turn samples of 1, 2 or 4
  // bits into whole bytes, palette entries into colours and transparency data into an alpha
  // channel, and the info queried below describes the result. So the loops only meet 8-bit and
  // 16-bit samples.
  png_read_png(read.png, read.info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
  const int width = static_cast<int>(png_get_image_width(read.png, read.info));
  const int height = static_cast<int>(png_get_image_height(read.png, read.info));
  const int bitDepth = png_get_bit_depth(read.png, read.info);
  const int channels = channelsOf(png_get_color_type(read.png, read.info));
  if (channels == 0) return kImgNotSupported;
  const int bytesPerPixel = channels * bitDepth / 8;
  sink->setResolution(width, height);
  if (sink->allocate() == 0) return kImgNoMemory;
  png_bytepp rows = png_get_rows(read.png, read.info);
  const int decodedChannels = png_get_channels(read.png, read.info);
  // The array v and the cases below provide for one to four samples a pixel.
  if (decodedChannels < 1 || decodedChannels > 4) return kImgNotSupported;
  for (int y = 0; y < height; ++y) {
    const png_byte* row = rows[y];
    for (int x = 0; x < width; ++x) {
      if (bitDepth == 16) {
        const png_byte* p = row + static_cast<size_t>(x) * decodedChannels * 2;
        float v[4];
        // The 16-bit samples are stored high byte first and scaled to the range 0 to 1: 0x8000
        // becomes about 0.5.
        for (int c = 0; c < decodedChannels; ++c) v[c] = static_cast<float>(p[2 * c] << 8 | p[2 * c + 1]) * (1.0f / 65535.0f);
        // Starts as opaque grey, which is complete for one channel; more channels replace alpha or
        // the other colours.
        float rgba[4] = {v[0], v[0], v[0], 1.0f};
        if (decodedChannels == 2) rgba[3] = v[1];
        if (decodedChannels >= 3) {
          rgba[1] = v[1];
          rgba[2] = v[2];
        }
        if (decodedChannels == 4) rgba[3] = v[3];
        sink->setPixelFloat(x, y, rgba);
      } else {
        const png_byte* p = row + static_cast<size_t>(x) * decodedChannels;
        uint32_t color = 0;
        switch (decodedChannels) {
          case 1: color = 0xFF000000u | p[0] * 0x010101u; break;
          // Grey 0x40 with alpha 0x80 becomes 0x80404040.
          case 2: color = static_cast<uint32_t>(p[1]) << 24 | p[0] * 0x010101u; break;
          case 3: color = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; break;
          default:
            color = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                    static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        sink->setPixel(x, y, color);
      }
    }
  }
  // Filled only after the last row, so a failed decode leaves the caller's record unchanged.
  if (info != nullptr) {
    info->width = width;
    info->height = height;
    info->bitsPerPixel = bitDepth * decodedChannels;
    info->channels = channels;
    info->bytesPerPixel = bytesPerPixel;
  }
  return kImgNoError;
}

// Reads the chunks before the image data and applies no transforms, so the values are those stored
// in the file: 8-bit RGB gives 24 bits and 3 bytes.
ImgErrorCode decodeHeader(PNGRead& read, ImageFileInfo* info) {
  png_read_info(read.png, read.info);
  const int channels = channelsOf(png_get_color_type(read.png, read.info));
  if (channels == 0) return kImgNotSupported;
  const int bitDepth = png_get_bit_depth(read.png, read.info);
  if (info != nullptr) {
    info->width = static_cast<int32_t>(png_get_image_width(read.png, read.info));
    info->height = static_cast<int32_t>(png_get_image_height(read.png, read.info));
    info->bitsPerPixel = bitDepth * channels;
    info->channels = channels;
    info->bytesPerPixel = bitDepth * channels / 8;
  }
  return kImgNoError;
}

ErrorCode loadPNG(const char* fileName, const char* where, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, where, &error));
  if (file.get() == nullptr) return error;
  PNGErrorContext context;
  PNGRead read;
  ImgErrorCode code = start(file, read, context);
  if (code != kImgNoError) return makeImgError(code);
  // Reached a second time, with a non-zero result, when onPNGError jumps. context and read are
  // declared above it, so they still exist then and are destroyed on return.
  if (setjmp(context.jump) != 0) return context.error;
  code = sink != nullptr ? decodeRows(read, sink, info) : decodeHeader(read, info);
  return makeImgError(code);
}

}  // namespace

ErrorCode LoadPNGFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  return loadPNG(fileName, "LoadPNGFile", sink, info);
}

// With a null sink loadPNG takes the decodeHeader path and no pixels are decoded.
ErrorCode LoadPNGHeader(const char* fileName, ImageFileInfo* info) {
  return loadPNG(fileName, "LoadPNGHeader", nullptr, info);
}

}  // namespace LmUtils
