/*
 * Samples noise at points taken into turbulence space and divided by size, and makes either a
 * force or a channel value of it. injectionMode picks the path: when off, both apply methods send
 * forceAt's vector to the core; when on, they return at once and applyToCell does the work, which
 * is the pass getPassMask then requests.
 */
#include "sim/operators/FluidTurbulence.h"

#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Smaller sizes, negative ones included, give no noise, which keeps 1 / size finite.
constexpr float kMinSize = 1e-5f;

}  // namespace

FluidTurbulence::FluidTurbulence()
    : tiles(new NoiseTile[2]),
      strength(1.0f),
      size(100.0f),
      decay(kDecayNone),
      injectionMode(false),
      toGrid(identityTransform()),
      fromGrid(identityTransform()) {
  for (int k = 0; k < 2; ++k) tiles[k].build(5, 0.3f, 0.045f, 4576 + 345 * k, 0.0f);
}

FluidTurbulence::~FluidTurbulence() {
  delete[] tiles;
}

float FluidTurbulence::falloff(const Vector& p) const {
  const float d2 = V::dot(p, p);
  // The added 1 keeps the centre finite, at full strength. At distance 3 the inverse case gives
  // strength / 4 and the inverse square case strength / 10.
  switch (decay) {
    case kDecayInverse:
      return strength / (std::sqrt(d2) + 1.0f);
    case kDecayInverseSquare:
      return strength / (d2 + 1.0f);
    case kDecaySphere:
      return d2 > 0.5f ? 0.0f : strength;
    default:
      return strength;
  }
}

Vector FluidTurbulence::fieldAt(const Vector& p) const {
  // The cross product is perpendicular to both gradients and serves only as a direction: its
  // length is normalised away, so falloff sets the magnitude unless the product vanishes.
  const Vector w = V::cross(tiles[0].gradient(p), tiles[1].gradient(p));
  return V::scale(V::normaliseUnlessVanishing(w), falloff(p));
}

void FluidTurbulence::velocityAtLocal(Vector* point, Vector* out) const {
  // On this early return point stays undivided.
  if (size < kMinSize) {
    *out = {0.0f, 0.0f, 0.0f};
    return;
  }
  *point = V::scale(*point, 1.0f / size);
  *out = fieldAt(*point);
}

float FluidTurbulence::noiseAtLocal(Vector* point) const {
  if (size < kMinSize) return 0.0f;
  *point = V::scale(*point, 1.0f / size);
  return tiles[0].sample(*point) * falloff(*point);
}

int FluidTurbulence::forceAt(const Vector& position, const Vector&, float weight, float, Vector* out) {
  if (injectionMode) {
    *out = {0.0f, 0.0f, 0.0f};
    return kApplyNothing;
  }
  Vector w = {0.0f, 0.0f, 0.0f};
  // The position must be in turbulence space and divided by size before fieldAt, whose falloff
  // measures distance from that space's origin; the result is then turned back to grid axes.
  if (size >= kMinSize) w = fieldAt(V::scale(V::transformPoint(fromGrid, position), 1.0f / size));
  *out = V::transformVector(toGrid, V::scale(w, weight));
  return kApplyMasked;
}

void FluidTurbulence::applyToVoxel(FluidCoreBase* core, const Vector& voxelPosition, int64_t cell,
                                   const float*, float weight, int) {
  if (injectionMode) return;
  Vector out;
  // forceAt ignores the velocity, so zeros are passed instead of working out a relative one.
  const int mode = forceAt(voxelPosition, {0.0f, 0.0f, 0.0f}, weight, core->dt, &out);
  if (mode != kApplyNothing) core->applyVoxelForce(cell, out, mode, uint32_t(channelMask));
}

void FluidTurbulence::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                      const float*, int, float weight, int) {
  if (injectionMode) return;
  float position[3];
  if (system->getChannelValue(index, SimParticleSystemBase::ChPosition, position) == 0) return;
  Vector out;
  const int mode =
      forceAt({position[0], position[1], position[2]}, {0.0f, 0.0f, 0.0f}, weight, core->dt, &out);
  if (mode != kApplyNothing) core->applyParticleForce(system, index, out, mode);
}

void FluidTurbulence::applyToCell(FluidCoreBase* core, float, int64_t cell, const Vector& voxelPosition,
                                  int) {
  if (!injectionMode || size < kMinSize) return;
  const Vector p = V::scale(V::transformPoint(fromGrid, voxelPosition), 1.0f / size);
  // A scalar has no direction to turn back, so toGrid is not needed here.
  const float n = tiles[0].sample(p) * falloff(p);
  float value = 0.0f;
  core->getVoxelChannel(cell, kInjectionChannel, &value);
  value += n;
  core->setVoxelChannel(cell, kInjectionChannel, &value);
}

int FluidTurbulence::getPassMask() {
  return injectionMode ? kCellPass : kForcePass;
}

int FluidTurbulence::getGridChannelMask() {
  // Injection writes only its own channel, so channelMask does not count in that mode.
  return injectionMode ? (1 << kInjectionChannel) : channelMask;
}
