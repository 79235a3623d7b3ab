// The watertight test of a ray segment against a triangle, shared by the mesh trees of scene nodes, the
// mesher's smoothing and the motion-blur self-intersection tree.
#pragma once

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/VectorOps.h"
#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

// Ray segment against a triangle (corners P0, P1, P2): 0 no hit, 1 front face (the ray runs against
// (P1 - P0) x (P2 - P0)), 2 back face; a hit lowers the ray's tmax to it. Bit k of flags evaluates edge k
// (P0-P1, P1-P2, P2-P0) from its second corner; set it where that corner has the lower vertex index, and two
// triangles sharing an edge compute bit-identical terms for it, so no ray slips between them.
// Always inline: the mesher's smoothing asks it for several triangles of every vertex's fan on every pass, and
// the call alone cost about a tenth of a pass.
[[gnu::always_inline]] inline int segmentTriangleOrientation(const LmUtils::Vector* triangle, KyxKDTree::Ray& ray, int flags) {
  using VectorOps::cross;
  using VectorOps::dot;
  using VectorOps::sub;
  const LmUtils::Vector& o = ray.origin;
  const LmUtils::Vector& d = ray.direction;
  auto edgeTerm = [&](const LmUtils::Vector& a, const LmUtils::Vector& b, bool fromSecond) {
    if (fromSecond) return -dot(d, cross(sub(a, b), sub(b, o)));
    return dot(d, cross(sub(b, a), sub(a, o)));
  };
  const LmUtils::Vector& p0 = triangle[0];
  const LmUtils::Vector& p1 = triangle[1];
  const LmUtils::Vector& p2 = triangle[2];
  const float g = edgeTerm(p0, p1, flags & 1);
  const float h = edgeTerm(p1, p2, flags & 2);
  if (!(g * h >= 0.0f)) return 0;
  const float l = edgeTerm(p2, p0, flags & 4);
  if (!(l * (g + h) >= 0.0f)) return 0;
  const float s = g + h + l;
  if (s == 0.0f) return 0;
  const double inv = 1.0 / double(s);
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
