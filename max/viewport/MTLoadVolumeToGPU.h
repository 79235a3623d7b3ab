// Writes the preview's two per-cell values into a locked 16-bit volume texture as coordinates into the two
// one-dimensional lookup tables that the shader samples. Each range item of a run is one z-slice, so the
// jobs write disjoint slices of the locked memory.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class MTLoadVolumeToGPU : public KYXUtils::KyxParallel {
 public:
  // The table entry of a value: the tables are uploaded with their first and last entries repeated at both
  // ends (tableLength + 2 texels), so the coordinate is squeezed inside and shifted past the first texel.
  static float tableCoordinate(float v, int32_t tableLength);

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTLoadVolumeToGPU"; }

  // Locked memory; pitches are in bytes. Texel: 0, 0, second value's coordinate, first value's coordinate.
  uint8_t* base = nullptr;
  int64_t rowPitch = 0;
  int64_t slicePitch = 0;
  int32_t size[3] = {0, 0, 0};
  // First values (transparency) and second values (emission), one per cell, x fastest; null reads as 0.
  const float* first = nullptr;
  const float* second = nullptr;
  // Entry counts A and B of the tables the first and second values index.
  int32_t firstTableLength = 0;
  int32_t secondTableLength = 0;
  // Set: the values become table coordinates, and the cells on the faces of every axis of at least 3 cells
  // get the coordinate 0 (the repeated first entry), so that the march never sees smoke touching the box and
  // clamped sampling cannot smear it.
  uint8_t lookupCoordinates = 0;
};

// Runs an upload job over the nz slices of its grid on `threads` jobs (-1: the default count) and waits.
void runSliceUpload(KYXUtils::KyxParallel& job, int32_t nz, int threads = -1);
