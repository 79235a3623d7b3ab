// The operators of the voxel and particle tuners: wherever the owner's condition holds for a cell or a
// particle they change one channel (increase, decrease or set, optionally built up over time), push it with
// a list of forces and, for particles, may delete it. The owner object fills the fields once per step on the
// main thread and supplies the condition and the step time; the apply operations run on every simulation
// thread and write only the cell's or particle's own channels.
#pragma once

#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/operators/ExpressionItem.h"

class TunerBase : public FluidCoreOperator {
 public:
  // Values of changeMode.
  static constexpr int kIncrease = 0;
  static constexpr int kDecrease = 1;
  static constexpr int kSetTo = 2;

  KYXUtils::KyxArray<FluidCoreOperator*> getSubOperators() override;

  // The value a channel at current takes in one step of dt seconds.
  float buildUpValue(float current, float dt) const;
  // The root of the condition (null: it never holds) and the step time it is evaluated at.
  virtual const ExpressionItemInterface* getConditionRoot() const = 0;
  virtual int getStepTime() const = 0;

  bool changeChannel = true;
  int changeMode = kIncrease;
  float actionValue = 1.0f;
  // Seconds.
  float buildupTime = 0.0f;
  bool affectByForces = true;
  // Rebuilt every step; not owned.
  KYXUtils::KyxArray<FluidCoreOperator*> forces;
  float forceMultiplier = 1.0f;

 protected:
  // The pass bits and the masks of the forces, when they act.
  int forcePassMask();
  int forceGridChannelMask();
  int forceParticleChannelMask();
};

class TunerVoxelBase : public TunerBase {
 public:
  // The tuner's own code of the velocity's length.
  static constexpr int kSpeedChannel = 100;

  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  int getPassMask() override;
  // The action's and the forces' channels; the owner adds those its condition reads.
  int getGridChannelMask() override;
  // The action alone, on a cell whose condition held.
  void applyAction(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                   const float* channels, float weight, int thread);

  int actionChannel = 1;
};

class TunerParticleBase : public TunerBase {
 public:
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int stride, float weight, int thread) override;
  int getPassMask() override;
  // Position, the action's and the forces' channels; the owner adds those its condition reads.
  int getParticleChannelMask() override;
  bool affectsParticleSystem(SimParticleSystemBase* system) override;
  void applyAction(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index, const float* channels,
                   int stride, float weight, int thread);

  bool deleteParticles = false;
  int actionChannel = 17;
  // 0 to 2 a vector's component, -1 the velocity's length.
  int actionComponent = 0;
};
