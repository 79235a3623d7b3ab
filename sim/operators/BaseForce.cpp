/*
 * Turns forceAt's answer into a voxel or particle update: both apply methods build a position and
 * a velocity relative to the grid frame, ask forceAt for a vector and a mode, and pass these to
 * the core unless the mode is kApplyNothing. distanceFalloff gives forceAt its distance scaling.
 */
#include "sim/operators/BaseForce.h"

#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/operators/GridFrameVelocity.h"

using LmUtils::Vector;

BaseForce::BaseForce() : maxDistance(1e6f), fadeStart(1e6f) {}

// Testing fadeStart first keeps equal limits, as set by the constructor, from reaching the
// division by zero. With limits 10 and 30, a distance of 15 gives 15 / 20 = 0.75.
float BaseForce::distanceFalloff(float d) const {
  if (d <= fadeStart) return 1.0f;
  if (d > maxDistance) return 0.0f;
  return (maxDistance - d) / (maxDistance - fadeStart);
}

void BaseForce::applyToVoxel(FluidCoreBase* core, const Vector& voxelPosition, int64_t cell,
                             const float* channels, float weight, int) {
  const Vector velocity =
      SimOperators::relativeVelocity(*core, voxelPosition, {channels[4], channels[5], channels[6]});
  Vector out;
  const int mode = forceAt(voxelPosition, velocity, weight, core->dt, &out);
  if (mode != kApplyNothing) core->applyVoxelForce(cell, out, mode, uint32_t(channelMask));
}

void BaseForce::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                const float* channels, int velocityOffset, float weight, int) {
  if (!system->isActive()) return;
  float p[3];
  if (system->getChannelValue(index, SimParticleSystemBase::ChPosition, p) == 0) return;
  const Vector position = {p[0], p[1], p[2]};
  const float* v = channels + velocityOffset;
  const Vector velocity = SimOperators::relativeVelocity(*core, position, {v[0], v[1], v[2]});
  Vector out;
  const int mode = forceAt(position, velocity, weight, core->dt, &out);
  if (mode != kApplyNothing) core->applyParticleForce(system, index, out, mode);
}
