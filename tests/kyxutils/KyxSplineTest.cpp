/*
 * Checks how a spline with knots at parameters 0, 1, 2 and so on is evaluated, inverted, edited
 * and stored. Most tests build it through setKnots, which adds the knots and computes the
 * coefficients once at the end, and compare results with values worked out by hand. The ownership
 * test fills in the segment array directly, and the storage tests look at the stored bytes in
 * temporary files, which have to be rewound between writing and reading.
 */
#include "kyxutils/KyxSpline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using KYXUtils::KyxSpline;

// Expects an empty spline, since the knots are appended. The flags go in before
// computeCoefficients because kMonotone changes the tangents.
void setKnots(KyxSpline& spline, std::initializer_list<float> values, int flags = 0) {
  spline.flags = flags;
  for (float v : values) spline.addPoint(v, false);
  spline.computeCoefficients();
}

// Leaves the file at its end, so a caller must rewind before reading it again. The rewind here
// also permits reading straight after writing on the same stream.
std::vector<unsigned char> bytesOf(FILE* file) {
  std::vector<unsigned char> bytes;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// The caller closes the file, which also deletes it.
FILE* fileWith(const std::vector<unsigned char>& bytes) {
  FILE* file = tmpfile();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  rewind(file);
  return file;
}

void expectSameSegments(const KyxSpline& a, const KyxSpline& b) {
  // A fatal failure leaves the helper at once, so memcmp cannot run past the shorter array.
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(memcmp(a.segments, b.segments, sizeof(KyxSpline::Segment) * size_t(a.count)), 0);
}

}  // namespace

TEST(KyxSpline, PassesThroughItsKnotsAndExtrapolatesAlongTheEndSlopes) {
  KyxSpline spline;
  setKnots(spline, {0.0f, 1.0f, 0.0f});
  EXPECT_FLOAT_EQ(spline.eval(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(spline.eval(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(spline.eval(2.0f), 0.0f);
  // First tangent 1: the line d0 + c0 x.
  EXPECT_FLOAT_EQ(spline.eval(-1.0f), -1.0f);
  EXPECT_FLOAT_EQ(spline.evalDerivative(-1.0f), 1.0f);
  // The last segment goes on with the last step (-1), reaching -1 at 3 and falling with slope -1 beyond.
  EXPECT_FLOAT_EQ(spline.eval(2.5f), -0.5f);
  EXPECT_FLOAT_EQ(spline.eval(3.5f), -1.5f);
  EXPECT_FLOAT_EQ(spline.evalDerivative(3.5f), -1.0f);
  // Between the knots: the Hermite cubic through (0, 0) and (1, 1) with tangents 1 and 0.
  EXPECT_FLOAT_EQ(spline.eval(0.5f), 0.625f);
  EXPECT_FLOAT_EQ(spline.evalDerivative(0.5f), 1.25f);
}

TEST(KyxSpline, FlagsShapeTheCurve) {
  // Monotone tangents: no overshoot at the peak.
  KyxSpline smooth, monotone;
  setKnots(smooth, {0.0f, 2.0f, 1.9f, 0.0f});
  setKnots(monotone, {0.0f, 2.0f, 1.9f, 0.0f}, KyxSpline::kMonotone);
  // The steps beside knot 1 are +2 and -0.1. The sign changes, so the monotone tangent is 0 and
  // the curve cannot rise past 2.
  EXPECT_FLOAT_EQ(monotone.getTangent(1), 0.0f);
  float smoothMax = 0.0f, monotoneMax = 0.0f;
  for (float x = 0.0f; x <= 3.0f; x += 0.01f) {
    smoothMax = std::max(smoothMax, smooth.eval(x));
    monotoneMax = std::max(monotoneMax, monotone.eval(x));
  }
  EXPECT_GT(smoothMax, 2.0f);
  EXPECT_LE(monotoneMax, 2.0f + 1e-5f);

  // Clamped parameter.
  KyxSpline clamped;
  setKnots(clamped, {1.0f, 3.0f, 2.0f}, KyxSpline::kClamp);
  EXPECT_FLOAT_EQ(clamped.eval(-5.0f), clamped.eval(0.0f));
  EXPECT_FLOAT_EQ(clamped.eval(7.0f), clamped.eval(2.0f));
  // Outside 0 to 2 the clamped value is constant, so the slope is 0 whatever the end tangent is.
  EXPECT_FLOAT_EQ(clamped.evalDerivative(-5.0f), 0.0f);
  EXPECT_FLOAT_EQ(clamped.evalDerivative(2.5f), 0.0f);

  // Periodic: the same value a period away on either side.
  KyxSpline periodic;
  // Four knots give a period of 4, not 3: a fourth segment joins knot 3 back to knot 0, and 3.9
  // falls inside it.
  setKnots(periodic, {0.0f, 1.0f, 3.0f, -1.0f}, KyxSpline::kPeriodic);
  for (float x : {0.0f, 0.3f, 1.7f, 2.5f, 3.9f}) {
    EXPECT_NEAR(periodic.eval(x + 4.0f), periodic.eval(x), 1e-5f) << x;
    EXPECT_NEAR(periodic.eval(x - 4.0f), periodic.eval(x), 1e-5f) << x;
    EXPECT_NEAR(periodic.evalDerivative(x - 4.0f), periodic.evalDerivative(x), 1e-4f) << x;
  }
  // A remainder just below zero stays inside the period.
  EXPECT_NEAR(periodic.eval(-1e-9f), periodic.eval(0.0f), 1e-5f);

  // A single knot is constant.
  KyxSpline single;
  setKnots(single, {4.0f});
  for (float x : {-10.0f, 0.0f, 0.5f, 10.0f}) EXPECT_FLOAT_EQ(single.eval(x), 4.0f);
  // A constant cannot be inverted, so the result only tells the side: 3 is below the knot's 4 and
  // gives a small step before 0, 5 a small step after.
  EXPECT_FLOAT_EQ(single.findParameter(3.0f), -0.001f);
  EXPECT_FLOAT_EQ(single.findParameter(5.0f), 0.001f);
  EXPECT_FLOAT_EQ(single.findParameter(4.0f), 0.0f);
  KyxSpline empty;
  EXPECT_EQ(empty.eval(1.0f), 0.0f);
  EXPECT_EQ(empty.findParameter(1.0f), 0.0f);
}

TEST(KyxSpline, FindParameterInvertsRisingAndFallingSplines) {
  KyxSpline rising;
  setKnots(rising, {0.0f, 1.0f, 3.0f, 4.0f}, KyxSpline::kMonotone);
  for (float x : {0.2f, 1.3f, 2.9f}) EXPECT_NEAR(rising.findParameter(rising.eval(x)), x, 1e-5f) << x;
  // Beyond the ends: extrapolated by the end tangents, or just outside with the inverse clamp.
  EXPECT_FLOAT_EQ(rising.findParameter(-2.0f), -2.0f / rising.getTangent(0));
  // 6 is 2 above the last knot's value 4, so the end tangent is followed for 2 / tangent past
  // parameter 3.
  EXPECT_FLOAT_EQ(rising.findParameter(6.0f), 2.0f / rising.getTangent(3) + 3.0f);
  // This flag takes effect without computing the coefficients again.
  rising.flags |= KyxSpline::kClampInverse;
  EXPECT_FLOAT_EQ(rising.findParameter(-2.0f), -0.001f);
  EXPECT_FLOAT_EQ(rising.findParameter(6.0f), 3.001f);

  KyxSpline falling;
  setKnots(falling, {5.0f, 2.0f, 1.0f}, KyxSpline::kMonotone | KyxSpline::kClampInverse);
  EXPECT_NEAR(falling.findParameter(falling.eval(0.7f)), 0.7f, 1e-5f);
  // In a falling spline the sides swap: 6 is above the first knot's 5 and so comes before
  // parameter 0, while 0 is below the last knot's 1 and comes after 2.
  EXPECT_FLOAT_EQ(falling.findParameter(6.0f), -0.001f);
  EXPECT_FLOAT_EQ(falling.findParameter(0.0f), 2.001f);
}

TEST(KyxSpline, KnotsAreAddedInsertedAndRemoved) {
  KyxSpline spline;
  // reserveOne also raises count, so the ninth call is the first that no longer fits the block of
  // 8.
  EXPECT_TRUE(spline.reserveOne());
  EXPECT_EQ(spline.capacity, 8);
  EXPECT_EQ(spline.count, 1);
  for (int i = 1; i < 8; ++i) spline.reserveOne();
  EXPECT_EQ(spline.capacity, 8);
  spline.reserveOne();
  EXPECT_EQ(spline.capacity, 16);
  EXPECT_EQ(spline.count, 9);

  KyxSpline edited;
  setKnots(edited, {1.0f, 3.0f});
  edited.insertPoint(1, 2.0f, true);
  // Index 3 equals the count, so this appends. The indices 5 and -1 are outside 0 to 4 and leave
  // the knots 1, 2, 3, 4 alone.
  edited.insertPoint(3, 4.0f, true);
  edited.insertPoint(5, 9.0f, true);
  edited.insertPoint(-1, 9.0f, true);
  ASSERT_EQ(edited.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(edited.eval(float(i)), float(i + 1)) << i;
  // A straight line of knots has straight segments.
  EXPECT_FLOAT_EQ(edited.eval(1.5f), 2.5f);
  edited.removePoint(0, true);
  edited.removePoint(7, true);
  ASSERT_EQ(edited.count, 3);
  EXPECT_FLOAT_EQ(edited.eval(0.0f), 2.0f);
  edited.removePoint(2, true);
  // No recomputation is requested, yet the one knot left must read as the constant 2. Going on
  // along the old line from 2 to 3 would give 5 at parameter 3.
  edited.removePoint(1, false);
  ASSERT_EQ(edited.count, 1);
  EXPECT_FLOAT_EQ(edited.eval(3.0f), 2.0f);

  // The capacity is exactly the count asked for, without the spare room reserveOne leaves. A
  // negative count works like 0 and leaves no array.
  edited.setNumPoints(5);
  EXPECT_EQ(edited.count, 5);
  EXPECT_EQ(edited.capacity, 5);
  edited.setNumPoints(-2);
  EXPECT_EQ(edited.count, 0);
  EXPECT_EQ(edited.segments, nullptr);
}

TEST(KyxSpline, StorageItDoesNotOwnIsCopiedBeforeItGrowsAndNeverFreed) {
  KyxSpline::Segment external[2] = {{0, 0, 1, 5.0f}, {0, 0, 1, 6.0f}};
  {
    KyxSpline borrowed;
    borrowed.segments = external;
    borrowed.count = 2;
    // A capacity of -1 marks an array the spline does not own. This one is on the stack, so growth
    // must move to a new block and nothing may free the old one.
    borrowed.capacity = -1;
    EXPECT_FLOAT_EQ(borrowed.eval(1.5f), 6.5f);
    borrowed.addPoint(7.0f, true);
    EXPECT_NE(borrowed.segments, external);
    EXPECT_EQ(borrowed.count, 3);
    EXPECT_EQ(borrowed.capacity, 8);
    EXPECT_FLOAT_EQ(borrowed.eval(2.0f), 7.0f);
  }
  EXPECT_FLOAT_EQ(external[1].d, 6.0f);
  EXPECT_FLOAT_EQ(external[1].c, 1.0f);
}

TEST(KyxSpline, StoredFormRoundTripsWithoutRecomputing) {
  KyxSpline spline;
  setKnots(spline, {0.0f, 1.0f, 0.0f}, KyxSpline::kMonotone);
  // A coefficient no recomputation would give shows that reading takes what is stored.
  spline.segments[2].b = 123.5f;
  FILE* file = tmpfile();
  ASSERT_TRUE(spline.write(file));
  const std::vector<unsigned char> bytes = bytesOf(file);
  // The form is count and flags, 4 little-endian bytes each, then 16 bytes a segment: 56 for three
  // knots.
  ASSERT_EQ(bytes.size(), 8u + 3u * 16u);
  const unsigned char header[8] = {3, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(memcmp(bytes.data(), header, 8), 0);
  float stored;
  // Skips the header, two whole segments and one float to reach the patched value at byte 44.
  memcpy(&stored, bytes.data() + 8 + 2 * 16 + 4, 4);
  EXPECT_EQ(stored, 123.5f);

  rewind(file);
  KyxSpline copy;
  ASSERT_TRUE(copy.read(file));
  fclose(file);
  EXPECT_EQ(copy.flags, KyxSpline::kMonotone);
  EXPECT_EQ(copy.capacity, 3);
  expectSameSegments(copy, spline);
}

TEST(KyxSpline, ReadRefusesBadCountsAndShortFilesAndKeepsTheSpline) {
  // Two knots and no flags, unlike the three knots and kClamp of the spline that reads below, so a
  // partly applied read would show.
  KyxSpline original;
  setKnots(original, {2.0f, 4.0f});
  FILE* good = tmpfile();
  original.write(good);
  std::vector<unsigned char> bytes = bytesOf(good);
  fclose(good);

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> negative = bytes;
  // Byte 3 is the top byte of the little-endian count, so 0xFF makes it negative. The huge count
  // is 0x7FFFFFFF, with only two segments behind it.
  negative[3] = 0xFF;
  std::vector<unsigned char> huge = bytes;
  huge[0] = 0xFF, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0x7F;
  std::vector<unsigned char> shortSegments(bytes.begin(), bytes.end() - 1);
  std::vector<unsigned char> shortHeader(bytes.begin(), bytes.begin() + 6);
  const std::vector<Case> cases = {{"negative count", negative},
                                   {"count far beyond the file", huge},
                                   {"segments cut short", shortSegments},
                                   {"header cut short", shortHeader},
                                   {"empty file", {}}};
  for (const Case& c : cases) {
    KyxSpline spline;
    setKnots(spline, {7.0f, 8.0f, 9.0f}, KyxSpline::kClamp);
    FILE* file = fileWith(c.bytes);
    EXPECT_FALSE(spline.read(file)) << c.what;
    fclose(file);
    EXPECT_EQ(spline.count, 3) << c.what;
    EXPECT_EQ(spline.flags, KyxSpline::kClamp) << c.what;
    EXPECT_FLOAT_EQ(spline.eval(1.0f), 8.0f) << c.what;
  }
  // A stored empty spline reads as empty.
  KyxSpline spline;
  setKnots(spline, {1.0f});
  // Count 0 with flags 4 is a valid form, unlike a file without bytes: it drops the old knot and
  // sets kClamp.
  FILE* file = fileWith({0, 0, 0, 0, 4, 0, 0, 0});
  EXPECT_TRUE(spline.read(file));
  fclose(file);
  EXPECT_EQ(spline.count, 0);
  EXPECT_EQ(spline.flags, KyxSpline::kClamp);
}
