// Writes per-cell illumination colours into a locked 16-bit volume texture (R, G, B, 0), one z-slice per
// range item (run it with runSliceUpload, MTLoadVolumeToGPU.h).
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class MTLoadIllumToGPU : public KYXUtils::KyxParallel {
 public:
  // floor(c * 65535 + 0.5) clamped to [0, 65535].
  static uint16_t quantize(float c);

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTLoadIllumToGPU"; }

  // Locked memory; pitches are in bytes; 8 bytes per texel.
  uint8_t* base = nullptr;
  int64_t rowPitch = 0;
  int64_t slicePitch = 0;
  int32_t size[3] = {0, 0, 0};
  // Three floats per cell, x fastest.
  const float* colors = nullptr;
};
