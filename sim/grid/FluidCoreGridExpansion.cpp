// The grid's growth and shrinkage: expandGrid resizes the grid by whole cell layers per face and keeps the
// content where it was in world space, either inside the preallocated storage (moving cells in place) or by
// re-initialising the core and copying the old content over with a parallel job. The adaptive grid (stage 4
// of the step) traces the cells where the chosen channel holds content, joins the threads' boxes and fits the
// grid to them within the memory and cell limits.
#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <new>

#include "kyxutils/Log.h"
#include "kyxutils/SolveCubic.h"
#include "lmutils/base/SystemUtils.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridSolverParticleSysBase.h"

using KYXUtils::logMessage;

namespace {

// Bits 16 to 21 of a voxel's flags, one for each face of the grid. kSolidMetBits has the same
// value but belongs to the result of moveCellRef, so the two must not be exchanged.
constexpr uint32_t kFaceBits = 0x3f0000;
constexpr int kChannelCount = 26;
// This and the next two constants each name the first of three consecutive channels, one per axis.
constexpr int kOriginX = 15;
constexpr int kWaveletU = 19;
constexpr int kTextureU = 23;
// moveCellRef's bits: no neighbour on a face; a solid met.
constexpr uint32_t kWallBits = 0x3f;
constexpr uint32_t kSolidMetBits = 0x3f0000;
// A shrink of fewer layers than this is ignored, so that the grid does not oscillate by a few cells.
constexpr int32_t kLeastShrink = 6;
// Bounds a trace that circles in a vortex. At half a cell per move it ends after about 250 cells
// of path.
constexpr int kMaxTraceMoves = 500;
constexpr int64_t kMegabyte = int64_t(1) << 20;

// Faces 0 to 2 are the low sides of x, y and z and 3 to 5 the high sides, so 1 gives 4 and 5 gives
// 2.
int opposite(int k) {
  return k < 3 ? k + 3 : k - 3;
}

// The three channels count only together. The separate test for 0 makes an unallocated channel
// fail even when cells is 0.
bool holdsTriple(const KYXUtils::KyxArray<float, int64_t>* channels, int first, int64_t cells) {
  for (int k = first; k < first + 3; ++k) {
    if (channels[k].count < cells || channels[k].count == 0) return false;
  }
  return true;
}

// The upper bound is exclusive: widening an empty box by 7 gives 7 to 8. Clamping to half the int
// range keeps the c + 1 from overflowing.
void widen(int32_t* box, int axis, int64_t v) {
  const int64_t c = std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2);
  box[axis] = int32_t(std::min<int64_t>(box[axis], c));
  box[axis + 3] = int32_t(std::max<int64_t>(box[axis + 3], c + 1));
}

// The bounds are inverted so that the first widen replaces both, and so that a box nobody touched
// can be told by its minimum not being below its maximum.
void emptyBox(int32_t* box) {
  for (int a = 0; a < 3; ++a) {
    box[a] = INT32_MAX;
    box[a + 3] = INT32_MIN;
  }
}

}  // namespace

// Copies the old content, old cell by old cell, into the re-initialised grid.
class FluidCoreGrid::CopyAdaptGridContentMT : public KYXUtils::KyxParallel {
 public:
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "CopyAdaptGridContentMT"; }

  FluidCoreGrid* solver = nullptr;
  // Layers added per face, negative where layers are removed. The first three are also the shift
  // from old to new cell coordinates.
  int32_t d[6] = {};
  Vec3i oldSize = {};
  Vec3i newSize = {};
  Grid3D* oldGrid = nullptr;
  KYXUtils::KyxArray<float, int64_t>* oldChannels = nullptr;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float offset[3] = {};
  bool origin = false;
};

// Runs over a range of old cells. Different old cells land on different new ones, so jobs with
// separate ranges never write the same cell and need no locking.
void FluidCoreGrid::CopyAdaptGridContentMT::doParallelJob(KYXUtils::Job* job) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const Grid3D& o = *oldGrid;
  const bool wavelet = (s.flags & kKeepWavelet) && holdsTriple(s.channels, kWaveletU, g.getVoxelCount());
  const int64_t nx = oldSize.x, ny = oldSize.y;
  const int64_t end = std::min<int64_t>(job->begin + job->length, o.getVoxelCount());
  for (int64_t i = job->begin; i < end; ++i) {
    // The stop flag is polled once in 4096 cells to keep the loop cheap.
    if ((i & 0xfff) == 0 && s.stopFlag.load(std::memory_order_relaxed) != 0) return;
    const int x = int(i % nx) + d[0];
    const int y = int((i / nx) % ny) + d[1];
    const int z = int(i / (nx * ny)) + d[2];
    // As unsigned numbers negative coordinates become huge, so one comparison per axis covers both
    // ends. With d[0] = -2, old column 1 maps to -1 and is dropped.
    if (uint32_t(x) >= uint32_t(newSize.x) || uint32_t(y) >= uint32_t(newSize.y) ||
        uint32_t(z) >= uint32_t(newSize.z))
      continue;
    const int64_t m = x + newSize.x * (int64_t(y) + int64_t(newSize.y) * z);
    g.voxels.data[m] = o.voxels.data[i];
    g.floatA.data[m] = o.floatA.data[i];
    g.floatB.data[m] = o.floatB.data[i];
    g.extraFloat.data[m] = o.extraFloat.data[i];
    g.destinations.data[m] = o.destinations.data[i];
    if (g.geomLists.count > m) g.geomLists.data[m] = nullptr;
    s.updateCellFaceBits({&g, m}, d, {x, y, z}, newSize);
    for (int k = 0; k < kChannelCount; ++k) {
      // A channel is copied only if it exists on both sides; one that initCore has just added
      // keeps its initial values.
      if (s.channels[k].count > m && oldChannels[k].count > i) s.channels[k].data[m] = oldChannels[k].data[i];
    }
    for (int a = 0; a < 3; ++a) {
      // These channels hold positions as fractions of the box, which change when the box does.
      // Growing 10 cells by 2 below and 3 above gives scale 10/15 and offset 2/15, so 0.5 (cell 5)
      // becomes 7/15 (cell 7).
      if (origin) s.channels[kOriginX + a].data[m] = s.channels[kOriginX + a].data[m] * scale[a] + offset[a];
      if (wavelet)
        s.channels[kWaveletU + a].data[m] = s.channels[kWaveletU + a].data[m] * scale[a] + offset[a];
    }
  }
}

void FluidCoreGrid::moveGrid(const int32_t* offsets) {
  if (offsets != nullptr) expandGrid(offsets);
}

// Returns six ints, three minima followed by three maxima. For a synchroniser thread they are
// boxMin running on into boxMax, which is why the assertion below fixes the layout of the record.
// Without such a record the grid's own box serves.
int32_t* FluidCoreGrid::contentBox(int thread) {
  if (synchronizer != nullptr && thread >= 0 && thread < synchronizer->threadData.count) {
    SimThreadSynchronizer::SimThreadData& record = synchronizer->threadData[thread];
    static_assert(sizeof(record.boxMin) == 3 * sizeof(int32_t) &&
                  offsetof(SimThreadSynchronizer::SimThreadData, boxMax) ==
                      offsetof(SimThreadSynchronizer::SimThreadData, boxMin) + 3 * sizeof(int32_t));
    return record.boxMin;
  }
  return ownContentBox;
}

// Takes the layers to add per face, negative to remove. The storage is changed first; only if that
// succeeded are bodies, particles and the cells along the moved faces brought into line with the
// new coordinates.
void FluidCoreGrid::expandGrid(const int32_t d[6]) {
  logMessage(0, "expanding grid %d %d %d %d %d %d.\n", d[0], d[1], d[2], d[3], d[4], d[5]);
  // Copied before the setFaceState calls, so that the walls are put back from the mask as it stood
  // on entry.
  const uint32_t jammed = params.wallMask;
  for (CoreRigidBody* body : rigidBodies) {
    if (body != nullptr) body->freeVoxelData();
  }
  for (int f = 0; f < 6; ++f) setFaceState(f, 2);

  const bool changed = (flags & kPreallocate) ? expandGridPrealloc(d) : expandGridRealloc(d);
  if (stopFlag.load() != 0) return;

  for (int f = 0; f < 6; ++f) setFaceState(f, 1);
  for (int f = 0; f < 6; ++f) {
    if (jammed & (1u << f)) setFaceState(f, 0);
  }
  // Holds the last change only, while expansion sums up the layers over all calls and is what
  // adaptGrid measures its limits against.
  if (changed) {
    for (int f = 0; f < 6; ++f) gridDisplacement[f] = d[f];
  }
  for (int f = 0; f < 6; ++f) expansion[f] += d[f];
  if (!changed) return;

  // The mark stays until adaptGrid clears it at the start of its next run.
  std::atomic_ref<uint32_t>(flags).fetch_or(kGridExpanded, std::memory_order_relaxed);
  for (CoreRigidBody* body : rigidBodies) {
    // Only layers at the low faces shift cell coordinates, so the bodies get the first three
    // amounts. Layers at the high faces move nothing.
    if (body != nullptr) body->onGridMoved(gridDisplacement[0], gridDisplacement[1], gridDisplacement[2], 1);
  }
  for (SimParticleSystemBase* base : particleSystems) {
    if (base == nullptr) continue;
    auto* system = static_cast<GridSolverParticleSysBase*>(base);
    const int64_t count = system->getCount();
    for (int64_t i = 0; i < count; ++i) {
      GridPartStorage* record = system->getRecord(int(i));
      if (record == nullptr) continue;
      // Positions are in cells: with 4 layers added at the low x face, a particle at 10.5 moves to
      // 14.5 and stays where it was in the world.
      for (int a = 0; a < 3; ++a) record->pos[a] += float(d[a]);
    }
  }

  // The neighbours of the resized faces learn whether what lies beyond them is open.
  Grid3D& g = voxelGrid;
  const int32_t n[3] = {g.nx, g.ny, g.nz};
  const int64_t stride[3] = {1, g.strideY, g.strideZ};
  BaseVoxel* voxels = g.voxels.data;
  for (int f = 0; f < 6; ++f) {
    if (d[f] == 0) continue;
    const int axis = f % 3;
    // After a shrink this is the new outermost layer, after growth the outermost old one. With 3
    // layers added at the high face and 20 cells now, the new ones are 17 to 19 and the layer is
    // 16.
    const int64_t layer = d[f] < 0 ? (f < 3 ? 0 : n[axis] - 1) : (f < 3 ? d[f] : int64_t(n[axis]) - d[f] - 1);
    if (layer < 0 || layer >= n[axis]) continue;
    const int a = axis == 0 ? 1 : 0;
    const int b = axis == 2 ? 1 : 2;
    for (int32_t v = 0; v < n[b]; ++v) {
      int64_t c = layer * stride[axis] + v * stride[b];
      for (int32_t u = 0; u < n[a]; ++u, c += stride[a]) {
        const bool solid = isSolid(voxels[c].flags);
        // After a shrink only the cells that are not solid matter, after growth only the solid
        // ones; the rest are passed over.
        if ((d[f] < 0) == solid) continue;
        for (int k = 0; k < 6; ++k) {
          const int64_t m = neighbourOf(g, c, k);
          if (m == c) continue;
          // The bit belongs to the neighbour m and names its side towards c, hence the opposite
          // direction. A neighbour's kInterior is cleared in both cases.
          const uint32_t open = 1u << (kOpenShift + opposite(k));
          if (d[f] < 0) {
            voxels[m].flags = (voxels[m].flags | open) & ~kInterior;
          } else {
            voxels[m].flags &= ~(open | kInterior);
          }
        }
      }
    }
  }

  if (containerWalls != nullptr && containerWalls->coreBody != nullptr) {
    containerWalls->coreBody->attachState = 1;
    containerWalls->interactionWord = -1;
  }
}

// Every check comes before the first write, so a size that is not positive, overflows or exceeds
// the reserved cells returns false with the grid untouched.
bool FluidCoreGrid::expandGridPrealloc(const int32_t d[6]) {
  logMessage(0, "expandGridPrealloc\n");
  Grid3D& g = voxelGrid;
  const Vec3i n = {g.nx, g.ny, g.nz};
  const int64_t m64[3] = {int64_t(n.x) + d[0] + d[3], int64_t(n.y) + d[1] + d[4], int64_t(n.z) + d[2] + d[5]};
  for (int64_t v : m64) {
    if (v <= 0 || v > INT32_MAX) return false;
  }
  int64_t cells;
  if (__builtin_mul_overflow(m64[0], m64[1], &cells) || __builtin_mul_overflow(cells, m64[2], &cells) ||
      cells > allocatedVoxels)
    return false;
  const Vec3i m = {int32_t(m64[0]), int32_t(m64[1]), int32_t(m64[2])};
  // initNewCell reads these amounts to find an added cell's place in the old grid, so they must be
  // set before the cells are filled.
  for (int f = 0; f < 6; ++f) pendingExpansion[f] = d[f];
  // The new grid's strides.
  Grid3D layout(nullptr, nullptr);
  if (!layout.setGridSize(m.x, m.y, m.z))
    logMessage(2, "Critical error, probably Grid3D constructor is buggy\n");

  float scale[3], offset[3];
  const int32_t oldN[3] = {n.x, n.y, n.z};
  const int32_t newN[3] = {m.x, m.y, m.z};
  for (int a = 0; a < 3; ++a) {
    scale[a] = float(oldN[a]) / float(newN[a]);
    offset[a] = float(d[a]) / float(newN[a]);
  }
  const bool origin = holdsTriple(channels, kOriginX, cells);
  const bool wavelet = (flags & kKeepWavelet) && holdsTriple(channels, kWaveletU, cells);
  const int64_t oldSlice = int64_t(n.x) * n.y;
  const int64_t newSlice = int64_t(m.x) * m.y;

  auto moveCell = [&](int64_t I, int64_t J) {
    g.copyVoxel(I, J);
    for (KYXUtils::KyxArray<float, int64_t>& channel : channels) {
      if (channel.count > 0) channel.data[I] = channel.data[J];
    }
  };
  // Must run exactly once for each surviving cell, after its content has arrived at I, because it
  // rescales the values in place.
  auto remapCell = [&](int64_t I, int x, int y, int z) {
    for (int a = 0; a < 3; ++a) {
      if (origin) channels[kOriginX + a].data[I] = channels[kOriginX + a].data[I] * scale[a] + offset[a];
      if (wavelet) channels[kWaveletU + a].data[I] = channels[kWaveletU + a].data[I] * scale[a] + offset[a];
    }
    updateCellFaceBits({&g, I}, d, {x, y, z}, m);
  };
  // The old cell a new one came from, -1 for an added cell.
  auto oldIndexOf = [&](int x, int y, int z) -> int64_t {
    const int ox = x - d[0], oy = y - d[1], oz = z - d[2];
    if (uint32_t(ox) >= uint32_t(n.x) || uint32_t(oy) >= uint32_t(n.y) || uint32_t(oz) >= uint32_t(n.z))
      return -1;
    return ox + int64_t(n.x) * oy + oldSlice * oz;
  };

  // The mapping keeps the order of the cells, so cells that move to a lower index, taken in ascending
  // order, and cells that move to a higher one, taken in descending order, never overwrite a cell that is
  // still to be moved: no copy of the content is needed.
  for (int z = 0; z < m.z; ++z) {
    for (int y = 0; y < m.y; ++y) {
      for (int x = 0; x < m.x; ++x) {
        const int64_t J = oldIndexOf(x, y, z);
        if (J < 0) continue;
        const int64_t I = x + int64_t(m.x) * y + newSlice * z;
        if (I < J) moveCell(I, J);
        // A cell whose index stays the same has nothing to move, but its box fractions and face
        // bits change all the same. The second pass leaves it out, so it is remapped once.
        if (I <= J) remapCell(I, x, y, z);
      }
    }
  }
  for (int z = m.z - 1; z >= 0; --z) {
    for (int y = m.y - 1; y >= 0; --y) {
      for (int x = m.x - 1; x >= 0; --x) {
        const int64_t J = oldIndexOf(x, y, z);
        const int64_t I = x + int64_t(m.x) * y + newSlice * z;
        // Added cells are filled only in this pass. Their slot may have held old content, but by
        // now that has moved down in the first pass or up earlier in this one.
        if (J < 0) {
          initNewCell({&g, I}, x, y, z, m);
        } else if (J < I) {
          moveCell(I, J);
          remapCell(I, x, y, z);
        }
      }
    }
  }

  // The threads' ranges were cut for the old number of cells and have to be divided anew.
  if (synchronizer != nullptr && synchronizer->threadData.count > 0)
    splitWorkRange(cells, synchronizer->threadData.data, synchronizer->threadData.count);
  // The new size is set last, because initNewCell still asks getGridSize for the old one.
  return g.setGridSize(m.x, m.y, m.z);
}

// The old storage is kept alive beside the new one until the copy is done, so for a while both
// take up memory.
bool FluidCoreGrid::expandGridRealloc(const int32_t d[6]) {
  logMessage(0, "expandGridRealloc\n");
  const Vec3i n = getGridSize();
  const int64_t m64[3] = {int64_t(n.x) + d[0] + d[3], int64_t(n.y) + d[1] + d[4], int64_t(n.z) + d[2] + d[5]};
  for (int64_t v : m64) {
    if (v <= 0 || v > INT32_MAX) return false;
  }
  const Vec3i m = {int32_t(m64[0]), int32_t(m64[1]), int32_t(m64[2])};

  // The lists are dropped before the old grid is taken over; CopyAdaptGridContentMT gives each
  // copied cell an empty one.
  voxelGrid.geomLists.freeMem();
  Grid3D old(nullptr, nullptr);
  old.takeOver(voxelGrid);
  KYXUtils::KyxArray<float, int64_t> oldChannels[kChannelCount];
  for (int k = 0; k < kChannelCount; ++k) {
    // Moving the arrays out keeps the old values reachable while initCore builds the channels for
    // the new size.
    oldChannels[k] = std::move(channels[k]);
    channelScratch[k].freeMem();
  }
  for (KYXUtils::KyxArray<float, int64_t>& aux : waveletAux) aux.freeMem();

  bool result = false;
  if (initCore(m.x, m.y, m.z, channelMask) && stopFlag.load() == 0 && !(flags & kOutOfMemory)) {
    CopyAdaptGridContentMT job;
    job.solver = this;
    for (int f = 0; f < 6; ++f) job.d[f] = d[f];
    job.oldSize = n;
    job.newSize = m;
    job.oldGrid = &old;
    job.oldChannels = oldChannels;
    const int32_t oldN[3] = {n.x, n.y, n.z};
    const int32_t newN[3] = {m.x, m.y, m.z};
    for (int a = 0; a < 3; ++a) {
      job.scale[a] = float(oldN[a]) / float(newN[a]);
      job.offset[a] = float(d[a]) / float(newN[a]);
    }
    const int64_t cells = getVoxelCount();
    if (synchronizer != nullptr && synchronizer->threadData.count > 0)
      splitWorkRange(cells, synchronizer->threadData.data, synchronizer->threadData.count);
    job.origin = holdsTriple(channels, kOriginX, cells);
    const int threads = synchronizer != nullptr ? getSimThreadCount() : threadCount;
    job.createJobs(jobSet, threads > 0 ? threads : -1,
                   synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                   synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
    // The range is that of the old cells, not the new ones. Added cells are not visited and keep
    // what initCore gave them.
    job.distributeRange(old.getVoxelCount());
    job.run(0, nullptr);
    result = true;
  }
  // Reached on success and failure alike, so the old voxels are released in both cases.
  old.freeVoxelData();
  return result;
}

// Expects the cell's content already in place and c in the new grid's coordinates. Growing faces
// are handled through the old face bits, shrinking ones through the new position, since there the
// cell may have become a border cell only now.
void FluidCoreGrid::updateCellFaceBits(const GridVoxelRef& cell, const int32_t d[6], const Vec3i& c,
                                       const Vec3i& size) {
  uint32_t f = cell.grid->voxels.data[cell.index].flags;
  // A cell that lay on a face that grows now has an added cell beyond it, so that side is marked
  // open before the face bits are dropped.
  if (f & kFaceBits) {
    for (int face = 0; face < 6; ++face) {
      if (d[face] > 0 && (f & (1u << (kFaceShift + face)))) f |= 1u << (kOpenShift + face);
    }
  }
  f &= ~kFaceBits;
  int faces[3];
  // At most one face per axis. On an axis of a single cell the low face wins.
  faces[0] = c.x == 0 ? 0 : c.x == size.x - 1 ? 3 : -1;
  faces[1] = c.y == 0 ? 1 : c.y == size.y - 1 ? 4 : -1;
  faces[2] = c.z == 0 ? 2 : c.z == size.z - 1 ? 5 : -1;
  for (int face : faces) {
    // Only a face that lost layers and is not a wall changes here; at the others the open bits
    // stay as they were.
    if (face < 0 || d[face] >= 0 || (params.wallMask & (1u << face))) continue;
    if (isSolid(f)) {
      f &= ~(1u << (kOpenShift + face));
    } else {
      f |= 1u << (kOpenShift + face);
    }
  }
  cell.grid->voxels.data[cell.index].flags = f;
}

// Must run before the grid takes its new size, as the texture channels are derived from the old
// one.
void FluidCoreGrid::initNewCell(const GridVoxelRef& cell, int x, int y, int z, const Vec3i& size) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  g.voxels.data[i] = {kNewCellFlags, 0.0f, 0.0f, 0.0f};
  g.floatA.data[i] = liquidMode() ? 0.0f : 1.0f;
  // A tiny value that differs between neighbouring cells and is never exactly zero: index 3 gives
  // -4.5e-18. Over 16 consecutive cells the values cancel out.
  g.floatB.data[i] = (float(i & 15) - 7.5f) * 1e-18f;
  if (g.geomLists.count > i) g.geomLists.data[i] = nullptr;
  g.extraFloat.data[i] = 0.0f;
  g.destinations.data[i] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (KYXUtils::KyxArray<float, int64_t>& channel : channels) {
    if (channel.count > i) channel.data[i] = 0.0f;
  }
  if (holdsTriple(channels, kTextureU, i + 1)) {
    // Box-relative to the grid before this expansion, whose totals gridBoxRatio still holds: the cell's
    // place in the old grid's coordinates.
    const Vec3i old = getGridSize();
    LmUtils::Vector r;
    gridBoxRatio(
        &r, {float(x - pendingExpansion[0]), float(y - pendingExpansion[1]), float(z - pendingExpansion[2])},
        {float(old.x), float(old.y), float(old.z)});
    channels[kTextureU].data[i] = r.x;
    channels[kTextureU + 1].data[i] = r.y;
    channels[kTextureU + 2].data[i] = r.z;
  }
  // Continues the scale that remapCell gives to moved cells: a cell that held its own place, old x
  // / old size, ends up at new x / new size, so there is no jump at the seam.
  const float u[3] = {float(x) / float(size.x), float(y) / float(size.y), float(z) / float(size.z)};
  if ((flags & kKeepWavelet) && holdsTriple(channels, kWaveletU, i + 1)) {
    for (int a = 0; a < 3; ++a) channels[kWaveletU + a].data[i] = u[a];
  }
  if (holdsTriple(channels, kOriginX, i + 1)) {
    for (int a = 0; a < 3; ++a) channels[kOriginX + a].data[i] = u[a];
  }
}

// Called by every thread. Each one traces its share of the cells into its own box, and after
// syncPhase a single thread joins the boxes and resizes the grid.
void FluidCoreGrid::adaptGrid(int t) {
  if (t <= 0) clearFlags(kGridExpanded);
  const int channel = params.adaptive;
  if (channel == 0 || (params.wrapMask & 7u) == 7u) return;

  Grid3D& g = voxelGrid;
  const float threshold = params.adaptiveThreshold;
  // In this case content is what lies below the threshold, not above it: with a threshold of 250,
  // a value of 240 is active and 260 is not.
  const bool coldCounts = channel == 1 && !liquidMode() && threshold < 300.0f;
  // Looking two steps ahead makes the grid grow before the content reaches its edge.
  const float duration = 2.0f * dt;
  int64_t begin, end;
  getThreadCells(t, &begin, &end);
  if (begin < end) {
    const int64_t nx = g.nx, ny = g.ny;
    const int lastX = g.nx - 1, lastY = g.ny - 1, lastZ = g.nz - 1;
    // Row by row: rows and columns on the half-resolution lattice plus the last layer of each axis.
    int64_t row = begin / nx;
    for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++row) {
      const int y = int(row % ny), z = int(row / ny);
      const int64_t rowStart = row * nx;
      const int64_t rowEnd = std::min(rowStart + nx, end);
      // The last layer is added because an even lattice misses it when its index is odd: with
      // lastY = 9 the rows are 0, 2, 4, 6, 8 and 9.
      if (((y & 1) == 0 || y == lastY) && ((z & 1) == 0 || z == lastZ)) {
        // The first lattice column at or after the range's start in this row.
        int64_t x = (i - rowStart + 1) & ~int64_t(1);
        // Rounding up to an even column can step past the row's end, as from 9 to 10 with lastX =
        // 9. Columns count from the row's start, so threads that share a row keep to the same
        // lattice.
        if (x > lastX) x = lastX;
        for (; x >= i - rowStart && rowStart + x < rowEnd;) {
          const int64_t cell = rowStart + x;
          float v[3] = {0.0f, 0.0f, 0.0f};
          getVoxelChannel(cell, channel, v);
          const bool active = coldCounts ? v[0] < threshold : v[0] >= threshold;
          if (active) traceAdaptiveCell({&g, cell}, t, duration);
          if (x == lastX) break;
          x = x + 2 > lastX ? lastX : x + 2;
        }
      }
      i = rowEnd;
    }
  }
  // All boxes must be complete before they are joined, and no thread may still be reading cells
  // when the grid is resized.
  if (syncPhase() != 0 || t > 0) return;

  int32_t box[6];
  emptyBox(box);
  const int threads =
      synchronizer != nullptr && synchronizer->threadData.count > 0 ? synchronizer->threadData.count : 0;
  for (int k = -1; k < threads; ++k) {
    // Thread -1 (no synchroniser) and the threads of the synchroniser.
    int32_t* b = k < 0 ? ownContentBox : contentBox(k);
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], b[a]);
      box[a + 3] = std::max(box[a + 3], b[a + 3]);
    }
    // Emptied after reading, so that the next step starts without the content of this one.
    emptyBox(b);
  }

  const Vec3i size = getGridSize();
  const int32_t n[3] = {size.x, size.y, size.z};
  const uint32_t f = loadFlags();
  const bool onlyExpand = (f & kOnlyExpand) != 0;
  int64_t content[6];
  if (box[0] < box[3] && box[1] < box[4] && box[2] < box[5]) {
    for (int a = 0; a < 3; ++a) {
      content[a] = int64_t(box[a]) - params.adaptiveMargin;
      content[a + 3] = int64_t(box[a + 3]) + params.adaptiveMargin;
    }
  } else if (!onlyExpand) {
    // No content was found: every layer added or removed so far is taken back, which returns the
    // grid to its starting size.
    int32_t back[6];
    bool any = false;
    for (int k = 0; k < 6; ++k) {
      back[k] = -expansion[k];
      any = any || back[k] != 0;
    }
    if (any) expandGrid(back);
    return;
  } else {
    // With nothing found and shrinking forbidden, the present grid counts as the content, so every
    // amount comes out as zero.
    for (int a = 0; a < 3; ++a) {
      content[a] = 0;
      content[a + 3] = n[a];
    }
  }

  int64_t d[6];
  for (int k = 0; k < 6; ++k) {
    const int a = k % 3;
    d[k] = 0;
    if (n[a] <= 1 || ((params.wallMask | params.wrapMask) & (1u << k))) continue;
    // Positive means growth. On 64 cells, content from -4 to 70 asks for 4 layers below and 6
    // above, while content starting at 10 asks for 10 to be removed.
    d[k] = k < 3 ? -content[a] : content[k] - n[a];
    if (d[k] > -kLeastShrink && d[k] < 0) d[k] = 0;
    if (onlyExpand) {
      d[k] = std::max<int64_t>(d[k], 0);
    } else if ((f & kNeverBelowStartGrid) && expansion[k] + d[k] < 0) {
      // Takes away no more than was added: with 3 layers added so far, a wish for -8 becomes -3.
      d[k] = -int64_t(expansion[k]);
    }
  }
  auto newSizeOf = [&](Vec3i* out) {
    int64_t v[3];
    for (int a = 0; a < 3; ++a) v[a] = std::clamp<int64_t>(int64_t(n[a]) + d[a] + d[a + 3], 0, INT32_MAX);
    *out = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2])};
  };
  Vec3i wanted;
  newSizeOf(&wanted);
  const int64_t cells = int64_t(wanted.x) * wanted.y * wanted.z;

  // A limit of 0 cells is a limit too ("limit" 0 by cells): it shrinks the request to nothing.
  uint64_t limit = 0;
  bool limited = false;
  if (!(f & kPreallocate)) {
    const int64_t available = std::max<int64_t>(LmUtils::getAvailableMemoryMB(), 0);
    const int64_t physical = std::max<int64_t>(LmUtils::getTotalPhysicalMemoryMB(), 0) * kMegabyte;
    logMessage(0, "adapt cond freemem:%lldMB cells:%lld\n", static_cast<long long>(available),
               static_cast<long long>(cells));
    // Shrinking or keeping the size is not held up by either limit.
    if (cells > getVoxelCount()) {
      if (params.memoryLimitKind == 1) {
        const int64_t percentFree = physical > 0 ? (available * 100 * kMegabyte) / physical : 0;
        // The limit is the percentage of physical memory that may be in use: with 80, the branch
        // is taken when less than 20 percent is free.
        if (percentFree < 100 - params.memoryLimit) {
          logMessage(1, "mem limit hit!\n");
          const double allowance = double(available) * double(kMegabyte) -
                                   (1.0 - double(params.memoryLimit) * 0.01) * double(physical);
          // Nothing is left to hand out, so the grid keeps its size for this step, including faces
          // that could have shrunk.
          if (allowance <= 0.0) return;
          // What the allowance holds beside the cells the grid reserves now.
          const int64_t perCell = std::max<int64_t>(
              bytesPerCell(channelMask, params.advectionType, liquidMode() && !(f & kResimParticlesOnly)), 1);
          limit = uint64_t(std::max<int64_t>(allocatedVoxels, 0)) + uint64_t(allowance / double(perCell));
          limited = true;
        }
      } else if (params.memoryLimitKind == 2) {
        // Here memoryLimit counts millions of cells, so 5 allows 5000000. The inner minimum keeps
        // the multiplication from overflowing.
        const int64_t most =
            params.memoryLimit > 0 ? std::min<int64_t>(params.memoryLimit, INT64_MAX / 1000000) * 1000000 : 0;
        if (cells > most) {
          logMessage(1, "cells limit hit!\n");
          limit = uint64_t(most);
          limited = true;
        }
      }
    }
  } else if (cells > allocatedVoxels) {
    logMessage(1, "Preallocation limit reached! %lld requested, %lld available\n",
               static_cast<long long>(cells), static_cast<long long>(allocatedVoxels));
    limit = uint64_t(allocatedVoxels);
    limited = true;
  }

  int32_t amounts[6];
  bool any = false;
  for (int k = 0; k < 6; ++k) {
    amounts[k] = int32_t(std::clamp<int64_t>(d[k], INT32_MIN, INT32_MAX));
    any = any || amounts[k] != 0;
  }
  if (!any) return;
  if (limited) limitExpansionToCells(size, amounts, wanted, limit);
  any = false;
  for (int k = 0; k < 6; ++k) {
    const int64_t most = int64_t(params.expansionLimits[k]) - expansion[k];
    // The limit applies to the sum over all calls: with 20 layers added, a limit of 24 and 10
    // wanted, 4 remain. This can only lower an amount, so the cell limit applied before it still
    // holds.
    if (int64_t(expansion[k]) + amounts[k] > params.expansionLimits[k])
      amounts[k] = int32_t(std::clamp<int64_t>(most, INT32_MIN, INT32_MAX));
    any = any || amounts[k] != 0;
  }
  if (!any) return;
  for (int k = 0; k < 6; ++k) d[k] = amounts[k];
  newSizeOf(&wanted);
  logMessage(0, "new adapt size %d %d %d\n", wanted.x, wanted.y, wanted.z);
  expandGrid(amounts);
}

// Scales all six amounts by one factor h, so that the grid keeps the proportions of the request. h
// solves (n0 + h D0)(n1 + h D1)(n2 + h D2) = limit, which is multiplied out into a cubic. For 100
// cells per axis, 100 more wanted on each and a limit of 3375000, h is 0.5, as 150 cubed is the
// limit.
void FluidCoreGrid::limitExpansionToCells(const Vec3i& size, int32_t d[6], Vec3i& newSize, uint64_t limit) {
  const double n[3] = {double(size.x), double(size.y), double(size.z)};
  const double D[3] = {double(d[0]) + d[3], double(d[1]) + d[4], double(d[2]) + d[5]};
  const double a = D[0] * D[1] * D[2];
  const double b = n[0] * D[1] * D[2] + n[1] * D[0] * D[2] + n[2] * D[0] * D[1];
  const double c = n[0] * n[1] * D[2] + n[1] * n[2] * D[0] + n[0] * n[2] * D[1];
  const double e = n[0] * n[1] * n[2] - double(limit);
  std::complex<double> roots[3];
  KYXUtils::solveCubic(a, b, c, e, roots);
  double h = 0.0;
  for (const std::complex<double>& root : roots) {
    // Rounding can leave a tiny imaginary part on a real root, so the test is relative to the
    // root's size rather than against zero.
    if (std::fabs(root.imag()) > 1e-9 * std::max(1.0, std::fabs(root.real()))) continue;
    const double r = root.real();
    // The largest factor between 0 and 1 keeps the most of the request. If there is none, h stays
    // 0 and all amounts become 0.
    if (r > 0.0 && r < 1.0 && r > h) h = r;
  }
  // Rounding down gives growth fewer layers and shrinkage more: 2.5 becomes 2 and -2.5 becomes -3,
  // so rounding never adds cells.
  for (int k = 0; k < 6; ++k) d[k] = int32_t(std::floor(double(d[k]) * h));
  newSize = {size.x + d[0] + d[3], size.y + d[1] + d[4], size.z + d[2] + d[5]};
}

// Follows the flow from one active cell for the time T in moves of half a cell, then widens the
// thread's box by the start cell and the end point. The path between them is not recorded.
void FluidCoreGrid::traceAdaptiveCell(const GridVoxelRef& cell, int t, float T) {
  if (T == 0.0f) return;
  const BaseVoxel* voxels = voxelGrid.voxels.data;
  auto length = [](const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  const BaseVoxel& start = voxels[cell.index];
  const float startV[3] = {start.vx, start.vy, start.vz};
  float s = length(startV);
  float p[3] = {0.0f, 0.0f, 0.0f};
  GridVoxelRef current = cell;
  float e[3];
  int moves = 0;
  auto endAt = [&](const GridVoxelRef& at) {
    const Vec3i c = getVoxelCoords(at.index);
    e[0] = float(c.x) + p[0];
    e[1] = float(c.y) + p[1];
    e[2] = float(c.z) + p[2];
  };
  for (;;) {
    const BaseVoxel& here = voxels[current.index];
    const float v[3] = {here.vx, here.vy, here.vz};
    const float speed = length(v);
    // The direction comes from the local velocity, but the speed follows it slowly: at s = 10 and
    // a local speed of 2, s becomes 9.6. Content thus coasts through slow cells instead of
    // stopping at once.
    s = 0.05f * speed + 0.95f * s;
    // Scales v to the speed s over the remaining time; an almost resting cell is left unscaled to
    // avoid dividing by zero.
    const float k = speed <= 1e-12f ? T : s / speed * T;
    float w[3] = {v[0] * k, v[1] * k, v[2] * k};
    const float wl = length(w);
    // Less than half a cell is left, so the rest is added in one go. The negated test also ends
    // the trace when the length is NaN.
    if (!(wl >= 0.5f)) {
      for (int a = 0; a < 3; ++a) p[a] += w[a];
      endAt(current);
      break;
    }
    const float step = 0.5f / wl;
    for (int a = 0; a < 3; ++a) p[a] += w[a] * step;
    T *= 1.0f - step;
    // Brings current and p to the cell the point has entered. A result of 0 means it met neither a
    // face without neighbour nor a solid, and the trace goes on.
    const uint32_t bits = moveCellRef(current, p, current, false);
    if (bits == 0) {
      if (++moves <= kMaxTraceMoves) continue;
      endAt(current);
      break;
    }
    const BaseVoxel& reached = voxels[current.index];
    const float reachedSpeed2 = reached.vx * reached.vx + reached.vy * reached.vy + reached.vz * reached.vz;
    endAt(current);
    // If a solid was met as well, the content counts as leaving only when the cell reached is
    // still moving; otherwise the trace ends here.
    if ((bits & kWallBits) && (!(bits & kSolidMetBits) || reachedSpeed2 > 0.001f)) {
      // The content leaves the grid: continue in a straight line with the last velocity.
      for (;;) {
        // Beyond the grid there is no velocity to read, so the speed fades by 5 percent per half
        // cell and the end point falls short of a path at constant speed.
        s *= 0.95f;
        const float f = speed <= 1e-12f ? T : s / speed * T;
        for (int a = 0; a < 3; ++a) w[a] = v[a] * f;
        const float l = length(w);
        if (!(l >= 0.5f)) break;
        const float part = 0.5f / l;
        for (int a = 0; a < 3; ++a) e[a] += w[a] * part;
        T *= 1.0f - part;
      }
      for (int a = 0; a < 3; ++a) e[a] += w[a];
    }
    break;
  }

  int32_t* box = contentBox(t);
  const Vec3i c = getVoxelCoords(cell.index);
  const int start3[3] = {c.x, c.y, c.z};
  for (int a = 0; a < 3; ++a) {
    widen(box, a, start3[a]);
    // An end point that is infinite or NaN is ignored, and on that axis only the start cell
    // counts.
    if (!std::isfinite(e[a])) continue;
    // Clamped while still a floating-point number, since converting a value out of range to an
    // integer is undefined.
    const double end = std::clamp(double(e[a]), double(INT32_MIN / 2), double(INT32_MAX / 2));
    widen(box, a, int64_t(std::floor(end)));
    // Both neighbours of a fractional end are taken in: 12.3 widens by 12 and 13, which reaches up
    // to the exclusive bound 14.
    widen(box, a, int64_t(std::ceil(end)));
  }
}
