#include "sim/grid/WaveletNoiseTile.h"

#include <algorithm>
#include <cmath>

#include "sim/grid/WaveletFilters.h"

bool WaveletNoiseTile::generate(int32_t n) {
  if (n < 2 || n > 1024 || (n & (n - 1)) != 0) return false;
  const int64_t count = int64_t(n) * n * n;
  KYXUtils::KyxArray<float, int64_t> coarse, fine;
  if ((size != n && !values.setSize(count, nullptr, true)) || !coarse.setSize(count, nullptr, true) ||
      !fine.setSize(count, nullptr, true)) {
    values.freeMem();
    size = wrapMask = halfMask = 0;
    return false;
  }
  size = n;
  std::fill(coarse.data, coarse.data + count, 0.0f);
  std::fill(fine.data, fine.data + count, 0.0f);
  float* v = values.data;
  for (int64_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    v[i] = 2.0f * float(double(state) * (1.0 / 4294967296.0)) - 1.0f;
  }
  wrapMask = n - 1;
  halfMask = n / 2 - 1;

  // Remove the part the coarser band can represent: down- and up-sample along x, y and z in turn.
  const int64_t stride[3] = {1, n, int64_t(n) * n};
  for (int axis = 0; axis < 3; ++axis) {
    const float* source = axis == 0 ? v : fine.data;
    const int a = axis == 0 ? 1 : 0;
    const int b = axis == 2 ? 1 : 2;
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        const int64_t row = int64_t(i) * stride[a] + int64_t(j) * stride[b];
        waveletDownsample(source + row, coarse.data + row, n, int(stride[axis]), true);
        waveletUpsample(coarse.data + row, fine.data + row, n, int(stride[axis]), true);
      }
    }
  }
  for (int64_t i = 0; i < count; ++i) v[i] -= fine.data[i];

  // Adding an odd shift of the tile to itself evens out the variance across the tile.
  const int32_t o = n / 2 + 1;
  int64_t m = 0;
  for (int32_t x = 0; x < n; ++x) {
    for (int32_t y = 0; y < n; ++y) {
      for (int32_t z = 0; z < n; ++z, ++m) {
        coarse.data[m] = v[((x + o) & wrapMask) + int64_t(n) * ((y + o) & wrapMask) +
                           int64_t(n) * n * ((z + o) & wrapMask)];
      }
    }
  }
  for (int64_t i = 0; i < count; ++i) v[i] += coarse.data[i];
  return true;
}

void WaveletNoiseTile::gradient(const float p[3], float out[3]) const {
  out[0] = out[1] = out[2] = 0.0f;
  if (size == 0) return;
  // Per axis: the three cells around p, the quadratic B-spline weights and the weights of its derivative.
  int32_t cell[3][3];
  float spline[3][3];
  float slope[3][3];
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(p[a])) return;
    float q = p[a] - 0.5f;
    // Far out the noise repeats with the tile; whole tiles come off exactly, so the cell index stays an int.
    if (std::fabs(q) >= 16777216.0f) q = std::fmod(q, float(size));
    const float mid = std::ceil(q);
    const float t = mid - q;
    const int32_t c = int32_t(mid);
    for (int k = 0; k < 3; ++k) cell[a][k] = (c - 1 + k) & wrapMask;
    spline[a][0] = t * t * 0.5f;
    spline[a][2] = (1.0f - t) * (1.0f - t) * 0.5f;
    spline[a][1] = 1.0f - spline[a][0] - spline[a][2];
    slope[a][0] = -t;
    slope[a][1] = 2.0f * t - 1.0f;
    slope[a][2] = 1.0f - t;
  }
  const int64_t n = size;
  const float* v = values.data;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      const float* row = v + n * (cell[1][j] + n * cell[2][k]);
      for (int i = 0; i < 3; ++i) {
        const float value = row[cell[0][i]];
        sum[0] += slope[0][i] * spline[1][j] * spline[2][k] * value;
        sum[1] += spline[0][i] * slope[1][j] * spline[2][k] * value;
        sum[2] += spline[0][i] * spline[1][j] * slope[2][k] * value;
      }
    }
  }
  for (int a = 0; a < 3; ++a) out[a] = std::clamp(sum[a], -1.0f, 1.0f);
}

float WaveletNoiseTile::derivativeX(const float p[3]) const {
  float g[3];
  gradient(p, g);
  return g[0];
}

float WaveletNoiseTile::derivativeY(const float p[3]) const {
  float g[3];
  gradient(p, g);
  return g[1];
}

float WaveletNoiseTile::derivativeZ(const float p[3]) const {
  float g[3];
  gradient(p, g);
  return g[2];
}
