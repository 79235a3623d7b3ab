// The renderer SDK's basic math records.
#pragma once

#include <cstdint>

namespace LmUtils {

struct Vector {
  float x;
  float y;
  float z;
};

// One pixel of an 8-bit RGB image, in the order red, green, blue.
struct RGB24 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};
static_assert(sizeof(RGB24) == 3, "a pixel is three bytes");

// An RGB colour.
struct Color {
  float r;
  float g;
  float b;
};

// An RGB colour with alpha.
struct AColor {
  float r;
  float g;
  float b;
  float a;
};

// A point in double precision, for scene values far from the origin.
struct TracePoint {
  double x;
  double y;
  double z;
};

// An axis-aligned box given by its minimum and maximum corners.
struct Box {
  Vector pmin;
  Vector pmax;
};

// Three column vectors; in storage order m0..m8, column i is (m[3i], m[3i+1], m[3i+2]).
struct Matrix {
  Vector col[3];

  // Replaces the matrix by its inverse: the adjugate over the determinant, both formed in double precision.
  // A singular matrix is not detected; its inverse has infinite or undefined entries.
  void makeInverse();
};

// A matrix followed by an offset: p -> col[0] * p.x + col[1] * p.y + col[2] * p.z + offset.
struct Transform {
  Matrix matrix;
  Vector offset;

  // Replaces the transform by its inverse: the matrix by Matrix::makeInverse, the offset mapped back through
  // the inverted matrix (in double precision) and negated.
  void makeInverse();
};

// A transform whose offset is kept in double precision, for scene values far from the origin.
struct TraceTransform {
  Matrix matrix;
  double offset[3];
};

inline void Matrix::makeInverse() {
  const float m0 = col[0].x, m1 = col[0].y, m2 = col[0].z;
  const float m3 = col[1].x, m4 = col[1].y, m5 = col[1].z;
  const float m6 = col[2].x, m7 = col[2].y, m8 = col[2].z;
  const double det = double(m0) * (double(m4) * m8 - double(m5) * m7) -
                     double(m1) * (double(m3) * m8 - double(m5) * m6) +
                     double(m2) * (double(m3) * m7 - double(m4) * m6);
  const double r = 1.0 / det;
  col[0].x = float((double(m4) * m8 - double(m7) * m5) * r);
  col[0].y = float((double(m2) * m7 - double(m1) * m8) * r);
  col[0].z = float((double(m1) * m5 - double(m2) * m4) * r);
  col[1].x = float((double(m6) * m5 - double(m3) * m8) * r);
  col[1].y = float((double(m0) * m8 - double(m2) * m6) * r);
  col[1].z = float((double(m2) * m3 - double(m0) * m5) * r);
  col[2].x = float((double(m3) * m7 - double(m6) * m4) * r);
  col[2].y = float((double(m1) * m6 - double(m0) * m7) * r);
  col[2].z = float((double(m0) * m4 - double(m1) * m3) * r);
}

inline void Transform::makeInverse() {
  matrix.makeInverse();
  const Vector* c = matrix.col;
  const double ox = offset.x, oy = offset.y, oz = offset.z;
  offset.x = float(-(c[0].x * ox + c[1].x * oy + c[2].x * oz));
  offset.y = float(-(c[0].y * ox + c[1].y * oy + c[2].y * oz));
  offset.z = float(-(c[0].z * ox + c[1].z * oy + c[2].z * oz));
}

}  // namespace LmUtils
