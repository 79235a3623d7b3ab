/*
 * Packs two float channels into the last two 16-bit components of each volume texel, either as
 * plain values or as coordinates into two lookup tables. runSliceUpload divides the z slices among
 * the jobs, and each job clamps, converts and writes its own range.
 */
#include "max/viewport/MTLoadVolumeToGPU.h"

#include <algorithm>
#include <cstring>

float MTLoadVolumeToGPU::tableCoordinate(float v, int32_t tableLength) {
  if (tableLength == 0) return 0.0f;
  const float a = float(tableLength);
  // For a table of length 8, v = 0 gives 0.125 and v = 1 gives 0.8 + 0.125 = 0.925.
  return a / (a + 2.0f) * v + 1.0f / a;
}

static float clampUnitForVolumeUpload(const float* values, int64_t i) {
  if (values == nullptr) return 0.0f;
  const float v = values[i];
  // NaN reads as 0 as well.
  return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

void MTLoadVolumeToGPU::doParallelJob(KYXUtils::Job* job) {
  const int64_t nx = size[0], ny = size[1], nz = size[2];
  // An axis of 1 or 2 cells consists of faces alone, so treating them as border would blank the
  // whole volume.
  const bool borderX = nx >= 3, borderY = ny >= 3, borderZ = nz >= 3;
  for (int64_t z = job->begin; z < job->end && z < nz; ++z) {
    for (int64_t y = 0; y < ny; ++y) {
      uint8_t* row = base + z * slicePitch + y * rowPitch;
      for (int64_t x = 0; x < nx; ++x) {
        const int64_t cell = x + nx * (y + ny * z);
        float p = clampUnitForVolumeUpload(first, cell);
        float q = clampUnitForVolumeUpload(second, cell);
        if (lookupCoordinates) {
          const bool face = (borderX && (x == 0 || x == nx - 1)) || (borderY && (y == 0 || y == ny - 1)) ||
                            (borderZ && (z == 0 || z == nz - 1));
          // A face cell holds no value: it looks up the tables' first entries, as an empty cell does.
          p = tableCoordinate(face ? 0.0f : p, firstTableLength);
          q = tableCoordinate(face ? 0.0f : q, secondTableLength);
        }
        const uint16_t texel[4] = {0, 0, uint16_t(q * 65535.0f), uint16_t(p * 65535.0f)};
        memcpy(row + x * 8, texel, sizeof texel);
      }
    }
  }
}

void runSliceUpload(KYXUtils::KyxParallel& job, int32_t nz, int threads) {
  if (nz <= 0) return;
  // The jobs have to exist before the slices can be shared out among them.
  job.createJobs(nullptr, threads, nullptr, nullptr);
  job.distributeRange(nz);
  job.run(0, nullptr);
}
