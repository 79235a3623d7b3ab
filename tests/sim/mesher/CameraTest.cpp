#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MesherTestSupport.h"
#include "sim/mesher/MesherCamera.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

constexpr float kPi = 3.14159265f;

// World to grid: scale 2 and offset (5, 5, 5).
LmUtils::Transform scaledGrid() {
  LmUtils::Transform t = identity();
  for (auto& c : t.matrix.col) c = {c.x * 2, c.y * 2, c.z * 2};
  t.offset = {5, 5, 5};
  return t;
}

MesherCameraDesc describe(const Vector& position, const Vector& direction, const Vector& up,
                          const Vector& right, const LmUtils::Transform& worldToGrid, int width, int height,
                          float fov) {
  MesherCameraDesc d;
  d.set(position, direction, up, right, worldToGrid);
  d.setGridTransform(worldToGrid);
  d.width = width;
  d.height = height;
  d.fov = fov;
  d.verticalFov = fov * height / width;
  d.pixelAspect = 1.0f;
  return d;
}

// A perspective camera at height 10 above the grid plane z = 5 (world z = 0), looking along +y and pitched
// down by `down` radians.
std::unique_ptr<MesherCameraDefault> pitchedCamera(float down, int width, int height, float fov,
                                                   const LmUtils::Transform& worldToGrid) {
  const Vector direction = {0, std::cos(down), -std::sin(down)};
  const Vector up = {0, std::sin(down), std::cos(down)};
  auto camera = std::make_unique<MesherCameraDefault>();
  camera->setup(describe({1, 2, 10}, direction, up, {1, 0, 0}, worldToGrid, width, height, fov));
  return camera;
}

}  // namespace

TEST(MesherCamera, OrthographicRaysShareOneDirectionAndPixelZeroIsTheTopLeftCorner) {
  // View width 8 (given), height 8 * 48 / 64 = 6; looking down -z from (0, 0, 10) with up +y, right +x.
  const MesherCameraDesc desc =
      describe({0, 0, 10}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, scaledGrid(), 64, 48, 1.0f);
  const MesherCameraOrthoScanline camera(desc, true, 8.0f, 0, 0);
  EXPECT_FLOAT_EQ(camera.viewHeight, 6.0f);
  for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {63.0f, 47.0f}, {17.5f, 3.0f}}) {
    const Vector d = camera.pixelRayDirection(x, y);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, -2.0f);
  }
  // Pixel (0, 0) leaves from half a view left (-4) and up (+3) of the camera: world (-4, 3, 10); the grid
  // plane z = 5 is world z = 0, so the hit is world (-4, 3, 0) = grid (-3, 11, 5).
  Vector hit;
  ASSERT_TRUE(camera.intersectPixelRayWithPlane(0, 0, 5.0f, 2, hit));
  EXPECT_NEAR(hit.x, -3.0f, 1e-5f);
  EXPECT_NEAR(hit.y, 11.0f, 1e-5f);
  EXPECT_NEAR(hit.z, 5.0f, 1e-5f);
  const MesherCamera::Projection p = camera.projectPoint(hit);
  EXPECT_NEAR(p.x, 0.0f, 1e-4f);
  EXPECT_NEAR(p.y, 0.0f, 1e-4f);
  // Depth: the Euclidean distance from (0, 0, 10) to (-4, 3, 0).
  EXPECT_NEAR(p.depth, std::sqrt(125.0f), 1e-4f);
  // The image centre looks straight down on (0, 0, 0) = grid (5, 5, 5).
  ASSERT_TRUE(camera.intersectPixelRayWithPlane(32, 24, 5.0f, 2, hit));
  EXPECT_NEAR(hit.x, 5.0f, 1e-5f);
  EXPECT_NEAR(hit.y, 5.0f, 1e-5f);

  // Parallel to the plane x = level, behind the camera, and exactly at the camera.
  EXPECT_FALSE(camera.intersectPixelRayWithPlane(0, 0, 1.0f, 0, hit));
  EXPECT_FALSE(camera.intersectPixelRayWithPlane(0, 0, 30.0f, 2, hit));
  ASSERT_TRUE(camera.intersectPixelRayWithPlane(32, 24, 25.0f, 2, hit));
  EXPECT_NEAR(hit.z, 25.0f, 1e-5f);

  // Without a given width: 2 tan(fov / 2) * distance * zoom = 2 * 1 * 3 * 2 (fov 90 degrees).
  MesherCameraDesc wide = desc;
  wide.fov = kPi / 2;
  const MesherCameraOrthoScanline derived(wide, false, 8.0f, 3.0f, 2.0f);
  EXPECT_NEAR(derived.viewWidth, 12.0f, 1e-4f);
  EXPECT_TRUE(derived.allowsSideExtension());
}

TEST(MesherCamera, PerspectiveRoundTripsPixelsThroughThePlane) {
  const auto camera = pitchedCamera(20 * kPi / 180, 64, 48, 40 * kPi / 180, scaledGrid());
  EXPECT_EQ(camera->centerX, 32.0f);
  EXPECT_EQ(camera->centerY, 24.0f);
  for (float y : {0.0f, 10.5f, 24.0f, 47.0f, 48.0f})
    for (float x : {0.0f, 7.25f, 32.0f, 63.0f, 64.0f}) {
      Vector hit;
      ASSERT_TRUE(camera->intersectPixelRayWithPlane(x, y, 5.0f, 2, hit)) << x << " " << y;
      EXPECT_NEAR(hit.z, 5.0f, 1e-4f);
      const MesherCamera::Projection p = camera->projectPoint(hit);
      EXPECT_NEAR(p.x, x, 1e-3f);
      EXPECT_NEAR(p.y, y, 1e-3f);
      EXPECT_GT(p.depth, 0.0f);
    }
  // The centre ray: 10 / sin(20 degrees) along the view axis, in world units.
  Vector hit;
  ASSERT_TRUE(camera->intersectPixelRayWithPlane(32, 24, 5.0f, 2, hit));
  EXPECT_NEAR(camera->projectPoint(hit).depth, 10.0f / std::sin(20 * kPi / 180), 1e-3f);
  // A point behind the camera mirrors through the centre with a negative depth.
  const Vector behind = {2 * 1 + 5, 2 * (2 - 5.0f) + 5, 2 * 10 + 5};
  const MesherCamera::Projection back = camera->projectPoint(behind);
  EXPECT_LT(back.depth, 0.0f);
  EXPECT_NEAR(back.x, 32.0f, 1e-3f);
  // Upward rays never meet the plane below.
  EXPECT_FALSE(camera->intersectPixelRayWithPlane(32, -200, 5.0f, 2, hit));
}

TEST(MesherCamera, PerspectivePixelAspectScalesTheVerticalStepUnlessZero) {
  MesherCameraDesc desc = describe({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, identity(), 100, 50, kPi / 2);
  MesherCameraDefault square, tall, none;
  square.setup(desc);
  desc.pixelAspect = 2.0f;
  tall.setup(desc);
  desc.pixelAspect = 0.0f;
  none.setup(desc);
  // Vertical step: -(2 tan 45 * 50 / 100) / 50 = -0.02 along up, halved by the aspect 2.
  EXPECT_NEAR(square.pixelBasis.matrix.col[1].z, -0.02f, 1e-7f);
  EXPECT_NEAR(tall.pixelBasis.matrix.col[1].z, -0.01f, 1e-7f);
  EXPECT_NEAR(none.pixelBasis.matrix.col[1].z, -0.02f, 1e-7f);
  // Horizontal step: 2 tan 45 / 100.
  EXPECT_NEAR(square.pixelBasis.matrix.col[0].x, 0.02f, 1e-7f);
}

TEST(MesherCamera, CreatedFromAViewWithOrWithoutTheRenderSize) {
  ProceduralParams params;
  const int32_t size[3] = {10, 10, 10};
  prepare(params, size, 5);
  MesherCameraView view;
  view.transform = identity();
  view.transform.offset = {1, 2, 3};
  view.fov = 1.0f;
  view.renderWidth = 640;
  view.renderHeight = 480;
  view.pixelAspect = 1.0f;
  view.orthographic = false;
  view.widthGiven = false;
  view.orthoWidth = 100;
  view.distance = 1800;
  view.zoom = 1;
  std::unique_ptr<MesherCamera> small(createMesherCamera(view, params, false));
  ASSERT_NE(dynamic_cast<MesherCameraDefault*>(small.get()), nullptr);
  EXPECT_EQ(small->width, 100);
  EXPECT_EQ(small->height, 75);
  EXPECT_FLOAT_EQ(small->verticalFov, 0.75f);
  // The view direction is minus the third row.
  EXPECT_EQ(small->worldDirection.z, -1.0f);
  EXPECT_EQ(small->gridPosition.x, 1.0f);
  std::unique_ptr<MesherCamera> full(createMesherCamera(view, params, true));
  EXPECT_EQ(full->width, 640);
  view.orthographic = true;
  view.widthGiven = true;
  view.orthoWidth = 400;
  std::unique_ptr<MesherCamera> ortho(createMesherCamera(view, params, true));
  auto* o = dynamic_cast<MesherCameraOrthoScanline*>(ortho.get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->viewWidth, 400.0f);
  EXPECT_EQ(o->viewHeight, 300.0f);
}
