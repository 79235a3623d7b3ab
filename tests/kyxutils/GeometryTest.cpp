/*
 * Checks geometry, cubic roots and blackbody colours against values worked out by hand or computed
 * separately in the test. The polyhedron, plane and frustum tests share one convention: the normal
 * of a plane points to the side that is kept, where the signed distance is positive. Planes for
 * clipping come from a point and a normal, and the clipped solid is then judged by its face list
 * and its bounds. Roots are compared without regard to their order. The colour tests check the
 * conversion alone first and then the table filled with its results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "kyxutils/BlackbodyTable.h"
#include "kyxutils/ConvexPolyhedron.h"
#include "kyxutils/Frustum.h"
#include "kyxutils/Plane.h"
#include "kyxutils/SolveCubic.h"
#include "lmutils/base/Blackbody.h"

using KYXUtils::ConvexPolyhedron;
using KYXUtils::Plane;
using LmUtils::Box;
using LmUtils::Transform;
using LmUtils::Vector;

namespace {

Vector point(float x, float y, float z) {
  return {x, y, z};
}

Vector sub(const Vector& a, const Vector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot(const Vector& a, const Vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Compares each component with an absolute tolerance, so callers with large coordinates have to
// pass a wider one.
void expectVec(const Vector& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// The normal need not have unit length, since fromPointNormal normalises it. It must point to the
// side to be kept.
Plane planeThrough(const Vector& p, const Vector& n) {
  Plane plane;
  plane.fromPointNormal(p, n);
  return plane;
}

}  // namespace

TEST(ConvexPolyhedron, BoxFacesComeInTheirDocumentedOrder) {
  // Six different values make any swapped axis or bound visible.
  const float x0 = 1, y0 = 2, z0 = 3, x1 = 4, y1 = 6, z1 = 8;
  ConvexPolyhedron box(x0, y0, z0, x1, y1, z1);
  // The faces lie at z0, y0, x0, z1, y1 and x1, in that order. The clipping test relies on it when
  // it takes face 0 as the bottom and face 3 as the top.
  const Vector expected[6][4] = {
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}},
      {{x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}},
      {{x1, y0, z1}, {x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}},
      {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}},
      {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
  };
  // The count has to hold before the loop indexes the faces, so this check ends the test on
  // failure.
  ASSERT_EQ(box.faces.count, 6);
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(box.faces[f].count, 4);
    for (int v = 0; v < 4; ++v)
      expectVec(box.faces[f][v], expected[f][v].x, expected[f][v].y, expected[f][v].z);
  }
  const Box bounds = box.getBoundBox();
  expectVec(bounds.pmin, 1, 2, 3);
  expectVec(bounds.pmax, 4, 6, 8);
}

TEST(ConvexPolyhedron, EmptyPolyhedronHasTheInvertedBox) {
  ConvexPolyhedron empty;
  const Box b = empty.getBoundBox();
  // With the minimum above the maximum, the first vertex replaces both bounds. Neighbouring floats
  // near 1e20 are about 9e12 apart, hence the wide tolerance.
  expectVec(b.pmin, 1e20f, 1e20f, 1e20f, 1e14f);
  expectVec(b.pmax, -1e20f, -1e20f, -1e20f, 1e14f);
  ConvexPolyhedron::PolyhedronFace triangle;
  triangle.append(point(0, 0, 0));
  triangle.append(point(1, 0, 0));
  triangle.append(point(0, 2, 0));
  EXPECT_TRUE(empty.addFace(triangle));
  ASSERT_EQ(empty.faces.count, 1);
  // The bounds follow the face just added, with nothing left of the inverted start values.
  expectVec(empty.getBoundBox().pmax, 1, 2, 0);
}

TEST(ConvexPolyhedron, ClipKeepsTheUpperHalfOfTheUnitBox) {
  ConvexPolyhedron box(0, 0, 0, 1, 1, 1);
  box.clip(planeThrough(point(0, 0, 0.5f), point(0, 0, 1)));
  // A face that is cut away stays in the list with no vertices, so the other indices do not shift.
  // The cap is appended after the six old faces.
  ASSERT_EQ(box.faces.count, 7);
  EXPECT_EQ(box.faces[0].count, 0);  // bottom
  EXPECT_EQ(box.faces[3].count, 4);  // top
  // The side faces stay quads: each loses its two bottom corners and gains two points at z = 0.5.
  for (int f : {1, 2, 4, 5}) {
    ASSERT_EQ(box.faces[f].count, 4) << f;
    for (const Vector& v : box.faces[f]) EXPECT_GE(v.z, 0.5f);
  }
  const auto& cap = box.faces[6];
  ASSERT_EQ(cap.count, 4);
  for (const Vector& v : cap) EXPECT_FLOAT_EQ(v.z, 0.5f);
  // The cap is a closed square: consecutive corners one unit apart.
  for (int i = 0; i < 4; ++i) {
    // The modulo joins the last corner to the first. Corners in a crossed order would include a
    // diagonal, whose squared length is 2.
    const Vector d = sub(cap[(i + 1) % 4], cap[i]);
    EXPECT_NEAR(dot(d, d), 1.0f, 1e-6f);
  }
  const Box bounds = box.getBoundBox();
  expectVec(bounds.pmin, 0, 0, 0.5f);
  expectVec(bounds.pmax, 1, 1, 1);

  // A second, oblique cut takes off a corner: a triangular cap.
  box.clip(planeThrough(point(1, 1, 0.8f), point(-1, -1, -1)));
  // The plane keeps x + y + z up to 2.8. Only the corner (1, 1, 1), with sum 3, lies beyond it, so
  // three edges are cut. The emptied bottom face still counts: 7 + 1 = 8.
  EXPECT_EQ(box.faces.count, 8);
  EXPECT_EQ(box.faces[7].count, 3);
}

TEST(ConvexPolyhedron, ClipAwayEverythingLeavesEmptyFacesAndNoCap) {
  ConvexPolyhedron box(0, 0, 0, 1, 1, 1);
  box.clip(planeThrough(point(0, 0, 2), point(0, 0, 1)));
  // The plane z = 2 lies above the whole box. No edge crosses it, so there is nothing to build a
  // cap from and the list stays at six.
  ASSERT_EQ(box.faces.count, 6);
  for (const auto& face : box.faces) EXPECT_EQ(face.count, 0);
  // Clipping by a plane that keeps everything changes nothing.
  ConvexPolyhedron whole(0, 0, 0, 1, 1, 1);
  whole.clip(planeThrough(point(0, 0, -1), point(0, 0, 1)));
  EXPECT_EQ(whole.faces.count, 6);
  for (const auto& face : whole.faces) EXPECT_EQ(face.count, 4);
}

TEST(Plane, ConstructionsAndSides) {
  Plane p;
  // The order of the points sets the direction of the normal: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
  // Swapping the last two would flip it.
  p.fromPoints(point(0, 0, 2), point(1, 0, 2), point(0, 1, 2));
  expectVec(p.normal, 0, 0, 1);
  // On the plane, normal . p + d = 0, so z = 2 gives d = -2 and a point at z = 3 has distance 1.
  EXPECT_FLOAT_EQ(p.d, -2);
  EXPECT_GT(p.signedDistance(point(5, 5, 3)), 0);
  EXPECT_LT(p.signedDistance(point(5, 5, 1)), 0);
  p.fromPointNormal(point(1, 1, 1), point(0, 3, 4));
  expectVec(p.normal, 0, 0.6f, 0.8f);
  expectVec(p.point, 1, 1, 1);
  // d uses the normalised normal: -(0.6 + 0.8) = -1.4.
  EXPECT_NEAR(p.d, -1.4f, 1e-6f);
}

TEST(Plane, IntersectSegment) {
  const Plane p = planeThrough(point(0, 0, 1), point(0, 0, 1));
  // Without infinite, the crossing must lie between a and b. From z = 0 to 4 it is a quarter of
  // the way along. From z = 2 to 4 it would be at -0.5, which counts only when infinite is set.
  struct Case {
    Vector a, b;
    bool infinite;
    bool ok;
    Vector expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 4}, false, true, {0, 0, 1}},   // crossing
      {{2, 0, 2}, {2, 0, 4}, false, false, {0, 0, 0}},  // beyond the segment
      {{2, 0, 2}, {2, 0, 4}, true, true, {2, 0, 1}},    // on its line
      {{0, 0, 1}, {4, 2, 1}, false, true, {2, 1, 1}},   // lying in the plane: the midpoint
      {{0, 0, 3}, {4, 2, 3}, false, false, {0, 0, 0}},  // parallel, off the plane
      {{3, 3, 1}, {3, 3, 1}, true, false, {0, 0, 0}},   // zero length
  };
  for (const Case& c : cases) {
    // The odd start value shows that a failed call still writes zeros to out.
    Vector out = {9, 9, 9};
    EXPECT_EQ(p.intersectSegment(c.a, c.b, out, c.infinite), c.ok);
    expectVec(out, c.expected.x, c.expected.y, c.expected.z);
  }
}

TEST(Plane, TransformMovesPointAndNormal) {
  // Scale x by 2 and translate: the plane x + y = 1 becomes x / 2 + y = 1 moved by the offset.
  Plane p = planeThrough(point(1, 0, 0), point(1, 1, 0));
  Transform t;
  t.matrix.col[0] = {2, 0, 0};
  t.matrix.col[1] = {0, 1, 0};
  t.matrix.col[2] = {0, 0, 1};
  t.offset = {0, 0, 5};
  ASSERT_TRUE(p.transform(t));
  expectVec(p.point, 2, 0, 5);
  // A normal goes through the inverse transpose, not the matrix: (1, 1, 0) becomes (0.5, 1, 0), of
  // length sqrt(1.25). The plain matrix would give (2, 1, 0), which is not perpendicular to the
  // stretched plane.
  const float len = std::sqrt(1.25f);
  expectVec(p.normal, 0.5f / len, 1 / len, 0);
  EXPECT_NEAR(p.signedDistance(point(0, 1, 5)), 0, 1e-6f);
  EXPECT_GT(p.signedDistance(point(4, 2, 5)), 0);  // the image of the kept point stays kept

  // A mirror keeps the kept side kept.
  Plane q = planeThrough(point(0, 0, 1), point(0, 0, 1));
  Transform mirror = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, 0}};
  ASSERT_TRUE(q.transform(mirror));
  expectVec(q.normal, 0, 0, -1);
  // The point z = 3 was on the kept side and is mirrored to z = -3, so it has to stay there.
  EXPECT_GT(q.signedDistance(point(0, 0, -3)), 0);

  // A collapsing matrix fails and leaves the moved point and the unnormalised normal.
  Plane r = planeThrough(point(1, 2, 3), point(0, 0, 1));
  const float dBefore = r.d;
  // Only the x axis survives this matrix, so it has no inverse and the normal shrinks to zero,
  // which cannot be normalised.
  Transform flat = {{{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}};
  EXPECT_FALSE(r.transform(flat));
  expectVec(r.point, 1, 0, 0);
  expectVec(r.normal, 0, 0, 0);
  // After a failure d still belongs to the old position while the point has moved, so callers must
  // look at the result before using the plane.
  EXPECT_EQ(r.d, dBefore);
}

TEST(Frustum, CornersAndPlanesEncloseTheView) {
  // The direction and the axes are passed with lengths 2, 3 and 0.5. The expected corners hold
  // only if those lengths do not matter.
  KYXUtils::Frustum f;
  const float fov = 1.0f;
  // A camera at (1, 2, 3) looking along -z with x to the right and y up.
  KYXUtils::getFrustumCorners(f, point(1, 2, 3), point(0, 0, -2), point(3, 0, 0), point(0, 0.5f, 0), 1, 10, 2,
                              fov);
  // Half the field of view gives the half height at distance 1, and the aspect of 2 doubles it to
  // the half width 2h. The corners run top left, top right, bottom left, bottom right.
  const float h = std::tan(0.5f);
  expectVec(f.nearCorners[0], 1 - 2 * h, 2 + h, 2);
  expectVec(f.nearCorners[1], 1 + 2 * h, 2 + h, 2);
  expectVec(f.nearCorners[2], 1 - 2 * h, 2 - h, 2);
  expectVec(f.nearCorners[3], 1 + 2 * h, 2 - h, 2);
  // Ten times the near distance scales the offsets to 20h and 10h and puts z at 3 - 10 = -7.
  expectVec(f.farCorners[3], 1 + 20 * h, 2 - 10 * h, -7, 1e-4f);
  EXPECT_EQ(f.fov, fov);
  // At z = -2 the depth is 5 and the half width 10h, so 9h is inside. At z = -4 the depth is 7,
  // with half width 14h and half height 7h, so 15h and 8h are outside.
  const Vector inside[] = {point(1, 2, 0), point(1, 2, 1.9f), point(1, 2, -6.9f), point(1 + 9 * h, 2, -2)};
  const Vector outside[] = {point(1, 2, 2.1f), point(1, 2, -7.1f), point(1 + 15 * h, 2, -4),
                            point(1, 2 - 8 * h, -4)};
  for (const Vector& p : inside) {
    for (const Plane& plane : f.planes)
      EXPECT_GE(plane.signedDistance(p), 0) << p.x << " " << p.y << " " << p.z;
  }
  // A point is outside as soon as one plane rejects it, whereas an inside point has to pass them
  // all.
  for (const Vector& p : outside) {
    bool anyOut = false;
    for (const Plane& plane : f.planes) anyOut |= plane.signedDistance(p) < 0;
    EXPECT_TRUE(anyOut) << p.x << " " << p.y << " " << p.z;
  }
  // Near and far planes are the last two.
  expectVec(f.planes[4].normal, 0, 0, -1);
  expectVec(f.planes[5].normal, 0, 0, 1);
}

TEST(SolveCubic, RootsSatisfyTheirEquations) {
  // A leading zero lowers the degree, and root slots that are not needed hold 0: 2x + 4 gives -2,
  // 0, 0. In the row notes, p and q belong to the form t^3 + pt + q: for the roots 1, 2, 3, x = t
  // + 2 gives t^3 - t.
  struct Case {
    float a, b, c, d;
    std::complex<float> expected[3];
  } cases[] = {
      {1, -6, 11, -6, {1, 2, 3}},          // three real roots, p < 0, q = 0
      {0, 0, 2, 4, {-2, 0, 0}},            // linear
      {0, 0, 0, 4, {0, 0, 0}},             // nothing to solve
      {0, 1, -3, 2, {1, 2, 0}},            // quadratic
      {0, 1, 2, 1, {-1, -1, 0}},           // double root
      {0, 1, 0, 1, {{0, 1}, {0, -1}, 0}},  // complex pair
      {1, 0, -7, 6, {1, 2, -3}},           // trigonometric case
      {1, 0, 1, 1, {{-0.6823278f, 0}, {0.3411639f, 1.1615414f}, {0.3411639f, -1.1615414f}}},  // one real
      {1, 0, 0, -8, {2, {-1, 1.7320508f}, {-1, -1.7320508f}}},                                // p = 0
      {1, 0, 4, 0, {0, {0, 2}, {0, -2}}},                                                     // q = 0, p > 0
      {2, -6, 6, -2, {1, 1, 1}},                                                              // triple root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
    std::complex<float> roots[3];
    KYXUtils::solveCubic(c.a, c.b, c.c, c.d, roots);
    // Each computed root may serve one expected root only, so a double root has to be returned
    // twice.
    std::vector<bool> used(3, false);
    for (const std::complex<float>& e : c.expected) {
      int match = -1;
      for (int i = 0; i < 3 && match < 0; ++i) {
        // Taking the first fit is enough, since expected roots are either equal or much farther
        // apart than the tolerance.
        if (!used[size_t(i)] && std::abs(roots[i] - e) < 2e-3f) match = i;
      }
      EXPECT_GE(match, 0) << "missing " << e << " in " << roots[0] << roots[1] << roots[2];
      // Without a match the index is -1 and must not be used.
      if (match >= 0) used[size_t(match)] = true;
    }
  }
  // The documented example gives exact real roots with zero imaginary parts.
  std::complex<float> roots[3];
  KYXUtils::solveCubic(1, -6, 11, -6, roots);
  std::vector<float> re = {roots[0].real(), roots[1].real(), roots[2].real()};
  // The solver's order is not part of the check, so the roots are sorted before the exact
  // comparison.
  std::sort(re.begin(), re.end());
  EXPECT_EQ(re, (std::vector<float>{1, 2, 3}));
  for (const auto& r : roots) EXPECT_EQ(r.imag(), 0.0f);
}

TEST(SolveCubic, DoublePrecisionKeepsLargeCoefficientsExact) {
  // (x - 0.5)(x - 2)(x + 1) = x^3 - 1.5 x^2 - 1.5 x + 1, then the cubic of a grid of 512^3 = 2^27 cells
  // growing by 512 layers on each axis to hold 2^28 cells more: (512 + 512 h)^3 = 3 x 2^27, h = 3^(1/3) - 1.
  std::complex<double> roots[3];
  KYXUtils::solveCubic(1.0, -1.5, -1.5, 1.0, roots);
  std::vector<double> re = {roots[0].real(), roots[1].real(), roots[2].real()};
  std::sort(re.begin(), re.end());
  EXPECT_NEAR(re[0], -1.0, 1e-12);
  EXPECT_NEAR(re[1], 0.5, 1e-12);
  EXPECT_NEAR(re[2], 2.0, 1e-12);
  const double n = 512.0, d = 512.0, limit = n * n * n + 268435456.0;
  // These are the coefficients of (n + d h)^3 - limit expanded in powers of h. The last one is
  // 2^27 - 3 x 2^27 = -2^28.
  KYXUtils::solveCubic(d * d * d, 3 * n * d * d, 3 * n * n * d, n * n * n - limit, roots);
  const double h = std::cbrt(limit) / n - 1.0;
  bool found = false;
  // The other two roots are a complex pair, so it is enough that one root is real and equals h,
  // about 0.442.
  for (const auto& r : roots) {
    if (std::fabs(r.real() - h) < 1e-12 && std::fabs(r.imag()) < 1e-9) found = true;
  }
  EXPECT_TRUE(found) << roots[0] << roots[1] << roots[2];
}

TEST(XyzToRgb, ClampsAndNormalises) {
  Vector c = point(-1, -1, -1);  // every channel negative after the matrix
  KYXUtils::xyzToRgb(c, true);
  // With all channels clamped to zero, normalising has no brightness to divide by and must still
  // give black, not NaN.
  expectVec(c, 0, 0, 0);
  c = point(1, 1, 1);
  KYXUtils::xyzToRgb(c, false);
  // An input of ones picks out the sum of each matrix row, about 1 per channel.
  expectVec(c, 2.370672f - 0.900039f - 0.470634f, -0.513883f + 1.425302f + 0.088581f,
            0.005298f - 0.014695f + 1.009397f);
  c = point(0.3f, 0.5f, 0.2f);
  KYXUtils::xyzToRgb(c, true);
  // Normalising scales the channels until their mean is 683 times Y, here 341.5.
  EXPECT_NEAR((c.x + c.y + c.z) / 3, 683 * 0.5f, 1e-2f);
}

TEST(BlackbodyTable, FilledFrom150To9999Kelvin) {
  const KYXUtils::BlackbodyTable& table = KYXUtils::getBlackbodyTable();
  // The same address on both calls shows that the table is shared and not built anew.
  EXPECT_EQ(&table, &KYXUtils::getBlackbodyTable());
  // The index is the temperature in kelvin. Entries below 150 stay exactly zero, hence the
  // tolerance of 0.
  expectVec(table.xyz[149], 0, 0, 0, 0);
  expectVec(table.rgb[149], 0, 0, 0, 0);
  expectVec(table.xyz[0], 0, 0, 0, 0);
  // At 150 K the integral underflows the table's units; the first visible entries come a little later.
  EXPECT_EQ(table.xyz[150].y, 0.0f);
  EXPECT_GT(table.xyz[400].y, 0.0f);
  for (int t : {150, 1500, 6500, 9999}) {
    SCOPED_TRACE(t);
    const Vector c = LmUtils::blackbodyXYZ(float(t));
    EXPECT_FLOAT_EQ(table.xyz[t].x, c.x * 3.1471528e-10f);
    EXPECT_FLOAT_EQ(table.xyz[t].y, c.y * 3.1471528e-10f);
    EXPECT_FLOAT_EQ(table.xyz[t].z, c.z * 3.1471528e-10f);
    const Vector& rgb = table.rgb[t];
    // The tolerance is relative to the expected value. At 150 K, Y is 0, so the tolerance is 0 as
    // well and the channels must sum to exactly zero.
    EXPECT_NEAR((rgb.x + rgb.y + rgb.z) / 3, 683 * table.xyz[t].y / 6000,
                1e-5f * 683 * table.xyz[t].y / 6000);
  }
  // Hotter is brighter and bluer.
  EXPECT_GT(table.xyz[3000].y, table.xyz[1500].y);
  // The ratio of blue to red removes the brightness, so this compares the hue alone.
  EXPECT_LT(table.rgb[2000].z / table.rgb[2000].x, table.rgb[8000].z / table.rgb[8000].x);
}
