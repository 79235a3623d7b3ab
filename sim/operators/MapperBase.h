// The core side of the mapper: blends one grid channel, or one particle channel, towards a target value. The
// host's mapper object derives the target and the blend factor from its maps at each voxel or particle and
// calls the two blend operations; this class fixes the targets, the masks and the filter.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreOperator.h"

class MapperBase : public FluidCoreOperator {
 public:
  // Values of gridChannel beyond the channel ids.
  static constexpr int kGridVelocity = 100;
  static constexpr int kGridColor = 101;
  // Values of particleChannel.
  static constexpr int kNoParticleChannel = -1;
  static constexpr int kParticleVelocity = 1;
  static constexpr int kParticleColor = 4;
  static constexpr int kParticleViscosity = 17;

  MapperBase();

  int getGridChannelMask() override;
  int getParticleChannelMask() override;
  // False without a target particle channel or when the system does not hold it; else the kind and name
  // filter.
  bool affectsParticleSystem(SimParticleSystemBase* system) override;

  // channels: the 26 voxel values of the pass. new = current + (goal - current) x blend; a scalar channel's
  // goal is the mean of the target's components.
  void blendVoxel(FluidCoreBase* core, int64_t cell, const float* channels, const LmUtils::Vector& target,
                  float blend);
  // channels: the particle's channel slots of the pass, stride floats apart.
  void blendParticle(SimParticleSystemBase* system, uint32_t index, const float* channels, int stride,
                     const LmUtils::Vector& target, float blend);

  // A channel id up to 25, kGridVelocity or kGridColor.
  int32_t gridChannel;
  // kParticleVelocity, kParticleColor, kParticleViscosity or kNoParticleChannel.
  int32_t particleChannel;
};
