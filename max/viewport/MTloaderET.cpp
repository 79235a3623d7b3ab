/*
 * Copies two optional float grids into interleaved 16-bit texels, each job taking its own range of
 * z-slices.
 */
#include "max/viewport/MTloaderET.h"

#include "max/viewport/MTLoadIllumToGPU.h"

void MTloaderET::doParallelJob(KYXUtils::Job* job) {
  const int64_t nx = size[0], ny = size[1], nz = size[2];
  for (int64_t z = job->begin; z < job->end && z < nz; ++z)
    for (int64_t y = 0; y < ny; ++y) {
      uint16_t* row = base + z * slicePitch + y * rowPitch;
      for (int64_t x = 0; x < nx; ++x) {
        const int64_t cell = x + nx * (y + ny * z);
        // A missing array writes 0, so no stale value stays in the channel.
        row[4 * x + 0] = emission ? MTLoadIllumToGPU::quantize(emission[cell]) : 0;
        row[4 * x + 2] = transparency ? MTLoadIllumToGPU::quantize(transparency[cell]) : 0;
      }
    }
}
