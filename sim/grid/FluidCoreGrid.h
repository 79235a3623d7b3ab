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
#include <bit>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/grid/Grid3D.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/grid/WaveletNoiseTile.h"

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
  template <class T>
  class ParticleSystemMTBuffer;
  // The core body of a scene body in this solver.
  class CoreRigidBodyGrid;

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
  // Cells per block that the threads claim in the advection's cell passes: much smaller than a slice, so
  // that the threads' last blocks end close together (whole slices left them waiting 0.6 ms at the end of
  // a pass on 8 threads at 128^3).
  static constexpr int64_t kAdvectBlock = 2048;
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
  // The directions (bit d for direction d) in which a liquid cell (an air cell with invert) bulges across
  // the surface: per direction the birth strength and where the surface crosses the link (0 .. 1). The
  // destination records must hold the fraction gradient and its squared length. 0 for a grid-face cell.
  int computeSplashDirections(int64_t cell, bool invert, float strength[6], float crossing[6]);
  // Foam birth potential in the VT records' t: cells of air in a thin pocket between two liquid surfaces get
  // up to 1.16 (1 - fraction) by the thinness of the pocket; every other cell 0.
  void computeFoamBirthPotential(int thread);
  // Walks from point by step (up to ten steps) until it is inside the liquid, then narrows the crossing by
  // four bisections into point; false when the walk leaves the sampled cells or stays in air.
  bool traceToSurface(const LmUtils::Vector& step, LmUtils::Vector& point);
  // Moves a drag particle through the velocity field over time seconds; false when it is lost.
  bool advectDragParticle(GridPartStorage& record, float time);
  // Moves a secondary particle by a displacement in unit steps, sliding along walls: 0 lost, 1 moved freely,
  // 2 touched or stopped at a wall, kTraceOutside outside the grid (alive). killOutside loses a particle
  // that starts outside.
  static constexpr int kTraceOutside = 257;
  int traceSecondaryParticle(GridPartStorage& record, const LmUtils::Vector& displacement, bool killOutside);
  // The unit normal pointing away from the closed faces of a cell with at least two of them, none when no
  // face or every face is open or the closed faces cancel out.
  bool cellWallNormal(int64_t cell, LmUtils::Vector* normal);
  // Turns an index into a random state.
  static uint32_t mixSeed(uint32_t u) { return u ^ ((u ^ (u >> 16)) >> 7) ^ ((u ^ (u << 3)) << 10); }
  // Cells per scene unit (the node scale over "cellsz").
  float cellsPerUnit() const { return params.gridScale; }
  // A particle system could not grow: sets kOutOfMemory and the stop flag and, the first time, hands the
  // particle out-of-memory report to the synchroniser. Safe on any simulation thread.
  void reportParticleAllocationFailure();

  // The neighbour rule on any grid that points at this solver's face words.
  static int64_t neighbourOf(const BaseGrid3D& g, int64_t index, int direction) {
    return neighbourAcross(g, index, voxelFlags(g.voxels.data[index]), direction);
  }
  // The same for all six directions of a cell whose face word the caller has read.
  static void neighboursOf(const BaseGrid3D& g, int64_t index, uint32_t cellFlags, int64_t (&out)[6]) {
    for (int d = 0; d < 6; ++d) out[d] = neighbourAcross(g, index, cellFlags, d);
  }
  // The neighbour rule for a cell whose face word is given.
  static int64_t neighbourAcross(const BaseGrid3D& g, int64_t index, uint32_t cellFlags, int direction) {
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
  // Per block of cells (kAdvectBlock) of the multi-pass advection's last pass (kAmountSums entries): the
  // smoke that its free cells held before the pass plus what they drew from emitting solid cells, the smoke
  // they hold after it, the part of that in cells whose smoke the limit raised, and the same three for the
  // fuel.
  KYXUtils::KyxArray<double, int64_t> advectedAmounts;
  static constexpr int kAmountSums = 6;
  // Per cell of that pass: bit 0 when the limit raised its smoke, bit 1 its fuel.
  KYXUtils::KyxArray<uint8_t, int64_t> advectionLifts;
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
  // Run member functions of the solver as parallel jobs: scene interaction and the channel read-out (its
  // userData holds the ChannelReadContext of the read-out in progress).
  KYXUtils::KyxParallel sceneInteractionJobs;
  KYXUtils::KyxParallel channelReadJob;

  // Thread body and step (FluidCoreGridStep.cpp).
  // First step of a resimulation; cleared by it.
  static constexpr uint32_t kResimulationStart = 0x2000000;
  // One step on every simulation thread, stages 0 .. 19 in lockstep; non-zero as soon as a barrier reports
  // the stop flag.
  int step(int thread);
  // Stage 2: the velocity the grid's own motion induces (moving-grid wind with a known transform).
  void applyGridMotion(int thread);
  // Stage 6: velocity and texture coordinates of the cells the last expansion added.
  void initExpandedCells(int thread);
  // After stage 6: pulls the texture coordinates towards the cells' box positions and smooths tears.
  void relaxTextureCoords(int thread);
  // One smoothing of a cell's texture coordinates with strength a, read from source and written to target
  // (three arrays each, channels 23 .. 25), so that no cell reads a value another thread writes meanwhile.
  void smoothTextureCoordsCell(const Vec3i& coords, int64_t cell, float a, const float* const* source,
                               float* const* target);
  // Stages 7 and 14 (phase 2 or 4) and the run start (phase 1): the operators over particles, then voxels.
  void runTunerPass(int thread, int phase);
  // Stage 8: gravity with buoyancy, and the ocean's border push.
  void applyGravity(int thread);
  // Stage 10: the per-cell flicker of "rand" and "rndfrq" on contiguous z slabs.
  void applyRandomVelocity(int thread);
  // Stage 9 in fire/smoke mode: combustion and cooling of the thread's cells.
  void burnAndCoolCells(int thread);
  // Stage 11: smoke dissipation ("smdiss").
  void dissipateSmoke(int thread);
  // Stage 12: the conservation passes, a short method-3 pass first for method 4.
  int runConservation(int thread);
  // Stage 16: the next step's dt, the motion scan and the non-finite velocity check (thread 0).
  void endStep(int thread);
  // The end of a stage that ran: barrier, thread 0's phase time and stage log, barrier. The flag word is
  // read into *stepFlags between the two barriers, while no thread works, so that every thread decides the
  // next stages alike. Non-zero when stopped.
  int endStage(int thread, int stage, uint32_t* stepFlags);
  // The thread's contiguous cells [begin, end): its synchroniser record, or the whole grid without a
  // synchroniser or for thread -1.
  void getThreadCells(int thread, int64_t* begin, int64_t* end);
  // The thread's part of [0, total) (particles) as the synchroniser's work split gives it over all
  // simulation threads; everything for thread -1 or a single thread.
  void getThreadShare(int thread, int64_t total, int64_t* begin, int64_t* end);
  // Simulation threads taking part in the barriers (1 without a synchroniser).
  int getSimThreadCount() const;
  // Thread 0 at the run start: the container walls become a core body, unmoved.
  void addContainerWallsBody();
  // The flag word as one atomic read: other threads may set kMotionActive at the same moment.
  uint32_t loadFlags() const {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags)).load(std::memory_order_relaxed);
  }
  void clearFlags(uint32_t bits) {
    std::atomic_ref<uint32_t>(flags).fetch_and(~bits, std::memory_order_relaxed);
  }
  // Axis of the largest gravity component; -1 until the first simulation thread sets it.
  int32_t gravityAxis = -1;

  // Vorticity (FluidCoreGridVorticity.cpp).
  // Stage 13 on every simulation thread: the classic confinement ("vorticity") or the speed-gradient form
  // ("velvort" with "vorticitySurfSm" and "vorticitySurfT"). The VT record holds the vorticity and its
  // strength between the passes.
  // With sumClosedLayers the push adds each slice it leaves into the sums of balanceClosedLayers, which
  // then has no pass of its own to make over the grid.
  void confineVorticity(int thread, bool sumClosedLayers = false);
  // The next slice to hand out of the first pass and of the classic push where a barrier separates them (the
  // speed-gradient form, or a wrapping z face); thread 0 clears them before the threads meet at the start of
  // the stage.
  int32_t vorticitySliceClaims[2] = {};
  // The first pass and push of the classic confinement without a wrapping z face, by shares of slices.
  ShareClaims vorticityShares;
  // Per z slice, one cache line apart: how many of the first passes the slice's classic push needs have
  // finished in this call.
  static constexpr int kVorticityCountStride = 16;
  KYXUtils::KyxArray<int32_t> vorticityCounts;
  // Thread 0, before the threads meet: every slice's count at 0 (no counts when they cannot be held).
  void resetVorticityCounts(int nz);

  // Advection (FluidCoreGridAdvection.cpp, MultiPassAdvection.cpp).
  // Voxel flag bits the advection writes: the trace met a solid or left the grid; forward splatting only: an
  // outflow border, or a deposit from a marked voxel arrived.
  static constexpr uint32_t kTraceBlocked = 0x8000000;
  static constexpr uint32_t kSplatBorder = 0x10000000;
  // Stage 3 on every simulation thread: carries velocity, temperature and the channels along the velocity
  // ("advtype" 3 multi-pass, 2 forward splatting, anything else single pass). Results go to the destination
  // arrays first; the commit copies them into the live arrays, so every read within the stage sees the
  // previous step.
  void advect(int thread, float dt);
  // Clears one voxel's destination entries (forward splatting: seeds them with a tiny weight of the voxel's
  // own content and marks outflow borders).
  void prepareAdvectionCell(const GridVoxelRef& cell);
  void advectCellSinglePass(const GridVoxelRef& cell, float dt);
  // Pass 0 interpolates backwards, pass 1 estimates the error forwards, pass 2 corrects and limits.
  void advectCellMultiPass(const GridVoxelRef& cell, float dt, int pass);
  // Follows the velocity for signedDt seconds from the sample point of start plus frac, in steps of at most
  // half a cell; answers the lower corner of the interpolation cell of the end point, frac inside it, and the
  // cell stepping's bits of the last step in traceFlags.
  GridVoxelRef traceVoxel(const GridVoxelRef& start, float frac[3], float signedDt, uint32_t& traceFlags);
  // Deposits the source voxel's content with trilinear weights around cell + frac.
  void splatVoxel(const GridVoxelRef& source, const GridVoxelRef& cell, const float frac[3]);
  // Destination into live values (divided by the deposited weights with forward splatting).
  void commitAdvectedCell(const GridVoxelRef& cell);
  // The same for the cells [begin, end).
  void commitAdvectedRange(int64_t begin, int64_t end);
  // Adds the smoke and the fuel of the free cells [begin, end) before and after the multi-pass advection
  // into entry block of advectedAmounts.
  void tallyAdvectedAmounts(int64_t block, int64_t begin, int64_t end);
  // The cell stepping: moves `to` from `from` while a component of frac lies outside [0, 1] and clamps frac;
  // stops in front of solids unless passSolids. Answers the event bits: 1 << a / 8 << a no neighbour on the
  // low / high side of axis a, 0x10000 << a / 0x80000 << a a solid met there, 0x100 << a / 0x800 << a the
  // same solid without kExtraSolidMark.
  uint32_t moveCellRef(const GridVoxelRef& from, float frac[3], GridVoxelRef& to, bool passSolids);
  // The trace-flag rules of the final passes and the velocity change of the grid's own motion between the
  // departure point (traced cell plus frac) and the cell.
  void applyTraceFlags(int64_t index, uint32_t traceFlags, VT& destination);
  void addGridMotion(int64_t index, int64_t traced, const float frac[3], VT& destination);
  // Temperature (liquid fraction) of what flows in through a face that does not wrap.
  float inflowTemperature(int64_t index);
  // The eight corners of the interpolation cell at base, corner j stepping +x, +y, +z for bits 0, 1, 2.
  // Inline: the advection looks the corners up once per cell.
  static void cornerIndices(const BaseGrid3D& g, int64_t base, int64_t corners[8]) {
    if (voxelFlags(g.voxels.data[base]) & kInterior) {
      // No face is near: every step is a plain offset. Each corner comes from registers: reading the first
      // four back to add dz would load two stores at once, which waits for both to retire.
      const int64_t dy = g.neighbourOffset[4], dz = g.neighbourOffset[5];
      corners[0] = base;
      corners[1] = base + 1;
      corners[2] = base + dy;
      corners[3] = base + 1 + dy;
      corners[4] = base + dz;
      corners[5] = base + 1 + dz;
      corners[6] = base + dy + dz;
      corners[7] = base + 1 + dy + dz;
      return;
    }
    corners[0] = base;
    corners[1] = neighbourOf(g, base, 3);
    corners[2] = neighbourOf(g, base, 4);
    corners[3] = neighbourOf(g, corners[1], 4);
    for (int j = 0; j < 4; ++j) corners[j + 4] = neighbourOf(g, corners[j], 5);
  }
  // A voxel's flag word as one atomic read: within the advection other threads set their own voxels' trace
  // bits while this one reads them.
  static uint32_t voxelFlags(const BaseVoxel& voxel) {
    return __atomic_load_n(&voxel.flags, __ATOMIC_RELAXED);
  }
  static void setVoxelFlags(BaseVoxel& voxel, uint32_t bits) {
    __atomic_fetch_or(&voxel.flags, bits, __ATOMIC_RELAXED);
  }
  static void clearVoxelFlags(BaseVoxel& voxel, uint32_t bits) {
    __atomic_fetch_and(&voxel.flags, ~bits, __ATOMIC_RELAXED);
  }
  // What a stage of advection works with, set by thread 0 at its start.
  struct AdvectionPlan {
    int32_t type;
    // Channels carried: held in channels[] and not one of kOwnStorageChannels, in id order.
    int32_t channelCount;
    int32_t channelIds[26];
    // Colour and texture coordinates blend by smoke and fuel mass (fire/smoke mode).
    bool massWeighting;
    // Per entry of channelIds: the channel blends by mass.
    bool channelByMass[26];
    // The advection-origin channels 15, 16, 17 are all held.
    bool originHeld;
    // Null when not held.
    const float* smoke;
    const float* fuel;
    // Steps a trace may take.
    int32_t stepLimit;
    // The factors the commit applies to the smoke and the fuel, in cells whose value the multi-pass limit
    // raised and in the others: below 1 where the passes would have made more than they carried.
    float amountScale[2][2];
  };
  AdvectionPlan advectionPlan = {};
  // The shares (claimSharesFirst) of the advection's cell passes (the single pass, or the multi-pass
  // advection's three) and of the commit; thread 0 clears them before the threads meet at the start of the
  // stage.
  ShareClaims advectShares[3], commitShares;
  // The gravity pass's shares of blocks (claimSharesFirst).
  ShareClaims gravityShares;
  // Forward splatting works on slabs of z slices whose height depends only on nz, so that the order in which
  // deposits meet in a voxel, and with it every sum, is the same for any thread count. A deposit whose
  // corners reach into another slab is recorded here (per source slab) and added by that slab's thread after
  // a barrier, source slabs in ascending order.
  struct SplatDeposit {
    int64_t source;
    int64_t cell;
    float frac[3];
    // Range of the other slabs its corners reach.
    int32_t firstSlab;
    int32_t lastSlab;
  };
  KYXUtils::KyxArray<KYXUtils::KyxArray<SplatDeposit, int64_t>, int, 0, 0> splatDeposits;
  int32_t splatSlabHeight = 0;
  int32_t splatSlabCount = 0;
  std::atomic<int32_t> splatOutOfMemory{0};
  // The forward-splatting pass of one thread: its slabs' sources, a barrier, then the deposits other slabs
  // recorded into its slabs.
  void splatSlabs(int thread, int threads, float dt);
  int splatSlabOf(int64_t index) const;
  // Adds source's deposit around cell + frac into the cells of slabs [firstSlab, endSlab) other than
  // skipSlab. With leftFirst the deposit is made by the source's own thread: it marks the source when a
  // corner is solid and widens [*leftFirst, *leftLast] by the slabs of the corners it left out.
  void depositCorners(int64_t source, int64_t cell, const float frac[3], int skipSlab, int firstSlab,
                      int endSlab, int* leftFirst = nullptr, int* leftLast = nullptr);

  // Scene interaction (FluidCoreGridSceneInteraction.cpp).
  // Stage 5: the new-step hand-over, then what the bodies covering the marked cells ask of them: sources
  // emit channels, velocity, discharge and particles, solid bodies impose their velocity, clearing bodies
  // reset channels.
  void sceneInteraction(int thread);
  // Per core body while the stage runs (thread 0 fills it before the walk): the system the body's particles
  // go to, null when none.
  KYXUtils::KyxArray<SimParticleSystemBase*> bodyParticleSystems;
  // Per simulation thread while the stage runs: the particle buffers of its walk, merged by thread 0.
  struct SceneThreadBuffers;
  KYXUtils::KyxArray<SceneThreadBuffers*> sceneThreadBuffers;
  // Thread 0, after every walk: the buffers of all threads into their systems, in slice order.
  void mergeSceneBuffers();
  // Per row of the grid (y + z ny) while the stage runs: whether a cell of the row is marked as covered by a
  // body. The threads fill it over their own shares of the rows (claimSharesFirst) before the walk, which
  // then reads only the rows marked: a walk over every cell of its slices reads lines other cores have just
  // written, and the next pass that writes them waits for them to be taken back.
  KYXUtils::KyxArray<uint8_t, int64_t> sceneRowMarks;
  ShareClaims sceneRowShares;

  // Grid expansion and the adaptive grid (FluidCoreGridExpansion.cpp).
  // Resizes the grid by d cells per face (-x, -y, -z, +x, +y, +z; positive adds layers) and keeps the content
  // in place: cell (x, y, z) becomes (x + d[0], y + d[1], z + d[2]). Runs on one thread while the others
  // wait.
  void expandGrid(const int32_t d[6]);
  // Inside the preallocated storage; false, changing nothing, when the new size does not fit.
  bool expandGridPrealloc(const int32_t d[6]);
  // By re-initialising the core and copying the old content in; false when the re-initialisation failed.
  bool expandGridRealloc(const int32_t d[6]);
  // The face and open bits of a cell moved to newCoords in a grid of newSize by the expansion d.
  void updateCellFaceBits(const GridVoxelRef& cell, const int32_t d[6], const Vec3i& newCoords,
                          const Vec3i& newSize);
  // The initial values of a cell that a preallocated expansion adds at coords.
  void initNewCell(const GridVoxelRef& cell, int x, int y, int z, const Vec3i& newSize);
  // Stage 4: measures where the "adaptive" channel holds content and fits the grid to it.
  void adaptGrid(int thread);
  // Follows the velocity from an active cell for duration seconds and widens the thread's content box by
  // the start cell and the end point.
  void traceAdaptiveCell(const GridVoxelRef& cell, int thread, float duration);
  // Scales the amounts d by the common factor that makes the grid hold at most limit cells (newSize out);
  // all become 0 when no factor in (0, 1) fits.
  static void limitExpansionToCells(const Vec3i& size, int32_t d[6], Vec3i& newSize, uint64_t limit);
  // The content box of a thread: min x, y, z, then exclusive max x, y, z.
  int32_t* contentBox(int thread);
  // The job that copies the old content into a re-initialised grid.
  class CopyAdaptGridContentMT;
  // The amounts of the preallocated expansion in progress (initNewCell places added cells by them).
  int32_t pendingExpansion[6] = {0, 0, 0, 0, 0, 0};
  // Content box of the calling thread without a synchroniser.
  int32_t ownContentBox[6] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};

  // Channel copy-in and wavelet turbulence detail (FluidCoreGridCopyIn.cpp).
  // Bits of `flags`: add wavelet detail to the velocity when resampling; with the texture-coordinate
  // Jacobian (method 2).
  static constexpr uint32_t kWaveletDetail = kWaveletAmplification;
  static constexpr uint32_t kWaveletWarped = kAmplificationMethod2;
  // How the copy-in reads one frame channel at a linear frame index: dense at base + j, or through the
  // OpenVDB library at the box coordinates of j. Usable only after its size was checked against the frame.
  struct FrameChannelReader {
    const float* dense = nullptr;
    void* external = nullptr;
    int32_t word = 0;
    int32_t min[3] = {0, 0, 0};
    int64_t sx = 0;
    int64_t sy = 0;
    bool usable = false;
    float at(int64_t j) const;
    // Fills the reader for a channel of a frame of frameSize; false (unusable) when the channel holds no
    // data or its storage does not cover the frame.
    bool prepare(const GridChannelProxy<float>& handle, const Vec3i& frameSize);
  };
  // The resampling job: kernel A (copyInVoxel) without warped detail, kernel C (copyInSourceVoxelWarped,
  // over frame voxels) with it when the solver grid is the frame grid scaled by one integer factor, else
  // kernel B (copyInVoxelWarped).
  class CopyGridChannelsToCoreMT : public KYXUtils::KyxParallel {
   public:
    void doParallelJob(KYXUtils::Job* job) override;
    const char* getName() override;

    FluidCoreGrid* solver = nullptr;
    uint32_t channelMask = 0;
    int32_t octaves = 1;
    int32_t frameSize[3] = {0, 0, 0};
    float ratio[3] = {1.0f, 1.0f, 1.0f};
    GridChannelProxy<float>* handles = nullptr;
    bool useWarpedKernels = false;
    // Every solver dimension is the frame's times one common integer factor.
    bool integerRatio = false;
    // The handles' readers, checked against the frame size.
    FrameChannelReader readers[26];
  };
  CopyGridChannelsToCoreMT copyChannelsJob;
  WaveletNoiseTile noiseTile;
  // Kernel A: solver voxel index, trilinear from the frame, plain detail.
  void copyInVoxel(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                   const int32_t frameSize[3], const float ratio[3], int octaves);
  // Kernel B: as A, velocity scaled per axis, warped detail with the Jacobian at the base frame voxel.
  void copyInVoxelWarped(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                         const int32_t frameSize[3], const float ratio[3], int octaves);
  // Kernel C: frame voxel index, fills its block of k x k x k solver voxels with one Jacobian.
  void copyInSourceVoxelWarped(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                               const int32_t frameSize[3], const float ratio[3], int octaves);
  // One octave of warped curl noise at p with the unwarp vectors.
  void waveletVelocityWarped(const float p[3], const float ux[3], const float uy[3], const float uz[3],
                             float out[3]) const;
  // Derivatives of a frame channel at a frame voxel (x, y, z) with linear index j, scaled by the axis
  // length; kNoDerivative on an axis shorter than 4.
  static constexpr float kNoDerivative = 3.4028235e38f;
  static float frameChannelDerivativeX(int x, int y, int z, int64_t j, const FrameChannelReader& channel,
                                       const int32_t frameSize[3]);
  static float frameChannelDerivativeY(int x, int y, int z, int64_t j, const FrameChannelReader& channel,
                                       const int32_t frameSize[3]);
  static float frameChannelDerivativeZ(int x, int y, int z, int64_t j, const FrameChannelReader& channel,
                                       const int32_t frameSize[3]);
  // Whether every eigenvalue of m (row by row) has a squared modulus in [0.25, 4].
  static bool checkTextureJacobian(const float m[9], float det);
  // The texture-coordinate Jacobian of frame voxel (x, y, z) from channels 19 .. 21 and its unwarp vectors
  // (u[0] x, u[1] y, u[2] z); false when it is degenerate, too distorted or not finite.
  static bool textureUnwarp(const FrameChannelReader* readers, int x, int y, int z,
                            const int32_t frameSize[3], float u[3][3]);
  // The detail of one voxel from the frame's energy and wavelet coordinates at the given corners and
  // weights, added to its velocity; unwarp null for the plain detail (method 1).
  void addWaveletDetail(int64_t index, const FrameChannelReader* readers, const int64_t corners[8],
                        const float weights[3], const int32_t frameSize[3], int octaves,
                        const float (*unwarp)[3]);

  // Combustion (FluidCoreGridCombustion.cpp).
  // Stage 9 in fire/smoke mode, one cell: burning, radiative cooling and the expansion of rising gas, with
  // the volume changes they cause added to the discharge.
  void burnAndCoolCell(const GridVoxelRef& cell, float dt, float expansionRate, float coolingRate, float invDt,
                       bool noSources);

  // Liquid condensation (FluidCoreGridCondense.cpp).
  // Stage 9 in liquid mode: gathers the liquid fraction on the fuller side over "lqsteps" iterations, with
  // its momentum, then the viscosity sweeps and surface tension. condensationVectors holds the momentum that
  // arrives at each cell during an iteration.
  void solveCondense(int thread);
  // One cell of a condensation iteration: deposits its liquid into the destination records' t and its
  // momentum into condensationVectors.
  void condenseCell(const GridVoxelRef& cell);
  // Moves the part share of a cell's liquid by the displacement d (in cells) with trilinear weights.
  void pushLiquid(const GridVoxelRef& cell, const float d[3], float share);
  // Viscosity sweeps of one step: none up to 0.001, else (360 / (1.01 - v) + 720) per simulated second
  // with v at most 1.
  static int liquidViscositySweeps(float viscosity, float dt);
  // The viscosity relaxation of one grid row; the row callback of sweepSlicesPipelined.
  static void relaxLiquidRow(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  // Central differences of the temperature array (not halved), neighbour rule.
  LmUtils::Vector temperatureGradient(const GridVoxelRef& cell);
  // Box smoothing of the destination records' vector part, or of their t, along one axis: four running box
  // sums of width 2 radius + 1 over the lines of this thread (every line for thread -1).
  void smoothVectorAxis(int thread, int radius, int axis);
  void smoothScalarAxis(int thread, int radius, int axis);
  // smoothScalarAxis along x, y and z with a phase barrier between the axes.
  void smoothScalarField(int thread, int radius);

  // Conservation (FluidCoreGridConservation.cpp).
  // Stage 12 on every simulation thread: drives the divergence of the velocities towards the discharge
  // (channel 12) with method 0 (SOR, central differences), 1 (SOR, forward differences on face velocities),
  // 2 (Jacobi exchange of a potential), 3 (SOR on a precomputed divergence) or 4 (conjugate gradient);
  // option 1 averages the divergence in channel 13, option 2 feeds the remaining divergence back through it.
  void conservationPass(int thread, int method, int iterations, int option);
  // The next block to hand out of the conservation's set-up pass and of the source pass's two rounds for free
  // cells with every face closed; thread 0 clears them when it enters the stage.
  int32_t conservationClaims[3] = {};
  // The source pass of methods 0 and 1, by shares (claimSharesFirst); cleared with the claims.
  ShareClaims sourceShares;
  // Set when the set-up in the source pass of methods 0 and 1 met a free cell with every face closed
  // (cleared with the claims).
  int32_t conservationClosedCells = 0;
  // One bit per cell, set by the source pass of method 0 with uniform mass: an interior cell whose work
  // record holds the uniform factor, no discharge and no speed term, so that its relaxation term is
  // (divergence + 0) times the factor. The sweeps then leave such a cell's record unread: it is a third of
  // the bytes a sweep moves. relaxPlain points at the bits only while the sweeps that may use them run.
  KYXUtils::KyxArray<uint64_t, int64_t> relaxPlainCells;
  const uint64_t* relaxPlain = nullptr;
  float relaxPlainFactor = 0.0f;
  // Set by thread 0 when the stage starts: several threads share the sweeps and the processor can ask for
  // lines for writing, so that the row kernels ask for the next slice's row ahead (a hint only).
  bool relaxWriteAhead = false;
  // Whether (div + w.vy + w.vz) * w.vx gives the bits of (div + 0) * factor for every div: the factor's
  // bits, and two zeros of which at most one is negative (div + -0 is div, and div + +0 turns only a -0
  // into +0). Inline: the source pass asks it of every cell.
  static bool relaxTermIsPlain(const VT& w, float factor) {
    const uint32_t x = std::bit_cast<uint32_t>(w.vx), y = std::bit_cast<uint32_t>(w.vy),
                   z = std::bit_cast<uint32_t>(w.vz);
    return x == std::bit_cast<uint32_t>(factor) && (y << 1) == 0 && (z << 1) == 0 && (y & z) == 0;
  }
  // The pressure solve of method 4; answers the stop flag.
  int solveConservationCG(int thread, int iterations);
  // Relaxation factor (VT f0) and boundary velocities of one cell before a solve.
  void prepareConservationCell(const GridVoxelRef& cell, int method, int option);
  // The same for cell `index`; with keepClosedVelocity a free cell with every face closed keeps its velocity
  // (the mean of its neighbours' is left to the caller). Answers whether the cell is such a cell.
  bool prepareConservationCell(int64_t index, int method, int option, bool keepClosedVelocity);
  // Direction 1 turns the cell velocities of the thread's range into face values, 0 turns them back.
  void restaggerVelocity(int thread, int direction);
  // Inflow through an open grid face: the inflowing cells of the face's layer take ambient values.
  void treatOpenFace(int face);
  // Velocity of the -x, -y, -z neighbours minus that of the +x, +y, +z neighbours.
  float negCentralDivergence(const GridVoxelRef& cell);
  // The cell's own velocity minus that of the +x, +y, +z neighbours.
  float negForwardDivergence(const GridVoxelRef& cell);
  // negCentralDivergence raised with the cell's speed by "velvort" and "vorticity_low".
  float speedScaledDivergence(const GridVoxelRef& cell);
  // Row kernels of the pipelined sweep.
  static void relaxCentral(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  static void relaxCentralBuffered(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  static void relaxForward(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  static void relaxForwardBuffered(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  static void relaxPrecomputed(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  // The pair kernel of the sweep for one of these row kernels (two rows, column by column, with the bits of
  // two calls of the row kernel); null for any other callback.
  static RowPairCallback relaxPairKernel(RowCallback rowKernel);
  // Cell kernels of method 2 (free cells).
  void exchangeUniform(const GridVoxelRef& cell);
  void exchangeWeighted(const GridVoxelRef& cell);
  void correctUniform(const GridVoxelRef& cell);
  void correctWeighted(const GridVoxelRef& cell);
  // Whether the solve weights its transfers by the cells' mass: non-uniform mass, except for a liquid whose
  // density ratio is 1 (every weight is 1 then).
  bool conservationWeighted() const {
    return (loadFlags() & kNonUniformMass) && !(liquidMode() && params.liquidDensity == 1.0f);
  }
  // The operators of the conservation phase on the free cells of [start, end) inside their domain box.
  void applyConservationOperators(int thread, int64_t start, int64_t end);
  // The solve of one method after the cell set-up; answers the stop flag.
  int runConservationMethod(int thread, int method, int iterations, int option, int64_t start, int64_t end);
  // The conjugate gradient's two squared residual norms, used alternately, and its step length;
  // conservationResidualSlot names the slot that holds the last solve's final norm.
  double conservationResidual[2] = {0.0, 0.0};
  double conservationStepLength = 0.0;
  int32_t conservationResidualSlot = 0;
  // After the solve, in a container that only a closed side lets out along an axis: the net flow through
  // each layer across that axis brought to what the discharge on the closed side asks for. Answers the stop
  // flag.
  int balanceClosedLayers(int thread);
  // The layers' sums of balanceClosedLayers: per thread, axis and layer, the flow, the discharge and the free
  // cells, in fixed point: each slice's part is added in the slice's own order, and the parts as whole
  // numbers, the same in any order, so any thread count gives the same frames.
  KYXUtils::KyxArray<int64_t, int64_t> closedLayerSums;
  // Per thread, the columns across x of the slice it adds: flow, discharge and free cells.
  KYXUtils::KyxArray<float, int64_t> closedLayerColumns;
  // Per balanced axis and layer, the correction.
  KYXUtils::KyxArray<float, int64_t> closedLayerCorrections;
  // The shares (claimSharesFirst) of its two passes over the slices.
  ShareClaims closedLayerShares[2];
  // Whether the vorticity's push of this step added every slice into the sums.
  bool closedLayersSummed = false;
  // The axes balanceClosedLayers balances: each one's slot in the sums, -1 for the others; answers their
  // count.
  int closedLayerAxes(int (&slot)[3]) const;
  // On thread 0 (or alone): sizes the sums for the balanced axes and the threads. False when out of memory.
  bool sizeClosedLayerSums(int axisCount, int threads);
  // Clears the calling thread's sums.
  void clearClosedLayerSums(int thread, int axisCount);
  // Adds slice z's flows, discharges and free cells into the calling thread's sums.
  void addClosedLayerSums(int thread, int z, const int (&slot)[3]);

  // Frame end (FluidCoreGridFrameEnd.cpp).
  // Stage 15 on every simulation thread: the wavelet energy (keep-wavelet), the new-frame hand-over, the
  // reset of the advection origin and the frame time. Answers the stop flag.
  int endFrame(int thread);
  // Resets distorted wavelet texture coordinates and computes the wavelet energy into waveletAux[0].
  void computeWaveletEnergy(int thread);
  // The derivative of a channel along an axis at a cell: one-sided at the two cells of each border, else
  // the smallest in magnitude of the forward, backward and central differences; scaled by the axis length.
  static float waveletDerivative(const Vec3i& coords, int64_t index, const float* channel, const Vec3i& size,
                                 int axis);
  // Performance-counter seconds of the last frame end.
  double lastFrameMark = stats.startTime;

  // Channel read-out (FluidCoreGridReadOut.cpp).
  // What the jobs of one read-out share. ranges holds a minimum and a maximum per job, results one byte per
  // job: bit 0 the job wrote its voxels into out, bit 1 its range entries are meaningful.
  struct ChannelReadContext {
    const int32_t* channel;
    GridChannelProxy<float>* out;
    KYXUtils::KyxArray<float>* ranges;
    KYXUtils::KyxArray<char>* results;
  };
  // The job body of getGridChannelFromCore: the voxels [begin, end) of the job, the context found through
  // the job's owner.
  void readChannelRange(KYXUtils::Job* job);
  // Diagnostic of the smoke channel: the summed change of the six links to the neighbours, in cells, when
  // every cell moves by 0.01 of its velocity, times 16.667 (the mean change in percent).
  float linkStretchAtCell(const GridVoxelRef& cell);
  // The diagnostic quantity the read-out puts into the smoke channel instead of the smoke ("zmr"): 1 solid
  // count, 2 and 3 negative central and forward divergence, 4 and 5 curl magnitude, 6 link stretch, 7 the
  // discharge, 100 the extra float, 103 and 104 the VT record's t and vz, 105 the extra solid mark; any
  // other value reads the smoke.
  int32_t smokeChannelMode() const { return params.zeroMassRange; }

 private:
  // The out-of-memory path: frees the grid, sets kOutOfMemory and the stop flag and reports the grid
  // out-of-memory message.
  void failAllocation(const char* message);
  // Deletes the particle systems of switched-off features (foam, splashes), from the end of the list.
  void deleteSwitchedOffSystems();
  void freeChannelArrays();
};
