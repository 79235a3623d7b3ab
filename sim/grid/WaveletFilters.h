// The filters of the wavelet-noise construction: the analysis (down-sampling) filter of Cook and DeRose's
// quadratic B-spline wavelets and the matching refinement (up-sampling) filter, along one line of a grid;
// and the distortion test of a texture-coordinate Jacobian. Used by the grid solver's wavelet energy and by
// the wavelet-noise tile of the resampling detail.
#pragma once

#include <cstdint>

// The 32 analysis coefficients, in their published order.
extern const float kWaveletAnalysisCoefficients[32];

// out[k stride] = sum over m = -16 .. 15 of the coefficient m + 16 times in[clamp(2k + m, 0, n - 1) stride],
// for k = 0 .. ceil(n / 2) - 1.
void waveletDownsample(const float* in, float* out, int n, int stride);
// The ceil(n / 2) values of in, refined to n values: 3/4 of the nearer and 1/4 of the farther of the two
// coarse values around each fine one (the last coarse value repeated past the end).
void waveletUpsample(const float* in, float* out, int n, int stride);
// Whether every eigenvalue of the 3x3 matrix m (row by row, determinant det) has a squared modulus between
// 0.25 and 4, that is the map neither compresses nor stretches by more than a factor 2.
bool isMildJacobian(const float m[9], float det);
