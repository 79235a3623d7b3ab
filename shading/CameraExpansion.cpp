/*
 * Lowers the growth allowed on each side of a grid by cutting the grown box with the camera's
 * planes and measuring what is left. The cut is made in voxel coordinates: the box starts there,
 * and each world-space plane is carried over by the inverse of the voxel-to-world transform. Until
 * the bounds are read only the local box changes, so an early return leaves the caller's counts
 * alone.
 */
#include "shading/CameraExpansion.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/ConvexPolyhedron.h"
#include "kyxutils/Frustum.h"
#include "shading/Transform12.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

LmUtils::Vector vec(const float v[3]) {
  return {v[0], v[1], v[2]};
}

}  // namespace

void limitExpansionToCamera(GridExpansion& expansion, int nx, int ny, int nz, float cellSize,
                            const float nodeTm[12], int upAxis, const float camPosition[3],
                            const float camDirection[3], const float camUp[3], const float camRight[3],
                            bool orthographic, float fieldOfView, bool clipping, float nearDistance,
                            float farDistance, float aspect) {
  const int n[3] = {nx, ny, nz};
  KYXUtils::ConvexPolyhedron box(float(-expansion.negative[0]), float(-expansion.negative[1]),
                                 float(-expansion.negative[2]), float(nx + expansion.positive[0]),
                                 float(ny + expansion.positive[1]), float(nz + expansion.positive[2]));
  // World -> voxel coordinates: the inverse of (voxel -> object -> world).
  float grid[12], gridToObject[12], gridToWorld[12], worldToGrid[12];
  buildGridTransform(grid, cellSize, nx, ny, nz, upAxis, false);
  Transform12::invert(grid, gridToObject);
  Transform12::multiply(gridToObject, nodeTm, gridToWorld);
  Transform12::invert(gridToWorld, worldToGrid);
  LmUtils::Transform T;
  for (int r = 0; r < 3; ++r) T.matrix.col[r] = vec(worldToGrid + 3 * r);
  T.offset = vec(worldToGrid + 9);

  if (!orthographic) {
    // The tangent of half the horizontal angle is divided by the aspect: 90 degrees at aspect 2
    // gives atan(0.5), 26.6 degrees, doubled to 53.1.
    const float verticalFov = 2.0f * std::atan(std::tan(fieldOfView * 0.5f) / aspect);
    const LmUtils::Vector position = vec(camPosition);
    // The side planes pass through the camera whatever the distances; unit distances keep them defined when
    // the clipping distances are 0 or equal.
    KYXUtils::Frustum frustum;
    KYXUtils::getFrustumCorners(frustum, position, vec(camDirection), vec(camRight), vec(camUp), 1.0f, 2.0f,
                                aspect, verticalFov);
    KYXUtils::Plane planes[6];
    int count = 4;
    for (int i = 0; i < 4; ++i) planes[i] = frustum.planes[i];
    if (clipping) {
      LmUtils::Vector d = vec(camDirection);
      const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Unit length makes the near and far distances count in world units; a zero direction stays
      // zero instead of being divided by 0.
      if (len > 0.0f) d = {d.x / len, d.y / len, d.z / len};
      const LmUtils::Vector back = {-d.x, -d.y, -d.z};
      // Both normals point into the visible slab, the near one forward and the far one back.
      planes[4].fromPointNormal(
          {position.x + d.x * nearDistance, position.y + d.y * nearDistance, position.z + d.z * nearDistance},
          d);
      planes[5].fromPointNormal(
          {position.x + d.x * farDistance, position.y + d.y * farDistance, position.z + d.z * farDistance},
          back);
      count = 6;
    }
    for (int i = 0; i < count; ++i) {
      if (!planes[i].transform(T)) return;
      box.clip(planes[i]);
    }
  }

  const LmUtils::Box bounds = box.getBoundBox();
  if (bounds.pmin.x == 1e20f && bounds.pmin.y == 1e20f && bounds.pmin.z == 1e20f && bounds.pmax.x == -1e20f &&
      bounds.pmax.y == -1e20f && bounds.pmax.z == -1e20f) {
    for (int a = 0; a < 3; ++a) expansion.negative[a] = expansion.positive[a] = 0;
    return;
  }
  const float lo[3] = {bounds.pmin.x, bounds.pmin.y, bounds.pmin.z};
  const float hi[3] = {bounds.pmax.x, bounds.pmax.y, bounds.pmax.z};
  const double limit = double(1 << 30);
  for (int a = 0; a < 3; ++a) {
    // The cap keeps a huge positive bound convertible to int64_t. A low bound of -2.3 floors to
    // -3, so 3 cells are wanted.
    const int64_t m = int64_t(std::min(std::floor(double(lo[a])), limit));
    // A larger wanted count never replaces the allowed one, so the stored value also fits int32_t;
    // 0 is the least, as the grid itself is not shrunk.
    if (!(-m > expansion.negative[a])) expansion.negative[a] = int32_t(std::max<int64_t>(-m, 0));
    // Growth counts from the grid's far edge: 10 cells and a high bound of 12.4 give 12 - 10 = 2.
    const int64_t p = int64_t(std::max(std::floor(double(hi[a])), -limit)) - n[a];
    if (!(p > expansion.positive[a])) expansion.positive[a] = int32_t(std::max<int64_t>(p, 0));
  }
}
