/*
 * Turns the pixels of a Photoshop document into RGB and composites them. One half converts a
 * pixel's channel bytes through a function picked from a table by colour mode; the other lays a
 * source pixel over a backdrop through a function picked by blend key. The per-channel modes
 * supply one small formula each, which a template wraps into a whole-pixel function, while the
 * hue, saturation, colour and luminosity modes go through HSL and back. Nothing is kept between
 * calls, so pixels can be handled in any order.
 */
#include "lmutils/base/image/PSDFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace LmUtils {
namespace {

const size_t kPaletteBytes = 768;

// The product is cut off, not rounded: 0.5 gives 127, and only 1 or more gives 255. The clamp has
// to come first, because converting a float outside the byte's range is undefined.
uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

void greyToRgb(const uint8_t* channels, const PSDColourModeData&, uint8_t* rgb) {
  rgb[0] = rgb[1] = rgb[2] = channels[0];
}

// A palette shorter than its 256 entries cannot be indexed; such a pixel is shown as its index in grey.
void indexedToRgb(const uint8_t* channels, const PSDColourModeData& modeData, uint8_t* rgb) {
  if (modeData.data == nullptr || modeData.size < kPaletteBytes) {
    greyToRgb(channels, modeData, rgb);
    return;
  }
  const uint8_t v = channels[0];
  // The palette is stored by plane, so the parts of one entry lie 256 bytes apart: index 10 reads
  // bytes 10, 266 and 522.
  rgb[0] = modeData.data[v];
  rgb[1] = modeData.data[v + 256];
  rgb[2] = modeData.data[v + 512];
}

void rgbToRgb(const uint8_t* channels, const PSDColourModeData&, uint8_t* rgb) {
  rgb[0] = channels[0];
  rgb[1] = channels[1];
  rgb[2] = channels[2];
}

void cmykModeToRgb(const uint8_t* channels, const PSDColourModeData&, uint8_t* rgb) {
  cmykToRgb(channels, rgb);
}
void labModeToRgb(const uint8_t* channels, const PSDColourModeData&, uint8_t* rgb) {
  labToRgb(channels, rgb);
}

// Undoes the Lab curve: a cube, with a straight line near black. The two pieces meet at about t =
// 0.2069, and t = 0.137931 gives 0.
float labInverse(float t) {
  const float cube = t * t * t;
  return cube > 0.008856f ? cube : (t - 0.137931f) * 0.12841916f;
}

// The sRGB transfer curve. Negative values, which Lab colours outside the RGB gamut produce, take
// the linear branch, so pow never gets a negative base; toByte then clamps them to 0.
float compand(float v) {
  return v > 0.0031308f ? 1.055f * std::pow(v, 0.416667f) - 0.055f : 12.92f * v;
}

// Blending: k normalises by the result's coverage; both alphas 0 leave nothing.
float coverageScale(float backdropAlpha, float sourceAlpha) {
  // Two fully clear pixels would otherwise divide by zero.
  if (backdropAlpha == 0.0f && sourceAlpha == 0.0f) return 0.0f;
  return 1.0f / (backdropAlpha + sourceAlpha - backdropAlpha * sourceAlpha);
}

// Each channel combines the mode's B value for it with the two layers, weighted by their coverages.
void blendWith(const float* backdrop, const float* source, const float* blended, float* result) {
  // Over an opaque backdrop k is 1. Multiply with b = 0.2, s = 0.8 and as = 0.5 has a blended
  // value of 0.16 and gives 0.4 + 0.2 - 0.5 * (1.0 - 0.16) = 0.18, halfway from 0.2 to 0.16. When
  // just one alpha is 0, the other layer's colour comes through unchanged.
  const float ab = backdrop[3];
  const float as = source[3];
  const float k = coverageScale(ab, as);
  for (int c = 0; c < 3; ++c) {
    const float b = backdrop[c];
    const float s = source[c];
    // A channel is read before its slot is written, and alpha is written last, so result may be
    // the same array as backdrop or source.
    result[c] = (s * as + b * ab - as * ab * (s + b - blended[c])) * k;
  }
  result[3] = as + ab - as * ab;
}

// Taking B as a template argument gives each formula its own function with the PSDBlendFunction
// signature, so that it can stand in the table. B sees colours only; alpha is left to blendWith.
template <float (*B)(float, float)>
void blendSeparable(const float* backdrop, const float* source, float* result) {
  const float blended[3] = {B(backdrop[0], source[0]), B(backdrop[1], source[1]), B(backdrop[2], source[2])};
  blendWith(backdrop, source, blended, result);
}

// The HSL modes: the mode's colour C stands in for the source where the layers overlap.
void blendColour(const float* backdrop, const float* source, const float* colour, float* result) {
  const float ab = backdrop[3];
  const float as = source[3];
  const float k = coverageScale(ab, as);
  for (int c = 0; c < 3; ++c) {
    const float b = backdrop[c];
    // Over an opaque backdrop this moves b towards C by the source's alpha: b = 0.2, C = 0.6 and
    // as = 0.25 give 0.15 + 0.2 - 0.05 = 0.3.
    result[c] = (colour[c] * as + b * ab - as * ab * b) * k;
  }
  result[3] = as + ab - as * ab;
}

float luminance(const float* p) {
  return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

float normalB(float, float s) {
  return s;
}
float darkenB(float b, float s) {
  return std::min(b, s);
}
float multiplyB(float b, float s) {
  return b * s;
}
float colourBurnB(float b, float s) {
  // A source of 0 cannot be divided by: white stays white and anything darker turns black.
  // Otherwise b = 0.8 and s = 0.5 give 1 - 0.2 / 0.5 = 0.6.
  if (s == 0.0f) return b == 1.0f ? 1.0f : 0.0f;
  return std::max(0.0f, 1.0f - (1.0f - b) / s);
}
float linearBurnB(float b, float s) {
  return std::max(0.0f, b + s - 1.0f);
}
float lightenB(float b, float s) {
  return std::max(b, s);
}
float screenB(float b, float s) {
  return 1.0f - (1.0f - s) * (1.0f - b);
}
float colourDodgeB(float b, float s) {
  // Black is tested first, so it stays black even under a source of 1; the second test keeps the
  // divisor from being 0.
  if (b == 0.0f) return 0.0f;
  if (s == 1.0f) return 1.0f;
  return std::min(1.0f, b / (1.0f - s));
}
float linearDodgeB(float b, float s) {
  return std::min(1.0f, b + s);
}
float overlayB(float b, float s) {
  // The formula of hardLightB with the layers swapped: here the backdrop chooses between screen
  // and multiply.
  return b >= 0.5f ? 1.0f - 2.0f * (1.0f - b) * (1.0f - s) : 2.0f * b * s;
}
float softLightB(float b, float s) {
  // Both branches give b at s = 0.5, so there is no jump where they meet.
  if (s >= 0.5f) return std::sqrt(b) * (2.0f * s - 1.0f) + 2.0f * b * (1.0f - s);
  return b * b * (1.0f - 2.0f * s) + 2.0f * b * s;
}
float hardLightB(float b, float s) {
  return s >= 0.5f ? 1.0f - 2.0f * (1.0f - s) * (1.0f - b) : 2.0f * s * b;
}
float vividLightB(float b, float s) {
  // The lower half is a colour burn by 2s, the upper a colour dodge by 2s - 1. Unlike in
  // colourBurnB, a source of 0 gives 0 even on white.
  if (s < 0.5f) {
    const float twice = 2.0f * s;
    if (twice == 0.0f) return 0.0f;
    return std::max(0.0f, 1.0f - (1.0f - b) / twice);
  }
  if (b == 0.0f) return 0.0f;
  if (2.0f * s - 1.0f == 1.0f) return 1.0f;
  return std::min(1.0f, b / (2.0f - 2.0f * s));
}
float linearLightB(float b, float s) {
  const float v = b + 2.0f * s - 1.0f;
  // One clamp a side is enough: from s = 0.5 up, v is at least b, and below that it is less than
  // b.
  return s >= 0.5f ? std::min(1.0f, v) : std::max(0.0f, v);
}
float pinLightB(float b, float s) {
  return s >= 0.5f ? std::max(2.0f * s - 1.0f, b) : std::min(2.0f * s, b);
}
float hardMixB(float b, float s) {
  return vividLightB(b, s) >= 0.5f ? 1.0f : 0.0f;
}
float differenceB(float b, float s) {
  return std::fabs(b - s);
}
float exclusionB(float b, float s) {
  // A source of 0 leaves b and a source of 1 inverts it. For inputs from 0 to 1 the clamp only
  // absorbs rounding.
  return std::max(0.0f, b + s - 2.0f * b * s);
}

// The whole-colour modes take one of the two colours entire, picked by luminance.
void darkerColour(const float* backdrop, const float* source, float* result) {
  // On equal luminance the source wins, here and in lighterColour.
  blendWith(backdrop, source, luminance(backdrop) >= luminance(source) ? source : backdrop, result);
}
void lighterColour(const float* backdrop, const float* source, float* result) {
  blendWith(backdrop, source, luminance(backdrop) > luminance(source) ? backdrop : source, result);
}

struct HSL {
  float h, s, l;
};
HSL hslOf(const float* p) {
  HSL v;
  rgbToHsl(p[0], p[1], p[2], &v.h, &v.s, &v.l);
  return v;
}

void blendHSL(const float* backdrop, const float* source, const HSL& mixed, float* result) {
  float colour[3];
  hslToRgb(mixed.h, mixed.s, mixed.l, &colour[0], &colour[1], &colour[2]);
  blendColour(backdrop, source, colour, result);
}
void hueBlend(const float* backdrop, const float* source, float* result) {
  const HSL b = hslOf(backdrop), s = hslOf(source);
  // Grey has hue 0 from rgbToHsl, which hslToRgb reads as red, so a grey source turns a saturated
  // backdrop's hue to red.
  blendHSL(backdrop, source, {s.h, b.s, b.l}, result);
}
void saturationBlend(const float* backdrop, const float* source, float* result) {
  const HSL b = hslOf(backdrop), s = hslOf(source);
  blendHSL(backdrop, source, {b.h, s.s, b.l}, result);
}
void colourBlend(const float* backdrop, const float* source, float* result) {
  const HSL b = hslOf(backdrop), s = hslOf(source);
  blendHSL(backdrop, source, {s.h, s.s, b.l}, result);
}
void luminosityBlend(const float* backdrop, const float* source, float* result) {
  const HSL b = hslOf(backdrop), s = hslOf(source);
  blendHSL(backdrop, source, {b.h, b.s, s.l}, result);
}

}  // namespace

// The position is the mode number, so the empty entries 5 and 6 must stay to keep the later ones
// in place. Check convert for null before calling it.
const PSDColourMode PSDColourModeTable[10] = {
    {nullptr, 1},                                    // bitmap
    {greyToRgb, 1},                                  // grey
    {indexedToRgb, 1},                               // indexed
    {rgbToRgb, 3},                                   // RGB
    {cmykModeToRgb, 4},                              // CMYK
    {nullptr, 0},       {nullptr, 0}, {nullptr, 4},  // multichannel
    {indexedToRgb, 1},  // duotone: its colour-mode data is a palette when it holds one, else grey
    {labModeToRgb, 3},  // Lab
};

void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb) {
  const float k = cmyk[3] / 255.0f;
  for (int i = 0; i < 3; ++i) {
    const float c = cmyk[i] / 255.0f;
    // This reduces to c * k on the stored, inverted values: bytes 128 and 128 give 0.252, which
    // becomes 64.
    rgb[i] = toByte(1.0f - ((1.0f - c) * k + 1.0f - k));
  }
}

void labToRgb(const uint8_t* lab, uint8_t* rgb) {
  const float L = lab[0] * 0.39215687f;
  const float a = static_cast<float>(lab[1]) - 128.0f;
  const float b = static_cast<float>(lab[2]) - 128.0f;
  // This is (L + 16) / 116 with L from 0 to 100; a is then divided by 500 and b by 200. Neutral a
  // and b (byte 128) make all three values equal.
  const float fy = L * 0.0086206896f + 0.13793103f;
  const float fx = fy + a * 0.002f;
  const float fz = fy - b * 0.005f;
  const float X = labInverse(fx) * 0.95047f;
  const float Y = labInverse(fy);
  const float Z = labInverse(fz) * 1.08883f;
  // The matrix goes from XYZ to linear RGB, so compand must come after it. Colours outside the
  // gamut are clipped by toByte.
  rgb[0] = toByte(compand(3.24079f * X - 1.53715f * Y - 0.498535f * Z));
  rgb[1] = toByte(compand(-0.969256f * X + 1.875992f * Y + 0.041556f * Z));
  rgb[2] = toByte(compand(0.055648f * X - 0.204043f * Y + 1.057311f * Z));
}

void rgbToHsl(float r, float g, float b, float* h, float* s, float* l) {
  const float maximum = std::max({r, g, b});
  const float minimum = std::min({r, g, b});
  *l = (maximum + minimum) * 0.5f;
  const float d = maximum - minimum;
  if (d == 0.0f) {
    *h = *s = 0.0f;
    return;
  }
  *s = *l < 0.5f ? d / (maximum + minimum) : d / (2.0f - maximum - minimum);
  const float half = d * 0.5f;
  const float dr = ((maximum - r) * 0.16666667f + half) / d;
  const float dg = ((maximum - g) * 0.16666667f + half) / d;
  const float db = ((maximum - b) * 0.16666667f + half) / d;
  float hue;
  // The largest channel sets the base hue (red 0, green a third, blue two thirds) and the other
  // two shift it. For 1, 0.5, 0: dg = 0.5833 and db = 0.6667, so the hue is 0.0833, or 30 degrees.
  if (r == maximum) {
    hue = db - dg;
  } else if (g == maximum) {
    hue = dr + 0.3333333f - db;
  } else {
    hue = dg + 0.666666f - dr;
  }
  // Red with more blue than green comes out negative: 1, 0, 0.5 gives -0.0833, which wraps to
  // 0.9167.
  if (hue < 0.0f) hue += 1.0f;
  if (hue > 1.0f) hue -= 1.0f;
  *h = hue;
}

// One channel's height at hue t: it rises from p to q over a sixth of a turn, holds until a half,
// falls until two thirds, then stays at p. A single wrap is enough, because callers shift a hue of
// 0 to 1 by at most a third.
float hueToRgb(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t < 0.166667f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 0.666666f) return p + (q - p) * (0.666666f - t) * 6.0f;
  return p;
}

void hslToRgb(float h, float s, float l, float* r, float* g, float* b) {
  if (s == 0.0f) {
    *r = *g = *b = l;
    return;
  }
  // q is the largest channel and p the smallest. Hue 0.0833 with s = 1 and l = 0.5 gives q = 1 and
  // p = 0, and so 1, 0.5, 0 again.
  const float q = l < 0.5f ? (1.0f + s) * l : l + s - s * l;
  const float p = 2.0f * l - q;
  *r = hueToRgb(p, q, h + 0.333333f);
  *g = hueToRgb(p, q, h);
  *b = hueToRgb(p, q, h - 0.333333f);
}

const PSDBlendMode PSDBlendModeTable[24] = {
    {"norm", blendSeparable<normalB>},
    {"dark", blendSeparable<darkenB>},
    {"mul ", blendSeparable<multiplyB>},
    {"idiv", blendSeparable<colourBurnB>},
    {"lbrn", blendSeparable<linearBurnB>},
    {"dkCl", darkerColour},
    {"lite", blendSeparable<lightenB>},
    {"scrn", blendSeparable<screenB>},
    {"div ", blendSeparable<colourDodgeB>},
    {"lddg", blendSeparable<linearDodgeB>},
    {"lgCl", lighterColour},
    {"over", blendSeparable<overlayB>},
    {"sLit", blendSeparable<softLightB>},
    {"hLit", blendSeparable<hardLightB>},
    {"vLit", blendSeparable<vividLightB>},
    {"lLit", blendSeparable<linearLightB>},
    {"pLit", blendSeparable<pinLightB>},
    {"hMix", blendSeparable<hardMixB>},
    {"diff", blendSeparable<differenceB>},
    {"smud", blendSeparable<exclusionB>},
    {"hue ", hueBlend},
    {"sat ", saturationBlend},
    {"colr", colourBlend},
    {"lum ", luminosityBlend},
};

PSDBlendFunction findPSDBlendFunction(const char* key) {
  if (key == nullptr) return nullptr;
  // strncmp stops at a terminator, so a key shorter than four characters never reads past its end.
  for (const PSDBlendMode& mode : PSDBlendModeTable) {
    // Four characters are compared, so a key taken straight from a file needs no terminator.
    // Trailing blanks count: "mul" without its blank does not match.
    if (strncmp(key, mode.key, 4) == 0) return mode.blend;
  }
  return nullptr;
}

}  // namespace LmUtils
