// Smoothing of grid channels on load: edge-directed (a 3-D Sobel gradient picks the cells where the channel
// changes sharply, and only those are blurred, more strongly the sharper the change, over passes with a
// rising threshold), after an optional multiplicative noise fixed in world space.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/GridChannelProxy.h"

// Multiplies every cell of a channel by a factor within 1 +- amount / 2 that depends only on the cell's world
// position (the inverse of the channel's transform applied to its coordinates relative to the box minimum).
// Job i of m takes the z slices i, i + m, ...; a channel held by the OpenVDB library is walked item by item
// and every item (a voxel or a constant tile) takes the factor of its lowest cell.
class SmoothingAddNoiseFunc {
 public:
  SmoothingAddNoiseFunc(float amount, const float* transform);
  static const char* name() { return "SmoothingAddNoiseFunc"; }
  void operator()(GridChannelProxy<float>& channel, int job, int jobs) const;
  // The factor of a cell (coordinates relative to the box minimum).
  float factorAt(int32_t x, int32_t y, int32_t z) const;

  float noise;
  // Voxel to world: three rows and a translation; identity when the channel's transform cannot be inverted.
  float toWorld[12];
};

// The noise value in [0, 2^30) of a world position.
int64_t smoothingNoiseBits(float x, float y, float z);

class MTSmooth : public KYXUtils::KyxParallel {
 public:
  MTSmooth();
  ~MTSmooth() override;
  const char* getName() override { return "MTSmooth"; }

  // Smooths the channel in place: noise first (amount above 0.00001), then `passes` passes over the interior
  // cells whose gradient reaches the threshold, which grows by 1.2 per pass. The channel's range becomes
  // unknown.
  void smoothChannel(int passes, GridChannelProxy<float>* channel, float threshold, float second,
                     float noiseAmount);
  // The weighted sum of the 27 cells around an interior cell (coordinates relative to the box minimum).
  float weightedSum27(int32_t x, int32_t y, int32_t z, const float* kernel, float second) const;
  // Phase 0: gradients; phase 1: smoothed values of the selected cells.
  void doParallelJob(KYXUtils::Job* job) override;

  GridChannelProxy<float>* handle;
  float threshold;
  float secondValue;
  float noiseAmount;
  KYXUtils::KyxArray<float, int64_t> gradient;
  KYXUtils::KyxArray<float, int64_t> output;
  KYXUtils::KyxArray<int64_t> offsets;

 private:
  void gradientPhase(KYXUtils::Job* job);
  void smoothPhase(KYXUtils::Job* job);
  void countJob(KYXUtils::Job* job);
  void writeBackJob(KYXUtils::Job* job);
  float valueAt(int32_t x, int32_t y, int32_t z) const;

  int32_t size[3];
  const float* dense;
};
