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
#include "sim/core/GridChannelProxy.h"
#include "sim/core/ParticlesToGrid.h"
#include "sim/core/SimParticleSystemBase.h"

class FluidCoreFLIP;
class SystemFLIPBase;

// The neighbour lists of one job: per particle an offset and a count into the neighbour indices, and one
// distance per neighbour entry.
struct ParticleGraph {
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
  virtual bool acceptsNeighbour() { return true; }
  virtual bool isNotDeep() { return true; }
  // Moves the particles of the job's range over dt: ages, traces, and kills those lost outside the grid.
  virtual void advect(KYXUtils::Job* job);
  virtual float getBlendFactor(int64_t index);
  // Adds the particles' velocities, weighted by their size cubed and the air coupling, to the faces of open
  // voxels under each voxel's spin lock; the job's share of the particles.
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

  FluidCoreFLIP* solver;
  Tree tree;
  ParticleGraph graph;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> positionBackup;
  KYXUtils::KyxArray<ParticleGraph, int, 0, 0> jobGraphs;
  RelaxParams relax;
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
  // All jobs together: positions backed up, particles traced in interleaved order, then the homogenisation.
  void advect(KYXUtils::Job* job) override;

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

  GridChannelProxy<float> wetChannel;
};

// A kd-tree filter that passes only the particles before particle s: a pair is then met once, from its
// later particle.
class PrtOrder : public KYXUtils::KyxKDTree::TraverseControl {
 public:
  explicit PrtOrder(int32_t index = 0) : s(index) {}
  bool skip(int t) override { return t >= s; }
  int32_t s;
};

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

  int32_t splashState = 0;
};

class SystemMist : public SystemSplash {
 public:
  explicit SystemMist(FluidCoreFLIP* solver) : SystemSplash(solver) {}
  const char* getName() override { return "Mist"; }
  int getKind() override { return kMist; }
  bool isActive() override;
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
