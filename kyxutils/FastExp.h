// The fast exponential shared by the volume shading's step opacity and the tuners' build-up.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Fast e^x (the fastpow2 approximation of 2^(x log2 e)); the exponent is clamped at -126, so the result is
// never negative, NaN or 0 for a finite x. Inline: the step opacity calls it on every step of every ray.
inline float fastExp(float x) {
  float w = x * 1.442695f;
  const float c = w < 0.0f ? 1.0f : 0.0f;
  // The low clamp keeps the result a positive float; the high one keeps the bit pattern inside 32 bits.
  w = std::max(w, -126.0f);
  w = std::min(w, 127.99f);
  const float z = w - std::trunc(w) + c;
  const float v = (w + 121.27406f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f;
  const uint32_t bits = uint32_t(v);
  float r;
  memcpy(&r, &bits, sizeof r);
  return r;
}
