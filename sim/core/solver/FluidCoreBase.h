// The common base of the two solvers (the grid fire/smoke solver and the FLIP liquid solver). One object
// exists per running simulation: created by the simulator's synchroniser, given its parameters before the
// first step, run by its thread body on every simulation thread and exported into a frame record once per
// frame.
//
// It holds what both solvers share (grid pointer, timing and statistics, grid compressor, operators, bodies,
// particle systems, parameters, grid expansion, stop flag, slice events of the pipelined sweep) and the
// helpers the solvers call: phase timing, per-voxel randomisation, the pipelined slice sweep, the work split
// over the simulation threads and the copy of a frame record into the core.
//
// While a core exists it is the global current solver (getCurrentSolver), through which the container walls
// and other code reach the running solver; a destroyed core is never reachable that way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Plane.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreParams.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/grid/Vec3i.h"
#include "sim/core/bodies/VoxelGeomAllocator.h"
#include "sim/core/bodies/VoxelGeomData.h"

class ActiveBodySolver;
class BaseGrid3D;
class CoreRigidBody;
class FluidCoreOperator;
class KestrixFrame;
class KestrixFrameData;
class SceneRigidBody;
class SceneRigidBodyJammedWalls;
class SimParticleSystemBase;
struct ResimSettings;
struct CachePlaybackParams;

// One voxel of a grid: the per-cell routines' reference, and the cursor of the pipelined sweep's rows.
struct GridVoxelRef {
  BaseGrid3D* grid;
  int64_t index;
};

class FluidCoreBase {
 public:
  // Solver kinds.
  static constexpr int kGridSolver = 0;
  static constexpr int kFlipSolver = 1;
  // Phases of a step that the timing keeps apart.
  static constexpr int kPhaseCount = 20;

  // Bits of `flags`.
  static constexpr uint32_t kCooling = 0x1;
  static constexpr uint32_t kReflection = 0x2;
  static constexpr uint32_t kGravity = 0x4;
  static constexpr uint32_t kGridMoved = 0x8;
  static constexpr uint32_t kEscStops = 0x10;
  static constexpr uint32_t kBackupFrame = 0x20;
  static constexpr uint32_t kBodyListChanged = 0x40;
  static constexpr uint32_t kNaNFound = 0x80;
  static constexpr uint32_t kExternalWind = 0x100;
  static constexpr uint32_t kPlacementSet = 0x200;
  static constexpr uint32_t kNonUniformMass = 0x400;
  static constexpr uint32_t kNeverBelowStartGrid = 0x800;
  static constexpr uint32_t kWetting = 0x1000;
  static constexpr uint32_t kBurning = 0x2000;
  static constexpr uint32_t kHostInFront = 0x4000;
  static constexpr uint32_t kFoam = 0x8000;
  static constexpr uint32_t kSplashes = 0x10000;
  static constexpr uint32_t kRestored = 0x20000;
  static constexpr uint32_t kPreallocate = 0x40000;
  static constexpr uint32_t kGridResimulation = 0x80000;
  static constexpr uint32_t kKeepWavelet = 0x100000;
  static constexpr uint32_t kWaveletAmplification = 0x200000;
  static constexpr uint32_t kAmplificationMethod2 = 0x400000;
  static constexpr uint32_t kResimParticlesOnly = 0x800000;
  static constexpr uint32_t kResimGridOnly = 0x1000000;
  static constexpr uint32_t kBodiesChanged = 0x4000000;
  static constexpr uint32_t kOutOfMemory = 0x8000000;
  static constexpr uint32_t kWaveletWarningShown = 0x10000000;
  static constexpr uint32_t kResimTimeBend = 0x20000000;
  static constexpr uint32_t kOnlyExpand = 0x40000000;
  // Set by the constructor: gravity on, body list changed.
  static constexpr uint32_t kInitialFlags = kGravity | kBodyListChanged;
  // The wavelet channels 14, 19, 20 and 21.
  static constexpr uint32_t kWaveletChannels = 0x384000;
  // Velocity channels 4 .. 6.
  static constexpr uint32_t kVelocityChannels = 0x70;

  // The timing and statistics block; copied byte for byte into every frame record and cache file.
  struct Stats {
    // Running average.
    float voxelsPerSecond;
    int32_t padding;
    // Seconds.
    double simTime;
    double frameEndTime;
    double phaseTotal[kPhaseCount];
    double phaseLast[kPhaseCount];
    // Frame duration divided by dt.
    float frameRatio;
    int32_t stepCount;
    double phaseSum;
    // Performance-counter seconds at the last phase mark.
    double phaseStamp;
    double startTime;
    double lastFrameDuration;
    // Simulation time of the last grid-motion update.
    double lastMotionUpdateTime;
  };

  // The grid compressor of the frame export.
  class Comp : public SGCompressor<1> {
   public:
    using SGCompressor<1>::SGCompressor;
    const char* getName() override;
  };

  // The core's voxeliser of rigid bodies (RigidBodyVoxelizator.cpp): prepares a body's per-thread working
  // arrays, fills the parameter block below and runs one voxelisation pass of the body (CoreRigidBody) on
  // threadCount jobs. Runs are made by one simulation thread at a time, which waits for them.
  class RigidBodyVoxelizator : public KYXUtils::KyxParallel {
   public:
    explicit RigidBodyVoxelizator(FluidCoreBase* core);
    ~RigidBodyVoxelizator() override;
    const char* getName() override;

    // Ray-casts a body made of geometry into its voxel box (or the box given as min x, y, z, max x, y, z):
    // voxel flags, surface records linked into the grid's cell lists, hit and source-point data. The body's
    // nodes of an earlier run are unlinked from the cells of its current box first, unless the body's pools show
    // that none are linked (a caller that moves the box unlinks before, CoreRigidBody::unlinkFromGrid). The
    // body's pools and the working arrays keep their memory from run to run. cellScale, buildGeometry and
    // rebuildCaches are the caller's. False when a working array, a wavefront or a surface record could not be
    // allocated or a job reported a problem (a surface leak).
    bool voxelize(CoreRigidBody* body, const int32_t* box = nullptr);
    // Marks the voxels of a body made of particles.
    void voxelizeParticleShape(CoreRigidBody* body);
    // Gathers the surface emission points of the last run (when it built them) and assigns them to the
    // body's surface records.
    void collectSurfaceSrcPoints(CoreRigidBody* body);
    // Sets the grid's covered flag on the covered voxels of the current body whose flag byte shares a bit
    // with mask; 0 marks nothing.
    void markBodyVoxels(uint8_t mask);

    // Wavefront helpers of the passes: prepareProgress sizes `count` progress counters (at -4) with their
    // events (job 0 does it in startWavefront, which then lets all jobs meet; false when the run was aborted
    // or the counters are missing, which fails every job's status), waitProgress waits until counter `row` reached `value` (false when the
    // run was aborted), advanceProgress moves counter `row` on by one (or to `value` when given) and
    // signals it.
    bool prepareProgress(int count);
    bool startWavefront(KYXUtils::Job* job, int count);
    bool waitProgress(int row, int value);
    void advanceProgress(int row, int value = INT32_MIN);
    // Creates threadCount jobs with the synchroniser's node placement.
    void createVoxelizerJobs();

    // The parameter block the passes read.
    FluidCoreBase* solver;
    CoreRigidBody* body;
    KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1>* flagArray;
    // Min x, y, z, max x, y, z (max exclusive).
    int32_t passBox[6];
    // World length of one pass cell.
    float cellScale;
    bool buildGeometry;
    bool rebuildCaches;
    // The mask byte of markBodyVoxels (0: off).
    uint8_t markVoxels;
    // How a crossing is rounded to a voxel: 0 circumscribed, 1 nearest, 2 inscribed.
    int32_t mode;
    int32_t particleMask;
    int32_t* particleMaskTarget;
    // Per row (or slice) of the running wavefront: columns (rows) finished, starting at -4, and the
    // auto-reset event set when it advanced. Each row's counter has a cache line of its own (one slot of
    // RigidBodyVoxelizator.cpp's kProgressSlot ints), with the flag beside it that tells the row's job that
    // the next row's job may sleep on the event: the event is signalled only then, since every signal takes
    // the platform's dispatcher lock, which all jobs share.
    KYXUtils::KyxArray<int32_t> progressCounters;
    KYXUtils::KyxArray<HANDLE> progressEvents;
    KYXUtils::KyxArray<int32_t> voxReturnStatus;
    // Run-wide findings of the ray pass: some hit carried hit flag bit 2; the last non-zero second id; some
    // hit emitted, so that the body counts as non-solid where it emits. The last goes into the scene body's
    // flags once the jobs are over: other jobs read that word meanwhile (the emission at a hit reads it).
    std::atomic<int32_t> hitFlagBit2;
    std::atomic<int32_t> lastSecondId;
    std::atomic<int32_t> emittingHit;
    // Spin word of the particle pass's motion offers.
    std::atomic<int32_t> spinWord;
    // Whether the particle pass took the body's motion from a cell's particles.
    std::atomic<bool> motionTaken;
    // The particle pass's earliest cell with particles, in the pass box's order, and its particles; the
    // body's motion comes from them once the jobs are over.
    uint64_t motionOrder = 0;
    const KYXUtils::KyxArray<HitPoint>* motionParticles = nullptr;
    // Per voxel of the pass box in a geometry-building run, what the ray pass leaves for the finishing pass
    // (bits of CoreRigidBody::kCellActiveMask and kCellHasRecord): the active-surface answer of the last hit
    // that refreshed the voxel, which the finishing pass moves into the grid voxels in voxel order instead
    // of the rays writing grid voxels far apart along every axis; and whether the body linked a surface
    // record into the voxel's cell, so that the finishing pass looks only there. Empty (the rays write the
    // grid directly, every cell is looked at) when it could not be had.
    KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1> surfaceCells;

    // The jobs' share of preparing a ray-pass run, made by every job before its first barrier: the flag
    // bytes and surface-cell states of its slices (z = job index, + job count, ...) become 0 and, when the
    // run reads hits back, its hit maps of the body (same interleave) are emptied and sized.
    void prepareRun(KYXUtils::Job* job, int jobCount);

   private:
    // Destroys the intersection records of the core's per-thread pools and resets the pools, which keep
    // their blocks for the next run.
    void releaseIntersections();
    // Hands the kept hit maps to a body for a run (prepareRun empties them and sizes them for about
    // `expected` cells each) and takes them back afterwards, leaving the body's array empty.
    void lendHitMaps(CoreRigidBody* target, uint32_t expected);
    void takeBackHitMaps(CoreRigidBody* target);

    // The hit maps of the last run: a cleared map keeps its table, so that the next run neither allocates it
    // nor grows it again.
    KYXUtils::KyxArray<LmUtils::HashMap<uint64_t, HitPoint>, int, 0, 0> spareHitMaps;
    // Cells each hit map of the current run is sized for; 0 when the run reads no hits back, so that its
    // maps were not lent and stay without a table.
    uint32_t hitMapExpected = 0;
  };

  // A scratch buffer freed with the core.
  struct ScratchBuffer {
    int64_t count;
    void* data;
  };

  // The row callback of sweepSlicesPipelined: handles the row starting at cursor and advances cursor over it
  // (rowLength voxels in direction +1 or -1).
  typedef void (*RowCallback)(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction);
  // The pair callback of sweepSlicesPipelined: the row starting at cursor and the row starting `second`
  // cells after it, in the same direction; advances cursor over the first row. The sweep pairs rows that
  // touch each other at most in cells of the same column (two neighbouring rows of a slice), or not at all
  // (a row and the row two rows behind it in the next slice): column by column, with the first row's cell
  // first, a kernel whose rows touch only such cells gives the bits of the two rows one after the other.
  typedef void (*RowPairCallback)(FluidCoreBase* core, GridVoxelRef& cursor, int64_t second, int rowLength,
                                  int direction);

  // synchronizer may be null for a core without simulation threads. cellSubdivision 1.0 and kind 0 for the
  // grid solver, 2.0 and 1 for the FLIP solver.
  FluidCoreBase(SimThreadSynchronizer* synchronizer, float cellSubdivision, int solverKind);
  FluidCoreBase(const FluidCoreBase&) = delete;
  FluidCoreBase& operator=(const FluidCoreBase&) = delete;

  // The voxel counts.
  virtual Vec3i getGridSize() = 0;
  virtual int64_t getVoxelCount();
  // Each coordinate compared as unsigned against getGridSize.
  virtual bool isInGrid(const Vec3i& voxel);
  virtual bool isInGrid(int x, int y, int z);
  virtual Vec3i getVoxelCoords(int64_t index);
  // x + (y + z * ny) * nx.
  virtual int64_t getVoxelIndex(int x, int y, int z);
  // Side 0 .. 5 (-x, -y, -z, +x, +y, +z); at a boundary the index wraps when the side wraps, else stays.
  virtual int64_t getNeighbourIndex(int64_t index, int side) = 0;
  virtual uint32_t getGridChannelMask();
  virtual void setVoxelChannel(int64_t index, int channel, const void* value) = 0;
  virtual void getVoxelChannel(int64_t index, int channel, void* out) = 0;
  // The solver subclasses delete their core bodies before this runs.
  virtual ~FluidCoreBase();
  virtual void freeGrid();
  virtual void freeParticles();
  // The solver's thread body, run once on every simulation thread.
  virtual void simThread(int threadIndex) = 0;
  // Fills a channel handle from the core and reports the channel's range; false when the solver does not hold
  // the channel.
  virtual bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) = 0;
  // Answers false in every solver; no caller relies on it.
  virtual bool reservedQuery();
  // For an unoccupied voxel, clears the face marks its six neighbours hold towards it.
  virtual void unmarkVoxel(const GridVoxelRef& voxel) = 0;
  // Lowers a voxel's occupancy count.
  virtual void releaseVoxel(const GridVoxelRef& voxel) = 0;
  virtual int32_t getWrapMask();
  virtual void setWrapMask(int32_t mask);
  // Size minus one per axis, at least 1.
  virtual Vec3i getMaxVoxelCoords() = 0;
  virtual void onRigidBodiesUpdated();
  // Sizes and allocates the solver for the first frame.
  virtual bool initCore(int sizeX, int sizeY, int sizeZ, uint32_t channelMask, const ResimSettings* settings,
                        KestrixFrameData* startFrame) = 0;
  virtual CoreRigidBody* createRigidBody() = 0;
  // Copies the masked frame channels into the solver.
  virtual void copyGridChannelsToCore(uint32_t channelMask, GridChannelProxy<float>* handles,
                                      const Vec3i& size) = 0;
  virtual bool isLiquidSolver();
  virtual bool isFireSmokeSolver();
  // Adds a force, scaled by dt, to a voxel's velocity in an application mode of FluidCoreOperator.
  virtual void applyVoxelForce(int64_t index, const LmUtils::Vector& value, int mode,
                               uint32_t channelMask) = 0;
  virtual void applyParticleForce(SimParticleSystemBase* system, int64_t index, const LmUtils::Vector& value,
                                  int mode) = 0;
  // Moves or grows the grid by whole cells: low x, y, z, high x, y, z.
  virtual void moveGrid(const int32_t* offsets) = 0;
  virtual int64_t getMemoryUsage() = 0;
  // The grid solver's emission at a body point (record: the body's source record).
  virtual void injectAtPoint(const LmUtils::Vector& point, const void* sourceRecord, bool absolute) = 0;
  // The grid solver's trilinear sample at a point into the solver's sample record.
  virtual int sampleAtPoint(const LmUtils::Vector& point, void* sampleRecord, bool skipSolid) = 0;
  // Case-insensitive search of particleSystems; null when absent. Solvers may create systems on demand.
  virtual SimParticleSystemBase* getParticleSystem(const char* name, bool create);
  virtual bool occupyVoxel(const Vec3i& voxel, bool occupy, bool mark);
  // kind 2 opens a side of the grid, 0 closes it.
  virtual void setBoundarySide(int side, int kind);
  virtual void checkCascade();

  // The running core; null when none exists.
  static FluidCoreBase* getCurrentSolver();
  // Performance-counter time in seconds (the frequency is read once per process).
  static double getTimeSeconds();

  // Barrier plus cancel check between stages; returns the stop flag (non-zero: leave the stage).
  int syncPhase();

  // Closes phase `phase` of the step: its time since the last mark (for phases 0 .. 19) is stored and added
  // to its total; the mark moves to now in every case. Answers the time.
  double endPhase(int phase);
  // Closes the step and writes the phase table to the log.
  void endStepTiming();
  // Seconds since the performance-counter value in *counter, which becomes the current value.
  static double timerLap(int64_t* counter);
  // Moves the phase clock to now, so that time spent paused is charged to no phase.
  void restampPhaseClock();

  // A wavefront sweep of the z slices, run by every simulation thread: row i of a slice runs only after the
  // neighbouring slice finished rows 0 .. i + 1. Odd passes run forward (neighbour below), even ones
  // backward. With passes > 1, the sweeps pass, pass + 1, ... follow each other as separate calls would,
  // without the phases between them: a sweep's first slice starts when the sweep before has finished. Any
  // thread may run any slice's rows (a thread that falls behind hands its slice to the one waiting behind
  // it), so a row callback must not depend on the thread that calls it.
  // Answers 0, or non-zero when the run stopped (then not every thread may have met the last phase).
  //
  // pairCallback, when given, may stand for two calls of rowCallback (RowPairCallback): two independent
  // chains of work in one call.
  int sweepSlicesPipelined(int threadIndex, int pass, RowCallback rowCallback, int passes = 1,
                           RowPairCallback pairCallback = nullptr);
  // The same sweep over a grid of `size` voxels (getGridSize in the overload above), run by `workers` workers
  // of another kind (such as parallel jobs), worker `worker` of them, which meet through `meet` where the
  // simulation threads meet in syncPhase (non-zero: stop).
  typedef int (*SweepMeet)(FluidCoreBase* core);
  int sweepSlicesPipelined(const Vec3i& size, int worker, int workers, SweepMeet meet, int pass,
                           RowCallback rowCallback, int passes, RowPairCallback pairCallback = nullptr);
  // Contiguous shares in thread order: thread t starts at floor(t * (total / count)), quotient and product in
  // single precision; the last ends at total.
  static void splitWorkRange(int64_t total, SimThreadSynchronizer::SimThreadData* records, int count);
  // The other way to share a pass whose items are independent: every thread calls body(begin, end) for the
  // blocks of [0, total) it claims from *next (cleared before the threads meet ahead of the pass), one block
  // at a time in order, until none is left or the run stops. A thread whose core runs slower for a while, or
  // whose blocks cost more, then takes fewer of them where fixed shares would keep the others waiting.
  template <class Body>
  void claimBlocks(int32_t* next, int64_t total, int64_t block, Body&& body) {
    std::atomic_ref<int32_t> claims(*next);
    const int64_t blocks = block > 0 ? (total + block - 1) / block : 0;
    for (int64_t b = claims.fetch_add(1, std::memory_order_relaxed); b < blocks;
         b = claims.fetch_add(1, std::memory_order_relaxed)) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) return;
      body(b * block, std::min(total, (b + 1) * block));
    }
  }
  // The counters of claimSharesFirst: one per thread, each on a cache line of its own, for up to kThreads
  // threads (more share the first counter). Cleared before the threads meet ahead of the pass.
  struct ShareClaims {
    static constexpr int kThreads = 64;
    static constexpr int kStride = 16;
    alignas(64) int32_t next[kThreads * kStride] = {};
    void clear() {
      for (int t = 0; t < kThreads; ++t)
        std::atomic_ref<int32_t>(next[t * kStride]).store(0, std::memory_order_relaxed);
    }
  };
  // claimBlocks with a home for every block: thread `thread` of `threads` first claims the blocks of its own
  // share of [0, total) (the thread-th of `threads` contiguous shares of blocks), in order, then those left
  // in the next threads' shares. Passes that share their cells this way leave each thread most of the cells
  // it wrote in the pass before in its own core's caches (on a machine whose cores share no cache, reading
  // lines another core holds costs more than reading memory), while a thread whose core runs slower still
  // takes fewer blocks. Thread -1 (the whole pass on one thread) takes every share.
  template <class Body>
  void claimSharesFirst(ShareClaims& claims, int thread, int threads, int64_t total, int64_t block,
                        Body&& body) {
    if (thread < 0 || threads < 1) thread = 0, threads = 1;
    if (threads > ShareClaims::kThreads) {
      claimBlocks(&claims.next[0], total, block, body);
      return;
    }
    const int64_t blocks = block > 0 ? (total + block - 1) / block : 0;
    for (int k = 0; k < threads; ++k) {
      const int owner = (thread + k) % threads;
      const int64_t first = blocks * owner / threads, last = blocks * (owner + 1) / threads;
      std::atomic_ref<int32_t> next(claims.next[owner * ShareClaims::kStride]);
      for (int64_t b = first + next.fetch_add(1, std::memory_order_relaxed); b < last;
           b = first + next.fetch_add(1, std::memory_order_relaxed)) {
        if (stopFlag.load(std::memory_order_relaxed) != 0) return;
        body(b * block, std::min(total, (b + 1) * block));
      }
    }
  }
  static void clearClaims(int32_t* next) { std::atomic_ref<int32_t>(*next).store(0, std::memory_order_relaxed); }
  // Adds the accumulators of thread records 1 .. T-1 into record 0's.
  static void sumThreadAccumulators(SimThreadSynchronizer* synchronizer);

  // Multiplies *value by a noise factor that changes with simulation time and is shared by 2x2x2 voxel
  // blocks.
  void randomizePerVoxel(float amount, const Vec3i& voxel, float* value);
  // Adds noise across *v (along it when v is short).
  void randomizeDirection(float amount, int64_t voxelIndex, LmUtils::Vector* v);
  static float randomVariation(float value, float boost, float reduce, float power, uint32_t* seed);
  // A per-frame percentage as a per-step factor.
  static float percentToStepFactor(float percent, float power);
  static int countSetBits64(uint64_t mask);
  // p relative to the grid as it was before the adaptive expansion.
  void gridBoxRatio(LmUtils::Vector* out, const LmUtils::Vector& p, const LmUtils::Vector& size);
  static float resimTimeBendFactor(bool resimulateParticles, bool resimulateGrid, bool timeBend,
                                   int animationMode, float playSpeed, float mappedTime,
                                   float mappedNextTime);

  // Clears the flag word (`active`) of every operator's sub-operators.
  void clearOperatorFlags();
  // Copies the masked grid channels and particle channels of a frame into the core (frame loading).
  void copyChFromFrameData(KestrixFrameData& frame, uint32_t channelMask, uint32_t particleChannelMask,
                           bool requireVelocity);

  // Writes the core into a frame record (FluidCoreExport.cpp): the masked grid channels, compressed at the
  // quality in blocks of blockSize values or expanded, and every particle system. With update an existing
  // record is refreshed (channelMask 0 keeps its grid). transform null: computed from the grid, axis mode 1
  // Y-up. True also when a stop request ended the grid part early.
  bool exportToFrameData(KestrixFrameData& frame, int quality, int channelMask, const LmUtils::Transform* transform,
                         bool update, uint64_t blockSize, bool noParticleCompression, bool expanded,
                         int axisMode);
  // The seed of a voxel for per-voxel noise (FluidCoreGridFollow.cpp): voxels of one block of 2^shift cells
  // (relative to the grid before its adaptive growth) share it. Stored in *out and answered.
  uint32_t voxelHash(uint32_t* out, const Vec3i& voxel, int shift, uint32_t seed);
  // "refltype", "reflprec", "uniform_mass" and "reflopt"; forceMode asks for reflection mode 2 with types 0, 1.
  void setReflParams(bool forceMode, int type, int precision, bool uniformMass, int option);
  // "grav" (kGravity), "extgrav" and "gmul". An external gravity of a usable length (squared from 1e-12 to
  // 1e12) turns with the grid's second placement transform and keeps its own length; otherwise gravity is
  // -9.8 times "gmul" along that transform's Z axis. The magnitude follows the resulting vector.
  void setGravity(bool gravityOn, const LmUtils::Vector& externalGravity, float gravityMultiplier);
  // Pairs of a particle-system name and a hexadecimal export mask.
  void setParticleExportParams(const char* text);
  // Per step, on the main thread: follows the requested grid size and, after a grid move, the node transform.
  void updateGridTransform(const Vec3i& requestedSize, const LmUtils::Transform& nodeTransform);
  // Before each step, on the main thread: the placement transforms and the grid's motion through the scene.
  void updateGridMotion(const LmUtils::Transform& nodeTransform);

  // The rigid-body list (FluidCoreBodies.cpp). While simulation threads exist, registering and removing
  // bodies take bodyListLock; updateRigidBodies runs while the other threads wait and takes no lock.
  // Creates the core body of a scene body (which keeps both transforms), binds and appends it.
  void addRigidBody(SceneRigidBody* body, const LmUtils::Transform* current, const LmUtils::Transform* previous);
  // Marks the scene body refreshed for this step, registering it first when no core body has it.
  void getOrAddRigidBody(SceneRigidBody* body);
  // Marks the scene body deleted; removeDeletedBodies then drops its core body.
  void markBodyDeleted(SceneRigidBody* body);
  // The first core body of the scene body; null when none.
  CoreRigidBody* findCoreRigidBody(const SceneRigidBody* body);
  void removeDeletedBodies();
  // The per-step refresh: drops the bodies not refreshed in this step and updates (voxelises) the bodies that
  // owe an update; the message of every update that reported a problem is appended to messages (when given),
  // one per line. Then the operators and onRigidBodiesUpdated hear of it.
  void updateRigidBodies(KYXUtils::KyxString* messages);
  void updateBodies(KYXUtils::KyxString* messages) { updateRigidBodies(messages); }
  // 0 when no body covers the voxel, 1 when a solid or counting source body does, 2 when a solid body does
  // there as a solid; the covering bodies are appended to covering (when given).
  int bodyStateAtVoxel(const Vec3i& voxel, KYXUtils::KyxArray<CoreRigidBody*>* covering, bool invertTest);
  // state: 1 wall on the low side, 2 wall on the high side, 4 wrap-around; changes re-voxelise the walls.
  void setBoundaryState(int axis, int state);
  // A job body of the solver's own parallel object: links the inside records of counting source bodies into
  // the cells they cover, merges the records of several solid bodies in a cell and reconciles shared faces.
  void buildVoxelGeomLists(KYXUtils::Job* job);

  Stats stats;
  // Owned by the subclass; null until it sets it.
  BaseGrid3D* grid;
  float cellSubdivision;
  // Number of simulation threads; set by the creator right after construction.
  int32_t threadCount;
  int32_t solverKind;
  Comp compressor;
  // The particle export job of the frame export; owned, made on first export.
  KYXUtils::KyxParallel* particleExporter;
  // Not owned.
  KYXUtils::KyxArray<FluidCoreOperator*> operators;
  // Shared by the core's parallel jobs; owned, made by the solver on first use.
  KYXUtils::JobSet* jobSet;
  // Owned.
  SceneRigidBodyJammedWalls* containerWalls;
  // The run's Active Bodies object, whose solver moves the active bodies; not owned, null when the run has none.
  ActiveBodySolver* activeBodySolver = nullptr;
  uint32_t flags;
  FluidCoreParams params;
  // The save record that the frame writer reads as one unit: cacheless through axisMode.
  bool cacheless;
  int32_t storageQuality;
  int32_t exportChannelMask;
  // 1 and 4 are the two valid kinds.
  int32_t outputPathKind;
  KYXUtils::KyxString outputPath;
  KYXUtils::KyxString resimChannelMap;
  int32_t frameNumber;
  int32_t backupInterval;
  bool noParticleCompression;
  // Values per compressed block of the grid export.
  int64_t compressionBlockSize;
  bool flushFileBuffers;
  // 1 swaps the Y and Z axes of the frame's grid transform in the export.
  int32_t axisMode;
  // Channel ids that drive the adaptive grid.
  KYXUtils::KyxArray<int32_t> adaptByChannels;
  // Constants the solvers read.
  float tuningA;
  int16_t tuningB;
  float tuningC;
  float tuningD;
  float tuningE;
  KYXUtils::Plane groundPlane;
  float tuningF;
  void* reservedPointer;
  // Non-zero makes every simulation thread leave its body; polled in every wait loop.
  std::atomic<int32_t> stopFlag;
  // Whole cells: the move of the current step (x, y, z), then a second triple.
  int32_t gridDisplacement[6];
  // Cells the adaptive grid has grown on each side: low x, y, z, high x, y, z.
  int32_t expansion[6];
  KYXUtils::KyxString name;
  // Owned elements (deleted by the solver subclasses).
  KYXUtils::KyxArray<CoreRigidBody*> rigidBodies;
  // Spin lock of rigidBodies (0 free, 1 held); taken only when a synchroniser exists.
  std::atomic<int32_t> bodyListLock;
  // Seconds of the current step.
  float dt;
  // The grid's placement transforms: the second is copied into each frame; the third is the grid's transform
  // with its moves added, the fourth its inverse.
  LmUtils::Transform transforms[4];
  // Grid motion copied into the frame when external wind is on.
  float gridMotion[2][12];
  ScratchBuffer scratchBuffers[3];
  // Per z slice, one cache line apart (kSliceProgressStride words): rows finished in the pipelined sweep, then
  // whether the thread of the next slice sleeps on the slice's event.
  KYXUtils::KyxArray<int32_t> sliceProgress;
  // Per z slice: set when the slice advanced while the next slice's thread sleeps.
  KYXUtils::KyxArray<HANDLE> sliceEvents;
  // Not owned; null without simulation threads.
  SimThreadSynchronizer* synchronizer;
  // Guards the voxel-geometry pools.
  LmUtils::CriticalSection poolLock;
  // Not owned by the base.
  KYXUtils::KyxArray<SimParticleSystemBase*> particleSystems;
  // Per voxelisation job: the intersection scratch of surface records being built (emptied after each run),
  // and the list nodes and records of the merged records that stand for several solid bodies in one cell
  // (kept for the core's life; reused from step to step).
  KYXUtils::KyxArray<VoxelGeomAllocator<VoxelGeomData::Intersect>, int, 0, 0> tempIntersections;
  KYXUtils::KyxArray<VoxelGeomListAllocator, int, 0, 0> mergedListPools;
  KYXUtils::KyxArray<VoxelGeomAllocator<VoxelGeomData>, int, 0, 0> mergedGeomPools;
  // Per job: merged nodes (each with its record) dropped from their cells, handed out again before the pools
  // grow, so that overlaps moving through the grid do not grow the pools step after step.
  KYXUtils::KyxArray<KYXUtils::KyxArray<VoxelGeomList*>, int, 0, 0> spareMergedNodes;
  KYXUtils::KyxString voxelizatorName;
  RigidBodyVoxelizator voxelizator;
  // Closed with the core.
  KYXUtils::KyxArray<HANDLE> events;
  KYXUtils::KyxArray<int32_t> scratch;
  // The grid channels the solver holds (bit k: channel k); set by the solver's initCore.
  uint32_t channelMask = 0;
  // Serialises finding and creating particle systems: several simulation threads may ask for the same system
  // at once.
  LmUtils::CriticalSection particleSystemLock;

  // Loading stored frames into the core and saving the core as a cache frame (FluidCoreFrames.cpp). All of it
  // runs on the main thread while the simulation threads are parked in the hand-over or not started; `lock` is
  // the global frame-loading lock (null: none), held around every copy into the core.
  //
  // The start of a run without resimulation: restore the latest backup frame at or before the requested frame
  // (its frame goes to *foundFrame, INT_MIN when none), or load a given cache file, into the start frame.
  // True when loaded; a fresh start (neither) is true at once.
  bool loadRestartFrame(bool restore, bool loadGiven, int32_t* foundFrame, int requestedFrame, const char* givenPath,
                        const char* searchPattern, const char* mapping, KestrixFrameData* startFrame);
  // The start of a resimulation: the start frame (and, for the liquid solver or a fire/smoke restore, the
  // second frame) from a restore, a given cache or the base simulation's frame of the time; *chosenFrame comes
  // in as the start frame and goes out as the frame the run starts from.
  bool loadStartFrames(bool restore, bool loadGiven, bool liquid, int32_t* foundFrame, int requestedFrame, int time,
                       int ticksPerFrame, const char* givenPath, const char* searchPattern, const char* companionPattern,
                       const char* mapping, const CachePlaybackParams* playback, const ResimSettings& settings,
                       KestrixFrame& holder, KestrixFrameData* startFrame, KestrixFrameData* secondFrame,
                       KestrixFrameData** chosenFrame, int32_t* frameOffset, bool* flagOut);
  // Sizes the core for the start frame and runs initCore; its result.
  bool initCoreForFrame(bool restore, bool sizeMatches, uint32_t extra, const int32_t* requestedSize,
                        const ResimSettings& settings, KestrixFrameData* startFrame);
  void loadInputFrame(bool restore, bool loadGiven, bool liquid, bool resimStart, const ResimSettings& settings,
                      KestrixFrameData* startFrame, KestrixFrameData* secondFrame, LmUtils::CriticalSection* lock);
  // The restore of a backup frame into a fresh core: grid channels, statistics, transforms, particle systems.
  void loadFromFrameData(KestrixFrameData& frame);
  // gridMask 0 chooses the channels by amplification mode; 0xFFFFFFFF takes all.
  bool loadResimVelocityFrame(KestrixFrameData& frame, LmUtils::CriticalSection* lock, const ResimSettings& settings,
                              uint32_t gridMask, uint32_t particleMask);
  bool loadResimInputFrame(KestrixFrameData& frame, LmUtils::CriticalSection* lock, const ResimSettings& settings,
                           uint32_t gridMask);
  // 0 loaded, 1 stopped, 2 failed (message shown).
  int loadNextResimFrame(int time, int ticksPerFrame, const char* pattern, const char* mapping,
                         const CachePlaybackParams* playback, const ResimSettings& settings,
                         LmUtils::CriticalSection* lock, KestrixFrame& holder);
  // 0, or 2 with a message shown.
  int loadResimFrame(int time, int ticksPerFrame, const char* pattern, const char* mapping,
                     const CachePlaybackParams* playback, const ResimSettings& settings, LmUtils::CriticalSection* lock,
                     float playSpeed, KestrixFrame& holder);
  void placeGrid(const ResimSettings& settings, const int32_t* requestedSize);
  void matchGridToFrame(const int32_t* size, const float* frameTransform, float scale);
  // Exports the core into a new frame record (or the target frame) and writes it under outputPath with the
  // save record above: 0, 11 out of memory or a write failure ignored, 12 an unusable path, an abort or a stop,
  // else the cache writer's code.
  int saveFrame(bool useThirdTransform, KestrixFrameData* targetFrame = nullptr);
  // The frame of the last save, kept past the save by cacheless runs for the preview; null when none.
  static KestrixFrameData* getLastSavedFrame();
  // Channel 13 is kept by the reflection options 1 and 2.
  bool keepsReflectionChannel() const { return params.reflectionOption == 1 || params.reflectionOption == 2; }

  float waveletStrength = 0.0f;
  float waveletCut = 0.0f;
  // The input frame's grid size and grid transform (resimulation).
  int32_t inputFrameSize[3] = {0, 0, 0};
  float inputFrameTransform[12] = {};
  // The run goes on from a stored state (a restore, a loaded file, a resimulation's input), which holds the
  // liquid of the start's fill already: set by loadInputFrame.
  bool startedFromFrame = false;
  // The scene body of the simulator's grid gizmo ("gridgizmo"), handed over at every step; not owned, null
  // without one.
  SceneRigidBody* gridGizmo = nullptr;
};
