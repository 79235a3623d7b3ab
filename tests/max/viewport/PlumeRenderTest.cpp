// The plume of the examples rendered through the host program's render function, as a user renders it: the
// picture is read back and judged by where the smoke is dense and what the background keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// The plume simulated and rendered once for the tests below, by one script: the smoke as it is, the smoke
// with a render cutter over the grid's left half (x < 0) and without the source ball, then the fire in
// black-body colours.
class PlumeRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    root = new HostScript::TempRoot("kyx-plume-render");
    std::stringstream script;
    script << HostScript::example("plume.ms");
    // A camera looking at the grid's side from the front, one omni light.
    script << "c = Freecamera pos:[0,-90,24] dir:[0,-1,0]\n"
              "o = Omnilight pos:[60,-60,60]\n"
              "render camera:c frame:30 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\smoke.png\" vfb:false\n"
              "b = Box width:40 length:60 height:200 pos:[-20,0,-50]\n"
              "b.renderable = false\n"
              "ball.renderable = false\n"
              "sim.usegizmo = true\n"
              "sim.gizmo = b\n"
              "render camera:c frame:30 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\cut.png\" vfb:false\n"
              "sim.usegizmo = false\n"
              "ball.renderable = true\n"
              "sim.earg = 1\n"
              "sim.blackbody = 1\n"
              "render camera:c frame:30 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\fire.png\" vfb:false\n"
              "print \"rendered\"\n";
    const fs::path file = root->path / "plume_render.ms";
    std::ofstream(file) << script.str();
    result = new HostScript::HostOutput(HostScript::run(file, root->path));
  }
  static void TearDownTestSuite() {
    delete result;
    delete root;
    result = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(result->status, 0) << (result->errors.empty() ? "" : result->errors.back());
    ASSERT_FALSE(result->lines.empty());
    ASSERT_EQ(result->lines.back(), "\"rendered\"");
  }
  static bool read(const char* name, HostScript::Picture& picture) {
    return picture.read(root->path / "pics" / name);
  }

  static HostScript::TempRoot* root;
  static HostScript::HostOutput* result;
};

HostScript::TempRoot* PlumeRender::root = nullptr;
HostScript::HostOutput* PlumeRender::result = nullptr;

// The columns the plume covers in a picture.
void plumeColumns(const HostScript::Picture& picture, int& left, int& right) {
  left = picture.width;
  right = -1;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.alpha(x, y) > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
}

// The pixels of columns [from, to) that hold some of the volume.
int coveredPixels(const HostScript::Picture& picture, int from, int to) {
  int n = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = std::max(from, 0); x < std::min(to, picture.width); ++x) n += picture.alpha(x, y) > 0;
  return n;
}

TEST_F(PlumeRender, TheSimulatedPlumeRendersDenseInItsMiddleOnATransparentBackground) {
  HostScript::Picture smoke;
  ASSERT_TRUE(read("smoke.png", smoke));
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
}

TEST_F(PlumeRender, TheFireGlowsRedBeforeGreenBeforeBlue) {
  // A black body glows red before it glows blue.
  HostScript::Picture fire;
  ASSERT_TRUE(read("fire.png", fire));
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

// The camera looks along +y with +x to the right: world x = 0, the plume's axis, is the plume's middle
// column. The cutter keeps the volume inside the box, the left half: the right half of the picture loses the
// plume, the left half keeps it (its shading may differ, its coverage not, a column's width aside). The
// source ball does not render in the cut picture, so only the volume covers it.
TEST_F(PlumeRender, ARenderCutterKeepsOnlyThePartOfThePlumeInsideItsGizmo) {
  HostScript::Picture smoke, cut;
  ASSERT_TRUE(read("smoke.png", smoke));
  ASSERT_TRUE(read("cut.png", cut));
  int left = 0, right = 0;
  plumeColumns(smoke, left, right);
  ASSERT_GT(right - left, 8) << "no plume in the picture";
  const int centre = (left + right) / 2;
  const int margin = 3;
  const int leftHalf = coveredPixels(smoke, 0, centre - margin);
  ASSERT_GT(leftHalf, 50);
  ASSERT_GT(coveredPixels(smoke, centre + margin, smoke.width), 50);
  EXPECT_EQ(coveredPixels(cut, centre + margin, cut.width), 0);
  EXPECT_GE(coveredPixels(cut, 0, centre - margin), leftHalf * 9 / 10);
  for (int corner : {0, 1, 2, 3})
    EXPECT_EQ(cut.alpha(corner & 1 ? cut.width - 1 : 0, corner & 2 ? cut.height - 1 : 0), 0) << corner;
}

// What the plug-in's log shows of each of the three renders: render begin, then the per-frame preparation
// of the simulator's shader for frame 30 (4800 ticks), then render end. Frame begin and end write nothing a
// script could see.
TEST_F(PlumeRender, EachRenderPreparesTheSimulatorForItsFrameBetweenRenderBeginAndEnd) {
  std::ifstream in(root->path / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (int render = 0; render < 3; ++render) {
    const size_t begin = log.find("Pre render\n", at);
    ASSERT_NE(begin, std::string::npos) << render << log;
    const size_t end = log.find("Post render\n", begin);
    ASSERT_NE(end, std::string::npos) << render << log;
    EXPECT_EQ(log.find("Pre render\n", begin + 1) < end, false) << render;
    bool prepared = false;
    for (size_t line = log.find("prepareRenderData() of ", begin); line < end && !prepared;
         line = log.find("prepareRenderData() of ", line + 1)) {
      const size_t close = log.find('\n', line);
      prepared = log.compare(close - 5, 5, " 4800") == 0;
    }
    EXPECT_TRUE(prepared) << render << log.substr(begin, end - begin);
    at = end + 1;
  }
}

}  // namespace
