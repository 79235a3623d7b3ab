// The fire/smoke solver's grid: the base arrays plus one float and one VT record per voxel.
#pragma once

#include "sim/core/grid/BaseGrid3D.h"

// Per-voxel working record of the fire/smoke solver (the advection destination: velocity and temperature).
struct VT {
  float vx, vy, vz, t;
};
static_assert(sizeof(VT) == 16);

class Grid3D : public BaseGrid3D {
 public:
  Grid3D(int* jammedFaces, int* wrapFaces);
  ~Grid3D() override;

  void freeVoxelData() override;
  bool isAllocated() const override;
  int64_t getMemoryUsage() const override;
  void copyVoxel(int64_t destination, int64_t source) override;
  bool allocVoxels(int64_t n) override;

  // Takes the other grid's size, offsets, strides and all six arrays (when the solver moves its domain); the
  // other grid's arrays are left empty. This grid's preallocated count and solver pointers stay.
  void takeOver(Grid3D& other);

  KYXUtils::KyxArray<float, int64_t, 1, 1> extraFloat;
  KYXUtils::KyxArray<VT, int64_t, 0, 1> destinations;
};
