/*
 * Converts float colours to 16-bit texels, each job filling its own range of z slices through
 * quantize.
 */
#include "max/viewport/MTLoadIllumToGPU.h"

#include <cmath>
#include <cstring>

uint16_t MTLoadIllumToGPU::quantize(float c) {
  const float v = std::floor(c * 65535.0f + 0.5f);
  // Written so that NaN falls to 0.
  if (!(v > 0.0f)) return 0;
  return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

void MTLoadIllumToGPU::doParallelJob(KYXUtils::Job* job) {
  const int64_t nx = size[0], ny = size[1], nz = size[2];
  for (int64_t z = job->begin; z < job->end && z < nz; ++z) {
    for (int64_t y = 0; y < ny; ++y) {
      // Texture rows are addressed by byte pitch, since they may be longer than nx * 8, while the
      // colours are packed without gaps.
      uint8_t* row = base + z * slicePitch + y * rowPitch;
      const float* c = colors + 3 * nx * (y + ny * z);
      for (int64_t x = 0; x < nx; ++x, c += 3) {
        const uint16_t texel[4] = {quantize(c[0]), quantize(c[1]), quantize(c[2]), 0};
        memcpy(row + x * 8, texel, sizeof texel);
      }
    }
  }
}
