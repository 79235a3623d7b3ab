/*
 * Tests the rigid body that stands for the closed sides of the simulation box: its default state,
 * its velocity at a point, and how it answers push-out, inside, ray, box and emission queries. The
 * fixture builds a solver on a 10 x 20 x 30 grid and takes the walls from it. A test closes sides
 * by setting bits in the solver's wallMask, then queries the walls, which read that mask. The mask
 * must therefore be set before the query.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/TestSolver.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

namespace {

using CoreTest::TestSolver;
using LmUtils::Box;
using LmUtils::Vector;

// The walls answer for the global current solver, which the core sets in its constructor.
class WallsTest : public ::testing::Test {
 protected:
  // Three different sizes make a mixed-up axis show in the expected numbers.
  WallsTest() : core(nullptr, {10, 20, 30}) {}
  SceneRigidBodyJammedWalls& walls() { return *core.containerWalls; }
  // Zeroes the whole record first, so that a normal or distance found afterwards was written by
  // the query.
  HitPoint hitFrom(float nearest) {
    HitPoint hit;
    memset(&hit, 0, sizeof(hit));
    hit.distance = nearest;
    return hit;
  }

  // gtest builds a new fixture for each test, so a wallMask set in one does not reach the next.
  TestSolver core;
};

void expectBox(const Box& box, Vector lo, Vector hi) {
  EXPECT_FLOAT_EQ(box.pmin.x, lo.x);
  EXPECT_FLOAT_EQ(box.pmin.y, lo.y);
  EXPECT_FLOAT_EQ(box.pmin.z, lo.z);
  EXPECT_FLOAT_EQ(box.pmax.x, hi.x);
  EXPECT_FLOAT_EQ(box.pmax.y, hi.y);
  EXPECT_FLOAT_EQ(box.pmax.z, hi.z);
}

TEST(SceneRigidBody, AFreshBodyHoldsItsDefaults) {
  SceneRigidBodyJammedWalls body;
  EXPECT_EQ(body.flags, 0u);
  EXPECT_EQ(body.interactionWord, -1);
  EXPECT_EQ(body.getScale(), 1.0f);
  EXPECT_EQ(body.channelMask, 0xFFFFFFFFu);
  ASSERT_EQ(body.particleKinds.count, 1);
  EXPECT_EQ(body.particleKinds[0], 0x40000);
  EXPECT_EQ(body.particleSystemNames.count, 0);
  EXPECT_EQ(body.density, 1000.0f);
  EXPECT_EQ(body.friction, 0.1f);
  EXPECT_EQ(body.currentTransform.matrix.col[1].y, 1.0f);
  EXPECT_EQ(body.leader, nullptr);
  EXPECT_EQ(body.getVoxelizationMode(), -1);
  EXPECT_EQ(body.findCellEmission(5), nullptr);
  EXPECT_STREQ(body.getName(), "$_Container_Walls");
  EXPECT_FALSE(body.collectsFluidForces());
  EXPECT_TRUE(body.takesPartInStep());
  EXPECT_FALSE(body.isVolumeBody());
}

// The velocity is linear + angular x r + expansion * r. With r = (1, 0, 0) the spin (0, 0, 2) adds
// (0, 2, 0) and the expansion adds (0.5, 0, 0), giving (1.5, 2, 0).
TEST(SceneRigidBody, VelocityAtAPointFollowsTheBodyMotion) {
  SceneRigidBodyJammedWalls body;
  body.currentTransform.offset = {1, 2, 3};
  body.linearVelocity = {1, 0, 0};
  body.angularVelocity = {0, 0, 2};
  body.expansionRate = 0.5f;
  const Vector v = body.getVelocityAt({2, 2, 3});  // r = (1, 0, 0)
  EXPECT_FLOAT_EQ(v.x, 1.0f + 0.5f);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
  EXPECT_FLOAT_EQ(v.z, 0.0f);
}

TEST_F(WallsTest, WithNoClosedSideTheWallsAnswerNothing) {
  // Both outputs start with values that cannot be the answer: even when it returns false, pushOut
  // copies the point and sets the id to -1.
  Vector out = {9, 9, 9};
  int id = 5;
  EXPECT_FALSE(walls().pushOut({-1, 2, 3}, 0, 0.5f, &out, &id));
  EXPECT_EQ(out.x, -1.0f);
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(walls().isInside({-1, 2, 3}, 0));
  HitPoint hit = hitFrom(0);
  EXPECT_FALSE(walls().intersect({5, 5, 5}, {1, 0, 0}, 100, hit));
  KYXUtils::KyxArray<Box> boxes;
  EXPECT_FALSE(walls().buildWallBoxes(boxes, 0));
  EXPECT_EQ(boxes.count, 0);
}

TEST_F(WallsTest, OnlyTheHighZSideClosedGivesOneBox) {
  core.params.wallMask = 0x20;
  KYXUtils::KyxArray<Box> boxes;
  ASSERT_TRUE(walls().buildWallBoxes(boxes, 0));
  ASSERT_EQ(boxes.count, 1);
  // A wall box runs from -2 to size + 1 on each axis; its inner face lies at size - 1 - 0.1, here
  // 30 - 1.1 = 28.9. A point exactly on that face counts as inside.
  expectBox(boxes[0], {-2, -2, 28.9f}, {11, 21, 31});
  EXPECT_TRUE(walls().isInside({5, 5, 28.9f}, 0));
  EXPECT_FALSE(walls().isInside({5, 5, 28.8f}, 0));
  Box bounds;
  walls().getBoundingBox(&bounds, 0);
  // The bounding box stays the grid's own, although the wall box reaches beyond it.
  expectBox(bounds, {0, 0, 0}, {10, 20, 30});
}

// Low x, y, z come first, then high x, y, z.
TEST_F(WallsTest, AllSidesInSideOrder) {
  core.params.wallMask = 0x3F;
  KYXUtils::KyxArray<Box> boxes;
  ASSERT_TRUE(walls().buildWallBoxes(boxes, 0));
  ASSERT_EQ(boxes.count, 6);
  expectBox(boxes[0], {-2, -2, -2}, {0.1f, 21, 31});
  expectBox(boxes[1], {-2, -2, -2}, {11, 0.1f, 31});
  expectBox(boxes[2], {-2, -2, -2}, {11, 21, 0.1f});
  expectBox(boxes[3], {8.9f, -2, -2}, {11, 21, 31});
  expectBox(boxes[4], {-2, 18.9f, -2}, {11, 21, 31});
}

TEST_F(WallsTest, PushOutKeepsPointsOffTheClosedSides) {
  core.params.wallMask = 0x1 | 0x10;
  Vector out;
  ASSERT_TRUE(walls().pushOut({0, 5, 5}, 0, 0.5f, &out, nullptr));
  // The face at 0.1 plus the distance 0.5 gives 0.6.
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  EXPECT_FLOAT_EQ(out.y, 5.0f);
  ASSERT_TRUE(walls().pushOut({-3, 25, 40}, 0, 0.5f, &out, nullptr));
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  // Each closed axis is corrected on its own: 20 - 1 - 0.1 - 0.5 = 18.4.
  EXPECT_FLOAT_EQ(out.y, 19.0f - 0.6f);
  EXPECT_FLOAT_EQ(out.z, 40.0f);  // high z is open
}

TEST_F(WallsTest, ARayHitsTheInnerFaceOfAClosedSide) {
  core.params.wallMask = 0x8;
  HitPoint hit = hitFrom(0);
  ASSERT_TRUE(walls().intersect({1, 5, 5}, {1, 0, 0}, 100, hit));
  EXPECT_FLOAT_EQ(hit.distance, 8.9f - 1.0f);
  EXPECT_FLOAT_EQ(hit.normal[0], -1.0f);
  EXPECT_FLOAT_EQ(hit.normal[1], 0.0f);
  EXPECT_FLOAT_EQ(hit.normal[2], 0.0f);

  HitPoint tooShort = hitFrom(0);
  // The face is 7.9 away, beyond the ray length of 5.
  EXPECT_FALSE(walls().intersect({1, 5, 5}, {1, 0, 0}, 5, tooShort));
  HitPoint away = hitFrom(0);
  // The low x side is open, so nothing lies that way.
  EXPECT_FALSE(walls().intersect({1, 5, 5}, {-1, 0, 0}, 100, away));
}

TEST_F(WallsTest, TheFaceWhereTwoWallsOverlapIsSkipped) {
  core.params.wallMask = 0x1 | 0x2;
  EXPECT_TRUE(walls().isInside({-1, -1, 5}, 0));
  // From inside the corner overlap along +x the low-x box's face x = 0.1 lies inside the low-y box: not a
  // wall surface. The ray leaves the low-y box at x = 11 on its far face instead.
  HitPoint hit = hitFrom(0);
  ASSERT_TRUE(walls().intersect({-1, -1, 5}, {1, 0, 0}, 100, hit));
  EXPECT_FLOAT_EQ(hit.distance, 12.0f);
  EXPECT_FLOAT_EQ(hit.normal[0], 1.0f);
  // Into the corner from the grid, the first face met is a real wall face.
  HitPoint diagonal = hitFrom(0);
  ASSERT_TRUE(walls().intersect({5, 0.5f, 5}, {-1, 0, 0}, 100, diagonal));
  // At y = 0.5 the ray runs above the low-y box, which ends at 0.1, so the face x = 0.1 counts: 5
  // - 0.1 = 4.9.
  EXPECT_FLOAT_EQ(diagonal.distance, 4.9f);
  EXPECT_FLOAT_EQ(diagonal.normal[0], 1.0f);
}

TEST_F(WallsTest, TheWallsEmitNothing) {
  HitPoint hit;
  // The filler pattern shows up any byte that the call fails to clear.
  memset(&hit, 0x5A, sizeof(hit));
  const int cell[3] = {1, 2, 3};
  walls().getEmissionAtCell(0, cell, hit, -1);
  HitPoint zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&hit, &zero, sizeof(hit)), 0);
}

}  // namespace
