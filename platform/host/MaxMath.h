// The host's math value types in single precision: Point3, Point2, IPoint2 (screen pixels), Color, AColor,
// Quat, Matrix3 (three rotation-scale rows and a translation row; points are row vectors, p * M), ScaleValue
// (factors along the axes of a rotation) and Box3 (an axis-aligned box, empty when inverted).
#pragma once

#include <cmath>

struct Point3 {
  float x = 0, y = 0, z = 0;
  constexpr Point3() = default;
  constexpr Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  constexpr Point3(double X, double Y, double Z)
      : x(static_cast<float>(X)), y(static_cast<float>(Y)), z(static_cast<float>(Z)) {}
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
  Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
  Point3& operator+=(const Point3& o) { return *this = *this + o; }
  Point3& operator-=(const Point3& o) { return *this = *this - o; }
  Point3& operator*=(float f) { return *this = *this * f; }
  bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Point3& o) const { return !(*this == o); }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }
  Point3 Normalize() const {
    float l = Length();
    return l > 0 ? *this / l : Point3();
  }
};
inline Point3 operator*(float f, const Point3& p) {
  return p * f;
}
inline float DotProd(const Point3& a, const Point3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Point3 CrossProd(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Point3& p) {
  return p.Length();
}
inline Point3 Normalize(const Point3& p) {
  return p.Normalize();
}

// A point in a plane (screen positions, map coordinates).
struct Point2 {
  float x = 0, y = 0;
  constexpr Point2() = default;
  constexpr Point2(float X, float Y) : x(X), y(Y) {}
  bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};

// A point in screen pixels.
struct IPoint2 {
  int x = 0, y = 0;
  constexpr IPoint2() = default;
  constexpr IPoint2(int X, int Y) : x(X), y(Y) {}
  bool operator==(const IPoint2& o) const { return x == o.x && y == o.y; }
};

struct Color {
  float r = 0, g = 0, b = 0;
  constexpr Color() = default;
  constexpr Color(float R, float G, float B) : r(R), g(G), b(B) {}
  explicit constexpr Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
  operator Point3() const { return {r, g, b}; }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct AColor {
  float r = 0, g = 0, b = 0, a = 0;
  constexpr AColor() = default;
  constexpr AColor(float R, float G, float B, float A = 1.0f) : r(R), g(G), b(B), a(A) {}
  constexpr AColor(const Color& c, float A = 1.0f) : r(c.r), g(c.g), b(c.b), a(A) {}
  bool operator==(const AColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

class Matrix3;

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quat() = default;
  constexpr Quat(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
  Quat operator*(const Quat& q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
            w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  bool operator==(const Quat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  // The rotation of a unit quaternion as the host writes it: its matrix turns a row vector the opposite way
  // to the right-handed rotation about (x, y, z), so a quarter turn about +z with w > 0 takes x to -y.
  void MakeMatrix(Matrix3& mat) const;
};

class Matrix3 {
 public:
  // Identity.
  Matrix3() { IdentityMatrix(); }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : m{r0, r1, r2, r3} {}
  void IdentityMatrix() {
    m[0] = {1.0f, 0.0f, 0.0f};
    m[1] = {0.0f, 1.0f, 0.0f};
    m[2] = {0.0f, 0.0f, 1.0f};
    m[3] = {};
  }
  Point3 GetRow(int i) const { return m[i]; }
  void SetRow(int i, const Point3& p) { m[i] = p; }
  Point3 GetTrans() const { return m[3]; }
  void SetTrans(const Point3& p) { m[3] = p; }
  void Translate(const Point3& p) { m[3] += p; }
  void Scale(const Point3& s) {
    for (int r = 0; r < 4; ++r) m[r] = {m[r].x * s.x, m[r].y * s.y, m[r].z * s.z};
  }
  // Rotates by angle (radians) about the y axis before the transform, as the host's RotateYMatrix does: the
  // translation stays.
  void PreRotateY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *this = Matrix3(Point3(c, 0.0f, -s), Point3(0.0f, 1.0f, 0.0f), Point3(s, 0.0f, c), Point3()) * *this;
  }
  Point3 PointTransform(const Point3& p) const { return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]; }
  Point3 VectorTransform(const Point3& p) const { return m[0] * p.x + m[1] * p.y + m[2] * p.z; }
  Matrix3 operator*(const Matrix3& b) const {
    Matrix3 r;
    for (int i = 0; i < 3; ++i) r.m[i] = b.VectorTransform(m[i]);
    r.m[3] = b.PointTransform(m[3]);
    return r;
  }
  bool operator==(const Matrix3& o) const {
    return m[0] == o.m[0] && m[1] == o.m[1] && m[2] == o.m[2] && m[3] == o.m[3];
  }

 private:
  Point3 m[4];
};
inline void Quat::MakeMatrix(Matrix3& mat) const {
  mat = Matrix3(Point3(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)),
                Point3(2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)),
                Point3(2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)), Point3());
}

// Scale factors s along the axes of the rotation q (the world axes for the identity).
struct ScaleValue {
  Point3 s{1.0f, 1.0f, 1.0f};
  Quat q;
  constexpr ScaleValue() = default;
  constexpr ScaleValue(const Point3& factors, const Quat& axes = Quat()) : s(factors), q(axes) {}
  bool operator==(const ScaleValue& o) const { return s == o.s && q == o.q; }
};

inline Point3 operator*(const Point3& p, const Matrix3& a) {
  return a.PointTransform(p);
}
// Inverse of an affine matrix; a singular matrix gives the identity.
inline Matrix3 Inverse(const Matrix3& a) {
  Point3 r0 = a.GetRow(0), r1 = a.GetRow(1), r2 = a.GetRow(2);
  float det = DotProd(r0, CrossProd(r1, r2));
  if (det == 0.0f) return Matrix3();
  Point3 c0 = CrossProd(r1, r2) / det, c1 = CrossProd(r2, r0) / det, c2 = CrossProd(r0, r1) / det;
  // Rows of the inverse 3x3 are the columns made of c0, c1, c2.
  Matrix3 inv(Point3(c0.x, c1.x, c2.x), Point3(c0.y, c1.y, c2.y), Point3(c0.z, c1.z, c2.z), Point3());
  inv.SetTrans(-inv.VectorTransform(a.GetTrans()));
  return inv;
}

class Box3 {
 public:
  Point3 pmin{1e30f, 1e30f, 1e30f};
  Point3 pmax{-1e30f, -1e30f, -1e30f};
  Box3() = default;
  Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
  void Init() { *this = Box3(); }
  bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  Point3 Width() const { return IsEmpty() ? Point3() : pmax - pmin; }
  bool Contains(const Point3& p) const {
    return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z && p.z <= pmax.z;
  }
  Box3& operator+=(const Point3& p) {
    pmin = {std::fmin(pmin.x, p.x), std::fmin(pmin.y, p.y), std::fmin(pmin.z, p.z)};
    pmax = {std::fmax(pmax.x, p.x), std::fmax(pmax.y, p.y), std::fmax(pmax.z, p.z)};
    return *this;
  }
  Box3& operator+=(const Box3& b) {
    if (b.IsEmpty()) return *this;
    *this += b.pmin;
    return *this += b.pmax;
  }
};
