// The particle systems of the FLIP liquid solver: liquid, wet map, foam, splashes, mist and the union of
// systems that the particle groups are built over. Every system keeps its particles in one float array per
// channel (ParticlesToGrid::BasePrtHolder) and answers the common particle-system interface
// (SimParticleSystemBase) from that storage.
//
// Parallel jobs that make particles collect them in a private MTParticleBuffer and append it to the system in
// their ordered turn, job 0 first, so the particle order does not depend on thread timing.
//
// Growth that fails empties the array that could not grow (KyxArray). A system is never left with channels
// of different lengths: a failed growth of a system takes the solver's particle out-of-memory stop, which
// empties every system; a failed growth of a buffer empties the buffer and marks it, and its flush takes the
// stop in the job's turn, when no other job reads the systems.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/ParticlesToGrid.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/flip/FlipSliceBuffers.h"

class CoreRigidBody;
class FluidCoreFLIP;
class MeshDistanceMeasurer;
class PrtOrder;
class SystemFLIPBase;

// The neighbour lists of one job: per particle an offset and a count into the neighbour indices, and one
// distance per neighbour entry.
struct ParticleGraph {
  // Bit of a neighbour entry: the edge is broken and no longer holds its particles together.
  static constexpr int32_t kBroken = int32_t(0x80000000u);

  // Offsets and counts sized to n (the solver's particle out-of-memory stop when they cannot be), the
  // neighbour list emptied with room for `capacity` entries (6 n when negative). False when stopped.
  bool prepare(FluidCoreFLIP* solver, int64_t n, int64_t capacity);

  KYXUtils::KyxArray<int32_t, int64_t> neighbours;
  KYXUtils::KyxArray<int32_t, int64_t> offsets;
  KYXUtils::KyxArray<int32_t, int64_t> counts;
  KYXUtils::KyxArray<float, int64_t> distances;
};

// Particle storage with access to the velocity (channel 1) and the flag word (channel 12).
class PrtHolder : public ParticlesToGrid::BasePrtHolder {
 public:
  virtual float* getVelocity(int64_t index) { return slots[1].data + 3 * index; }
  virtual uint32_t* getFlags(int64_t index) { return reinterpret_cast<uint32_t*>(slots[12].data) + index; }
  // The position channel's count / 3.
  int64_t particleCount() const { return slots[0].count / 3; }
};

// New particles of one job for one system.
class MTParticleBuffer : public PrtHolder {
 public:
  // Room for `capacity` particles in every channel the target holds (none when the room cannot be had: the
  // channels then grow as particles come).
  MTParticleBuffer(SystemFLIPBase* target, int64_t capacity);
  // In the job's ordered turn: appends the buffer to the target, channel by channel. Nothing when the run
  // was quit or the solver stopped; a buffer that lost particles, or a target that cannot grow, takes the
  // solver's particle out-of-memory stop. The buffer is emptied.
  void flush(KYXUtils::Job* job);

  SystemFLIPBase* target;
  // Set when a channel of the buffer could not grow (the buffer was emptied then).
  bool failed = false;
  // The particles take their ids when the buffer is flushed, in the jobs' order, so that the ids do not depend
  // on the jobs' timing; clear when the caller writes the ids itself.
  bool ordersIds = true;
};

class SystemFLIPBase : public PrtHolder, public SimParticleSystemBase {
 public:
  // The kd-tree over the system's positions; a build is abandoned when the solver stops.
  class Tree : public KYXUtils::KyxKDTree {
   public:
    explicit Tree(SystemFLIPBase* ownerArg) : owner(ownerArg) {}
    LmUtils::Vector getObjectCenter(int index) override;
    float getDistanceSq(int index, const LmUtils::Vector& p) override;
    bool checkAbort(int progress) override;
    // Over all particles of the system; false when out of memory.
    bool build();
    SystemFLIPBase* owner;
  };

  // The settings of the neighbour relaxation.
  struct RelaxParams {
    uint32_t options = 0;
    int32_t iterations = 0;
    int32_t maxNeighbours = 0;
    float blend = 0.0f;
    float radius = 0.0f;
    float restSize = 0.0f;
    // With the switch on, scaledViscosity is 0 below the threshold and scaled by the factor above it.
    uint8_t thresholdSwitch = 0;
    int32_t threshold = 0;
    float factor = 1.0f;
  };

  // Flag-word bits of a particle.
  static constexpr uint32_t kTraceHit = 0x1;
  static constexpr uint32_t kCollided = 0x2;
  static constexpr uint32_t kKilled = 0x4;
  static constexpr uint32_t kStepMark = 0x1000;
  static constexpr uint32_t kHeldOverFrame = 0x4000;
  // Position, velocity, flags.
  static constexpr uint32_t kBaseChannels = 0x1003;

  explicit SystemFLIPBase(FluidCoreFLIP* solver);
  ~SystemFLIPBase() override;

  // The system's own operations.
  virtual uint32_t getRemovalMask() { return 0x10085; }
  // Appends one particle at p (when given) with velocity v (when given and held) and the defaults of the
  // other held channels to `target` (null: the system itself), taking a new id when the target keeps ids.
  // Answers the new particle's index in the target, -1 when the target could not grow (see the header).
  virtual int64_t createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target);
  // Moves the last particle into slot i and shrinks every held channel by one particle.
  virtual void removeParticle(int64_t index);
  virtual void clear();
  // The per-step work of the system on one job, and its dynamics on simulation thread 0.
  virtual void step(KYXUtils::Job* job);
  virtual void dynamics();
  // Seconds a particle may live outside the grid.
  virtual float getOutsideLifetime() { return 0.0f; }
  virtual float getParticleWeight(int64_t index);
  // The rest distance of every edge of the job's graph: the particles' distance, at least the larger of
  // their sizes when the system holds sizes. Sized through the solver's resize (nothing on failure).
  virtual void setRestDistances(KYXUtils::Job* job, ParticleGraph& graph);
  virtual void correctParticle(int64_t index);
  // Whether the particle may take the candidate as a neighbour in a graph built by the kd-tree.
  virtual bool acceptsNeighbour(int64_t index, int64_t candidate);
  // Whether particle i takes part in the group levels built over the system.
  virtual bool isNotDeep(int64_t /*index*/) { return true; }
  // Moves the particles of the job's range over dt: ages, traces, and kills those lost outside the grid.
  virtual void advect(KYXUtils::Job* job);
  virtual float getBlendFactor(int64_t index);
  // Adds the particles' velocities, weighted by their size cubed and the air coupling, to the faces of open
  // voxels; every job at once. Each face sums its shares in particle order, whatever the job count.
  void splatVelocityToFaces(KYXUtils::Job* job);

  // Whether a traced particle (result bits of the trace) is lost outside the grid: too fast, without ages, or
  // older than the system's outside lifetime.
  bool isLostOutsideGrid(uint32_t result, float age, const float* velocity);
  // Traces a new particle over `time`; false when it dies on the way or is lost outside the grid.
  bool checkNewPosition(float* position, float* velocity, float time);
  // The system holds ages (channel 3).
  bool holdsAges();

  // The particle-system interface.
  int64_t getCount() override;
  int getChannelValue(uint32_t index, int channel, void* out) override;
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  void setChannelComponent(uint32_t index, int channel, int component, const void* value, bool create) override;
  void clearChannel(int channel) override;
  void setChannelData(int channel, const void* data) override;
  void setCount(int n) override;
  void reserve(int n) override;
  uint64_t getParticleId(uint32_t index) override;
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override;
  void killParticle(uint32_t index) override;
  // An operator killed a particle since the last frame was saved (killParticle, from any thread).
  std::atomic<bool> operatorKills{false};
  int64_t getMemoryUsage() override { return 0; }
  uint32_t getExportChannelMask(bool forRestart) override;
  bool hasChannel(int channel) override;
  void reorder(const int* order) override;

  // Allocates (wanted, or held by the export mask) or drops a channel; an inactive system drops everything.
  // 1 when it allocated the channel. A new id channel numbers the particles 1 .. n.
  int enableChannel(int channel, bool wanted);
  // The emitted channels of a new particle (-1: the last one) from a source's masks, else the solver's
  // defaults: colour (mask bit 4) and viscosity (17) always, texture coordinates (8) only from the source.
  void setEmittedChannels(int64_t index, const float* colour, const float* viscosity, const float* uvw,
                          uint32_t channelMask, uint32_t sourceParticleMask, uint32_t sourceGridMask,
                          bool useGridMask);
  // 0 with the relaxation's threshold switch on and 3 v below the threshold; else 3000 v dt, times the factor
  // with the switch on (v: the particle's viscosity).
  float scaledViscosity(int64_t index);
  // Sizes a channel to count x arity words, zero-filled, and marks it held; false (out-of-memory stop taken)
  // when it cannot grow.
  bool allocateChannel(int channel);

  // Neighbour graphs and the relaxation (FlipNeighbourGraph.cpp). The relaxation moves particles in
  // sub-steps and corrects the distance of every graph edge towards its rest distance; the net displacement
  // becomes a velocity change. Corrections are made tile by tile: every particle is placed in a tile of
  // cells by its position at the start of the run, tiles are coloured by the parity of their coordinates and
  // are at least twice as wide as the longest edge, so that the tiles of one colour touch disjoint particles
  // and may be corrected by different jobs at once. Each tile is walked from its last particle to its first
  // and each particle's neighbours from the last to the first, so the result does not depend on the job count
  // or on timing.
  struct RelaxRun {
    // Per job: its graph and the first particle of its range.
    KYXUtils::KyxArray<ParticleGraph*, int> graphs;
    KYXUtils::KyxArray<int64_t, int> begins;
    // Per particle: sub-steps and the unrounded sub-step value.
    KYXUtils::KyxArray<int32_t, int64_t> subSteps;
    KYXUtils::KyxArray<float, int64_t> scaled;
    // The particles in tile order (colour-major, each tile from its highest index down) and the first entry
    // of every tile, tiles numbered colour by colour.
    KYXUtils::KyxArray<int32_t, int64_t> order;
    KYXUtils::KyxArray<int64_t, int64_t> tileStarts;
    int64_t tilesPerColour = 0;
    // The largest sub-step count, and the longest edge in cells (largest coordinate difference).
    int32_t maxSubSteps = 0;
    int32_t reach = 0;
  };
  // The kd-tree filter of a job's graph queries; null takes every particle before the queried one.
  virtual PrtOrder* getOrder(KYXUtils::Job* job);
  // The push-down of a group level's velocity change to the finer level's particles; nothing for a system.
  virtual void pushDown(KYXUtils::Job* job);
  // The job's graph over its range from the voxel lists of the grid, which must list this system: for each
  // particle those before it within min(radius, 2) cells in the 3 x 3 x 3 voxels around its own, at most
  // maxNeighbours of them (the farthest or the nearest kept). False when out of memory or stopped.
  bool buildGraphByCells(KYXUtils::Job* job, ParticleGraph& g, int maxNeighbours, bool keepFarthest, float radius);
  // The job's graph over its range from the kd-tree (built by the owner); ends with a barrier.
  bool buildGraphByTree(KYXUtils::Job* job, ParticleGraph& g, int64_t capacity);
  // Relaxes the job's range with its graph from jobGraphs, or with a graph it builds by the kd-tree.
  void relaxJob(KYXUtils::Job* job);
  // The relaxation with one sub-step count for every particle, or with counts from the particles' viscosity.
  void relaxUniform(KYXUtils::Job* job, ParticleGraph& g);
  void relaxVariable(KYXUtils::Job* job, ParticleGraph& g);

  FluidCoreFLIP* solver;
  Tree tree;
  ParticleGraph graph;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> positionBackup;
  KYXUtils::KyxArray<ParticleGraph, int, 0, 0> jobGraphs;
  RelaxParams relax;
  RelaxRun relaxRun;
  // Bit c: the system holds channel c.
  uint32_t particleChannels = kBaseChannels;

 protected:
  // Appends count x words to a channel of `target`; false when it could not grow.
  static bool appendWords(PrtHolder* target, int channel, const void* words, int count);
  // The out-of-memory stop of a failed growth of the system itself.
  void failGrowth();
  // Forgets the solver's cell table when it lists this system.
  void unbind();
  bool resimulating() const;

 private:
  void relaxRange(KYXUtils::Job* job, ParticleGraph& g, bool variable);
  // Steps of the relaxation (FlipNeighbourGraph.cpp).
  bool mergeJobGraphs(KYXUtils::Job* job, ParticleGraph& g);
  bool sortIntoTiles(KYXUtils::Job* job);
  void correctTile(int64_t tile, int32_t w, bool variable);
  bool locateEdges(int64_t i, ParticleGraph** g, int64_t* local) const;
};

class SystemLiquid : public SystemFLIPBase {
 public:
  explicit SystemLiquid(FluidCoreFLIP* solver) : SystemFLIPBase(solver) {}
  const char* getName() override { return "Liquid"; }
  int getKind() override { return kLiquid; }
  bool isActive() override;
  bool isResimulated() override { return false; }
  int64_t createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target) override;
  void clear() override;
  float getParticleWeight(int64_t index) override;
  float getBlendFactor(int64_t index) override;
  // Whether a liquid particle may be placed at the position: the new-position test of a particle at rest
  // there; `out` gets the place it would take (moved out of bodies).
  bool placementTest(const float* position, float* out);
  // All jobs together: positions backed up, particles traced in interleaved order, then the homogenisation.
  void advect(KYXUtils::Job* job) override;
  // The viscosity's jobs (FluidCoreFLIPViscosity.cpp): body-contact velocities and flags of the job's range
  // and its graph in jobGraphs (the variable form leaves out liquid particles of viscosity below 0.001);
  // then the rest distances and the relaxation.
  void prepareViscosity(KYXUtils::Job* job);
  void prepareViscosityVariable(KYXUtils::Job* job);
  void viscosityJob(KYXUtils::Job* job);

  // The liquid's own particles before the wet map's are appended.
  int64_t ownParticleCount = 0;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> previousPositions;
};

class SystemWetMap : public SystemFLIPBase {
 public:
  explicit SystemWetMap(FluidCoreFLIP* solver);
  const char* getName() override { return "WetMap"; }
  int getKind() override { return kWetMap; }
  bool isActive() override;
  bool isResimulated() override;
  void clear() override;
  // The wet map's pass on every job: the wet channel made, the particles dried, wetted and summed into it,
  // the channel released.
  void step(KYXUtils::Job* job) override;
  // The job's range: each wet particle dries outside the liquid (and dies once its wetness is below one
  // step's drying) or is wetted again inside it, taking liquid to do so when the liquid holds channel 5.
  void updateParticles(KYXUtils::Job* job);
  // Adds every wet particle's trilinear weights to the cells of the wet channel whose z lies in
  // [zBegin, zEnd), in particle order; the cells are clamped into the channel's box.
  void sumIntoWetChannel(int64_t zBegin, int64_t zEnd);
  // A new wet particle at a body surface point (FluidCoreFLIPViscosity.cpp): zero velocity, the body's key,
  // the face and its two barycentric coordinates (packed as 16-bit fractions), the viscosity when held,
  // wetness 1 and the point as its previous position when held. Into `target` when given; its index, -1
  // when the system could not grow.
  int64_t addWetParticle(const float* point, int32_t body, int32_t face, float baryU, float baryV,
                         float viscosity, PrtHolder* target);
  // A wet particle found by a job of the pass; the jobs find them in parallel and job 0 makes them in the
  // order of their voxels, so the wet map does not depend on the job count.
  struct Birth {
    int64_t voxel;
    float point[3];
    int32_t body;
    int32_t face;
    float baryU;
    float baryV;
    float viscosity;
  };
  // The job's births of the pass: on every voxel with a body surface and no solid, in each of its cells with
  // liquid, a wet point where the wet channel leaves room.
  void findBirths(KYXUtils::Job* job, KYXUtils::KyxArray<Birth, int64_t>& out);
  // Job 0: the births of every job in voxel order, each taking its liquid first when absorption is on.
  void makeBirths(bool absorbing);
  // The job's range of wet particles carried with their bodies after the bodies changed: each goes back onto
  // its face of a body whose geometry changed (or, when the body cannot say, moves with it and snaps to the
  // nearest surface) and 0.1 cells out along the normal; a particle whose body is gone dies.
  void followBodies(KYXUtils::Job* job);

  GridChannelProxy<float> wetChannel;
  // Per job: its births of the current pass.
  KYXUtils::KyxArray<KYXUtils::KyxArray<Birth, int64_t>, int, 0, 0> births;
};

// A kd-tree filter that passes only the particles before particle s: a pair is then met once, from its
// later particle.
class PrtOrder : public KYXUtils::KyxKDTree::TraverseControl {
 public:
  explicit PrtOrder(int32_t index = 0) : s(index) {}
  bool skip(int t) override { return t >= s; }
  int32_t s;
};

class CoreRigidBody;
class MeshDistanceMeasurer;

class SystemFoam : public SystemFLIPBase {
 public:
  // Orders foam particles by size, then by index: passes only those smaller than particle s, or as small
  // and before it.
  class Order : public PrtOrder {
   public:
    Order(SystemFoam* foamArg = nullptr, int32_t index = 0) : PrtOrder(index), foam(foamArg) {}
    bool skip(int t) override;
    SystemFoam* foam;
  };

  explicit SystemFoam(FluidCoreFLIP* solver);
  const char* getName() override { return "Foam"; }
  int getKind() override { return kFoam; }
  bool isActive() override;
  bool isResimulated() override;
  uint32_t getRemovalMask() override { return 0x10004; }
  int64_t createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target) override;
  float getOutsideLifetime() override;

  // Birth, motion and the surface pattern of the foam (FluidCoreFLIPFoam.cpp).
  // A kd-tree over some foam particles: slot k holds particle indices[k], at the position and pattern timer
  // the particle had when the tree was built, so that queries do not see the pushes of the running update.
  class GTreeFoamFLIP : public KYXUtils::KyxKDTree {
   public:
    LmUtils::Vector getObjectCenter(int slot) override { return positions.data[slot]; }
    float getDistanceSq(int slot, const LmUtils::Vector& p) override;
    // Over the listed particles of `foam`; false when out of memory.
    bool build(SystemFoam& foam);
    // Frees the tree and its arrays.
    void release();
    KYXUtils::KyxArray<int32_t, int64_t> indices;
    KYXUtils::KyxArray<LmUtils::Vector, int64_t> positions;
    KYXUtils::KyxArray<float, int64_t> timers;
  };
  // Births where the liquid surface is disturbed; every job of the step at once.
  void step(KYXUtils::Job* job) override;
  // The per-particle update on all jobs, then the interaction cycles; on simulation thread 0.
  void dynamics() override;
  void dynamicsJob(KYXUtils::Job* job);
  // The surface band and the two pattern trees; every job of the update at once.
  void buildPatternTrees(KYXUtils::Job* job);
  // The interaction cycles: the particles pushed apart by the neighbour relaxation.
  void runInteractionCycles();
  // The job's neighbour graph by the kd-tree and its rest distances.
  void buildGraphsJob(KYXUtils::Job* job);
  // Stickiness towards the position before the relaxation, then out of the nearest body.
  void correctParticle(int64_t index) override;
  // The size and index order of the job's neighbour searches.
  Order* getOrder(KYXUtils::Job* job) override;
  using SystemFLIPBase::isNotDeep;
  bool isNotDeep(int64_t index) override { return !(*getFlags(index) & kDeep); }
  // The relaxation's weight: the sort key (1 without one).
  float getParticleWeight(int64_t index) override;
  void clear() override;
  // The nearest body surface to p: its plane point and unit normal and the signed distance; false when none.
  bool nearestBodySurface(const float* p, float* distance, float point[3], float normal[3]);
  // The expected foam births of a cell whose disturbance sum is S (threshold H = 2 fbthres + 1, rate b).
  static float birthExpectation(float S, float H, float rate);

  // Flag-word bits of a foam particle.
  static constexpr uint32_t kSurfaceBand = 0x10;
  static constexpr uint32_t kDeep = 0x20;
  static constexpr uint32_t kUpdated = 0x40;
  static constexpr uint32_t kNearBody = 0x800;
  static constexpr uint32_t kRelaxMoved = 0x2000;

  GTreeFoamFLIP patternCores;
  GTreeFoamFLIP patternUndecided;
  KYXUtils::KyxArray<Order, int, 0, 0> orders;
  KYXUtils::KyxArray<float, int64_t> sortKeys;
  float stickiness = 0.0f;
  // The surface particles of the update, summed over the jobs.
  std::atomic<int64_t> surfaceCount{0};
  // The births of one step, one buffer per z slice of the cells, appended in slice order.
  FlipSliceBuffers births;
  // The body that confines the births ("usefbconfgeom"), with its distance measurer; none: births everywhere.
  CoreRigidBody* confinementBody = nullptr;
  const MeshDistanceMeasurer* confinementMeasurer = nullptr;
};

class SystemSplash : public SystemFLIPBase {
 public:
  explicit SystemSplash(FluidCoreFLIP* solver);
  const char* getName() override { return "Splashes"; }
  int getKind() override { return kSplashes; }
  bool isActive() override;
  bool isResimulated() override;
  uint32_t getRemovalMask() override { return 0x10106; }
  int64_t createParticle(const float* p, const float* v, uint32_t* seed, PrtHolder* target) override;
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override;
  float getOutsideLifetime() override;
  // A single rest distance of 0.5.
  void setRestDistances(KYXUtils::Job* job, ParticleGraph& graph) override;
  // Whether a splash (or mist) particle at p lies inside the liquid.
  bool isInLiquid(const float* p);

  // Births, splits, motion and deaths of the splashes (FluidCoreFLIPSplash.cpp). The birth pass on every job:
  // drops thrown off crests, free-falling and isolated liquid, then the splitting of the flying drops.
  void step(KYXUtils::Job* job) override;
  // Gravity, air drag and the deflection off the liquid surface of every particle, on its own jobs.
  void dynamics() override;
  void dynamicsJob(KYXUtils::Job* job);
  // A dying splash may leave foam where it hit; one that carries a liquid particle's mass gives it back.
  void removeParticle(int64_t index) override;
  // The births of one voxel (its liquid sources) into the job's buffer.
  void birthsInVoxel(int64_t voxel, float freeFall, bool replace, MTParticleBuffer& buffer);
  // The split of particle i into the buffer.
  void splitParticle(int64_t i, MTParticleBuffer& buffer);
  // Job 0 after the births: every slice's births appended to the system in slice order.
  void appendSliceBirths();
  // The birth weight of a cell near the confining body (1 without one).
  float birthWeight(const int32_t cell[3]);

  // The particle count at the start of the last birth pass: the particles below it are the old ones.
  int32_t splashState = 0;
  // The body that confines the system's births, with its distance measurer; none: births everywhere.
  CoreRigidBody* confinementBody = nullptr;
  const MeshDistanceMeasurer* confinementMeasurer = nullptr;
  // The births of a pass per voxel slice (the jobs take the slices in turn): the job's buffer that holds them
  // and their range in it. Job 0 appends them in slice order.
  struct SliceBirths {
    int32_t job;
    int64_t first;
    int64_t end;
  };
  KYXUtils::KyxArray<SliceBirths, int64_t> sliceBirths;
  KYXUtils::KyxArray<MTParticleBuffer*, int64_t> jobBirths;
};

class SystemMist : public SystemSplash {
 public:
  explicit SystemMist(FluidCoreFLIP* solver) : SystemSplash(solver) {}
  const char* getName() override { return "Mist"; }
  int getKind() override { return kMist; }
  bool isActive() override;
  // Mist torn off the moving splashes, on every job over a share of the splashes.
  void step(KYXUtils::Job* job) override;
};

// Several systems seen as one: index u is particle u - (counts of the members before) of the first member
// whose running count exceeds u. Members are added with their count at that time.
class PGUnion : public SystemFLIPBase {
 public:
  static constexpr int kMaxMembers = 16;

  explicit PGUnion(FluidCoreFLIP* solver) : SystemFLIPBase(solver) {}
  const char* getName() override { return "union"; }
  int getKind() override { return 0; }
  bool isActive() override { return true; }
  bool isResimulated() override { return false; }
  int64_t getCount() override { return totalCount; }
  const float* getPosition(int64_t index) const override;
  float* getVelocity(int64_t index) override;
  uint32_t* getFlags(int64_t index) override;
  void clear() override;
  // False when the union is full.
  bool addSystem(SystemFLIPBase* system);
  // The member holding union index u and the local index; null when u is beyond the union.
  SystemFLIPBase* locate(int64_t u, int64_t* local) const;

  int32_t totalCount = 0;
  SystemFLIPBase* members[kMaxMembers] = {};
  int64_t memberCounts[kMaxMembers] = {};
  int32_t memberCount = 0;
};
