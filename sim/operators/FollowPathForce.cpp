/*
 * Pulls the fluid towards a target velocity built from the nearest point of each path subsegment.
 * prepareStep moves the owner's points into a half-resolution grid space and rebuilds the distance
 * fields whose key or size changed; forceAt then looks up those fields, sums the targets within
 * reach and returns a force. Both share strength and the measurers' points, which prepareStep
 * overwrites in place, so the owner has to set both anew before each step.
 */
#include "sim/operators/FollowPathForce.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/RandomSeed.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"

using KYXUtils::PointCloudDistanceMeasurer;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// a, then b (row vectors: p (a b) = (p A + t_a) B + t_b).
LmUtils::Transform followedBy(const LmUtils::Transform& a, const LmUtils::Transform& b) {
  LmUtils::Transform c;
  for (int i = 0; i < 3; ++i) c.matrix.col[i] = V::transformVector(b, a.matrix.col[i]);
  c.offset = V::transformPoint(b, a.offset);
  return c;
}

// A subsegment's key from the hash of its points.
int pointsKey(const PointCloudDistanceMeasurer& m) {
  // Hashes the raw point bytes after mapping, so a moved path and a moved grid both change the
  // key.
  const uint32_t hash =
      KYXUtils::hashSeed(m.points.data, int64_t(m.points.count) * int64_t(sizeof(Vector)), true);
  // Two generator steps spread the hash: the top half of h1 becomes the low 16 bits, the top half
  // of h2 the high 16.
  const uint32_t h1 = hash * 1103515245u + 12345u;
  const uint32_t h2 = h1 * 1103515245u + 12345u;
  return int((h1 >> 16) | (h2 & 0xFFFF0000u));
}

}  // namespace

FollowPathForce::FollowPathForce()
    : pathTransform(identityTransform()),
      axialSpeed(0.0f),
      radialSpeed(0.0f),
      orbitalSpeed(0.0f),
      radius(0.0f),
      strength(0.0f),
      fadeAffectsInfluence(false) {}

FollowPathForce::~FollowPathForce() {
  deleteMeasurers();
}

void FollowPathForce::deleteMeasurers() {
  for (PointCloudDistanceMeasurer* m : measurers) delete m;
  measurers.freeMem();
  pointHashes.freeMem();
}

void FollowPathForce::setPathCount(int n) {
  // Keeping matching lists preserves the built fields and their keys; recreating them would force
  // a rebuild every step.
  if (n == measurers.count && n == pointHashes.count) return;
  deleteMeasurers();
  if (n <= 0) return;
  const int unbuilt = kUnbuilt;
  // Both lists have to exist together. After a failure both are emptied, so a later call with the
  // same n tries again.
  if (!measurers.setSize(n) || !pointHashes.setSize(n, &unbuilt)) {
    measurers.freeMem();
    pointHashes.freeMem();
    return;
  }
  for (int i = 0; i < n; ++i) measurers[i] = new PointCloudDistanceMeasurer();
}

bool FollowPathForce::prepareStep(FluidCoreBase*, double, float dt, int, float, const int* gridSize,
                                  const LmUtils::Transform& worldToGrid, const LmUtils::Transform&,
                                  const LmUtils::Transform&, INode*) {
  strength = std::pow(strength, dt * 30.0f);
  // Node space goes to the scene first, then to the grid; the other order would apply the grid
  // mapping to node coordinates.
  const LmUtils::Transform m = followedBy(pathTransform, worldToGrid);
  // Half resolution plus one node: a grid of 100 cells gives 51.
  const int32_t wanted[3] = {gridSize[0] / 2 + 1, gridSize[1] / 2 + 1, gridSize[2] / 2 + 1};
  bool built = true;
  for (int i = 0; i < measurers.count; ++i) {
    PointCloudDistanceMeasurer& measurer = *measurers[i];
    for (Vector& p : measurer.points) p = V::scale(V::transformPoint(m, p), 0.5f);
    const int key = pointsKey(measurer);
    const bool sameSize = measurer.gridSize[0] == wanted[0] && measurer.gridSize[1] == wanted[1] &&
                          measurer.gridSize[2] == wanted[2];
    if (sameSize && pointHashes[i] == key) continue;
    measurer.setResolution(wanted);
    if (measurer.build()) {
      pointHashes[i] = key;
    } else {
      // Tried again next step rather than kept as built: an unchanged path must not leave it empty for good.
      pointHashes[i] = kUnbuilt;
      built = false;
    }
  }
  return built;
}

int FollowPathForce::forceAt(const Vector& position, const Vector& velocity, float weight, float dt,
                             Vector* out) {
  if (dt == 0.0f || measurers.count == 0) return kApplyNothing;
  const float reach = maxDistance * maxDistance;
  const Vector half = V::scale(position, 0.5f);
  Vector sum = {0.0f, 0.0f, 0.0f};
  float influence = 0.0f;
  for (const PointCloudDistanceMeasurer* measurer : measurers) {
    float s = 0.0f;
    const int k = measurer->findNearest(half, &s);
    // s is a squared distance in half-resolution cells, so doubling the lengths multiplies it by
    // 4: s = 2.25 becomes 9, a distance of 3 grid cells.
    const float s4 = 4.0f * s;
    float c = 0.0f;
    if (k >= 0 && s4 < reach) {
      const Vector* points = measurer->points.data;
      const int n = measurer->points.count;
      // Central difference over up to five points, clamped at the ends: k = 0 uses points 2 and 0.
      const Vector tangent =
          V::normaliseUnlessVanishing(V::sub(points[std::min(k + 2, n - 1)], points[std::max(k - 2, 0)]));
      const Vector onPath = V::scale(points[k], 2.0f);
      const float d = std::sqrt(s4);
      Vector toPath = V::sub(onPath, position);
      // Almost on the path the direction is undefined, so the tiny vector stays unnormalised.
      if (d > 1e-6f) toPath = V::scale(toPath, 1.0f / d);
      // Fades the radial and orbital parts out close to the path: with radius 2, w is 0.5 at d =
      // 4.
      const float w = d / (radius * radius + d);
      const Vector orbit = V::normaliseUnlessVanishing(V::cross(toPath, tangent));
      const Vector target = V::add(V::add(V::scale(tangent, axialSpeed), V::scale(toPath, w * radialSpeed)),
                                   V::scale(orbit, w * orbitalSpeed));
      c = distanceFalloff(d);
      sum = V::add(sum, V::scale(target, c));
    }
    // Without the flag a subsegment out of reach still counts 1, so the whole velocity is
    // subtracted below even where no target was added.
    influence += fadeAffectsInfluence ? c : 1.0f;
  }
  const Vector pull = V::sub(sum, V::scale(velocity, influence / float(measurers.count)));
  *out = V::scale(pull, weight * strength / dt);
  return kApplyMasked;
}

int FollowPathForce::getGridChannelMask() {
  // 0x70 adds bits 4 to 6, the three velocity channels.
  return channelMask | 0x70;
}

int FollowPathForce::getParticleChannelMask() {
  return 1 << 1;
}
