/*
 * Builds planes from points or from a normal, intersects them with segments and moves them by a
 * transform. Each setter derives d as -dot(normal, point) after normalising, so d always fits the
 * normal's final length. A normal too short to normalise is left as it is, which only transform
 * reports.
 */
#include "kyxutils/Plane.h"

#include <cmath>

#include "kyxutils/VectorOps.h"

namespace KYXUtils {

using LmUtils::Transform;
using LmUtils::Vector;
using namespace VectorOps;

namespace {

// Divides v by its length unless that length is too small against its largest component (a zero vector
// among them); answers whether it did.
bool normalise(Vector& v) {
  const float len = std::sqrt(dot(v, v));
  const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(largest < 1e18f * len)) return false;
  v = scale(v, 1.0f / len);
  return true;
}

}  // namespace

void Plane::fromPoints(const Vector& a, const Vector& b, const Vector& c) {
  normal = cross(sub(b, a), sub(c, a));
  normalise(normal);
  point = a;
  d = -dot(normal, a);
}

void Plane::fromPointNormal(const Vector& p, const Vector& n) {
  normal = n;
  normalise(normal);
  point = p;
  d = -dot(normal, p);
}

bool Plane::intersectSegment(const Vector& p0, const Vector& p1, Vector& out, bool infinite) const {
  const Vector dir = sub(p1, p0);
  if (dot(dir, dir) >= 1e-12f) {
    // dir is not normalised, so t is a fraction of the segment: normal (0, 0, 1), d = -2 and z
    // running from 0 to 4 give o = 4 and t = 2 / 4 = 0.5.
    const float o = dot(normal, dir);
    if (std::fabs(o) >= 1e-6f) {
      const float t = (-d - dot(normal, p0)) / o;
      if (infinite || (t >= 0 && t <= 1)) {
        out = add(p0, scale(dir, t));
        return true;
      }
    } else if (std::fabs(dot(normal, p0) + d) < 1e-6f) {
      out = scale(add(p0, p1), 0.5f);
      return true;
    }
  }
  out = {0, 0, 0};
  return false;
}

bool Plane::transform(const Transform& t) {
  const Vector& c0 = t.matrix.col[0];
  const Vector& c1 = t.matrix.col[1];
  const Vector& c2 = t.matrix.col[2];
  point = add(add(add(scale(c0, point.x), scale(c1, point.y)), scale(c2, point.z)), t.offset);
  // Columns of the cofactor matrix: det times the inverse transpose.
  const Vector r0 = cross(c1, c2);
  const Vector r1 = cross(c2, c0);
  const Vector r2 = cross(c0, c1);
  Vector n = add(add(scale(r0, normal.x), scale(r1, normal.y)), scale(r2, normal.z));
  // dot(c0, r0) is the determinant. A mirroring matrix makes it negative, which would swap the
  // kept side, so the sign is undone.
  if (dot(c0, r0) < 0) n = scale(n, -1.0f);
  normal = n;
  if (!normalise(normal)) return false;
  d = -dot(normal, point);
  return true;
}

}  // namespace KYXUtils
