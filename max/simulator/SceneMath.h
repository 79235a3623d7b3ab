// Conversions between the host's math types and the solver's, shared by the scene bodies and the scene
// set-up. Both keep transforms as rows (three axes and a translation) applied to row vectors.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "platform/host/MaxMath.h"

inline LmUtils::Vector toVector(const Point3& p) {
  return {p.x, p.y, p.z};
}

inline Point3 toPoint3(const LmUtils::Vector& v) {
  return {v.x, v.y, v.z};
}

inline LmUtils::Transform toTransform(const Matrix3& m) {
  LmUtils::Transform t;
  for (int r = 0; r < 3; ++r) t.matrix.col[r] = toVector(m.GetRow(r));
  t.offset = toVector(m.GetTrans());
  return t;
}

inline Matrix3 toMatrix3(const LmUtils::Transform& t) {
  return Matrix3(toPoint3(t.matrix.col[0]), toPoint3(t.matrix.col[1]), toPoint3(t.matrix.col[2]),
                 toPoint3(t.offset));
}
