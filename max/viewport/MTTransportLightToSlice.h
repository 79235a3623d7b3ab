// Carries one directional light through a grid, one slice along the light's dominant axis per run: every
// cell of the current slice takes the accumulated log transmittance of the previous slice at the point the
// light came from (bilinear), adds its own extinction and receives the light that got through. Rows of a
// slice are interleaved over the jobs; slices are strictly ordered by the caller.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class MTTransportLightToSlice : public KYXUtils::KyxParallel {
 public:
  static constexpr int kTableSize = 8000;

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTTransportLightToSlice"; }

  // Fills the opacity table from `length` entries (the last one repeats beyond them; none reads as 0) and
  // its slope table, once per light instead of once per run: the slope is the same on every job.
  void setTable(const float* source, int64_t length);

  // The light direction scaled to one cell along the dominant axis.
  float dir[3] = {0, 0, 0};
  // The two slice axes, lower index first, and the slice along the third one.
  int32_t axisU = 0;
  int32_t axisV = 0;
  int32_t slice = 0;
  int32_t size[3] = {0, 0, 0};
  const float* previous = nullptr;
  float* current = nullptr;
  uint8_t scatter = 0;
  // Cell strides along x, y and z.
  int64_t strides[3] = {0, 0, 0};
  float albedo[3] = {0, 0, 0};
  float table[kTableSize] = {};
  float stepFactor = 0;
  const float* values = nullptr;
  // Three floats per cell; each run adds to the cells of its slice.
  float* out = nullptr;
  float color[3] = {0, 0, 0};

 private:
  int32_t dominantAxis() const { return 3 - axisU - axisV; }
  float slope[kTableSize] = {};
};
