// Node property copies, object offsets and transform controllers with keys, as the active-body clones use
// them.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/host/Control.h"
#include "platform/host/Interface.h"

namespace {

// The scene is shared by the whole program. Clearing it on both sides gives each test an empty one
// and disposes of the nodes the tests create without deleting.
class NodeTransformTest : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
};

// Relies on a new Matrix3 being the identity, so the result is a pure move.
Matrix3 nodeTransformMovedTo(const Point3& p) {
  Matrix3 m;
  m.SetTrans(p);
  return m;
}

void expectNodeTransformPointNear(const Point3& got, const Point3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST_F(NodeTransformTest, CopyPropertiesTakesTheNodePropertiesButNotNameOrTransform) {
  Interface* ip = GetCOREInterface();
  INode* from = ip->CreateObjectNode(nullptr, u"From");
  INode* to = ip->CreateObjectNode(nullptr, u"To");
  from->SetUserPropBuffer(u"kyx_mass = 2\r\n");
  from->SetRenderable(FALSE);
  from->Hide(TRUE);
  from->SetWireColor(0x000000FF);
  // Only the target is moved. Had the copy taken the transform too, the check at the end would
  // find the source's position instead of (5, 0, 0).
  to->SetNodeTM(0, nodeTransformMovedTo(Point3(5.0f, 0.0f, 0.0f)));

  to->CopyProperties(from);
  MSTR buffer;
  to->GetUserPropBuffer(buffer);
  EXPECT_EQ(buffer, u"kyx_mass = 2\r\n");
  EXPECT_EQ(to->Renderable(), 0);
  EXPECT_EQ(to->IsHidden(), 1);
  EXPECT_EQ(to->GetWireColor(), 0x000000FFu);
  EXPECT_EQ(std::u16string(to->GetName()), u"To");
  EXPECT_EQ(to->GetNodeTM(0).GetTrans(), Point3(5.0f, 0.0f, 0.0f));
}

TEST_F(NodeTransformTest, TheObjectOffsetMovesTheObjectTransformButNotTheNodeTransform) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr, u"Body");
  node->SetNodeTM(0, nodeTransformMovedTo(Point3(10.0f, 0.0f, 0.0f)));
  node->SetObjOffsetPos(Point3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(10.0f, 0.0f, 0.0f));
  // The offset is added to the node's position: (10, 0, 0) + (1, 2, 3) = (11, 2, 3).
  EXPECT_EQ(node->GetObjectTM(0).GetTrans(), Point3(11.0f, 2.0f, 3.0f));

  // Scale 2, then a quarter turn about z that takes x to -y, then (1, 2, 3): the object's (1, 0, 0) is
  // (2, 0, 0), then (0, -2, 0), then (1, 0, 3) in the node, (11, 0, 3) in the world.
  const float h = std::sqrt(0.5f);
  // With h the sine and cosine of 45 degrees, half the angle, the quaternion stands for a turn of
  // 90 degrees about z.
  node->SetObjOffsetRot(Quat(0.0f, 0.0f, h, h));
  node->SetObjOffsetScale(ScaleValue(Point3(2.0f, 2.0f, 2.0f)));
  expectNodeTransformPointNear(node->GetObjectTM(0).PointTransform(Point3(1.0f, 0.0f, 0.0f)),
                               Point3(11.0f, 0.0f, 3.0f));
  // The node's own transform has neither the scale nor the turn, so the same point is only moved:
  // 1 + 10 = 11.
  EXPECT_EQ(node->GetNodeTM(0).PointTransform(Point3(1.0f, 0.0f, 0.0f)), Point3(11.0f, 0.0f, 0.0f));
}

TEST_F(NodeTransformTest, KeysSetWhileAnimatingAreAnsweredByEachPartAndANewControllerDropsThem) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr, u"Body");
  AnimateOn();
  // The later key is set first, so the key times checked below also show that keys are kept in
  // order of time.
  node->SetNodeTM(320, nodeTransformMovedTo(Point3(4.0f, 0.0f, 0.0f)));
  node->SetNodeTM(160, nodeTransformMovedTo(Point3(2.0f, 0.0f, 0.0f)));
  AnimateOff();

  Control* tmc = node->GetTMController();
  ASSERT_NE(tmc, nullptr);
  for (Control* part :
       {tmc->GetPositionController(), tmc->GetRotationController(), tmc->GetScaleController()}) {
    ASSERT_NE(part, nullptr);
    // Only the position differs between the two transforms, yet rotation and scale get a key at
    // both times too, and no part gets an extra one at time 0.
    ASSERT_EQ(part->NumKeys(), 2);
    EXPECT_EQ(part->GetKeyTime(0), 160);
    EXPECT_EQ(part->GetKeyTime(1), 320);
  }
  EXPECT_EQ(node->GetNodeTM(160).GetTrans(), Point3(2.0f, 0.0f, 0.0f));
  // Time 240 lies halfway between the keys and still gives 2, not 3: a key's value holds until the
  // next key.
  EXPECT_EQ(node->GetNodeTM(240).GetTrans(), Point3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(node->GetNodeTM(320).GetTrans(), Point3(4.0f, 0.0f, 0.0f));

  // Set with the animate mode off, the change at 160 (a move by (1, 1, 0)) moves every key.
  node->SetNodeTM(160, nodeTransformMovedTo(Point3(3.0f, 1.0f, 0.0f)));
  EXPECT_EQ(tmc->GetPositionController()->NumKeys(), 2);
  EXPECT_EQ(node->GetNodeTM(320).GetTrans(), Point3(5.0f, 1.0f, 0.0f));

  // Read before the controller is replaced, because the keys that produce this transform go with
  // the old controller.
  Matrix3 at320 = node->GetNodeTM(320);
  ASSERT_TRUE(node->SetTMController(NewDefaultMatrix3Controller()));
  // A null controller is refused, and the one just set stays in use.
  EXPECT_FALSE(node->SetTMController(nullptr));
  // With the animate mode off and no keys present, this sets one constant transform, which is why
  // time 0 gives the same position as 320.
  node->SetNodeTM(320, at320);
  EXPECT_EQ(node->GetTMController()->GetPositionController()->NumKeys(), 0);
  EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(5.0f, 1.0f, 0.0f));
  EXPECT_EQ(node->GetNodeTM(320).GetTrans(), Point3(5.0f, 1.0f, 0.0f));
}

// A key of a transform scaled by 2 and turned by the quaternion (0, 0, 0.6, 0.8) at (7, 8, 9): the parts
// answer exactly those.
TEST_F(NodeTransformTest, ThePartsAnswerPositionRotationAndScaleOfAKey) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr, u"Body");
  Matrix3 m;
  // The quaternion has length 1, as 0.36 + 0.64 = 1, so the matrix is a pure turn until the scale
  // is applied.
  Quat(0.0f, 0.0f, 0.6f, 0.8f).MakeMatrix(m);
  m.Scale(Point3(2.0f, 2.0f, 2.0f));
  // Setting the translation last makes it exactly (7, 8, 9), whatever the earlier steps did to
  // that row.
  m.SetTrans(Point3(7.0f, 8.0f, 9.0f));
  AnimateOn();
  node->SetNodeTM(160, m);
  AnimateOff();

  Control* tmc = node->GetTMController();
  Interval valid = FOREVER;
  Point3 pos;
  tmc->GetPositionController()->GetValue(160, &pos, valid);
  EXPECT_EQ(pos, Point3(7.0f, 8.0f, 9.0f));
  Quat rot;
  tmc->GetRotationController()->GetValue(160, &rot, valid);
  // Rotation is compared with a tolerance because it has to be worked out from the scaled matrix.
  // The signs matter as well: the negated quaternion would mean the same turn but fail here.
  EXPECT_NEAR(rot.x, 0.0f, 1e-6f);
  EXPECT_NEAR(rot.y, 0.0f, 1e-6f);
  EXPECT_NEAR(rot.z, 0.6f, 1e-6f);
  EXPECT_NEAR(rot.w, 0.8f, 1e-6f);
  ScaleValue scale;
  tmc->GetScaleController()->GetValue(160, &scale, valid);
  expectNodeTransformPointNear(scale.s, Point3(2.0f, 2.0f, 2.0f));
}

}  // namespace
