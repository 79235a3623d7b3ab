/*
 * Checks an ocean built as a sum of waves from a wind spectrum. Settings go through configure,
 * which derives wind, spread and scales and fills the wave table; displacement, surface samples,
 * texture values and foam are then evaluated from that table at a point and time. The tests
 * recompute the table from its formulas and compare evaluations with one another: one period
 * apart, around the present moment, with and without a filter, and above and below a foam
 * threshold.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OperatorTestSupport.h"
#include "sim/operators/Ocean.h"

namespace {

using LmUtils::Vector;

// Vector mode, crest 0.5 (cell scale 1), coherence 0.6, scene scale 1 with wind 20, five waves.
void configureOcean(Ocean& ocean, int timeMode, float loopPeriod, bool vectorMode = true) {
  ocean.configure(vectorMode, true, 1.0f, 0.5f, 0.6f, 345345, 1.0f, true, 20.0f, 1.0f, 5, 1.0f, 0.0f,
                  timeMode, 0.0f, loopPeriod, OperatorTest::identity());
}

TEST(Ocean, DefaultOceanHasTheFiveWaveTable) {
  Ocean ocean;
  ASSERT_EQ(ocean.waves.count, 5);
  // The small term matches the one that keeps a zero wind from dividing by zero; at wind 20 the
  // first omega is about 0.43.
  const double c = 1.0 / (20.0 + 1e-6);
  const uint32_t seeds[5] = {0x12bb183d, 0xb4f696be, 0x56b7d404, 0xb8ba243e, 0xdc44513e};
  double omega = 8.5946 * c, energy = 0.0, sum = 0.0;
  for (int i = 0; i < 5; ++i) {
    const Ocean::Wave& w = ocean.waves[i];
    // Pierson-Moskowitz over a band 0.3 omega wide.
    const double s =
        0.7683201 * std::exp(-0.74 * std::pow(9.8 / 20.0, 4) / std::pow(omega, 4)) / std::pow(omega, 5);
    const double e = s * 3.3 * 0.3 * omega;
    EXPECT_NEAR(w.omega, omega, 1e-6 * omega) << i;
    // This is the deep-water relation k = omega^2 / g. The first wave has k of about 0.0188, a
    // wavelength of about 333.
    EXPECT_NEAR(w.k, omega * omega / 9.8, 1e-5 * w.k) << i;
    EXPECT_NEAR(w.amplitude, std::sqrt(e), 1e-4 * std::sqrt(e)) << i;
    EXPECT_EQ(w.seed, seeds[i]) << i;
    energy += e;
    sum += std::sqrt(e);
    omega *= 1.3;
  }
  EXPECT_NEAR(ocean.amplitudeSum, sum, 1e-4 * sum);
  EXPECT_NEAR(ocean.chopFactor, 0.22805019 / (8.5946 * c * c) / std::sqrt(energy), 1e-3 * ocean.chopFactor);
  EXPECT_NEAR(ocean.direction[0], 1.0f, 1e-6f);
  EXPECT_EQ(ocean.direction[1], 0.0f);
  EXPECT_FLOAT_EQ(ocean.frequencyScale, 1.0f);
  EXPECT_EQ(ocean.seed, 345345);
  EXPECT_TRUE(ocean.vectorMode);
  // The return value is the root of the summed squares of the amplitudes, unlike amplitudeSum,
  // which adds the amplitudes themselves.
  EXPECT_NEAR(ocean.generateWaves(5, 1.0f), std::sqrt(energy), 1e-4 * std::sqrt(energy));
}

TEST(Ocean, ZeroWindGivesNoWaves) {
  Ocean ocean;
  // With no wind there is no direction to normalise and no energy to divide by. The waves stay in
  // the table with amplitude 0, and the results must be exact zeros, not NaN.
  ocean.wind[0] = 0.0f;
  ocean.generateWaves(5, 1.0f);
  EXPECT_EQ(ocean.direction[0], 0.0f);
  EXPECT_EQ(ocean.amplitudeSum, 0.0f);
  EXPECT_EQ(ocean.chopFactor, 0.0f);
  for (const Ocean::Wave& w : ocean.waves) EXPECT_EQ(w.amplitude, 0.0f);
  const Vector d = ocean.displacement(3.0f, 4.0f, 1.5f, 0.0f);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.z, 0.0f);
}

TEST(Ocean, ConfigureTurnsTheTextureSettingsIntoWaves) {
  Ocean ocean;
  struct {
    float coherence;
    float spread;
  } cases[] = {{1.0f, 0.0f}, {0.0f, 13.815511f}, {0.5f, 0.6931452f}};
  // The expected spreads fit -ln(coherence + 1e-6): 0.5 gives 0.693145, and the small term limits
  // coherence 0 to 13.8155.
  for (const auto& c : cases) {
    ocean.configure(true, true, 1.0f, 0.5f, c.coherence, 1, 2.0f, true, 10.0f, 1.0f, 5, 3.0f, 0.0f, 0, 0.0f,
                    0.0f, OperatorTest::identity());
    EXPECT_NEAR(ocean.spread, c.spread, 1e-4f) << c.coherence;
  }
  EXPECT_FLOAT_EQ(ocean.cellScale, 1.0f);
  // The wind is multiplied by the scene scale: 10 * 2 = 20.
  EXPECT_FLOAT_EQ(ocean.wind[0], 20.0f);
  EXPECT_FLOAT_EQ(ocean.heightScale, 3.0f);
  EXPECT_TRUE(ocean.useSceneScale);
  // Without the wind the spectrum comes from a fixed slow wind and a raised frequency.
  ocean.configure(true, true, 1.0f, 0.5f, 1.0f, 1, 2.0f, false, 10.0f, 1.0f, 5, 1.0f, 0.0f, 0, 0.0f, 0.0f,
                  OperatorTest::identity());
  // The wind of 10 passed in is ignored in this mode.
  EXPECT_FLOAT_EQ(ocean.wind[0], 0.5f);
  EXPECT_FLOAT_EQ(ocean.frequencyScale, 1.754386f);
  EXPECT_FALSE(ocean.useSceneScale);
  // With spread 0 every wavelet runs along the wind.
  OceanWavelet w = {};
  w.fx = 0.5f;
  w.fy = 0.5f;
  int placed = 0;
  for (w.i = 0; w.i < 20; ++w.i) {
    // A candidate that isn't placed is skipped, as only placed wavelets have a direction and
    // weight to check. The count afterwards makes sure the loop tested something.
    if (!ocean.placeWavelet(w, ocean.waves[0])) continue;
    ++placed;
    EXPECT_FLOAT_EQ(w.dx, ocean.direction[0]);
    EXPECT_FLOAT_EQ(w.dy, ocean.direction[1]);
    EXPECT_GT(w.weight, 0.0f);
    EXPECT_LE(w.weight, 1.0f);
  }
  EXPECT_GT(placed, 0);
}

TEST(Ocean, LoopModeRepeatsAfterItsPeriodAndFixedTimeStandsStill) {
  Ocean looped, free, fixed;
  // The second argument is the time mode: 2 loops over the period, 0 runs freely and 1 holds the
  // time fixed.
  configureOcean(looped, 2, 4.0f);
  configureOcean(free, 0, 4.0f);
  configureOcean(fixed, 1, 0.0f);
  bool moved = false;
  for (float t : {0.3f, 1.7f, 2.9f}) {
    for (float x : {0.0f, 13.0f, -27.5f}) {
      const Vector a = looped.displacement(x, 5.0f, t, 0.0f);
      const Vector b = looped.displacement(x, 5.0f, t + 4.0f, 0.0f);
      EXPECT_NEAR(a.x, b.x, 1e-3f);
      EXPECT_NEAR(a.z, b.z, 1e-3f);
      const Vector c = free.displacement(x, 5.0f, t, 0.0f);
      const Vector d = free.displacement(x, 5.0f, t + 4.0f, 0.0f);
      // The free ocean must differ over the same 4 seconds somewhere; otherwise the looped one
      // would match its later self without looping.
      moved = moved || std::fabs(c.z - d.z) > 1e-2f;
      const Vector e = fixed.displacement(x, 5.0f, t, 0.0f);
      const Vector f = fixed.displacement(x, 5.0f, 0.0f, 0.0f);
      EXPECT_EQ(e.z, f.z);
    }
  }
  EXPECT_TRUE(moved);
}

TEST(Ocean, SurfaceSamplesAreTheHeightsAroundNow) {
  Ocean ocean;
  configureOcean(ocean, 0, 0.0f);
  const float dt = 0.05f, t = 1.25f;
  for (float x : {0.0f, 9.0f, -31.0f}) {
    Vector s[3];
    // The samples come in time order, here at 1.20, 1.25 and 1.30, with the present one in the
    // middle. They carry the height in z, and the middle x stays 0 although the ocean is in vector
    // mode.
    ocean.surfaceSamples({x, 7.0f, 0.0f}, t, 2, dt, 1.0f, s);
    EXPECT_NEAR(s[1].z, ocean.displacement(x, 7.0f, t, 0.0f).z, 1e-5f);
    EXPECT_NEAR(s[0].z, ocean.displacement(x, 7.0f, t - dt, 0.0f).z, 1e-5f);
    EXPECT_NEAR(s[2].z, ocean.displacement(x, 7.0f, t + dt, 0.0f).z, 1e-5f);
    EXPECT_EQ(s[1].x, 0.0f);
    // A y-up ocean takes the point's z as its second coordinate; its offsets, put on y and turned by the
    // transform, are swapped back into the caller's frame.
    Vector y[3];
    ocean.surfaceSamples({x, 0.0f, 7.0f}, t, Ocean::kAxisYUp, dt, 1.0f, y);
    EXPECT_FLOAT_EQ(y[1].z, s[1].z);
    EXPECT_EQ(y[1].y, 0.0f);
  }
}

TEST(Ocean, HeightModeAndFilterWidth) {
  Ocean ocean;
  configureOcean(ocean, 0, 0.0f, false);
  // In height mode the three components all carry the height, so a colour read from them is grey.
  const Vector h = ocean.displacement(4.0f, 2.0f, 0.7f, 0.0f);
  EXPECT_EQ(h.x, h.z);
  EXPECT_EQ(h.y, h.z);
  const Vector colour = ocean.textureValue({4.0f, 2.0f, 0.0f}, 0.7f, 2, 0.0f);
  EXPECT_FLOAT_EQ(colour.x, h.z);

  // A filter twice the longest wavelength keeps half of the first wave and drops the others.
  configureOcean(ocean, 0, 0.0f);
  Ocean first;
  first.copyFrom(ocean);
  // Cutting the copied table keeps the chop factor of all five waves. Generating a single wave
  // instead would change that factor and break the sideways comparison.
  first.waves.setSize(1);
  // Omega grows along the table, so the first wave is the longest. The second is 1.69 times
  // shorter, which puts the filter at 3.38 of its wavelengths, where nothing of it is left.
  const float longest = 6.283185f / ocean.waves[0].k;
  for (float x : {1.0f, 40.0f}) {
    const Vector filtered = ocean.displacement(x, 3.0f, 0.5f, 2.0f * longest);
    const Vector single = first.displacement(x, 3.0f, 0.5f, 0.0f);
    EXPECT_NEAR(filtered.z, 0.5f * single.z, 1e-5f);
    EXPECT_NEAR(filtered.x, 0.5f * single.x, 1e-5f);
  }
}

TEST(Ocean, FoamStaysAwayFromCrestsBelowTheThreshold) {
  Ocean ocean;
  configureOcean(ocean, 0, 0.0f);
  OceanFoamParams settings = {2.0f, 0.99f, 1.0f, 1.0f, 0.0f, 0.5f, {0.1f, 0.2f, 0.3f}, {1.0f, 1.0f, 1.0f}};
  int foamy = 0;
  for (int i = 0; i < 50; ++i) {
    const Vector p = {float(i) * 3.7f, float(i % 7) * 5.0f, 0.0f};
    const Ocean::FoamResult none = ocean.foam(2, p, 3.0f, settings);
    // Without foam the colour is the first of the two given in the settings and the time comes
    // back unchanged.
    EXPECT_EQ(none.amount, 0.0f);
    EXPECT_EQ(none.color[2], 0.3f);
    EXPECT_EQ(none.time, 3.0f);
    settings.threshold = 0.05f;
    const Ocean::FoamResult some = ocean.foam(2, p, 3.0f, settings);
    EXPECT_GE(some.amount, 0.0f);
    EXPECT_LE(some.amount, 1.0f);
    foamy += some.amount > 0.0f;
    // Restored for the next point, whose first call again expects no foam.
    settings.threshold = 0.99f;
  }
  EXPECT_GT(foamy, 0);
}

}  // namespace
