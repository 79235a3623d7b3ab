// What the viewport voxel preview reads its channels through: fourteen channel handles over a grid of
// nx x ny x nz voxels, the grid's transforms, the reciprocal widths of the threshold ranges, the blackbody
// table and the settings of the current gathering. The cache frame's reader (max/viewport) and the force
// reader (PreviewDataReaderForcesMax) fill it; the gathering jobs only read it.
#pragma once

#include <cstdint>

#include "kyxutils/BlackbodyTable.h"
#include "max/simulator/PreviewSettings.h"
#include "sim/core/grid/GridChannelProxy.h"

class KestrixFrameData;

// One voxel as the preview evaluates it: the colour sums of the channels that pass, an arrow's direction when
// the flag is set, the voxel and how many channels passed.
struct VoxelSample {
  float red, green, blue;
  float dx, dy, dz;
  uint8_t hasDirection;
  int32_t x, y, z;
  int32_t count;
};

class PreviewDataReader {
 public:
  // The handles in their order.
  enum Handle {
    kTemperature,
    kVelocityX,
    kVelocityY,
    kVelocityZ,
    kSpeed,
    kSmoke,
    kFuel,
    kColorR,
    kColorG,
    kColorB,
    kForceX,
    kForceY,
    kForceZ,
    kViscosity,
    kHandleCount
  };
  // The reciprocal range widths in their order.
  enum Width { kWidthTemperature, kWidthSmoke, kWidthViscosity, kWidthFuel, kWidthVelocity, kWidthForces };

  PreviewDataReader();
  virtual ~PreviewDataReader() = default;
  PreviewDataReader(const PreviewDataReader&) = delete;
  PreviewDataReader& operator=(const PreviewDataReader&) = delete;

  // Fills the handles the channel record asks for; false when the channels cannot be had.
  virtual bool prepare(const PreviewChannelParams& params) = 0;
  // The identity of what the reader reads; it seeds the settings stamps of the preview.
  virtual uint64_t getStamp() { return 0; }
  virtual KestrixFrameData* getFrame() { return nullptr; }

  bool holdsData(int handle) const { return channels[handle].allocated && channels[handle].data; }
  // The value of a handle at voxel (x, y, z) of the reader's grid (the handle must hold data); 0 outside the
  // handle's box.
  float valueAt(int handle, int64_t x, int64_t y, int64_t z) const {
    if (const float* d = dense[handle]) return d[(z * ny + y) * nx + x];
    return valueOutsideDense(handle, x, y, z);
  }
  // Temperature, smoke, viscosity, fuel and colour channels add their colours; then forces when shown
  // (velocity is then not looked at), else velocity. The reciprocal widths and the blackbody table must be
  // set.
  VoxelSample evaluateVoxel(int32_t x, int32_t y, int32_t z) const;
  // Notes which handles lie densely over the whole grid, for valueAt; called after the handles change.
  void bindChannels();
  // Stores the reciprocal width 1 / (threshold2 - threshold) of the six ranges of a channel record.
  void setReciprocalWidths(const PreviewChannelParams& params);

  GridChannelProxy<float> channels[kHandleCount];
  int64_t nx = 0, ny = 0, nz = 0;
  // 3 x 4 rows, points as row vectors: p * M + t.
  float objectToGrid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float gridToObject[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // The velocity of the moving grid at voxel p is p * M + t; zero for a grid that stands still.
  float motionVelocity[12] = {};
  float reciprocalWidth[6] = {};
  const KYXUtils::BlackbodyTable* blackbody = nullptr;
  PreviewChannelParams channelParams;
  StreamlineParams streamlineParams;
  PreviewGeneralParams generalParams;
  // Voxel (0, 0, 0) of the reader in the handles' coordinates.
  int32_t gridOrigin[3] = {0, 0, 0};

 private:
  float valueOutsideDense(int handle, int64_t x, int64_t y, int64_t z) const;
  const float* dense[kHandleCount] = {};
};

// The grid axis and voxel level of a section given on an axis of object space.
struct PreviewSection {
  int axis;
  int64_t level;
};
// The section's grid axis is the largest component (the lower index on ties) of the row of the inverse of
// objectToGrid's 3 x 3 part for the given axis; the level is moved by the transform's translation on that
// axis, rounded, and down to a multiple of the stride (remainder of truncating division).
PreviewSection mapSectionToGrid(int stride, const float* objectToGrid, int axis, int level);
// Visits the preview lattice of a stride inside the voxel box [lo, hi) (the lattice starts at lo): every
// stride-th voxel on each axis, z outermost; or, with a section in the general record, the lattice points of
// its slice (mapSectionToGrid), axis 0 walking z then y, axis 1 z then x, axis 2 y then x, and nothing when
// the slice lies outside the box. visit(x, y, z) returns false to stop the walk, which then answers false.
template <class Visit>
bool visitPreviewLattice(int64_t stride, const PreviewGeneralParams& g, const float* objectToGrid,
                         const int64_t* lo, const int64_t* hi, Visit&& visit) {
  if (!g.hasSection()) {
    for (int64_t z = lo[2]; z < hi[2]; z += stride)
      for (int64_t y = lo[1]; y < hi[1]; y += stride)
        for (int64_t x = lo[0]; x < hi[0]; x += stride)
          if (!visit(x, y, z)) return false;
    return true;
  }
  const PreviewSection section = mapSectionToGrid(int(stride), objectToGrid, g.sectionAxis, g.sectionLevel);
  if (section.level < lo[section.axis] || section.level >= hi[section.axis]) return true;
  const int inner = section.axis == 0 ? 1 : 0, outer = section.axis == 2 ? 1 : 2;
  int64_t cell[3];
  cell[section.axis] = section.level;
  for (int64_t b = lo[outer]; b < hi[outer]; b += stride)
    for (int64_t a = lo[inner]; a < hi[inner]; a += stride) {
      cell[inner] = a;
      cell[outer] = b;
      if (!visit(cell[0], cell[1], cell[2])) return false;
    }
  return true;
}
// The inverse of a 3 x 4 row transform: the 3 x 3 inverse through a double-precision determinant and the
// translation -t * M^-1. A singular matrix gives zeros.
void invertPreviewTransform(const float* m, float* out);
// The length of a vector, normalised unless its largest component is 1e18 times its length or more.
void normalisePreviewVector(float* v);
