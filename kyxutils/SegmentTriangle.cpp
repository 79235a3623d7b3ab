/*
 * Three signed volumes, one per edge, decide whether the ray's line passes through the triangle;
 * the same values then weight the corners into the hit point, whose distance along the ray is
 * checked against the interval.
 */
#include "kyxutils/SegmentTriangle.h"

#include "kyxutils/VectorOps.h"

namespace KYXUtils {

using LmUtils::Vector;

int segmentTriangleOrientation(const Vector* triangle, KyxKDTree::Ray& ray, int flags) {
  using VectorOps::cross;
  using VectorOps::dot;
  using VectorOps::sub;
  const Vector& o = ray.origin;
  const Vector& d = ray.direction;
  auto edgeTerm = [&](const Vector& a, const Vector& b, bool fromSecond) {
    if (fromSecond) return -dot(d, cross(sub(a, b), sub(b, o)));
    return dot(d, cross(sub(b, a), sub(a, o)));
  };
  const Vector& p0 = triangle[0];
  const Vector& p1 = triangle[1];
  const Vector& p2 = triangle[2];
  const float g = edgeTerm(p0, p1, flags & 1);
  const float h = edgeTerm(p1, p2, flags & 2);
  const float l = edgeTerm(p2, p0, flags & 4);
  // Mixed signs mean the line passes outside; the negated comparisons also turn NaN into a miss.
  if (!(g * h >= 0.0f) || !(l * (g + h) >= 0.0f)) return 0;
  const float s = g + h + l;
  if (s == 0.0f) return 0;
  const double inv = 1.0 / double(s);
  // Each corner is weighted by the term of the edge opposite it, so p0 takes h.
  const double x[3] = {(double(h) * p0.x + double(l) * p1.x + double(g) * p2.x) * inv,
                       (double(h) * p0.y + double(l) * p1.y + double(g) * p2.y) * inv,
                       (double(h) * p0.z + double(l) * p1.z + double(g) * p2.z) * inv};
  const float dd = dot(d, d);
  const double t = ((x[0] - o.x) * d.x + (x[1] - o.y) * d.y + (x[2] - o.z) * d.z) / double(dd);
  if (!(t >= ray.tmin && t <= ray.tmax)) return 0;
  ray.tmax = float(t);
  return 1.0f / s > 0.0f ? 1 : 2;
}

}  // namespace KYXUtils
