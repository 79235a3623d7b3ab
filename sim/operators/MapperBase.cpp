/*
 * Writes a blend between the current and a target value into one chosen grid or particle channel.
 * The two mask methods report the channels that the blends change, and both sides switch on the
 * same selector, so a new target has to be added to the mask and to the blend together. Velocity
 * and colour take the target by component, while a scalar channel takes the mean of its
 * components.
 */
#include "sim/operators/MapperBase.h"

#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using LmUtils::Vector;

namespace {

constexpr int kLastGridChannel = 25;

// A blend of 0 keeps the current value and 1 gives the goal; factors outside that range
// extrapolate, as nothing clamps them.
inline float blended(float current, float goal, float blend) {
  return current + (goal - current) * blend;
}

inline float mean(const Vector& v) {
  return (v.x + v.y + v.z) / 3.0f;
}

}  // namespace

MapperBase::MapperBase() : gridChannel(0), particleChannel(kNoParticleChannel) {}

int MapperBase::getGridChannelMask() {
  if (gridChannel >= 0 && gridChannel <= kLastGridChannel) return 1 << gridChannel;
  if (gridChannel == kGridVelocity) return 0x70;
  // 0x380 is bits 7 to 9, matching the first colour channel 7 in blendVoxel.
  if (gridChannel == kGridColor) return 0x380;
  return 0;
}

int MapperBase::getParticleChannelMask() {
  if (particleChannel == kParticleVelocity || particleChannel == kParticleColor ||
      particleChannel == kParticleViscosity)
    return 1 << particleChannel;
  return 0;
}

bool MapperBase::affectsParticleSystem(SimParticleSystemBase* system) {
  // The null test has to come first, since hasChannel is called on the system.
  if (system == nullptr || particleChannel == kNoParticleChannel || !system->hasChannel(particleChannel))
    return false;
  return FluidCoreOperator::affectsParticleSystem(system);
}

void MapperBase::blendVoxel(FluidCoreBase* core, int64_t cell, const float* channels, const Vector& target,
                            float blend) {
  int first = -1;
  if (gridChannel == kGridVelocity) {
    first = 4;
  } else if (gridChannel == kGridColor) {
    first = 7;
  }
  if (first >= 0) {
    const float goal[3] = {target.x, target.y, target.z};
    for (int k = 0; k < 3; ++k) {
      const float value = blended(channels[first + k], goal[k], blend);
      core->setVoxelChannel(cell, first + k, &value);
    }
    return;
  }
  // Selectors that are neither a channel id nor one of the two vector targets write nothing, in
  // step with their empty mask.
  if (gridChannel < 0 || gridChannel > kLastGridChannel) return;
  // A target of (0.2, 0.4, 0.9) gives the goal 0.5.
  const float value = blended(channels[gridChannel], mean(target), blend);
  core->setVoxelChannel(cell, gridChannel, &value);
}

void MapperBase::blendParticle(SimParticleSystemBase* system, uint32_t index, const float* channels,
                               int stride, const Vector& target, float blend) {
  if (!system->isActive()) return;
  if (particleChannel == kParticleVelocity || particleChannel == kParticleColor) {
    // Slots lie stride floats apart: with stride 4, channel 4 starts at float 16.
    const float* current = channels + stride * particleChannel;
    const float value[3] = {blended(current[0], target.x, blend), blended(current[1], target.y, blend),
                            blended(current[2], target.z, blend)};
    system->setChannelValue(index, particleChannel, value, false);
  } else if (particleChannel == kParticleViscosity) {
    const float value = blended(channels[stride * kParticleViscosity], mean(target), blend);
    system->setChannelValue(index, kParticleViscosity, &value, false);
  }
}
