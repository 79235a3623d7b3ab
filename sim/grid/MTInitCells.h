// The parallel job that gives every cell of a grid solver its initial values, over contiguous ranges of
// cells.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class FluidCoreGrid;

class MTInitCells : public KYXUtils::KyxParallel {
 public:
  MTInitCells() = default;

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;

  // Initial values of the cells start .. start + count - 1 of the solver: the fire/smoke ambient temperature
  // (or no liquid), the new-cell flags, zero velocity, channels and working records, a tiny alternating
  // discharge, and the cell's relative position in the texture-coordinate channels.
  void initCellRange(int64_t start, int64_t count);

  // Not owned.
  FluidCoreGrid* solver = nullptr;
};
