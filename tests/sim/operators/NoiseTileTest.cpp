/*
 * Checks the noise tile from its random source up to its gradients. A seeded generator fills an 8
 * x 8 x 8 lattice and the octave records; lookups interpolate that lattice periodically, and
 * sampling works in coordinates eight times finer than the lattice's. The fixture builds one tile
 * with fixed settings, and the tests compare it with a rebuild, with closed formulas and with
 * numeric differences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/operators/NoiseTile.h"

namespace {

using LmUtils::Vector;

TEST(NoiseRandom, SteppedSequenceFromTheSeed) {
  // Worked out from the generator's four steps in 64-bit integer arithmetic, after the dropped first step.
  NoiseRandom random(4576);
  EXPECT_DOUBLE_EQ(random.next(), 0.4251793725416064);
  EXPECT_DOUBLE_EQ(random.next(), 0.5399176701903343);
  EXPECT_DOUBLE_EQ(random.next(), 0.5044607585296035);
  NoiseRandom negative(-7);
  EXPECT_DOUBLE_EQ(negative.next(), 0.5648649614304304);
  // Points drawn in the unit ball must not leave it, whatever the sequence gives; a thousand draws
  // from a negative seed probe this.
  for (int i = 0; i < 1000; ++i) {
    const Vector p = negative.randomInUnitBall();
    EXPECT_LE(p.x * p.x + p.y * p.y + p.z * p.z, 1.0f);
  }
}

class NoiseTileFixture : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test reads a tile that
  // failed to build.
  void SetUp() override { ASSERT_TRUE(tile.build(5, 0.3f, 0.045f, 4576, 0.0f)); }
  NoiseTile tile;
};

TEST_F(NoiseTileFixture, BuildIsDeterministicWithMeanZeroAndUnitFractalVariance) {
  NoiseTile again;
  ASSERT_TRUE(again.build(5, 0.3f, 0.045f, 4576, 0.0f));
  EXPECT_EQ(memcmp(tile.values, again.values, sizeof(tile.values)), 0);
  ASSERT_EQ(again.octaveCount, 5);
  // Ten records are compared although five octaves are in use, so the records past octaveCount
  // must hold equal bytes too.
  EXPECT_EQ(memcmp(tile.octaves, again.octaves, 10 * sizeof(NoiseTile::Octave)), 0);
  // A rebuild with other settings first, then the same ones again, gives the same tile.
  ASSERT_TRUE(again.build(3, 0.5f, 0.1f, 99, 0.7f));
  EXPECT_NE(memcmp(tile.values, again.values, sizeof(tile.values)), 0);
  ASSERT_TRUE(again.build(5, 0.3f, 0.045f, 4576, 0.0f));
  EXPECT_EQ(memcmp(tile.values, again.values, sizeof(tile.values)), 0);

  double sum = 0.0, squares = 0.0;
  for (float v : tile.values) {
    sum += v;
    squares += double(v) * v;
  }
  EXPECT_NEAR(sum / 512.0, 0.0, 1e-6);
  // Gain g = 0.045^(1/5); the lattice is scaled so that its squares sum to 512 / (1 + g^2 + ... + g^10).
  const double g = std::pow(0.045, 0.2);
  double u = 1.0;
  for (int j = 1; j <= 5; ++j) u += std::pow(g, 2 * j);
  EXPECT_NEAR(tile.octaveGain, g, 1e-6);
  EXPECT_NEAR(squares, 512.0 / u, 1e-3);
}

TEST_F(NoiseTileFixture, OctavesAreTurnedCopiesGrowingToTheSmallestScale) {
  // The row length grows by c, about 1.272, with each octave: 1.272 for the first and c^5 = 1 /
  // 0.3 = 3.33 for the fifth. Equal lengths and zero dot products mean each matrix is a rotation
  // times a scale.
  const double c = std::pow(1.0 / 0.3, 0.2);
  for (int j = 0; j < tile.octaveCount; ++j) {
    const NoiseTile::Octave& o = tile.octaves[j];
    const double scale = std::pow(c, j + 1);
    for (int a = 0; a < 3; ++a) {
      const Vector& r = o.r[a];
      EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), scale, 1e-4 * scale);
      const Vector& s = o.r[(a + 1) % 3];
      EXPECT_NEAR(r.x * s.x + r.y * s.y + r.z * s.z, 0.0, 1e-4 * scale * scale);
      // The transposed record's row a is column a of the matrix.
      const Vector& t = tile.transposed[j].r[a];
      EXPECT_FLOAT_EQ(t.x, (&o.r[0].x)[a]);
      EXPECT_FLOAT_EQ(t.y, (&o.r[1].x)[a]);
      EXPECT_FLOAT_EQ(t.z, (&o.r[2].x)[a]);
    }
    // The octave's offset stays within a ball of radius 8, the period of the lattice.
    EXPECT_LE(o.v.x * o.v.x + o.v.y * o.v.y + o.v.z * o.v.z, 64.0f);
  }
}

TEST_F(NoiseTileFixture, LookupWrapsEveryEightAndInterpolatesWithQuadraticBSplines) {
  const float ys[] = {0.0f, 1.3f, 7.9f};
  for (float y : ys) {
    EXPECT_EQ(tile.lookup({0.0f, y, 2.5f}), tile.lookup({8.0f, y, 2.5f}));
    EXPECT_EQ(tile.lookup({3.25f, 0.0f, y}), tile.lookup({3.25f, 8.0f, y}));
    EXPECT_FLOAT_EQ(tile.lookup({-1.25f, y, 0.5f}), tile.lookup({6.75f, y, 0.5f}));
    EXPECT_FLOAT_EQ(tile.lookup({17.5f, y, -3.0f}), tile.lookup({1.5f, y, 5.0f}));
  }
  // At a whole coordinate the fraction is 1/2: weights 1/8, 3/4, 1/8 on the node and its two neighbours.
  const float w[3] = {0.125f, 0.75f, 0.125f};
  double expected = 0.0;
  // The nodes around (3, 4, 5) start at (2, 3, 4); x runs fastest in the lattice, then y in steps
  // of 8 and z in steps of 64.
  for (int dz = 0; dz < 3; ++dz)
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx)
        expected += double(w[dx]) * w[dy] * w[dz] * tile.values[(2 + dx) + 8 * (3 + dy) + 64 * (4 + dz)];
  EXPECT_NEAR(tile.lookup({3.0f, 4.0f, 5.0f}), expected, 1e-5);
}

TEST_F(NoiseTileFixture, GradientsMatchDifferencesOfTheNoise) {
  const Vector points[] = {{0.1f, 0.2f, 0.3f}, {0.77f, -0.4f, 0.05f}, {2.3f, 1.1f, -0.9f}};
  const float h = 1e-3f;
  for (const Vector& p : points) {
    // The same point in lattice units: lookup and lookupGradient take q, while sample and gradient
    // take p. A step of h in q is therefore h / 8 in p.
    const Vector q = {p.x * 8.0f, p.y * 8.0f, p.z * 8.0f};
    const Vector lattice = tile.lookupGradient(q);
    const Vector g = tile.gradient(p);
    for (int a = 0; a < 3; ++a) {
      Vector lo = q, hi = q;
      (&lo.x)[a] -= h;
      (&hi.x)[a] += h;
      EXPECT_NEAR((&lattice.x)[a], (tile.lookup(hi) - tile.lookup(lo)) / (2 * h), 2e-2);
      Vector plo = p, phi = p;
      (&plo.x)[a] -= h / 8;
      (&phi.x)[a] += h / 8;
      const float numeric = (tile.sample(phi) - tile.sample(plo)) / (2 * h / 8);
      // The added 10 leaves a tolerance of 0.2 where the slope is near zero, since a purely
      // relative bound would fail on rounding there.
      EXPECT_NEAR((&g.x)[a], numeric, 0.02f * (std::fabs(numeric) + 10.0f)) << a;
    }
  }
}

}  // namespace
