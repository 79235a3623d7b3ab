/*
 * Turns the motion of an ocean surface into a force on cells and particles. applyToVoxel and
 * applyToParticle gather the position, the fill level and, in massive mode, the relative velocity,
 * then call evaluate. That maps the position into ocean space, samples the ocean, turns the result
 * back to the grid and applies map, weight and strength. The owner must have set the ocean, its
 * time and the transforms before the step.
 */
#include "sim/operators/WaveForce.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/operators/GridFrameVelocity.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Lies far below any grid position, so belowFill fails and the surface limit in evaluate is
// switched off.
constexpr float kNoFill = -1e9f;

inline Vector turn(const LmUtils::Matrix& m, const Vector& v) {
  return V::add(V::add(V::scale(m.col[0], v.x), V::scale(m.col[1], v.y)), V::scale(m.col[2], v.z));
}

}  // namespace

WaveForce::WaveForce()
    : strength(1.0f),
      toOcean(identityTransform()),
      fromOcean(identityTransform().matrix),
      oceanTime(0.0),
      gridSize{0, 0, 0},
      mapTransforms{identityTransform(), identityTransform()},
      massiveWave(true),
      oceanAxis(kAxisZUp),
      fluidFreedom(0.99f) {
  // Temperature, smoke and velocity; the base already affects the liquid alone.
  channelMask = 0x76;
}

void WaveForce::modulateByMap(Vector*, const Vector&, const int*, const LmUtils::Transform&,
                              const LmUtils::Transform&) {}

int WaveForce::evaluate(const Vector& position, const Vector& velocity, float level, float weight, float dt,
                        float stepsPerFrame, Vector* out) {
  Vector f = {0.0f, 0.0f, 0.0f};
  const Vector q = V::transformPoint(toOcean, position);
  if (massiveWave) {
    // With dt or the frequency scale at zero the force stays zero, which keeps dt out of the
    // divisions below.
    if (ocean.frequencyScale != 0.0f && dt != 0.0f) {
      Vector s[3];
      ocean.surfaceSamples(q, float(oceanTime), oceanAxis, dt, stepsPerFrame, s);
      for (Vector& v : s) v = turn(fromOcean, v);
      const float rate = 1.0f / dt;
      const float p = fluidFreedom;
      // Differences of the three offsets give the surface velocity after and before now. Heights
      // 0, 0.1 and 0.3 at dt 0.1 give 1 and 2, hence an acceleration of 10; for fluid at rest and
      // fluidFreedom 0.99 the blend is 0.99 * 10 + 0.01 * 20 = 10.1.
      const Vector next = V::scale(V::sub(s[2], s[1]), rate);
      const Vector previous = V::scale(V::sub(s[1], s[0]), rate);
      f = V::add(V::scale(V::sub(next, previous), p * rate),
                 V::scale(V::sub(next, velocity), (1.0f - p) * rate));
      // Above the fill level raised by the current wave height, upward force is dropped while
      // downward force stays.
      if (level > 0.0f && position.z > level + s[1].z) f.z = std::min(f.z, 0.0f);
      // The divisor blends the frequency scale with 1 by the same weight: fluidFreedom 0.5 and
      // scale 2 divide by 1.5.
      f = V::scale(f, 1.0f / (p * ocean.frequencyScale + (1.0f - p)));
    }
  } else if (ocean.frequencyScale != 0.0f) {
    f = turn(fromOcean, ocean.acceleration(q.x, q.y, float(oceanTime), 6));
  }
  modulateByMap(&f, position, gridSize, mapTransforms[0], mapTransforms[1]);
  *out = V::scale(f, weight * strength);
  return kApplyAdd;
}

// Has no core to ask for a fill level, so the surface limit is off, and it assumes one step per
// frame.
int WaveForce::forceAt(const Vector& position, const Vector& velocity, float weight, float dt, Vector* out) {
  return evaluate(position, velocity, kNoFill, weight, dt, 1.0f, out);
}

float WaveForce::fillLevel(const FluidCoreBase& core) {
  return core.params.initialFillLevel > 0.0f ? core.params.initialFillLevel : kNoFill;
}

// Compares along the axis where gravity is strongest, whatever its sign; on a tie the earlier axis
// wins. With gravity (0, 0, -9.8) and level 20, z = 20 still counts as below and 20.5 does not.
bool WaveForce::belowFill(const FluidCoreBase& core, const Vector& position, float level) {
  const Vector g = core.params.gravity;
  const float a[3] = {std::fabs(g.x), std::fabs(g.y), std::fabs(g.z)};
  int axis = 0;
  if (a[1] > a[axis]) axis = 1;
  if (a[2] > a[axis]) axis = 2;
  return !(level < V::at(position, axis));
}

void WaveForce::applyToVoxel(FluidCoreBase* core, const Vector& voxelPosition, int64_t cell,
                             const float* channels, float weight, int) {
  const float level = fillLevel(*core);
  if (!massiveWave && !belowFill(*core, voxelPosition, level)) return;
  Vector velocity = {0.0f, 0.0f, 0.0f};
  // Velocity channels are read in massive mode alone, the one case in which getGridChannelMask
  // requests them.
  if (massiveWave)
    velocity = SimOperators::relativeVelocity(*core, voxelPosition, {channels[4], channels[5], channels[6]});
  Vector out;
  const int mode = evaluate(voxelPosition, velocity, level, weight, core->dt, core->stats.frameRatio, &out);
  if (mode != kApplyNothing) core->applyVoxelForce(cell, out, mode, uint32_t(channelMask));
}

void WaveForce::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                const float* channels, int velocityOffset, float weight, int) {
  if (!system->isActive()) return;
  float p[3];
  // The position comes from the system because getParticleChannelMask does not request it in
  // channels; a failed read skips the particle.
  if (system->getChannelValue(index, SimParticleSystemBase::ChPosition, p) == 0) return;
  const Vector position = {p[0], p[1], p[2]};
  const float level = fillLevel(*core);
  if (!massiveWave && !belowFill(*core, position, level)) return;
  Vector velocity = {0.0f, 0.0f, 0.0f};
  if (massiveWave) {
    const float* v = channels + velocityOffset;
    velocity = SimOperators::relativeVelocity(*core, position, {v[0], v[1], v[2]});
  }
  Vector out;
  const int mode = evaluate(position, velocity, level, weight, core->dt, core->stats.frameRatio, &out);
  if (mode != kApplyNothing) core->applyParticleForce(system, index, out, mode);
}

// Bits 4 to 6 are the three velocity channels applyToVoxel reads; plain mode needs none.
int WaveForce::getGridChannelMask() {
  return massiveWave ? 0x70 : 0;
}

int WaveForce::getParticleChannelMask() {
  return massiveWave ? (1 << 1) : 0;
}
