// The parts of a node's body that come from elsewhere: another simulator's frame, the centre-of-mass helper
// and the run's parameter log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "SceneTestSupport.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneMath.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

using Body = SceneRigidBody3dsMax;

// A simulator whose current frame has cells of 0.5 starting 2 units below the object's origin in x.
class SimulatorWithFrame : public GeomObject, public KestrixFrameDataInterface {
 public:
  // Three axes followed by the offset: cell = 2 * object + (4, 0, 0), so cell 0 lies at object x =
  // -2.
  SimulatorWithFrame() {
    const float g[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 4, 0, 0};
    std::copy(g, g + 12, frame.gridTransform);
  }
  Class_ID ClassID() override { return Class_ID(0x7e57, 2); }
  // The result travels as void*, so the frame-data base must be selected by a cast first. It is
  // the second base and may lie at another address than the object, and the receiver cannot adjust
  // the pointer.
  void* GetInterface(ULONG id) override {
    if (id == KestrixIds::kRenderComponent) return this;
    if (id == KestrixIds::kFrameDataInterface) return static_cast<KestrixFrameDataInterface*>(this);
    return nullptr;
  }
  void GetDeformBBox(TimeValue, Box3& box, Matrix3* = nullptr, BOOL = FALSE) override {
    box = Box3(Point3(-1.0f, -1.0f, -1.0f), Point3(1.0f, 1.0f, 1.0f));
  }
  // The cache methods give fixed, neutral answers; the case using this class varies only the frame
  // data.
  int getCacheFrame(double, bool) override { return 0; }
  KYXUtils::KyxString getCachePath(int) override { return {}; }
  int canUseCacheKind(int) override { return 0; }
  bool browseCachePath(int, int) override { return false; }
  bool resetCachePath(int) override { return false; }
  // Hands out a pointer to the member, so the frame stays owned by this object. Clearing hasFrame
  // imitates a simulator with no current frame.
  KestrixFrameData* getFrameDataForNode(INode*) override { return hasFrame ? &frame : nullptr; }

  KestrixFrameData frame;
  bool hasFrame = true;
};

// Expects a uniform scale without rotation and an offset along x only. Each column is read as
// three consecutive floats starting at its x.
void expectTransform(const LmUtils::Transform& t, float axis, float x) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ((&t.matrix.col[r].x)[c], r == c ? axis : 0.0f) << r << c;
  EXPECT_FLOAT_EQ(t.offset.x, x);
  EXPECT_FLOAT_EQ(t.offset.y, 0.0f);
  EXPECT_FLOAT_EQ(t.offset.z, 0.0f);
}

// Bodies come into being through processSceneNode here, so bodyOf finds one only after step has
// run for the node.
class SceneNodeDetailsTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  Body* bodyOf(INode* node) { return findSceneBody(sim, node, -1); }
  void step(INode* node) { processSceneNode(sim, node, sim.time); }

  SceneTest::TestSimulation sim;
};

TEST_F(SceneNodeDetailsTest, AnotherSimulatorsBodyLivesInItsFramesCells) {
  auto* other = new SimulatorWithFrame;
  INode* node = GetCOREInterface()->CreateObjectNode(other, u"Other");
  Matrix3 tm;
  tm.SetTrans({10.0f, 0.0f, 0.0f});
  node->SetNodeTM(0, tm);
  step(node);
  Body* body = bodyOf(node);
  ASSERT_NE(body, nullptr);
  // A cell v of the frame is the object point (v - (4, 0, 0)) / 2, which the node puts at + (10, 0, 0).
  expectTransform(body->currentTransform, 0.5f, 8.0f);
  // The second transform stops at object space: 0.5 * v - 2. The current one adds the node's 10,
  // which gives the offset 8.
  expectTransform(body->secondTransform, 0.5f, -2.0f);
  EXPECT_FLOAT_EQ(body->secondTransformMax.GetTrans().x, -2.0f);

  // Without a current frame the body lives in the object's own space.
  other->hasFrame = false;
  // The same body is updated in place, so the pointer found earlier still serves. Its scale
  // returns to 1 and its offsets to the node's 10 and to 0.
  step(node);
  expectTransform(body->currentTransform, 1.0f, 10.0f);
  expectTransform(body->secondTransform, 1.0f, 0.0f);
}

// Three things must come together: the helper node, the box's user property naming it, and the
// override property. Being attached as a child is not enough.
TEST_F(SceneNodeDetailsTest, TheCentreOfMassComesFromTheHelperWhenOverridden) {
  INode* box = SceneTest::newBox();
  Matrix3 at;
  at.SetTrans({5.0f, 0.0f, 0.0f});
  box->SetNodeTM(0, at);
  INode* helper = SceneTest::newBox(u"Box.CenterOfMass");
  box->AttachChild(helper);
  Matrix3 helperAt;
  helperAt.SetTrans({6.0f, 2.0f, 3.0f});
  helper->SetNodeTM(0, helperAt);

  // Not named by the body: no helper.
  EXPECT_EQ(findCenterOfMassDummy(box), nullptr);
  EXPECT_EQ(centerOfMassOffset(box), Point3(0.0f, 0.0f, 0.0f));
  box->SetUserPropString(u"KYX_CenterOfMassDummy", u"Box.CenterOfMass");
  EXPECT_EQ(findCenterOfMassDummy(box), helper);
  // The offset is the helper's position seen from the box: (6, 2, 3) - (5, 0, 0) = (1, 2, 3).
  EXPECT_EQ(centerOfMassOffset(box), Point3(1.0f, 2.0f, 3.0f));

  step(box);
  Body* body = bodyOf(box);
  ASSERT_NE(body, nullptr);
  // The helper is already found at this point, yet the body keeps a zero centre until the override
  // is switched on.
  EXPECT_FALSE(body->flags & Body::kOverrideCentre);
  EXPECT_EQ(toPoint3(body->centreOfMass), Point3(0.0f, 0.0f, 0.0f));

  SceneTest::setNodeProperty(box, kyxfdObjOverrideCenterOfMass, 1);
  step(box);
  EXPECT_TRUE(body->flags & Body::kOverrideCentre);
  EXPECT_EQ(toPoint3(body->centreOfMass), Point3(1.0f, 2.0f, 3.0f));

  // A clone keeps the centre the Active Bodies solver gave it.
  body->flags |= Body::kClone;
  // A value unlike the helper's (1, 2, 3), so the step would show if it overwrote a clone's
  // centre.
  body->centreOfMass = {7.0f, 7.0f, 7.0f};
  step(box);
  EXPECT_EQ(toPoint3(body->centreOfMass), Point3(7.0f, 7.0f, 7.0f));
}

// Logging hangs on sim.paramLog alone: the same two steps write nothing before it is set and both
// blocks after.
TEST_F(SceneNodeDetailsTest, BodiesAndSourcesWriteTheirBlocksToTheRunsLog) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("scene_param_log_" + std::to_string(::getpid()) + ".slog"))
          .string();
  CBaseComponent::ParamLogMax log;
  ASSERT_TRUE(log.createLogFile(path.c_str()));
  INode* box = SceneTest::newBox(u"Crate");
  INode* source = GetCOREInterface()->CreateObjectNode(SceneTest::newFireSource(), u"Burner");

  // No log open: nothing is written.
  step(box);
  step(source);
  // Reopens the file at every call to see what has reached the disk. Binary mode keeps the \r\n
  // pairs that the searches below look for.
  auto contents = [&path] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(contents(), "");

  sim.paramLog = &log;
  step(box);
  step(source);
  const std::string text = contents();
  EXPECT_NE(text.find("\r\nCrate\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nBurner\r\n"), std::string::npos);
  // A geometry object's node values come with its blocks.
  EXPECT_NE(text.find("obj_transform="), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
