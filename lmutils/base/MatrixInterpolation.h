// Interpolation of 3 x 3 matrices and transforms: each matrix is split into a rotation and an upper-
// triangular stretch, the rotations are blended on the sphere of quaternions and the stretches linearly.
#pragma once

#include "lmutils/base/MathTypes.h"

namespace LmUtils {

struct Quaternion {
  float w;
  float x;
  float y;
  float z;
};

// The two conversions are inverse to each other for rotation matrices.
Quaternion matrixToQuaternion(const Matrix& m);
Matrix quaternionToMatrix(const Quaternion& q);
// q0 for t <= 0, q1 for t >= 1; the shorter arc between them otherwise.
Quaternion slerpQuaternion(const Quaternion& q0, const Quaternion& q1, float t);

// a for t < 1e-6, b for t > 0.999999. A matrix with a column that cannot be normalised (a zero column, say)
// is blended entry by entry instead.
Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t);
// The matrices by interpolateMatrix, the offsets linearly in double precision.
TraceTransform interpolateTransform(const TraceTransform& a, const TraceTransform& b, double t);

}  // namespace LmUtils
