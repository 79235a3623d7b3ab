// The classic preview's light-cache upload: each voxel's colour (three floats, dense, or an OpenVDB grid's
// scalar at the voxel taken for all three) goes into a locked
// A16B16G16R16 box normalised by its brightest channel o when o > 1, with the scale min(o / 1000, 1) in
// alpha (0.001 otherwise), each channel as floor(v * 65535 + 0.5), clamped. One z-slice per range item.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class GPUUploaderIllumMT : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "GPUUploaderIllumMT"; }

  uint16_t* base = nullptr;
  // In 16-bit units.
  int64_t rowPitch = 0;
  int64_t slicePitch = 0;
  int32_t size[3] = {0, 0, 0};
  // Three floats per voxel from baseIndex on, x fastest.
  const float* colors = nullptr;
  int64_t baseIndex = 0;
  // Without colours: the OpenVDB grid and its word, read at origin + the voxel.
  void* vdbGrid = nullptr;
  int32_t vdbWord = 0;
  int32_t origin[3] = {0, 0, 0};
};
