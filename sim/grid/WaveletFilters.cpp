/*
 * Halves and doubles a strided line of samples, and tests whether a 3 by 3 matrix stretches space
 * only moderately. waveletDownsample makes (n + 1) / 2 values from n, and waveletUpsample expands
 * that many back to n, so a pair of calls must use the same n. Both still read samples after
 * writing others, so in and out must not overlap.
 */
#include "sim/grid/WaveletFilters.h"

#include <algorithm>
#include <complex>

#include "kyxutils/SolveCubic.h"

// The analysis filter a_k of R. L. Cook and T. DeRose, "Wavelet Noise", ACM SIGGRAPH 2005 (appendix), as
// published, including the small asymmetry of its fourth and fourth-last entries.
const float kWaveletAnalysisCoefficients[32] = {
    0.000334f,  -0.001528f, 0.000410f,  0.003545f,  -0.000938f, -0.008233f, 0.002172f,  0.019120f,
    -0.005040f, -0.044412f, 0.011655f,  0.103311f,  -0.025936f, -0.243780f, 0.033979f,  0.655340f,
    0.655340f,  0.033979f,  -0.243780f, -0.025936f, 0.103311f,  0.011655f,  -0.044412f, -0.005040f,
    0.019120f,  0.002172f,  -0.008233f, -0.000938f, 0.003546f,  0.000410f,  -0.001528f, 0.000334f};

void waveletDownsample(const float* in, float* out, int n, int stride, bool wrap) {
  if (n <= 0) return;
  const int half = (n + 1) / 2;
  for (int k = 0; k < half; ++k) {
    float sum = 0.0f;
    const int centre = 2 * k;
    if (centre - 16 >= 0 && centre + 15 <= n - 1) {
      const float* line = in + int64_t(centre - 16) * stride;
      for (int m = 0; m < 32; ++m) sum += kWaveletAnalysisCoefficients[m] * line[int64_t(m) * stride];
    } else {
      for (int m = -16; m < 16; ++m) {
        // The second modulo is needed because C++ remainders can be negative: index -16 with n 10
        // gives (-6 + 10) % 10 = 4.
        const int at = wrap ? ((centre + m) % n + n) % n : std::clamp(centre + m, 0, n - 1);
        sum += kWaveletAnalysisCoefficients[m + 16] * in[int64_t(at) * stride];
      }
    }
    out[int64_t(k) * stride] = sum;
  }
}

void waveletUpsample(const float* in, float* out, int n, int stride, bool wrap) {
  if (n <= 0) return;
  const int half = (n + 1) / 2;
  for (int i = 0; i < n; ++i) {
    const int k = i / 2;
    const float a = in[int64_t(k) * stride];
    const int next = wrap ? (k + 1) % half : std::min(k + 1, half - 1);
    const float b = in[int64_t(next) * stride];
    out[int64_t(i) * stride] = (i & 1) ? 0.25f * a + 0.75f * b : 0.75f * a + 0.25f * b;
  }
}

// The roots of the characteristic polynomial are the eigenvalues, so det must belong to m. modulus
// is a squared magnitude, so magnitudes from 0.5 to 2 pass; 0.4 gives 0.16 and fails, as does NaN.
bool isMildJacobian(const float m[9], float det) {
  const float trace = m[0] + m[4] + m[8];
  const float minors = m[0] * m[4] + m[0] * m[8] + m[4] * m[8] - m[1] * m[3] - m[2] * m[6] - m[5] * m[7];
  std::complex<float> roots[3];
  KYXUtils::solveCubic(-1.0f, trace, -minors, det, roots);
  for (const std::complex<float>& r : roots) {
    const float modulus = r.real() * r.real() + r.imag() * r.imag();
    if (!(modulus >= 0.25f && modulus <= 4.0f)) return false;
  }
  return true;
}
