// The host's wind space warp and spray particle system, made by scripts as a user makes them.
#include <gtest/gtest.h>

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/SprayObject.h"
#include "platform/host/WindObject.h"

namespace {

constexpr float kTicksPerSecondSquared = 4800.0f * 4800.0f;

class SceneClasses : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
  INode* made(const char16_t* script, const char16_t* name) {
    EXPECT_TRUE(ExecuteMAXScriptScript(script, 0, FALSE));
    return GetCOREInterface()->GetINodeByName(name);
  }
};

void expectPoint(const Point3& got, const Point3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-4f);
  EXPECT_NEAR(got.y, want.y, 1e-4f);
  EXPECT_NEAR(got.z, want.z, 1e-4f);
}

TEST_F(SceneClasses, APlanarWindPushesAlongItsNodesZAxisASphericalOneAwayFromItsNode) {
  INode* node = made(u"w = Wind strength:48 dir:[1,0,0] pos:[1,2,3] name:\"Breeze\"", u"Breeze");
  ASSERT_NE(node, nullptr);
  auto* wind = dynamic_cast<WindObject*>(node->GetObjectRef());
  ASSERT_NE(wind, nullptr);
  EXPECT_EQ(wind->SuperClassID(), WSM_OBJECT_CLASS_ID);
  expectPoint(node->GetNodeTM(0).GetRow(2), Point3(1.0f, 0.0f, 0.0f));
  expectPoint(node->GetNodeTM(0).GetTrans(), Point3(1.0f, 2.0f, 3.0f));

  ForceField* field = wind->GetForceField(node);
  ASSERT_NE(field, nullptr);
  // Per tick squared: 48 units per second squared.
  const Point3 zero(0.0f, 0.0f, 0.0f);
  expectPoint(field->Force(0, Point3(-7.0f, 5.0f, 0.0f), zero, 0) * kTicksPerSecondSquared,
              Point3(48.0f, 0.0f, 0.0f));
  ASSERT_TRUE(ExecuteMAXScriptScript(u"$Breeze.windtype = 1", 0, FALSE));
  // From the node at (1, 2, 3) towards (1, 5, 7): along (0, 0.6, 0.8); none at the node itself.
  expectPoint(field->Force(0, Point3(1.0f, 5.0f, 7.0f), zero, 0) * kTicksPerSecondSquared,
              Point3(0.0f, 28.8f, 38.4f));
  expectPoint(field->Force(0, Point3(1.0f, 2.0f, 3.0f), zero, 0), zero);
  field->DeleteThis();
}

TEST_F(SceneClasses, ANodesDirectionIsItsZAxis) {
  INode* node = made(u"w = Wind name:\"Down\"\nw.dir = [0,0,-2]\nw.pos = [4,5,6]", u"Down");
  ASSERT_NE(node, nullptr);
  const Matrix3 tm = node->GetNodeTM(0);
  expectPoint(tm.GetRow(2), Point3(0.0f, 0.0f, -1.0f));
  // A turned frame keeps right angles and unit axes.
  EXPECT_NEAR(DotProd(tm.GetRow(0), tm.GetRow(1)), 0.0f, 1e-6f);
  EXPECT_NEAR(Length(tm.GetRow(0)), 1.0f, 1e-6f);
  expectPoint(tm.GetTrans(), Point3(4.0f, 5.0f, 6.0f));
  EXPECT_FALSE(ExecuteMAXScriptScript(u"$Down.dir = [0,0,0]", 0, FALSE));
}

// Two particles a frame from frame 1, living two frames, 3 units a frame from (1, 0, 0) along +x.
TEST_F(SceneClasses, ASprayEmitsStraightLinesFromItsNode) {
  INode* node = made(
      u"s = Spray speed:3 drop_size:0.5 birth_rate:2 start:1 life:2 pos:[1,0,0] dir:[-1,0,0] "
      u"name:\"Jet\"",
      u"Jet");
  ASSERT_NE(node, nullptr);
  auto* spray = dynamic_cast<SprayObject*>(node->GetObjectRef());
  ASSERT_NE(spray, nullptr);
  EXPECT_TRUE(spray->IsParticleSystem());
  auto* extended = static_cast<IParticleObjectExt*>(spray->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_NE(extended, nullptr);

  node->EvalWorldState(0);
  ASSERT_TRUE(extended->UpdateParticles(node, 0));
  EXPECT_EQ(extended->NumParticles(), 0) << "before its start";

  // At frame 2 the particles born at ticks 160, 240 and 320 are 160, 80 and 0 ticks old.
  node->EvalWorldState(320);
  ASSERT_TRUE(extended->UpdateParticles(node, 320));
  ASSERT_EQ(extended->NumParticles(), 3);
  const float x[3] = {4.0f, 2.5f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(extended->GetParticleBornIndex(i), i);
    EXPECT_EQ(extended->GetParticleAgeByIndex(i), 160 - 80 * i);
    expectPoint(*extended->GetParticlePositionByIndex(i), Point3(x[i], 0.0f, 0.0f));
    expectPoint(*extended->GetParticleSpeedByIndex(i), Point3(3.0f / 160.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(extended->GetParticleScaleByIndex(i), 0.5f);
  }
  const Box3 box = node->GetWorldBoundBox(320);
  expectPoint(box.pmin, Point3(0.5f, -0.5f, -0.5f));
  expectPoint(box.pmax, Point3(4.5f, 0.5f, 0.5f));

  // At frame 3 the first particle has lived its two frames.
  node->EvalWorldState(480);
  ASSERT_TRUE(extended->UpdateParticles(node, 480));
  ASSERT_EQ(extended->NumParticles(), 4);
  EXPECT_EQ(extended->GetParticleBornIndex(0), 1);
}

}  // namespace
