/*
 * Sums a black body's spectrum, weighted by three observer curves, into XYZ, then takes that
 * through a colour space's matrix and channel factors to RGB with a mean of 1. The matrices are
 * constants, but the factors of two spaces are worked out from blackbodyXYZ itself, once, in a
 * static table that is only read afterwards. blackbodyXYZ must therefore stay independent of that
 * table.
 */
#include "lmutils/base/Blackbody.h"

#include <cmath>

namespace LmUtils {

namespace {

constexpr int kSamples = 81;
constexpr double kFirstWavelength = 3.8e-7;  // metres
constexpr double kWavelengthStep = 5e-9;
// The same step as kWavelengthStep, but in nanometres: wavelengths are computed in metres while
// the sums are scaled by this value, so the two must change together.
constexpr float kStepNm = 5.0f;
// Planck constant times the speed of light, Boltzmann constant, first radiation constant 2 pi h c^2.
constexpr double kHC = 1.9864455003959036e-25;
constexpr double kBoltzmann = 1.3806504e-23;
constexpr double kC1 = 3.7417712843186317e-16;

// CIE 1964 supplementary standard colorimetric observer (10 degrees), 380 nm to 780 nm in 5 nm steps.
constexpr float kXBar[kSamples] = {
    0.000159952f, 0.00066244f,   0.0023616f,   0.0072423f,    0.0191097f,   0.0434f,     0.084736f,
    0.140638f,    0.204492f,     0.264737f,    0.314679f,     0.357719f,    0.383734f,   0.386726f,
    0.370702f,    0.342957f,     0.302273f,    0.254085f,     0.195618f,    0.132349f,   0.080507f,
    0.041072f,    0.016172f,     0.005132f,    0.003816f,     0.015444f,    0.037465f,   0.071358f,
    0.117749f,    0.172953f,     0.236491f,    0.304213f,     0.376772f,    0.451584f,   0.529826f,
    0.616053f,    0.705224f,     0.793832f,    0.878655f,     0.951162f,    1.01416f,    1.0743f,
    1.11852f,     1.1343f,       1.12399f,     1.0891f,       1.03048f,     0.95074f,    0.856297f,
    0.75493f,     0.647467f,     0.53511f,     0.431567f,     0.34369f,     0.268329f,   0.2043f,
    0.152568f,    0.11221f,      0.0812606f,   0.05793f,      0.0408508f,   0.028623f,   0.0199413f,
    0.013842f,    0.00957688f,   0.0066052f,   0.00455263f,   0.0031447f,   0.00217496f, 0.0015057f,
    0.00104476f,  0.00072745f,   0.000508258f, 0.00035638f,   0.000250969f, 0.00017773f, 0.00012639f,
    0.000090151f, 0.0000645258f, 0.000046339f, 0.0000334117f,
};
// Entry i of each curve belongs to 380 + 5 * i nm, so the three tables must stay aligned: index 35
// here, 0.99911, is 555 nm.
constexpr float kYBar[kSamples] = {
    0.000017364f,  0.00007156f,  0.0002534f,    0.0007685f,   0.0020044f,   0.004509f,    0.008756f,
    0.014456f,     0.021391f,    0.029497f,     0.038676f,    0.049602f,    0.062077f,    0.074704f,
    0.089456f,     0.106256f,    0.128201f,     0.152761f,    0.18519f,     0.21994f,     0.253589f,
    0.297665f,     0.339133f,    0.395379f,     0.460777f,    0.53136f,     0.606741f,    0.68566f,
    0.761757f,     0.82333f,     0.875211f,     0.92381f,     0.961988f,    0.9822f,      0.991761f,
    0.99911f,      0.99734f,     0.98238f,      0.955552f,    0.915175f,    0.868934f,    0.825623f,
    0.777405f,     0.720353f,    0.658341f,     0.593878f,    0.527963f,    0.461834f,    0.398057f,
    0.339554f,     0.283493f,    0.228254f,     0.179828f,    0.140211f,    0.107633f,    0.081187f,
    0.060281f,     0.044096f,    0.0318004f,    0.0226017f,   0.0159051f,   0.0111303f,   0.0077488f,
    0.0053751f,    0.00371774f,  0.00256456f,   0.00176847f,  0.00122239f,  0.00084619f,  0.00058644f,
    0.00040741f,   0.000284041f, 0.00019873f,   0.00013955f,  0.000098428f, 0.000069819f, 0.000049737f,
    0.0000355405f, 0.000025486f, 0.0000183384f, 0.000013249f,
};
constexpr float kZBar[kSamples] = {
    0.000704776f, 0.0029278f, 0.0104822f, 0.032344f, 0.0860109f, 0.19712f,  0.389366f, 0.65676f,  0.972542f,
    1.2825f,      1.55348f,   1.7985f,    1.96728f,  2.0273f,    1.9948f,   1.9007f,   1.74537f,  1.5549f,
    1.31756f,     1.0302f,    0.772125f,  0.57006f,  0.415254f,  0.302356f, 0.218502f, 0.159249f, 0.112044f,
    0.082248f,    0.060709f,  0.04305f,   0.030451f, 0.020584f,  0.013676f, 0.007918f, 0.003988f, 0.001091f,
    // z-bar is zero from 560 nm on.
};

// One colour space: its XYZ-to-RGB matrix stored column by column (the coefficients of X first) and the
// per-channel white-balance factors.
struct ColourSpace {
  float matrix[9];
  float factors[3];
};

struct ColourSpaceTable {
  ColourSpace spaces[kColourSpaceCount] = {
      // CIE RGB (equal-energy white).
      {{2.3706743f, -0.5138850f, 0.0052982f, -0.9000405f, 1.4253036f, -0.0146949f, -0.4706338f, 0.0885814f,
        1.0093968f},
       {1, 1, 1}},
      // Linear sRGB / Rec. 709, D65.
      {{3.2404542f, -0.9692660f, 0.0556434f, -1.5371385f, 1.8760108f, -0.2040259f, -0.4985314f, 0.0415560f,
        1.0572252f},
       {1, 1, 1}},
      // ACEScg (AP1).
      {{1.6410233797f, -0.6636628587f, 0.0117218943f, -0.3248032942f, 1.6153315917f, -0.0082844420f,
        -0.2364246952f, 0.0167563477f, 0.9883948585f},
       {1, 1, 1}},
  };
};

// The factors come last, on the finished channels: m[3], for example, is the share of Y in red,
// and factors[0] then scales the whole of red.
Vector toSpace(const ColourSpace& space, const Vector& xyz) {
  const float* m = space.matrix;
  Vector rgb = {m[0] * xyz.x + m[3] * xyz.y + m[6] * xyz.z, m[1] * xyz.x + m[4] * xyz.y + m[7] * xyz.z,
                m[2] * xyz.x + m[5] * xyz.y + m[8] * xyz.z};
  rgb.x *= space.factors[0];
  rgb.y *= space.factors[1];
  rgb.z *= space.factors[2];
  return rgb;
}

// Removes brightness and keeps the ratios: (3, 2, 1) has mean 2 and becomes (1.5, 1, 0.5).
// Negative channels are not clamped, and black stays black instead of being divided by zero.
Vector normalisedToMean(Vector c) {
  const float mean = (c.x + c.y + c.z) / 3;
  if (mean != 0) c = {c.x / mean, c.y / mean, c.z / mean};
  return c;
}

// Set up while the library loads, before any use: spaces 1 and 2 are balanced so that a 6500 K black body
// has equal channels.
const ColourSpaceTable& colourSpaces() {
  static const ColourSpaceTable table = [] {
    ColourSpaceTable t;
    // Uses blackbodyXYZ and toSpace directly, since blackbodyRGB would call colourSpaces again
    // while this table is still being initialised.
    const Vector xyz = blackbodyXYZ(6500.0f);
    for (int s = kColourSpaceSrgb; s < kColourSpaceCount; ++s) {
      // The factors are still 1 here, so c is the unbalanced colour. A red of 1.25 gets the factor
      // 0.8, which brings it back to 1.
      const Vector c = normalisedToMean(toSpace(t.spaces[s], xyz));
      t.spaces[s].factors[0] = 1.0f / c.x;
      t.spaces[s].factors[1] = 1.0f / c.y;
      t.spaces[s].factors[2] = 1.0f / c.z;
    }
    return t;
  }();
  return table;
}

// Forces the build during static initialisation; a call from an earlier initialiser still works,
// because the function-local table is then built on that call.
[[maybe_unused]] const ColourSpaceTable& colourSpacesBuiltAtLoad = colourSpaces();

}  // namespace

Vector blackbodyXYZ(float temperature) {
  // Written as a negation so that NaN is turned away too.
  if (!(temperature > 0)) return {0, 0, 0};
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < kSamples; ++i) {
    const double lambda = kFirstWavelength + i * kWavelengthStep;
    const double lambda2 = lambda * lambda;
    // Planck's law per metre of wavelength. At 20 K the exponent exceeds 900 for every sample, exp
    // gives infinity and the exitance becomes 0, so such a body comes out black.
    const double exitance =
        kC1 / (lambda2 * lambda2 * lambda * (std::exp(kHC / (lambda * kBoltzmann * temperature)) - 1));
    sum[0] += float(exitance * kXBar[i]);
    sum[1] += float(exitance * kYBar[i]);
    sum[2] += float(exitance * kZBar[i]);
  }
  return {kStepNm * sum[0], kStepNm * sum[1], kStepNm * sum[2]};
}

Vector blackbodyRGB(float temperature, int colourSpace) {
  if (colourSpace < 0 || colourSpace >= kColourSpaceCount) return {0, 0, 0};
  // For spaces 1 and 2 at 6500 K the factors bring every channel to the same value, and dividing
  // by the mean then gives (1, 1, 1) up to rounding.
  return normalisedToMean(toSpace(colourSpaces().spaces[colourSpace], blackbodyXYZ(temperature)));
}

}  // namespace LmUtils
