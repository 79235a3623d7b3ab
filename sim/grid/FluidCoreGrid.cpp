/*
 * Sets up, describes and tears down the voxel grid of the fire and smoke solver, which also has a
 * liquid mode. initCore checks the size, reserves cell storage, allocates the optional channel
 * arrays, starts the job that fills the cells and makes this solver the process-wide current one.
 * allocatedVoxels, the cell count including any reserve, sizes the channel arrays and the memory
 * estimate, so it must be settled before either is used. Allocation failures of the grid end in
 * failAllocation, which frees everything and raises the stop flag. Particle systems are found or
 * created by name under a lock and belong to the solver, which deletes them.
 */
#include "sim/grid/FluidCoreGrid.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/Foam.h"
#include "sim/grid/MTInitCells.h"
#include "sim/grid/Splashes.h"

using KYXUtils::logMessage;

namespace {

// Set by each initCore, not by the constructor, so it points to the solver initialised last.
std::atomic<FluidCoreGrid*> currentGridSolver{nullptr};

// Bits 19, 20 and 21, one for each of the three UVW channels.
constexpr uint32_t kWaveletUvwChannels = 0x380000;
constexpr uint32_t kWaveletEnergyChannel = 0x4000;
// One bit for each of the 26 channels, bit k standing for channels[k]; higher bits of a mask are
// not counted as storage.
constexpr uint32_t kChannelBits = 0x3ffffff;
constexpr int kChannelCount = 26;
constexpr int kWaveletEnergy = 14;

// Lets 64-bit values be logged with %d; a value out of range shows as the nearest int limit.
int clampToInt(int64_t v) {
  return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// a * b without overflow, limited to the int64 range.
int64_t saturatingProduct(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return product;
}

}  // namespace

FluidCoreGrid::FluidCoreGrid(SimThreadSynchronizer* synchronizerArg)
    : FluidCoreBase(synchronizerArg, 1.0f, kGridSolver),
      initCellsJob(nullptr),
      voxelGrid(reinterpret_cast<int*>(&params.wallMask), reinterpret_cast<int*>(&params.wrapMask)),
      allocatedVoxels(0) {
  grid = &voxelGrid;
  dt = 0.001f;
  channelMask = 0;
}

// Bodies go first, while the grid storage still exists, and the storage is released before the
// particle systems.
FluidCoreGrid::~FluidCoreGrid() {
  for (CoreRigidBody* body : rigidBodies) {
    if (body == nullptr) continue;
    SceneRigidBody* scene = body->sceneBody;
    // A scene body outlives its core body, so it is detached before the delete, unless it is
    // already marked as deleted.
    if (scene != nullptr && !(scene->flags & SceneRigidBody::kDeleted)) scene->detach();
    // The container walls hold their own pointer to their core body, which would dangle after the
    // delete.
    if (containerWalls != nullptr && containerWalls->coreBody == body) containerWalls->coreBody = nullptr;
    delete body;
  }
  rigidBodies.freeMem();
  freeGrid();
  for (SimParticleSystemBase* system : particleSystems) delete system;
  particleSystems.freeMem();
  KYXUtils::safeDelete(initCellsJob);
  conservationScratch.freeMem();
  grid = nullptr;
  // Code that finds the grid solver through the process-wide pointer must never reach a destroyed one.
  FluidCoreGrid* self = this;
  // The pointer is cleared only if it still names this solver; one initialised later stays
  // registered.
  currentGridSolver.compare_exchange_strong(self, nullptr);
}

FluidCoreGrid* FluidCoreGrid::getCurrentGridSolver() {
  return currentGridSolver.load();
}

Vec3i FluidCoreGrid::getGridSize() {
  return {voxelGrid.nx, voxelGrid.ny, voxelGrid.nz};
}

int64_t FluidCoreGrid::getVoxelCount() {
  return int64_t(voxelGrid.nz) * voxelGrid.strideZ;
}

bool FluidCoreGrid::isInGrid(const Vec3i& voxel) {
  return isInGrid(voxel.x, voxel.y, voxel.z);
}

// The casts turn a negative coordinate into a huge unsigned one (-1 becomes 4294967295), so one
// comparison per axis tests both ends.
bool FluidCoreGrid::isInGrid(int x, int y, int z) {
  return uint32_t(x) < uint32_t(voxelGrid.nx) && uint32_t(y) < uint32_t(voxelGrid.ny) &&
         uint32_t(z) < uint32_t(voxelGrid.nz);
}

// Inverse of getVoxelIndex, with x running fastest. In a 10 x 20 x 30 grid index 1234 gives x = 4,
// y = 123 % 20 = 3 and z = 1234 / 200 = 6. A grid without size gives the origin instead of
// dividing by zero.
Vec3i FluidCoreGrid::getVoxelCoords(int64_t index) {
  const int64_t nx = voxelGrid.nx, ny = voxelGrid.ny;
  if (nx <= 0 || ny <= 0) return {0, 0, 0};
  return {int32_t(index % nx), int32_t((index / nx) % ny), int32_t(index / (nx * ny))};
}

// Does no range check; coordinates outside the grid give an index of another cell or none, so test
// them with isInGrid first.
int64_t FluidCoreGrid::getVoxelIndex(int x, int y, int z) {
  return y * voxelGrid.strideY + z * voxelGrid.strideZ + x;
}

uint32_t FluidCoreGrid::getGridChannelMask() {
  return channelMask | kAlwaysAvailableChannels;
}

Vec3i FluidCoreGrid::getMaxVoxelCoords() {
  return {std::max(voxelGrid.nx - 1, 1), std::max(voxelGrid.ny - 1, 1), std::max(voxelGrid.nz - 1, 1)};
}

// This and isFireSmokeSolver tell the kind of solver, not its current mode: the answers stay the
// same when liquidMode() is on.
bool FluidCoreGrid::isLiquidSolver() {
  return false;
}

bool FluidCoreGrid::isFireSmokeSolver() {
  return true;
}

// Writes one value into a cell, for example when a stored frame is read. During a grid
// resimulation velocity (4 to 6) and channel 12 keep what the grid holds. The index is not
// checked, and a value for a channel without an array is dropped.
void FluidCoreGrid::setVoxelChannel(int64_t index, int channel, const void* value) {
  if (value == nullptr) return;
  const float v = *static_cast<const float*>(value);
  const bool resimulating = (flags & kGridResimulation) != 0;
  switch (channel) {
    case 1:
      // Outside liquid mode the cell stores temperature divided by kTemperatureScale;
      // getVoxelChannel multiplies it back.
      voxelGrid.floatA.data[index] = liquidMode() ? v : v / kTemperatureScale;
      return;
    case 4:
      if (!resimulating) voxelGrid.voxels.data[index].vx = v;
      return;
    case 5:
      if (!resimulating) voxelGrid.voxels.data[index].vy = v;
      return;
    case 6:
      if (!resimulating) voxelGrid.voxels.data[index].vz = v;
      return;
    case 11:
      // A backup frame's exact temperature, read after channel 1's kelvins, which it replaces.
      if (!liquidMode()) voxelGrid.floatA.data[index] = v;
      return;
    case 12:
      if (!resimulating) voxelGrid.floatB.data[index] = v;
      return;
    case 13:
      voxelGrid.extraFloat.data[index] = v;
      return;
    default:
      if (channel >= 0 && channel < kChannelCount && channels[channel].count > 0)
        channels[channel].data[index] = v;
      return;
  }
}

// Writes one float, or three for the vector channels 100 and 101, so out must have room for that.
// A channel without storage reads as 0.
void FluidCoreGrid::getVoxelChannel(int64_t index, int channel, void* out) {
  if (out == nullptr) return;
  float* o = static_cast<float*>(out);
  const BaseVoxel& cell = voxelGrid.voxels.data[index];
  switch (channel) {
    case 1:
      o[0] = liquidMode() ? voxelGrid.floatA.data[index] : voxelGrid.floatA.data[index] * kTemperatureScale;
      return;
    case 3:
      // Speed is not stored but computed as the length of the cell's velocity.
      o[0] = std::sqrt(cell.vx * cell.vx + cell.vy * cell.vy + cell.vz * cell.vz);
      return;
    case 4:
    case 5:
    case 6:
      o[0] = channel == 4 ? cell.vx : channel == 5 ? cell.vy : cell.vz;
      markMotionActive();
      return;
    case 12:
      o[0] = voxelGrid.floatB.data[index];
      return;
    case 13:
      o[0] = voxelGrid.extraFloat.data[index];
      return;
    case 100:
      o[0] = cell.vx;
      o[1] = cell.vy;
      o[2] = cell.vz;
      return;
    case 101:
      // The colour is written only when all three of its arrays exist; otherwise out keeps what
      // the caller put there.
      if (channels[7].count > 0 && channels[8].count > 0 && channels[9].count > 0) {
        o[0] = channels[7].data[index];
        o[1] = channels[8].data[index];
        o[2] = channels[9].data[index];
      }
      return;
    default:
      o[0] = channel >= 0 && channel < kChannelCount && channels[channel].count > 0
                 ? channels[channel].data[index]
                 : 0.0f;
      return;
  }
}

void FluidCoreGrid::freeChannelArrays() {
  for (int k = 0; k < kChannelCount; ++k) {
    channels[k].freeMem();
    channelScratch[k].freeMem();
  }
  for (KYXUtils::KyxArray<float, int64_t>& aux : waveletAux) aux.freeMem();
}

void FluidCoreGrid::freeGrid() {
  freeChannelArrays();
  condensationVectors.freeMem();
  advectionErrors.freeMem();
  for (KYXUtils::KyxArray<float, int64_t>& errors : channelErrors) errors.freeMem();
  voxelGrid.freeVoxelData();
}

// Common end of a failed allocation: gives back the grid and particle memory, then marks the
// solver as out of memory and stopped, and tells the synchronizer if there is one.
void FluidCoreGrid::failAllocation(const char* message) {
  logMessage(2, "%s", message);
  freeGrid();
  freeParticles();
  flags |= kOutOfMemory;
  stopFlag.store(1);
  if (synchronizer != nullptr) synchronizer->reportGridOutOfMemory(this);
}

// Bytes one cell costs, used to turn a memory limit into a cell count. Each channel counts 8
// bytes, a float in its array and one in its scratch array. With 3 channels and advection type 3
// that is 44 + 24 = 68, plus 16 + 12 = 28, so 96.
int64_t FluidCoreGrid::bytesPerCell(uint32_t mask, int advectionType, bool liquidParticles) {
  const int64_t m = std::popcount(mask & kChannelBits);
  const int64_t d = 44 + 8 * m;
  int64_t e = advectionType == 3 ? 16 + 4 * m : 0;
  // The 12 bytes for liquid particles are a minimum, not an addition: advection type 3 already
  // counts at least 16 and stays as it is.
  if (e < 13 && liquidParticles) e = 12;
  return e + d + ((mask & kWaveletEnergyChannel) ? 12 : 0);
}

int64_t FluidCoreGrid::estimateMemoryUsage() {
  const bool liquidParticles = liquidMode() && !(flags & kResimParticlesOnly);
  // Counts the reserved cells too, not just those of the present grid size.
  int64_t total = bytesPerCell(channelMask, params.advectionType, liquidParticles) * allocatedVoxels;
  for (SimParticleSystemBase* system : particleSystems) {
    if (system != nullptr) total += system->getMemoryUsage();
  }
  for (CoreRigidBody* body : rigidBodies) {
    if (body != nullptr) total += body->getMemoryUsage();
  }
  return total;
}

int64_t FluidCoreGrid::getMemoryUsage() {
  return estimateMemoryUsage();
}

bool FluidCoreGrid::initCore(int sizeX, int sizeY, int sizeZ, uint32_t mask, const ResimSettings*,
                             KestrixFrameData*) {
  return initCore(sizeX, sizeY, sizeZ, mask);
}

// Returns false with the stop flag raised when the size is invalid or memory runs out. The order
// matters: the size fixes the cell count, the reserve fixes allocatedVoxels, and the channel
// arrays are then sized by it.
bool FluidCoreGrid::initCore(int sizeX, int sizeY, int sizeZ, uint32_t mask) {
  logMessage(0, "FluidCoreGrid::initCore()\n");
  currentGridSolver.store(this);

  if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) {
    stopFlag.store(1);
    logMessage(2, "Invalid grid size %d %d %d\n", sizeX, sizeY, sizeZ);
    return false;
  }
  if (!voxelGrid.setGridSize(sizeX, sizeY, sizeZ)) {
    stopFlag.store(1);
    logMessage(2, "Trying to set voxel size of grid that is already allocated\n");
    return false;
  }

  const int64_t voxelCount = getVoxelCount();
  allocatedVoxels = voxelCount;
  const int64_t b = bytesPerCell(mask, params.advectionType, liquidMode() && !(flags & kResimParticlesOnly));

  // Every cell gets its initial values below: the old storage (and its reservation) is dropped, not kept.
  voxelGrid.freeVoxelData();
  voxelGrid.preallocatedCount = 0;
  if (synchronizer != nullptr && (flags & kPreallocate)) {
    const int limitBy = params.memoryLimitKind;
    const int64_t limit = params.memoryLimit;
    if (limitBy == 0 || limitBy == 1) {
      const int64_t megabytes = std::max<int64_t>(LmUtils::getAvailableMemoryMB(), 0);
      int64_t bytes = saturatingProduct(megabytes, int64_t(1) << 20);
      // The limit is a percentage of free memory here. With 1000 MB free and a limit of 50 this
      // gives 524288000 bytes, or 5461333 cells at 96 bytes each.
      if (limitBy == 1) bytes = saturatingProduct(bytes, limit) / 100;
      allocatedVoxels = std::max(allocatedVoxels, bytes / b);
      logMessage(0,
                 "Preallocating using mem limit, LimitBy:%d LimitTo:%d freemem:%.0f bytesPerCell:%d "
                 "voxelsAllocated:%.0f\n",
                 limitBy, clampToInt(limit), double(bytes), clampToInt(b), double(allocatedVoxels));
    } else if (limitBy == 2) {
      // The limit counts millions of cells: 5 asks for 5000000. A larger grid still gets all its
      // cells.
      allocatedVoxels = std::max(allocatedVoxels, saturatingProduct(limit, 1000000));
      logMessage(0, "Preallocating using voxel count limit, LimitTo:%.0f voxelsAllocated:%.0f\n",
                 double(limit), double(allocatedVoxels));
    }
    allocatedVoxels = std::max(voxelCount, allocatedVoxels);
    // Each retry asks for less, but never for less than the grid itself needs.
    while (!voxelGrid.preallocate(allocatedVoxels) && allocatedVoxels > voxelCount) {
      allocatedVoxels = std::max(voxelCount, int64_t(float(allocatedVoxels) * 0.98f));
      logMessage(0, "[RETRY] voxelsAllocated *= 0.98f, %.0f;\n", double(allocatedVoxels));
    }
    logMessage(0, "Preallocating finally: voxelsAllocated:%.0f\n", double(allocatedVoxels));
  } else {
    voxelGrid.preallocate(0);
  }

  if (!voxelGrid.isAllocated()) {
    failAllocation("Allocation error during grid init! Terminating...\n");
    return false;
  }

  // Must be set before the call below, which reads channelMask to decide which arrays to hold and
  // which to free.
  channelMask = mask;
  if (!allocateChannelBuffers() || stopFlag.load() != 0) return false;

  // The job and the job set are created once and reused by later calls. A null from the nothrow
  // new is handled just below.
  if (initCellsJob == nullptr) initCellsJob = new (std::nothrow) MTInitCells();
  if (jobSet == nullptr) jobSet = new (std::nothrow) KYXUtils::JobSet("GridCoreJob");
  if (initCellsJob == nullptr || jobSet == nullptr) {
    failAllocation("Allocation error during grid init! Terminating...\n");
    return false;
  }
  initCellsJob->solver = this;
  initCellsJob->createJobs(jobSet, threadCount > 0 ? threadCount : -1,
                           synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                           synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  // Only the cells of the grid are shared out among the jobs, not the reserved ones beyond them.
  initCellsJob->distributeRange(voxelCount);
  initCellsJob->run(0, nullptr);

  for (int face = 0; face < 6; ++face) setFaceState(face, 1);

  logMessage(0, "Grid set to %d %d %d, cells %.0f, memory usage %.3fGB\n", voxelGrid.nx, voxelGrid.ny,
             voxelGrid.nz, double(allocatedVoxels),
             double(b) * double(allocatedVoxels) / double(int64_t(1) << 30));
  return true;
}

// Brings the arrays in line with channelMask and the flags: unused ones are freed and needed ones
// grown. Then the foam and splash systems are created or deleted to match.
bool FluidCoreGrid::allocateChannelBuffers() {
  if (getVoxelCount() == 0) return true;
  // All three UVW bits are needed. A mask with only 0x180000 of them switches the wavelet off
  // rather than failing the setup.
  if ((flags & kKeepWavelet) && (channelMask & kWaveletUvwChannels) != kWaveletUvwChannels) {
    logMessage(2, "Wavelet requested without providing UVW channel!\n");
    flags &= ~kKeepWavelet;
  }

  // Arrays are sized exactly, once; an array that holds fewer values than the grid may reserve (a grid made
  // larger by a new initCore) is grown to that count so that no cell lies beyond it.
  bool ok = true;
  // An array that is already large enough is kept with its old contents. A failure is only noted
  // in ok, and the cleanup follows after the loops.
  auto holdAll = [&](KYXUtils::KyxArray<float, int64_t>& array) {
    if (array.count < allocatedVoxels && !array.setSize(allocatedVoxels, nullptr, true)) ok = false;
  };
  for (int k = 0; k < kChannelCount; ++k) {
    // Channel 14 gets no array here, even when its mask bit is set.
    if (k == kWaveletEnergy) continue;
    if (!(channelMask & (1u << k))) {
      channels[k].freeMem();
      channelScratch[k].freeMem();
    } else {
      holdAll(channels[k]);
      holdAll(channelScratch[k]);
    }
  }
  for (KYXUtils::KyxArray<float, int64_t>& aux : waveletAux) {
    if (!(flags & kKeepWavelet)) {
      aux.freeMem();
    } else {
      holdAll(aux);
    }
  }
  if (!ok) {
    failAllocation("Allocation error during buffer swap! Terminating...\n");
    return false;
  }

  // Foam and splashes exist only in liquid mode. Clearing the flags first keeps the lines below
  // from creating the systems and lets deleteSwitchedOffSystems remove those left from an earlier
  // setup.
  if (!liquidMode()) flags &= ~(kFoam | kSplashes);
  if (flags & kFoam) getParticleSystem("Foam", true);
  if (flags & kSplashes) getParticleSystem("Splashes", true);
  deleteSwitchedOffSystems();
  return true;
}

void FluidCoreGrid::deleteSwitchedOffSystems() {
  particleSystemLock.enter();
  // Runs from the end because a removed entry is replaced by the last one. With 4 systems,
  // deleting number 1 moves number 3 into its place, which has already been checked.
  for (int i = particleSystems.count - 1; i >= 0; --i) {
    SimParticleSystemBase* system = particleSystems[i];
    if (system == nullptr) continue;
    const int kind = system->getKind();
    if ((kind == SimParticleSystemBase::kFoam && !(flags & kFoam)) ||
        (kind == SimParticleSystemBase::kSplashes && !(flags & kSplashes))) {
      delete system;
      particleSystems[i] = particleSystems[particleSystems.count - 1];
      particleSystems.setSize(particleSystems.count - 1);
    }
  }
  particleSystemLock.leave();
}

// Finds a system by name and, if asked, creates it; the solver keeps ownership. Returns null for a
// null or empty name, when nothing is found and create is false, or when creation fails.
SimParticleSystemBase* FluidCoreGrid::getParticleSystem(const char* name, bool create) {
  if (name == nullptr || name[0] == 0) return nullptr;
  // The lock covers both search and creation, so two threads asking for the same name cannot both
  // create it.
  particleSystemLock.enter();
  SimParticleSystemBase* system = FluidCoreBase::getParticleSystem(name, false);
  if (system == nullptr && create) {
    if (strcmp(name, "Foam") == 0) {
      // Without its flag the system is not created and the result is null. Any name other than
      // these two makes a drag particle system.
      if (flags & kFoam) system = new (std::nothrow) Foam(this);
    } else if (strcmp(name, "Splashes") == 0) {
      if (flags & kSplashes) system = new (std::nothrow) Splashes(this);
    } else {
      system = new (std::nothrow) DragParticles(this, name);
    }
    // A system that cannot be listed would have no owner, so it is deleted again.
    if (system != nullptr && !particleSystems.append(system)) {
      delete system;
      system = nullptr;
    }
  }
  particleSystemLock.leave();
  return system;
}

// Builds the name that getParticleSystem searches by, so a source's drag particles are found again
// only under the same source name. For drag particles and the name Torch it gives "Particles of
// Torch".
void FluidCoreGrid::particleSystemName(KYXUtils::KyxString& out, int kind, const char* name) {
  switch (kind) {
    case SimParticleSystemBase::kFoam:
      out = "Foam";
      return;
    case SimParticleSystemBase::kSplashes:
      out = "Splashes";
      return;
    case SimParticleSystemBase::kDragParticles:
      out.format("Particles of %s", name != nullptr ? name : "");
      return;
    default:
      out = "";
      return;
  }
}

// Creates the system when it is not there yet, so asking also has an effect; foam and splashes
// still need their flags.
SimParticleSystemBase* FluidCoreGrid::getParticleSystemForKind(int kind, const char* name) {
  KYXUtils::KyxString systemName;
  particleSystemName(systemName, kind, name);
  return getParticleSystem(systemName.c_str(), true);
}
