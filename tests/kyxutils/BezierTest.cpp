#include "kyxutils/Bezier.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using KYXUtils::Bezier;
using Point = Bezier::Point;

// Keys on the line y = x with handles a quarter step along it: the curve is that line.
Bezier lineCurve(std::initializer_list<float> keys, float handle = 0.25f) {
  Bezier curve;
  curve.flags = Bezier::kFunction;
  for (float k : keys) {
    curve.points.append(Point{k - handle, k - handle});
    curve.points.append(Point{k, k});
    curve.points.append(Point{k + handle, k + handle});
  }
  return curve;
}

void expectPoint(const Point& p, float x, float y) {
  EXPECT_NEAR(p.x, x, 1e-5f);
  EXPECT_NEAR(p.y, y, 1e-5f);
}

}  // namespace

TEST(Bezier, EvaluatesSegmentsAndFollowsTheEndHandlesBeyondTheKeys) {
  Bezier curve = lineCurve({0.0f, 1.0f, 2.0f});
  curve.points[0] = Point{-0.25f, -0.5f};
  curve.points[8] = Point{2.5f, 2.25f};
  for (float x : {0.1f, 0.5f, 1.0f, 1.7f}) EXPECT_NEAR(curve.eval(x), x, 1e-5f) << x;
  // Before the first key along its incoming handle (slope 2), after the last along its outgoing one (0.5).
  EXPECT_FLOAT_EQ(curve.eval(-1.0f), -2.0f);
  EXPECT_FLOAT_EQ(curve.eval(4.0f), 3.0f);

  int segment;
  float t;
  curve.findSegment(1.5f, &segment, &t);
  EXPECT_EQ(segment, 4);
  EXPECT_NEAR(curve.evalSegment(segment, t, 0), 1.5f, 1e-5f);
  curve.findSegment(0.5f, &segment, &t);
  EXPECT_EQ(segment, 1);
  curve.findSegment(-1.0f, &segment, &t);
  EXPECT_EQ(segment, Bezier::kBeforeFirst);
  EXPECT_FLOAT_EQ(t, 4.0f);
  curve.findSegment(4.0f, &segment, &t);
  EXPECT_EQ(segment, Bezier::kAfterLast);
  EXPECT_FLOAT_EQ(t, 4.0f);

  expectPoint(curve.evalPoint(1.0f), 1.0f, 1.0f);
  expectPoint(curve.evalPoint(1.5f), curve.evalSegment(4, 0.5f, 0), curve.evalSegment(4, 0.5f, 1));
  expectPoint(curve.evalPoint(3.0f), 2.5f, 2.25f);
  expectPoint(curve.evalPoint(-1.0f), -0.25f, -0.5f);

  // Point counts that are not whole triples make the curve unusable.
  curve.points.setSize(4);
  curve.findSegment(0.5f, &segment, &t);
  EXPECT_EQ(segment, Bezier::kInvalidSegment);
  EXPECT_EQ(curve.eval(0.5f), 0.0f);
  expectPoint(curve.evalPoint(0.5f), 0.0f, 0.0f);
}

TEST(Bezier, InsertedKeysKeepTheCurveAndItsOrder) {
  // Inside a segment: y from the curve, handles along it, the curve unchanged.
  Bezier curve = lineCurve({0.0f, 1.0f, 2.0f});
  EXPECT_EQ(curve.insertKey(Point{1.5f, 7.0f}, true), 7);
  ASSERT_EQ(curve.points.count, 12);
  expectPoint(curve.points[7], 1.5f, 1.5f);
  EXPECT_LT(curve.points[6].x, 1.5f);
  EXPECT_GT(curve.points[8].x, 1.5f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(curve.points[i].flags, 1u) << i;
  for (float x : {0.5f, 1.2f, 1.8f}) EXPECT_NEAR(curve.eval(x), x, 1e-5f) << x;

  // Before the first key and after the last, with the given y.
  EXPECT_EQ(curve.insertKey(Point{-1.0f, 3.0f}, false), 1);
  expectPoint(curve.points[0], -1.25f, 3.75f);
  expectPoint(curve.points[1], -1.0f, 3.0f);
  expectPoint(curve.points[2], -0.75f, 2.25f);
  EXPECT_EQ(curve.insertKey(Point{4.0f, 0.0f}, false), 16);
  expectPoint(curve.points[16], 4.0f, 0.0f);
  expectPoint(curve.points[15], 3.5f, 0.5f);

  // Long handles of the neighbours are shortened to the new key.
  Bezier wide = lineCurve({0.0f, 1.0f}, 0.9f);
  EXPECT_EQ(wide.insertKey(Point{0.5f, 0.0f}, true), 4);
  EXPECT_FLOAT_EQ(wide.points[2].x, 0.5f);
  EXPECT_FLOAT_EQ(wide.points[6].x, 0.5f);

  // Nothing is inserted into an empty or broken curve, or without the function flag.
  Bezier empty;
  empty.flags = Bezier::kFunction;
  EXPECT_EQ(empty.insertKey(Point{0.5f, 0.5f}, false), -1);
  EXPECT_EQ(empty.points.count, 0);
  Bezier broken = lineCurve({0.0f, 1.0f});
  broken.points.setSize(5);
  EXPECT_EQ(broken.insertKey(Point{0.5f, 0.5f}, false), -1);
  EXPECT_EQ(broken.points.count, 5);
  Bezier loose = lineCurve({0.0f, 1.0f});
  loose.flags = 0;
  EXPECT_EQ(loose.insertKey(Point{0.5f, 0.5f}, false), 0);
  EXPECT_EQ(loose.points.count, 6);
}

TEST(Bezier, MovedKeysStopAtTheNeighboursHandles) {
  Bezier curve = lineCurve({0.0f, 1.0f, 2.0f});
  curve.movePoint(4, Point{5.0f, 1.5f});
  // The key stops at the next key's incoming handle; its handles move along.
  expectPoint(curve.points[4], 1.75f, 1.5f);
  expectPoint(curve.points[3], 1.5f, 1.25f);
  expectPoint(curve.points[5], 2.0f, 1.75f);
  curve.movePoint(4, Point{-3.0f, 1.5f});
  // Back past the previous key: the key's incoming handle stops at the previous key and the key at that key's
  // outgoing handle, both at an offset of -1.5 here.
  EXPECT_FLOAT_EQ(curve.points[4].x, 0.25f);
  EXPECT_FLOAT_EQ(curve.points[3].x, 0.0f);

  Bezier fresh = lineCurve({0.0f, 1.0f, 2.0f});
  float dx = 5.0f;
  EXPECT_TRUE(fresh.clampMove(4, &dx));
  EXPECT_FLOAT_EQ(dx, 0.75f);
  dx = 0.1f;
  EXPECT_FALSE(fresh.clampMove(4, &dx));
  EXPECT_FLOAT_EQ(dx, 0.1f);
  dx = 3.0f;
  EXPECT_TRUE(fresh.clampMove(5, &dx));
  EXPECT_FLOAT_EQ(dx, 0.75f);

  // Without the function flag points go anywhere.
  fresh.flags = 0;
  fresh.movePoint(4, Point{5.0f, 1.5f});
  expectPoint(fresh.points[4], 5.0f, 1.5f);
  expectPoint(fresh.points[3], 0.75f, 0.75f);
}

TEST(Bezier, MovedHandlesStayBetweenKeysAndSmoothKeysMirrorThem) {
  Bezier curve = lineCurve({0.0f, 1.0f, 1.5f});
  curve.movePoint(3, Point{1.5f, 0.2f});
  EXPECT_FLOAT_EQ(curve.points[3].x, 1.0f);
  curve.movePoint(3, Point{-1.0f, 0.2f});
  EXPECT_FLOAT_EQ(curve.points[3].x, 0.0f);
  // The smooth key's outgoing handle is the mirror image, shortened to the next key: (2, 1.8) -> (1.5, 1.4).
  expectPoint(curve.points[5], 1.5f, 1.4f);

  curve.points[4].flags = 0;
  curve.movePoint(5, Point{1.2f, 3.0f});
  expectPoint(curve.points[5], 1.2f, 3.0f);
  expectPoint(curve.points[3], 0.0f, 0.2f);
  curve.movePoint(5, Point{0.5f, 3.0f});
  EXPECT_FLOAT_EQ(curve.points[5].x, 1.0f);

  // fixHandle only touches handles that cross their neighbour.
  Bezier fix = lineCurve({0.0f, 1.0f});
  EXPECT_FALSE(fix.fixHandle(2));
  EXPECT_FALSE(fix.fixHandle(1));
  fix.points[2] = Point{3.0f, 1.0f};
  EXPECT_TRUE(fix.fixHandle(2));
  expectPoint(fix.points[2], 1.0f, 1.0f / 3.0f);
}

TEST(Bezier, CornersAreKeysWhoseHandlesDoNotLineUp) {
  Bezier curve = lineCurve({0.0f, 1.0f, 2.0f});
  for (int k = 1; k < 9; k += 3) curve.points[k].flags = 0;
  curve.points[2] = Point{0.25f, 0.3f};           // key 0: bent
  curve.points[3] = Point{0.75f, 0.75f};          // key 1: straight
  curve.points[6] = Point{1.75f, 1.75f + 1e-6f};  // key 2: straight within the tolerance
  curve.updateCorners();
  EXPECT_EQ(curve.points[1].flags, 0u);
  EXPECT_EQ(curve.points[4].flags, Bezier::kSmooth);
  EXPECT_EQ(curve.points[7].flags, Bezier::kSmooth);
  curve.points[5] = Point{1.0f, 1.25f};
  curve.updateCorners();
  EXPECT_EQ(curve.points[4].flags, 0u);
}
