/*
 * Adds a vector and a half-cell record per voxel to the base grid's storage, sized together in
 * allocVoxels. The particle links are not per voxel: allocVoxels and isAllocated leave them out,
 * while freeVoxelData releases them too.
 */
#include "sim/core/grid/Grid3DFLIP.h"

Grid3DFLIP::Grid3DFLIP(int* jammedFaces, int* wrapFaces) : BaseGrid3D(jammedFaces, wrapFaces) {}

Grid3DFLIP::~Grid3DFLIP() = default;

void Grid3DFLIP::freeVoxelData() {
  BaseGrid3D::freeVoxelData();
  vectors.freeMem();
  halfCells.freeMem();
  particleLinks.freeMem();
}

bool Grid3DFLIP::isAllocated() const {
  return BaseGrid3D::isAllocated() && vectors.count > 0 && halfCells.count > 0;
}

int64_t Grid3DFLIP::getMemoryUsage() const {
  const int64_t count = preallocatedCount != 0 ? int64_t(preallocatedCount) : int64_t(nz) * nx * ny;
  const int64_t arrays = (vectors.count > 0 ? 1 : 0) + (halfCells.count > 0 ? 1 : 0);
  // Both records take 12 bytes, so 1000 voxels with both arrays add 24000 bytes.
  return BaseGrid3D::getMemoryUsage() + count * 12 * arrays;
}

void Grid3DFLIP::copyVoxel(int64_t destination, int64_t source) {
  BaseGrid3D::copyVoxel(destination, source);
  vectors.data[destination] = vectors.data[source];
  // The list head is copied, not the list.
  halfCells.data[destination] = halfCells.data[source];
}

bool Grid3DFLIP::allocVoxels(int64_t n) {
  if (!BaseGrid3D::allocVoxels(n)) return false;
  if (!sizeExactly(vectors, n) || !sizeExactly(halfCells, n)) {
    freeVoxelData();
    return false;
  }
  return true;
}
