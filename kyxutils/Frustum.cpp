/*
 * Computes the eight corners of a camera frustum with one helper run at the near and the far
 * distance, then lays the six planes through those stored corners, so the corners have to be
 * filled first.
 */
#include "kyxutils/Frustum.h"

#include <cmath>

#include "kyxutils/VectorOps.h"

namespace KYXUtils {

using LmUtils::Vector;
using namespace VectorOps;

namespace {

Vector unit(const Vector& v) {
  const float len = std::sqrt(dot(v, v));
  // A zero vector is returned as it is, which avoids a division by zero.
  return len > 0 ? scale(v, 1.0f / len) : v;
}

void cornersAt(Vector out[4], const Vector& position, const Vector& D, const Vector& R, const Vector& U,
               float distance, float tanHalf, float aspect) {
  const Vector centre = add(position, scale(D, distance));
  // With a field of view of 90 degrees tanHalf is 1, so distance 2 and aspect 1.5 give half height
  // 2 and half width 3.
  const Vector h = scale(U, tanHalf * distance);
  const Vector w = scale(R, tanHalf * distance * aspect);
  out[0] = sub(add(centre, h), w);
  out[1] = add(add(centre, h), w);
  out[2] = sub(sub(centre, h), w);
  out[3] = add(sub(centre, h), w);
}

}  // namespace

void getFrustumCorners(Frustum& frustum, const Vector& position, const Vector& direction, const Vector& right,
                       const Vector& up, float nearDistance, float farDistance, float aspect, float fov) {
  const float tanHalf = std::tan(fov * 0.5f);
  const Vector D = unit(direction);
  const Vector R = unit(right);
  const Vector U = unit(up);
  Vector* n = frustum.nearCorners;
  Vector* f = frustum.farCorners;
  cornersAt(n, position, D, R, U, nearDistance, tanHalf, aspect);
  cornersAt(f, position, D, R, U, farDistance, tanHalf, aspect);
  // Top, bottom, left, right, near, far. The triples share one winding relative to the inside, so
  // reordering one would turn its plane round.
  frustum.planes[0].fromPoints(n[1], n[0], f[0]);
  frustum.planes[1].fromPoints(n[2], n[3], f[3]);
  frustum.planes[2].fromPoints(n[0], n[2], f[2]);
  frustum.planes[3].fromPoints(n[3], n[1], f[3]);
  frustum.planes[4].fromPoints(n[0], n[1], n[3]);
  frustum.planes[5].fromPoints(f[1], f[0], f[2]);
  frustum.fov = fov;
}

}  // namespace KYXUtils
