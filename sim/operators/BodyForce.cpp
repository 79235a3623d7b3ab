/*
 * Derives a force from a point's distance and direction to a body's mesh and, in an optional cell
 * pass, feeds neighbour differences inside the body into kSpreadChannel. Both do nothing until the
 * measurer is ready. The inherited apply methods call forceAt, which returns kApplyAdd inside the
 * body and kApplyMasked outside.
 */
#include "sim/operators/BodyForce.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "kyxutils/DistanceMeasurer.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Distances below this give no direction to push along.
constexpr float kMinDistance = 0.001f;

// A box corner as an int; INT_MIN when it does not fit.
int toBoxCoordinate(double v) {
  // The negated test also catches NaN, and it must precede the cast, which is undefined for values
  // an int cannot hold.
  if (!(v >= double(INT_MIN) && v <= double(INT_MAX))) return INT_MIN;
  return int(v);
}

}  // namespace

BodyForce::BodyForce()
    : rigidBody(nullptr),
      bodyMeasurer(nullptr),
      strength(0.0f),
      orbitSuppression(0.0f),
      velocityDamping(0.0f),
      insideSpreading(0.0f),
      dampStartSq(0.0f) {}

BodyForce::~BodyForce() {
  if (bodyMeasurer != nullptr) KYXUtils::MeshDistanceMeasurerDll::destroy(bodyMeasurer);
}

bool BodyForce::measurerReady() const {
  return bodyMeasurer != nullptr && bodyMeasurer->isReady();
}

int BodyForce::forceAt(const Vector& position, const Vector& velocity, float weight, float dt, Vector* out) {
  if (dt == 0.0f || maxDistance < 1e-6f || !measurerReady()) return kApplyNothing;
  const float p[3] = {position.x, position.y, position.z};
  float step[3] = {0.0f, 0.0f, 0.0f};
  float d = 0.0f;
  const int code = bodyMeasurer->query(p, maxDistance, MeshDistanceMeasurer::kClassify, step, &d);
  if (code == MeshDistanceMeasurer::kNothing || d < kMinDistance) return kApplyNothing;
  const Vector n = V::scale(Vector{step[0], step[1], step[2]}, 1.0f / d);
  const Vector f = V::scale(n, distanceFalloff(d) * weight * strength);

  if (code == MeshDistanceMeasurer::kInside) {
    const Vector body = rigidBody != nullptr ? rigidBody->getVelocityAt(position) : Vector{0.0f, 0.0f, 0.0f};
    const Vector difference = V::sub(body, velocity);
    const float d2 = V::dot(difference, difference);
    Vector result = {0.0f, 0.0f, 0.0f};
    // The ramp starts at zero on the threshold, so damping sets in without a jump: dampStartSq 4
    // and d2 16 give 12 / 16 = 0.75 of velocityDamping.
    if (d2 > dampStartSq)
      result = V::scale(difference, (d2 - dampStartSq) / (d2 + 1e-6f) * velocityDamping / dt);
    // Within 2 cells of the surface f is added reversed: the factor is -0.75 at d = 0.5 and
    // reaches 0 at d = 2.
    if (d * 0.5f < 1.0f) result = V::add(result, V::scale(f, d * 0.5f - 1.0f));
    *out = result;
    return kApplyAdd;
  }
  Vector result = f;
  if (orbitSuppression > 0.0f) {
    const float along = V::dot(velocity, n);
    // Scales the removal of velocity across n: near 0 close to the surface, 0.5 at 10 cells,
    // towards 1 far away.
    const float w = d * d / (d * d + 100.0f);
    result = V::sub(result, V::scale(V::sub(velocity, V::scale(n, along)), w * orbitSuppression));
  }
  *out = result;
  return kApplyMasked;
}

void BodyForce::applyToCell(FluidCoreBase* core, float dt, int64_t cell, const Vector& voxelPosition, int) {
  if (!measurerReady()) return;
  const float p[3] = {voxelPosition.x, voxelPosition.y, voxelPosition.z};
  if (!bodyMeasurer->isInside(p)) return;
  const uint32_t channels = core->getGridChannelMask() & uint32_t(channelMask);
  float kept = 0.0f;
  for (int i = 0; i < 26; ++i) {
    if (!(channels & (1u << i))) continue;
    float sum = 0.0f;
    for (int side = 0; side < 6; ++side) {
      float neighbour = 0.0f;
      core->getVoxelChannel(core->getNeighbourIndex(cell, side), i, &neighbour);
      sum += neighbour;
    }
    const float a = sum / 6.0f;
    float v = 0.0f;
    core->getVoxelChannel(cell, i, &v);
    // The relative difference from the neighbours' mean: v = 3 and a = 1 give 0.5. The small term
    // avoids 0 / 0 in empty cells.
    const float q =
        std::clamp((v - a) / (std::fabs(a) + std::fabs(v) + 1e-6f), -1.0f, 1.0f) * insideSpreading * dt;
    // Channels are not summed: the change of largest magnitude wins and keeps its sign.
    if (std::fabs(q) > std::fabs(kept)) kept = q;
  }
  float value = 0.0f;
  core->getVoxelChannel(cell, kSpreadChannel, &value);
  value += kept;
  core->setVoxelChannel(cell, kSpreadChannel, &value);
}

VoxelBox BodyForce::getDomainBox() {
  // Starts inverted and beyond int range, so without a measurer toBoxCoordinate turns all six
  // coordinates into INT_MIN.
  float box[6] = {1e18f, 1e18f, 1e18f, -1e18f, -1e18f, -1e18f};
  if (bodyMeasurer != nullptr) bodyMeasurer->getBoundingBox(box);
  return {{toBoxCoordinate(std::floor(double(box[0]))), toBoxCoordinate(std::floor(double(box[1]))),
           toBoxCoordinate(std::floor(double(box[2])))},
          {toBoxCoordinate(std::ceil(double(box[3]))), toBoxCoordinate(std::ceil(double(box[4]))),
           toBoxCoordinate(std::ceil(double(box[5])))}};
}

int BodyForce::getPassMask() {
  return insideSpreading > 1e-6f ? (kForcePass | kCellPass) : kForcePass;
}

int BodyForce::getGridChannelMask() {
  // Bits 4 to 6 match the entries BaseForce::applyToVoxel reads as velocity, so they are requested
  // whatever channelMask holds.
  return channelMask | 0x70;
}

int BodyForce::getParticleChannelMask() {
  return 1 << 1;
}
