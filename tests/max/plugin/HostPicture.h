#pragma once
// A picture the host program wrote, read back as packed pixels (alpha << 24 | red << 16 | green << 8 | blue),
// rows from the top.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "lmutils/base/image/ImageReader.h"

namespace HostScript {

class Picture : public LmUtils::ImageSink {
 public:
  void setResolution(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    pixels.assign(static_cast<size_t>(width) * height, 0u);
    return 1;
  }
  void freeMem() override { pixels.clear(); }
  void setPixel(int x, int y, uint32_t color) override { pixels[static_cast<size_t>(y) * width + x] = color; }
  void setPixelFloat(int, int, const float*) override {}

  // False when the file is missing, unreadable or empty.
  bool read(const std::filesystem::path& file) {
    LmUtils::ImageFileInfo info{};
    return LmUtils::LoadPNGFile(file.string().c_str(), this, &info).head == nullptr && !pixels.empty();
  }

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 255); }
  int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 255); }
  int blue(int x, int y) const { return static_cast<int>(at(x, y) & 255); }
  double brightness(int x, int y) const { return (red(x, y) + green(x, y) + blue(x, y)) / 3.0; }

  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

}  // namespace HostScript
