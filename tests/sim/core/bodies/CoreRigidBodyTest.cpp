/*
 * Tests the core rigid body's voxel box, source point records, velocities, inertia, voxel counts,
 * cell lists and hit maps, and the scene body's setters for flags, partners and transforms. Many
 * tests share a fixture that attaches a sphere to a core body in a 20^3 solver without a
 * synchroniser. They write the inputs straight into the sphere, the solver or the core body, call
 * a method on the test's own thread and compare the public fields. Several tests make a series of
 * calls on one body, so later expectations build on the state the earlier calls left.
 */
#include "sim/core/bodies/CoreRigidBody.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "sim/core/AnalyticBodies.h"
#include "sim/core/TestSolver.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

namespace {

using CoreTest::BoxBody;
using CoreTest::SphereBody;
using CoreTest::TestSolver;
using LmUtils::Transform;
using LmUtils::Vector;

// Overrides the voxel methods with empty bodies, so the tests exercise the base class's own code
// and fill in any voxel data by hand.
class RecordingCoreBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 0; }
};

// The three vectors become the matrix columns, that is the images of the axes: a point p maps to x
// * p.x + y * p.y + z * p.z + offset.
Transform transformOf(const Vector& x, const Vector& y, const Vector& z, const Vector& offset) {
  Transform t;
  t.matrix.col[0] = x;
  t.matrix.col[1] = y;
  t.matrix.col[2] = z;
  t.offset = offset;
  return t;
}

// Turns x towards y for a positive angle. Angle 0 gives the identity matrix, which the tests use
// for plain translations.
Transform rotationZ(float angle, const Vector& offset = {0.0f, 0.0f, 0.0f}) {
  const float c = std::cos(angle), s = std::sin(angle);
  return transformOf({c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}, offset);
}

// The channel values start at zero, so a test sets just the ones its mask selects. Bit n of the
// mask stands for channel n.
HitPoint recordWith(int32_t mask, float scalar) {
  HitPoint hit{};
  hit.channelMask = mask;
  hit.index = -1;
  hit.scalar = scalar;
  return hit;
}

// A core of 20^3 cells with one sphere body attached to a core body.
class CoreBodyTest : public ::testing::Test {
 protected:
  CoreBodyTest() : core(nullptr, {20, 20, 20}), sphere({10.0f, 10.0f, 10.0f}, 3.0f) {
    body.attach(&sphere, &core);
  }

  // Members are destroyed in reverse order, so the core body goes before the sphere and the solver
  // it is attached to. Keep this order.
  TestSolver core;
  SphereBody sphere;
  RecordingCoreBody body;
};

TEST(CoreRigidBodyDefaults, ConstructionAndAttach) {
  RecordingCoreBody body;
  EXPECT_EQ(body.flags, 0);
  EXPECT_EQ(body.mass, 1.0);
  EXPECT_EQ(body.massFactor, 1.0);
  EXPECT_EQ(body.defaultSource.channelMask, -1);
  EXPECT_EQ(body.defaultSource.index, -1);
  EXPECT_EQ(body.defaultSource.flags, 0);
  EXPECT_EQ(body.ownGeom.state, VoxelGeomData::kInsideRecord);
  // The body's own geometry record points back at the body, which is how `unlinkFromCell` can
  // recognise it in a cell's list.
  EXPECT_EQ(body.ownGeom.body, &body);
  EXPECT_EQ(body.ownGeom.hitIndex[0], -1);
  EXPECT_EQ(body.ownGeom.firstCrossings, 0);
  EXPECT_EQ(body.markedVoxels.load(), 0);

  TestSolver core(nullptr);
  SphereBody sphere({1.0f, 1.0f, 1.0f}, 1.0f);
  body.attach(&sphere, &core);
  EXPECT_EQ(body.attachState, 2);
  // A fresh attach leaves the box reversed, with the minimum at the largest int and the maximum at
  // the smallest. Subtracting these as ints would overflow.
  EXPECT_EQ(body.voxelBox.minX, INT32_MAX);
  EXPECT_EQ(body.voxelBox.maxZ, INT32_MIN);
  // The empty box of a fresh attach counts no cells rather than overflowing.
  EXPECT_EQ(body.getMemoryUsage(), int64_t(sizeof(CoreRigidBody)));
}

TEST_F(CoreBodyTest, VoxelBoxIsEmptyClippedOrWhole) {
  struct Case {
    const char* what;
    Vector centre;
    float radius;
    int result;
    CoreRigidBody::VoxelBox box;
  };
  // The bounds are the sphere's box widened by 1.501, rounded outwards and clamped to the grid.
  // For centre 1 and radius 2, floor(-1 - 1.501) = -3 becomes 0 and ceil(3 + 1.501) = 5 stays. A
  // centre of 3e12 does not fit an int, so its range has to be handled before any conversion.
  const Case cases[] = {
      // floor(7 - 1.501) = 5, ceil(13 + 1.501) = 15.
      {"inside", {10.0f, 10.0f, 10.0f}, 3.0f, CoreRigidBody::kBoxWhole, {5, 5, 5, 15, 15, 15}},
      {"over the low x side", {1.0f, 10.0f, 10.0f}, 2.0f, CoreRigidBody::kBoxClipped, {0, 6, 6, 5, 14, 14}},
      {"over the high z side",
       {10.0f, 10.0f, 19.0f},
       2.0f,
       CoreRigidBody::kBoxClipped,
       {6, 6, 15, 14, 14, 20}},
      {"beyond the high sides", {100.0f, 100.0f, 100.0f}, 2.0f, CoreRigidBody::kBoxEmpty, {0, 0, 0, 0, 0, 0}},
      {"below the low x side", {-10.0f, 10.0f, 10.0f}, 2.0f, CoreRigidBody::kBoxEmpty, {0, 0, 0, 0, 0, 0}},
      {"far beyond int range", {3e12f, 10.0f, 10.0f}, 2.0f, CoreRigidBody::kBoxEmpty, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sphere.centre = c.centre;
    sphere.radius = c.radius;
    // Cleared so that the computed bit seen below comes from this call and not from the previous
    // case.
    body.flags = 0;
    EXPECT_EQ(body.computeVoxelBox(20, 20, 20), c.result);
    EXPECT_EQ(body.flags & CoreRigidBody::kBoxComputed, CoreRigidBody::kBoxComputed);
    const CoreRigidBody::VoxelBox& b = body.voxelBox;
    EXPECT_EQ(b.minX, c.box.minX);
    EXPECT_EQ(b.minY, c.box.minY);
    EXPECT_EQ(b.minZ, c.box.minZ);
    EXPECT_EQ(b.maxX, c.box.maxX);
    EXPECT_EQ(b.maxY, c.box.maxY);
    EXPECT_EQ(b.maxZ, c.box.maxZ);
  }
  sphere.centre = {10.0f, 10.0f, 10.0f};
  sphere.radius = 3.0f;
  body.computeVoxelBox(20, 20, 20);
  // The upper bounds are exclusive, so the box 5 to 15 has 10 * 10 * 10 = 1000 cells, at one byte
  // each on top of the object.
  EXPECT_EQ(body.getMemoryUsage(), 1000 + int64_t(sizeof(CoreRigidBody)));
}

TEST_F(CoreBodyTest, AnEmptyBoundingBoxGivesAnEmptyVoxelBox) {
  LmUtils::Box none;
  KYXUtils::VectorOps::setEmpty(none);
  BoxBody empty(none);
  body.attach(&empty, &core);
  // The call must replace the reversed limits of the fresh attach with zeros, so that later loops
  // and sizes see a plain empty box.
  EXPECT_EQ(body.computeVoxelBox(20, 20, 20), CoreRigidBody::kBoxEmpty);
  EXPECT_EQ(body.voxelBox.maxX, 0);
}

TEST_F(CoreBodyTest, ContainerWallsTakeTheWholeGrid) {
  RecordingCoreBody walls;
  walls.attach(core.containerWalls, &core);
  // Set after the attach, so the flag has to be read when the box is computed. The three different
  // sizes below would reveal swapped axes, and they differ from the solver's own 20^3, so the
  // arguments must be what counts.
  core.containerWalls->flags |= SceneRigidBody::kInverted;
  EXPECT_EQ(walls.computeVoxelBox(20, 30, 40), CoreRigidBody::kBoxWhole);
  EXPECT_EQ(walls.voxelBox.minX, 0);
  EXPECT_EQ(walls.voxelBox.maxX, 20);
  EXPECT_EQ(walls.voxelBox.maxY, 30);
  EXPECT_EQ(walls.voxelBox.maxZ, 40);
}

TEST_F(CoreBodyTest, RepeatedSourceValuesKeepTheirIndex) {
  const int cell[3] = {1, 2, 3};
  // Mask 0x10 selects channel 4. The scalar is kept as channel 0.
  HitPoint hit = recordWith(0x10, 2.5f);
  hit.values[4] = 1.0f;
  // Index -1 lets the method choose the index. The second call repeats the previous point's
  // values, so it gets index 0 again and no channel grows.
  EXPECT_EQ(body.addVariableSourcePoint(true, 0, cell, -1, &hit), 0);
  EXPECT_EQ(body.addVariableSourcePoint(true, 0, cell, -1, &hit), 0);
  const auto& params = body.surfaceParams[0];
  EXPECT_EQ(params.channels[0].count, 1u);
  EXPECT_EQ(params.channels[4].count, 1u);
  EXPECT_EQ(params.channels[15].count, 1u);  // the normal is always kept
  EXPECT_EQ(params.channels[5].count, 0u);   // never masked: every point has the default

  hit.values[4] = 2.0f;
  // One changed channel is enough for a new point, and repeating that point then shares index 1.
  EXPECT_EQ(body.addVariableSourcePoint(true, 0, cell, -1, &hit), 1);
  EXPECT_EQ(body.addVariableSourcePoint(true, 0, cell, -1, &hit), 1);
  EXPECT_EQ(params.channels[4].count, 2u);
  EXPECT_EQ(body.volumeParams.count, 0);  // the surface and volume records are kept apart

  HitPoint out{};
  // Reads back the older point, to show that adding index 1 left the values of index 0 alone.
  body.getVariableSourceParams(true, 0, out, 0);
  EXPECT_EQ(out.values[4], 1.0f);
  EXPECT_EQ(out.scalar, 2.5f);
  body.getVariableSourceParams(true, 0, out, 1);
  EXPECT_EQ(out.values[4], 2.0f);
}

TEST_F(CoreBodyTest, AppendedPointsFillChannelsThatStartLate) {
  const int cell[3] = {0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    HitPoint hit = recordWith(0x10, float(i));  // the scalar changes, so every point is new
    hit.values[4] = 1.0f;
    ASSERT_EQ(body.addVariableSourcePoint(false, 2, cell, -1, &hit), i);
  }
  HitPoint sixth = recordWith(0x8, 5.0f);  // channel 3 is masked for the first time; channel 4 is not
  sixth.values[3] = 7.0f;
  sixth.values[4] = 9.0f;
  ASSERT_EQ(body.addVariableSourcePoint(false, 2, cell, -1, &sixth), 5);
  // Writing to source 2 first creates the entries 0 and 1 as well, so the array can be indexed by
  // source number.
  ASSERT_EQ(body.volumeParams.count, 3);
  const auto& params = body.volumeParams[2];
  ASSERT_EQ(params.channels[3].count, 6u);
  // A channel that starts at point 5 is filled backwards with its first value, so all channels in
  // use have six entries and one index fits them all.
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(params.channels[3][i], 7.0f);
  ASSERT_EQ(params.channels[4].count, 6u);
  EXPECT_EQ(params.channels[4][5], 1.0f);  // unmasked: repeats its previous value
  EXPECT_EQ(params.channels[0][5], 5.0f);
}

TEST_F(CoreBodyTest, ExplicitIndexesKeepDefaultsUntilAValueDiffers) {
  const int cell[3] = {0, 0, 0};
  body.defaultSource.values[2] = 0.5f;
  for (int i = 0; i < 5; ++i) {
    HitPoint hit = recordWith(0x4, 0.0f);
    hit.values[2] = 0.5f;  // the default: nothing to keep
    // The result -1 says that the point needs no record of its own, because the defaults describe
    // it fully.
    EXPECT_EQ(body.addVariableSourcePoint(false, 0, cell, i, &hit), -1);
  }
  HitPoint hit = recordWith(0x4, 0.0f);
  hit.values[2] = 3.0f;
  // The first differing value starts the channel at index 5. The five places before it are filled
  // with the default 0.5, which is what those points had, and not with the new value 3 as an
  // appended point would do.
  EXPECT_EQ(body.addVariableSourcePoint(false, 0, cell, 5, &hit), 5);
  const auto& values = body.volumeParams[0].channels[2];
  ASSERT_EQ(values.count, 6u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(values[i], 0.5f);
  EXPECT_EQ(values[5], 3.0f);
  EXPECT_EQ(body.volumeParams[0].channels[0].count, 0u);  // the scalar stayed at its default 0

  // The next explicit point appends to every kept channel.
  hit.values[2] = 4.0f;
  EXPECT_EQ(body.addVariableSourcePoint(false, 0, cell, 6, &hit), 6);
  EXPECT_EQ(values.count, 7u);
  EXPECT_EQ(values[6], 4.0f);
}

TEST_F(CoreBodyTest, PointsWithoutAHitAskTheSceneBody) {
  // The sphere's top is at z = 13 and the cell's centre is (10.5, 10.5, 14.5), so the nearest
  // surface point lies straight down and the normal there is (0, 0, 1).
  sphere.centre = {10.5f, 10.5f, 10.0f};  // straight below the cell's centre
  sphere.emission.channelMask = 0x2;
  sphere.emission.values[1] = 42.0f;
  sphere.emission.scalar = 1.5f;
  body.setMotion(nullptr);
  // `setMotion` reduces the default mask to the grid's channels, and bit 1 is not among them. It
  // is put back here so that channel 1 is recorded.
  body.defaultSource.channelMask |= 0x2;
  const int cell[3] = {10, 10, 14};
  // Taken after `setMotion`, which itself asks the scene body when it is given no record. The
  // difference below then belongs to the source point alone.
  const int queries = sphere.emissionQueries;
  EXPECT_EQ(body.addVariableSourcePoint(true, 1, cell, -1, nullptr), 0);
  EXPECT_EQ(sphere.emissionQueries, queries + 1);
  EXPECT_EQ(sphere.lastCell[2], 14);
  const auto& params = body.surfaceParams[1];
  ASSERT_EQ(params.channels[1].count, 1u);
  EXPECT_EQ(params.channels[1][0], 42.0f);
  EXPECT_EQ(params.channels[0][0], 1.5f);
  // The ray towards the pushed-out point found the sphere's top: its normal is recorded.
  EXPECT_NEAR(params.channels[17][0], 1.0f, 1e-5f);
}

TEST_F(CoreBodyTest, MotionRecordsAreMaskedToTheGridChannels) {
  HitPoint motion = recordWith(0xffff, 3.0f);
  // This value must not survive: channel 0 of the default source takes the record's scalar, 3, and
  // not its own entry.
  motion.values[0] = -1.0f;
  body.setMotion(&motion);
  // The test core's grid channels are the velocity channels 0x70; 0x800 is kept, bit 0 always set.
  EXPECT_EQ(body.defaultSource.channelMask, 0x871);
  EXPECT_EQ(body.defaultSource.values[0], 3.0f);

  sphere.emission.channelMask = 0xffff;
  sphere.emission.scalar = 6.0f;
  // Without a record the scene body is asked for its emission, with -2 in place of a face number.
  // The answer goes through the same mask, and its scalar again lands in channel 0.
  body.setMotion(nullptr);
  EXPECT_EQ(sphere.lastFace, -2);
  EXPECT_EQ(body.defaultSource.channelMask, 0x871);
  EXPECT_EQ(body.defaultSource.values[0], 6.0f);
}

TEST_F(CoreBodyTest, VelocitiesFollowTheTransforms) {
  core.dt = 0.5f;
  const Transform still = rotationZ(0.0f, {1.0f, 1.0f, 1.0f});
  sphere.setTransforms(still, still);
  body.computeVelocities();
  EXPECT_EQ(sphere.linearVelocity.x, 0.0f);
  EXPECT_EQ(sphere.angularVelocity.z, 0.0f);
  EXPECT_EQ(sphere.expansionRate, 0.0f);

  // The offsets differ by (1, 2, 3) and the angle by 0.3. Divided by the step of 0.5 this gives
  // (2, 4, 6) and 0.6. A pure rotation must not show up as expansion.
  sphere.setTransforms(rotationZ(0.3f, {2.0f, 3.0f, 4.0f}), still);
  body.computeVelocities();
  EXPECT_NEAR(sphere.linearVelocity.x, 2.0f, 1e-5f);
  EXPECT_NEAR(sphere.linearVelocity.y, 4.0f, 1e-5f);
  EXPECT_NEAR(sphere.linearVelocity.z, 6.0f, 1e-5f);
  EXPECT_NEAR(sphere.angularVelocity.x, 0.0f, 1e-5f);
  EXPECT_NEAR(sphere.angularVelocity.z, 0.6f, 1e-5f);
  EXPECT_NEAR(sphere.expansionRate, 0.0f, 1e-5f);

  // Every axis grows from 1 to 1.1 in half a second: 0.1 / 0.5 = 0.2.
  const Transform grown = transformOf({1.1f, 0, 0}, {0, 1.1f, 0}, {0, 0, 1.1f}, {0, 0, 0});
  sphere.setTransforms(grown, rotationZ(0.0f));
  body.computeVelocities();
  EXPECT_NEAR(sphere.expansionRate, 0.2f, 1e-5f);

  // The transforms still differ, so dividing by this step would give an expansion of about a
  // million. Steps this small have to yield zero velocities instead.
  core.dt = 1e-7f;
  body.computeVelocities();
  EXPECT_EQ(sphere.linearVelocity.x, 0.0f);
  EXPECT_EQ(sphere.expansionRate, 0.0f);

  // Bodies driven by the active-body solver take the core body's velocities, the linear one in cells.
  core.params.cellSize = 2.0f;
  sphere.flags |= CoreRigidBody::kActiveBodyDriven;
  body.linearVelocity[0] = 4.0;
  body.angularVelocity[2] = 1.5;
  // The transforms are ignored now: 4 units per second at 2 units per cell is 2 cells per second,
  // while the angular velocity has no length in it and is copied unscaled.
  body.computeVelocities();
  EXPECT_EQ(sphere.linearVelocity.x, 2.0f);
  EXPECT_EQ(sphere.angularVelocity.z, 1.5f);
}

TEST(CoreRigidBodyRotation, RecoversLargeRotations) {
  // The smallest angle, 5e-5, is five times the tolerance used below, so a result rounded to zero
  // would still fail. The largest is well past a quarter turn, where the sine alone no longer
  // identifies the angle.
  for (float angle : {0.00005f, 0.2f, 1.0f, 2.5f}) {
    SCOPED_TRACE(angle);
    const Transform r = rotationZ(angle);
    double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double b[3][3];
    for (int i = 0; i < 3; ++i) {
      // The rows of `b` are the rotated axes, that is the matrix columns, so the copy transposes
      // the matrix. Without this the angle would come out negated.
      b[i][0] = r.matrix.col[i].x;
      b[i][1] = r.matrix.col[i].y;
      b[i][2] = r.matrix.col[i].z;
    }
    double w[3];
    CoreRigidBody::rotationBetween(a, b, w);
    EXPECT_NEAR(w[0], 0.0, 1e-6);
    EXPECT_NEAR(w[2], angle, 1e-5);
  }
}

TEST_F(CoreBodyTest, KeyVelocitiesAreExtrapolated) {
  core.params.cellSize = 2.0f;
  const float times[3] = {0.0f, 1.0f, 2.0f};
  const float xs[3] = {0.0f, 1.0f, 3.0f};
  for (int i = 0; i < 3; ++i) {
    SceneRigidBody::TimedTransform key;
    key.time = times[i];
    // The angles are 0, 0.1 and 0.4 and the offsets 0, 1 and 3, so the second interval is faster
    // than the first and the extrapolation has a change to carry on.
    key.transform = rotationZ(0.1f * float(i * i), {xs[i], 0.0f, 0.0f});
    sphere.timedTransforms.append(key);
  }
  body.localCentre[0] = 1.0;
  body.bodyFrame[0] = body.bodyFrame[4] = body.bodyFrame[8] = 1.0f;
  body.bodyFrame[9] = 5.0f;
  body.estimateVelocitiesFromKeys();
  EXPECT_NEAR(body.previousLinearVelocity[0], 2.0, 1e-5);  // 1 cell per second at 2 units per cell
  // The velocity of the last interval is extended by one and a half times the change between the
  // intervals: 4 + 2 * 1.5 = 7.
  EXPECT_NEAR(body.linearVelocity[0], 4.0 + (4.0 - 2.0) * 1.5, 1e-5);
  EXPECT_NEAR(body.previousAngularVelocity[2], 0.1, 1e-5);
  EXPECT_NEAR(body.angularVelocity[2], 0.3 + (0.3 - 0.1) * 1.5, 1e-5);
  // The local centre goes through the body frame, whose elements 0 to 8 are the matrix and whose
  // offset starts at 9: 1 * 1 + 5 = 6.
  EXPECT_EQ(body.worldCentre[0], 6.0);
}

TEST_F(CoreBodyTest, ForcesTorquesAndKineticEnergy) {
  core.dt = 0.5f;
  core.params.cellSize = 2.0f;
  const double f[3] = {1.0, 0.0, 0.0};
  const double at[3] = {0.0, 1.0, 0.0};
  body.addForceAtPoint(f, at);
  EXPECT_EQ(body.force[0], 2.0);
  EXPECT_EQ(body.torque[2], -4.0);  // ((0, 1, 0) * 2) x (2, 0, 0)

  body.mass = 2.0;
  body.linearVelocity[0] = 1.0;
  body.angularVelocity[2] = 1.0;
  body.inertiaScale = 1.0;
  // Step 4 walks the diagonal 0, 4, 8 of a 3 x 3 matrix, so the three factors become identities.
  for (int i = 0; i < 3; ++i) body.rotationA[4 * i] = body.rotationB[4 * i] = body.bodyFrame[4 * i] = 1.0f;
  const CoreRigidBody::Matrix3 inertia = body.getInertia();
  EXPECT_EQ(inertia.m[0][0], 1.0);
  EXPECT_EQ(inertia.m[0][1], 0.0);
  EXPECT_EQ(body.getScaledInertia().m[2][2], 4.0);
  // The linear part is 0.5 * 2 * 1 = 1. The angular part uses the scaled inertia, 0.5 * 4 * 1 = 2;
  // the unscaled one would give 0.5.
  EXPECT_DOUBLE_EQ(body.getKineticEnergy(), 1.0 + 2.0);

  core.dt = 0.0f;  // no step: no force
  body.addForceAtPoint(f, at);
  // The value from the first call is unchanged, so a zero step adds nothing and does not divide by
  // zero.
  EXPECT_EQ(body.force[0], 2.0);
}

TEST_F(CoreBodyTest, InertiaChainsTheFactorsInOrder) {
  // N B A F M with A = diag(1, 2, 3), F swapping x and y, and a scene scale of 2 in the transform.
  body.inertiaScale = 0.5;
  body.rotationA[0] = 1.0f;
  body.rotationA[4] = 2.0f;
  body.rotationA[8] = 3.0f;
  body.rotationB[0] = body.rotationB[4] = body.rotationB[8] = 1.0f;
  body.bodyFrame[1] = body.bodyFrame[3] = body.bodyFrame[8] = 1.0f;
  sphere.setTransforms(transformOf({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}), rotationZ(0.0f));
  const CoreRigidBody::Matrix3 inertia = body.getInertia();
  // 0.5 * (1/2 I) * diag(1, 2, 3) * swapXY * (2 I) = 0.5 * diag(1, 2, 3) * swapXY.
  EXPECT_NEAR(inertia.m[0][1], 0.5, 1e-6);
  // A and F do not commute. With their order exchanged, this element and the one at [0][1] would
  // trade values, which is why A has three different entries.
  EXPECT_NEAR(inertia.m[1][0], 1.0, 1e-6);
  EXPECT_NEAR(inertia.m[2][2], 1.5, 1e-6);
  EXPECT_NEAR(inertia.m[0][0], 0.0, 1e-6);
}

TEST_F(CoreBodyTest, GridRelativeMotionOfALinkedPartner) {
  double linear[3], angular[3];
  // Without a linked partner there is no motion to report, and the result says so.
  EXPECT_FALSE(body.getGridRelativeMotion(linear, angular));

  SphereBody partner({0, 0, 0}, 1.0f);
  sphere.linkPartner(&partner);
  // The partner sits at x = 1 and not at the origin, so the grid's turning adds a velocity of its
  // own there: 0.2 * 1 along y.
  partner.setTransforms(rotationZ(0.0f, {1.0f, 0.0f, 0.0f}), rotationZ(0.0f));
  partner.linearVelocity = {3.0f, 0.0f, 0.0f};
  partner.angularVelocity = {0.0f, 0.0f, 0.5f};
  core.params.cellSize = 2.0f;
  core.dt = 0.1f;
  // Static scene points move through the grid at 1 cell/s along +x and turn at 0.2/s about z.
  float* motion = core.gridMotion[0];
  // Cleared first, so the entries set below are the whole motion: a 3 x 3 matrix by rows in 0 to
  // 8, then the translation from 9.
  memset(motion, 0, 12 * sizeof(float));
  motion[9] = 1.0f;
  motion[1] = 0.2f;   // row 0: x maps to +0.2 y
  motion[3] = -0.2f;  // row 1: y maps to -0.2 x
  ASSERT_TRUE(body.getGridRelativeMotion(linear, angular));
  // The block at the partner's position x = 1 is (1, 0.2, 0); both parts subtract the block.
  EXPECT_NEAR(linear[0], (3.0 - 1.0) * 2.0, 1e-5);
  // The linear result is scaled by the cell size of 2 after the subtraction: (0 - 0.2) * 2 = -0.4.
  // The angular result below is not scaled.
  EXPECT_NEAR(linear[1], -0.2 * 2.0, 1e-5);
  EXPECT_NEAR(angular[2], 0.5 - 0.2, 1e-3);
}

TEST(SceneRigidBodySetters, InteractionFlagsPackTheSwitches) {
  struct Row {
    uint32_t old, a, b, c, e, g, f, expected;
  };
  // A row sets at most one input, so the expected word shows that input's mask and shift directly.
  // Rows with old flags show which bits are cleared first and which survive.
  const Row rows[] = {
      {0x0, 0xff, 0, 0, 0, 0, 0, 0x7c80},          // (a & 0xf9) << 7
      {0xffffffff, 0, 0, 0, 0, 0, 0, 0xffe5fc7f},  // bits 7-9, 17, 19 and 20 cleared, the rest kept
      {0x0, 0, 1, 0, 0, 0, 0, 0x200},              // b << 9
      {0x0, 0, 0, 1, 0, 0, 0, 0x100},              // c << 8
      {0x0, 0, 0, 0, 0xff, 0, 0, 0x1e60000},       // (e & 0xf3) << 17
      {0x0, 0, 0, 0, 0, 0, 1, 0x100000},           // f << 20, after bit 20 was cleared
      {0x0, 0, 0, 0, 0, 1, 0, 0x80000},            // g << 19
      {0x0, 0, 0, 0, 0, 2, 0, 0x0},                // g's second bit lands on bit 20 and is cleared
      {0x8000, 0x4, 0, 0, 0, 0, 0, 0x8000},        // a's bit 2 is not a switch; other flags stay
      {0x180, 0x1, 0, 0, 0, 0, 0, 0x80},           // old bits 7, 8 cleared before a sets bit 7
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.old << " a " << r.a << " e " << r.e);
    SphereBody body({0, 0, 0}, 1.0f);
    body.flags = r.old;
    body.setInteractionFlags(r.a, r.b, r.c, r.e, r.g, r.f, 5, nullptr, nullptr, false, false, false, 0, 0);
    EXPECT_EQ(body.flags, r.expected);
  }
}

TEST(SceneRigidBodySetters, InteractionFlagsCopyListsAndParameters) {
  SphereBody body({0, 0, 0}, 1.0f);
  KYXUtils::KyxArray<KYXUtils::KyxString> names;
  names.append(KYXUtils::KyxString("Foam"));
  names.append(KYXUtils::KyxString("Splashes"));
  KYXUtils::KyxArray<int32_t> kinds;
  kinds.append(0x10);
  kinds.append(0x20);
  kinds.append(0x40);
  body.setInteractionFlags(0, 0, 0, 0, 0, 0, 0x1234, &names, &kinds, true, true, false, 7, -3);
  EXPECT_EQ(body.interactionWord, 0x1234);
  ASSERT_EQ(body.particleSystemNames.count, 2);
  EXPECT_STREQ(body.particleSystemNames[1].c_str(), "Splashes");
  ASSERT_EQ(body.particleKinds.count, 3);
  EXPECT_EQ(body.particleKinds[2], 0x40);
  EXPECT_TRUE(body.isStatic);
  EXPECT_TRUE(body.massGiven);
  EXPECT_FALSE(body.densityGiven);
  EXPECT_EQ(body.interactionInt, 7);
  EXPECT_EQ(body.interactionInt2, -3);

  // The body's own lists are left as they are.
  body.setInteractionFlags(0, 0, 0, 0, 0, 0, 1, &body.particleSystemNames, &body.particleKinds, false, false,
                           false, 0, 0);
  // Source and target are the same arrays here. A copy that emptied its target before reading
  // would leave no entries.
  EXPECT_EQ(body.particleSystemNames.count, 2);
  EXPECT_EQ(body.particleKinds.count, 3);
}

TEST(SceneRigidBodySetters, PartnersLinkLeaderAndFollower) {
  SphereBody leader({0, 0, 0}, 1.0f), follower({0, 0, 0}, 1.0f);
  // The flag starts on the leader, so the test sees it taken away there as well as given to the
  // follower.
  leader.flags = SceneRigidBody::kSecondPass;
  leader.linkPartner(&follower);
  EXPECT_EQ(leader.flags & SceneRigidBody::kSecondPass, 0u);
  EXPECT_EQ(leader.follower, &follower);
  EXPECT_EQ(leader.leader, nullptr);
  EXPECT_NE(follower.flags & SceneRigidBody::kSecondPass, 0u);
  EXPECT_EQ(follower.leader, &leader);
  EXPECT_EQ(follower.follower, nullptr);
}

TEST(SceneRigidBodySetters, TransformsKeepInverseAndNormalMatrices) {
  SphereBody body({0, 0, 0}, 1.0f);
  // Maps x to 2y, y to -2x and z to 4z. The unequal scales make the normal matrix differ from the
  // transform itself.
  const Transform current = transformOf({0, 2, 0}, {-2, 0, 0}, {0, 0, 4}, {1, 2, 3});  // rotate and scale
  const Transform previous = rotationZ(0.0f, {9, 9, 9});
  body.setTransforms(current, previous);
  EXPECT_EQ(body.previousTransform.offset.x, 9.0f);
  // The inverse maps the current image of a point back.
  const Vector p = {0.5f, -1.0f, 2.0f};
  const Transform& c = body.currentTransform;
  const Transform& inv = body.currentInverse;
  // Adds the offset to normals too, so the exact zeros expected for a mapped normal also require
  // that its matrix has no x or y offset.
  auto apply = [](const Transform& t, const Vector& v) {
    return Vector{t.matrix.col[0].x * v.x + t.matrix.col[1].x * v.y + t.matrix.col[2].x * v.z + t.offset.x,
                  t.matrix.col[0].y * v.x + t.matrix.col[1].y * v.y + t.matrix.col[2].y * v.z + t.offset.y,
                  t.matrix.col[0].z * v.x + t.matrix.col[1].z * v.y + t.matrix.col[2].z * v.z + t.offset.z};
  };
  const Vector back = apply(inv, apply(c, p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  // Largest axis of the inverse: 1 / 2.
  EXPECT_FLOAT_EQ(body.factor, 0.5f);
  // The normal matrix keeps normals perpendicular to mapped tangents: the plane z = 0 (tangents x, y) maps to
  // z = 3, normal +z.
  const Vector n = apply(body.previousInverse, {0, 0, 1});
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_GT(n.z, 0.0f);

  // A mirror keeps normals facing out of the mirrored surface.
  body.setTransforms(transformOf({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}), previous);
  const Vector mirrored = apply(body.previousInverse, {1, 0, 0});
  EXPECT_EQ(mirrored.x, -1.0f);
  // A mirror is its own inverse, so the matrix for normals in the inverse direction has to flip x
  // in the same way.
  const Vector inverseNormal = apply(body.motionMatrix, {1, 0, 0});
  EXPECT_EQ(inverseNormal.x, -1.0f);
}

TEST_F(CoreBodyTest, SourceVoxelsCountAlongInterleavedSlices) {
  // A 2 x 2 x 4 box over two threads: slice 0 holds z = 0 and 2, running indexes 0-3 and 4-7.
  core.threadCount = 2;
  body.voxelBox = {0, 0, 0, 2, 2, 4};
  ASSERT_TRUE(body.voxelFlags.setSize(16));
  body.voxelFlags[0] = CoreRigidBody::kInside;   // d 0
  body.voxelFlags[1] = CoreRigidBody::kSurface;  // d 1, three points
  body.voxelFlags[4] = CoreRigidBody::kInside;   // z = 1: slice 1
  body.voxelFlags[8] = CoreRigidBody::kInside;   // d 4
  body.voxelFlags[9] = CoreRigidBody::kInsideX;  // d 5: not inside, not surface
  ASSERT_TRUE(body.countMaps.setSize(2));
  body.countMaps[0].insert(1, 3);
  // The maps are keyed by the running index d and not by the flag's index: flag 8 is the first
  // cell of z = 2, which is d 4 because slice 0 skips z = 1.
  body.countMaps[0].insert(4, 2);

  EXPECT_EQ(body.countSourceVoxels(0, 4, false), 2);  // the count of d 4
  EXPECT_EQ(body.sliceTotal[0], 1 + 3);
  EXPECT_EQ(body.sliceCursor[0], 4);
  // Goes on from the cursor at 4: d 4 adds its 2 points and d 5 adds nothing. The box has no d 8
  // in this slice and the map has no count for it, so the result is 1.
  EXPECT_EQ(body.countSourceVoxels(0, 8, false), 1);
  EXPECT_EQ(body.sliceTotal[0], 1 + 3 + 2);
  EXPECT_EQ(body.sliceCursor[0], 8);

  // Inverted: the outside counts; strict drops surface voxels, the other rule keeps them.
  sphere.flags |= SceneRigidBody::kInverted;
  // Both are reset because the total accumulates from the cursor onwards. Otherwise cells 0 to 3
  // would not be counted again.
  body.sliceCursor[0] = body.sliceTotal[0] = 0;
  body.countSourceVoxels(0, 4, true);
  EXPECT_EQ(body.sliceTotal[0], 1 + 1);  // d 2 and 3
  body.sliceCursor[0] = body.sliceTotal[0] = 0;
  body.countSourceVoxels(0, 4, false);
  EXPECT_EQ(body.sliceTotal[0], 3 + 1 + 1);  // d 1 (surface), 2, 3
}

TEST(CoreRigidBodyCoverage, RuleDependsOnTheSolverAndInversion) {
  struct Row {
    uint8_t byte;
    bool inverted;
    bool flip;
    bool covered;
  };
  const uint8_t in = CoreRigidBody::kInside, srf = CoreRigidBody::kSurface;
  // A body that is not inverted covers inside and surface voxels. An inverted one covers what is
  // neither, but with `flip` its surface voxels count too, even when they are also marked inside.
  // Byte 0x3 has neither mark, so other bits do not make a voxel covered.
  const Row rows[] = {
      {in, false, false, true},  {in, true, false, false},   {srf, false, false, true},
      {srf, true, false, false}, {0, true, false, true},     {uint8_t(in | srf), true, false, false},
      {in, false, true, true},   {in, true, true, false},    {srf, true, true, true},
      {0, true, true, true},     {0x3, false, false, false}, {uint8_t(in | srf), true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.byte) << " inverted " << r.inverted << " flip " << r.flip);
    EXPECT_EQ(CoreRigidBody::isCovered(r.byte, r.inverted, r.flip), r.covered);
  }
}

TEST_F(CoreBodyTest, GridMovesShiftTheBoxAndMarkTheSceneBody) {
  body.onGridMoved(4, -6, 1, 2);  // a fresh attach's empty box saturates instead of overflowing
  EXPECT_EQ(body.voxelBox.minX, INT32_MAX);
  body.voxelBox = {5, 5, 5, 15, 15, 15};
  // The last argument divides the move: 4 / 2 = 2 and -6 / 2 = -3, so minX goes from 5 to 7 and
  // maxY from 15 to 12.
  body.onGridMoved(4, -6, 1, 2);
  EXPECT_EQ(body.voxelBox.minX, 7);
  EXPECT_EQ(body.voxelBox.maxY, 12);
  EXPECT_EQ(body.voxelBox.minZ, 5);  // 1 / 2 is 0 cells
  EXPECT_NE(sphere.flags & CoreRigidBody::kGridMovedUnderBody, 0u);
  body.onGridMoved(3, 0, 0, 0);  // no ratio: whole cells
  EXPECT_EQ(body.voxelBox.minX, 10);
}

TEST_F(CoreBodyTest, UnlinkingRemovesOnlyThisBodysNodes) {
  BaseGrid3D grid(nullptr, nullptr);
  ASSERT_TRUE(grid.setGridSize(2, 2, 2));
  ASSERT_TRUE(grid.allocVoxels(8));
  core.grid = &grid;
  RecordingCoreBody other;
  VoxelGeomData mine, theirs;
  mine.init(&body, VoxelGeomData::kNotCut);
  theirs.init(&other, VoxelGeomData::kNotCut);
  VoxelGeomList nodes[4] = {
      {&mine, &nodes[1]}, {&theirs, &nodes[2]}, {&body.ownGeom, &nodes[3]}, {&theirs, nullptr}};
  // The chain alternates this body's nodes with the other's, so the call has to replace the list
  // head as well as bypass a node in the middle. One node belongs through its own geometry record
  // and one through a separate record.
  grid.geomLists[3] = &nodes[0];
  body.unlinkFromCell(3);
  ASSERT_EQ(grid.geomLists[3], &nodes[1]);
  EXPECT_EQ(nodes[1].next, &nodes[3]);
  body.unlinkFromCell(99);  // outside the grid: nothing
  // The grid is local to this test while the solver lives on in the fixture, so the pointer must
  // be dropped before the grid is destroyed.
  core.grid = nullptr;
}

TEST(CoreRigidBodyMaps, PerThreadHitMapsKeepTheirRecordsWhenTheArrayGrows) {
  RecordingCoreBody body;
  ASSERT_TRUE(body.hitMaps.setSize(1));
  HitPoint hit{};
  // Quarters are exact in a float, so the values can be compared for equality after the move.
  for (int n = 0; n < 26; ++n) hit.values[n] = float(n) + 0.25f;
  hit.sourceId = 77;
  // Every third cell gives 100 entries, enough to spread over many buckets, and leaves keys in
  // between that must stay absent.
  for (uint64_t cell = 0; cell < 300; cell += 3) {
    hit.index = int32_t(cell);
    body.hitMaps[0].insert(cell, hit);
  }
  // Growing from 1 to 24 maps must carry the filled first map over with its buckets and records
  // intact.
  ASSERT_TRUE(body.hitMaps.setSize(24));
  const auto& map = body.hitMaps[0];
  ASSERT_EQ(map.getCount(), 100u);
  for (uint64_t cell = 0; cell < 300; ++cell) {
    const uint32_t slot = map.findSlot(cell);
    if (cell % 3) {
      // A key that is not in the map gives the bucket count, one past the last valid slot. It has
      // to be tested before `getValue`.
      EXPECT_EQ(slot, map.getBucketCount());
      continue;
    }
    ASSERT_NE(slot, map.getBucketCount());
    const HitPoint stored = map.getValue(slot);
    EXPECT_EQ(stored.index, int32_t(cell));
    EXPECT_EQ(stored.values[25], 25.25f);
    EXPECT_EQ(stored.sourceId, 77);
  }
}

}  // namespace
