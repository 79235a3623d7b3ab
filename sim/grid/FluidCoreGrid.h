// The grid fire/smoke solver: temperature, smoke, fuel, velocity and their companion channels on a voxel
// grid; in liquid mode the same object moves a liquid fraction. The run control creates one per simulation
// (when "advtype" is not 4), fills its settings, calls initCore to size and allocate the grid, and runs its
// thread body on every simulation thread; every thread works in lockstep on its own range of cells.
//
// Channels are numbered 0 .. 25 as in the frame record (GridChannels). Channel 1 (temperature divided by 300,
// or the liquid fraction) lives in the grid's base float array, the velocity (4 .. 6) in the voxel record,
// channel 12 (the discharge sources and combustion ask the conservation solve for) in the grid's zero-filled
// float array, channel 13 in the grid's extra float; every other channel k in channels[k] while k is in
// channelMask.
//
// The neighbour rule of the grid: a cell's neighbour in direction d (0 -x, 1 -y, 2 -z, 3 +x, 4 +y, 5 +z) is
// the next cell unless the cell lies on grid face d; there it is the cell on the opposite face when face d
// wraps, else the cell itself (a wall, whether jammed or open).
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/FluidCoreBase.h"
#include "sim/core/Grid3D.h"
#include "sim/core/HitPoint.h"

class MTInitCells;

// The trilinear sample of sampleAtPoint. values 0 .. 25 are channels by number; 26 .. 30 (request bits 26 ..
// 30) are the velocity x, y, z, the base float and 0; 31 .. 36 (request bit 31) the zero-filled float, the
// extra float and the four floats of the cell's VT record.
struct GridPointSample {
  int32_t header;
  int32_t requestMask;
  float values[37];
};

class FluidCoreGrid : public FluidCoreBase {
 public:
  // The particle systems of the solver and their storage records.
  class GridSolverParticleSysBase;
  class DragParticles;
  class FoamBase;
  class Foam;
  class Splashes;
  struct GridPartStorage;

  // `flags` bits as this solver reads them (the base's names in brackets).
  // Staggered conservation: velocities become face values for the solve [kReflection].
  static constexpr uint32_t kStaggeredConservation = kReflection;
  // The last expansion added cells [kGridMoved].
  static constexpr uint32_t kGridExpanded = kGridMoved;
  // Some velocity may be non-zero: set by sources, bodies (also a changed body list), reading a velocity
  // channel, a moving grid; cleared only by the step end's scan [kBodyListChanged].
  static constexpr uint32_t kMotionActive = kBodyListChanged;

  // Bits of a voxel's flag word.
  // Number of solid marks; the cell is free while these bits are 0.
  static constexpr uint32_t kSolidCountMask = 0x3ff;
  // Bit kOpenShift + d: the neighbour in direction d is open.
  static constexpr int kOpenShift = 10;
  static constexpr uint32_t kOpenMask = 0xfc00;
  // Bit kFaceShift + f: the cell lies on grid face f.
  static constexpr int kFaceShift = 16;
  static constexpr uint32_t kInterior = 0x400000;
  // A solid the advection treats as fluid.
  static constexpr uint32_t kExtraSolidMark = 0x800000;
  static constexpr uint32_t kCoveredByBody = 0x1000000;
  // A new cell: every neighbour open, interior.
  static constexpr uint32_t kNewCellFlags = 0x40fc00;

  // Channels always available besides channelMask: 1, 3, 4, 5, 6.
  static constexpr uint32_t kAlwaysAvailableChannels = 0x7a;
  // The channels whose value lives outside channels[k] (base float, velocity, zero-filled and extra float):
  // their channels[k] arrays are only working storage of the stages.
  static constexpr uint32_t kOwnStorageChannels = 0x3072;
  // Stored temperature is kelvin divided by this.
  static constexpr float kTemperatureScale = 300.0f;

  explicit FluidCoreGrid(SimThreadSynchronizer* synchronizer);
  ~FluidCoreGrid() override;

  // The solver interface.
  Vec3i getGridSize() override;
  int64_t getVoxelCount() override;
  bool isInGrid(const Vec3i& voxel) override;
  bool isInGrid(int x, int y, int z) override;
  Vec3i getVoxelCoords(int64_t index) override;
  int64_t getVoxelIndex(int x, int y, int z) override;
  int64_t getNeighbourIndex(int64_t index, int direction) override;
  uint32_t getGridChannelMask() override;
  // Channel 1 in kelvin (the fraction in liquid mode); 100 (get only) the velocity and 101 (get only) the
  // colour as three floats. Channels without data read 0; writes to them are ignored.
  void setVoxelChannel(int64_t index, int channel, const void* value) override;
  void getVoxelChannel(int64_t index, int channel, void* out) override;
  void freeGrid() override;
  void simThread(int threadIndex) override;
  bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) override;
  // markVoxelSolid.
  void unmarkVoxel(const GridVoxelRef& voxel) override;
  // unmarkVoxelSolid.
  void releaseVoxel(const GridVoxelRef& voxel) override;
  Vec3i getMaxVoxelCoords() override;
  // The settings and the start frame belong to the run's loading; the grid needs only the size and mask.
  bool initCore(int sizeX, int sizeY, int sizeZ, uint32_t channelMask, const ResimSettings* settings,
                KestrixFrameData* startFrame) override;
  CoreRigidBody* createRigidBody() override;
  void copyGridChannelsToCore(uint32_t channelMask, GridChannelProxy<float>* handles,
                              const Vec3i& size) override;
  bool isLiquidSolver() override;
  bool isFireSmokeSolver() override;
  // applyVoxelVelocity.
  void applyVoxelForce(int64_t index, const LmUtils::Vector& value, int mode, uint32_t channelMask) override;
  // Particles take no forces from this solver.
  void applyParticleForce(SimParticleSystemBase* system, int64_t index, const LmUtils::Vector& value,
                          int mode) override;
  void moveGrid(const int32_t* offsets) override;
  // estimateMemoryUsage.
  int64_t getMemoryUsage() override;
  // sourceRecord is a HitPoint (the body's source record); the source has no name here ("Unknown").
  void injectAtPoint(const LmUtils::Vector& point, const void* sourceRecord, bool absolute) override;
  // sampleRecord is a GridPointSample.
  int sampleAtPoint(const LmUtils::Vector& point, void* sampleRecord, bool skipSolid) override;
  // Creates on demand: "Foam" while foam is on, "Splashes" while splashes are on, drag particles for any
  // other name (at most 255 characters kept). Null for a null or empty name.
  SimParticleSystemBase* getParticleSystem(const char* name, bool create) override;
  // setCellSolid.
  bool occupyVoxel(const Vec3i& voxel, bool occupy, bool mark) override;
  // setFaceState.
  void setBoundarySide(int side, int kind) override;

  // Sizes the grid (preallocating when flag kPreallocate is on), allocates the channel buffers and gives
  // every cell its initial values. False when the grid or a buffer cannot be had (stopFlag is set then).
  bool initCore(int sizeX, int sizeY, int sizeZ, uint32_t channelMask);
  // (Re)allocates the channel arrays after channelMask or the flags changed; false after an allocation
  // failure.
  bool allocateChannelBuffers();
  // Storage per cell: 44 + 8 m bytes for the m channels of the mask, the advection scratch for "advtype" 3
  // (16 + 4 m) or, with liquid particles, at least 12, and 12 for the wavelet energy (channel 14).
  static int64_t bytesPerCell(uint32_t channelMask, int advectionType, bool liquidParticles);
  // bytesPerCell x allocatedVoxels, the particle systems' reported storage and the core bodies' memory.
  int64_t estimateMemoryUsage();

  // The system for a particle kind (0x10000 "Foam", 0x20000 "Splashes", 0x30000 "Particles of <name>"), made
  // when absent; other kinds have no system.
  SimParticleSystemBase* getParticleSystemForKind(int kind, const char* name);
  // The name getParticleSystemForKind looks up (empty for other kinds).
  static void particleSystemName(KYXUtils::KyxString& out, int kind, const char* name);

  // The cell services. Callers mark solids in a single-threaded phase or in slice order: marking changes the
  // flags of the six neighbours.
  // Adds a solid mark; the first one closes the neighbours' faces towards the cell. Answers the flag word as
  // it was before.
  uint32_t markVoxelSolid(const GridVoxelRef& cell);
  // Removes a solid mark; when none is left the cell reopens to its neighbours.
  void unmarkVoxelSolid(const GridVoxelRef& cell);
  // Marks (solid, with the extra mark kExtraSolidMark when mark is set) or unmarks a cell by coordinates;
  // false outside the grid.
  bool setCellSolid(const Vec3i& cell, bool solid, bool mark);
  // Mode 0 jams face f (a closed wall), 2 unjams it, 1 marks the cells lying on it.
  void setFaceState(int face, int mode);
  // A force on a free cell's velocity (nothing while resimulating): mode 1 adds v dt, 2 buoyancy along v dt,
  // 3 v dt masked by the channels of channelMask present in the cell, 4 sets v.
  void applyVoxelVelocity(int64_t index, const LmUtils::Vector& v, int mode, uint32_t channelMask);
  // Trilinear sample of the requested channels at a point in cell units. Without skipSolid answers 8 (or 0
  // outside the grid); with it, solid corners are left out, the values are normalised and the answer is the
  // number of corners that contributed.
  int sampleAtPoint(const LmUtils::Vector& point, GridPointSample& record, bool skipSolid);
  // Feeds a source sample into the up to eight cells around a point inside the grid; sourceName names the
  // system of its drag particles (null: "Unknown").
  void injectAtPoint(const LmUtils::Vector& point, const HitPoint& source, bool absolute,
                     const char* sourceName);
  // One cell of injectAtPoint with the corner's weight.
  void injectCell(const GridVoxelRef& cell, const HitPoint& source, float weight, bool absolute);
  // Trilinear velocity at a point (cell units); false, with a zero result, outside the grid.
  bool sampleVelocity(const LmUtils::Vector& point, LmUtils::Vector* out);
  // Moves a drag particle through the velocity field over time seconds; false when it is lost.
  bool advectDragParticle(GridPartStorage& record, float time);
  // A particle system could not grow: sets kOutOfMemory and the stop flag and, the first time, hands the
  // particle out-of-memory report to the synchroniser. Safe on any simulation thread.
  void reportParticleAllocationFailure();

  // The neighbour rule on any grid that points at this solver's face words.
  static int64_t neighbourOf(const BaseGrid3D& g, int64_t index, int direction) {
    const uint32_t cellFlags = g.voxels.data[index].flags;
    if (!(cellFlags & (1u << (kFaceShift + direction)))) return index + g.neighbourOffset[direction];
    if (g.wrapFaces != nullptr && (uint32_t(*g.wrapFaces) & (1u << direction))) {
      const int axis = direction % 3;
      const int64_t n = axis == 0 ? g.nx : axis == 1 ? g.ny : g.nz;
      return index + (1 - n) * g.neighbourOffset[direction];
    }
    return index;
  }
  static bool isSolid(uint32_t cellFlags) { return (cellFlags & kSolidCountMask) != 0; }
  // Sets kMotionActive; every writer sets the same bit, and the locked write is skipped once it is set.
  void markMotionActive() {
    std::atomic_ref<uint32_t> word(flags);
    if (!(word.load(std::memory_order_relaxed) & kMotionActive))
      word.fetch_or(kMotionActive, std::memory_order_relaxed);
  }
  bool liquidMode() const { return params.liquid != 0; }
  // The grid solver that initCore ran on last and that still exists; null when none.
  static FluidCoreGrid* getCurrentGridSolver();

  // Owned; made by the first initCore.
  MTInitCells* initCellsJob;
  Grid3D voxelGrid;
  // Working storage of the multi-pass advection.
  KYXUtils::KyxArray<VT, int64_t, 1, 1> advectionErrors;
  KYXUtils::KyxArray<float, int64_t> channelErrors[26];
  // Working storage of the liquid condensation.
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> condensationVectors;
  // Cells the grid storage is reserved for.
  int64_t allocatedVoxels;
  // Channel k's value per cell; empty while k is not in channelMask.
  KYXUtils::KyxArray<float, int64_t> channels[26];
  // The second array per channel (the advection's destination).
  KYXUtils::KyxArray<float, int64_t> channelScratch[26];
  // Held only while keep-wavelet is on.
  KYXUtils::KyxArray<float, int64_t> waveletAux[3];
  KYXUtils::KyxArray<double, int64_t> conservationScratch;
  // Run member functions of the solver as parallel jobs: scene interaction and the channel read-out.
  KYXUtils::KyxParallel sceneInteractionJobs;
  KYXUtils::KyxParallel readOutJobs;

 private:
  // The out-of-memory path: frees the grid, sets kOutOfMemory and the stop flag and reports the grid
  // out-of-memory message.
  void failAllocation(const char* message);
  // Deletes the particle systems of switched-off features (foam, splashes), from the end of the list.
  void deleteSwitchedOffSystems();
  void freeChannelArrays();
};
