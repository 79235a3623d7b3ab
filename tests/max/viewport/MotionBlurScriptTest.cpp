// The plume of the examples, simulated for 8 frames and rendered through the host program as a user renders
// it, once still and once with the renderer's object motion blur on the simulator, which the script keys to
// jump 8 units along +x a quarter frame after the rendered frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// The alpha-weighted mean column (axis 0) or row (axis 1) of the volume.
double scriptedVolumeMean(const HostScript::Picture& picture, int axis) {
  double sum = 0.0, weight = 0.0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      sum += double(axis == 0 ? x : y) * picture.alpha(x, y);
      weight += picture.alpha(x, y);
    }
  return weight > 0.0 ? sum / weight : -1.0;
}

// The columns and rows that hold some of the volume (any alpha: nothing else stands in the scene).
void scriptedVolumeExtent(const HostScript::Picture& picture, int& left, int& right, int& top, int& bottom) {
  left = picture.width, right = -1, top = picture.height, bottom = -1;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.alpha(x, y) > 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
}

// Seen from 60 units in front with the camera's 45 degree field of view over 96 pixels, 8 units are
// 96 * 8 / (2 * 60 * tan 22.5 deg) = 15.5 pixels; the shutter is open for one frame from the frame's time.
TEST(MotionBlurScript, AKeyedSimulatorIsSmearedAlongItsMotionOnly) {
  HostScript::TempRoot root("kyx-motion-blur-script");
  auto render = [](const std::string& name) {
    return "render camera:c frame:8 outputwidth:96 outputheight:72 vfb:false outputfile:\"C:\\\\pics\\\\" +
           name + ".png\"\n";
  };
  std::string script = HostScript::exampleWith("plume.ms", "sim.stopframe = 8\n");
  script +=
      "c = Freecamera pos:[0,-60,8] dir:[0,-1,0]\n"
      "animate on (\n"
      "  at time 8 sim.pos = [0,0,0]\n"
      "  at time 8.25 sim.pos = [8,0,0]\n"
      ")\n"
      "at time 7 print sim.pos\n"
      "at time 9 print sim.pos\n"
      "print sim.motionBlur\n";
  script += render("still") +
            "sim.motionBlur = #object\n"
            "r = renderers.current\n"
            "r.objectMotionBlur = true\n"
            "r.objectBlurDuration = 1.0\n"
            "print sim.motionBlur\n"
            "print renderers.current.objectMotionBlur\n";
  script += render("blurred") + "print \"rendered\"\n";
  const std::filesystem::path file = root.path / "motion_blur.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput result = HostScript::run(file, root.path);
  ASSERT_EQ(result.status, 0) << (result.errors.empty() ? "" : result.errors.back());
  ASSERT_FALSE(result.lines.empty());
  ASSERT_EQ(result.lines.back(), "\"rendered\"");
  // The keys hold from their times on; the node's motion blur and the renderer's switch read back.
  const std::string expected[] = {"[0.0,0.0,0.0]", "[8.0,0.0,0.0]", "#none", "#object", "true"};
  auto line = result.lines.begin();
  for (const std::string& e : expected) {
    line = std::find(line, result.lines.end(), e);
    ASSERT_NE(line, result.lines.end()) << e;
  }

  HostScript::Picture still, blurred;
  ASSERT_TRUE(still.read(root.path / "pics" / "still.png"));
  ASSERT_TRUE(blurred.read(root.path / "pics" / "blurred.png"));
  ASSERT_EQ(still.width, 96);
  ASSERT_EQ(blurred.height, 72);
  int left = 0, right = 0, top = 0, bottom = 0;
  scriptedVolumeExtent(still, left, right, top, bottom);
  ASSERT_GT(right - left, 5) << "no volume in the still picture";
  int blurLeft = 0, blurRight = 0, blurTop = 0, blurBottom = 0;
  scriptedVolumeExtent(blurred, blurLeft, blurRight, blurTop, blurBottom);
  // Along the motion the smear reaches from where the volume starts to nearly where it ends, 15.5 pixels on;
  // each pixel samples one time of the shutter, so the thin smoke at either end shows in part. The volume's
  // weight moves to the right, by less than the whole motion.
  EXPECT_GE(blurLeft, left - 1);
  EXPECT_LE(blurLeft, left + 3);
  EXPECT_GE(blurRight, right + 10);
  EXPECT_LE(blurRight, right + 18);
  const double shift = scriptedVolumeMean(blurred, 0) - scriptedVolumeMean(still, 0);
  EXPECT_GT(shift, 3.0);
  EXPECT_LT(shift, 15.5);
  // Across it: the same rows, and outside them the pictures are the same.
  EXPECT_NEAR(blurTop, top, 1);
  EXPECT_NEAR(blurBottom, bottom, 1);
  EXPECT_NEAR(scriptedVolumeMean(blurred, 1), scriptedVolumeMean(still, 1), 1.0);
  for (int y = 0; y < still.height; ++y)
    for (int x = 0; x < still.width; ++x)
      if (y < top - 1 || y > bottom + 1) {
        ASSERT_EQ(blurred.at(x, y), still.at(x, y)) << x << ", " << y;
      }
}

}  // namespace
