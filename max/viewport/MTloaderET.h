// The classic preview's volume upload: per texel x + nx (y + ny z) of a locked A16B16G16R16 box, channel 0
// takes the emission value and channel 2 the transparency value as floor(v * 65535 + 0.5), clamped; channels
// 1 and 3 are left as they are. One z-slice per range item (runSliceUpload, MTLoadVolumeToGPU.h).
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class MTloaderET : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTloaderET"; }

  uint16_t* base = nullptr;
  // In 16-bit units.
  int64_t rowPitch = 0;
  int64_t slicePitch = 0;
  int32_t size[3] = {0, 0, 0};
  const float* emission = nullptr;
  const float* transparency = nullptr;
};
