/*
 * Builds a perspective or orthographic camera from a view description and converts between grid
 * points, pixels and rays. createMesherCamera fills a MesherCameraDesc, which the chosen camera
 * copies before deriving its own image scales, so size, field of view and transforms must be
 * complete by then. Projection and plane intersection then read only that stored state. The
 * perspective camera works through a pixel basis and its inverse, while the orthographic one
 * measures along the world axes.
 */
#include "sim/mesher/MesherCamera.h"

#include <cmath>
#include <new>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/mesher/MesherParams.h"

using LmUtils::Transform;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;

namespace {

inline float length(const Vector& v) {
  return std::sqrt(VectorOps::dot(v, v));
}

}  // namespace

// The transform given here only carries the position and axes into the grid and is not stored;
// setGridTransform has to be called as well, with the same transform, or the two sets of fields
// disagree.
void MesherCameraDesc::set(const Vector& position, const Vector& direction, const Vector& up,
                           const Vector& right, const Transform& worldToGridArg) {
  worldPosition = position;
  gridPosition = VectorOps::transformPoint(worldToGridArg, position);
  worldDirection = direction;
  worldUp = up;
  worldRight = right;
  gridDirection = VectorOps::transformVector(worldToGridArg, direction);
  gridUp = VectorOps::transformVector(worldToGridArg, up);
  gridRight = VectorOps::transformVector(worldToGridArg, right);
}

void MesherCameraDesc::setGridTransform(const Transform& worldToGridArg) {
  worldToGrid = worldToGridArg;
  gridToWorld = worldToGridArg;
  gridToWorld.makeInverse();
}

MesherCamera::MesherCamera() {
  width = height = 100;
  worldPosition = gridPosition = {0, 0, 0};
  worldDirection = gridDirection = {1, 0, 0};
  worldUp = gridUp = {0, 0, 1};
  worldRight = gridRight = {0, 1, 0};
  fov = verticalFov = 60.0f;
  pixelAspect = 1.0f;
  worldToGrid = gridToWorld = identityTransform();
}

bool MesherCamera::allowsSideExtension() const {
  return true;
}

// The parameter width is in world units and hides the pixel count, which is why the latter is read
// as this->width. With a view width of 10, 200 x 100 pixels and a pixel aspect of 1, the view
// height is 10 / 1 * 100 / 200 = 5.
MesherCameraOrthoScanline::MesherCameraOrthoScanline(const MesherCameraDesc& desc, bool widthGiven,
                                                     float width, float distance, float zoom) {
  static_cast<MesherCameraDesc&>(*this) = desc;
  viewWidth = widthGiven ? width : 2.0f * std::tan(fov / 2.0f) * distance * zoom;
  viewHeight = viewWidth / pixelAspect * float(height) / float(this->width);
  invWidth = 1.0f / float(this->width);
  invHeight = 1.0f / float(height);
}

// Measures in world space because the view size is in world units. A point at the camera position
// lands on the image centre, and pixel y grows downward, hence the subtraction.
MesherCamera::Projection MesherCameraOrthoScanline::projectPoint(const Vector& point) const {
  const Vector v = VectorOps::sub(VectorOps::transformPoint(gridToWorld, point), worldPosition);
  return {(VectorOps::dot(v, worldRight) / viewWidth + 0.5f) * float(width),
          (0.5f - VectorOps::dot(v, worldUp) / viewHeight) * float(height), length(v)};
}

Vector MesherCameraOrthoScanline::pixelRayDirection(float, float) const {
  return VectorOps::transformVector(worldToGrid, worldDirection);
}

bool MesherCameraOrthoScanline::intersectPixelRayWithPlane(float x, float y, float level, int axis,
                                                           Vector& hit) const {
  const float a = (x * invWidth - 0.5f) * viewWidth;
  const float b = (0.5f - y * invHeight) * viewHeight;
  const Vector worldOrigin = VectorOps::add(
      worldPosition, VectorOps::add(VectorOps::scale(worldRight, a), VectorOps::scale(worldUp, b)));
  const Vector origin = VectorOps::transformPoint(worldToGrid, worldOrigin);
  const Vector d =
      VectorOps::normaliseUnlessVanishing(VectorOps::transformVector(worldToGrid, worldDirection));
  // The direction has unit length here, so the limit bounds the sine of the angle between ray and
  // plane, and t is a distance in grid cells.
  const float da = VectorOps::at(d, axis);
  if (std::fabs(da) < 1e-6f) return false;
  const float t = (level - VectorOps::at(origin, axis)) / da;
  // Written as a negation so that a NaN t is rejected too.
  if (!(t >= 0.0f)) return false;
  hit = VectorOps::add(origin, VectorOps::scale(d, t));
  return true;
}

MesherCameraDefault::MesherCameraDefault()
    : centerX(50.0f), centerY(38.0f), gridToPixel(identityTransform()), pixelBasis(identityTransform()) {}

// Copying the description first also restores unscaled axes, so setup can be repeated, whereas a
// second scalePixelBasis alone would scale the axes twice.
void MesherCameraDefault::setup(const MesherCameraDesc& desc) {
  static_cast<MesherCameraDesc&>(*this) = desc;
  centerX = float(width) * 0.5f;
  centerY = float(height) * 0.5f;
  scalePixelBasis();
}

// The axes become the full image extents at distance 1, then are divided into pixel steps. With a
// field of view of 90 degrees and 100 x 50 pixels of aspect 1, k is 2 and ky is 1, so both steps
// are 0.02 long, the y step pointing down.
void MesherCameraDefault::scalePixelBasis() {
  const float k = 2.0f * std::tan(fov / 2.0f);
  const float ky = k * float(height) / float(width);
  gridRight = VectorOps::scale(gridRight, k);
  worldRight = VectorOps::scale(worldRight, k);
  gridUp = VectorOps::scale(gridUp, ky);
  worldUp = VectorOps::scale(worldUp, ky);
  const Vector stepX = VectorOps::scale(worldRight, 1.0f / float(width));
  Vector stepY = VectorOps::scale(worldUp, -1.0f / float(height));
  if (pixelAspect != 0.0f) stepY = VectorOps::scale(stepY, 1.0f / pixelAspect);
  pixelBasis.matrix.col[0] = VectorOps::transformVector(worldToGrid, stepX);
  pixelBasis.matrix.col[1] = VectorOps::transformVector(worldToGrid, stepY);
  pixelBasis.matrix.col[2] = VectorOps::transformVector(worldToGrid, worldDirection);
  pixelBasis.offset = VectorOps::transformPoint(worldToGrid, worldPosition);
  gridToPixel = pixelBasis;
  gridToPixel.makeInverse();
}

MesherCamera::Projection MesherCameraDefault::projectPoint(const Vector& point) const {
  const Vector q = VectorOps::transformPoint(gridToPixel, point);
  // In basis coordinates x and y count pixel steps at distance 1, so dividing by the depth gives
  // the offset from the centre. The absolute value keeps points behind the camera from being
  // mirrored; their sign survives in the returned depth.
  const float z = std::fabs(q.z);
  return {q.x / z + centerX, q.y / z + centerY, q.z};
}

Vector MesherCameraDefault::pixelRayDirection(float x, float y) const {
  const Vector* r = pixelBasis.matrix.col;
  return VectorOps::add(
      VectorOps::add(VectorOps::scale(r[0], x - centerX), VectorOps::scale(r[1], y - centerY)), r[2]);
}

bool MesherCameraDefault::intersectPixelRayWithPlane(float x, float y, float level, int axis,
                                                     Vector& hit) const {
  Vector d = pixelRayDirection(x, y);
  if (std::fabs(VectorOps::at(d, axis)) < 1e-6f) return false;
  d = VectorOps::normaliseUnlessVanishing(d);
  const float t = (level - VectorOps::at(gridPosition, axis)) / VectorOps::at(d, axis);
  if (!(t >= 0.0f)) return false;
  hit = VectorOps::add(gridPosition, VectorOps::scale(d, t));
  return true;
}

MesherCamera* createMesherCamera(const MesherCameraView& view, const MesherParams& params,
                                 bool fullResolution) {
  const Vector* rows = view.transform.matrix.col;
  MesherCameraDesc desc;
  desc.set(view.transform.offset, VectorOps::scale(rows[2], -1.0f), rows[1], rows[0], params.worldToGrid);
  desc.setGridTransform(params.worldToGrid);
  desc.fov = view.fov;
  desc.verticalFov =
      view.renderWidth != 0 ? view.fov * float(view.renderHeight) / float(view.renderWidth) : view.fov;
  desc.width = view.renderWidth;
  desc.height = view.renderHeight;
  desc.pixelAspect = view.pixelAspect;
  if (!fullResolution) {
    desc.width = 100;
    // The height is truncated: 1920 x 1080 becomes 100 x 56.
    desc.height =
        view.renderWidth != 0 ? int32_t(float(view.renderHeight) / float(view.renderWidth) * 100.0f) : 100;
  }
  if (view.orthographic)
    return new (std::nothrow)
        MesherCameraOrthoScanline(desc, view.widthGiven, view.orthoWidth, view.distance, view.zoom);
  MesherCameraDefault* camera = new (std::nothrow) MesherCameraDefault();
  if (camera != nullptr) camera->setup(desc);
  return camera;
}
