// The four-float forms of the renderer SDK's value records, as the host renderer's vector code keeps them:
// every three-float record is padded with a copy of its third float.
#pragma once

namespace LmUtils::simd {

struct Vector3f {
  float x;
  float y;
  float z;
  float w;  // a copy of z
};

struct Color3f {
  float r;
  float g;
  float b;
  float w;  // a copy of b
};

struct AColor4f {
  float r;
  float g;
  float b;
  float a;
};

// Each column is a Vector of the Matrix with its third float repeated.
struct Matrix3x3f {
  Vector3f col[3];
};

struct Transform3x4f {
  Matrix3x3f matrix;
  Vector3f offset;
};

}  // namespace LmUtils::simd
