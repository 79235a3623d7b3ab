#include <gtest/gtest.h>

#include <random>

#include "kyxutils/SegmentTriangle.h"

using KYXUtils::segmentTriangleOrientation;
using LmUtils::Vector;

TEST(SegmentTriangle, OrientationTminTmaxAndPlane) {
  const Vector tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    Vector origin, direction;
    float tmin, tmax;
    int expected;
    float hit;
  };
  const Case cases[] = {
      {{0.2f, 0.2f, 1}, {0, 0, -1}, 0, 10, 1, 1.0f},    // against the normal: front
      {{0.2f, 0.2f, -2}, {0, 0, 1}, 0, 10, 2, 2.0f},    // along it: back
      {{0.2f, 0.2f, 1}, {0, 0, -1}, 1, 1, 1, 1.0f},     // exactly at tmin and tmax
      {{0.2f, 0.2f, 1}, {0, 0, -1}, 0, 0.5f, 0, 0.5f},  // beyond tmax
      {{0.8f, 0.8f, 1}, {0, 0, -1}, 0, 10, 0, 10.0f},   // outside the triangle
      {{-1, 0.2f, 0}, {1, 0, 0}, -10, 10, 0, 10.0f},    // in the plane
  };
  for (const Case& c : cases) {
    KYXUtils::KyxKDTree::Ray ray;
    ray.tmin = c.tmin;
    ray.tmax = c.tmax;
    ray.origin = c.origin;
    ray.direction = c.direction;
    EXPECT_EQ(segmentTriangleOrientation(tri, ray, 0), c.expected);
    EXPECT_FLOAT_EQ(ray.tmax, c.hit);
  }
}

TEST(SegmentTriangle, SharedEdgeWithIndexFlagsLeavesNoGap) {
  // Quad 0-1-2-3 split along 0-2 into (0, 1, 2) and (0, 2, 3); bit k is set where edge k's second corner has
  // the lower vertex index, so both triangles evaluate the shared edge from vertex 0 and get terms of the
  // same magnitude and opposite signs: every ray aimed at the edge hits at least one of them. A term that is
  // exactly zero is accepted by both (the test's >= 0), so such a ray hits twice, at the same distance.
  // Without the bits the two computations differ in their last bits and some rays slip through.
  const Vector p[4] = {
      {0.13f, 0.27f, 0.11f}, {3.71f, 0.19f, 0.53f}, {3.37f, 2.93f, -0.41f}, {0.31f, 3.17f, 0.23f}};
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  int flags[2] = {0, 0};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k)
      if (tris[t][(k + 1) % 3] < tris[t][k]) flags[t] |= 1 << k;
  ASSERT_EQ(flags[0], 4);
  ASSERT_EQ(flags[1], 4);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(0.01f, 0.99f), off(-2.0f, 2.0f);
  int missedWithoutBits = 0;
  for (int r = 0; r < 20000; ++r) {
    const float s = u(random);
    const Vector onEdge = {p[0].x + s * (p[2].x - p[0].x), p[0].y + s * (p[2].y - p[0].y),
                           p[0].z + s * (p[2].z - p[0].z)};
    const Vector origin = {onEdge.x + off(random), onEdge.y + off(random), onEdge.z + 5.0f};
    const Vector dir = {onEdge.x - origin.x, onEdge.y - origin.y, onEdge.z - origin.z};
    for (bool withBits : {true, false}) {
      int hits = 0;
      float at[2] = {0, 0};
      for (int t = 0; t < 2; ++t) {
        const Vector corners[3] = {p[tris[t][0]], p[tris[t][1]], p[tris[t][2]]};
        KYXUtils::KyxKDTree::Ray ray;
        ray.tmin = 0;
        ray.tmax = 10;
        ray.origin = origin;
        ray.direction = dir;
        if (segmentTriangleOrientation(corners, ray, withBits ? flags[t] : 0) != 0) at[hits++] = ray.tmax;
      }
      if (withBits) {
        ASSERT_GE(hits, 1) << "ray " << r;
        if (hits == 2) {
          ASSERT_NEAR(at[0], at[1], 1e-6f);
        }
      } else if (hits == 0) {
        ++missedWithoutBits;
      }
    }
  }
  EXPECT_GT(missedWithoutBits, 0);
}
