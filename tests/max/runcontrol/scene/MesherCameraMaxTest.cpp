/*
 * Checks how one factory call turns a camera node or a viewport into an orthographic or
 * perspective mesher camera, and which view size, pixel size and field of view result. The fixture
 * sets a 640 x 480 render size, places camera nodes in the host scene and keeps the latest camera
 * built. Tests then read that camera's fields directly. The factory's fifth argument selects
 * between the full render size and a 100-pixel-wide one of the same aspect.
 */
#include "max/runcontrol/scene/MesherCameraMax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/host/GenCamera.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Modifier.h"
#include "platform/host/ViewExp.h"
#include "sim/mesher/MesherParams.h"

namespace {

// The surface's parameters: only their world-to-grid transform (the identity) is read.
class Params : public MesherParams {
 public:
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector&, KestrixFrameData*) override { return {0, 0, 0}; }
};

// tan(fov / 2) = 0.5.
const float kFov = 2.0f * std::atan(0.5f);

class MesherCameraMaxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCOREInterface()->SetRendWidth(640);
    GetCOREInterface()->SetRendHeight(480);
  }
  void TearDown() override { HostTest::resetScene(); }

  // Overwrites the fov and ortho flag of the camera passed in, so a caller sets only its other
  // properties, such as zoom.
  INode* cameraNode(GenCamera* camera, bool ortho) {
    camera->fov = kFov;
    camera->ortho = ortho;
    INode* node = GetCOREInterface()->CreateObjectNode(camera, u"Cam");
    Matrix3 tm;
    tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
    node->SetNodeTM(0, tm);
    return node;
  }
  // The fixture's camera member owns the result, so each call invalidates the pointer returned by
  // the one before. Null means that nothing was built or that the camera is of another type.
  MesherCameraOrthoScanline* ortho(INode* node, ViewExp* vp, bool full) {
    camera.reset(createMesherCamera(node, vp, 0, params, full, false));
    return dynamic_cast<MesherCameraOrthoScanline*>(camera.get());
  }

  // Declared before camera and therefore destroyed after it, as members go in reverse order.
  Params params;
  std::unique_ptr<MesherCamera> camera;
};

TEST_F(MesherCameraMaxTest, AnOrthographicCameraTakesItsWidthFromDistanceFovAndZoom) {
  // Not the physical camera: zoom 1, distance 1800, so the width is 3600 x 0.5.
  auto* o = ortho(cameraNode(new GenCamera, true), nullptr, false);
  ASSERT_NE(o, nullptr);
  EXPECT_FLOAT_EQ(o->viewWidth, 1800.0f);
  // 100 x 75 pixels: the height follows the render aspect.
  EXPECT_EQ(o->width, 100);
  EXPECT_EQ(o->height, 75);
  // 1800 x 480 / 640 = 1350.
  EXPECT_FLOAT_EQ(o->viewHeight, 1350.0f);
  EXPECT_FLOAT_EQ(o->worldPosition.y, 2.0f);

  // The physical camera's zoom 2 and focus distance 100: 100 x 2 x 0.5 x 2.
  auto* physical = new PhysicalCamera;
  physical->zoom = 2.0f;
  physical->focusDistance = 100.0f;
  o = ortho(cameraNode(physical, true), nullptr, true);
  ASSERT_NE(o, nullptr);
  EXPECT_FLOAT_EQ(o->viewWidth, 200.0f);
  EXPECT_EQ(o->width, 640);
  EXPECT_EQ(o->height, 480);
}

TEST_F(MesherCameraMaxTest, AModifiedCameraIsReadFromItsBaseObject) {
  auto base = std::make_unique<GenCamera>();
  base->fov = kFov;
  base->ortho = true;
  auto* derived = new IDerivedObject;
  derived->SetObjRef(base.get());
  INode* node = GetCOREInterface()->CreateObjectNode(derived, u"Cam");
  auto* o = ortho(node, nullptr, false);
  ASSERT_NE(o, nullptr);
  EXPECT_FLOAT_EQ(o->viewWidth, 1800.0f);
  // The local base dies when this body ends, before TearDown runs, so the scene referring to it
  // must be emptied here.
  HostTest::resetScene();
}

TEST_F(MesherCameraMaxTest, AnOrthographicViewportIs400WideAtScaleOne) {
  ViewExp& vp = GetCOREInterface()->GetActiveViewExp();
  struct Case {
    float scale;
    float width;
  } cases[] = {{1.0f, 400.0f}, {2.0f, 200.0f}};
  for (const Case& c : cases) {
    // The width is 400 / scale: scale 2 gives 200, and a height of 150.
    vp.setViewScale(c.scale);
    auto* o = ortho(nullptr, &vp, true);
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(o->viewWidth, c.width);
    EXPECT_FLOAT_EQ(o->viewHeight, c.width * 480.0f / 640.0f);
  }
}

TEST_F(MesherCameraMaxTest, TheCameraNodeWinsOverTheViewport) {
  ViewExp& vp = GetCOREInterface()->GetActiveViewExp();
  auto* o = ortho(cameraNode(new GenCamera, true), &vp, true);
  ASSERT_NE(o, nullptr);
  EXPECT_FLOAT_EQ(o->viewWidth, 1800.0f);
  EXPECT_EQ(ortho(nullptr, nullptr, true), nullptr);
  // The null above could also come from a failed cast; this shows that no camera was built.
  EXPECT_EQ(camera, nullptr);
}

TEST_F(MesherCameraMaxTest, APerspectiveCameraProjectsDepthZeroToInfinity) {
  INode* node = cameraNode(new GenCamera, false);
  camera.reset(createMesherCamera(node, nullptr, 0, params, false, true));
  ASSERT_NE(dynamic_cast<MesherCameraDefault*>(camera.get()), nullptr);
  EXPECT_EQ(camera->width, 100);
  EXPECT_EQ(camera->height, 75);
  // The angle itself is scaled by 75 / 100, not its tangent: 0.9273 becomes 0.6955 radians, where
  // the tangent would give 0.7175.
  EXPECT_FLOAT_EQ(camera->verticalFov, kFov * 0.75f);
  // The eye sits at z = 3 looking down -z: a point level with it lies at depth 0.
  const MesherCamera::Projection p = camera->projectPoint({5.0f, 2.0f, 3.0f});
  // The point is 4 to the side of the eye at x = 1, and a non-zero offset over depth 0 is
  // infinite.
  EXPECT_TRUE(std::isinf(p.x));
  EXPECT_EQ(p.depth, 0.0f);
  // A perspective viewport builds the perspective camera at the render size.
  ViewExp& vp = GetCOREInterface()->GetActiveViewExp();
  vp.setView(Matrix3(), true, kFov);
  camera.reset(createMesherCamera(nullptr, &vp, 0, params, true, false));
  ASSERT_NE(dynamic_cast<MesherCameraDefault*>(camera.get()), nullptr);
  EXPECT_EQ(camera->width, 640);
  EXPECT_FLOAT_EQ(camera->fov, kFov);
}

}  // namespace
