// A moving simulator rendered in-process by the host's scanline renderer with the renderer's object motion
// blur: the volume is smeared along its node's motion over the shutter, and only along it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/host/Control.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/PlumePictureScene.h"

namespace {

class MotionBlurPicture : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().RemoveClass(&atmosDesc);
    // The burning frame the scene's simulator reads.
    ASSERT_EQ(PlumeScene::saveCubeFrame(root.path), 0);
    scene = std::make_unique<PlumeScene::Scene>(root.path);
  }
  void TearDown() override {
    HostTest::setObjectMotionBlur(false);
    AnimateOff();
    scene.reset();
    SimulatorObject::TearDown();
  }

  // The columns and rows that hold some of the volume.
  static void extent(const RenderedImage& image, int& left, int& right, int& top, int& bottom) {
    left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (image.at(x, y).a > 0.0f) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
  }

  HostScript::TempRoot root{"kyx-motion-blur-picture"};
  std::unique_ptr<PlumeScene::Scene> scene;
};

// The node stands at the origin at the frame and 8 units along +x from a quarter frame on; the shutter is
// open for one frame from the frame's time. Seen from 60 units in front with a 45 degree field of view over
// 96 pixels, 8 units are 96 * 8 / (2 * 60 * tan 22.5 deg) = 15.5 pixels to the right.
TEST_F(MotionBlurPicture, AMovingSimulatorIsSmearedAlongItsMotionOnly) {
  INode* node = nullptr;
  for (INode* n : GetCOREInterface()->sceneNodes())
    if (n->GetObjectRef() == scene->sim) node = n;
  ASSERT_NE(node, nullptr);
  const TimeValue t = PlumeScene::kFrame * GetTicksPerFrame();
  Matrix3 moved;
  moved.SetTrans(Point3(8.0f, 0.0f, 0.0f));
  AnimateOn();
  node->SetNodeTM(t, Matrix3());
  node->SetNodeTM(t + GetTicksPerFrame() / 4, moved);
  AnimateOff();

  const RenderedImage still = scene->render(2, 96, 72);
  ASSERT_TRUE(still.error.empty()) << still.error;
  node->MotBlur(1);
  HostTest::setObjectMotionBlur(true, 1.0f);
  const RenderedImage blurred = scene->render(2, 96, 72);
  ASSERT_TRUE(blurred.error.empty()) << blurred.error;

  int left = 0, right = 0, top = 0, bottom = 0;
  extent(still, left, right, top, bottom);
  ASSERT_GT(right - left, 5) << "no volume in the still picture";
  int blurLeft = 0, blurRight = 0, blurTop = 0, blurBottom = 0;
  extent(blurred, blurLeft, blurRight, blurTop, blurBottom);
  // Along the motion: the smear reaches from where the volume starts to nearly where it ends, 15.5 pixels on
  // (each pixel samples one time of the shutter, so the smear's thin far end shows in part).
  EXPECT_NEAR(blurLeft, left, 1);
  EXPECT_GE(blurRight, right + 10);
  EXPECT_LE(blurRight, right + 18);
  // Across it: the same rows.
  EXPECT_NEAR(blurTop, top, 1);
  EXPECT_NEAR(blurBottom, bottom, 1);
  // And the pictures differ at all only in the rows the volume covers.
  for (int y = 0; y < still.height; ++y)
    for (int x = 0; x < still.width; ++x)
      if (y < top - 1 || y > bottom + 1) {
        ASSERT_EQ(blurred.at(x, y), still.at(x, y)) << x << ", " << y;
      }
}

}  // namespace
