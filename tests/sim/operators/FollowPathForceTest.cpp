#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "OperatorTestSupport.h"
#include "sim/operators/FollowPathForce.h"

namespace {

using KYXUtils::PointCloudDistanceMeasurer;
using LmUtils::Vector;

void expectPathVector(const Vector& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-4f);
  EXPECT_NEAR(v.y, y, 1e-4f);
  EXPECT_NEAR(v.z, z, 1e-4f);
}

// A straight path along x at y = z = 8 in the spline's own space, sampled every half cell from x = 2 to 30.
class StraightPath : public ::testing::Test {
 protected:
  void fill(float yOffset = 0.0f) {
    force.setPathCount(1);
    PointCloudDistanceMeasurer& m = *force.measurers[0];
    m.points.setSize(0);
    for (int i = 0; i <= 56; ++i) m.points.append({2.0f + 0.5f * float(i), 8.0f + yOffset, 8.0f});
  }
  bool prepare(const int* size, float dt = 1.0f / 30.0f) {
    const LmUtils::Transform id = OperatorTest::identity();
    return force.prepareStep(nullptr, 0.0, dt, 0, 1.0f, size, id, id, id, nullptr);
  }

  FollowPathForce force;
  const int size[3] = {32, 32, 32};
};

TEST_F(StraightPath, SetPathCountKeepsOrRenewsTheMeasurers) {
  EXPECT_FALSE(force.active);
  EXPECT_EQ(force.getGridChannelMask(), 0x76);
  EXPECT_EQ(force.getParticleChannelMask(), 0x2);
  force.setPathCount(3);
  ASSERT_EQ(force.measurers.count, 3);
  ASSERT_EQ(force.pointHashes.count, 3);
  for (int h : force.pointHashes) EXPECT_EQ(h, INT_MIN);
  PointCloudDistanceMeasurer* first = force.measurers[0];
  force.pointHashes[0] = 5;
  force.setPathCount(3);
  EXPECT_EQ(force.measurers[0], first);
  EXPECT_EQ(force.pointHashes[0], 5);
  force.setPathCount(2);
  ASSERT_EQ(force.measurers.count, 2);
  EXPECT_EQ(force.pointHashes[0], INT_MIN);
  EXPECT_STREQ(force.measurers[1]->getName(), "PointCloudDistanceMeasurer");
}

TEST_F(StraightPath, AStillPathIsNotRebuiltAndAMovedOneIs) {
  fill();
  ASSERT_TRUE(prepare(size));
  PointCloudDistanceMeasurer& m = *force.measurers[0];
  // Half the solver's resolution, one more per axis; the points halved in place.
  EXPECT_EQ(m.gridSize[0], 17);
  EXPECT_EQ(m.gridSize[2], 17);
  expectPathVector(m.points[0], 1.0f, 4.0f, 4.0f);
  const int key = force.pointHashes[0];
  EXPECT_NE(key, INT_MIN);
  // A cell value no build would leave shows whether the next preparation rebuilt the grid.
  const LONG sentinel = 123456;
  m.cells[0].set(sentinel);

  fill();
  ASSERT_TRUE(prepare(size));
  EXPECT_EQ(force.pointHashes[0], key);
  EXPECT_EQ(m.cells[0].get(), sentinel);

  fill(1.0f);
  ASSERT_TRUE(prepare(size));
  EXPECT_NE(force.pointHashes[0], key);
  EXPECT_NE(m.cells[0].get(), sentinel);

  // The same points on a grid of another size are rebuilt too.
  m.cells[0].set(sentinel);
  const int larger[3] = {40, 32, 32};
  fill(1.0f);
  ASSERT_TRUE(prepare(larger));
  EXPECT_EQ(m.gridSize[0], 21);
  EXPECT_NE(m.cells[0].get(), sentinel);
}

TEST_F(StraightPath, AFailedBuildIsReportedAndTriedAgain) {
  fill();
  // No point lies inside a lattice of this size, so the build fails.
  const int tiny[3] = {0, 0, 0};
  EXPECT_FALSE(prepare(tiny));
  EXPECT_EQ(force.pointHashes[0], INT_MIN);
  fill();
  EXPECT_TRUE(prepare(size));
  EXPECT_NE(force.pointHashes[0], INT_MIN);
}

TEST_F(StraightPath, DrivesAlongAroundAndTowardsThePath) {
  fill();
  force.axialSpeed = 2.0f;
  force.radialSpeed = 4.0f;
  force.orbitalSpeed = 8.0f;
  force.radius = 1.0f;
  force.maxDistance = 10.0f;
  force.fadeStart = 10.0f;
  // 0.5 per frame becomes 0.5^(dt x 30) per step: 0.5 again at dt = 1/30.
  force.strength = 0.5f;
  ASSERT_TRUE(prepare(size));
  EXPECT_FLOAT_EQ(force.strength, 0.5f);

  // Three cells off the path: T = (1, 0, 0), R = (0, -1, 0), w = 3 / (1 + 3), O = R x T = (0, 0, 1); the
  // target (2, -3, 6) less the velocity, times 0.5 / 0.1.
  Vector out;
  EXPECT_EQ(force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out),
            FluidCoreOperator::kApplyMasked);
  expectPathVector(out, 5.0f, -15.0f, 30.0f);
  // Inside the fade: (10 - 3) / (10 - 2) of the target, the velocity still fully.
  force.fadeStart = 2.0f;
  force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out);
  expectPathVector(out, 5.0f * (2.0f * 7.0f / 8.0f - 1.0f), -15.0f * 7.0f / 8.0f, 30.0f * 7.0f / 8.0f);
  force.fadeAffectsInfluence = true;
  force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out);
  expectPathVector(out, 5.0f * (2.0f - 1.0f) * 7.0f / 8.0f, -15.0f * 7.0f / 8.0f, 30.0f * 7.0f / 8.0f);

  // Out of reach: no target; the velocity is still pulled back unless the fade sets the influence.
  force.maxDistance = 2.0f;
  force.fadeStart = 2.0f;
  force.fadeAffectsInfluence = false;
  force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out);
  expectPathVector(out, -5.0f, 0.0f, 0.0f);
  force.fadeAffectsInfluence = true;
  force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out);
  expectPathVector(out, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(force.forceAt({10.0f, 11.0f, 8.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 0.0f, &out),
            FluidCoreOperator::kApplyNothing);
}

TEST(FollowPathForce, WithoutSubsegmentsThereIsNoForce) {
  FollowPathForce force;
  const LmUtils::Transform id = OperatorTest::identity();
  const int size[3] = {8, 8, 8};
  EXPECT_TRUE(force.prepareStep(nullptr, 0.0, 0.1f, 0, 1.0f, size, id, id, id, nullptr));
  Vector out = {1, 1, 1};
  EXPECT_EQ(force.forceAt({1, 1, 1}, {1, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
}

}  // namespace
