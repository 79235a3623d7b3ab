// The voxel grid every solver keeps its domain in: nx by ny by nz cells stored as parallel per-voxel arrays
// (structure of arrays), voxel i = x + y * nx + z * nx * ny. Indices, strides and neighbour offsets are
// 64-bit so that grids of more than 2^31 voxels (or with nx * ny beyond 2^31) are addressable.
//
// A grid is sized first, then either allocated exactly or preallocated for a larger count; a preallocated grid
// may later take any size that fits without reallocating.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

struct VoxelGeomData;

// The voxel record shared by both solvers: the flag word and the velocity; the solvers define the flags.
struct BaseVoxel {
  uint32_t flags;
  float vx, vy, vz;
};
static_assert(sizeof(BaseVoxel) == 16);

// One node of a voxel's list of rigid-body geometry: the body's record in this voxel and the next node.
struct VoxelGeomList {
  VoxelGeomData* data;
  VoxelGeomList* next;
};
static_assert(sizeof(VoxelGeomList) == 16);

class BaseGrid3D {
 public:
  // The two pointers belong to the solver that holds the grid (its jammed-face and wrap-face words); the grid
  // keeps them for that solver's code and never reads them.
  BaseGrid3D(int* jammedFaces, int* wrapFaces);
  virtual ~BaseGrid3D();

  // Frees every per-voxel array (count, capacity 0, data null).
  virtual void freeVoxelData();
  // Allocates n voxels ahead of use so that later sizes up to n need no reallocation; 0 allocates exactly
  // the current size and records nothing. Refused when a preallocation exists, when voxels are allocated
  // (n > 0), when n is below the current voxel count, or when allocation fails.
  virtual bool preallocate(int64_t n);
  // True when every per-voxel array holds at least one element.
  virtual bool isAllocated() const;
  // Bytes per voxel of the allocated arrays times the voxel count (the preallocated count when set); the
  // geometry lists are not counted.
  virtual int64_t getMemoryUsage() const;
  // Refused for a dimension of 0 or less, for a size beyond the preallocated count, or, without
  // preallocation, while voxels are allocated. Sets the neighbour offsets and strides.
  virtual bool setGridSize(int sizeX, int sizeY, int sizeZ);
  // Copies one voxel's record and floats; the destination's geometry list becomes empty.
  virtual void copyVoxel(int64_t destination, int64_t source);
  // Sizes every per-voxel array exactly to n; float field A is set to 1.0, the others read as zero. On
  // failure everything is freed (through freeVoxelData, so subclasses free theirs too) and false returned.
  virtual bool allocVoxels(int64_t n);

  int64_t getVoxelCount() const { return int64_t(nx) * ny * nz; }

  int32_t nx, ny, nz;
  // Index offsets to the face neighbours in the order -x, -y, -z, +x, +y, +z.
  int64_t neighbourOffset[6];
  int64_t strideY;
  int64_t strideZ;
  uint64_t preallocatedCount;
  int* jammedFaces;
  int* wrapFaces;
  KYXUtils::KyxArray<BaseVoxel, int64_t, 1, 1> voxels;
  KYXUtils::KyxArray<float, int64_t, 0, 1> floatA;
  KYXUtils::KyxArray<float, int64_t, 1, 1> floatB;
  KYXUtils::KyxArray<VoxelGeomList*, int64_t, 1, 1> geomLists;

 protected:
  // Sizes one array exactly to n elements; new elements come zeroed from zero-filling arrays.
  template <class Array>
  static bool sizeExactly(Array& array, int64_t n) {
    return array.setSize(n, nullptr, true);
  }
};
