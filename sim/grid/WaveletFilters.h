// The filters of the wavelet-noise construction: the analysis (down-sampling) filter of Cook and DeRose's
// quadratic B-spline wavelets and the matching refinement (up-sampling) filter, along one line of a grid;
// and the distortion test of a texture-coordinate Jacobian. Used by the grid solver's wavelet energy and by
// the wavelet-noise tile of the resampling detail.
#pragma once

#include <cmath>
#include <cstdint>

// The 32 analysis coefficients, in their published order.
extern const float kWaveletAnalysisCoefficients[32];

// out[k stride] = sum over m = -16 .. 15 of the coefficient m + 16 times in[clamp(2k + m, 0, n - 1) stride],
// for k = 0 .. ceil(n / 2) - 1. With wrap the line is periodic instead (index 2k + m mod n; n even).
void waveletDownsample(const float* in, float* out, int n, int stride, bool wrap = false);
// The ceil(n / 2) values of in, refined to n values: 3/4 of the nearer and 1/4 of the farther of the two
// coarse values around each fine one (the last coarse value repeated past the end; with wrap the first
// follows the last).
void waveletUpsample(const float* in, float* out, int n, int stride, bool wrap = false);
// The derivative of a line of values at coordinate q of an axis of length n, scaled by n: one-sided at the
// two cells of each end (0 where the line has no second value), else the smallest in magnitude of the
// forward, backward and central differences. value(k) reads the value k steps along the axis from q.
template <class Read>
float waveletDifference(int q, int n, const Read& value) {
  const float c = value(0);
  const float scale = float(n);
  if (q <= 1) return q + 1 < n ? (value(1) - c) * scale : 0.0f;
  if (q >= n - 2) return (c - value(-1)) * scale;
  const float forward = (value(1) - c) * scale;
  const float backward = (c - value(-1)) * scale;
  const float central = (value(1) - value(-1)) * scale * 0.5f;
  float best = std::fabs(backward) <= std::fabs(forward) ? backward : forward;
  if (std::fabs(central) <= std::fabs(best)) best = central;
  return best;
}

// Whether every eigenvalue of the 3x3 matrix m (row by row, determinant det) has a squared modulus between
// 0.25 and 4, that is the map neither compresses nor stretches by more than a factor 2.
bool isMildJacobian(const float m[9], float det);
