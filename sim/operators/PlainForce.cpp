/*
 * Pushes fluid along a plane's normal and brakes it. prepareStep turns the node's plane into grid
 * space and fixes the force and drag for the step; forceAt then reads those fields for each
 * position, so it relies on prepareStep having run first.
 */
#include "sim/operators/PlainForce.h"

#include <cmath>

#include "kyxutils/VectorOps.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

PlainForce::PlainForce()
    : force{0.0f, 0.0f, 0.0f},
      origin{0.0f, 0.0f, 0.0f},
      normal{0.0f, 0.0f, 1.0f},
      dragPerStep(0.0f),
      drag(0.0f),
      strength(0.0f),
      applyBehind(false) {}

bool PlainForce::prepareStep(FluidCoreBase*, double, float dt, int, float, const int*,
                             const LmUtils::Transform& worldToGrid, const LmUtils::Transform&,
                             const LmUtils::Transform& nodeTransform, INode*) {
  normal = V::normaliseUnlessVanishing(V::transformVector(worldToGrid, nodeTransform.matrix.col[2]));
  origin = V::transformPoint(worldToGrid, nodeTransform.offset);
  force = V::scale(normal, strength);
  // Compounds the per-second drag over dt: drag 0.5 at dt 0.5 gives 1 - 0.5^0.5, about 0.293, and
  // two such steps leave half the velocity.
  dragPerStep = drag > 0.99999f ? 1.0f : 1.0f - std::pow(1.0f - drag, dt);
  return true;
}

int PlainForce::forceAt(const Vector& position, const Vector& velocity, float weight, float dt, Vector* out) {
  if (dt == 0.0f) return kApplyNothing;
  float c = V::dot(V::sub(position, origin), normal);
  if (c < 0.0f) {
    if (!applyBehind) return kApplyNothing;
    c = -c;
  }
  if (c > maxDistance) return kApplyNothing;
  Vector f = V::scale(force, weight);
  // The result is later multiplied by dt, so dividing by dt here removes exactly the dragPerStep
  // fraction; the early return keeps dt from being zero.
  if (dragPerStep > 1e-6f) f = V::sub(f, V::scale(velocity, dragPerStep / dt));
  *out = V::scale(f, distanceFalloff(c));
  return kApplyAdd;
}

int PlainForce::getGridChannelMask() {
  return 0x70;
}

int PlainForce::getParticleChannelMask() {
  return 1 << 1;
}
