/*
 * Checks the nearest, linear and smooth channel samplers against values worked out by hand and
 * against each other. Small grids are filled from a formula or a list, then sampled mostly through
 * channelSamplerTable, whose 24 entries are indexed as 8 times the kind (0 nearest, 1 linear, 2
 * smooth) plus a wrap mask from 0 to 7. Outputs start at a marker value such as -99 or -7, so that
 * a skipped write can be told from a computed one. Later tests hold library storage against dense
 * storage, and vector grids against three scalar ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "sim/core/FakeOpenVDB.h"
#include "sim/core/grid/ChannelSampling.h"

namespace {

using Handle = GridChannelProxy<float>;
using Field = std::function<float(int, int, int)>;

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed allocation
// therefore ends only this helper, and the calling test goes on with an unfilled channel.
void fill(Handle& h, const int (&box)[6], const Field& f) {
  ASSERT_TRUE(h.allocate(box, Handle::kIdentity));
  // Dense data runs along x fastest, then y, then z, counted from the box minimum. In the box {3,
  // -2, 5, 10, 4, 9}, sx is 7 and sy is 6, so cell (4, -1, 6) lands at (1 * 6 + 1) * 7 + 1 = 50.
  const int sx = box[3] - box[0], sy = box[4] - box[1];
  for (int z = box[2]; z < box[5]; ++z)
    for (int y = box[1]; y < box[4]; ++y)
      for (int x = box[0]; x < box[3]; ++x)
        h.getDenseData()[((z - box[2]) * sy + (y - box[1])) * sx + (x - box[0])] = f(x, y, z);
}

// A row of cells along x (one cell in y and z) holding the given values.
void row(Handle& h, const std::vector<float>& v) {
  const int box[6] = {0, 0, 0, int(v.size()), 1, 1};
  fill(h, box, [&v](int x, int, int) { return v[size_t(x)]; });
}

// Samples a single channel on the x axis only, with y and z at 0. Bit 0 of `wrap` makes x
// periodic; the full plain mask and the empty weighted mask ask for the unweighted value.
float linear1(const Handle& h, float x, int wrap = 0) {
  const float p[3] = {x, 0, 0};
  float out = -99;
  channelSamplerTable[8 + wrap](&h, p, &out, 1, ~0u, 0, 0);
  return out;
}
float smooth1(const Handle& h, float x, int wrap = 0) {
  const float p[3] = {x, 0, 0};
  float out = -99;
  channelSamplerTable[16 + wrap](&h, p, &out, 1, ~0u, 0, 0);
  return out;
}
float nearest1(const Handle& h, float x, int wrap = 0) {
  const float p[3] = {x, 0, 0};
  float out = -99;
  channelSamplerTable[wrap](&h, p, &out, 1, ~0u, 0, 0);
  return out;
}

TEST(ChannelSampling, OneAxisEdgeCases) {
  Handle h8, h5, h2, h1;
  row(h8, {1, 2, 4, 8, 16, 32, 64, 128});
  row(h5, {3, 5, 11, 2, 7});
  row(h2, {6, 9});
  row(h1, {4});
  struct Case {
    const char* what;
    float got;
    float expected;
  };
  // The smooth kind weighs three cells by 0.125, 0.75 and 0.125 at a centre, so cell 2 of h5 gives
  // 8.25 + 0.875 = 9.125 instead of 11. Within half a cell of the outer centres it blends two
  // cells linearly, and the two rules meet at 0.5, where both give 4. Wrapping has period n: -0.75
  // and 87.25 both fall on 7.25 in eight cells. The nearest kind differs at the seam: 7.75 would
  // round up to 8, yet cell 7 is expected, not cell 0.
  const Case cases[] = {
      {"nearest at a centre", nearest1(h5, 2.0f), 11},
      {"linear at a centre", linear1(h5, 2.0f), 11},
      {"smooth at a centre", smooth1(h5, 2.0f), 0.75f * 11 + 0.125f * (5 + 2)},
      {"nearest rounds to the nearer cell", nearest1(h5, 2.49f), 11},
      {"nearest clamps below", nearest1(h5, -7.0f), 3},
      {"nearest clamps above", nearest1(h5, 70.0f), 7},
      {"linear at x = -3 reads cell 0", linear1(h5, -3.0f), 3},
      {"linear at x = n + 5 reads cell n - 1", linear1(h5, 10.0f), 7},
      {"linear between cells", linear1(h5, 1.25f), 0.75f * 5 + 0.25f * 11},
      {"linear wrapped at 7.25", linear1(h8, 7.25f, 1), 0.75f * 128 + 0.25f * 1},
      {"linear wrapped at -0.75", linear1(h8, -0.75f, 1), 0.75f * 128 + 0.25f * 1},
      {"linear wrapped far away", linear1(h8, 7.25f + 80.0f, 1), 0.75f * 128 + 0.25f * 1},
      {"smooth at 0.25 blends the outer two", smooth1(h5, 0.25f), 0.75f * 3 + 0.25f * 5},
      {"smooth at 0.5 by the border rule", smooth1(h5, 0.5f), 0.5f * 3 + 0.5f * 5},
      {"smooth at 0.5 + a little by the interior rule", smooth1(h5, 0.5001f), 0.5f * 3 + 0.5f * 5},
      {"smooth at n - 1.5", smooth1(h5, 2.5f), 0.5f * 11 + 0.5f * 2},
      {"smooth beyond the last centre", smooth1(h5, 9.0f), 7},
      {"smooth below the first centre", smooth1(h5, -2.0f), 3},
      {"smooth with two cells reads cell 0", smooth1(h2, 0.9f), 6},
      {"smooth with one cell reads cell 0", smooth1(h1, 5.0f), 4},
      {"smooth wrapped at the seam", smooth1(h8, 7.5f, 1), 0.5f * 128 + 0.5f * 1},
      {"smooth wrapped at 0", smooth1(h8, 0.0f, 1), 0.125f * 128 + 0.75f * 1 + 0.125f * 2},
      {"smooth wrapped with two cells still interpolates", smooth1(h2, 0.0f, 1),
       0.125f * 9 + 0.75f * 6 + 0.125f * 9},
      {"nearest with wrap mask 7 at n - 0.25 reads cell n - 1", nearest1(h8, 7.75f, 7), 128},
  };
  // The tolerance is mostly relative, as expected values run from 3 to 128. It also has to cover
  // the sample at 0.5001, whose exact value is about 4.0002 where 4 is expected, with 0.00041
  // allowed.
  for (const Case& k : cases) EXPECT_NEAR(k.got, k.expected, 1e-4f * std::fabs(k.expected) + 1e-5f) << k.what;
}

// Inside the outer cell centres the linear and the smooth kind both give a linear field's own value.
TEST(ChannelSampling, LinearFieldsAreReproduced) {
  const int box[6] = {0, 0, 0, 6, 5, 4};
  Handle h;
  fill(h, box, [](int x, int y, int z) { return float(x) - 2.0f * float(y) + 0.5f * float(z); });
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Points stay between the first and last centres, 0 to 5, 0 to 4 and 0 to 3 for 6 x 5 x 4 cells.
  // Beyond them the samplers hold the border value, which would no longer follow the linear field.
  for (int i = 0; i < 200; ++i) {
    const float p[3] = {u(random) * 5, u(random) * 4, u(random) * 3};
    const float expected = p[0] - 2.0f * p[1] + 0.5f * p[2];
    for (int kind : {1, 2}) {
      float out = -99;
      channelSamplerTable[kind * 8](&h, p, &out, 1, ~0u, 0, 0);
      ASSERT_NEAR(out, expected, 1e-4f) << kind << " " << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

// The fifth argument selects channels sampled plainly, the sixth those weighted by another
// channel, and the last is that channel's offset from the first handle.
TEST(ChannelSampling, WeightedLinearColour) {
  // Channels 0 .. 2 colour, 3 a further channel; the weight (smoke) lies two handles before the first.
  const int box[6] = {0, 0, 0, 2, 2, 2};
  Handle h[6];
  fill(h[0], box, [](int x, int, int) { return x == 0 ? 0.0f : 1.0f; });  // smoke: empty where x = 0
  fill(h[2], box, [](int x, int y, int z) { return float(10 + x + 2 * y + 4 * z); });
  fill(h[3], box, [](int, int, int) { return 0.5f; });
  fill(h[4], box, [](int x, int, int) { return float(100 * x); });
  // Offset -2 from here leads back to h[0], the smoke. h[1] and h[5] stay unallocated, and h[5] is
  // channel 3 of the calls below.
  Handle* colours = h + 2;
  const float p[3] = {0.25f, 0.5f, 0.0f};
  float out[4] = {-1, -1, -1, -1};
  channelSamplerTable[8](colours, p, out, 4, 0x8, 0x7, -2);
  // Corners with x = 0 carry no weight: the rest renormalised gives the values at x = 1.
  EXPECT_FLOAT_EQ(out[0], 10 + 1 + 1);
  // The four corners at x = 1 hold interpolation weights adding up to 0.25, and dividing by that
  // sum brings the constant 0.5 back unchanged rather than as 0.125.
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  EXPECT_FLOAT_EQ(out[2], 100.0f);
  EXPECT_EQ(out[3], -1.0f);  // channel 3 not allocated: kept
  // Where the weight is 0 at all eight corners, the weighted outputs become 0, allocated or not.
  const float q[3] = {0.0f, 0.5f, 0.5f};
  // At x = 0 the corners there have no smoke and those at x = 1 have an interpolation weight of 0,
  // so each product vanishes. Channel 3 is in the weighted mask this time, hence 0 where the plain
  // mask kept -1.
  float zero[4] = {-1, -1, -1, -1};
  channelSamplerTable[8](colours, q, zero, 4, 0, 0xF, -2);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  // Without a weight channel the weighted channels get the plain sum.
  float plain[3] = {-1, -1, -1};
  sampleChannelsLinear<0>(colours, p, plain, 3, 0, 0x7, -1);
  // Here x counts by its plain weight of 0.25, giving 11.25 against the 12 of the weighted call.
  EXPECT_FLOAT_EQ(plain[0], 10 + 0.25f + 1);
  // The masks rotate: channel 33 goes with bit 1.
  std::vector<Handle> many(34);
  fill(many[33], box, [](int, int, int) { return 3.0f; });
  std::vector<float> values(34, -1.0f);
  sampleChannelsLinear<0>(many.data(), p, values.data(), 34, 0x2, 0, 0);
  EXPECT_EQ(values[33], 3.0f);
  // Channel 1 shares the bit of channel 33, since 33 mod 32 is 1, but it is unallocated and keeps
  // its marker.
  EXPECT_EQ(values[1], -1.0f);
}

// Three ways to have nothing to sample: unallocated handles, a box with no cells along y, and a
// channel count of 0. Both masks are full, so even weighted outputs must stay at 5 and not turn
// into 0.
TEST(ChannelSampling, NothingIsWrittenWithoutCellsOrChannels) {
  Handle empty[2];
  const float p[3] = {0, 0, 0};
  float out[2] = {5, 5};
  for (int entry = 0; entry < 24; ++entry) channelSamplerTable[entry](empty, p, out, 2, ~0u, ~0u, 0);
  EXPECT_EQ(out[0], 5.0f);
  Handle flat;
  const int box[6] = {0, 0, 0, 3, 0, 3};
  ASSERT_TRUE(flat.allocate(box, Handle::kIdentity));
  for (int entry = 0; entry < 24; ++entry) channelSamplerTable[entry](&flat, p, out, 1, ~0u, ~0u, 0);
  EXPECT_EQ(out[0], 5.0f);
  Handle h;
  row(h, {1, 2});
  for (int entry = 0; entry < 24; ++entry) channelSamplerTable[entry](&h, p, out, 0, ~0u, ~0u, 0);
  EXPECT_EQ(out[0], 5.0f);
}

// Channels held by the OpenVDB library give the values of the same data held densely, for every kind and wrap
// mask, at seams, borders and far outside.
TEST(ChannelSampling, LibraryAndDenseStorageAgree) {
  FakeVDB::install();
  const int box[6] = {3, -2, 5, 10, 4, 9};  // 7 x 6 x 4 cells
  const Field f = [](int x, int y, int z) {
    return std::sin(float(x) * 0.7f) * 3 + float(y * y) * 0.1f - float(z);
  };
  // The coordinates in the box add up to at least 6, so the remainder is never negative and the
  // weights are 0, 0.5 or 1. A third of the cells weigh nothing, which exercises the
  // renormalising.
  const Field w = [](int x, int y, int z) { return float((x + y + z) % 3) * 0.5f; };
  Handle dense[2], sparse[2];
  fill(dense[0], box, w);
  fill(dense[1], box, f);
  FakeVDB::attach(sparse[0], box, Handle::kIdentity, w);
  // Only the grid of the sampled channel is kept, for its read counter at the end; the weight's
  // grid is not counted.
  FakeVDB::Grid* g = FakeVDB::attach(sparse[1], box, Handle::kIdentity, f);
  std::mt19937 random(17);
  std::uniform_real_distribution<float> coordinate(-3.0f, 10.0f);
  std::vector<std::array<float, 3>> points;
  for (int i = 0; i < 400; ++i)
    points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  // Shifting y by 1 and z by 3 puts each point at the same place relative to the far end of all
  // three axes: 6.0 gives (6, 5, 3), the last cell of 7 x 6 x 4, while 6.5 and 6.999 lie past it.
  for (float s : {6.5f, 6.0f, 6.999f, 0.0f, -0.5f}) points.push_back({s, s - 1.0f, s - 3.0f});
  for (int entry = 0; entry < 24; ++entry) {
    for (const auto& p : points) {
      float a[2] = {-7, -7}, b[2] = {-7, -7};
      // Just the linear entries, 8 to 15, get a weighted mask, with channel 0 as the weight. Bit 0
      // is clear in both masks, so output 0 keeps its -7 although that channel may be read.
      channelSamplerTable[entry](dense, p.data(), a, 2, 0x2, entry >= 8 && entry < 16 ? 0x2 : 0, 0);
      channelSamplerTable[entry](sparse, p.data(), b, 2, 0x2, entry >= 8 && entry < 16 ? 0x2 : 0, 0);
      ASSERT_NEAR(a[1], b[1], 1e-4f) << entry << " " << p[0] << " " << p[1] << " " << p[2];
      ASSERT_EQ(b[0], -7.0f);
    }
  }
  // Interior samples batch their reads.
  EXPECT_GT(g->batchedReads.load(), 0);
}

// The expected values come from the scalar samplers on three separate channels, so this test shows
// agreement with them and relies on the tests above for the values themselves.
TEST(ChannelSampling, VectorGridsSampleEachComponent) {
  const int box[6] = {0, 0, 0, 5, 4, 3};
  GridChannelProxy<LmUtils::Vector> v;
  ASSERT_TRUE(v.allocate(box, Handle::kIdentity));
  Handle c[3];
  for (int k = 0; k < 3; ++k) {
    // Each component gets its own factor on x * x and its own constant, so swapped components show
    // up. The field is not linear, which makes the linear and smooth results differ.
    fill(c[k], box, [k](int x, int y, int z) { return float((k + 1) * x * x - y * z + k); });
  }
  // 60 is the 5 x 4 x 3 cells of the box. One index serves all four arrays because they share the
  // box and the cell order.
  for (int i = 0; i < 60; ++i) {
    v.getDenseData()[i] = {c[0].getDenseData()[i], c[1].getDenseData()[i], c[2].getDenseData()[i]};
  }
  // The second point lies outside the grid on every axis and the last one only beyond the final
  // centre along x, so border handling is compared as well as the interior.
  const float points[4][3] = {{1.3f, 2.2f, 0.7f}, {-1, 5, 9}, {2.5f, 1.5f, 1.0f}, {4.2f, 0.1f, 2.9f}};
  for (const auto& p : points) {
    LmUtils::Vector lin = {-1, -1, -1}, smooth = {-1, -1, -1};
    sampleVectorChannelsLinear(&v, p, &lin, 1, 0, 1);
    sampleVectorChannelsSmooth(&v, p, &smooth, 1, 1, 0);
    const float l[3] = {lin.x, lin.y, lin.z}, s[3] = {smooth.x, smooth.y, smooth.z};
    for (int k = 0; k < 3; ++k) {
      float expectedLinear = 0, expectedSmooth = 0;
      sampleChannelsLinear<0>(&c[k], p, &expectedLinear, 1, ~0u, 0, 0);
      sampleChannelsSmooth<0>(&c[k], p, &expectedSmooth, 1, ~0u, 0);
      EXPECT_NEAR(l[k], expectedLinear, 1e-4f) << k;
      EXPECT_NEAR(s[k], expectedSmooth, 1e-4f) << k;
    }
  }
}

}  // namespace
