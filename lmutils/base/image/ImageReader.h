// Image-file readers: the pixel receiver, the information record, the result codes and the shared file opening.
#pragma once
#include <cstdint>
#include <cstdio>

#include "lmutils/base/ErrorCode.h"

namespace LmUtils {

enum ImgErrorCode : int32_t {
  kImgNoError = 0,
  kImgCannotOpen = 1,
  kImgReadError = 2,
  kImgFormatError = 3,
  kImgNoMemory = 4,
  kImgNotSupported = 5,
  kImgInternalError = 6,
  kImgWriteError = 7,
};

const char* getImgErrorText(ImgErrorCode code);
// Empty for kImgNoError; otherwise a record without a source name carrying the code and its text.
ErrorCode makeImgError(ImgErrorCode code);

// Receives the decoded pixels; implemented by the caller.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  virtual void setResolution(int width, int height) = 0;
  // 0 means the pixels could not be had.
  virtual int allocate() = 0;
  // Drops partly filled pixels after a failed decode.
  virtual void freeMem() = 0;
  // Packed as alpha << 24 | red << 16 | green << 8 | blue; y = 0 is the top row.
  virtual void setPixel(int x, int y, uint32_t color) = 0;
  // Red, green, blue, alpha.
  virtual void setPixelFloat(int x, int y, const float* rgba) = 0;
};

struct ImageFileInfo {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t channels;
  int32_t bytesPerPixel;
  int32_t dataWindowX;
  int32_t dataWindowY;
  int32_t dataWindowWidth;
  int32_t dataWindowHeight;
  int32_t displayWindowX;
  int32_t displayWindowY;
  int32_t displayWindowWidth;
  int32_t displayWindowHeight;
  int32_t extra;
  int32_t sampleFormat;
};

ErrorCode LoadBMPFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadBMPHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadTGAFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadTGAHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadHDRFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadHDRHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadSGIFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadSGIHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadPICFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadPICHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadDDSFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadDDSHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadPSDHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadPNGFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadPNGHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadJPGFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadJPGHeader(const char* fileName, ImageFileInfo* info);
ErrorCode LoadTIFFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadTIFHeader(const char* fileName, ImageFileInfo* info);
// 1 when the ImageDescription holds a pixel digest, copied into buffer; 0 otherwise or on any failure.
int LoadTIFComment(const char* fileName, char* buffer, int bufferSize);
ErrorCode LoadEXRFile(const char* fileName, ImageSink* sink, ImageFileInfo* info);
ErrorCode LoadEXRHeader(const char* fileName, ImageFileInfo* info);
// 1 when the header holds a pixel digest, copied into buffer; 0 otherwise or on any failure.
int LoadEXRComment(const char* fileName, char* buffer, int bufferSize);

// Copies at most 40 characters after the last "SHA-1=" of text into buffer; 1 when found, else 0.
int findSHA1InText(const char* text, char* buffer);

using ImageFileReader = ErrorCode (*)(const char* fileName, ImageSink* sink, ImageFileInfo* info);
using ImageHeaderReader = ErrorCode (*)(const char* fileName, ImageFileInfo* info);
using ImageDigestReader = int (*)(const char* fileName, char* buffer, int bufferSize);

enum ImageFileType : int32_t {
  kImageBMP = 0,
  kImageEXR = 1,
  kImageHDR = 2,
  kImageJPEG = 3,
  kImagePIC = 4,
  kImagePNG = 5,
  kImageSGI = 6,
  kImageTGA = 7,
  kImageTIFF = 8,
  kImagePSD = 9,
  kImageDDS = 10,
};

struct ImageFormatEntry {
  char extensions[32];  // upper-case, with the dot, separated by "|"
  ImageFileReader fileReader;
  ImageHeaderReader headerReader;
  ImageDigestReader digestReader;
  int32_t type;
};
extern const ImageFormatEntry imageFormats[11];

// The row whose extension pattern holds the file name's extension, letter case ignored; null when none does.
const ImageFormatEntry* findImageFormat(const char* fileName);

struct ImageFileTypeEntry {
  char extensions[64];
  char description[128];
};
extern const ImageFileTypeEntry imageFileTypes[11];

namespace detail {
// Opens name with "rb", retrying while the open fails with EINVAL on a valid name (a file still being written
// by another program); on giving up, the result is an open error with where as its source.
FILE* openImageFile(const char* name, const char* where, ErrorCode* error);
// Clock and wait of the open retry; tests replace them.
extern uint32_t (*imageTickCount)();
extern void (*imageSleep)(uint32_t milliseconds);
extern FILE* (*imageOpen)(const char* name, const char* mode);
}  // namespace detail

}  // namespace LmUtils
