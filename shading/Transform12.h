// Affine transforms of 12 floats (three axis rows, then the translation row) as the shading core passes them:
// a point p maps to p * axes + translation.
#pragma once

#include <cstring>

#include "lmutils/base/MathTypes.h"

namespace Transform12 {

inline void identity(float out[12]) {
  static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  memcpy(out, kIdentity, sizeof kIdentity);
}

// The 3x3 part through the adjugate over the determinant (double precision); translation -(t * inverse).
// A singular transform gives infinite or undefined entries.
inline void invert(const float in[12], float out[12]) {
  LmUtils::Transform t;
  static_assert(sizeof t == 12 * sizeof(float), "a transform is 12 floats");
  memcpy(&t, in, sizeof t);
  t.makeInverse();
  memcpy(out, &t, sizeof t);
}

// a, then b.
inline void multiply(const float a[12], const float b[12], float out[12]) {
  float r[12];
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 3; ++c)
      r[row * 3 + c] = a[row * 3] * b[c] + a[row * 3 + 1] * b[3 + c] + a[row * 3 + 2] * b[6 + c] +
                       (row == 3 ? b[9 + c] : 0.0f);
  memcpy(out, r, sizeof r);
}

inline void point(const float m[12], const float p[3], float out[3]) {
  const float x = p[0], y = p[1], z = p[2];
  for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[3 + c] + z * m[6 + c] + m[9 + c];
}

inline void vector(const float m[12], const float v[3], float out[3]) {
  const float x = v[0], y = v[1], z = v[2];
  for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[3 + c] + z * m[6 + c];
}

// (1 - t) * a + t * b, element by element.
inline void blend(const float a[12], const float b[12], float t, float out[12]) {
  for (int i = 0; i < 12; ++i) out[i] = a[i] * (1.0f - t) + b[i] * t;
}

}  // namespace Transform12
