/*
 * Decodes JPEG files through libjpeg, into an ImageSink or just into an ImageFileInfo. loadJPG
 * opens the file, installs the error manager and arms the jump buffer before the decompressor is
 * created; decodeJPG then runs the library from the header to the last scanline. A fatal library
 * error does not return: onJPEGError frees the decompressor and jumps back into loadJPG, which
 * reports a format error. Failures that decodeJPG finds itself come back as codes.
 */
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::ImageFile;

// The library's error manager, then where its error exit jumps back to.
struct JPEGErrorManager {
  // Must stay the first member, because onJPEGError casts the library's pointer to it back to the
  // whole structure.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// The library expects this handler not to return. The decompressor is destroyed before the jump,
// so loadJPG has only its own file left to close.
[[noreturn]] void onJPEGError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JPEGErrorManager*>(info->err);
  jpeg_destroy(info);
  longjmp(errors->jump, 1);
}

// Runs after the jump buffer is armed: holds no object with a destructor, as a long jump may leave it.
ImgErrorCode decodeJPG(jpeg_decompress_struct* jpeg, ImageSink* sink, ImageFileInfo* info) {
  jpeg_read_header(jpeg, TRUE);
  if (sink == nullptr) {
    if (info != nullptr) {
      info->width = static_cast<int32_t>(jpeg->image_width);
      info->height = static_cast<int32_t>(jpeg->image_height);
      // The header-only path reports four floats a pixel whatever the file holds. The loading path
      // below uses the real count: three components give 24 bits and 12 bytes.
      info->channels = 4;
      info->bitsPerPixel = 128;
      info->bytesPerPixel = 16;
    }
    jpeg_destroy_decompress(jpeg);
    return kImgNoError;
  }
  jpeg_start_decompress(jpeg);
  const int components = jpeg->output_components;
  if (info != nullptr) {
    info->width = static_cast<int32_t>(jpeg->image_width);
    info->height = static_cast<int32_t>(jpeg->image_height);
    info->channels = components;
    info->bitsPerPixel = components * 8;
    info->bytesPerPixel = components * 4;
  }
  ImgErrorCode code = kImgNoError;
  if (components != 1 && components != 3 && components != 4) {
    code = kImgFormatError;
  } else {
    const int width = static_cast<int>(jpeg->output_width);
    // The row comes from the library's image pool, so it is released with the decompressor, also
    // after an error jump that runs no cleanup here.
    JSAMPARRAY row = (*jpeg->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(jpeg), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(components) * jpeg->output_width, 1);
    sink->setResolution(width, static_cast<int>(jpeg->output_height));
    if (sink->allocate() == 0) {
      code = kImgNoMemory;
    } else {
      while (jpeg->output_scanline < jpeg->output_height) {
        jpeg_read_scanlines(jpeg, row, 1);
        // The counter has already moved past the row just read: it is 1 after the first one, which
        // is y 0.
        const int y = static_cast<int>(jpeg->output_scanline) - 1;
        const JSAMPLE* p = row[0];
        for (int x = 0; x < width; ++x, p += components) {
          uint32_t color;
          if (components == 4) {
            color = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                    static_cast<uint32_t>(p[1]) << 8 | p[2];
          } else if (components == 3) {
            color = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
          } else {
            // The multiplication repeats the grey byte in all three colours: 0x80 becomes
            // 0xFF808080.
            color = 0xFF000000u | p[0] * 0x010101u;
          }
          sink->setPixel(x, y, color);
        }
      }
    }
  }
  // Finishing is an error for the library while scanlines are still unread, so a decode that
  // stopped early is aborted instead.
  if (code == kImgNoError) {
    jpeg_finish_decompress(jpeg);
  } else {
    jpeg_abort_decompress(jpeg);
  }
  jpeg_destroy_decompress(jpeg);
  return code;
}

ErrorCode loadJPG(const char* fileName, const char* where, ImageSink* sink, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, where, &error));
  if (file.get() == nullptr) return error;
  jpeg_decompress_struct jpeg;
  JPEGErrorManager errors;
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onJPEGError;
  // Armed before the decompressor is created, as creating it can already raise an error. A
  // non-zero result means that onJPEGError jumped here.
  if (setjmp(errors.jump) != 0) return makeImgError(kImgFormatError);
  jpeg_CreateDecompress(&jpeg, 62, sizeof jpeg);
  jpeg_stdio_src(&jpeg, file.get());
  const ImgErrorCode code = decodeJPG(&jpeg, sink, info);
  if (code == kImgNoError) return ErrorCode();
  // These two keep an empty message.
  return ErrorCode(nullptr, code, "%s", "");
}

}  // namespace

ErrorCode LoadJPGFile(const char* fileName, ImageSink* sink, ImageFileInfo* info) {
  return loadJPG(fileName, "LoadJPGFile", sink, info);
}

ErrorCode LoadJPGHeader(const char* fileName, ImageFileInfo* info) {
  return loadJPG(fileName, "LoadJPGHeader", nullptr, info);
}

}  // namespace LmUtils
