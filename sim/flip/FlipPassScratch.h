// The working arrays of the particle passes that walk the voxel rows (the transfer to the voxels, the velocity
// update, the liquid pair separation), one set per job. The solver keeps them from step to step: once the
// first steps have grown them to the liquid's lines, a step allocates nothing for them.
#pragma once

#include <cstdint>
#include <vector>

struct VoxelGeomData;

namespace FlipPass {

using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));

// A voxel line (x running) of the transfer: the position and velocity of its particles in the lists' order,
// their indices, the start of each voxel's part, and per voxel its list's count, whether it is solid and its
// active record.
struct TransferLine {
  std::vector<Lanes> position, velocity;
  std::vector<int32_t> index;
  std::vector<int32_t> begin, count;
  std::vector<char> solid;
  std::vector<const VoxelGeomData*> record;
};

// A voxel line of the separation: the previous positions of its particles in the search's order, their
// indices, the start of each voxel's part and the bounds of the positions in it, and the bounds of the whole
// line's positions across the line (y, z).
struct SeparationLine {
  std::vector<float> x, y, z;
  std::vector<int32_t> index;
  std::vector<int32_t> begin;
  std::vector<float> low, high;
  float across[4];
};

// What a particle's velocity update needs of one of the 27 voxels around its own: the mask of the neighbour,
// its centre, the three factors its face weights take in turn (1 where none applies, which leaves a weight as
// it is), whether any of them is not 1 on each axis, and its velocity and change by the relaxation.
struct UpdateNeighbour {
  LaneMask axes;
  Lanes centre;
  Lanes factor[3];
  bool scaled[3];
  Lanes now;
  Lanes change;
};

// Neighbour lists held at once by the separation: the moves of that many particles are taken in turn.
constexpr int kChains = 4;

struct Scratch {
  // The transfer's lines of the three slices around a row's, a window of y in each (the line of y, z in place
  // y % window + window * (z % 3)), the first voxel of the line each place holds (-1 for none), and per voxel
  // of the row whether its column of the nine lines around it is vacant, and whether it is shut (a solid
  // voxel or an active record in it).
  std::vector<TransferLine> transfer;
  std::vector<int64_t> transferStart;
  std::vector<char> vacant, shut;
  // The separation's lines of the three slices around a row's, held as the transfer holds its lines (the line
  // of y, z in place y % window + window * (z % 3)), the first voxel of the line each place holds (-1 for
  // none), its pending neighbour lists and the bounds along x of each voxel column.
  std::vector<SeparationLine> separation;
  std::vector<int64_t> separationStart;
  std::vector<int32_t> hits[kChains];
  std::vector<float> columnLow, columnHigh;
  // The velocity update's descriptions of the voxels of its nine lines, and which of them a record binds.
  std::vector<UpdateNeighbour> lineEntries;
  std::vector<char> lineBound;
  // The wet pairs' merge buffer of the jobs' sort: a pair is two particle indices (liquid, wet).
  std::vector<int64_t> pairMerge;
};

}  // namespace FlipPass
