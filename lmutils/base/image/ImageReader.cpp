/*
 * Holds what the image readers share: error texts, the digest search, the tables of formats and
 * the opening of files. findImageFormat picks a row of imageFormats by file extension, and that
 * row carries the functions which load the image, read its header or fetch its digest.
 * openImageFile retries opens that fail in one particular way, and reaches clock, wait and open
 * through function pointers that can be replaced.
 */
#include "lmutils/base/image/ImageReader.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "lmutils/base/SystemUtils.h"
#include "platform/win32/Threads.h"
#include "platform/win32/TimeApi.h"
#include "platform/win32/WinError.h"

namespace LmUtils {

const char* getImgErrorText(ImgErrorCode code) {
  switch (code) {
    case kImgNoError: return "no error";
    case kImgCannotOpen: return "cannot open file";
    case kImgReadError: return "error reading file";
    case kImgFormatError: return "error in file format";
    case kImgNoMemory: return "cannot allocate memory";
    case kImgNotSupported: return "format is not supported";
    case kImgInternalError: return "internal error";
    case kImgWriteError: return "error writing file";
  }
  return "unknown error";
}

ErrorCode makeImgError(ImgErrorCode code) {
  // Lets a reader pass its final code through here whether it succeeded or not, as loadPNG does.
  if (code == kImgNoError) return ErrorCode();
  return ErrorCode(nullptr, code, "%s", getImgErrorText(code));
}

// The buffer needs room for 41 characters and is left alone when nothing is found. Searching from
// the end makes the last key win; a text shorter than the key starts below zero and skips the
// loop. The characters copied are not checked to be hex digits.
int findSHA1InText(const char* text, char* buffer) {
  if (text == nullptr) return 0;
  static constexpr char kKey[] = "SHA-1=";
  const long length = static_cast<long>(strlen(text));
  for (long at = length - 6; at >= 0; --at) {
    if (memcmp(text + at, kKey, 6) != 0) continue;
    const char* from = text + at + 6;
    int n = 0;
    while (n < 40 && from[n] != 0) {
      buffer[n] = from[n];
      ++n;
    }
    buffer[n] = 0;
    return 1;
  }
  return 0;
}

const ImageFileTypeEntry imageFileTypes[11] = {
    {"png", "Portable Network Graphics (*.png)"},
    {"bmp", "Windows bitmap (*.bmp)"},
    {"tga", "Targa image file (*.tga)"},
    {"hdr", "Radiance High-Dynamic Range image (*.hdr)"},
    {"sgi;rgb;rgba", "Silicon Graphics (*.sgi *.rgb *.rgba)"},
    {"jpg;jpeg", "JPEG image file (*.jpg *.jpeg)"},
    {"exr", "OpenEXR image file (*.exr)"},
    {"pic", "Softimage PICT file (*.pic)"},
    {"tif;tiff;tx;tex", "Tagged image file format (*.tif *.tiff)"},
    {"psd", "Photoshop (*.psd)"},
    {"lmimg", "Lumo image file (*.lmimg)"},
};

// The rows follow neither the order of imageFileTypes nor the values of ImageFileType, so an index
// must not be carried from one to the other. A null function means that the operation is not
// offered: a PSD file has a header reader but no file reader, so test before calling.
const ImageFormatEntry imageFormats[11] = {
    {".PNG", LoadPNGFile, LoadPNGHeader, nullptr, kImagePNG},
    {".TGA", LoadTGAFile, LoadTGAHeader, nullptr, kImageTGA},
    {".JPG|.JPEG|.JPE", LoadJPGFile, LoadJPGHeader, nullptr, kImageJPEG},
    {".BMP", LoadBMPFile, LoadBMPHeader, nullptr, kImageBMP},
    {".EXR", LoadEXRFile, LoadEXRHeader, LoadEXRComment, kImageEXR},
    {".HDR", LoadHDRFile, LoadHDRHeader, nullptr, kImageHDR},
    {".SGI|.RGB|.RGBA", LoadSGIFile, LoadSGIHeader, nullptr, kImageSGI},
    {".PIC", LoadPICFile, LoadPICHeader, nullptr, kImagePIC},
    {".TIF|.TIFF", LoadTIFFile, LoadTIFHeader, LoadTIFComment, kImageTIFF},
    {".PSD", nullptr, LoadPSDHeader, nullptr, kImagePSD},
    {".DDS", LoadDDSFile, LoadDDSHeader, nullptr, kImageDDS},
};

const ImageFormatEntry* findImageFormat(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  const char* dot = strrchr(fileName, '.');
  // The last dot may belong to a directory, as in "a.b/file"; such a name has no extension.
  if (dot == nullptr || strchr(dot, '/') != nullptr || strchr(dot, '\\') != nullptr) return nullptr;
  const size_t length = strlen(dot);
  for (const ImageFormatEntry& entry : imageFormats) {
    for (const char* part = entry.extensions; *part != 0;) {
      const char* end = strchr(part, '|');
      const size_t partLength = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
      // Comparing the lengths first keeps ".TIF" from matching a mere prefix of ".TIFF".
      if (partLength == length && strncasecmp(part, dot, length) == 0) return &entry;
      if (end == nullptr) break;
      part = end + 1;
    }
  }
  return nullptr;
}

namespace detail {

uint32_t (*imageTickCount)() = [] { return static_cast<uint32_t>(GetTickCount()); };
void (*imageSleep)(uint32_t) = [](uint32_t ms) { Sleep(ms); };
FILE* (*imageOpen)(const char*, const char*) = fopenUtf8;

FILE* openImageFile(const char* name, const char* where, ErrorCode* error) {
  static constexpr int kAttempts = 10;
  int lastErrno = 0;
  uint32_t lastError = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Both error values are cleared so that what is read after the call comes from this attempt.
    errno = 0;
    SetLastError(0);
    FILE* file = imageOpen(name, "rb");
    if (file != nullptr) return file;
    // Saved at once, since the clock and the wait may change them before the final message is
    // made.
    lastErrno = errno;
    lastError = GetLastError();
    // Other failures, such as a missing file, would not go away by waiting.
    if (lastErrno != EINVAL || lastError == ERROR_INVALID_NAME) break;
    // Between 304 and 5000 ms, varied by the clock so that several readers do not retry in step.
    const uint32_t waitMs = (5000000u - (imageTickCount() % 1000u) * 4700u) / 1000u;
    // A clock remainder of 0 waits 5000 ms, 500 waits 2650 ms and 999 waits 304 ms.
    imageSleep(waitMs);
  }
  *error = ErrorCode(where, kImgCannotOpen, "Failed to open file: %i (%i)", lastErrno, static_cast<int>(lastError));
  return nullptr;
}

}  // namespace detail
}  // namespace LmUtils
