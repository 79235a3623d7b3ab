#include "sim/core/bodies/PointVariable.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/VectorOps.h"

using LmUtils::Matrix;
using LmUtils::Vector;

namespace {

using KYXUtils::VectorOps::add;
using KYXUtils::VectorOps::cross;
using KYXUtils::VectorOps::dot;
using KYXUtils::VectorOps::scale;
inline float length(const Vector& a) {
  return std::sqrt(dot(a, a));
}
inline float component(const Vector& a, int i) {
  return i == 0 ? a.x : i == 1 ? a.y : a.z;
}
inline int component(const Vec3i& a, int i) {
  return i == 0 ? a.x : i == 1 ? a.y : a.z;
}

// v.x row 0 + v.y row 1 + v.z row 2: the transpose of the matrix applied to v.
inline Vector combineRows(const Matrix& m, const Vector& v) {
  return add(add(scale(m.col[0], v.x), scale(m.col[1], v.y)), scale(m.col[2], v.z));
}

// Component i of the vector divided by its length; a zero vector keeps its (zero) component.
float unitComponent(const Vector& v, int i) {
  const float l = length(v);
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  const float c = component(v, i);
  return largest >= l * 1e18f ? c : c / l;
}

// A position relative to an extent; a degenerate extent gives 0 rather than infinity or NaN.
inline float relative(float value, float extent) {
  return extent != 0.0f ? value / extent : 0.0f;
}

// The direction of G^-1 n without a division: the adjugate of G (columns r1 x r2, r2 x r0, r0 x r1 for the
// rows r) applied to n, with the sign of G's determinant.
Vector inverseDirection(const Matrix& g, const Vector& n) {
  const Vector c0 = cross(g.col[1], g.col[2]);
  const Vector c1 = cross(g.col[2], g.col[0]);
  const Vector c2 = cross(g.col[0], g.col[1]);
  const Vector v = add(add(scale(c0, n.x), scale(c1, n.y)), scale(c2, n.z));
  return dot(g.col[0], c0) < 0.0f ? scale(v, -1.0f) : v;
}

// The mode-2 velocity: G^T (F^T w + u) + H(P1).
Vector gridVelocity(const Matrix& f, const Matrix& g, const LmUtils::Transform& h, const Vector& u,
                    const Vector& w, const Vec3i& p1) {
  const Vector inner = add(combineRows(f, w), u);
  const Vector point = {float(p1.x), float(p1.y), float(p1.z)};
  return add(combineRows(g, inner), add(combineRows(h.matrix, point), h.offset));
}

}  // namespace

float pointRandomValue(const Vec3i& p) {
  uint32_t h = (uint32_t(p.x) + 123u) * (uint32_t(p.y) + 537u) * (uint32_t(p.z) + 331u);
  h = (h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10) ^ h;
  h = h * 1103515245u - 865315532u;
  return float(double(h) * 2.3283064370807974e-10);
}

float evalPointVariable(const PointVariable& entry, const Vec3i& p0, const Vec3i& p1, const Vec3i& p2,
                        const Vector& n, const Vector& q0, const Vector& q1, const Vector& q2, float a,
                        float b, const LmUtils::Box& box, const Vec3i& size, const Matrix& f, const Matrix& g,
                        const LmUtils::Transform& h, const Vector& u, const Vector& r, const Vector& w,
                        const Vector& o) {
  const int id = entry.variableId;
  const int mode = entry.coordinateMode;
  if (mode < 0 || mode > 2) return 0.0f;
  switch (id) {
    case 1:
      return pointRandomValue(mode == 0 ? p0 : mode == 1 ? p1 : p2);
    case 2:
    case 3:
    case 4: {
      const int i = id - 2;
      if (mode == 0) {
        return relative(component(q0, i) - component(box.pmin, i),
                        component(box.pmax, i) - component(box.pmin, i));
      }
      if (mode == 1) return relative(component(q1, i), float(component(size, i)));
      return component(q2, i);
    }
    case 5:
    case 6:
    case 7: {
      const int i = id - 5;
      if (mode == 0) return unitComponent(n, i);
      if (mode == 1) return unitComponent({dot(f.col[0], n), dot(f.col[1], n), dot(f.col[2], n)}, i);
      return unitComponent(inverseDirection(g, n), i);
    }
    case 8:
    case 9:
    case 10: {
      const int i = id - 8;
      if (mode == 0) return component(u, i);
      if (mode == 1) return component(add(r, o), i);
      return component(gridVelocity(f, g, h, u, w, p1), i);
    }
    case 11:
      if (mode == 0) return length(u);
      if (mode == 1) return length(add(r, o));
      return length(gridVelocity(f, g, h, u, w, p1));
    case 12:
      return a;
    case 13:
      if (mode == 0) return length(f.col[0]) * b;
      if (mode == 1) return b;
      return length(combineRows(f, g.col[0])) * b;
    default:
      return 0.0f;
  }
}
