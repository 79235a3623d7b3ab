// libFuzzer target: one image reader (chosen at build time by KYX_IMAGE_READER) on mutated image files. Every
// input is written to a file of its own, read whole into a sink that touches every pixel, and read header-only;
// the file is removed again at once.
//
// Two settings per format (fuzz/CMakeLists.txt): KYX_IMAGE_MAX_PIXELS, the largest image the sink takes (a file
// that declares a larger one is still handed to the reader, which must refuse it cheaply when the sink does),
// and KYX_IMAGE_HEADER_FIRST, for formats whose three readers open the file and parse its header the same way
// first: the header is read first, and only a file whose header reads is read whole and for its digest.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lmutils/base/image/ImageReader.h"

namespace {

#ifndef KYX_IMAGE_MAX_PIXELS
#define KYX_IMAGE_MAX_PIXELS (int64_t(1) << 20)
#endif
#ifndef KYX_IMAGE_HEADER_FIRST
#define KYX_IMAGE_HEADER_FIRST 0
#endif

// Sizes a mutated header can make as large as the address space: past this the sink refuses the pixels, so the
// fuzzer tests the readers' checks rather than the time taken to walk an enormous image.
const int64_t kMaxPixels = KYX_IMAGE_MAX_PIXELS;

class TouchingSink : public LmUtils::ImageSink {
 public:
  void setResolution(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override { return width >= 0 && height >= 0 && int64_t(width) * height <= kMaxPixels ? 1 : 0; }
  void freeMem() override {}
  void setPixel(int x, int y, uint32_t color) override { check(x, y, float(color)); }
  void setPixelFloat(int x, int y, const float* rgba) override { check(x, y, rgba[0] + rgba[1] + rgba[2] + rgba[3]); }

 private:
  void check(int x, int y, float value) {
    if (x < 0 || y < 0 || x >= width || y >= height) __builtin_trap();
    volatile float keep = value;
    (void)keep;
  }
  int width = 0;
  int height = 0;
};

std::string inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-image-" + std::to_string(getpid()) + "." KYX_IMAGE_EXTENSION;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LmUtils::detail::imageSleep = [](uint32_t) {};
  const std::string path = inputPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  const LmUtils::ImageFormatEntry* format = LmUtils::findImageFormat(path.c_str());
  if (format != nullptr) {
    bool header = true;
    if (KYX_IMAGE_HEADER_FIRST) {
      LmUtils::ImageFileInfo info;
      header = format->headerReader(path.c_str(), &info).head == nullptr;
    }
    if (header && format->fileReader != nullptr) {
      TouchingSink sink;
      LmUtils::ImageFileInfo info;
      format->fileReader(path.c_str(), &sink, &info);
    }
    if (!KYX_IMAGE_HEADER_FIRST) {
      LmUtils::ImageFileInfo info;
      format->headerReader(path.c_str(), &info);
    }
    if (header && format->digestReader != nullptr) {
      char buffer[64];
      format->digestReader(path.c_str(), buffer, sizeof buffer);
    }
  }
  remove(path.c_str());
  return 0;
}
