// The common base of the plain, body and follow-path forces: a force that fades out between two distances
// and is applied at voxels and particles through forceAt, against the velocity relative to the grid frame.
// All lengths are in grid cells; the owner multiplies them by the grid scale before the step.
#pragma once

#include "sim/core/solver/FluidCoreOperator.h"

class BaseForce : public FluidCoreOperator {
 public:
  BaseForce();

  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int velocityOffset, float weight, int thread) override;

  // 1 up to fadeStart, 0 beyond maxDistance, linear between.
  float distanceFalloff(float d) const;

  // Beyond this distance the force is zero.
  float maxDistance;
  // From this distance the force fades linearly to zero at maxDistance.
  float fadeStart;
};
