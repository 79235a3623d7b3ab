// Another simulator's node as a body of a simulation: the volume of its cache frame at the step's time, not a
// mesh, answers the inside and ray tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SceneTestSupport.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

using LmUtils::Vector;

// A fire simulator whose cache frame 0 is 4 x 3 x 2 cells of 2 units over the node at the origin; its smoke
// (between 2.3 and 2.8 everywhere) is the surface channel, with the surface at 1: every cell is inside. The
// body's transforms take the simulation's grid to the volume's cells, as the scene conversion gives them to
// another simulator's body: here they are the identity, so the volume fills the grid's box (0, 0, 0) to
// (4, 3, 2).
class VolumeBodyTest : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    auto frame = CacheTest::makeFrame(4, 3, 2, {2}, 0);
    const float cells[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    std::copy(cells, cells + 12, frame->gridTransform);
    frame->frameNumber = 0;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
    node = addSimulator(fire);
    rend = fire->rendComp();
    rend->setString("rendinput", 0, pattern.c_str(), 0);
    rend->setInt("sarg", 0, 2, 0);
    rend->setInt("solidbelow", 0, 0, 0);
    rend->setFloat("surflevel", 0, 1.0f, 0);
  }

  CacheTest::TempDir dir;
  std::string pattern = dir.file("volume_####.ekv");
  FireSimObjMax* fire = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  SceneTest::TestSimulation sim;
};

TEST_F(VolumeBodyTest, AVolumetricSimulatorIsABodyOfItsFramesVolume) {
  auto* body = new SceneRigidBody3dsMax(&sim, node, -1);
  body->setTransforms(identityTransform(), identityTransform());
  ASSERT_TRUE(body->updateGeomPerStep(0));
  EXPECT_TRUE(body->isVolumeBody());
  EXPECT_EQ(body->volumeSource, rend);
  EXPECT_EQ(body->getGeom(), nullptr);
  ASSERT_NE(body->volumeShader, nullptr);
  ASSERT_NE(rend->getCurrentFrame(), nullptr);
  // Prepared as after a simulated frame: no shading table is built for it.
  EXPECT_EQ(rend->emissionColorTable, nullptr);
  // The emission's maps span the volume's own box.
  EXPECT_EQ(body->objectBox.pmin.x, 0.0f);
  EXPECT_EQ(body->objectBox.pmax.z, 1.0f);

  EXPECT_TRUE(body->isInside({2.0f, 1.5f, 1.0f}, 0));
  EXPECT_FALSE(body->isInside({10.0f, 1.5f, 1.0f}, 0));
  EXPECT_FALSE(body->isInside({2.0f, 1.5f, 5.0f}, 0));

  // From x = 10 along -x the ray enters the volume at its face x = 4, whose normal is +x.
  HitPoint hit = SceneTest::askFor(0);
  ASSERT_TRUE(body->intersect({10.0f, 1.5f, 1.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, hit));
  EXPECT_EQ(hit.index, 1);
  EXPECT_NEAR(hit.distance, 6.0f, 1e-3f);
  EXPECT_NEAR(hit.normal[0], 1.0f, 1e-5f);
  EXPECT_NEAR(hit.normal[1], 0.0f, 1e-5f);
  EXPECT_NEAR(hit.normal[2], 0.0f, 1e-5f);
  HitPoint miss = SceneTest::askFor(0);
  EXPECT_FALSE(body->intersect({10.0f, 10.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}, 100.0f, miss));
  EXPECT_EQ(miss.index, -1);

  // Each step makes its shader again; a step without a frame has no volume to be inside of.
  EXPECT_TRUE(body->updateGeomPerStep(GetTicksPerFrame()));
  EXPECT_NE(body->volumeShader, nullptr);
  EXPECT_EQ(rend->getCurrentFrame(), nullptr);
  EXPECT_FALSE(body->isInside({2.0f, 1.5f, 1.0f}, 0));
}

}  // namespace
