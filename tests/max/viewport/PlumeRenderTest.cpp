// The plume of the examples rendered through the host program's render function, as a user renders it: the
// picture is read back and judged by where the smoke is dense and what the background keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "lmutils/base/image/ImageReader.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// Packed pixels of a picture, rows from the top.
class PlumePicture : public LmUtils::ImageSink {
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

  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 255); }
  int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 255); }
  int blue(int x, int y) const { return static_cast<int>(at(x, y) & 255); }
  double brightness(int x, int y) const { return (red(x, y) + green(x, y) + blue(x, y)) / 3.0; }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

bool readPlumePicture(const std::filesystem::path& file, PlumePicture& picture) {
  LmUtils::ImageFileInfo info{};
  const LmUtils::ErrorCode error = LmUtils::LoadPNGFile(file.string().c_str(), &picture, &info);
  return error.head == nullptr && !picture.pixels.empty();
}

TEST(PlumeRender, TheSimulatedPlumeRendersDenseInItsMiddleOnATransparentBackground) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-plume-render");
  std::ifstream example(fs::path(KYX_EXAMPLES_DIR) / "plume.ms");
  std::stringstream script;
  script << example.rdbuf();
  // A camera looking at the grid's side from the front, one omni light.
  script << "c = Freecamera pos:[0,-90,24] dir:[0,-1,0]\n"
            "o = Omnilight pos:[60,-60,60]\n"
            "render camera:c frame:30 outputwidth:160 outputheight:120 "
            "outputfile:\"C:\\\\pics\\\\smoke.png\" vfb:false\n"
            "sim.earg = 1\n"
            "sim.blackbody = 1\n"
            "render camera:c frame:30 outputwidth:160 outputheight:120 "
            "outputfile:\"C:\\\\pics\\\\fire.png\" vfb:false\n"
            "print \"rendered\"\n";
  const fs::path file = root.path / "plume_render.ms";
  std::ofstream(file) << script.str();
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "\"rendered\"");

  PlumePicture smoke;
  ASSERT_TRUE(readPlumePicture(root.path / "pics" / "smoke.png", smoke));
  ASSERT_EQ(smoke.width, 160);
  ASSERT_EQ(smoke.height, 120);
  for (int corner : {0, 1, 2, 3})
    EXPECT_EQ(smoke.alpha(corner & 1 ? smoke.width - 1 : 0, corner & 2 ? smoke.height - 1 : 0), 0) << corner;
  // The plume's extent: every column and row that holds some of it.
  int left = smoke.width, right = -1, top = smoke.height, bottom = -1;
  for (int y = 0; y < smoke.height; ++y)
    for (int x = 0; x < smoke.width; ++x)
      if (smoke.alpha(x, y) > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(right - left, 8) << "no plume in the picture";
  const int centre = (left + right) / 2;
  const int quarter = (right - left) / 4;
  auto upperHalfMean = [&](int x) {
    double sum = 0.0;
    int rows = 0;
    for (int y = top; y <= (top + bottom) / 2; ++y, ++rows) sum += smoke.brightness(x, y);
    return sum / rows;
  };
  EXPECT_GT(upperHalfMean(centre), upperHalfMean(centre - quarter));
  EXPECT_GT(upperHalfMean(centre), upperHalfMean(centre + quarter));

  // A black body glows red before it glows blue.
  PlumePicture fire;
  ASSERT_TRUE(readPlumePicture(root.path / "pics" / "fire.png", fire));
  int bx = 0, by = 0;
  for (int y = 0; y < fire.height; ++y)
    for (int x = 0; x < fire.width; ++x)
      if (fire.brightness(x, y) > fire.brightness(bx, by)) bx = x, by = y;
  ASSERT_GT(fire.brightness(bx, by), 0.0);
  // The plume peaks at 900 K, where the default fire's colour is about (1, 0.13, 0.01): red leads green by
  // nearly the fire's whole share of the pixel, a few levels of the picture's 255, while green leads blue by an
  // eighth of that, less than one level, so those two may round alike.
  EXPECT_GT(fire.red(bx, by), fire.green(bx, by)) << bx << "," << by;
  EXPECT_GE(fire.green(bx, by), fire.blue(bx, by)) << bx << "," << by;
}

}  // namespace
