/*
 * Keeps the grid and particle state of the liquid solver: it builds the voxel grid, turns cell
 * addresses into voxels, counts solid marks, applies outside forces and regrows the grid. Callers
 * speak in cells while the arrays hold voxels two cells wide, and voxelOfCell joins the two.
 * initCore allocates the grid, fills it in parallel, then flags the outer faces and closes the
 * walls, in that order. expandGrid takes the bodies out, shifts the particles, frees the grid and
 * goes through initCore again. A failed grid allocation ends in outOfMemoryStop, which stops the
 * solver.
 */
#include "sim/flip/FluidCoreFLIP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/flip/FlipCoupledBody.h"

using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// The solver constructed last. It is atomic because construction, destruction and lookup may
// happen on different threads.
std::atomic<FluidCoreFLIP*> currentFLIPSolver{nullptr};

}  // namespace

// Initialises the voxels of its range.
class MTInitVoxelsFLIP : public KYXUtils::KyxParallel {
 public:
  explicit MTInitVoxelsFLIP(FluidCoreFLIP* solverArg) : solver(solverArg) {}
  const char* getName() override { return "MTInitVoxelsFLIP"; }
  void doParallelJob(KYXUtils::Job* job) override { solver->initVoxels(job->begin, job->end - job->begin); }
  FluidCoreFLIP* solver;
};

FluidCoreFLIP::FluidCoreFLIP(SimThreadSynchronizer* synchronizerArg)
    : FluidCoreBase(synchronizerArg, 2.0f, kFlipSolver),
      KYXUtils::KyxParallel(nullptr),
      stepFlags(0),
      voxelNeighbourOffsets{},
      bodyFillRequest(0),
      voxelCounts{},
      cellCounts{},
      flipGrid(reinterpret_cast<int*>(&params.wallMask), reinterpret_cast<int*>(&params.wrapMask)),
      unionSystem(this),
      liquid(this),
      wetMap(this),
      foam(this),
      splash(this),
      mist(this),
      boundSystem(nullptr) {
  unionSystem.clear();
  unionSystem.memberCount = 0;
  currentFLIPSolver.store(this);
  // The base works through pointers to members of this object, the grid here and the particle
  // systems below, so the destructor has to take both back before the members die.
  grid = &flipGrid;
  particleSystems.append(&liquid);
  particleSystems.append(&foam);
  particleSystems.append(&splash);
  particleSystems.append(&mist);
  particleSystems.append(&wetMap);
}

FluidCoreFLIP::~FluidCoreFLIP() {
  releaseJobs();
  for (CoreRigidBody* body : rigidBodies) {
    if (body == nullptr) continue;
    SceneRigidBody* scene = body->sceneBody;
    // A scene body already flagged as deleted is not called any more; the core body is deleted in
    // either case.
    if (scene != nullptr && !(scene->flags & SceneRigidBody::kDeleted)) scene->detach();
    if (containerWalls != nullptr && containerWalls->coreBody == body) containerWalls->coreBody = nullptr;
    delete body;
  }
  rigidBodies.freeMem();
  for (auto* list : homogenizeLists) delete list;
  flipGrid.freeVoxelData();
  scratch.freeMem();
  // The systems are members: the base must not reach them once they are gone.
  particleSystems.freeMem();
  KYXUtils::safeDelete(initVoxelsJob);
  grid = nullptr;
  FluidCoreFLIP* self = this;
  // Clears the global pointer only while it still names this solver: if a newer one was
  // constructed in the meantime, the exchange fails and the newer one stays current.
  currentFLIPSolver.compare_exchange_strong(self, nullptr);
}

FluidCoreFLIP* FluidCoreFLIP::getCurrentFLIPSolver() {
  return currentFLIPSolver.load();
}

// The synchronizer's thread count goes before the solver's own. Without a positive count the
// answer is -1, which is passed on to the job set-up; getDefaultThreadCount turns it into 1.
int FluidCoreFLIP::simulationThreads() const {
  const int threads = synchronizer != nullptr ? int(synchronizer->threadData.count) : threadCount;
  return threads > 0 ? threads : -1;
}

int FluidCoreFLIP::getDefaultThreadCount() {
  const int threads = simulationThreads();
  return threads > 0 ? threads : 1;
}

Vec3i FluidCoreFLIP::getGridSize() {
  return {cellCounts[0], cellCounts[1], cellCounts[2]};
}

// Coordinates of a cell, despite the name. In a grid of 10 x 8 x 6 cells, index 95 gives x = 5, y
// = 9 % 8 = 1 and z = 95 / 80 = 1.
Vec3i FluidCoreFLIP::getVoxelCoords(int64_t index) {
  const int64_t nx = cellCounts[0], ny = cellCounts[1];
  if (nx <= 0 || ny <= 0) return {0, 0, 0};
  return {int32_t(index % nx), int32_t((index / nx) % ny), int32_t(index / (nx * ny))};
}

int64_t FluidCoreFLIP::getVoxelIndex(int x, int y, int z) {
  return int64_t(x) + (int64_t(y) + int64_t(z) * cellCounts[1]) * cellCounts[0];
}

// Halves each cell coordinate and joins them with the voxel strides, which can be one more than
// half the cell counts. With 10 x 8 x 6 cells and 5 x 4 x 3 voxels, cell 195 is (5, 3, 2), so
// voxel (2, 1, 1), index 2 + (1 + 4) * 5 = 27. The index is not checked against the grid; callers
// do that.
int64_t FluidCoreFLIP::voxelOfCell(int64_t cellIndex) const {
  const int64_t nx = cellCounts[0], ny = cellCounts[1];
  if (nx <= 0 || ny <= 0) return 0;
  const int64_t x = cellIndex % nx, y = (cellIndex / nx) % ny, z = cellIndex / (nx * ny);
  return x / 2 + (y / 2 + z / 2 * voxelCounts[1]) * voxelCounts[0];
}

// Takes a cell index but answers a voxel index. Directions 0 to 2 are the low sides of x, y, z and
// 3 to 5 the high sides. A voxel at a side that does not wrap is its own neighbour, as is one
// asked for a direction out of range.
int64_t FluidCoreFLIP::getNeighbourIndex(int64_t cellIndex, int d) {
  const int64_t c = voxelOfCell(cellIndex);
  if (d < 0 || d > 5 || c < 0 || c >= flipGrid.voxels.count) return c;
  const uint32_t word = flipGrid.voxels.data[c].flags;
  if (!(word & (1u << (kFaceShift + d)))) return c + voxelNeighbourOffsets[d];
  if (params.wrapMask & (1u << d)) {
    // Steps back across the whole row to the opposite side. With 5 voxels along x and d = 0 the
    // offset is -1, so (1 - 5) * -1 = 4 leads from x = 0 to x = 4.
    const int64_t n = voxelCounts[d % 3];
    return c + (1 - n) * voxelNeighbourOffsets[d];
  }
  return c;
}

uint32_t FluidCoreFLIP::getGridChannelMask() {
  const uint32_t exported = liquid.exportMask;
  // Bits 1 and 4 to 6 are always asked for, and export bit 0x10 adds bits 7 to 9. The mask given
  // to initCore is merged in, so channels requested there stay.
  uint32_t mask = (exported & 0x10) ? 0x3f2u : 0x72u;
  mask |= channelMask;
  if (exported & 0x20000) mask |= 0x400000;
  if (exported & 0x100) mask |= 0x3800000;
  return mask;
}

// Stores one float given for a cell. The remainders keep x and y inside the grid, so z alone needs
// a test against its upper bound. Channels without a case are ignored.
void FluidCoreFLIP::setVoxelChannel(int64_t cellIndex, int channel, const void* value) {
  if (value == nullptr || !flipGrid.isAllocated()) return;
  const float v = *static_cast<const float*>(value);
  const int64_t nx = cellCounts[0], ny = cellCounts[1];
  if (nx <= 0 || ny <= 0 || cellIndex < 0) return;
  const int32_t x = int32_t(cellIndex % nx), y = int32_t((cellIndex / nx) % ny), z = int32_t(cellIndex / (nx * ny));
  if (z >= cellCounts[2]) return;
  const bool resim = (loadFlags() & kGridResimulation) != 0;
  switch (channel) {
    case 1: {
      if (fullResLiquid.allocated && fullResLiquid.data != nullptr) {
        // The box may cover part of the grid, so the cell is made relative to its low corner and
        // anything outside is skipped.
        const int32_t* b = fullResLiquid.box;
        const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
        const int32_t rx = x - b[0], ry = y - b[1], rz = z - b[2];
        if (rx >= 0 && ry >= 0 && rz >= 0 && rx < sx && ry < sy && rz < int64_t(b[5]) - b[2])
          ParticlesToGrid::writeChannelCell(fullResLiquid, rx, ry, rz,
                                            fullResLiquid.data->baseOffset + rx + (ry + rz * sy) * sx, v);
      }
      // All eight cells of a voxel write to the same place, and nothing here takes a mark back.
      // One cell at 0.5 is enough to set the voxel to 1 and flag it as partial, whatever the other
      // seven hold; values up to 0.01 leave the voxel alone.
      if (v > 0.01f) {
        const int64_t c = voxelOfCell(cellIndex);
        flipGrid.floatA.data[c] = 1.0f;
        if (v < 0.999f) flipGrid.voxels.data[c].flags |= kPartialLiquid;
      }
      break;
    }
    case 4:
    case 5:
    case 6: {
      // Of a voxel's eight cells only the one with three odd coordinates carries the velocity, so
      // each voxel is written once: cell 5 along an axis belongs to voxel (5 - 1) / 2 = 2.
      if (resim || !(x & 1) || !(y & 1) || !(z & 1)) return;
      const int32_t vx = (x - 1) / 2, vy = (y - 1) / 2, vz = (z - 1) / 2;
      if (vx >= voxelCounts[0] || vy >= voxelCounts[1] || vz >= voxelCounts[2]) return;
      // Channels 4, 5 and 6 index from vx, which needs vx, vy and vz to stay adjacent and in this
      // order in BaseVoxel.
      BaseVoxel& voxel = flipGrid.voxels.data[vx + (vy + int64_t(vz) * voxelCounts[1]) * voxelCounts[0]];
      (&voxel.vx)[channel - 4] = v;
      break;
    }
    case 12:
      // No cell is singled out here: the last of a voxel's eight cells to be written decides the
      // value.
      if (!resim) flipGrid.floatB.data[voxelOfCell(cellIndex)] = v;
      break;
    case GridChannels::ChSolver13: {
      // The kept pressure of a backup frame, read at each voxel's inner cell as the velocities are.
      if (resim || !(x & 1) || !(y & 1) || !(z & 1)) return;
      const int64_t n = flipGrid.getVoxelCount();
      // The array is made when the first value arrives, or remade when its size does not match the
      // grid. If that fails the value is dropped and the solver goes on.
      if (solvePressure.count != n) {
        const float none = 0.0f;
        solvePressure.setSize(0);
        if (!solvePressure.setSize(n, &none)) {
          solvePressure.freeMem();
          return;
        }
      }
      solvePressure.data[voxelOfCell(cellIndex)] = v;
      break;
    }
    default:
      break;
  }
}

// The eight cells of a voxel read the same value. Channel 100 writes three floats, so out needs
// room for them; an unknown channel or a cell outside the grid puts 0 in the first.
void FluidCoreFLIP::getVoxelChannel(int64_t cellIndex, int channel, void* out) {
  if (out == nullptr) return;
  float* o = static_cast<float*>(out);
  const int64_t c = voxelOfCell(cellIndex);
  if (!flipGrid.isAllocated() || c < 0 || c >= flipGrid.voxels.count) {
    *o = 0.0f;
    return;
  }
  const BaseVoxel& voxel = flipGrid.voxels.data[c];
  switch (channel) {
    case 1:
      *o = flipGrid.floatA.data[c];
      break;
    case 4:
      *o = voxel.vx;
      break;
    case 5:
      *o = voxel.vy;
      break;
    case 6:
      *o = voxel.vz;
      break;
    case 12:
      *o = flipGrid.floatB.data[c];
      break;
    case 100:
      o[0] = voxel.vx;
      o[1] = voxel.vy;
      o[2] = voxel.vz;
      break;
    default:
      *o = 0.0f;
      break;
  }
}

void FluidCoreFLIP::freeParticles() {
  clearParticleSystems();
}

void FluidCoreFLIP::clearParticleSystems() {
  unionSystem.clear();
  liquid.clear();
  wetMap.clear();
  foam.clear();
  splash.clear();
  mist.clear();
  // The cell table described particles that are now gone; with no system bound, the next
  // bindCellTable builds it afresh.
  boundSystem.store(nullptr);
}

void FluidCoreFLIP::outOfMemoryStop(bool particleReport) {
  freeGrid();
  clearParticleSystems();
  // The flag's earlier state comes back from the same atomic step that sets it, so when several
  // threads run out of memory together only the first one reports it.
  const uint32_t before = std::atomic_ref<uint32_t>(flags).fetch_or(kOutOfMemory);
  setStop();
  if (before & kOutOfMemory) return;
  if (synchronizer == nullptr) {
    logMessage(2, particleReport ? "Out of memory for the liquid particles\n" : "Out of memory for the liquid grid\n");
    return;
  }
  if (particleReport) {
    synchronizer->reportParticleOutOfMemory();
  } else {
    synchronizer->reportGridOutOfMemory(this);
  }
}

Vec3i FluidCoreFLIP::getMaxVoxelCoords() {
  return {std::max(cellCounts[0] - 1, 1), std::max(cellCounts[1] - 1, 1), std::max(cellCounts[2] - 1, 1)};
}

// The resimulation settings and the frame data are not used. Success is read from the stop state,
// so a solver that was already stopped answers false too.
bool FluidCoreFLIP::initCore(int sizeX, int sizeY, int sizeZ, uint32_t mask, const ResimSettings*,
                             KestrixFrameData*) {
  initCore(sizeX, sizeY, sizeZ, mask);
  return !stopped();
}

void FluidCoreFLIP::initCore(int sizeX, int sizeY, int sizeZ, uint32_t mask) {
  channelMask = mask;
  logMessage(0, "Init FLIP solver gridAddChMask:%X sz:%d %d %d\n", mask, sizeX, sizeY, sizeZ);
  const int32_t sizes[3] = {sizeX, sizeY, sizeZ};
  const bool reflect = params.reflectionType == 1;
  int32_t even[3], voxels[3];
  for (int a = 0; a < 3; ++a) {
    // Sizes past the int range or below one cell are refused by the grid below.
    even[a] = sizes[a] < INT32_MAX ? sizes[a] + (sizes[a] & 1) : sizes[a];
    // A voxel spans two cells, hence the rounding up to even sizes: 9 cells become 10 and give 5
    // voxels, or 6 with the extra layer of the reflecting boundary.
    voxels[a] = even[a] / 2 + (reflect ? 1 : 0);
  }
  // Cell indices are 64-bit and the voxel neighbour offsets 32-bit: a grid whose cell count or voxel slice
  // does not fit them is no size.
  int64_t cells = 0;
  const bool fits = !__builtin_mul_overflow(int64_t(even[0]) * even[1], int64_t(even[2]), &cells) &&
                    int64_t(voxels[0]) * voxels[1] <= INT32_MAX;
  if (!fits || !flipGrid.setGridSize(voxels[0], voxels[1], voxels[2])) {
    setStop();
    logMessage(2,
               fits && flipGrid.isAllocated() ? "Trying to set cell size of grid that is already allocated\n"
                                              : "Invalid FLIP grid size %d %d %d\n",
               sizeX, sizeY, sizeZ);
    return;
  }
  // The counts change only after the grid has accepted the size, so a refused size leaves the
  // earlier ones in place.
  for (int a = 0; a < 3; ++a) {
    cellCounts[a] = even[a];
    voxelCounts[a] = voxels[a];
  }
  flipGrid.preallocatedCount = 0;
  flipGrid.preallocate(0);
  if (!flipGrid.isAllocated()) {
    logMessage(2, "Allocation error during FLIP init! Terminating...\n");
    outOfMemoryStop(false);
    return;
  }
  const int32_t nx = voxels[0], ny = voxels[1], nz = voxels[2];
  // The order is low x, y, z, then high x, y, z. The face bits, wrapMask, wallMask and the side
  // numbers follow it, which is why d % 3 gives the axis elsewhere. The check on the voxel slice
  // above keeps nx * ny within 32 bits.
  const int32_t offsets[6] = {-1, -nx, -nx * ny, 1, nx, nx * ny};
  memcpy(voxelNeighbourOffsets, offsets, sizeof(offsets));

  if (FluidCoreBase::jobSet == nullptr) FluidCoreBase::jobSet = new (std::nothrow) KYXUtils::JobSet("FLIPCoreJob");
  if (initVoxelsJob == nullptr) initVoxelsJob = new (std::nothrow) MTInitVoxelsFLIP(this);
  if (FluidCoreBase::jobSet == nullptr || initVoxelsJob == nullptr) {
    logMessage(2, "Allocation error during FLIP init! Terminating...\n");
    outOfMemoryStop(false);
    return;
  }
  const int threads = simulationThreads();
  initVoxelsJob->createJobs(FluidCoreBase::jobSet, threads, synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                            synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  initVoxelsJob->distributeRange(flipGrid.getVoxelCount());
  initVoxelsJob->run(0, nullptr);

  // Marks the voxels at the six outer faces, in the order of the offsets. This has to follow the
  // parallel fill, which overwrites the flags, and come before any voxel is made solid, since
  // markVoxelSolid relies on these bits to stay inside the arrays.
  BaseVoxel* v = flipGrid.voxels.data;
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  for (int32_t z = 0; z < nz; ++z)
    for (int32_t y = 0; y < ny; ++y) {
      v[y * sy + z * sz].flags |= 0x10000;
      v[nx - 1 + y * sy + z * sz].flags |= 0x80000;
    }
  for (int32_t z = 0; z < nz; ++z)
    for (int32_t x = 0; x < nx; ++x) {
      v[x + z * sz].flags |= 0x20000;
      v[x + (ny - 1) * sy + z * sz].flags |= 0x100000;
    }
  for (int32_t y = 0; y < ny; ++y)
    for (int32_t x = 0; x < nx; ++x) {
      v[x + y * sy].flags |= 0x40000;
      v[x + y * sy + (nz - 1) * sz].flags |= 0x200000;
    }

  // The fresh voxels carry no marks of closed sides, so the record starts empty; a stale bit would
  // make setBoundarySide take the side for closed and return early.
  jammedLayers = 0;
  for (int side = 3; side < 6; ++side)
    if (params.wallMask & (1u << side)) setBoundarySide(side, 0);

  CoreRigidBody* walls = containerWalls != nullptr ? containerWalls->coreBody : nullptr;
  if (walls != nullptr && walls->sceneBody != nullptr) {
    walls->attachState = 1;
    // Every change bit: the walls are voxelised again for the new grid.
    walls->sceneBody->interactionWord = -1;
  }

  // Only a resimulation keeps amounts per cell; the box spans the whole grid, and setVoxelChannel
  // writes channel 1 into it.
  if (loadFlags() & kGridResimulation) {
    const int box[6] = {0, 0, 0, cellCounts[0], cellCounts[1], cellCounts[2]};
    const float transform[12] = {};
    if (!fullResLiquid.allocate(box, transform)) {
      logMessage(2, "Allocation error during FLIP Init! Terminating...\n");
      outOfMemoryStop(false);
    }
  }
}

void FluidCoreFLIP::initVoxels(int64_t start, int64_t count) {
  // The range is clipped to the array. Each index touches its own elements alone, so jobs with
  // separate ranges need no lock.
  const int64_t end = std::min(start + count, flipGrid.voxels.count);
  for (int64_t i = start; i < end; ++i) {
    flipGrid.floatA.data[i] = 1.0f;
    flipGrid.voxels.data[i] = {kNewVoxelFlags, 0.0f, 0.0f, 0.0f};
    flipGrid.geomLists.data[i] = nullptr;
    flipGrid.floatB.data[i] = 0.0f;
  }
}

void FluidCoreFLIP::setBoundarySide(int side, int kind) {
  // The last voxel layer at a high side lies outside the cells (or is left out of the solve): a closed high
  // side is that layer made solid, so that the solve holds the liquid and the trace stops particles at the
  // side's face instead of letting them leave the grid. The low sides end at the grid's first voxels, whose
  // own lower faces the solve keeps.
  if (side < 3 || side > 5 || !flipGrid.isAllocated()) return;
  const uint32_t bit = 1u << side;
  const bool close = kind == 0;
  // Acts on a change only. Closing a side twice would add two solid marks to its voxels, and a
  // single opening would then leave them solid.
  if (close == ((jammedLayers & bit) != 0)) return;
  jammedLayers ^= bit;
  const int a = side - 3;
  const int n[3] = {voxelCounts[0], voxelCounts[1], voxelCounts[2]};
  // The two axes that span the layer: for side 4, a = 1, u = 2 and w = 0, so the loops run over z
  // and x at the last y.
  const int u = (a + 1) % 3, w = (a + 2) % 3;
  int c[3];
  c[a] = n[a] - 1;
  for (c[w] = 0; c[w] < n[w]; ++c[w])
    for (c[u] = 0; c[u] < n[u]; ++c[u]) {
      const GridVoxelRef ref{&flipGrid, c[0] + (c[1] + int64_t(c[2]) * n[1]) * n[0]};
      if (close) {
        markVoxelSolid(ref);
      } else {
        unmarkVoxelSolid(ref);
      }
    }
}

// Adds one solid mark and answers the flags from before it. Marks are counted, so a voxel covered
// by two bodies becomes free only after both have been taken out.
uint32_t FluidCoreFLIP::markVoxelSolid(const GridVoxelRef& ref) {
  BaseVoxel& voxel = flipGrid.voxels.data[ref.index];
  voxel.vx = voxel.vy = voxel.vz = 0.0f;
  const uint32_t old = voxel.flags;
  // Only the step from free to solid changes the surroundings: the neighbours, across the wrap
  // where there is one, lose their interior flag. At a side that does not wrap, n stays at the
  // voxel itself.
  if ((old & kSolidCountMask) == 0) {
    for (int d = 0; d < 6; ++d) {
      int64_t n = ref.index;
      if (!(old & (1u << (kFaceShift + d)))) {
        n += voxelNeighbourOffsets[d];
      } else if (params.wrapMask & (1u << d)) {
        n += (1 - int64_t(voxelCounts[d % 3])) * voxelNeighbourOffsets[d];
      }
      flipGrid.voxels.data[n].flags &= ~kInterior;
    }
  }
  // Count within the ten bits; a full count stays full.
  uint32_t& word = voxel.flags;
  if ((word & kSolidCountMask) != kSolidCountMask) ++word;
  return old;
}

// Takes one mark away and answers the new flags, where markVoxelSolid answers the old ones. At a
// count of zero nothing is subtracted, as that would borrow from the flag bits above the count.
// Neither the velocity nor the interior flags are restored.
uint32_t FluidCoreFLIP::unmarkVoxelSolid(const GridVoxelRef& ref) {
  uint32_t& word = flipGrid.voxels.data[ref.index].flags;
  if (word & kSolidCountMask) --word;
  return word;
}

void FluidCoreFLIP::unmarkVoxel(const GridVoxelRef& voxel) {
  // This call adds a solid mark, and releaseVoxel is its counterpart that takes one away.
  markVoxelSolid(voxel);
}

void FluidCoreFLIP::releaseVoxel(const GridVoxelRef& voxel) {
  unmarkVoxelSolid(voxel);
}

void FluidCoreFLIP::applyVoxelForce(int64_t cellIndex, const Vector& value, int mode, uint32_t) {
  applyVoxelVelocity(cellIndex, value, mode);
}

// Modes 1 to 3 treat v as an acceleration and add v * dt, so 10 with a dt of 0.04 adds 0.4; mode 4
// puts v in place of the velocity; other modes do nothing. Solid voxels keep their velocity, and a
// resimulation changes none.
void FluidCoreFLIP::applyVoxelVelocity(int64_t cellIndex, const Vector& v, int mode) {
  if (loadFlags() & kGridResimulation) return;
  const int64_t c = voxelOfCell(cellIndex);
  if (c < 0 || c >= flipGrid.voxels.count) return;
  BaseVoxel& voxel = flipGrid.voxels.data[c];
  if (voxel.flags & kSolidCountMask) return;
  if (mode >= 1 && mode <= 3) {
    voxel.vx += v.x * dt;
    voxel.vy += v.y * dt;
    voxel.vz += v.z * dt;
  } else if (mode == 4) {
    voxel.vx = v.x;
    voxel.vy = v.y;
    voxel.vz = v.z;
  }
}

void FluidCoreFLIP::applyParticleForce(SimParticleSystemBase* system, int64_t index, const Vector& value, int mode) {
  applyParticleVelocity(system, index, value, mode);
}

void FluidCoreFLIP::applyParticleVelocity(SimParticleSystemBase* system, int64_t index, const Vector& v, int mode) {
  if (system == nullptr || index < 0 || index >= system->getCount()) return;
  if (mode < 1 || mode > 4) return;
  // At a body's surface the force acts only along it: it must not push the particle into the body.
  Vector push = v;
  float position[3] = {0.0f, 0.0f, 0.0f};
  system->getChannelValue(uint32_t(index), SimParticleSystemBase::ChPosition, position);
  int plane = 0;
  if (const VoxelGeomData* element = findNearestBodySurface(position, nullptr, &plane)) {
    const Vector& n = element->planeNormal[plane];
    // Removes the part along the normal, which has to be of unit length for this. With n = (0, 0,
    // 1) a push of (3, 0, -5) has across = -5 and becomes (3, 0, 0). A push away from the body
    // loses its normal part as well.
    const float across = push.x * n.x + push.y * n.y + push.z * n.z;
    push = {push.x - across * n.x, push.y - across * n.y, push.z - across * n.z};
  }
  float velocity[3] = {0.0f, 0.0f, 0.0f};
  system->getChannelValue(uint32_t(index), SimParticleSystemBase::ChVelocity, velocity);
  if (mode == 4) {
    velocity[0] = push.x;
    velocity[1] = push.y;
    velocity[2] = push.z;
  } else {
    velocity[0] += push.x * dt;
    velocity[1] += push.y * dt;
    velocity[2] += push.z * dt;
  }
  system->setChannelValue(uint32_t(index), SimParticleSystemBase::ChVelocity, velocity, true);
}

void FluidCoreFLIP::moveGrid(const int32_t* offsets) {
  expandGrid(offsets);
}

// The six values are cells added at the low x, y, z sides and then at the high ones. With 10 cells
// along x, a[0] = 2 and a[3] = 4 the new size is 16, and a particle at x = 3 moves to 5.
void FluidCoreFLIP::expandGrid(const int32_t* a) {
  bool any = false;
  std::atomic_ref<uint32_t>(flags).fetch_and(~kGridMoved);
  for (int i = 0; i < 6; ++i) {
    // expansion sums up the calls, while gridDisplacement and the moved flag describe the latest
    // one alone.
    expansion[i] += a[i];
    gridDisplacement[i] = a[i];
    any = any || a[i] != 0;
  }
  if (!any) return;
  std::atomic_ref<uint32_t>(flags).fetch_or(kGridMoved);
  const int32_t size[3] = {cellCounts[0] + a[0] + a[3], cellCounts[1] + a[1] + a[4],
                           cellCounts[2] + a[2] + a[5]};
  for (CoreRigidBody* body : rigidBodies) {
    if (body == nullptr) continue;
    // Out of the grid with its solid marks, and its voxel bytes dropped: they describe the old grid, and the
    // body's next update would take them out of the new one.
    if (auto* coupled = dynamic_cast<FlipCoupledBody*>(body)) {
      coupled->unvoxelize();
    } else {
      body->unlinkFromGrid();
    }
    body->onGridMoved(gridDisplacement[0], gridDisplacement[1], gridDisplacement[2], 2);
  }
  for (int64_t s = particleSystems.count - 1; s >= 0; --s) {
    // The cast holds because the constructor registers only the solver's own systems. Slot 0 keeps
    // positions as three floats per particle in cell units, so the low offsets can be added
    // directly.
    auto* system = static_cast<SystemFLIPBase*>(particleSystems.data[s]);
    if (system->slots[0].count == 0) continue;
    float* p = system->slots[0].data;
    for (int64_t i = system->particleCount() - 1; i >= 0; --i) {
      p[3 * i] += float(a[0]);
      p[3 * i + 1] += float(a[1]);
      p[3 * i + 2] += float(a[2]);
    }
  }
  if (liquidFill()) {
    const int axis = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
    const int32_t level = fillLevelCells();
    const bool wind = (loadFlags() & kExternalWind) != 0;
    uint32_t seed = 0;
    for (int32_t z = 0; z < size[2] && !stopped(); ++z)
      for (int32_t y = 0; y < size[1]; ++y)
        for (int32_t x = 0; x < size[0]; ++x) {
          const int32_t c[3] = {x, y, z};
          if (c[axis] >= level) continue;
          // Only cells the old grid did not have are filled, each with one particle at its centre.
          // With a[0] = 2, new x = 1 was -1 and is filled, while x = 2 was 0 and already has its
          // liquid.
          const int32_t old[3] = {x - a[0], y - a[1], z - a[2]};
          if (old[0] >= 0 && old[0] < cellCounts[0] && old[1] >= 0 && old[1] < cellCounts[1] && old[2] >= 0 &&
              old[2] < cellCounts[2])
            continue;
          const float p[3] = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
          const Vector v =
              wind ? frameVelocityAt(float(old[0]), float(old[1]), float(old[2])) : Vector{0.0f, 0.0f, 0.0f};
          if (liquid.createParticle(p, &v.x, &seed, nullptr) < 0) return;
        }
  }
  // The old arrays must go first, as initCore refuses a grid that is still allocated.
  flipGrid.freeVoxelData();
  scratch.freeMem();
  // The channel mask of the run stays: the new grid holds the same channels.
  initCore(size[0], size[1], size[2], channelMask);
  boundSystem.store(nullptr);
}

// The solver has a single cell table, which lists the particles of one system at a time. Binding
// the same system again returns at once, so code that makes the table stale has to reset
// boundSystem to get it rebuilt.
void FluidCoreFLIP::bindCellTable(SystemFLIPBase* system) {
  if (system == boundSystem.load()) return;
  boundSystem.store(system);
  if (stopped() || system == nullptr) return;
  const int64_t count = system->getCount();
  ParticlesToGrid::ThreadArgs threads;
  threads.jobs = FluidCoreBase::jobSet;
  threads.threads = simulationThreads();
  ParticlesToGrid::particlesToHalfGrid(*system, count, flipGrid.particleLinks, flipGrid.halfCells, voxelCounts,
                                       FluidCoreBase::stopFlag, threads, &bindScratch);
  // The build is expected to leave one link per particle; any other count is taken as a failed
  // allocation, so the binding is undone and the solver stopped.
  if (flipGrid.particleLinks.count != count) {
    boundSystem.store(nullptr);
    outOfMemoryStop(true);
  }
}

// Gives the smallest whole-cell box around the given one: 1.5 to 3.2 becomes 1 to 4. A plain cast
// would turn a low side of -0.5 into 0 and cut the box, where floor gives -1.
void FluidCoreFLIP::roundBoxOutwards(const float box[6], int32_t out[6]) {
  for (int a = 0; a < 3; ++a) {
    out[a] = int32_t(std::floor(box[a]));
    out[a + 3] = int32_t(std::ceil(box[a + 3]));
  }
}
