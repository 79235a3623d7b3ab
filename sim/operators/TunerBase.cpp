/*
 * Applies a tuner's action to cells and particles whose condition holds. The apply methods
 * evaluate the owner's condition and hand over to applyAction, which takes the new value from
 * buildUpValue, writes it through the core or the particle system and then runs the listed forces.
 * The mask methods tell the solver which passes and channels this needs, so they must stay in step
 * with what applyAction reads. The apply path reads the settings without changing them, which lets
 * many threads share one tuner.
 */
#include "sim/operators/TunerBase.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/FastExp.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace {

// Below this speed the velocity has no usable direction and the division by the speed would blow
// up, so such velocities are left alone.
constexpr float kTunerSmallestSpeed = 0.001f;
constexpr int kTunerGridChannels = 26;
constexpr int kTunerParticleChannels = 18;
constexpr int kTunerVelocityBits = 0x70;

}  // namespace

KYXUtils::KyxArray<FluidCoreOperator*> TunerBase::getSubOperators() {
  KYXUtils::KyxArray<FluidCoreOperator*> out;
  for (FluidCoreOperator* op : forces) out.append(op);
  return out;
}

// Increase and decrease move linearly, covering actionValue in buildupTime seconds; set approaches
// the target exponentially. With current 2, actionValue 10, buildupTime 2 and dt 0.5, an increase
// gives 4.5, a decrease -0.5 and a set about 5.15.
float TunerBase::buildUpValue(float current, float dt) const {
  const float v = actionValue;
  const float t = buildupTime;
  // A build-up no longer than the step falls through to the immediate change below, which also
  // keeps a zero time out of the divisions.
  if (t > 1e-6f && t > dt) {
    switch (changeMode) {
      case kIncrease:
        return current + v * dt / t;
      case kDecrease:
        return current - v * dt / t;
      case kSetTo:
        // The max keeps the blend fraction from turning negative should the approximate
        // exponential come out above 1.
        return current + std::max(0.0f, 1.0f - fastExp(-2.0f * dt / t)) * (v - current);
      default:
        return 0.0f;
    }
  }
  switch (changeMode) {
    case kIncrease:
      return current + v;
    case kDecrease:
      return current - v;
    case kSetTo:
      return v;
    default:
      return 0.0f;
  }
}

// Forces count only while affectByForces is set, matching applyAction; null entries in the list
// are skipped in both places.
int TunerBase::forcePassMask() {
  int mask = 0;
  if (affectByForces)
    for (FluidCoreOperator* op : forces) mask |= op ? op->getPassMask() : 0;
  return mask;
}

int TunerBase::forceGridChannelMask() {
  int mask = 0;
  if (affectByForces)
    for (FluidCoreOperator* op : forces) mask |= op ? op->getGridChannelMask() : 0;
  return mask;
}

int TunerBase::forceParticleChannelMask() {
  int mask = 0;
  if (affectByForces)
    for (FluidCoreOperator* op : forces) mask |= op ? op->getParticleChannelMask() : 0;
  return mask;
}

// Stride 1 tells the condition that a cell's channels lie side by side, one float each.
void TunerVoxelBase::applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                                  const float* channels, float weight, int thread) {
  const ExpressionContext context = {getStepTime(), channels, 1, &voxelPosition, core};
  if (evaluateTruth(getConditionRoot(), context)) applyAction(core, voxelPosition, cell, channels, weight, thread);
}

void TunerVoxelBase::applyAction(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                                 const float* channels, float weight, int thread) {
  if (changeChannel && core) {
    if (actionChannel == kSpeedChannel) {
      const float s = std::sqrt(channels[4] * channels[4] + channels[5] * channels[5] + channels[6] * channels[6]);
      if (s > kTunerSmallestSpeed) {
        // The ratio of new to old speed, so scaling the components keeps the direction: speed 2
        // raised by 1 at weight 1 gives 1.5. Clamping at zero makes a large decrease stop the flow
        // instead of reversing it.
        const float k = std::max(0.0f, buildUpValue(s, core->dt) * weight / s);
        for (int c = 4; c <= 6; ++c) {
          const float v = channels[c] * k;
          core->setVoxelChannel(cell, c, &v);
        }
      }
    } else if (actionChannel >= 0 && actionChannel < kTunerGridChannels) {
      const float v = buildUpValue(channels[actionChannel], core->dt) * weight;
      core->setVoxelChannel(cell, actionChannel, &v);
    }
  }
  if (affectByForces)
    for (FluidCoreOperator* op : forces)
      if (op) op->applyToVoxel(core, voxelPosition, cell, channels, weight * forceMultiplier, thread);
}

// Changing the speed moves the tuner's own work to the late pass; the forces' passes are added, so
// the tuner may be called in more than one.
int TunerVoxelBase::getPassMask() {
  const int own = changeChannel && actionChannel == kSpeedChannel ? kLatePass : kForcePass;
  return own | forcePassMask();
}

// An increase of channel 1 yields bit 1, that is 2, joined with whatever the forces read.
int TunerVoxelBase::getGridChannelMask() {
  int mask = 0;
  const bool needsCurrent = changeMode == kIncrease || changeMode == kDecrease || buildupTime != 0.0f;
  if (changeChannel && needsCurrent) {
    if (actionChannel == kSpeedChannel)
      mask |= kTunerVelocityBits;
    else if (actionChannel >= 0 && actionChannel < kTunerGridChannels)
      mask |= 1 << actionChannel;
  }
  return mask | forceGridChannelMask();
}

// Component c of channel n lies at c + stride * n, so with stride 4 the z of channel 1 is at index
// 6. Position is channel 0 and therefore the first three floats.
void TunerParticleBase::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                        const float* channels, int stride, float weight, int thread) {
  const LmUtils::Vector position = {channels[0], channels[1], channels[2]};
  const ExpressionContext context = {getStepTime(), channels, stride, &position, core};
  if (evaluateTruth(getConditionRoot(), context))
    applyAction(core, system, index, channels, stride, weight, thread);
}

void TunerParticleBase::applyAction(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                    const float* channels, int stride, float weight, int thread) {
  if (!system) return;
  // Deletion ends the action: a killed particle gets neither a channel change nor a force.
  if (deleteParticles) {
    system->killParticle(index);
    return;
  }
  // Without a core the step is zero, so a change with a build-up time leaves the value as it is,
  // while an immediate one still applies in full.
  const float dt = core ? core->dt : 0.0f;
  if (changeChannel) {
    if (actionComponent == -1) {
      const float* v = channels + stride;
      const float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (s > kTunerSmallestSpeed) {
        const float k = std::max(0.0f, buildUpValue(s, dt) * weight / s);
        const float scaled[3] = {v[0] * k, v[1] * k, v[2] * k};
        for (int c = 0; c < 3; ++c)
          system->setChannelComponent(index, SimParticleSystemBase::ChVelocity, c, scaled, false);
      }
    } else if (actionChannel >= 0 && actionChannel < kTunerParticleChannels && actionComponent >= 0 &&
               actionComponent < 4) {
      float g = buildUpValue(channels[actionComponent + stride * actionChannel], dt) * weight;
      // These two channels are written one component at a time, with the value placed at its own
      // index in the array; the others take a single float.
      if (actionChannel == 1 || actionChannel == 4) {
        if (actionChannel == 4) g = std::clamp(g, 0.0f, 1.0f);
        float word[4] = {};
        word[actionComponent] = g;
        system->setChannelComponent(index, actionChannel, actionComponent, word, false);
      } else {
        if (actionChannel == 17) g = std::clamp(g, 0.0f, 1.0f);
        system->setChannelValue(index, actionChannel, &g, false);
      }
    }
  }
  if (affectByForces)
    for (FluidCoreOperator* op : forces)
      if (op) op->applyToParticle(core, system, index, channels, stride, weight * forceMultiplier, thread);
}

int TunerParticleBase::getPassMask() {
  const bool velocity = changeChannel && actionChannel == 1;
  const int own = deleteParticles ? (velocity ? kForcePass | kLatePass : kForcePass)
                                  : (velocity ? kLatePass : kForcePass);
  return own | forcePassMask();
}

// Bit 0 is always set because applyToParticle builds the position from the channels. Deletion
// returns before the forces' masks since applyAction never reaches the forces then.
int TunerParticleBase::getParticleChannelMask() {
  int mask = 1;
  if (deleteParticles) return mask | 1 << 12;
  if (changeChannel && actionChannel >= 0 && actionChannel < kTunerParticleChannels) mask |= 1 << actionChannel;
  return mask | forceParticleChannelMask();
}

bool TunerParticleBase::affectsParticleSystem(SimParticleSystemBase* system) {
  if (!system) return false;
  // A system without the action's channel is turned down only when neither deletion nor forces
  // could still act on it.
  if (!deleteParticles && !affectByForces && !system->hasChannel(actionChannel)) return false;
  return FluidCoreOperator::affectsParticleSystem(system);
}
