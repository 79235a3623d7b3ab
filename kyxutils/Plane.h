// A plane with a kept (positive) side: p is kept when dot(normal, p) + d >= 0.
#pragma once

#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

struct Plane {
  // The plane through a, b and c; its normal is (b - a) x (c - a), normalised.
  void fromPoints(const LmUtils::Vector& a, const LmUtils::Vector& b, const LmUtils::Vector& c);
  void fromPointNormal(const LmUtils::Vector& point, const LmUtils::Vector& normal);
  // Where the segment p0-p1 (or with `infinite` its whole line) meets the plane. A segment lying in the
  // plane gives its midpoint. False, with out = (0, 0, 0), for no crossing, a parallel segment off the plane
  // or a zero-length segment.
  bool intersectSegment(const LmUtils::Vector& p0, const LmUtils::Vector& p1, LmUtils::Vector& out,
                        bool infinite) const;
  // Moves the plane by the transform (the normal by the inverse transpose of its matrix). False when the
  // normal collapses; the plane then holds the moved point and the unnormalised normal.
  bool transform(const LmUtils::Transform& t);

  // dot(normal, p) + d: positive on the kept side.
  float signedDistance(const LmUtils::Vector& p) const {
    return normal.x * p.x + normal.y * p.y + normal.z * p.z + d;
  }

  LmUtils::Vector normal;
  LmUtils::Vector point;
  float d;
};

}  // namespace KYXUtils
