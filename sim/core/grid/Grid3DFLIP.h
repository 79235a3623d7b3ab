// The liquid solver's grid: the base arrays plus one vector and one half-cell record per voxel, and the links
// of the particle lists that the half-cell records start.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/BaseGrid3D.h"

// Half-cell record of the particle-to-grid lists: first particle (-1 when empty), particle count, lock word.
struct VoxelFLIP {
  int32_t first = -1;
  int32_t count = 0;
  int32_t lock = 0;
};
static_assert(sizeof(VoxelFLIP) == 12);

class Grid3DFLIP : public BaseGrid3D {
 public:
  Grid3DFLIP(int* jammedFaces, int* wrapFaces);
  ~Grid3DFLIP() override;

  void freeVoxelData() override;
  bool isAllocated() const override;
  int64_t getMemoryUsage() const override;
  void copyVoxel(int64_t destination, int64_t source) override;
  bool allocVoxels(int64_t n) override;

  KYXUtils::KyxArray<LmUtils::Vector, int64_t, 1, 1> vectors;
  KYXUtils::KyxArray<VoxelFLIP, int64_t, 0, 1> halfCells;
  // Per particle of the listed system: the next particle of the same voxel, -1 at the end of a list.
  KYXUtils::KyxArray<int32_t, int64_t> particleLinks;
};
