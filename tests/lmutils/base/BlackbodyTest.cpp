#include "lmutils/base/Blackbody.h"

#include <gtest/gtest.h>

using LmUtils::Vector;

TEST(Blackbody, WhiteBalancedSpacesGiveEqualChannelsAt6500K) {
  for (int space : {LmUtils::kColourSpaceSrgb, LmUtils::kColourSpaceAcesCg}) {
    SCOPED_TRACE(space);
    const Vector c = LmUtils::blackbodyRGB(6500, space);
    EXPECT_NEAR(c.x, 1.0f, 1e-5f);
    EXPECT_NEAR(c.y, 1.0f, 1e-5f);
    EXPECT_NEAR(c.z, 1.0f, 1e-5f);
  }
  // CIE RGB is not balanced: 6500 K is bluish against its equal-energy white.
  const Vector cie = LmUtils::blackbodyRGB(6500, LmUtils::kColourSpaceCieRgb);
  EXPECT_NEAR((cie.x + cie.y + cie.z) / 3, 1.0f, 1e-5f);
  EXPECT_GT(cie.z, cie.x);
}

TEST(Blackbody, RgbIsNormalisedToAMeanOfOne) {
  for (float t : {800.0f, 1500.0f, 3000.0f, 9000.0f}) {
    for (int space = 0; space < LmUtils::kColourSpaceCount; ++space) {
      const Vector c = LmUtils::blackbodyRGB(t, space);
      EXPECT_NEAR((c.x + c.y + c.z) / 3, 1.0f, 1e-5f) << t << " " << space;
    }
  }
  // Low temperatures are red, high ones blue (in the balanced sRGB).
  const Vector warm = LmUtils::blackbodyRGB(1500, LmUtils::kColourSpaceSrgb);
  const Vector cold = LmUtils::blackbodyRGB(15000, LmUtils::kColourSpaceSrgb);
  EXPECT_GT(warm.x, warm.z);
  EXPECT_GT(cold.z, cold.x);
}

TEST(Blackbody, ZeroColourIsReturnedUnnormalised) {
  // So cold that every spectral sample underflows to zero.
  const Vector c = LmUtils::blackbodyRGB(1.0f, LmUtils::kColourSpaceSrgb);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, 0.0f);
  EXPECT_EQ(c.z, 0.0f);
  const Vector none = LmUtils::blackbodyRGB(6500, 7);
  EXPECT_EQ(none.x + none.y + none.z, 0.0f);
  const Vector frozen = LmUtils::blackbodyXYZ(0);
  EXPECT_EQ(frozen.x + frozen.y + frozen.z, 0.0f);
}

TEST(Blackbody, XyzMatchesTheTenDegreeObserver) {
  // Chromaticities of the Planckian radiator for the CIE 1964 observer over 380-780 nm in 5 nm steps, and
  // the luminance integral in the units of this library.
  struct Case {
    float t, x, y, Y;
  } cases[] = {
      {1000, 0.64720f, 0.35061f, 1.26234e7f},
      {3000, 0.44039f, 0.40262f, 1.46950e14f},
      {6500, 0.31396f, 0.32453f, 1.55383e16f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const Vector xyz = LmUtils::blackbodyXYZ(c.t);
    const float sum = xyz.x + xyz.y + xyz.z;
    EXPECT_NEAR(xyz.x / sum, c.x, 2e-5f);
    EXPECT_NEAR(xyz.y / sum, c.y, 2e-5f);
    EXPECT_NEAR(xyz.y / c.Y, 1.0f, 1e-4f);
  }
}
