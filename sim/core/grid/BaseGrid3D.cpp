/*
 * Keeps the size, the index offsets and the parallel arrays of a voxel grid in step. Setting the
 * size only records dimensions and offsets; allocation is a separate step after it, either exact
 * or ahead for a larger count. With a preallocation the size may change freely within it; without
 * one, a grid that holds voxels refuses a new size until they are freed.
 */
#include "sim/core/grid/BaseGrid3D.h"

#include <algorithm>

BaseGrid3D::BaseGrid3D(int* jammedFaces, int* wrapFaces)
    : nx(0),
      ny(0),
      nz(0),
      neighbourOffset{0, 0, 0, 0, 0, 0},
      strideY(1),
      strideZ(1),
      preallocatedCount(0),
      jammedFaces(jammedFaces),
      wrapFaces(wrapFaces) {}

BaseGrid3D::~BaseGrid3D() = default;

void BaseGrid3D::freeVoxelData() {
  voxels.freeMem();
  floatA.freeMem();
  floatB.freeMem();
  geomLists.freeMem();
}

bool BaseGrid3D::preallocate(int64_t n) {
  if (preallocatedCount != 0) return false;
  // Zero replaces whatever is allocated: the old arrays go first, and as preallocatedCount stays 0
  // the grid keeps to the rules of an exact allocation.
  if (n == 0) {
    freeVoxelData();
    return allocVoxels(getVoxelCount());
  }
  if (n < 0 || isAllocated() || n < getVoxelCount() || !allocVoxels(n)) return false;
  preallocatedCount = uint64_t(n);
  return true;
}

bool BaseGrid3D::isAllocated() const {
  return voxels.count > 0 && floatA.count > 0 && floatB.count > 0 && geomLists.count > 0;
}

int64_t BaseGrid3D::getMemoryUsage() const {
  const int64_t count = preallocatedCount != 0 ? int64_t(preallocatedCount) : int64_t(nz) * nx * ny;
  int64_t perVoxel = 0;
  if (voxels.count > 0) perVoxel += int64_t(sizeof(BaseVoxel));
  if (floatA.count > 0) perVoxel += 4;
  if (floatB.count > 0) perVoxel += 4;
  return count * perVoxel;
}

bool BaseGrid3D::setGridSize(int sizeX, int sizeY, int sizeZ) {
  if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) return false;
  // A count past the 64-bit range (some 2^21 voxels a side) is no size at all.
  int64_t count = 0;
  if (__builtin_mul_overflow(int64_t(sizeX) * sizeY, int64_t(sizeZ), &count)) return false;
  if (preallocatedCount != 0) {
    if (uint64_t(count) > preallocatedCount) return false;
  } else if (isAllocated()) {
    return false;
  }
  // Nothing is written before this point, so a refused size leaves the old dimensions and offsets
  // intact. For 4 x 3 x 2 voxels the offsets become -1, -4, -12, 1, 4, 12.
  nx = sizeX;
  ny = sizeY;
  nz = sizeZ;
  const int64_t slice = int64_t(sizeX) * sizeY;
  neighbourOffset[0] = -1;
  neighbourOffset[1] = -int64_t(sizeX);
  neighbourOffset[2] = -slice;
  neighbourOffset[3] = 1;
  neighbourOffset[4] = sizeX;
  neighbourOffset[5] = slice;
  strideY = sizeX;
  strideZ = slice;
  return true;
}

void BaseGrid3D::copyVoxel(int64_t destination, int64_t source) {
  voxels.data[destination] = voxels.data[source];
  floatA.data[destination] = floatA.data[source];
  floatB.data[destination] = floatB.data[source];
  // Copying the list head would leave two voxels sharing the same nodes.
  geomLists.data[destination] = nullptr;
}

bool BaseGrid3D::allocVoxels(int64_t n) {
  if (n < 0 || !sizeExactly(voxels, n) || !sizeExactly(floatB, n) || !sizeExactly(floatA, n) ||
      !sizeExactly(geomLists, n)) {
    freeVoxelData();
    return false;
  }
  std::fill(floatA.data, floatA.data + n, 1.0f);
  return true;
}
