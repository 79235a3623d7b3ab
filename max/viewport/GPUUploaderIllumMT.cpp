/*
 * Fills one range of z-slices of a 16-bit, four-channel box from dense colours or, without them,
 * from grid lookups. Jobs share the box and write only the slices of their own range.
 */
#include "max/viewport/GPUUploaderIllumMT.h"

#include <algorithm>

#include "max/viewport/MTLoadIllumToGPU.h"
#include "sim/core/frame/OpenVDBIO.h"

void GPUUploaderIllumMT::doParallelJob(KYXUtils::Job* job) {
  const int64_t nx = size[0], ny = size[1], nz = size[2];
  for (int64_t z = job->begin; z < job->end && z < nz; ++z)
    for (int64_t y = 0; y < ny; ++y) {
      uint16_t* row = base + z * slicePitch + y * rowPitch;
      for (int64_t x = 0; x < nx; ++x) {
        float read[3];
        const float* c = read;
        if (colors) {
          c = colors + 3 * (baseIndex + x + nx * (y + ny * z));
        } else {
          read[0] = vdbGrid ? ReadVDBvoxelAtCoord(vdbGrid, vdbWord, int32_t(origin[0] + x),
                                                  int32_t(origin[1] + y), int32_t(origin[2] + z))
                            : 0.0f;
          read[1] = read[2] = read[0];
        }
        const float o = std::max({c[0], c[1], c[2]});
        float v[4] = {c[0], c[1], c[2], 0.001f};
        // Colour (4, 2, 1) has o = 4 and is kept as (1, 0.5, 0.25) with alpha 0.004, so colour *
        // alpha * 1000 restores it. Above o = 1000 alpha stays at 1.
        if (o > 1.0f) v[0] /= o, v[1] /= o, v[2] /= o, v[3] = std::min(o * 0.001f, 1.0f);
        for (int k = 0; k < 4; ++k) row[4 * x + k] = MTLoadIllumToGPU::quantize(v[k]);
      }
    }
}
