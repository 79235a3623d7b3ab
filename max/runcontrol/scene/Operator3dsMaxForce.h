// A host space warp acting on a simulation: once per step the space warp's force field is sampled at every
// grid cell into a force grid, and the solver's voxels and particles take the force of their nearest cell.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/INode.h"
#include "platform/host/WSMObject.h"
#include "sim/core/grid/Vec3i.h"
#include "sim/core/solver/FluidCoreOperator.h"

class Operator3dsMaxForce : public FluidCoreOperator {
 public:
  static constexpr Class_ID kModeTwoWarpClassId{0xE523C, 0};
  static constexpr Class_ID kPerStepWarpClassId{0x45F47BC1, 0x283B4E1A};
  // Host forces are per tick squared; the solver's per second squared (4800 ticks a second).
  static constexpr float kTicksPerSecondSquared = 2.304e7f;
  static constexpr float kTicksPerSecond = 4800.0f;
  static constexpr int32_t kChannels = 0x476;

  Operator3dsMaxForce(INode* node, Object* spaceWarp, float forceMult, float velocityMult);
  ~Operator3dsMaxForce() override;

  // Samples the space warp's force field at every cell; false (inactive for the step) without a field, with
  // an empty grid or when the force grid cannot be made.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int velocityOffset, float weight, int thread) override;

  // The force of the cell nearest to a grid point, in grid space, times scale; positions outside the grid
  // take their nearest border cell. Zero before a successful preparation.
  LmUtils::Vector forceAtGridPoint(const LmUtils::Vector& p, float scale) const;
  // The force factor of a step of dt seconds.
  float forceFactor(float dt) const;

  float forceMult;
  float velocityMult;
  Object* spaceWarp;
  LmUtils::Matrix gridRotation;
  int32_t mode;
  KYXUtils::KyxArray<LmUtils::Vector> forceGrid;
  INode* node;
  // The grid size the force grid was sampled for: answers index with it, whatever the solver's size now.
  Vec3i preparedSize;
};
