/*
 * Checks how planes cut a voxel and how the resulting surface record is used. The plain functions
 * come first: the open part of a unit cube, a basis around a direction, sample points on a plane.
 * Records are then given corner signs and edge crossings, which buildCut turns into a state,
 * planes and open fractions. The later tests mostly set planes, velocities and surface points
 * directly and ask for projection, surface velocity and region. Corner k carries its x, y and z in
 * bits 0, 1 and 2 throughout, which is how the corner masks are to be read.
 */
#include "sim/core/bodies/VoxelGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/TestSolver.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"

namespace {

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

// v must not be zero: the division by its length would give infinity, and infinity times zero is
// not a number.
Vector unit(Vector v) {
  return V::scale(v, 1.0f / std::sqrt(V::dot(v, v)));
}

// The open fraction by counting the points of a fine lattice on the open side.
double latticeFraction(const Vector& p, const Vector& n, int steps) {
  int64_t open = 0;
  for (int i = 0; i < steps; ++i) {
    for (int j = 0; j < steps; ++j) {
      for (int k = 0; k < steps; ++k) {
        // Samples sit in the middle of the lattice cells, so a plane along a cube face meets none
        // of them. With steps = 4 the coordinates are 0.125, 0.375, 0.625 and 0.875.
        const Vector q = {(i + 0.5f) / steps, (j + 0.5f) / steps, (k + 0.5f) / steps};
        if (V::dot(V::sub(q, p), n) > 0.0f) ++open;
      }
    }
  }
  return double(open) / (double(steps) * steps * steps);
}

TEST(CutUnitCube, HalfwayPlaneAlongX) {
  uint8_t mask = 0;
  float faces[7];
  float polygon[VoxelGeometry::kPolygonFloats];
  EXPECT_FLOAT_EQ(cutUnitCube({0.5f, 0.3f, 0.9f}, {1.0f, 0.0f, 0.0f}, &mask, faces, polygon), 0.5f);
  EXPECT_EQ(mask, 0xAA);  // the corners with x = 1
  // Entry 0 is the open part of the face x = 0 and entry 3 that of x = 1. The other four faces are
  // halved by the plane, and entry 6 is the area of the cut itself, here a full unit square.
  const float expected[7] = {0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 1.0f};
  for (int f = 0; f < 7; ++f) EXPECT_FLOAT_EQ(faces[f], expected[f]) << "face " << f;
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(polygon[3 * i], 0.5f);
  // Four points fill floats 0 to 11. The -1 after them ends the list; coordinates inside the cube
  // are not negative, so it cannot be mistaken for a point.
  EXPECT_EQ(polygon[12], -1.0f);
  // Ordered around the normal: consecutive points share a face (an edge of the square).
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const float dy = std::fabs(polygon[3 * i + 1] - polygon[3 * j + 1]);
    const float dz = std::fabs(polygon[3 * i + 2] - polygon[3 * j + 2]);
    // Neighbours in the square differ by 1 in either y or z. Listed out of order, two diagonal
    // points would follow each other and the sum would be 2.
    EXPECT_FLOAT_EQ(dy + dz, 1.0f);
  }
}

TEST(CutUnitCube, KnownCuts) {
  struct Case {
    const char* what;
    Vector p, n;
    float volume;
    float area;
  };
  const float hexagon = 3.0f * std::sqrt(3.0f) / 4.0f;
  // The tetrahedron is the part with x + y + z < 0.5: three legs of 0.5 give the volume 0.5^3 / 6,
  // about 0.0208, and the cut is an equilateral triangle of side 0.5 sqrt(2). The hexagon passes
  // through six edge midpoints and has the side sqrt(0.5). Several normals are not unit length, so
  // neither volume nor area may depend on that length.
  const Case cases[] = {
      {"plane through the far corner", {1, 1, 1}, {1, 1, 1}, 0.0f, 0.0f},
      {"plane through the near corner", {0, 0, 0}, {1, 1, 1}, 1.0f, 0.0f},
      {"z = 0.3 open above", {0.2f, 0.2f, 0.3f}, {0, 0, 1}, 0.7f, 1.0f},
      {"z = 0.3 open below", {0.2f, 0.2f, 0.3f}, {0, 0, -1}, 0.3f, 1.0f},
      {"corner tetrahedron", {0.5f, 0, 0}, {-1, -1, -1}, 0.125f / 6.0f, 0.125f * std::sqrt(3.0f)},
      {"diagonal half", {0.5f, 0.5f, 0.5f}, {1, 1, 0}, 0.5f, std::sqrt(2.0f)},
      {"hexagon", {0.5f, 0.5f, 0.5f}, {2, 2, 2}, 0.5f, hexagon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float faces[7];
    uint8_t mask;
    EXPECT_NEAR(cutUnitCube(c.p, c.n, &mask, faces, nullptr), c.volume, 1e-5f);
    EXPECT_NEAR(faces[6], c.area, 1e-5f);
  }
}

TEST(CutUnitCube, AgreesWithALatticeAndWithItsComplement) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> inCube(0.0f, 1.0f), direction(-1.0f, 1.0f);
  for (int trial = 0; trial < 25; ++trial) {
    const Vector p = {inCube(random), inCube(random), inCube(random)};
    const Vector n = {direction(random), direction(random), direction(random)};
    SCOPED_TRACE(testing::Message() << "p " << p.x << " " << p.y << " " << p.z << " n " << n.x << " " << n.y
                                    << " " << n.z);
    float faces[7], otherFaces[7];
    uint8_t mask, otherMask;
    const float open = cutUnitCube(p, n, &mask, faces, nullptr);
    // Turning the normal round swaps the open and the closed side of the same plane. Volumes and
    // the six face fractions must then add up to 1, while the area of the cut stays the same.
    const float closed = cutUnitCube(p, V::scale(n, -1.0f), &otherMask, otherFaces, nullptr);
    EXPECT_NEAR(open + closed, 1.0f, 1e-5f);
    // Joined with or, which asks that no corner is missing from both masks but allows one to be in
    // both.
    EXPECT_EQ(uint8_t(mask | otherMask), 0xff);
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(faces[f] + otherFaces[f], 1.0f, 1e-5f) << "face " << f;
    EXPECT_NEAR(faces[6], otherFaces[6], 1e-5f);
    EXPECT_NEAR(open, latticeFraction(p, n, 64), 0.01);
  }
}

TEST(MakeOrthoBasis, SeedsWithTheSmallestComponent) {
  Vector basis[3];
  // x and y tie at 0 and x is the seed: d x seed = (0, 0, 1) x (1, 0, 0) = (0, 1, 0) is basis[1],
  // and basis[0] completes the right-handed set. The direction itself goes to basis[2].
  makeOrthoBasis({0, 0, 1}, basis, false);
  EXPECT_EQ(basis[0].x, 1.0f);
  EXPECT_EQ(basis[0].y, 0.0f);
  EXPECT_EQ(basis[1].y, 1.0f);
  EXPECT_EQ(basis[1].x, 0.0f);
  EXPECT_EQ(basis[2].z, 1.0f);

  // y and z tie: the seed is y, so v = d x y lies in the x-z plane.
  makeOrthoBasis({2.0f, 0.5f, 0.5f}, basis, false);
  EXPECT_EQ(basis[1].y, 0.0f);

  const Vector d = {0.3f, -2.0f, 0.7f};
  makeOrthoBasis(d, basis, true);
  EXPECT_NEAR(V::dot(basis[0], basis[0]), 1.0f, 1e-6f);
  EXPECT_NEAR(V::dot(basis[1], basis[1]), 1.0f, 1e-6f);
  EXPECT_NEAR(V::dot(basis[0], basis[1]), 0.0f, 1e-6f);
  EXPECT_NEAR(V::dot(basis[0], d), 0.0f, 1e-6f);
  EXPECT_NEAR(V::dot(basis[1], d), 0.0f, 1e-6f);
  EXPECT_EQ(basis[2].y, -2.0f);  // d itself is not normalised
  // u, v, d is right-handed.
  EXPECT_GT(V::dot(V::cross(basis[0], basis[1]), d), 0.0f);
}

TEST(PlaneSamplePoints, UnitLatticeOfThePlaneInsideTheVoxel) {
  KYXUtils::KyxArray<Vector> points;
  // Plane z = 0.5 through a voxel of size 4 at the origin, around (0.2, 0.3): 4 x 4 points.
  EXPECT_EQ(planeSamplePoints(points, {0.2f, 0.3f, 3.0f}, {0, 0, 2}, {0, 0, 0.5f}, {0, 0, 0}, 4.0f), 16);
  // The start point is dropped onto the plane, so its z = 3 plays no part. Steps of 1 from it give
  // x = 0.2, 1.2, 2.2, 3.2 and y = 0.3, 1.3, 2.3, 3.3 within the voxel.
  for (const Vector& p : points) {
    EXPECT_FLOAT_EQ(p.z, 0.6f);  // lifted by 0.1 along the unit normal
    EXPECT_GE(p.x, 0.2f - 1e-6f);
    EXPECT_LT(p.x, 4.0f);
  }
  // A zero normal describes no plane. The call returns 0 and also empties the array, which still
  // held the 16 points from before.
  EXPECT_EQ(planeSamplePoints(points, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 4.0f), 0);
  EXPECT_EQ(points.count, 0);

  // A tilted plane through voxel (1, 2, 3) of size 3: every point lies 0.1 above the plane and inside.
  const Vector n = unit({1.0f, 2.0f, 2.0f});
  const Vector p0 = {4.5f, 7.5f, 10.5f};
  const int count = planeSamplePoints(points, {4.0f, 7.0f, 10.0f}, n, p0, {1, 2, 3}, 3.0f);
  EXPECT_GT(count, 4);
  for (const Vector& p : points) {
    EXPECT_NEAR(V::dot(V::sub(p, p0), n), 0.1f, 1e-4f);
    // The bounds hold for points on the plane. The lift of 0.1 can carry a point near the border
    // out of the voxel, so it is taken back before the check.
    const Vector onPlane = V::sub(p, V::scale(n, 0.1f));
    EXPECT_GE(onPlane.x, 3.0f - 1e-5f);
    EXPECT_LT(onPlane.x, 6.0f + 1e-5f);
    EXPECT_GE(onPlane.z, 9.0f - 1e-5f);
    EXPECT_LT(onPlane.z, 12.0f + 1e-5f);
  }
}

// A surface record of a voxel at `voxel` (edge length 1) filled as the voxelisation fills it for the plane
// (p, n), n pointing out of the body: corners known, single crossings on the edges that change sides.
struct RecordFixture {
  VoxelGeomData record;
  // The record keeps a pointer to this member, so a fixture must stay where it was made: the
  // record of a copy would still point to the scratch of the first one.
  VoxelGeomData::Intersect scratch{};

  explicit RecordFixture(CoreRigidBody* body = nullptr) {
    record.init(body, VoxelGeomData::kNotCut);
    record.scratch = &scratch;
  }

  void addPlane(const Vec3i& voxel, const Vector& p, const Vector& n) {
    const Vector low = {float(voxel.x), float(voxel.y), float(voxel.z)};
    auto side = [&](int k) {
      const Vector c = {low.x + float(k & 1), low.y + float((k >> 1) & 1), low.z + float((k >> 2) & 1)};
      return V::dot(V::sub(c, p), n);
    };
    // A corner exactly on the plane counts as inside. The edge test below splits at the same
    // value, so corners and crossings agree.
    for (int k = 0; k < 8; ++k) record.setCornerSign(k, side(k) <= 0.0f);
    for (int e = 0; e < 12; ++e) {
      const float sa = side(VoxelGeometry::edgeStartCorner(e));
      const float sb = side(VoxelGeometry::edgeEndCorner(e));
      if ((sa > 0.0f) == (sb > 0.0f)) continue;
      // The ends lie on different sides, so sa - sb is not zero. For the plane x = 3.5 and an edge
      // from x = 3 to 4, sa = -0.5 and sb = 0.5 give -0.5 / -1 = 0.5.
      crossEdge(e, sa / (sa - sb));
    }
  }

  // Crossings of one edge have to be entered from its start corner towards its end: the first call
  // fixes the first fraction, while later calls overwrite the second. An edge crossed once ends up
  // with both fractions equal.
  void crossEdge(int e, float fraction) {
    const uint16_t bit = uint16_t(1u << e);
    if (record.firstCrossings & bit) {
      record.secondCrossings = uint16_t(record.secondCrossings | bit);
    } else {
      record.firstCrossings = uint16_t(record.firstCrossings | bit);
      scratch.firstFraction[e] = fraction;
    }
    scratch.secondFraction[e] = fraction;
    ++record.crossingCount;
  }
};

TEST(BuildCut, OnePlaneGivesItsOpenFractionAndFaces) {
  RecordFixture f;
  const Vec3i voxel = {3, 4, 5};
  f.addPlane(voxel, {3.5f, 4.0f, 5.0f}, {1, 0, 0});
  f.record.buildCut(voxel, 1.0f);
  EXPECT_EQ(f.record.state, VoxelGeomData::kOnePlane);
  EXPECT_EQ(f.record.scratch, nullptr);
  EXPECT_EQ(f.record.patchCorners[0], 0xAA);
  EXPECT_FLOAT_EQ(f.record.planePoint[0].x, 3.5f);
  EXPECT_FLOAT_EQ(f.record.planeNormal[0].x, 1.0f);
  EXPECT_FLOAT_EQ(f.record.planeNormal[1].x, 1.0f);  // one plane: copied to the second
  EXPECT_FLOAT_EQ(f.record.openVolume, 0.5f);
  const float expected[7] = {0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 1.0f};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(f.record.openFaces[i], expected[i]) << i;
}

TEST(BuildCut, ObliquePlanesAreReconstructed) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> inCube(0.2f, 0.8f), direction(-1.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    // A plane through a point inside the cube crosses at least three edges, so no trial fails for
    // want of crossings.
    const Vector p = {inCube(random), inCube(random), inCube(random)};
    const Vector n = unit({direction(random), direction(random), direction(random)});
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    RecordFixture f;
    f.addPlane({0, 0, 0}, p, n);
    float scale = 2.0f;
    // The same plane in a voxel of edge 2 at (10, 0, 4): positions scale, fractions do not.
    f.record.buildCut({10, 0, 4}, scale);
    ASSERT_EQ(f.record.state, VoxelGeomData::kOnePlane);
    EXPECT_NEAR(V::dot(f.record.planeNormal[0], n), 1.0f, 1e-4f);
    // buildCut takes its first argument as the position of the low corner and does not multiply it
    // by the edge length. A point at 0.5 on each axis lands at (11, 1, 5), and this line takes it
    // back to 0.5.
    const Vector relative = V::scale(V::sub(f.record.planePoint[0], {10, 0, 4}), 1.0f / scale);
    EXPECT_NEAR(V::dot(V::sub(relative, p), n), 0.0f, 1e-5f);  // the plane point lies on the plane
    EXPECT_NEAR(f.record.openVolume, cutUnitCube(p, n, nullptr, nullptr, nullptr), 1e-4f);
  }
}

TEST(BuildCut, ClosedAndUncutRecords) {
  {
    RecordFixture allInside;
    for (int k = 0; k < 8; ++k) allInside.record.setCornerSign(k, true);
    // Set by hand to get past the lower limit: with three crossings buildCut acts, with two it
    // leaves the record and its scratch as they are, as the third block shows.
    allInside.record.crossingCount = 3;
    allInside.record.openFaces[2] = 0.7f;
    allInside.record.buildCut({0, 0, 0}, 1.0f);
    EXPECT_EQ(allInside.record.state, VoxelGeomData::kClosed);
    for (float face : allInside.record.openFaces) EXPECT_EQ(face, 0.0f);
    EXPECT_EQ(allInside.record.scratch, nullptr);
  }
  {
    RecordFixture allOutside;
    allOutside.record.setCornerSign(5, false);  // the rest follows along uncrossed edges
    allOutside.record.crossingCount = 3;
    allOutside.record.buildCut({0, 0, 0}, 1.0f);
    EXPECT_EQ(allOutside.record.state, VoxelGeomData::kNotCut);
    EXPECT_EQ(allOutside.record.patchCorners[0], 0xff);
  }
  {
    RecordFixture few;
    few.addPlane({0, 0, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 1});
    few.record.crossingCount = 2;
    few.record.buildCut({0, 0, 0}, 1.0f);
    EXPECT_EQ(few.record.state, VoxelGeomData::kNotCut);  // unchanged
    EXPECT_NE(few.record.scratch, nullptr);
  }
  {
    RecordFixture disagreeing;  // corners 0 and 1 differ across an uncrossed edge
    disagreeing.record.setCornerSign(0, true);
    disagreeing.record.setCornerSign(1, false);
    disagreeing.record.crossingCount = 3;
    disagreeing.record.buildCut({0, 0, 0}, 1.0f);
    EXPECT_EQ(disagreeing.record.state, VoxelGeomData::kClosed);
  }
}

TEST(BuildCut, ContradictingCornersMakeTheRecordInconsistentThenClosed) {
  RecordFixture f;
  f.addPlane({0, 0, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 1});
  f.record.setCornerSign(0, false);  // reported inside by the plane
  // setCornerSign notices the contradiction at once, before a cut is built. buildCut then closes
  // the voxel instead of fitting a plane to it.
  EXPECT_EQ(f.record.state, VoxelGeomData::kInconsistent);
  f.record.buildCut({0, 0, 0}, 1.0f);
  EXPECT_EQ(f.record.state, VoxelGeomData::kClosed);
  EXPECT_EQ(f.record.openFaces[0], 0.0f);
}

TEST(BuildCut, ThinBodyGivesTwoFacingPlanes) {
  // A slab 0.4 < x < 0.6: every x edge is crossed twice and all corners are outside.
  RecordFixture f;
  for (int k = 0; k < 8; ++k) f.record.setCornerSign(k, false);
  // Edges 0 to 3 run along x. The first crossing of each bounds the open part at the start corner,
  // the second the open part at the end corner, so the open volume is 0.4 + (1 - 0.6) = 0.8.
  for (int e = 0; e < 4; ++e) {
    f.crossEdge(e, 0.4f);
    f.crossEdge(e, 0.6f);
  }
  f.record.buildCut({0, 0, 0}, 1.0f);
  ASSERT_EQ(f.record.state, VoxelGeomData::kTwoPlanes);
  EXPECT_EQ(f.record.patchCorners[0], 0x55);
  EXPECT_EQ(f.record.patchCorners[1], 0xAA);
  EXPECT_FLOAT_EQ(f.record.planeNormal[0].x, -1.0f);
  EXPECT_FLOAT_EQ(f.record.planeNormal[1].x, 1.0f);
  EXPECT_FLOAT_EQ(f.record.planePoint[0].x, 0.4f);
  EXPECT_FLOAT_EQ(f.record.planePoint[1].x, 0.6f);
  EXPECT_NEAR(f.record.openVolume, 0.8f, 1e-6f);
  for (float face : f.record.openFaces) EXPECT_EQ(face, 0.0f);
  EXPECT_TRUE(f.record.patchesTouch(0x01, 0x04));   // both in the low patch
  EXPECT_FALSE(f.record.patchesTouch(0x01, 0x02));  // one on each side
}

TEST(BuildCut, MoreThanTwoPatchesLeaveTheRecordInconsistent) {
  // Crossings on every x and y edge split the outside corners into four columns along z.
  RecordFixture f;
  for (int k = 0; k < 8; ++k) f.record.setCornerSign(k, false);
  // The z edges stay uncrossed and join the corners 0 and 4, 1 and 5, 2 and 6, 3 and 7. That makes
  // four patches, while a record has room for two planes.
  for (int e = 0; e < 8; ++e) {
    f.crossEdge(e, 0.3f);
    f.crossEdge(e, 0.7f);
  }
  const uint16_t first = f.record.firstCrossings;
  f.record.buildCut({0, 0, 0}, 1.0f);
  EXPECT_EQ(f.record.state, VoxelGeomData::kInconsistent);
  EXPECT_EQ(f.record.firstCrossings, first);
}

TEST(BuildCut, InvertedBodiesTurnTheirRecords) {
  CoreTest::SphereBody walls({0, 0, 0}, 1.0f);
  walls.flags |= SceneRigidBody::kInverted;
  struct Body : CoreRigidBody {
    void freeVoxelData() override {}
    int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 0; }
  } body;
  body.sceneBody = &walls;
  RecordFixture f(&body);
  f.addPlane({0, 0, 0}, {0.25f, 0.5f, 0.5f}, {1, 0, 0});
  // The plane was entered with the body below x = 0.25 and 0.75 open. For an inverted body the cut
  // is turned: the normal points to -x, the corners with x = 1 become the inside, and a quarter of
  // the voxel stays open.
  f.record.buildCut({0, 0, 0}, 1.0f);
  ASSERT_EQ(f.record.state, VoxelGeomData::kOnePlane);
  EXPECT_FLOAT_EQ(f.record.planeNormal[0].x, -1.0f);
  EXPECT_EQ(f.record.patchCorners[0], 0x55);
  EXPECT_EQ(f.record.cornerInside, 0xAA);
  EXPECT_FLOAT_EQ(f.record.openVolume, 0.25f);
}

TEST(VoxelGeomDataSums, AveragesAndUnitNormal) {
  VoxelGeomData record;
  record.init(nullptr, VoxelGeomData::kNotCut);
  record.crossingCount = 4;
  record.planePoint[0] = {4, 8, 12};
  record.velocity = {2, 0, -4};
  record.planeNormal[0] = {3, 0, 4};
  // Point and velocity are divided by the crossing count: (4, 8, 12) / 4 = (1, 2, 3). The normal
  // is divided by its own length instead: (3, 0, 4) / 5 = (0.6, 0, 0.8).
  record.finishSums();
  EXPECT_FLOAT_EQ(record.planePoint[0].y, 2.0f);
  EXPECT_FLOAT_EQ(record.velocity.z, -1.0f);
  EXPECT_FLOAT_EQ(record.planeNormal[0].x, 0.6f);
  EXPECT_FLOAT_EQ(record.planeNormal[0].z, 0.8f);

  // A zero sum has no direction and cannot be scaled to unit length, so the z axis takes its
  // place.
  record.planeNormal[0] = {0, 0, 0};
  record.finishSums();
  EXPECT_EQ(record.planeNormal[0].z, 1.0f);
  EXPECT_EQ(record.hitIndex[1], VoxelGeomData::kNoHit);
}

// A surface record of a sphere body (centre 0, radius 2) whose faces report the surface point itself as
// their barycentric coordinates.
struct SurfaceFixture {
  struct Sphere : CoreTest::SphereBody {
    Sphere() : SphereBody({0, 0, 0}, 2.0f) {}
    Vector getBaryCoordsAt(const Vector& p, int) override { return p; }
  } sphere;
  struct Body : CoreRigidBody {
    void freeVoxelData() override {}
    int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 0; }
  } body;
  VoxelGeomData record;

  SurfaceFixture() {
    body.sceneBody = &sphere;
    record.init(&body, VoxelGeomData::kOnePlane);
    record.planePoint[0] = record.planePoint[1] = {0.0f, 0.0f, 1.5f};
    record.planeNormal[0] = record.planeNormal[1] = {0.0f, 0.0f, 1.0f};
  }
};

TEST(ProjectOnSurface, TakesTheNearerHitOrFallsBackToThePlane) {
  const float rim = std::sqrt(4.0f - 0.36f);
  // The hits along and against the normal are compared by distance. From z = 1.9 they are 0.1 and
  // 3.9 away, from z = -1.5 they are 3.5 and 0.5 away. From the centre both are 2 away, neither is
  // preferred, and the point goes to the plane z = 1.5, just as when the body is missed.
  struct Case {
    const char* what;
    Vector point;
    Vector expected;
    int face;
  } cases[] = {
      {"inside, the hit along the normal is nearer", {0, 0, 1.9f}, {0, 0, 2}, 0},
      {"inside, the hit against the normal is nearer", {0, 0, -1.5f}, {0, 0, -2}, 0},
      {"outside, only the ray against the normal hits", {0.6f, 0, 2.5f}, {0.6f, 0, rim}, 0},
      {"the body is not hit", {5, 0, 3}, {5, 0, 1.5f}, -1},
      {"both hits equally far", {0, 0, 0}, {0, 0, 1.5f}, -1},
  };
  SurfaceFixture f;
  for (const Case& c : cases) {
    // Start values that no case expects, so a write is noticed. Without a hit the face is set to
    // -1, whereas u and v keep their -9.
    int face = 7;
    float u = -9.0f, v = -9.0f;
    const Vector p = f.record.projectOnSurface(c.point, 0, &face, &u, &v);
    EXPECT_NEAR(p.x, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(p.y, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(p.z, c.expected.z, 1e-5f) << c.what;
    EXPECT_EQ(face, c.face) << c.what;
    // The barycentric values are those of the hit point, and untouched without a hit.
    EXPECT_FLOAT_EQ(u, c.face < 0 ? -9.0f : p.x) << c.what;
    EXPECT_FLOAT_EQ(v, c.face < 0 ? -9.0f : p.y) << c.what;
  }
  // Without a scene body (and with null out pointers) only the plane is left.
  f.body.sceneBody = nullptr;
  const Vector p = f.record.projectOnSurface({0, 0, 1.9f}, 1, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(p.z, 1.5f);
}

// The result is the recorded velocity plus (scale - 1) times the body's motion at the plane point,
// taken relative to the grid.
TEST(SurfaceVelocity, WeightActsOnTheBodyMotionRelativeToTheGrid) {
  SurfaceFixture f;
  f.record.velocity = {1, 2, 3};
  f.record.planePoint[1] = {1, 0, 0};
  f.sphere.linearVelocity = {4, 0, 0};
  f.sphere.angularVelocity = {0, 0, 2};
  auto expectVelocity = [&](const Vector& expected, const char* what) {
    const Vector v = f.record.getSurfaceVelocity(1);
    EXPECT_FLOAT_EQ(v.x, expected.x) << what;
    EXPECT_FLOAT_EQ(v.y, expected.y) << what;
    EXPECT_FLOAT_EQ(v.z, expected.z) << what;
  };
  expectVelocity({1, 2, 3}, "weight 1: the crossings' average");
  // The body moves at (4, 2, 0) at (1, 0, 0); 0.25 - 1 of that is added.
  f.sphere.scale = 0.25f;
  expectVelocity({-2, 0.5f, 3}, "weight 0.25");

  // A grid whose motion block carries a point standing still in the scene along x at 1 cell per second.
  CoreTest::TestSolver core(nullptr);
  f.body.solver = &core;
  core.gridMotion[0][9] = 1.0f;
  expectVelocity({-2, 0.5f, 3}, "motion block before the placement is set");
  // The grid's motion is ignored until this flag is set. From then on the body moves at (3, 2, 0)
  // relative to the grid, and 1 - 0.75 * 3 = -1.25.
  core.flags |= FluidCoreBase::kPlacementSet;
  expectVelocity({-1.25f, 0.5f, 3}, "relative to the moving grid");
}

// The record's hit index leads to a surface point, and the point's slice and source index lead to
// the emission stored with the body. A negative emission acts even without the solid flag, a
// positive one needs it.
TEST(SurfaceVelocity, SurfacePointsAddTheirEmissionAlongTheirNormal) {
  struct Case {
    const char* what;
    float emission;
    bool solid;
    int32_t hitIndex;
    float addedZ;
  } cases[] = {
      {"a sink draws fluid in", -0.5f, false, 0, -0.5f},
      {"an emitting non-solid body adds nothing", 0.5f, false, 0, 0.0f},
      {"a solid body pushes fluid out", 0.5f, true, 0, 0.5f},
      {"a pending hit has no surface point", -0.5f, false, VoxelGeomData::kEmittingHit, 0.0f},
      {"an index past the points", -0.5f, false, 1, 0.0f},
  };
  for (const Case& c : cases) {
    SurfaceFixture f;
    f.record.velocity = {1, 2, 3};
    if (c.solid) f.sphere.flags |= SceneRigidBody::kSolid;
    // The point's values are kept by slice 1 under the index they were recorded with; its normal is in the
    // body frame and not unit length.
    HitPoint hit{};
    hit.index = -1;
    hit.scalar = c.emission;
    const int cell[3] = {0, 0, 0};
    const int sourceIndex = f.body.addVariableSourcePoint(true, 1, cell, -1, &hit);
    ASSERT_GE(sourceIndex, 0);
    // The normal (0, 0, 2) is scaled to unit length before use; otherwise the sink would add -1 to
    // z instead of -0.5.
    SrcPoint point{{0, 0, 2}, {0, 0, 2}, sourceIndex, 1};
    ASSERT_TRUE(f.body.surfacePoints.append(point));
    f.record.hitIndex[0] = c.hitIndex;
    const Vector v = f.record.getSurfaceVelocity(0);
    EXPECT_FLOAT_EQ(v.x, 1.0f) << c.what;
    EXPECT_FLOAT_EQ(v.y, 2.0f) << c.what;
    EXPECT_FLOAT_EQ(v.z, 3.0f + c.addedZ) << c.what;
  }

  // The normal turns with the body: a quarter turn about z takes the body's x axis to y.
  SurfaceFixture f;
  HitPoint hit{};
  hit.index = -1;
  hit.scalar = -2.0f;
  const int cell[3] = {0, 0, 0};
  const SrcPoint point{{3, 0, 0}, {0, 0, 0}, f.body.addVariableSourcePoint(true, 0, cell, -1, &hit), 0};
  ASSERT_TRUE(f.body.surfacePoints.append(point));
  LmUtils::Transform turn;
  // The matrix is given by columns, and column 0 is where the x axis goes. The normal (3, 0, 0)
  // becomes (0, 1, 0), and an emission of -2 along it gives (0, -2, 0).
  turn.matrix.col[0] = {0, 1, 0};
  turn.matrix.col[1] = {-1, 0, 0};
  turn.matrix.col[2] = {0, 0, 1};
  turn.offset = {0, 0, 0};
  f.sphere.setTransforms(turn, turn);
  f.record.hitIndex[0] = 0;
  const Vector v = f.record.getSurfaceVelocity(0);
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.y, -2.0f, 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);
}

}  // namespace

namespace {

TEST(VoxelGeomRegion, TwoPlaneRecordsTellTheSideOfAPoint) {
  VoxelGeomData record = {};
  record.state = VoxelGeomData::kOnePlane;
  record.planePoint[0] = {0.0f, 0.0f, 0.0f};
  record.planeNormal[0] = {1.0f, 0.0f, 0.0f};
  record.planePoint[1] = {0.0f, 0.0f, 0.0f};
  record.planeNormal[1] = {0.0f, 1.0f, 0.0f};
  EXPECT_EQ(record.regionOf({0.0f, 5.0f, 0.0f}), 0);
  // With two planes the region is the one along whose normal the point lies farther: (0, 5, 0)
  // measures 0 and 5, hence region 1. The one-plane record above gave 0 for the same point.
  record.state = VoxelGeomData::kTwoPlanes;
  EXPECT_EQ(record.regionOf({0.0f, 5.0f, 0.0f}), 1);
  EXPECT_EQ(record.regionOf({5.0f, 0.0f, 0.0f}), 0);
  // Equally far along both normals: the first region.
  EXPECT_EQ(record.regionOf({2.0f, 2.0f, 0.0f}), 0);
}

}  // namespace
