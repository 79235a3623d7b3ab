// The ground contact search: the point set's sizes and growth, one key per shared vertex, and the crossing
// and penetration searches through a body's mesh tree.
#include <gtest/gtest.h>

#include "ActiveBodyTestSupport.h"
#include "sim/operators/ActiveBodySolverImplDefault.h"
#include "sim/operators/ContactPointSet.h"

namespace {

using ActiveBodyTest::MeshBody;
using ActiveBodyTest::translation;
using LmUtils::Vector;
using Mode = ActiveBodySolverImplDefault::ContactMode;

KYXUtils::Plane groundAt(float z) {
  KYXUtils::Plane p;
  p.fromPointNormal({0.0f, 0.0f, z}, {0.0f, 0.0f, 1.0f});
  return p;
}

ContactPoint pointAt(float x) {
  return ContactPoint{{x, 0.0f, 0.0f}, {x, 0.0f, -1.0f}, 0.5};
}

TEST(ContactPointSet, SizedForTheExpectedCountAndDoubledPastTheLoad) {
  EXPECT_EQ(ContactPointSet(100, 0.8f, 0.2f).getBucketCount(), 128u);
  EXPECT_EQ(ContactPointSet(10000, 0.8f, 0.2f).getBucketCount(), 16384u);

  ContactPointSet set(100, 0.8f, 0.2f);
  for (int i = 0; i < 103; ++i) set.insert(pointAt(float(i)));
  // 103 / 128 is past the load of 0.8: the 104th insertion doubles the table first.
  EXPECT_EQ(set.getBucketCount(), 128u);
  set.insert(pointAt(103.0f));
  EXPECT_EQ(set.getBucketCount(), 256u);
  EXPECT_EQ(set.getCount(), 104u);
  for (int i = 0; i < 104; ++i) EXPECT_TRUE(set.contains(pointAt(float(i))));
}

TEST(ContactPointSet, KeepsAVertexOnce) {
  ContactPointSet set(100, 0.8f, 0.2f);
  ContactPoint p = pointAt(1.0f);
  set.insert(p);
  set.insert(p);
  EXPECT_EQ(set.getCount(), 1u);
  // The same start on another path is another key.
  p.fraction = 0.25;
  set.insert(p);
  EXPECT_EQ(set.getCount(), 2u);
}

// Six triangles around a centre vertex (a hexagon fan) at height 1 of the body frame.
void makeFan(MeshBody& body, float lift) {
  body.mesh.vertices.append({0.0f, 0.0f, lift});
  for (int i = 0; i < 6; ++i) {
    const float a = float(i) * 3.14159265f / 3.0f;
    body.mesh.vertices.append({std::cos(a), std::sin(a), lift + 0.5f});
  }
  for (int i = 0; i < 6; ++i) body.mesh.addFace(0, 1 + i, 1 + (i + 1) % 6);
  body.mesh.buildTree();
}

TEST(GroundContacts, CrossingsKeepEachVertexOnce) {
  MeshBody fan;
  makeFan(fan, 1.0f);
  fan.place(translation(0, 0, 0));
  // Down by 1.5: the centre (z 1) crosses the plane z = 0 two thirds along its path, the rim (z 1.5) reaches
  // it at its end.
  const LmUtils::Transform a = translation(0, 0, 0), b = translation(0, 0, -1.5f);
  ContactPointSet set(100, 0.8f, 0.2f);
  EXPECT_TRUE(ActiveBodySolverImplDefault::collectGroundContacts(fan, set, a, b, Mode::Crossing, groundAt(0)));
  ASSERT_EQ(set.getCount(), 7u);
  int centres = 0;
  for (uint32_t slot = 0; slot < set.getBucketCount(); ++slot) {
    if (set.isEmptySlot(slot)) continue;
    const ContactPoint p = set.getKey(slot);
    EXPECT_NEAR(p.planePoint.z, 0.0f, 1e-6f);
    if (p.start.z == 1.0f) {
      ++centres;
      EXPECT_NEAR(p.fraction, 1.0 / 3.0, 1e-6);
    } else {
      EXPECT_NEAR(p.fraction, 0.0, 1e-6);
    }
  }
  EXPECT_EQ(centres, 1);
}

TEST(GroundContacts, EdgeCasesOfThePath) {
  struct Case {
    const char* name;
    float lift;
    float drop;
    bool found;
    uint32_t points;
  };
  // Lift: the centre's height; the rim lies 0.5 higher. Drop: the move from A to B.
  const Case cases[] = {
      // The centre reaches the plane at its path's end: inserted, yet no crossing that counts.
      {"ends on the plane", 1.0f, -1.0f, false, 1},
      // The whole box of the tree stays above the plane at B: nothing.
      {"stays above", 2.0f, -1.0f, false, 0},
      // The centre lies in the plane and moves in it: the path's midpoint, which has fraction 0.5.
      {"moves in the plane", 0.0f, 0.0f, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBody fan;
    makeFan(fan, c.lift);
    fan.place(translation(0, 0, 0));
    LmUtils::Transform b = translation(0, 0, c.drop);
    if (c.drop == 0.0f) b = translation(1.0f, 0, 0);
    ContactPointSet set(100, 0.8f, 0.2f);
    const KYXUtils::Plane plane = groundAt(0.0f);
    const LmUtils::Transform a = translation(0, 0, 0);
    EXPECT_EQ(ActiveBodySolverImplDefault::collectGroundContacts(fan, set, a, b, Mode::Crossing, plane),
              c.found);
    EXPECT_EQ(set.getCount(), c.points);
    if (c.drop == 0.0f && set.getCount() == 1) {
      for (uint32_t slot = 0; slot < set.getBucketCount(); ++slot) {
        if (set.isEmptySlot(slot)) continue;
        EXPECT_NEAR(set.getKey(slot).planePoint.x, 0.5f, 1e-6f);
      }
    }
  }
}

TEST(GroundContacts, PenetrationFindsTheVerticesBelowThePlane) {
  MeshBody box;
  ActiveBodyTest::makeBox(box.mesh, 0.5f, 0.5f, 0.5f);
  // Bottom face 0.2 below the plane.
  box.place(translation(0, 0, 0.3f));
  const LmUtils::Transform id = translation(0, 0, 0);
  ContactPointSet set(10000, 0.8f, 0.2f);
  EXPECT_TRUE(ActiveBodySolverImplDefault::collectGroundContacts(box, set, id, id, Mode::Penetration, groundAt(0)));
  ASSERT_EQ(set.getCount(), 4u);
  for (uint32_t slot = 0; slot < set.getBucketCount(); ++slot) {
    if (set.isEmptySlot(slot)) continue;
    const ContactPoint p = set.getKey(slot);
    EXPECT_EQ(p.start.z, -0.5f);
    EXPECT_EQ(p.fraction, 1.0);
  }

  box.hasMesh = false;
  ContactPointSet none(100, 0.8f, 0.2f);
  EXPECT_FALSE(ActiveBodySolverImplDefault::collectGroundContacts(box, none, id, id, Mode::Penetration, groundAt(0)));
  EXPECT_EQ(none.getCount(), 0u);
}

}  // namespace
