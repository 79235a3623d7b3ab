// The interface of everything a solver applies inside its domain on every step: turbulence, forces, waves,
// the mapper, the tuners and the host's own space warps. The host objects own their operators; the run
// control puts them into the solver's operator list and prepares them on the main thread; the solvers apply
// them from their simulation threads in a few fixed passes.
//
// Locking: `lock` is held by the main thread while it prepares the operator (the simulation threads are
// parked then) and by the solver for the whole of a pass that applies it. Every party leaves only what it
// entered.
#pragma once

#include <climits>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/Vec3i.h"

class FluidCoreBase;
class SimParticleSystemBase;
class INode;

// A box of voxel coordinates, minimum and maximum corners included.
struct VoxelBox {
  Vec3i pmin;
  Vec3i pmax;
};

class FluidCoreOperator {
 public:
  // Pass bits of getPassMask.
  static constexpr int kStartPass = 1;
  static constexpr int kForcePass = 2;
  static constexpr int kLatePass = 4;
  static constexpr int kCellPass = 8;
  // Application modes of forceAt: nothing, velocity += vector * dt, the solver's weighted form, the solver's
  // masked form, velocity = vector.
  static constexpr int kApplyNothing = 0;
  static constexpr int kApplyAdd = 1;
  static constexpr int kApplyWeighted = 2;
  static constexpr int kApplyMasked = 3;
  static constexpr int kApplySet = 4;

  FluidCoreOperator();
  virtual ~FluidCoreOperator();
  FluidCoreOperator(const FluidCoreOperator&) = delete;
  FluidCoreOperator& operator=(const FluidCoreOperator&) = delete;

  // On the main thread under `lock`. time in host ticks, dt in seconds, gridScale in cells per scene unit,
  // gridSize the three voxel counts, nodeTransform the operator node's transform at that time. The result
  // becomes `active`.
  virtual bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale,
                           const int* gridSize, const LmUtils::Transform& worldToGrid,
                           const LmUtils::Transform& gridToWorld, const LmUtils::Transform& nodeTransform,
                           INode* node);
  // An empty operation in every class; no caller relies on it.
  virtual void noOperation();
  // Operators nested in this one; the owner applies them itself.
  virtual KYXUtils::KyxArray<FluidCoreOperator*> getSubOperators();
  // Position and velocity in grid units; writes the vector and returns its application mode.
  virtual int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight,
                      float dt, LmUtils::Vector* out);
  // channels: 26 floats by grid channel id, the ones the pass reads filled in.
  virtual void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                            const float* channels, float weight, int thread);
  // channels: 18 slots of four floats by particle channel; the velocity starts at float velocityOffset.
  virtual void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                               const float* channels, int velocityOffset, float weight, int thread);
  virtual void applyToCell(FluidCoreBase* core, float dt, int64_t cell, const LmUtils::Vector& voxelPosition,
                           int thread);
  // The voxels the per-cell pass visits; the base covers everything.
  virtual VoxelBox getDomainBox();
  virtual int getPassMask();
  virtual int getGridChannelMask();
  virtual int getParticleChannelMask();
  // True when the system's kind is in particleSystemIds or its name, lower-cased, equals an entry of
  // particleSystemNames.
  virtual bool affectsParticleSystem(SimParticleSystemBase* system);
  virtual bool isEnabled();
  // Called for every operator after the solver refreshed its rigid bodies.
  virtual void onBodiesUpdated(FluidCoreBase* core);

  // Takes part in this step's passes; rewritten every step from prepareStep, cleared for sub-operators.
  bool active;
  // Grid channels the operator affects (bit n = channel n).
  int32_t channelMask;
  // Kinds of the particle systems the operator affects.
  KYXUtils::KyxArray<int> particleSystemIds;
  // Lower-case names of further particle systems the operator affects.
  KYXUtils::KyxArray<KYXUtils::KyxString> particleSystemNames;
  LmUtils::CriticalSection lock;
};
