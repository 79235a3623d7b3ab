// The FLIP liquid solver: liquid particles moved over a grid of simulation voxels twice the size of the cells
// of the full-resolution grid, with foam, splash, mist and wet-map particles. The run control creates one per
// liquid simulation and drives it through FluidCoreBase; every cell coordinate or index crossing that
// interface is at full resolution, and the solver maps cell (x, y, z) to voxel (x / 2, y / 2, z / 2).
//
// The step runs on simulation thread 0 alone (the other simulation threads return at once) and spreads each
// stage over the jobs of the solver's own KyxParallel part, one job per simulation thread, on the global
// thread manager's workers. Jobs meet at that part's own barrier, which counts the jobs that actually run.
//
// Voxel flag word: bits 0-9 solid count, 10-15 neighbour in direction d open (-x, -y, -z, +x, +y, +z),
// 16-21 voxel on grid face d, 22 interior mark, 26 partly filled with liquid.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/grid/Grid3DFLIP.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticlesToGrid.h"
#include "sim/flip/FlipParticleSystems.h"
#include "sim/flip/FlipPassScratch.h"

class CoreRigidBodyFLIP;
class MTInitVoxelsFLIP;
class MeshDistanceMeasurer;
struct VoxelGeomData;

class FluidCoreFLIP : public FluidCoreBase, public KYXUtils::KyxParallel {
 public:
  // A pair of the homogenisation: first is always a liquid particle.
  struct HomogenizeJob {
    int64_t first = -1;
    int64_t second = -1;
  };
  // A liquid particle as the separation pass found it.
  struct HomogenizeData {
    float position[3];
    float velocity[3];
  };
  // Pair lists sorted ascending by first.
  class KyxArrayHomogenizeJob : public KYXUtils::KyxArray<HomogenizeJob, int64_t> {
   public:
    bool compare(const HomogenizeJob& a, const HomogenizeJob& b) const override { return a.first > b.first; }
  };
  using SystemFLIPBase = ::SystemFLIPBase;
  using PrtHolder = ::PrtHolder;
  using MTParticleBuffer = ::MTParticleBuffer;
  using ParticleGraph = ::ParticleGraph;
  // A level of particle groups over a finer system (FlipGroups.h).
  class Groups;

  // Voxel flag bits.
  static constexpr uint32_t kSolidCountMask = 0x3ff;
  static constexpr int kOpenShift = 10;
  static constexpr int kFaceShift = 16;
  static constexpr uint32_t kInterior = 0x400000;
  static constexpr uint32_t kPartialLiquid = 0x4000000;
  static constexpr uint32_t kNewVoxelFlags = 0x40fc00;
  static constexpr uint32_t kOpenFaces = 0xfc00;
  static constexpr uint32_t kInitialFillVoxel = 0x2000000;
  static constexpr uint32_t kDeepLiquid = 0x8000000;
  static constexpr uint32_t kExcludedVoxel = 0x10000000;
  static constexpr uint32_t kBodySurfaceVoxel = 0x20000000;
  // `stepFlags` bits.
  static constexpr uint32_t kFrameStartStep = 0x1;
  static constexpr uint32_t kMissingChannelShown = 0x2;
  static constexpr uint32_t kCascadeSamplesShown = 0x4;
  // Result bits of traceParticle.
  static constexpr uint32_t kTraceOutside = 0x1;
  static constexpr uint32_t kTraceCollided = 0x2;
  static constexpr uint32_t kTraceDead = 0x4;
  static constexpr uint32_t kTraceBadSource = 0x80;
  static constexpr uint32_t kTraceDeleted = 0x10000;
  static constexpr uint32_t kTraceFlaggedBody = 0x20000;
  // Voxel flag: a body that deletes particles covers the voxel.
  static constexpr uint32_t kDeletingBodyVoxel = 0x40000000;
  enum TraceParticleState { kTraceStart = 0, kTraceOutsideGrid = 1, kTraceEnterNext = 2, kTraceMarch = 3 };
  // Modes of doParallelJob.
  static constexpr int kJobAdvect = 0;
  static constexpr int kJobGridMotion = 1;
  static constexpr int kJobSystemStep = 2;
  static constexpr int kJobCollectGroups = 3;
  // Room of the per-job particle buffers.
  static constexpr int64_t kBufferCapacity = 100000;

  explicit FluidCoreFLIP(SimThreadSynchronizer* synchronizer);
  ~FluidCoreFLIP() override;

  // The solver interface.
  Vec3i getGridSize() override;
  Vec3i getVoxelCoords(int64_t index) override;
  int64_t getVoxelIndex(int x, int y, int z) override;
  // The voxel (index) next to the voxel holding the cell: the voxel itself at a grid face that does not wrap.
  int64_t getNeighbourIndex(int64_t cellIndex, int direction) override;
  uint32_t getGridChannelMask() override;
  void setVoxelChannel(int64_t cellIndex, int channel, const void* value) override;
  // 1 the density ratio, 4 .. 6 the velocity, 12 the divergence target, 100 the velocity vector; else 0.
  void getVoxelChannel(int64_t cellIndex, int channel, void* out) override;
  // clearParticleSystems.
  void freeParticles() override;
  void simThread(int threadIndex) override;
  bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) override;
  // markVoxelSolid.
  void unmarkVoxel(const GridVoxelRef& voxel) override;
  // unmarkVoxelSolid.
  void releaseVoxel(const GridVoxelRef& voxel) override;
  Vec3i getMaxVoxelCoords() override;
  bool initCore(int sizeX, int sizeY, int sizeZ, uint32_t channelMask, const ResimSettings* settings,
                KestrixFrameData* startFrame) override;
  CoreRigidBody* createRigidBody() override;
  void copyGridChannelsToCore(uint32_t channelMask, GridChannelProxy<float>* handles, const Vec3i& size) override;
  bool isLiquidSolver() override { return true; }
  bool isFireSmokeSolver() override { return false; }
  // applyVoxelVelocity.
  void applyVoxelForce(int64_t cellIndex, const LmUtils::Vector& value, int mode, uint32_t channelMask) override;
  // applyParticleVelocity.
  void applyParticleForce(SimParticleSystemBase* system, int64_t index, const LmUtils::Vector& value,
                          int mode) override;
  // expandGrid.
  void moveGrid(const int32_t* offsets) override;
  int64_t getMemoryUsage() override { return 0; }
  void injectAtPoint(const LmUtils::Vector&, const void*, bool) override {}
  int sampleAtPoint(const LmUtils::Vector&, void*, bool) override { return 0; }
  bool occupyVoxel(const Vec3i&, bool, bool) override { return false; }
  void setBoundarySide(int side, int kind) override;

  // The parallel part.
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "FluidCoreFLIP"; }
  bool isAborted() override { return stopped(); }
  int getDefaultThreadCount() override;

  // The running FLIP solver; null when none exists.
  static FluidCoreFLIP* getCurrentFLIPSolver();

  // Sizes the solver for cells x, y, z (rounded up to even) and prepares every voxel; failures set the stop
  // flag. A grid that is still allocated refuses a new size.
  void initCore(int sizeX, int sizeY, int sizeZ, uint32_t mask);
  // Job body of MTInitVoxelsFLIP: voxels start .. start + count - 1 to their initial state.
  void initVoxels(int64_t start, int64_t count);
  // Adds a solid mark (the first one withdraws the interior mark of the six neighbours); answers the old word.
  uint32_t markVoxelSolid(const GridVoxelRef& voxel);
  // Removes a solid mark; answers the new word (the old one when there was no mark).
  uint32_t unmarkVoxelSolid(const GridVoxelRef& voxel);
  // Modes 1 .. 3 add v dt to the velocity of the voxel holding the cell, 4 sets it; nothing on a solid voxel
  // or in a resimulation.
  void applyVoxelVelocity(int64_t cellIndex, const LmUtils::Vector& v, int mode);
  // The same on a particle's velocity (channel 1, made when missing).
  void applyParticleVelocity(SimParticleSystemBase* system, int64_t index, const LmUtils::Vector& v, int mode);
  // Grows (shrinks) the grid by whole cells at the low x, y, z and high x, y, z sides.
  void expandGrid(const int32_t* amounts);
  // Sorts the system's particles into the voxel lists of the grid unless they list it already.
  void bindCellTable(SystemFLIPBase* system);
  // Floor of the minima, ceiling of the maxima.
  static void roundBoxOutwards(const float box[6], int32_t out[6]);
  // Empties every particle system, the union first.
  void clearParticleSystems();
  // The out-of-memory stop: grid and particles freed, kOutOfMemory and the stop flag set, and (the first time)
  // the grid or the particle report handed to the synchroniser.
  void outOfMemoryStop(bool particleReport);
  // Exact sizes of solver arrays; the out-of-memory stop (grid report, or particle report for the second
  // form) when they cannot be had or n is negative.
  template <class Array>
  bool resizeGridArray(Array& array, int64_t n) {
    return resizeArray(array, n, false);
  }
  template <class Array>
  bool resizeParticleArray(Array& array, int64_t n) {
    return resizeArray(array, n, true);
  }
  // The thread body's loops: one substep of the liquid in 17 stages, and the shorter substep of a
  // resimulation. Each stage ends with closeStage, which answers true when the step must return.
  void step();
  void resimStep();
  bool closeStage(int stage);

  // The stages of the step that belong to the solver itself.
  // Stage 2: clears the per-step flag bits and removes the particles whose flags meet the removal mask.
  void clearParticleFlags();
  // Its job: the flag words of the job's range of currentSystem; sets removalsPending when one is marked.
  void clearParticleFlagsJob(KYXUtils::Job* job);
  // Stage 5: the moving grid's velocity onto the simulated systems' particles (and the air's voxels).
  void applyGridMotionVelocity();
  // Stage 6 (after the fill-up): blends the liquid's texture coordinates back towards the grid box position.
  void relaxTexUVW();
  // Its job over the job's range of the liquid, with the share `relaxKeep` of the old coordinates.
  void relaxTexUVWJob(KYXUtils::Job* job);
  // Stage 10: hands the fluid forces to the active bodies and rolls their motion records over.
  void coupleActiveBodies();
  // Stage 10: the liquid's viscosities splatted into viscosityArray, one float per cell.
  void buildViscosityGrid();
  // Splats a channel of the liquid onto the cells (mode of particleChannelToGrid) into zeroed vectors or
  // scalars over the cells; false when it failed (out of memory: the out-of-memory stop is taken) or stopped.
  bool splatLiquidChannel(int mode, float* vectors, float* scalars);
  // Stage 11: each simulated system's step on all jobs.
  void runSystemSteps();
  // Stage 12.
  void runDynamics();
  // Stage 14: on a frame-start step, the frame's save and the new-frame hand-over.
  void endFrame();
  // Before a frame is saved, when an operator killed particles of a system: its particles killed in this step,
  // which stage 2 of the next step would remove, go now, so that no frame shows a deleted particle.
  void removeKilledParticles();
  // The liquid at cell resolution in fullResLiquid.
  void buildFullResLiquid();
  // Stage 16: grows or shrinks the grid around the particles of the "adaptby" systems.
  void adaptGrid();
  // Stage 17 job: ocean liquid flowing in through the faces that liquid particles left.
  void refillOceanJob(KYXUtils::Job* job);
  // The adaptive grid's job: widens the box of currentArgument by the positions of currentSystem's particles.
  void particleBoundsJob(KYXUtils::Job* job);
  // Stage 7 (FluidCoreFLIPViscosity.cpp): applyViscosity.
  void computeViscosityAndWetMap();
  // The wet-map particles appended behind the liquid's own (ownParticleCount) as anchors of the viscosity:
  // positions, zero velocities, viscosities (the wet particle's, else wetdyn) when the liquid holds them, and
  // flags. False when an array cannot grow: the liquid is then left as it was, at ownParticleCount.
  bool appendWetParticlesToLiquid();
  // Drops the appended wet-map particles: the liquid's arrays back to ownParticleCount.
  void removeWetParticlesFromLiquid();
  // Gives `amount` of liquid to wetting: the nearest live liquid particle of up to 20 within one cell takes it
  // into its channel 5 under its lock word and dies when that reaches 1. False when no particle took it.
  // Needs the liquid's voxel lists and the lock array sized to the liquid.
  bool absorbLiquid(const float* point, float amount);
  // Viscosity and the wet map's surface points (FluidCoreFLIPViscosity.cpp).
  // The liquid's particles keep their distances to their neighbours, the more so the more viscous, through
  // the relaxation and its group hierarchy; particles at a body take the body's surface velocity and hold,
  // and the wet map's particles join as anchors. Nothing below viscosity 0.001 without per-particle values.
  void applyViscosity();
  // The nearest surface element of a solid body to p among the voxel of p and its six neighbours (the voxel
  // must carry kBodySurfaceVoxel), with its signed distance and plane; null when none.
  VoxelGeomData* findNearestBodySurface(const float* p, float* distance, int* plane);
  // A point on a wettable body's surface in the cell, drawn from the random state, where the liquid fraction
  // reaches `level` (-FLT_MAX: anywhere) and, with a wet channel, with a chance of 1 less its value there:
  // the point, the body's key, the face and its two barycentric coordinates. False when none was found.
  bool findWetPoint(const int32_t cell[3], uint32_t* seed, float level, GridChannelProxy<float>* wet, float* point,
                    int32_t* body, int32_t* face, float* baryU, float* baryV);
  // The core body of a key in bodyOrder; null when the table holds no such key.
  CoreRigidBody* findBodyRecord(uint32_t key);
  // The key of a core body in bodyOrder; 0 when it is not listed.
  uint32_t bodyKeyOf(const CoreRigidBody* body) const;
  // The relaxation's group hierarchy (FlipNeighbourGraph.cpp): coarser levels built over the system while
  // the last has more than 20 particles, as many as the value asks (the variable form: the largest
  // viscosity too), then relaxed from the coarsest down, each pushing its change to the finer level.
  void relaxLevels(SystemFLIPBase* system, float value);
  void relaxLevelsVariable(SystemFLIPBase* system, float value);
  // A coarser level over `parent`; null when none can be made.
  virtual SystemFLIPBase* makeGroupLevel(SystemFLIPBase* parent);

  // The homogenisation of the liquid after its advection, on every job: the liquid pairs drawn apart, then,
  // with wet dynamics and a wet map, the liquid drawn towards the wet map; the voxel lists are stale after it.
  void homogenize(KYXUtils::Job* job);
  // At a frame-start step of a resimulation: the input cache frame of the current frame number into the
  // solver, each file once; a missing or incomplete input stops the run with a message.
  void loadResimInput();
  // Mode 3 of the dispatch: the collection of the group level that is currentSystem (nothing for another
  // system). Links every parent particle to the groups within the level's spacing, keeps in each group the
  // members connected to its nearest one through the parent's graph, gives each group the weighted mean of
  // its members and builds the level's neighbour graph.
  void collectGroupsJob(KYXUtils::Job* job);
  void collectGroupsJob(Groups* level, KYXUtils::Job* job);
  // The operator passes. Particles of every simulated system with the operators whose pass mask has the mode
  // bit (1, 2 or 4); mode 2 also adds gravity to the liquid, with or without operators. Then, with air
  // simulated, the voxel velocities with the operators that name "air".
  void applyOperatorsToParticles(int mode);
  // The operators of the per-cell pass over the free voxels of their domain boxes.
  void applyOperatorsInDomains();
  void operatorParticleJob(KYXUtils::Job* job);
  void operatorAirJob(KYXUtils::Job* job);
  void operatorDomainJob(KYXUtils::Job* job);

  // The homogenisation's pair passes, run by every job; each answers the stop flag. Liquid particles closer
  // than one cell (at their previous positions) are collected in pairs, then drawn apart and their
  // velocities together; liquid particles near wet-map particles are collected and drawn towards them.
  int collectLiquidPairsJob(KYXUtils::Job* job);
  int separateLiquidPairsJob(KYXUtils::Job* job, float factor);
  int collectWetPairsJob(KYXUtils::Job* job);
  int attractToWetMapJob(KYXUtils::Job* job, float factor);
  // The merged wet pairs sorted by the jobs together; returns the stop flag after the last barrier.
  int sortPairsJob(int64_t j, int64_t jobs);
  // Liquid (bound system) particles within radius of a point in cells, in the order of the voxel lists
  // (voxels z outer, then y, then x); at most capacity, written to out when given. The distances are measured
  // at `positions` (one per particle of the bound system) when given, else at the bound system's positions;
  // `inclusive` takes a distance equal to the radius too.
  int64_t gatherParticlesInRadius(const float* point, int64_t* out, int64_t capacity, float radius,
                                  const LmUtils::Vector* positions = nullptr, bool inclusive = false);

  // Emission from the source bodies: the surface points' liquid streams, then the volume emitter over the
  // voxels the sources cover (fill, velocity blend, drain, push).
  void emitFromSources();
  void emitFromSurfacePointsJob(KYXUtils::Job* job);
  void emitFromVolumesJob(KYXUtils::Job* job);
  // Splashes from the surface points of the bodies whose particle kind is the splash system, after the
  // liquid streams (FluidCoreFLIPSplashEmission.cpp).
  void emitSplashesFromSurfacePointsJob(KYXUtils::Job* job);
  // The voxel of a body's surface point (cells) when particles may start there: inside the grid, in a voxel
  // that is not solid and not inside another solid body; false otherwise.
  bool openSurfacePointVoxel(const CoreRigidBody* body, const LmUtils::Vector& point, int32_t voxel[3]);
  // A stream's particles of one step: count, the first one's time after the start of the step, and the time
  // between particles (1 / discharge). The phase of each point is fixed, so the count carries over between
  // steps: over many steps it sums to discharge x elapsed time.
  struct StreamTiming {
    int count = 0;
    double first = 0.0;
    double period = 0.0;
  };
  static StreamTiming streamTiming(double discharge, int pointIndex, double time, float dt);
  // Liquid particles in the voxel of a point and in the neighbours toward the point's cell within it whose
  // border lies within 1 cell; with the distance test, only those within sqrt(radius2). Needs the liquid's
  // voxel lists; at most capacity.
  int64_t gatherParticlesNear(const float* point, int64_t* out, int64_t capacity, bool distanceTest, float radius2);
  // The volume emitter's work in one voxel: the particles gathered per cell, and the sums, counts and blend
  // factors of the source velocity, colour and viscosity that the voxel's liquid is blended towards after
  // all sources of the voxel were seen; the push into the divergence target.
  struct VoxelEmission {
    static constexpr int kCellCapacity = 64;
    int64_t gathered[8][kCellCapacity];
    // -1: the cell was not gathered yet.
    int64_t gatheredCount[8];
    LmUtils::Vector velocitySum;
    int32_t velocityCount;
    float velocityFactor;
    LmUtils::Vector colourSum;
    int32_t colourCount;
    float colourFactor;
    float viscositySum;
    int32_t viscosityCount;
    float viscosityFactor;
    bool push;
    float pushTerm;
    void reset();
  };
  // One source sample of a body in a voxel (the body state of the voxel given): secondary particles,
  // liquid fill and blends (liquid sources), liquid, push or drain (other sources).
  void emitIntoVoxel(CoreRigidBody* body, const Vec3i& voxel, const HitPoint& params, VoxelEmission& scratch,
                     MTParticleBuffer& liquidBuffer, MTParticleBuffer* secondaryBuffer);
  // floor(rate dt) random particles (one more with the fraction's chance) inside the voxel, on the inner side of
  // the body's record there, moving at `velocity`, into `buffer`; at most 16 tries per particle.
  void emitSecondaryParticles(const Vec3i& voxel, const VoxelGeomData* record, float rate, uint32_t* seed,
                              MTParticleBuffer& buffer, const HitPoint& params, const LmUtils::Vector& velocity);
  // The blends of a voxel's gathered liquid towards the sources' mean velocity, colour and viscosity; without
  // gathered liquid and with "simair", the voxel's own velocity.
  void applyVoxelBlends(const VoxelEmission& scratch, int64_t voxel);
  // Fills sourceSampleFirst for the volume sources that have per-point parameters or counted samples.
  void countVolumeSamples();
  // The buffer a body's secondary particles go to (foam or splash target); null when none.
  MTParticleBuffer* secondaryBufferFor(const CoreRigidBody* body, MTParticleBuffer* foamBuffer,
                                       MTParticleBuffer* splashBuffer);
  // The new particles of the emitters (liquid and foam per run of points; liquid, foam and splashes per voxel
  // slice).
  FlipSliceBuffers emissionBuffers;
  // Per body with per-point parameters: the index of the first volume sample of every voxel of its box
  // within the voxel's row, counted before the jobs run.
  std::vector<std::pair<const CoreRigidBody*, std::vector<int32_t>>> sourceSampleFirst;

  // A body's mass properties: mass, volume (scene units cubed), centre (cells), inertia tensor (mass times
  // mass-voxel lengths squared, about the centre) and the mass voxel's edge in cells.
  struct MassProperties {
    double mass = 0.0;
    double volume = 0.0;
    double centre[3] = {0.0, 0.0, 0.0};
    double inertia[3][3] = {};
    double voxelSize = 0.0;
  };
  // Voxelises the whole body with at most 200000 mass voxels and measures it, each mass voxel by the part of
  // it the body covers (kept in the body's voxelFlags2); the scene's mass when given, else its density times
  // the volume (at least 1e-6). Sets the body's mass and centre. False when the body covers nothing or the
  // solver stopped.
  bool computeMassProperties(CoreRigidBodyFLIP* body, MassProperties* out);
  // Adds the weight m g and, below the ocean level, the buoyancy -rho V g of the body's parts outside the
  // grid (with its torque) to the body's force sums. Uses the mass voxels of computeMassProperties.
  void addGravityAndOceanBuoyancy(CoreRigidBodyFLIP* body, const MassProperties& mass);
  // The same over mass-voxel covers kept in `cover`, measured with the body in placement `measured` (scene
  // transform) and carried to its current placement.
  void addGravityAndOceanBuoyancy(CoreRigidBodyFLIP* body, const MassProperties& mass,
                                  const KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1>& cover,
                                  const LmUtils::Transform* measured);
  void runMassJob(KYXUtils::Job* job);
  // The liquid's drag and adhesion on the body's surface voxels (each with a surface record of the body), from
  // the liquid particles within 1.7 cells of the record's plane point, with the reaction applied to those
  // particles; adds the force and its torque about the body's centre to the body's sums. A surface voxel with
  // no liquid near it adds nothing. Needs the liquid's voxel lists.
  void computeLiquidDrag(CoreRigidBodyFLIP* body, float dragFactor);
  // Moves the particles of `system` that a moving solid body swept (over its current and previous voxel
  // boxes) with the body, out in front of it and back onto its surface, removes their velocity across the
  // surface and gives the momentum change to the body. Needs the system's voxel lists, which it keeps up to
  // date; runs while no job runs.
  void pushParticles(CoreRigidBodyFLIP* body, SystemFLIPBase* system, const CoreRigidBody::VoxelBox& previousBox);

  // The rigid-body coupling's solver side (FluidCoreFLIPCoupling.cpp). The hydrostatic pressure of the deep
  // liquid in pressureArray (one float per voxel): three rounds of a backward and a forward wavefront sweep, then
  // the shallow voxels next to deep ones; false when the array could not be had (the out-of-memory stop).
  bool computeHydrostaticPressure();
  void hydrostaticSweepJob(KYXUtils::Job* job);
  void hydrostaticNeighbourJob(KYXUtils::Job* job);
  // The ocean's pressure at the height of voxel layer z; 0 without an ocean.
  float oceanPressure(int z) const;
  // Whether a voxel's liquid carries the pressure: deep liquid, or half-full liquid touching a body's surface.
  bool carriesPressure(int64_t v) const;
  // The pressure force and torque of the liquid on the body's surface voxels, added to the body's sums: the
  // hydrostatic pressure times the surface's area, against its outward normal. stiffness receives how much of
  // that push a small move takes back through the changed depths of the wetted faces: per radian of a turn
  // about the grid's x and y axes through the centre of mass (newton metres), and per metre of rise along
  // its z axis (newtons), the latter the waterline's area times rho |g|.
  void addSurfacePressure(CoreRigidBodyFLIP* body, double stiffness[3]);
  // The hydrostatic pressure at a point of a body's surface (cells), read from the liquid at `outside`, a
  // point just outside the body; 0 outside the grid and where no liquid near carries pressure.
  float pressureAt(const float point[3], const float outside[3]) const;
  // Surface samples per axis of a voxel for the pressure on a body.
  static constexpr int kSurfaceSamples = 4;
  // How many rings of columns around a column without deep liquid the pressure on a body is looked for in.
  static constexpr int kPressureRings = 4;
  // The wet-map particles carrying body id `from`: marked removed, or given id `to`.
  void removeWetMapBodyParticles(uint32_t id);
  void renumberWetMapBody(uint32_t from, uint32_t to);
  // Per voxel slice: rows finished in the current pressure sweep, and the sweep's direction.
  KYXUtils::KyxArray<int32_t, int64_t> pressureSliceRows;
  bool pressureSweepForward = false;

  // The cascade input of one frame of a source simulator (its frame and the source node's world transform, 4
  // rows of 3 floats), on the main thread while the simulation thread waits.
  struct CascadeContext {
    KestrixFrameData* source = nullptr;
    LmUtils::Transform toThisGrid;
    LmUtils::Transform toSourceGrid;
    float sourceBox[6] = {};
    float thisBox[6] = {};
    int32_t overlap[6] = {};
    IKyxCacheParticleSystem* sourceSystem = nullptr;
    SystemFLIPBase* target = nullptr;
    KYXUtils::KyxArray<float, int64_t> samples;
    int32_t pass = 0;
    float seeded[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  };
  void loadCascadeInput(KestrixFrameData* sourceFrame, const float* sourceTransform);
  void cascadeImportParticlesJob(KYXUtils::Job* job);
  void cascadeGridLiquidJob(KYXUtils::Job* job);
  // Whether a source particle leaves the source grid within a frame into this grid; maps it when it does.
  bool isCascadeOutflow(const CascadeContext& context, float* position, float* velocity);
  // The corner sum of grid liquid a voxel needs: 4.5 without surface tension, 3 with full surface tension.
  static float cascadeThreshold(float surfaceTension);

  // The body order: one record per core body, ascending by the body's sort key, rebuilt every step.
  struct RBSORT {
    uint32_t key;
    CoreRigidBodyFLIP* body;
    bool operator<(const RBSORT& other) const { return key < other.key; }
  };
  // Fills and sorts the body order from the core bodies; a failed allocation leaves it empty.
  void buildBodyOrder();
  // The body of a sort key by bisection on the body order; null when none has it.
  CoreRigidBodyFLIP* findBodyByKey(uint32_t key) const;
  // Whether a body's scene flags make it delete the particles of the systems it lists: a volume body (0x100)
  // that does not emit (0x2). A volume source shares the bit and lists the liquid like every body; it must
  // not take back the liquid it pours.
  static bool deletesParticles(uint32_t sceneFlags);
  // Whether a particle-deleting body (not left out of the cell marking) covers voxel (x, y, z): inside it
  // (outside an inverted one) or on its surface.
  bool coversWithDeletingBody(int32_t x, int32_t y, int32_t z) const;
  // The surface record nearest to a point (cells) among the records of its voxel and the 26 around it, with
  // the plane of the record that stands for the surface there; null when no voxel there holds a surface.
  VoxelGeomData* findNearestSurface(const float* point, int* plane) const;

  // Stage 1: clears what the scene hands over anew, hands the pre-new-step and new-step events to the main
  // thread, settles the splash size and the liquid density, switches the channels the settings need and, when
  // bodies changed, prepares the voxels again.
  void sceneInteraction();
  // The channel switches of the scene interaction.
  void switchParticleChannels();
  // Rebuilds the open faces, the body-touch and deleting-body bits of the job's voxels (job j takes voxels
  // j, j + J, ...) and kills the liquid in solid voxels.
  void prepareCellsJob(KYXUtils::Job* job);
  // First step: liquid in every cell below the fill level and in the cells of initial-fill bodies, one
  // particle at each cell centre, numbered by its cell index when the liquid keeps ids.
  void initialFillJob(KYXUtils::Job* job);
  // Stage 6 in ocean fill: keeps the container's open faces filled up to the fill level, one liquid particle
  // per boundary cell, and marks each such particle with its face and cell (WallCell).
  void fillUpBoundary();
  // Whether a liquid particle lies within squared distance `limit` of p (the listed liquid, voxels around p).
  bool liquidWithin(const float p[3], float limit);

  // Pushes sparse liquid particles of the job's range towards their neighbours within twice the droplet
  // radius: surface tension and droplet break-up.
  void surfaceTensionJob(KYXUtils::Job* job);
  // Stage 8: the liquid's particle lists, the surface-tension push, then particlesToGridJob on all jobs.
  void preConservation();
  // Voxel velocities, density ratios and divergence targets from the liquid particles, then the voxels'
  // classification for the solve.
  void particlesToGridJob(KYXUtils::Job* job);
  // Its colour and viscosity diffusion, on the job's voxel range: each liquid particle drawn towards the
  // density-weighted mean colour and viscosity of the voxels around it; then, with colour, the pre-solve
  // velocities that the voxels' mean colours held meanwhile. False when the job must end.
  bool diffuseLiquidChannels(KYXUtils::Job* job);
  // Its ocean inflow in ocean fill, on the job's voxel range: voxels below the fill level at an open grid
  // face take the inflowing velocity, and those well below it (also near a closed upper face) count as full.
  void applyOceanInflow(KYXUtils::Job* job);
  // Without simulated air, on the job's voxel range: a voxel no particle reaches takes, through each lower
  // face it shares with a voxel the liquid reaches, that voxel's velocity on the axis, as its pre-solve
  // velocity too, so that only the solve's own change there reaches the particles.
  void extendLiquidFaces(KYXUtils::Job* job);
  // Stage 9: the relaxation of the voxel velocities towards the targets, the change carried back to the
  // liquid in a blend of PIC and FLIP, and the voxel velocities rebuilt from the particles.
  void conservation();
  void solveConservationJob(KYXUtils::Job* job);
  // Whether the relaxation changes the lower face of axis a of voxel v: a face open to a voxel it updates.
  bool relaxesLowerFace(int64_t v, int a) const;
  // The pressure of liquid at rest in the job's columns along gravity: from nothing above the liquid, each
  // face it reaches takes back the step's gravity. Every job's coefficients must be set.
  void stillLiquidPressure(KYXUtils::Job* job);
  void updateParticleVelocitiesJob(KYXUtils::Job* job);
  // One relaxation update of every voxel of a row: `length` voxels from `first`, `step` apart.
  void relaxConservationRow(int64_t first, int length, int step);
  // Body surface velocities added to the lower faces of a voxel whose centre is `centre` (voxel units).
  void addBodyVelocityToFaces(int64_t voxel, const float centre[3]);
  // The relaxation's inverse diagonal of voxels i, i + stride, ... (count of them); every density ratio is
  // first raised to at least 1e-6.
  void prepareConservationCell(int64_t i, int64_t count, int64_t stride);
  // Each voxel's mean liquid velocity, smoothed with its six neighbours weighted by their particle counts.
  void cellVelocityJob(KYXUtils::Job* job);
  // The weight a full neighbour of class `kind` (0 the voxel itself, 1 face, 2 edge, 3 corner) contributes
  // when a body leaves it the fill row `row` (0 .. 29) at the orientation column `column` (0 .. 29).
  static float expectedNeighbourWeight(int kind, int row, int column);
  // The particle-voxel visibility through the bodies: A the record of the point's voxel, B that of the target
  // voxel (each may be null), direction the offset from the target voxel to the point's voxel (only the signs
  // count). 15 when a record is missing, 0 when a body blocks the way, else 8 plus bits 1, 2, 4 for the lower
  // x, y, z faces of the target that the point's part of its voxel reaches.
  static uint32_t subCellPassMask(const float* point, const VoxelGeomData* a, const VoxelGeomData* b,
                                  const int32_t direction[3]);
  // The splashes' and the mist's momentum handed to the air of the open voxels (stage 8 with air and
  // splashes, and the dynamics stage of a resimulation), on every job: face masses from the density ratios,
  // the particles splatted onto the faces, the mass-weighted mean kept (FluidCoreFLIPSplash.cpp).
  void coupleAirMomentum(KYXUtils::Job* job);
  // The dynamics stage's air coupling of a resimulation with air: the coupling and the relaxation.
  void resimulateAirCoupling();
  // Stage 15: every simulated system's particles moved over dt, then the air's velocities by themselves.
  void advectParticles();
  // Semi-Lagrangian self-advection of the voxel velocities over the job's voxel range, through cellColour.
  void advectGridVelocityJob(KYXUtils::Job* job);

  // Whether solid bodies cover the voxel (their voxel boxes hold it) and none of them contains the point q.
  bool outsideCoveringSolids(const int32_t* voxel, const float* q) const;
  // Writes to p the nearest free place from `from` (a voxel not counted solid that no solid body but the
  // ignored one holds) within two cells along the axes and diagonals; false, p unchanged, when there is none.
  // m: the voxel counts the trace keeps to; bound: the grid's cell bounds.
  bool moveToFreePlace(const float* from, float* p, const int32_t* m, const float* bound,
                       const CoreRigidBody* ignored) const;
  // Moves a particle (position, velocity and the optional second vector, each three floats, in and out) over
  // `time` through the simulation voxels: it stops at blocked voxels and solid bodies, losing the velocity
  // component across the surface, flies straight outside the grid, and dies in a body that deletes its
  // system. Answers the kTrace bits. A position or velocity that is not finite counts as outside and dead.
  uint32_t traceParticle(float* position, float* velocity, float time, const char* systemName, int32_t systemTypeId,
                         CoreRigidBody* ignoredBody, CoreRigidBody* flaggedBody, float* secondVector);
  // The half-open box of a voxel in cells: 2c up to the largest float below 2c + 2.
  static void cellBox(const int32_t voxel[3], float lower[3], float upper[3]);

  // Samples of the grids at a position in cells. The liquid at cell resolution (trilinear over fullResLiquid,
  // the ocean value outside it).
  float sampleLiquid(const float* p);
  // Central differences of sampleLiquid one cell each way, not halved.
  LmUtils::Vector liquidGradient(const float* p);
  // Trilinear over the voxels' density ratios; blocked voxels left out and the rest renormalised.
  float sampleLiquidFraction(const float* p);
  // Trilinear over the voxel velocities, optionally weighted by the density ratio + 0.001.
  LmUtils::Vector sampleVelocity(const float* p, bool weightByFraction);
  float sampleViscosity(const float* p);
  // 1 without a body, 0 without a measurer; 1 inside the body, else 1 - distance / fade clamped to 0 .. 1.
  float confinementFactor(const int32_t cell[3], CoreRigidBody* body, const MeshDistanceMeasurer* query, float fade);
  // The particle-to-face kernel of an offset r (voxel units) on the axes of mask (1 x, 2 y, 4 z); whether any
  // weight is positive.
  static bool faceKernelWeights(const float r[3], uint32_t mask, float w[3]) {
    bool any = false;
    for (int a = 0; a < 3; ++a) {
      w[a] = 0.0f;
      if (!(mask & (1u << a))) continue;
      const float along = 1.0f - std::fabs(r[a] + 0.5f);
      if (!(along > 0.0f)) continue;
      const float b = r[(a + 1) % 3], c = r[(a + 2) % 3];
      w[a] = std::max(2.25f - b * b - c * c, 0.001f) * along;
      any = true;
    }
    return any;
  }
  // The ocean's liquid at a position: 1 below the rounded fill level, fading over one cell; 0 without an ocean.
  float oceanValue(const float* q) const;

  // The ocean's liquid in the solid cells at and below the fill level of a liquid channel over the cells.
  void adjustForOcean(GridChannelProxy<float>& channel);
  // The read-out's averaged velocity of a cell: the mean of the voxels whose faces surround it.
  LmUtils::Vector cellVelocity(int32_t x, int32_t y, int32_t z) const;
  // The divergence of a voxel's face velocities, closed faces taking the body surface's velocity.
  float voxelDivergence(const GridVoxelRef& voxel);
  // What the divergence of a voxel that is not interior takes besides the face velocities, which stays the
  // same while only velocities change (through the relaxation's sweeps): the open fraction of each face and
  // the velocity of the body surface that closes the rest. x is the voxel's (for the relaxation's row lists).
  struct BoundaryFaces {
    float open[6];
    LmUtils::Vector body;
    int32_t x;
  };
  void boundaryFaces(int64_t voxel, BoundaryFaces& out);
  // The divergence of such a voxel from its faces, its own face velocities and its upper neighbours'.
  static float boundaryDivergence(const BoundaryFaces& faces, const BaseVoxel& own, const BaseVoxel& px,
                                  const BaseVoxel& py, const BaseVoxel& pz);
  // The open fraction of a voxel's six faces (-x, -y, -z, +x, +y, +z).
  void faceOpenFractions(int64_t voxel, float out[6]);
  // The read-out job: the cells of the job's range into the output of currentArgument.
  void readChannelRange(KYXUtils::Job* job);
  // The diagnostic value of smokeChannelMode at a voxel.
  float diagnosticValue(int64_t voxel);
  // The voxel next to v in direction d; v itself at a grid face that does not wrap.
  int64_t voxelNeighbour(int64_t v, int d) const;
  // The last voxel along axis a that holds cells: the voxel before the last when the last lies wholly beyond
  // the cell grid.
  int lastInnerVoxel(int a) const {
    const int n = voxelCounts[a];
    return n > 1 && 2 * (n - 1) >= cellCounts[a] ? n - 2 : std::max(n - 1, 0);
  }
  // The first geometry record of a voxel; null when none.
  VoxelGeomData* firstRecord(int64_t voxel) const;

  // A system the step works on: active, and resimulated when resimulating.
  bool isSimulated(SimParticleSystemBase* system);
  // The velocity the grid's own motion adds in one step (gridMotion[1]) at a point in cells: what stage 5
  // and the emission's wind correction use.
  LmUtils::Vector gridMotionVelocityAt(float x, float y, float z) const;
  // The moving grid frame's velocity at a point in cells: inert_mul x (M q + t) of the frame velocity
  // (gridMotion[0]). What the liquid takes where nothing else sets it, with the moving grid on.
  LmUtils::Vector frameVelocityAt(float x, float y, float z) const;

  // Voxel index of a cell index; the voxel of a position in cells.
  int64_t voxelOfCell(int64_t cellIndex) const;

  // The simulation thread count (-1 when none is set): the number of FLIP jobs.
  int simulationThreads() const;
  bool stopped() const { return FluidCoreBase::stopFlag.load(std::memory_order_relaxed) != 0; }
  static bool finiteVector(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
  }
  // A particle's position or velocity turned infinite or not a number: kNaNFound, logged the first time.
  void raiseNaN();
  // Whether a particle of any system holds a position or velocity that is not finite (raising kNaNFound when
  // one does). Its job looks through the job's range of currentSystem.
  bool findNonFiniteParticles();
  void findNonFiniteJob(KYXUtils::Job* job);
  void setStop() { FluidCoreBase::stopFlag.store(1); }
  uint32_t loadFlags() const { return std::atomic_ref<const uint32_t>(flags).load(std::memory_order_relaxed); }
  bool liquidFill() const {
    return params.liquid != 0 && params.initialFillLevel > 0.0f && params.fillAsOcean;
  }
  // The ocean fill with a side through which the ocean beyond the grid feeds it: a side of the two level
  // axes, or the bottom, that is not closed. A container closed all around holds the liquid it has, and the
  // pull of the ocean's level would only squeeze it.
  bool oceanFed() const {
    const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
    return liquidFill() && (~params.wallMask & 0x3fu & ~(8u << up)) != 0;
  }
  // A viscosity (the liquid's, or a particle's) as the viscosity passes use it: not a number or not above 0
  // is none, and it is held to 1, the top of its range, before it turns into sub-step and level counts.
  static float boundedViscosity(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }
  // The fill level in whole cells along the vertical axis, floor(flevel + 0.5): 0 without a positive level,
  // and held to kMaxFillLevel (more cells than any grid has: the liquid fills the grid).
  static constexpr int32_t kMaxFillLevel = 1 << 30;
  int32_t fillLevelCells() const {
    const float level = params.initialFillLevel;
    if (!(level > 0.0f)) return 0;
    if (!(level < float(kMaxFillLevel))) return kMaxFillLevel;
    return int32_t(std::floor(level + 0.5f));
  }

  uint32_t stepFlags;
  int32_t voxelNeighbourOffsets[6];
  int32_t bodyFillRequest;
  int32_t voxelCounts[3];
  int32_t cellCounts[3];
  Grid3DFLIP flipGrid;
  PGUnion unionSystem;
  SystemLiquid liquid;
  SystemWetMap wetMap;
  SystemFoam foam;
  SystemSplash splash;
  SystemMist mist;
  // The system listed in the grid's voxel lists; null when none is.
  std::atomic<SystemFLIPBase*> boundSystem;
  KYXUtils::KyxArray<int32_t, int64_t> lockArray;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> cellColour;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> cellTexUVW;
  KYXUtils::KyxArray<float, int64_t> viscosityArray;
  GridChannelProxy<float> fullResLiquid;
  KYXUtils::KyxArray<float, int64_t> pressureArray;
  KestrixFrameData resimFrame;

  // The object and argument of the current job run: the system of modes 0 .. 2 (null: the grid).
  SystemFLIPBase* currentSystem = nullptr;
  void* currentArgument = nullptr;
  // Set by clearParticleFlagsJob when a particle's flags meet its system's removal mask.
  std::atomic<bool> removalsPending{false};
  // Set by findNonFiniteJob.
  std::atomic<bool> nonFiniteFound{false};
  float relaxKeep = 1.0f;
  // Wall-clock mark of the last frame end.
  double lastFrameMark = 0.0;
  int32_t gravityAxis = -1;
  // The homogenisation's per-job pair lists, liquid snapshot and merged liquid-wet pairs; they live from a
  // collection pass to the matching action pass.
  KYXUtils::KyxArray<KYXUtils::KyxArray<HomogenizeJob, int64_t>*> homogenizeLists;
  KYXUtils::KyxArray<HomogenizeData, int64_t> homogenizeData;
  KyxArrayHomogenizeJob homogenizeJobs;
  // Per liquid particle: set once the voxel walk of the separation has acted on its pairs.
  KYXUtils::KyxArray<uint8_t, int64_t> homogenizeDone;
  // Set while the liquid's move has already written the snapshot and cleared the done marks, as each particle
  // ended its move: the collection pass then need not read the particles once more.
  bool homogenizeSnapshotTaken = false;
  // The liquid density of the body coupling (kg per cubic metre), set at every new step by the run control.
  float bodyCouplingDensity = 1000.0f;
  // The body passes' job body while one runs.
  std::function<void(KYXUtils::Job*)> massJob;
  // The voxel velocities as the particle transfer left them, kept for the FLIP change of the solve.
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> preSolveVelocity;
  // The next voxel row (y + z * ny) for the passes whose jobs take rows as they come free, which keeps a job
  // that the machine delays from holding up the others; a row's result does not depend on the job that works
  // it. Set to 0 before such a pass runs.
  std::atomic<int64_t> nextVoxelRow{0};
  // The row passes' working arrays, one set per job, kept from step to step; preparePassScratch sizes them to
  // the job count on the solver's thread before a step's jobs run. A job beyond them (a pass run outside a
  // step) works with arrays of its own.
  std::vector<FlipPass::Scratch> passScratch;
  // The binding of the voxel lists' working arrays, kept from step to step as well.
  ParticlesToGrid::HalfGridScratch bindScratch;
  void preparePassScratch() {
    const size_t jobs = KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0
                            ? size_t(KyxParallel::jobSet->count)
                            : size_t(1);
    if (passScratch.size() < jobs) passScratch.resize(jobs);
  }
  // A job's walk over the rows of such a pass: runs of eight consecutive rows taken from nextVoxelRow (a row
  // that follows the one before shares six of its nine neighbour lines with it). next gives the job's next
  // row, false once every row is taken.
  struct RowRuns {
    static constexpr int64_t kRowRun = 8;
    std::atomic<int64_t>& counter;
    const int64_t rows;
    int64_t row = 0, end = 0;
    bool next(int64_t& out) {
      if (row == end) {
        row = counter.fetch_add(kRowRun);
        end = std::min(row + kRowRun, rows);
      }
      if (row >= rows) return false;
      out = row++;
      return true;
    }
  };
  // Per voxel row (y + z * ny), the first x and one past the last x of the voxels the relaxation updates (not
  // excluded); none when the first is not below the second. Made before the sweeps, which skip the rest.
  KYXUtils::KyxArray<int32_t, int64_t> relaxRowSpans;
  // The relaxation's boundary faces of every voxel it updates that is not interior, row after row in x order:
  // those of row r from relaxBoundaryStart[r] up to relaxBoundaryStart[r + 1]. Made with the spans; without
  // room (or without spans) the sweeps work the faces out again.
  KYXUtils::KyxArray<BoundaryFaces, int64_t> relaxBoundary;
  KYXUtils::KyxArray<int64_t, int64_t> relaxBoundaryStart;
  // One past the highest slice with a voxel the relaxation updates, found with the spans: the sweeps leave
  // the slices above out (their rows would update nothing, but each would still wait for the slice before).
  std::atomic<int32_t> relaxTop{0};
  // Per voxel, the pressure of the last solve: the sum of the relaxation's updates of the voxel (0 where it
  // was left out). The next solve starts from the faces that pressure drives across them with the new
  // coefficients: the pressure that holds a liquid up against gravity changes little from step to step,
  // and building it afresh each step takes a deep liquid more sweeps than a step has. Emptied when the voxel
  // count changes; solvePressureData points at it while the sweeps run (null without one).
  KYXUtils::KyxArray<float, int64_t> solvePressure;
  float* solvePressureData = nullptr;
  // Set by the initial fill: the liquid it makes stands at rest, and the first solve starts from the pressure
  // of still liquid, which takes back the step's gravity on every face.
  bool fillAtRest = false;
  // While the solve of the step after the initial fill runs: its jobs set the pressure of still liquid first.
  bool restingPressure = false;
  // Per level along gravity, the highest still-liquid pressure of the columns (its bits): the pressure at
  // that depth of the liquid around a body, for the columns the body cuts.
  KYXUtils::KyxArray<uint32_t, int64_t> stillLevelPressure;
  // Whether a single job's sweeps take two rows at a time (solveConservationJob); the same bits either way.
  // The benchmark turns it off to time the rows one by one beside it.
  bool relaxRowPairs = true;
  // Simulation cells of initial-fill bodies, counted while the bodies are marked.
  int32_t initialFillCellCount = 0;
  // Particle splash size of the step, from the splash birth rate.
  float splashCellSize = 1.0f;
  // A particle of the splat of splashes and mist onto the faces, sorted by voxel and then by index: its
  // fractions in its voxel, its mass m, its momentum m v and its index.
  struct SplatEntry {
    float fraction[3];
    float momentum[3];
    float mass;
    int32_t index;
  };
  KYXUtils::KyxArray<SplatEntry, int64_t> splatEntries;
  // The scene interaction's body order, and the path of the resimulation input frame loaded last.
  KYXUtils::KyxArrayAscending<RBSORT> bodyOrder;
  KYXUtils::KyxString lastInputFile;
  // The resimulation's input file pattern ("resim_inpath", with its frame placeholder).
  KYXUtils::KyxString resimInputPattern;

 private:
  template <class Array>
  bool resizeArray(Array& array, int64_t n, bool particleReport) {
    if (n < 0 || !array.setSize(n, nullptr, true)) {
      if (n < 0) KYXUtils::logMessage(2, "KyxArray setSize() with a negative newsz!\n");
      outOfMemoryStop(particleReport);
      return false;
    }
    return true;
  }

  MTInitVoxelsFLIP* initVoxelsJob = nullptr;
  // The high sides whose last voxel layer the closed walls hold solid (bit 3 + axis).
  uint32_t jammedLayers = 0;
};

inline float FluidCoreFLIP::boundaryDivergence(const BoundaryFaces& faces, const BaseVoxel& own,
                                               const BaseVoxel& px, const BaseVoxel& py,
                                               const BaseVoxel& pz) {
  const float* f = faces.open;
  const float low[3] = {own.vx, own.vy, own.vz};
  const float high[3] = {px.vx, py.vy, pz.vz};
  const float body[3] = {faces.body.x, faces.body.y, faces.body.z};
  float sum = 0.0f;
  for (int a = 0; a < 3; ++a)
    sum += (f[a] * low[a] + (1.0f - f[a]) * body[a]) - (f[a + 3] * high[a] + (1.0f - f[a + 3]) * body[a]);
  return sum;
}

// Inline: the relaxation's sweeps ask for three neighbours of every voxel thirty times a step.
inline int64_t FluidCoreFLIP::voxelNeighbour(int64_t v, int d) const {
  const uint32_t word = flipGrid.voxels.data[v].flags;
  if (!(word & (1u << (kFaceShift + d)))) return v + voxelNeighbourOffsets[d];
  if (params.wrapMask & (1u << d)) return v + (1 - int64_t(voxelCounts[d % 3])) * voxelNeighbourOffsets[d];
  return v;
}
