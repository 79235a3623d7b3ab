// Small inline operations on the renderer SDK's math records, for the product layer's geometry code.
#pragma once

#include <cmath>

#include "lmutils/base/MathTypes.h"

namespace KYXUtils {
namespace VectorOps {

using LmUtils::Box;
using LmUtils::Transform;
using LmUtils::Vector;

// Component a (0 x, 1 y, 2 z) of a vector.
inline float& at(Vector& v, int a) {
  return (&v.x)[a];
}
inline float at(const Vector& v, int a) {
  return (&v.x)[a];
}

inline Vector add(const Vector& a, const Vector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector sub(const Vector& a, const Vector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector scale(const Vector& v, float s) {
  return {v.x * s, v.y * s, v.z * s};
}
inline float dot(const Vector& a, const Vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The empty box: min (1e20, 1e20, 1e20), max (-1e20, -1e20, -1e20); growing it by anything gives that thing.
inline void setEmpty(Box& b) {
  b.pmin = {1e20f, 1e20f, 1e20f};
  b.pmax = {-1e20f, -1e20f, -1e20f};
}

inline void grow(Box& b, const Vector& p) {
  if (p.x < b.pmin.x) b.pmin.x = p.x;
  if (p.y < b.pmin.y) b.pmin.y = p.y;
  if (p.z < b.pmin.z) b.pmin.z = p.z;
  if (p.x > b.pmax.x) b.pmax.x = p.x;
  if (p.y > b.pmax.y) b.pmax.y = p.y;
  if (p.z > b.pmax.z) b.pmax.z = p.z;
}

inline void grow(Box& b, const Box& other) {
  if (other.pmin.x < b.pmin.x) b.pmin.x = other.pmin.x;
  if (other.pmin.y < b.pmin.y) b.pmin.y = other.pmin.y;
  if (other.pmin.z < b.pmin.z) b.pmin.z = other.pmin.z;
  if (other.pmax.x > b.pmax.x) b.pmax.x = other.pmax.x;
  if (other.pmax.y > b.pmax.y) b.pmax.y = other.pmax.y;
  if (other.pmax.z > b.pmax.z) b.pmax.z = other.pmax.z;
}

// Shrinks b to its intersection with bounds.
inline void clip(Box& b, const Box& bounds) {
  for (int a = 0; a < 3; ++a) {
    if (at(bounds.pmin, a) > at(b.pmin, a)) at(b.pmin, a) = at(bounds.pmin, a);
    if (at(bounds.pmax, a) < at(b.pmax, a)) at(b.pmax, a) = at(bounds.pmax, a);
  }
}

// A box too small against its distance from the origin to be divided.
inline bool isDegenerate(const Box& b) {
  const Vector e = sub(b.pmax, b.pmin);
  return dot(e, e) < (dot(b.pmin, b.pmin) + 1.0f) * 1e-10f;
}

// The axis of the largest extent; ties keep the earlier axis.
inline int widestAxis(const Box& b) {
  const float ex = std::fabs(b.pmax.x - b.pmin.x);
  const float ey = std::fabs(b.pmax.y - b.pmin.y);
  const float ez = std::fabs(b.pmax.z - b.pmin.z);
  const int a = ex < ey ? 1 : 0;
  return (a == 1 ? ey : ex) < ez ? 2 : a;
}

// Squared distance from p to the box; 0 inside.
inline float distanceSq(const Box& b, const Vector& p) {
  float d = 0;
  for (int a = 0; a < 3; ++a) {
    const float v = at(p, a);
    if (v < at(b.pmin, a)) {
      const float t = at(b.pmin, a) - v;
      d += t * t;
    } else if (v > at(b.pmax, a)) {
      const float t = v - at(b.pmax, a);
      d += t * t;
    }
  }
  return d;
}

inline const Vector& columnOf(const Transform& t, int i) {
  return t.matrix.col[i];
}
inline const Vector& offsetOf(const Transform& t) {
  return t.offset;
}

// v divided by its length, or v itself when the length vanishes against its largest component (a zero
// vector among them), so that no division by a tiny length blows a direction up.
inline Vector normaliseUnlessVanishing(const Vector& v) {
  const float len = std::sqrt(dot(v, v));
  const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(largest < 1e18f * len)) return v;
  return scale(v, 1.0f / len);
}

// A point taken as a row vector through a transform in the host's layout: p.x row 0 + p.y row 1 + p.z row 2
// + row 3, the rows being the transform's three columns and its offset.
inline Vector transformPoint(const Transform& t, const Vector& p) {
  const Vector* r = t.matrix.col;
  return {p.x * r[0].x + p.y * r[1].x + p.z * r[2].x + t.offset.x,
          p.x * r[0].y + p.y * r[1].y + p.z * r[2].y + t.offset.y,
          p.x * r[0].z + p.y * r[1].z + p.z * r[2].z + t.offset.z};
}
// The same without the offset: a direction.
inline Vector transformVector(const Transform& t, const Vector& v) {
  const Vector* r = t.matrix.col;
  return {v.x * r[0].x + v.y * r[1].x + v.z * r[2].x, v.x * r[0].y + v.y * r[1].y + v.z * r[2].y,
          v.x * r[0].z + v.y * r[1].z + v.z * r[2].z};
}

}  // namespace VectorOps
}  // namespace KYXUtils
