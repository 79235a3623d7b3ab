/*
 * Fills a clipped range of cells with starting values, first one array at a time, then the
 * coordinate channels together in one walk over the cells. Each value depends only on the cell's
 * index and the solver's settings, so the result does not depend on how the jobs split the grid.
 */
#include "sim/grid/MTInitCells.h"

#include <algorithm>

#include "sim/grid/FluidCoreGrid.h"

void MTInitCells::doParallelJob(KYXUtils::Job* job) {
  initCellRange(job->begin, job->length);
}

const char* MTInitCells::getName() {
  return "MTInitCells";
}

void MTInitCells::initCellRange(int64_t start, int64_t count) {
  if (solver == nullptr) return;
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const int64_t total = g.getVoxelCount();
  // The part before cell 0 is cut off, not shifted: start -5 with count 20 becomes cells 0 to 14.
  if (start < 0) {
    count += start;
    start = 0;
  }
  const int64_t end = std::min(start + std::max<int64_t>(count, 0), total);
  if (start >= end || g.voxels.count < end) return;

  // Array by array: each pass streams through one block.
  std::fill(g.floatA.data + start, g.floatA.data + end, s.liquidMode() ? 0.0f : 1.0f);
  const BaseVoxel fresh = {FluidCoreGrid::kNewCellFlags, 0.0f, 0.0f, 0.0f};
  std::fill(g.voxels.data + start, g.voxels.data + end, fresh);
  std::fill(g.extraFloat.data + start, g.extraFloat.data + end, 0.0f);
  std::fill(g.destinations.data + start, g.destinations.data + end, VT{0.0f, 0.0f, 0.0f, 0.0f});
  // A fresh cell's discharge is not exactly zero but a tiny value of either sign, repeating every 16 cells.
  float* discharge = g.floatB.data;
  // The half offset keeps every value off zero: index 0 gives -7.5e-18 and index 15 gives 7.5e-18.
  for (int64_t i = start; i < end; ++i) discharge[i] = (float(i & 15) - 7.5f) * 1e-18f;
  for (KYXUtils::KyxArray<float, int64_t>& channel : s.channels) {
    // A channel too short for the range is skipped. Coordinate channels are zeroed here too, so
    // their positions must be written afterwards.
    if (channel.count >= end) std::fill(channel.data + start, channel.data + end, 0.0f);
  }

  // Relative positions into the coordinate channels the solver holds.
  float* targets[9];
  int targetCount = 0;
  auto addTriple = [&](int first) {
    // All three lengths are checked before any pointer is added, so targetCount stays a multiple
    // of 3, as the stepping below needs.
    for (int k = first; k < first + 3; ++k) {
      if (s.channels[k].count < end) return;
    }
    for (int k = first; k < first + 3; ++k) targets[targetCount++] = s.channels[k].data;
  };
  if (s.flags & FluidCoreBase::kKeepWavelet) addTriple(19);
  addTriple(23);
  addTriple(15);
  if (targetCount == 0) return;

  const int64_t nx = g.nx, ny = g.ny;
  const float fnx = float(g.nx), fny = float(g.ny), fnz = float(g.nz);
  // x runs fastest, then y, then z: with nx 4 and ny 3, start 17 is x 1, y 1, z 1.
  int64_t x = start % nx;
  int64_t y = (start / nx) % ny;
  int64_t z = start / (nx * ny);
  float uy = float(y) / fny;
  float uz = float(z) / fnz;
  for (int64_t i = start; i < end; ++i) {
    const float ux = float(x) / fnx;
    for (int t = 0; t < targetCount; t += 3) {
      targets[t][i] = ux;
      targets[t + 1][i] = uy;
      targets[t + 2][i] = uz;
    }
    if (++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
        uz = float(z) / fnz;
      }
      // Follows the wrap of y, so a new layer starts again at 0.
      uy = float(y) / fny;
    }
  }
}
