// A periodic tile of wavelet noise (Cook and DeRose's construction, with uniform random values): band-limited
// noise whose quadratic B-spline interpolation and its derivatives can be evaluated anywhere, wrapping at the
// tile's size. The grid solver's resampling adds curl noise drawn from it as small-scale velocity detail.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class WaveletNoiseTile {
 public:
  // The generator state the grid solver seeds its tile with, and the tile size it uses.
  static constexpr uint32_t kSeed = 1002496395u;
  static constexpr int32_t kTileSize = 128;

  // Builds an n x n x n tile from the current generator state (n a power of two from 2 to 1024). False when
  // n is unusable (the tile stays as it was) or memory runs out (the tile is left empty).
  bool generate(int32_t n);
  // Derivative of the noise at p along x, y or z, clamped to [-1, 1]; 0 while the tile is empty.
  float derivativeX(const float p[3]) const;
  float derivativeY(const float p[3]) const;
  float derivativeZ(const float p[3]) const;
  // The three derivatives at once, each exactly as its own function gives it.
  void gradient(const float p[3], float out[3]) const;
  bool empty() const { return size == 0; }

  // n^3 values, x fastest.
  KYXUtils::KyxArray<float, int64_t> values;
  // 0 while the tile does not exist.
  int32_t size = 0;
  int32_t wrapMask = 0;
  int32_t halfMask = 0;
  uint32_t state = 0;
};
