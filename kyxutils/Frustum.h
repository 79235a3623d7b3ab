// The corner points and side planes of a camera's view frustum.
#pragma once

#include "kyxutils/Plane.h"
#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

struct Frustum {
  // The four side planes, then the near and the far plane; each keeps the inside of the frustum.
  Plane planes[6];
  // Top left, top right, bottom left, bottom right as seen along the view direction.
  LmUtils::Vector nearCorners[4];
  LmUtils::Vector farCorners[4];
  // The vertical field of view in radians.
  float fov;
};

// Fills the frustum of a camera at position looking along direction, with the given right and up axes
// (normalised here), near and far distances, aspect (width / height) and vertical field of view (radians).
void getFrustumCorners(Frustum& frustum, const LmUtils::Vector& position, const LmUtils::Vector& direction,
                       const LmUtils::Vector& right, const LmUtils::Vector& up, float nearDistance,
                       float farDistance, float aspect, float fov);

}  // namespace KYXUtils
