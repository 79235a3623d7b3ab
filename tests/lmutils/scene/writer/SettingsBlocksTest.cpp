/*
 * The settings blocks of a scene file are generated as text and compared with the exact lines
 * expected. Values come from two sources: a holder that supplies its own defaults, and an optional
 * parameter structure that may be null. The tests go through settingsText(), which runs the block
 * writer with a fresh number formatter, and then cut out one block or list the block headers. The
 * last test drives the number formatter alone, since its digits and its one-time warning decide
 * what the blocks contain.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lmutils/scene/writer/LmsceneNumbers.h"
#include "lmutils/scene/writer/LumoParams.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"
#include "lmutils/scene/writer/SettingsBlocks.h"
#include "tests/CommaLocale.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using ParamDoubles::RecordingCallback;

namespace {

// Returns the whole generated text. The types in present stand for plug-ins the scene already has;
// the writer asks about them through the lambda. As each call makes its own LmsceneNumbers, the
// state of the non-finite warning does not carry over from one call to the next.
std::string settingsText(const LumoParams* params, const LumoSettingsHolder& settings,
                         std::vector<std::string> present = {}, double time = 0.0,
                         RecordingCallback* callback = nullptr) {
  LmsceneNumbers numbers(callback);
  std::string out;
  writeSettingsBlocks(
      out, numbers, params, settings,
      [&](const char* type) {
        for (const std::string& p : present) {
          if (p == type) return true;
        }
        return false;
      },
      time);
  return out;
}

// The block that starts with the header line, up to and including its closing line.
std::string block(const std::string& text, const std::string& header) {
  // An absent block gives an empty string, which the tests use as proof that it was left out.
  // Matching " {\n" as well ties the search to a complete header line.
  const size_t start = text.find(header + " {\n");
  if (start == std::string::npos) return {};
  // The 2 takes in the closing "}\n". The cut is made at the first such pair, so a value that held
  // a brace before a line break would end the block early.
  return text.substr(start, text.find("}\n", start) + 2 - start);
}

// Collects the lines that end in " {", without that ending, in the order of the text. The text has
// to end in a line break: npos + 1 wraps to 0 and would start the scan again.
std::vector<std::string> headers(const std::string& text) {
  std::vector<std::string> result;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    const std::string line = text.substr(pos, eol - pos);
    // The size test also keeps size() - 2 from wrapping on lines shorter than two characters.
    if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0)
      result.push_back(line.substr(0, line.size() - 2));
    pos = eol + 1;
  }
  return result;
}

TEST(LumoSettingsHolderTest, DefaultsAreTheRendererDefaults) {
  LumoSettingsHolder s;
  // This is 0.95 rounded to float and spelled out as a double. The comparison is exact, so 0.95
  // itself would not match, although the camera block prints the value as 0.95.
  EXPECT_EQ(s.fov, 0.949999988079071);
  EXPECT_EQ(s.fovOverrideValue, 0.785398006439209);
  EXPECT_STREQ(s.relementsDivider.ptr(), ".");
  // The default is a null text, not an empty one; the output block still has to write it as
  // img_file="".
  EXPECT_EQ(s.imgFile.ptr(), nullptr);
  EXPECT_EQ(s.compressLists, 1);
  EXPECT_EQ(s.hexFormat, 1);
  EXPECT_EQ(s.frameNumberInFileName, 0);
  EXPECT_EQ(s.stripPaths, 0);
  EXPECT_EQ(s.dofFocalDist, 200.0f);
  EXPECT_EQ(s.cameraAutoFit, 1);
}

TEST(SettingsBlocksTest, DefaultHolderGivesTheOutputAndCameraBlocks) {
  LumoSettingsHolder s;
  const std::string text = settingsText(nullptr, s);
  EXPECT_EQ(block(text, "SettingsOutput settingsOutput"),
            "SettingsOutput settingsOutput {\n  img_width=640;\n  img_height=480;\n  img_pixelAspect=1;\n"
            "  img_dir=\"\";\n  img_file=\"\";\n  anim_start=0;\n  anim_end=1;\n  anim_frame_padding=4;\n"
            "  frames_per_second=1;\n  frame_start=0;\n  relements_separateFolders=0;\n"
            "  relements_divider=\".\";\n  anim_renumber_on=0;\n  anim_renumber_start=0;\n"
            "  anim_renumber_step=1;\n  anim_ren_frame_start=0;\n  frames=List(0);\n"
            "  img_file_needFrameNumber=0;\n}\n");
  EXPECT_EQ(
      block(text, "SettingsCamera settingsCamera"),
      "SettingsCamera settingsCamera {\n  type=0;\n  height=400;\n  dist=2;\n  fov=0.95;\n  auto_fit=1;\n"
      "  curve=1;\n}\n");
  // The override switch makes fov come from fovOverrideValue, whose 0.785398006439209 is printed
  // with six digits.
  s.fovOverride = 1;
  EXPECT_NE(settingsText(nullptr, s).find("  fov=0.785398;\n"), std::string::npos);
}

TEST(SettingsBlocksTest, AllSeventeenBlocksInOrderWithoutEmptyLines) {
  LumoSettingsHolder s;
  const std::string text = settingsText(nullptr, s);
  const std::vector<std::string> expected = {
      "SettingsGI settingsGI",
      "SettingsCaustics settingsCaustics",
      "SettingsImageSampler settingsIS",
      "SettingsLightCache settingsLightCache",
      "SettingsIrradianceMap settingsIMAP",
      "SettingsDMCGI settingsDMCGI",
      "SettingsPhotonMap settingsPhotonMap",
      "SettingsDMCSampler settingsDMCSampler",
      "SettingsOutput settingsOutput",
      "SettingsCamera settingsCamera",
      "SettingsCameraDof settingsCameraDof",
      "SettingsMotionBlur settingsMotionBlur",
      "SettingsDefaultDisplacement settingsDefaultDisplacement",
      "SettingsRaycaster settingsRaycaster",
      "SettingsRegionsGenerator settingsRegionsGenerator",
      "SettingsOptions settingsOptions",
      "SettingsColorMapping settingsColorMapping",
  };
  // Comparing the whole vector checks number, names and order at once. The instance name cannot be
  // derived from the type in each case, as settingsIS and settingsIMAP show.
  EXPECT_EQ(headers(text), expected);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  // The header is 24 characters long with its line break, so nothing may stand before the first
  // block.
  EXPECT_EQ(text.substr(0, 24), "SettingsGI settingsGI {\n");
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(SettingsBlocksTest, SceneSettingsPluginsReplaceTheirGeneratedBlocks) {
  LumoSettingsHolder s;
  std::string text = settingsText(nullptr, s, {"SettingsGI"});
  EXPECT_EQ(block(text, "SettingsGI settingsGI"), "");
  EXPECT_EQ(headers(text).size(), 16u);
  // One of the 17 blocks is gone, and the similarly named SettingsDMCGI stays because types are
  // compared as a whole.
  EXPECT_NE(block(text, "SettingsDMCGI settingsDMCGI"), "");

  // A plug-in of this other type also takes the place of the plain SettingsColorMapping block.
  text = settingsText(nullptr, s, {"SettingsColorMappingModo"});
  EXPECT_EQ(block(text, "SettingsColorMapping settingsColorMapping"), "");
  EXPECT_EQ(headers(text).size(), 16u);

  // The camera block's absence does not take the blocks after it along.
  text = settingsText(nullptr, s, {"SettingsCamera"});
  EXPECT_EQ(block(text, "SettingsCamera settingsCamera"), "");
  EXPECT_NE(block(text, "SettingsCameraDof settingsCameraDof"), "");
}

TEST(SettingsBlocksTest, MotionBlurWritesItsSettingsOnlyWhenOn) {
  LumoSettingsHolder s;
  LumoParams p{};
  EXPECT_EQ(block(settingsText(&p, s), "SettingsMotionBlur settingsMotionBlur"),
            "SettingsMotionBlur settingsMotionBlur {\n  on=0;\n}\n");
  // The structure's order differs from the written one: 1, 2, 6, 0.5, 0.25, -1.5 come out as on,
  // geom_samples, subdivs, duration, interval_center and bias. The distinct values make a mix-up
  // show.
  p.moblur = {1, 2, 6, 0.5f, 0.25f, -1.5f};
  EXPECT_EQ(block(settingsText(&p, s), "SettingsMotionBlur settingsMotionBlur"),
            "SettingsMotionBlur settingsMotionBlur {\n  on=1;\n  geom_samples=2;\n  interval_center=0.25;\n"
            "  duration=0.5;\n  subdivs=6;\n  bias=-1.5;\n}\n");
}

TEST(SettingsBlocksTest, FramesFollowTheAnimationSwitches) {
  // Each row gives the two switches, the frame range, the time and the expected list. With
  // animation off the start is rounded down, so -2.5 gives -3 and not -2. With both switches on
  // the time replaces the range: 12.9 gives 12 for both ends. The number switch alone changes
  // nothing, and 3 stays 3.
  struct Case {
    uint8_t animationOn;
    uint8_t numberInName;
    float start;
    float end;
    double time;
    const char* frames;
  };
  // 9.9999995 is the float just below 10: the 1e-6 bias lifts it to frame 10 only with animation on.
  const Case cases[] = {
      {0, 0, 9.9999995f, 20.0f, 0.0, "List(9)"}, {1, 0, 9.9999995f, 20.0f, 0.0, "List(List(10, 20))"},
      {0, 0, -2.5f, 1.0f, 0.0, "List(-3)"},      {1, 1, 3.0f, 20.0f, 12.9, "List(List(12, 12))"},
      {0, 1, 3.0f, 20.0f, 12.9, "List(3)"},
  };
  for (const Case& c : cases) {
    LumoSettingsHolder s;
    s.animationOn = c.animationOn;
    s.frameNumberInFileName = c.numberInName;
    s.frameStart = c.start;
    s.frameEnd = c.end;
    const std::string out = block(settingsText(nullptr, s, {}, c.time), "SettingsOutput settingsOutput");
    EXPECT_NE(out.find(std::string("  frames=") + c.frames + ";\n"), std::string::npos) << c.frames;
    // This flag follows the animation switch, not numberInName: the last row has the latter set
    // and still expects 0.
    EXPECT_NE(out.find(c.animationOn ? "img_file_needFrameNumber=1;" : "img_file_needFrameNumber=0;"),
              std::string::npos);
  }
}

TEST(SettingsBlocksTest, DepthOfFieldAndColourMappingTakeHolderValues) {
  LumoSettingsHolder s;
  s.dofAperture = 2.5f;
  s.dofRotation = 45.0f;
  // The focal distance now comes from the two points: they differ by (3, 4, 0), so sqrt(9 + 16) =
  // 5 is written instead of the default 200.
  s.dofFocusFromPoints = 1;
  const float a[3] = {1, 2, 3};
  const float b[3] = {4, 6, 3};  // 3-4-5 triangle
  std::memcpy(s.dofPointA, a, sizeof a);
  std::memcpy(s.dofPointB, b, sizeof b);
  s.darkMult = 0.5;
  s.brightMult = 2.0;
  LumoParams p{};
  // The block mixes both sources: aperture, rotation and focal distance come from the holder, the
  // other six values from here.
  p.dof = {1, 8, 0.125f, 1, 6, 0.75f};
  p.colorMapping = {2, 1, 0, 2.2f, 1, 0.75f};
  const std::string text = settingsText(&p, s);
  EXPECT_EQ(block(text, "SettingsCameraDof settingsCameraDof"),
            "SettingsCameraDof settingsCameraDof {\n  on=1;\n  aperture=2.5;\n  center_bias=0.125;\n"
            "  focal_dist=5;\n  sides_on=1;\n  sides_num=6;\n  rotation=45;\n  anisotropy=0.75;\n  "
            "subdivs=8;\n}\n");
  EXPECT_EQ(
      block(text, "SettingsColorMapping settingsColorMapping"),
      "SettingsColorMapping settingsColorMapping {\n  type=2;\n  clamp_output=1;\n  clamp_level=0.75;\n"
      "  subpixel_mapping=0;\n  adaptation_only=1;\n  dark_mult=0.5;\n  bright_mult=2;\n  gamma=2.2;\n}\n");
  // With the switch off the points are ignored, though they are still set, and the holder's
  // distance is back.
  s.dofFocusFromPoints = 0;
  EXPECT_NE(settingsText(&p, s).find("  focal_dist=200;\n"), std::string::npos);
}

TEST(SettingsBlocksTest, TextsAreQuotedAndNullTextsEmpty) {
  LumoSettingsHolder s;
  LumoParams p{};
  // The backslashes come out single, as they went in: the text is quoted but not escaped.
  // auto_save_file stays null from p{} and is written as an empty text.
  p.caustics.file = "c:\\maps\\caustics.vrpmap";
  const std::string text = block(settingsText(&p, s), "SettingsCaustics settingsCaustics");
  EXPECT_NE(text.find("  file=\"c:\\maps\\caustics.vrpmap\";\n"), std::string::npos);
  EXPECT_NE(text.find("  auto_save_file=\"\";\n"), std::string::npos);
}

TEST(SettingsBlocksTest, NonFiniteValuesAreWrittenAndWarnedOncePerWrite) {
  LumoSettingsHolder s;
  LumoParams p{};
  p.gi.saturation = std::numeric_limits<float>::infinity();
  p.gi.contrast = -std::numeric_limits<float>::infinity();
  RecordingCallback callback;
  const std::string text = settingsText(&p, s, {}, 0.0, &callback);
  EXPECT_NE(text.find("  saturation=inf;\n  contrast=-inf;\n"), std::string::npos);
  // Saturation is written before contrast, so the single message names inf, and the -inf after it
  // adds none.
  EXPECT_EQ(callback.count("Invalid floating point number(s) found while writing .lmscene: inf"), 1);
  EXPECT_EQ(callback.messages.size(), 1u);

  // Without a callback nothing is reported and the value is still written.
  EXPECT_NE(settingsText(&p, s).find("  saturation=inf;\n"), std::string::npos);
}

// The comma locale is built for the test where none is installed, so it runs everywhere.
TEST(SettingsBlocksTest, DecimalPointIsADotInACommaLocale) {
  LumoSettingsHolder s;
  LumoParams p{};
  p.imageSampler.dmc_threshold = 0.25f;
  std::string text;
  {
    CommaNumericLocale locale;
    ASSERT_TRUE(locale.active()) << "no locale with a comma as decimal point could be had";
    // Shows that the comma is really in force; otherwise the test would pass without having tried
    // anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    text = settingsText(&p, s);
  }
  EXPECT_NE(text.find("  dmc_threshold=0.25;\n"), std::string::npos);
}

// Six significant digits turn 1234567 into 1.23457e+06. The float and double forms of 0.1 both
// come out as 0.1, without the digits of their binary rounding error.
TEST(LmsceneNumbersTest, FormsOfEachPrecision) {
  LmsceneNumbers numbers;
  std::string out;
  numbers.appendInt(out, -42);
  out += ' ';
  numbers.appendG(out, 1234567.0);
  out += ' ';
  numbers.appendFloat(out, 0.1f);
  out += ' ';
  numbers.appendDouble(out, 0.1);
  out += ' ';
  numbers.appendFloat(out, 1e-5f);
  EXPECT_EQ(out, "-42 1.23457e+06 0.1 0.1 1e-05");

  // Re-arming starts a new write's warning.
  RecordingCallback callback;
  numbers.callback = &callback;
  numbers.check(std::nan(""));
  numbers.check(std::nan(""));
  // The two NaNs before this give one message and the infinity after it a second, hence the count
  // of 2.
  numbers.arm();
  numbers.check(std::numeric_limits<double>::infinity());
  EXPECT_EQ(callback.messages.size(), 2u);
}

}  // namespace
