/*
 * Extends the base grid's storage handling by two more per-voxel arrays, extraFloat and
 * destinations. Each override joins the base version's work with the same work on these two.
 * allocVoxels gives both the voxel count passed to the base, so one index addresses a voxel in all
 * arrays, which copyVoxel relies on.
 */
#include "sim/core/grid/Grid3D.h"

#include <utility>

Grid3D::Grid3D(int* jammedFaces, int* wrapFaces) : BaseGrid3D(jammedFaces, wrapFaces) {}

Grid3D::~Grid3D() = default;

void Grid3D::freeVoxelData() {
  BaseGrid3D::freeVoxelData();
  extraFloat.freeMem();
  destinations.freeMem();
}

bool Grid3D::isAllocated() const {
  return BaseGrid3D::isAllocated() && extraFloat.count > 0 && destinations.count > 0;
}

int64_t Grid3D::getMemoryUsage() const {
  const int64_t count = preallocatedCount != 0 ? int64_t(preallocatedCount) : int64_t(nz) * nx * ny;
  // With both arrays present this adds 16 + 4 = 20 bytes per voxel, so 1000 voxels add 20000 bytes
  // to the base's figure.
  int64_t perVoxel = 0;
  if (destinations.count > 0) perVoxel += int64_t(sizeof(VT));
  if (extraFloat.count > 0) perVoxel += 4;
  return BaseGrid3D::getMemoryUsage() + count * perVoxel;
}

void Grid3D::copyVoxel(int64_t destination, int64_t source) {
  BaseGrid3D::copyVoxel(destination, source);
  extraFloat.data[destination] = extraFloat.data[source];
  destinations.data[destination] = destinations.data[source];
}

bool Grid3D::allocVoxels(int64_t n) {
  if (!BaseGrid3D::allocVoxels(n)) return false;
  // A failure here also drops the base arrays that were just allocated.
  if (!sizeExactly(extraFloat, n) || !sizeExactly(destinations, n)) {
    freeVoxelData();
    return false;
  }
  return true;
}

void Grid3D::takeOver(Grid3D& other) {
  if (&other == this) return;
  nx = other.nx;
  ny = other.ny;
  nz = other.nz;
  for (int i = 0; i < 6; ++i) neighbourOffset[i] = other.neighbourOffset[i];
  strideY = other.strideY;
  strideZ = other.strideZ;
  voxels = std::move(other.voxels);
  floatA = std::move(other.floatA);
  floatB = std::move(other.floatB);
  geomLists = std::move(other.geomLists);
  extraFloat = std::move(other.extraFloat);
  destinations = std::move(other.destinations);
}
