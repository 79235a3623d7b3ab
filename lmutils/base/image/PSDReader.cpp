/*
 * Checks the fixed 26-byte header at the start of a Photoshop document and reports the image's
 * size, without decoding pixels. The parser answers with its own result codes, which are mapped to
 * the library's image errors on the way out.
 */
#include <cstring>

#include "lmutils/base/image/ImageFileIO.h"
#include "lmutils/base/image/ImageReader.h"

namespace LmUtils {
namespace {

using detail::be16;
using detail::be32;
using detail::ImageFile;

enum PSDResult { kPSDOk = 0, kPSDCannotOpen, kPSDReadError, kPSDWriteError, kPSDFormatError, kPSDNotSupported,
                 kPSDInternalError };

// Values without a case become kImgNoError, so a new failure code needs its own case here.
ImgErrorCode toImgError(int result) {
  switch (result) {
    case kPSDCannotOpen: return kImgCannotOpen;
    case kPSDReadError: return kImgReadError;
    case kPSDWriteError: return kImgWriteError;
    case kPSDFormatError: return kImgFormatError;
    case kPSDNotSupported: return kImgNotSupported;
    case kPSDInternalError: return kImgInternalError;
    default: return kImgNoError;
  }
}

int readPSDHeader(ImageFile& file, ImageFileInfo* info) {
  uint8_t raw[26];
  // A short header cannot pass the checks below.
  if (!file.read(raw, sizeof raw)) return kPSDFormatError;
  const int version = be16(raw + 4);
  const int channels = be16(raw + 12);
  const uint32_t height = be32(raw + 14);
  const uint32_t width = be32(raw + 18);
  const int depth = be16(raw + 22);
  const int mode = be16(raw + 24);
  // Sizes are compared unsigned, so huge values are refused before the casts to int32_t below.
  // Bytes 6 to 11 are not looked at.
  const bool accepted = memcmp(raw, "8BPS", 4) == 0 && version == 1 && height >= 1 && height <= 30000 &&
                        width >= 1 && width <= 30000 && channels >= 1 && channels <= 56 &&
                        (depth == 1 || depth == 8 || depth == 16 || depth == 32) && mode <= 9 && mode != 5 &&
                        mode != 6;
  if (!accepted) return kPSDFormatError;
  if (info != nullptr) {
    info->width = static_cast<int32_t>(width);
    info->height = static_cast<int32_t>(height);
    // These describe a four-channel, 8-bit pixel rather than the file's own layout: a 16-bit CMYK
    // document also reports 32 bits and 4 channels.
    info->bitsPerPixel = 32;
    info->channels = 4;
    info->bytesPerPixel = 4;
  }
  return kPSDOk;
}

}  // namespace

ErrorCode LoadPSDHeader(const char* fileName, ImageFileInfo* info) {
  ErrorCode error;
  ImageFile file(detail::openImageFile(fileName, "LoadPSDHeader", &error));
  if (file.get() == nullptr) return makeImgError(toImgError(kPSDCannotOpen));
  return makeImgError(toImgError(readPSDHeader(file, info)));
}

}  // namespace LmUtils
