/*
 * Blends two matrices, or two transforms, by a parameter t without the shrinking that an
 * entry-by-entry blend causes between different rotations. interpolateMatrix factors both inputs
 * with decompose, turns their rotations into quaternions, runs slerpQuaternion on them and
 * multiplies the resulting rotation by the linearly blended stretch. When either factoring fails
 * it falls back to blendEntries. The factoring works in double precision and rounds to float when
 * a matrix is stored. Nothing is shared between calls.
 */
#include "lmutils/base/MatrixInterpolation.h"

#include <cmath>

namespace LmUtils {

namespace {

struct Vec3d {
  double x, y, z;
};

Vec3d toDouble(const Vector& v) {
  return {v.x, v.y, v.z};
}

double dot(const Vec3d& a, const Vec3d& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3d minus(const Vec3d& a, double s, const Vec3d& b) {
  return {a.x - s * b.x, a.y - s * b.y, a.z - s * b.z};
}

// False for a vector that cannot be normalised: its largest component is not below 1e18 times its length,
// as for a zero vector.
bool normalize(Vec3d& v) {
  // The test is written negated so that NaN also fails it; an infinite component fails too,
  // because infinity is not below infinity. The caller's vector is then left unchanged.
  const double length = std::sqrt(dot(v, v));
  const double largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(largest < 1e18 * length)) return false;
  v = {v.x / length, v.y / length, v.z / length};
  return true;
}

double determinant(const Matrix& m) {
  const Vector* c = m.col;
  return double(c[0].x) * (double(c[1].y) * c[2].z - double(c[1].z) * c[2].y) -
         double(c[0].y) * (double(c[1].x) * c[2].z - double(c[1].z) * c[2].x) +
         double(c[0].z) * (double(c[1].x) * c[2].y - double(c[1].y) * c[2].x);
}

// M = R S with R a rotation (columns u0, u1, u2) and S upper triangular, by Gram-Schmidt on the columns. A
// mirroring matrix keeps its mirror in S22 so that R stays a rotation.
struct Decomposition {
  Matrix rotation;
  double stretch[3][3];  // [row][column]
};

// Returns false when a column is zero or nothing is left of it after removing its parts along the
// earlier axes; out is not written in that case.
bool decompose(const Matrix& m, Decomposition& out) {
  const Vec3d c0 = toDouble(m.col[0]);
  const Vec3d c1 = toDouble(m.col[1]);
  const Vec3d c2 = toDouble(m.col[2]);
  Vec3d u0 = c0;
  if (!normalize(u0)) return false;
  // Removing the part of c1 along u0 leaves the direction perpendicular to u0. The same is done
  // for c2 against both earlier axes.
  Vec3d u1 = minus(c1, dot(u0, c1), u0);
  if (!normalize(u1)) return false;
  Vec3d u2 = minus(minus(c2, dot(u0, c2), u0), dot(u1, c2), u1);
  if (!normalize(u2)) return false;
  double s22 = dot(u2, c2);
  // A negative determinant means the columns form a left-handed set, which no quaternion can
  // express. Flipping both u2 and s22 leaves their product unchanged: diag(1, 1, -1) becomes the
  // identity rotation with s22 = -1.
  if (determinant(m) < 0) {
    u2 = {-u2.x, -u2.y, -u2.z};
    s22 = -s22;
  }
  const Vec3d u[3] = {u0, u1, u2};
  for (int i = 0; i < 3; ++i) out.rotation.col[i] = {float(u[i].x), float(u[i].y), float(u[i].z)};
  double(&s)[3][3] = out.stretch;
  s[0][0] = dot(u0, c0);
  s[0][1] = dot(u0, c1);
  s[0][2] = dot(u0, c2);
  s[1][0] = 0;
  s[1][1] = dot(u1, c1);
  s[1][2] = dot(u1, c2);
  s[2][0] = 0;
  s[2][1] = 0;
  s[2][2] = s22;
  return true;
}

float component(const Vector& v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

Matrix blendEntries(const Matrix& a, const Matrix& b, double t) {
  Matrix r;
  for (int i = 0; i < 3; ++i) {
    r.col[i].x = float((1 - t) * a.col[i].x + t * b.col[i].x);
    r.col[i].y = float((1 - t) * a.col[i].y + t * b.col[i].y);
    r.col[i].z = float((1 - t) * a.col[i].z + t * b.col[i].z);
  }
  return r;
}

}  // namespace

Quaternion matrixToQuaternion(const Matrix& m) {
  const float m0 = m.col[0].x, m1 = m.col[0].y, m2 = m.col[0].z;
  const float m3 = m.col[1].x, m4 = m.col[1].y, m5 = m.col[1].z;
  const float m6 = m.col[2].x, m7 = m.col[2].y, m8 = m.col[2].z;
  const float r = m0 + m4 + m8;
  Quaternion q;
  // The trace of a rotation is 4ww - 1, so r + 1 is 4ww. For the identity r = 3, s = 0.25 and w =
  // 1. Near a half turn w approaches zero and dividing by it would lose precision, so the other
  // branches start from the largest diagonal entry instead.
  if (r + 1 > 1e-6f) {
    const float s = 0.5f / std::sqrt(r + 1);
    q.w = 0.25f / s;
    q.x = (m7 - m5) * s;
    q.y = (m2 - m6) * s;
    q.z = (m3 - m1) * s;
  } else if (m0 > m4 && m0 > m8) {
    const float s = std::sqrt(m0 + 1 - m4 - m8);
    q.x = s / 2;
    const float t = 0.5f / s;
    q.z = (m6 + m2) * t;
    q.y = (m3 + m1) * t;
    // The sign that quaternionToMatrix gives back: (m7 - m5) is 4wx.
    q.w = (m7 - m5) * t;
  } else if (m4 > m8) {
    const float s = std::sqrt(m4 + 1 - m0 - m8);
    q.y = s / 2;
    const float t = 0.5f / s;
    q.x = (m1 + m3) * t;
    q.w = (m2 - m6) * t;
    q.z = (m5 + m7) * t;
  } else {
    const float s = std::sqrt(m8 + 1 - m0 - m4);
    q.z = s / 2;
    const float t = 0.5f / s;
    q.x = (m6 + m2) * t;
    q.y = (m5 + m7) * t;
    // (m3 - m1) is 4wz.
    q.w = (m3 - m1) * t;
  }
  return q;
}

Matrix quaternionToMatrix(const Quaternion& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  Matrix m;
  m.col[0] = {1 - 2 * (z * z + y * y), 2 * (x * y - w * z), 2 * (w * y + x * z)};
  m.col[1] = {2 * (w * z + x * y), 1 - 2 * (z * z + x * x), 2 * (y * z - w * x)};
  m.col[2] = {2 * (x * z - w * y), 2 * (w * x + y * z), 1 - 2 * (y * y + x * x)};
  return m;
}

Quaternion slerpQuaternion(const Quaternion& q0, const Quaternion& q1In, float t) {
  if (t <= 0) return q0;
  if (t >= 1) return q1In;
  Quaternion q1 = q1In;
  float d = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
  // q and -q describe the same rotation; negating one when the dot product is negative selects the
  // shorter arc.
  if (d < 0) {
    q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
    d = -d;
  }
  // For nearly equal inputs sin(a) approaches zero and the division below would break down, so
  // they are blended linearly and rescaled to unit length. This branch also catches a dot product
  // rounded slightly above 1, which acos would turn into NaN.
  if (d > 0.99999f) {
    Quaternion r = {q0.w + (q1.w - q0.w) * t, q0.x + (q1.x - q0.x) * t, q0.y + (q1.y - q0.y) * t,
                    q0.z + (q1.z - q0.z) * t};
    const float length = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    return {r.w / length, r.x / length, r.y / length, r.z / length};
  }
  const float a = std::acos(d);
  const float sa = std::sin(a);
  const float f0 = std::sin((1 - t) * a) / sa;
  const float f1 = std::sin(t * a) / sa;
  return {q0.w * f0 + q1.w * f1, q0.x * f0 + q1.x * f1, q0.y * f0 + q1.y * f1, q0.z * f0 + q1.z * f1};
}

Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t) {
  if (t < 1e-6) return a;
  if (t > 0.999999) return b;
  Decomposition da;
  Decomposition db;
  if (!decompose(a, da) || !decompose(b, db)) return blendEntries(a, b, t);
  const Quaternion q = slerpQuaternion(matrixToQuaternion(da.rotation), matrixToQuaternion(db.rotation),
                                       static_cast<float>(t));
  const Matrix r = quaternionToMatrix(q);
  Matrix out;
  for (int j = 0; j < 3; ++j) {
    double column[3] = {0, 0, 0};
    // The stretch is upper triangular, so column j takes only the rotation columns 0 to j. Going
    // from the identity to diag(1, 1, -1), s22 is 0.75 - 0.25 = 0.5 at t = 0.25, and it passes
    // through zero at t = 0.5, where the result is flat.
    for (int i = 0; i <= j; ++i) {
      const double s = (1 - t) * da.stretch[i][j] + t * db.stretch[i][j];
      for (int k = 0; k < 3; ++k) column[k] += component(r.col[i], k) * s;
    }
    out.col[j] = {float(column[0]), float(column[1]), float(column[2])};
  }
  return out;
}

TraceTransform interpolateTransform(const TraceTransform& a, const TraceTransform& b, double t) {
  TraceTransform r;
  r.matrix = interpolateMatrix(a.matrix, b.matrix, t);
  // The offset is blended on its own, apart from the rotation: from 0 to 10 it is 2.5 at t = 0.25.
  for (int i = 0; i < 3; ++i) r.offset[i] = (1 - t) * a.offset[i] + t * b.offset[i];
  return r;
}

}  // namespace LmUtils
