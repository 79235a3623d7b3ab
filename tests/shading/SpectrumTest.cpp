/*
 * Holds CosSpectrum<3> and its low-pass filters to values worked out separately in the tests.
 * setData pads each axis and stores forward coefficients, the low-pass methods scale those
 * coefficients in place, and getData turns them back into samples, so a successful setData has to
 * come before the other two. The unfiltered round trip is compared with a direct neighbour
 * average, the coefficients with a plain complex sum, and the filters with factors computed by
 * hand or taken from the table. Random fields use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "shading/Spectrum.h"

namespace {

std::vector<float> randomField(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(size_t(count), 0.0f);
  for (float& f : v) f = u(random);
  return v;
}

// Per axis, every value becomes the mean of itself and its lower neighbour (the first value with itself).
std::vector<float> meanWithLowerNeighbours(std::vector<float> v, const int e[3]) {
  // x runs fastest: extents 5x3x4 give strides 1, 5 and 15, matching the index formula below.
  const int strides[3] = {1, e[0], e[0] * e[1]};
  for (int k = 0; k < 3; ++k) {
    // Each pass writes to a copy, because averaging in place would feed the new value at x = 1
    // into the mean at x = 2.
    std::vector<float> out = v;
    for (int z = 0; z < e[2]; ++z)
      for (int y = 0; y < e[1]; ++y)
        for (int x = 0; x < e[0]; ++x) {
          const int c[3] = {x, y, z};
          const int i = x + e[0] * (y + e[1] * z);
          // The first value on an axis pairs with itself and so passes through this axis
          // unchanged.
          const int lower = c[k] > 0 ? i - strides[k] : i;
          out[size_t(i)] = 0.5f * (v[size_t(i)] + v[size_t(lower)]);
        }
    // The next axis averages the result of this one, so after three passes an inner cell is the
    // mean of eight input cells.
    v = out;
  }
  return v;
}

TEST(Spectrum, ForwardAndInverseAverageEachValueWithItsLowerNeighbour) {
  // The set mixes lengths that are powers of two, lengths that are not, and axes of length 1.
  const int extents[][3] = {{5, 3, 4}, {8, 8, 8}, {1, 6, 1}, {17, 2, 9}};
  for (const auto& e : extents) {
    SCOPED_TRACE(testing::Message() << e[0] << "x" << e[1] << "x" << e[2]);
    const std::vector<float> v = randomField(e[0] * e[1] * e[2], 3);
    CosSpectrum<3> spectrum;
    ASSERT_TRUE(spectrum.setData(v.data(), e, 1));
    // The fill of 99 lies far outside the input range of -1 to 1, so a cell that getData leaves
    // unwritten fails the comparison.
    std::vector<float> out(v.size(), 99.0f);
    ASSERT_TRUE(spectrum.getData(out.data(), e, 1));
    const std::vector<float> expected = meanWithLowerNeighbours(v, e);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(out[i], expected[i], 2e-5f) << i;
  }
}

TEST(Spectrum, PaddingAndForwardCoefficients) {
  // An extent of 5 pads to 8; the coefficients are the real part of the 16-point transform of the line
  // mirrored about 7.5, divided by 16.
  const float line[5] = {0.3f, -1.0f, 2.0f, 0.5f, 1.5f};
  const int e[3] = {5, 1, 1};
  CosSpectrum<3> spectrum;
  ASSERT_TRUE(spectrum.setData(line, e, 1));
  EXPECT_EQ(spectrum.total, 8);
  EXPECT_EQ(spectrum.size[0], 8);
  EXPECT_EQ(spectrum.log2Size[0], 3);
  EXPECT_EQ(spectrum.size[1], 1);
  // A stride is the product of the padded sizes before it, not of the extents: 8, then 8 * 1.
  EXPECT_EQ(spectrum.stride[1], 8);
  EXPECT_EQ(spectrum.stride[2], 8);
  double x[16] = {};
  // Sample j also lands at 15 - j. Entries 5 to 10 stay zero, which is the padding and its mirror
  // image.
  for (int j = 0; j < 5; ++j) x[j] = x[15 - j] = line[j];
  for (int k = 0; k < 8; ++k) {
    std::complex<double> sum = 0.0;
    for (int j = 0; j < 16; ++j) sum += x[j] * std::polar(1.0, M_PI * j * k / 8.0);
    EXPECT_NEAR(spectrum.get(k), sum.real() / 16.0, 1e-6) << k;
  }
  // An axis of extent 1 keeps its value through both directions.
  const float one = 4.25f;
  const int single[3] = {1, 1, 1};
  ASSERT_TRUE(spectrum.setData(&one, single, 1));
  EXPECT_FLOAT_EQ(spectrum.get(0), 4.25f);
  float back = 0.0f;
  ASSERT_TRUE(spectrum.getData(&back, single, 1));
  EXPECT_FLOAT_EQ(back, 4.25f);
}

TEST(Spectrum, LowPassResponses) {
  const int e[3] = {8, 8, 8};
  const std::vector<float> v = randomField(512, 11);
  CosSpectrum<3> spectrum;
  ASSERT_TRUE(spectrum.setData(v.data(), e, 1));
  // The filters overwrite the coefficients, so the unfiltered ones are copied first.
  const std::vector<float> before(spectrum.data, spectrum.data + spectrum.total);
  spectrum.lowPassLorentzian(2.0f);
  // c = (1 / 4 pi)^2 = 0.0063325744: frequency 0 keeps its coefficient, fx = 1/16 is scaled by c / (f^2 + c).
  EXPECT_EQ(spectrum.get(0), before[0]);
  const float c = 0.0063325744f;
  EXPECT_NEAR(spectrum.get(1), before[1] * c / (1.0f / 256.0f + c), 1e-6f);

  // Loading the field again restores the unfiltered coefficients; otherwise the table would act on
  // top of the Lorentzian result.
  ASSERT_TRUE(spectrum.setData(v.data(), e, 1));
  spectrum.lowPassTable();
  EXPECT_EQ(spectrum.get(0), before[0]);
  // ix = 2: r = 512 * 2 / 16 = 64, exactly row 64.
  EXPECT_NEAR(spectrum.get(2), before[2] * 0.563111f, 1e-6f);
  // ix = iy = 7: r = 512 * sqrt(2) * 7 / 16 = 316.8 >= 256, removed completely.
  EXPECT_EQ(spectrum.get(7 + 8 * 7), 0.0f);
}

TEST(Spectrum, TableRowsAndShape) {
  const float* t = displacementLowPassTable();
  const std::pair<int, float> rows[] = {{0, 1.0f},
                                        {1, 0.999681f},
                                        {32, 0.842418f},
                                        {64, 0.563111f},
                                        {96, 0.305376f},
                                        {128, 0.127709f},
                                        {160, 0.0345702f},
                                        {192, 0.00184315f},
                                        {197, 0.000110445f},
                                        {198, -0.000162681f},
                                        {215, -0.00204823f},
                                        {240, -0.000573712f},
                                        {255, -4.55916e-06f},
                                        {256, 0.0f}};
  for (const auto& [i, value] : rows) EXPECT_FLOAT_EQ(t[i], value) << i;
  // The curve falls to its minimum at row 215, passing below zero between rows 197 and 198, and
  // then climbs back to 0 at row 256.
  for (int i = 1; i <= 215; ++i) EXPECT_LE(t[i], t[i - 1]) << i;
  for (int i = 216; i <= 256; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  EXPECT_LT(t[197], t[196]);
  EXPECT_GT(t[197], 0.0f);
}

TEST(Spectrum, RejectedExtents) {
  CosSpectrum<3> spectrum;
  // Only one float stands behind the pointer, so the refused calls have to return before reading
  // the extents they are given.
  const float v = 1.0f;
  const int zero[3] = {4, 0, 4};
  const int huge[3] = {1 << 30, 1, 1};
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the product needs a wider type or a
  // check before multiplying.
  const int tooManyCells[3] = {1 << 16, 1 << 16, 1};
  EXPECT_FALSE(spectrum.setData(&v, zero, 1));
  EXPECT_FALSE(spectrum.setData(&v, huge, 1));
  EXPECT_FALSE(spectrum.setData(&v, tooManyCells, 1));
  EXPECT_EQ(spectrum.total, 0);
  EXPECT_EQ(spectrum.data, nullptr);
  float out = 0.0f;
  const int one[3] = {1, 1, 1};
  EXPECT_FALSE(spectrum.getData(&out, one, 1));
  // An extent beyond the padded size of the held coefficients is not read.
  ASSERT_TRUE(spectrum.setData(&v, one, 1));
  const int two[3] = {2, 1, 1};
  float outs[2] = {5.0f, 5.0f};
  EXPECT_FALSE(spectrum.getData(outs, two, 1));
  EXPECT_EQ(outs[0], 5.0f);
}

}  // namespace
