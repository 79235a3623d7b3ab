// Photoshop colour modes and layer blend modes; expected values are worked out by hand from the formulas.
#include "lmutils/base/image/PSDFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace LmUtils {
namespace {

using RGB = std::array<int, 3>;
using Pixel = std::array<float, 4>;

RGB convert(int mode, std::vector<uint8_t> channels, const PSDColourModeData& data = {nullptr, 0}) {
  uint8_t rgb[3];
  PSDColourModeTable[mode].convert(channels.data(), data, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

RGB cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  const uint8_t in[4] = {c, m, y, k};
  uint8_t rgb[3];
  cmykToRgb(in, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

RGB lab(uint8_t L, uint8_t a, uint8_t b) {
  const uint8_t in[3] = {L, a, b};
  uint8_t rgb[3];
  labToRgb(in, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

Pixel blend(const char* key, const Pixel& backdrop, const Pixel& source) {
  const PSDBlendFunction function = findPSDBlendFunction(key);
  EXPECT_NE(function, nullptr) << key;
  Pixel result{-1, -1, -1, -1};
  if (function != nullptr) function(backdrop.data(), source.data(), result.data());
  return result;
}

void expectPixel(const Pixel& got, const Pixel& expected, const std::string& what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], expected[c], 1e-5f) << what << ", channel " << c;
}

TEST(PSDColourModes, TableRows) {
  const int channels[10] = {1, 1, 1, 3, 4, 0, 0, 4, 1, 3};
  const bool converts[10] = {false, true, true, true, true, false, false, false, true, true};
  for (int mode = 0; mode < 10; ++mode) {
    EXPECT_EQ(PSDColourModeTable[mode].channels, channels[mode]) << mode;
    EXPECT_EQ(PSDColourModeTable[mode].convert != nullptr, converts[mode]) << mode;
  }
}

TEST(PSDColourModes, GreyRGBIndexedAndDuotone) {
  EXPECT_EQ(convert(1, {77}), (RGB{77, 77, 77}));
  EXPECT_EQ(convert(3, {1, 2, 3}), (RGB{1, 2, 3}));
  std::vector<uint8_t> palette(768, 0);
  palette[5] = 10;
  palette[256 + 5] = 20;
  palette[512 + 5] = 30;
  palette[255] = 1;
  palette[511] = 2;
  palette[767] = 3;
  const PSDColourModeData data{palette.data(), palette.size()};
  EXPECT_EQ(convert(2, {5}, data), (RGB{10, 20, 30}));
  EXPECT_EQ(convert(2, {255}, data), (RGB{1, 2, 3}));
  EXPECT_EQ(convert(8, {5}, data), (RGB{10, 20, 30}));
  // Duotone without a palette is grey; so is indexed colour whose palette is missing or short.
  EXPECT_EQ(convert(8, {5}), (RGB{5, 5, 5}));
  EXPECT_EQ(convert(2, {200}), (RGB{200, 200, 200}));
  EXPECT_EQ(convert(2, {200}, {palette.data(), 767}), (RGB{200, 200, 200}));
}

TEST(PSDColourModes, CMYK) {
  EXPECT_EQ(cmyk(255, 255, 255, 255), (RGB{255, 255, 255}));
  EXPECT_EQ(cmyk(0, 255, 255, 255), (RGB{0, 255, 255}));
  // Full black ink hides every colour.
  EXPECT_EQ(cmyk(255, 128, 0, 0), (RGB{0, 0, 0}));
  // 0.4 x 0.6 = 0.24 -> 61.2; 0.2 x 0.6 = 0.12 -> 30.6; both cut down.
  EXPECT_EQ(cmyk(102, 51, 0, 153), (RGB{61, 30, 0}));
  EXPECT_EQ(convert(4, {102, 51, 0, 153}), (RGB{61, 30, 0}));
}

TEST(PSDColourModes, Lab) {
  EXPECT_EQ(lab(0, 128, 128), (RGB{0, 0, 0}));
  // Grey below the cube threshold: fy = 0.1722 gives Y = 0.00439 through the linear part, about 13.87 each.
  EXPECT_EQ(lab(10, 128, 128), (RGB{13, 13, 13}));
  // L 50.2, a 72, b -28: X 0.2746, Y 0.1849, Z 0.3800 give 209.90, 47.16, 168.58.
  EXPECT_EQ(lab(128, 200, 100), (RGB{209, 47, 168}));
  // Red below 0 is limited to 0.
  EXPECT_EQ(lab(60, 150, 60), (RGB{0, 53, 161}));
  EXPECT_EQ(convert(9, {128, 200, 100}), (RGB{209, 47, 168}));
}

TEST(PSDColourModes, HSL) {
  struct Case {
    float r, g, b, h, s, l;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 1, 0.5f},
      {0, 1, 0, 0.3333333f, 1, 0.5f},
      {0, 0, 1, 0.666666f, 1, 0.5f},
      {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},            // grey: no hue, no saturation
      {0.875f, 0.625f, 0.625f, 0, 0.5f, 0.75f},  // light: saturation d / (2 - max - min)
      {1, 0, 0.5f, 0.9166667f, 1, 0.5f},         // a hue below 0 wraps round
  };
  for (const Case& c : cases) {
    float h, s, l;
    rgbToHsl(c.r, c.g, c.b, &h, &s, &l);
    EXPECT_NEAR(h, c.h, 1e-6f) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(s, c.s, 1e-6f) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(l, c.l, 1e-6f) << c.r << " " << c.g << " " << c.b;
    float r, g, b;
    hslToRgb(c.h, c.s, c.l, &r, &g, &b);
    EXPECT_NEAR(r, c.r, 1e-5f) << c.h << " " << c.s << " " << c.l;
    EXPECT_NEAR(g, c.g, 1e-5f) << c.h << " " << c.s << " " << c.l;
    EXPECT_NEAR(b, c.b, 1e-5f) << c.h << " " << c.s << " " << c.l;
  }
  // The three pieces of a hue ramp, with t wrapped into 0..1 first.
  EXPECT_FLOAT_EQ(hueToRgb(0.2f, 0.8f, 0.1f), 0.2f + 0.6f * 6 * 0.1f);
  EXPECT_FLOAT_EQ(hueToRgb(0.2f, 0.8f, 1.3f), 0.8f);
  EXPECT_FLOAT_EQ(hueToRgb(0.2f, 0.8f, -0.4f), 0.2f + 0.6f * (0.666666f - 0.6f) * 6);
  EXPECT_FLOAT_EQ(hueToRgb(0.2f, 0.8f, 0.7f), 0.2f);
}

TEST(PSDBlendModes, KeysInTableOrder) {
  const char* keys[24] = {"norm", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn",
                          "div ", "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit",
                          "pLit", "hMix", "diff", "smud", "hue ", "sat ", "colr", "lum "};
  for (int i = 0; i < 24; ++i) {
    EXPECT_STREQ(PSDBlendModeTable[i].key, keys[i]);
    EXPECT_EQ(findPSDBlendFunction(keys[i]), PSDBlendModeTable[i].blend) << keys[i];
  }
  // Pass-through, dissolve, a key missing its blank and case changes have no function.
  for (const char* key : {"pass", "diss", "mul", "hue", "NORM", ""})
    EXPECT_EQ(findPSDBlendFunction(key), nullptr) << key;
  EXPECT_EQ(findPSDBlendFunction(nullptr), nullptr);
}

TEST(PSDBlendModes, Coverage) {
  // Nothing over nothing stays nothing, whatever the mode.
  for (const PSDBlendMode& mode : PSDBlendModeTable) {
    Pixel result;
    const Pixel backdrop{0.3f, 0.6f, 0.9f, 0}, source{0.8f, 0.2f, 0.5f, 0};
    mode.blend(backdrop.data(), source.data(), result.data());
    expectPixel(result, {0, 0, 0, 0}, mode.key);
  }
  expectPixel(blend("norm", {0.1f, 0.2f, 0.3f, 0.4f}, {0.9f, 0.8f, 0.7f, 1}), {0.9f, 0.8f, 0.7f, 1},
              "opaque source");
  expectPixel(blend("norm", {0.1f, 0.2f, 0.3f, 0.6f}, {0.9f, 0.8f, 0.7f, 0}), {0.1f, 0.2f, 0.3f, 0.6f},
              "clear source");
  // Half over half: alpha 0.75, k = 4/3; (0.5 s + 0.25 b) k.
  expectPixel(blend("norm", {0.3f, 0, 1, 0.5f}, {0.9f, 0, 0, 0.5f}), {0.7f, 0, 1.0f / 3, 0.75f},
              "half over half");
  // Multiply, half over half: B = 0.2; (0.25 + 0.2 - 0.25 (0.9 - 0.2)) / 0.75.
  expectPixel(blend("mul ", {0.4f, 0.4f, 0.4f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}),
              {0.275f / 0.75f, 0.275f / 0.75f, 0.275f / 0.75f, 0.75f}, "multiply half over half");
  // Source alone over a clear backdrop keeps its own colour.
  expectPixel(blend("diff", {0.9f, 0.9f, 0.9f, 0}, {0.2f, 0.4f, 0.6f, 0.5f}), {0.2f, 0.4f, 0.6f, 0.5f},
              "over clear backdrop");
}

// Opaque layers give B(b, s) itself; each row is one (b, s) pair in all three channels.
TEST(PSDBlendModes, SeparableFormulas) {
  struct Case {
    const char* key;
    float b, s, expected;
  };
  const Case cases[] = {
      {"dark", 0.3f, 0.6f, 0.3f},
      {"mul ", 0.5f, 0.4f, 0.2f},
      {"idiv", 0.8f, 0.5f, 0.6f},
      {"idiv", 1, 0, 1},
      {"idiv", 0.5f, 0, 0},
      {"idiv", 0.5f, 0.25f, 0},
      {"lbrn", 0.7f, 0.6f, 0.3f},
      {"lbrn", 0.2f, 0.3f, 0},
      {"lite", 0.3f, 0.6f, 0.6f},
      {"scrn", 0.4f, 0.5f, 0.7f},
      {"div ", 0, 1, 0},
      {"div ", 0.5f, 1, 1},
      {"div ", 0.3f, 0.4f, 0.5f},
      {"div ", 0.8f, 0.5f, 1},
      {"lddg", 0.3f, 0.4f, 0.7f},
      {"lddg", 0.8f, 0.5f, 1},
      {"over", 0.25f, 0.8f, 0.4f},
      {"over", 0.75f, 0.2f, 0.6f},
      {"sLit", 0.25f, 0.75f, 0.375f},
      {"sLit", 0.5f, 0.25f, 0.375f},
      {"hLit", 0.5f, 0.75f, 0.75f},
      {"hLit", 0.5f, 0.25f, 0.25f},
      {"vLit", 0.75f, 0.25f, 0.5f},
      {"vLit", 0.5f, 0, 0},
      {"vLit", 0.25f, 0.25f, 0},
      {"vLit", 0.25f, 0.75f, 0.5f},
      {"vLit", 0.5f, 1, 1},
      {"vLit", 0, 0.75f, 0},
      {"vLit", 0.8f, 0.75f, 1},
      {"lLit", 0.75f, 0.75f, 1},
      {"lLit", 0.2f, 0.25f, 0},
      {"lLit", 0.5f, 0.4f, 0.3f},
      {"pLit", 0.2f, 0.75f, 0.5f},
      {"pLit", 0.8f, 0.25f, 0.5f},
      {"pLit", 0.2f, 0.25f, 0.2f},
      {"hMix", 0.75f, 0.25f, 1},
      {"hMix", 0.5f, 0.25f, 0},
      {"diff", 0.3f, 0.8f, 0.5f},
      {"smud", 0.5f, 0.5f, 0.5f},
      {"smud", 0.2f, 0.3f, 0.38f},
      {"norm", 0.2f, 0.3f, 0.3f},
  };
  for (const Case& c : cases) {
    expectPixel(blend(c.key, {c.b, c.b, c.b, 1}, {c.s, c.s, c.s, 1}), {c.expected, c.expected, c.expected, 1},
                std::string(c.key) + " b " + std::to_string(c.b) + " s " + std::to_string(c.s));
  }
}

TEST(PSDBlendModes, WholeColourModes) {
  const Pixel red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // Luminance 0.299 against 0.587.
  expectPixel(blend("dkCl", red, green), red, "darker colour");
  expectPixel(blend("lgCl", red, green), green, "lighter colour");
  expectPixel(blend("lgCl", green, red), green, "lighter colour, swapped");
  // Equal luminances (0.114 x 0.53125 = 0.299 x 0.171875 + 0.587 x 0.015625) take the source in both modes.
  const Pixel blue{0, 0, 0.53125f, 1}, brown{0.171875f, 0.015625f, 0, 1};
  expectPixel(blend("dkCl", blue, brown), brown, "darker colour, equal");
  expectPixel(blend("dkCl", brown, blue), blue, "darker colour, equal, swapped");
  expectPixel(blend("lgCl", blue, brown), brown, "lighter colour, equal");
  expectPixel(blend("lgCl", brown, blue), blue, "lighter colour, equal, swapped");
}

TEST(PSDBlendModes, HSLModes) {
  // Backdrop HSL (0, 0.5, 0.75); source pure blue, HSL (2/3, 1, 0.5).
  const Pixel backdrop{0.875f, 0.625f, 0.625f, 1}, blue{0, 0, 1, 1};
  expectPixel(blend("hue ", backdrop, blue), {0.625f, 0.625f, 0.875f, 1}, "hue");
  expectPixel(blend("sat ", backdrop, blue), {1, 0.5f, 0.5f, 1}, "saturation");
  expectPixel(blend("colr", backdrop, blue), {0.5f, 0.5f, 1, 1}, "colour");
  expectPixel(blend("lum ", backdrop, blue), {0.75f, 0.25f, 0.25f, 1}, "luminosity");
  // A half-covering source over an opaque backdrop: k = 1, channel = 0.5 C + 0.5 b.
  expectPixel(blend("lum ", backdrop, {0, 0, 1, 0.5f}), {0.8125f, 0.4375f, 0.4375f, 1}, "luminosity, half");
}

}  // namespace
}  // namespace LmUtils
