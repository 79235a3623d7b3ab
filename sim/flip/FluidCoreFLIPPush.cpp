// The push of particles out of a moving solid body: every particle in the cells the body swept this step is
// carried rigidly with the body, pushed out in front of it and pulled back onto its surface, loses its
// velocity across the surface, and hands the momentum change to the body. Runs on the host's main thread
// while the simulation thread waits for the new step, so the voxel lists and particles are touched without
// locks.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::logMessage;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

constexpr uint32_t kPushedFlag = 0x8000;
constexpr uint32_t kDeadFlag = 0x4;
constexpr int kPushAttempts = 100;
// Cells a squeezed particle is tried further across the body's motion each time.
constexpr float kSqueezeStep = 0.1f;
// A scene-body flag: the active-body solver moves the body.
constexpr uint32_t kDrivenByActiveBodies = 0x40000;

// Removes particle q from voxel v's list.
void unlink(VoxelFLIP& cell, int32_t* next, int64_t q) {
  int64_t previous = -1;
  for (int64_t k = cell.first; k >= 0; previous = k, k = next[k]) {
    if (k != q) continue;
    if (previous < 0) {
      cell.first = next[k];
    } else {
      next[previous] = next[k];
    }
    --cell.count;
    return;
  }
}

}  // namespace

void FluidCoreFLIP::pushParticles(CoreRigidBodyFLIP* body, SystemFLIPBase* system,
                                  const CoreRigidBody::VoxelBox& previousBox) {
  SceneRigidBody* scene = body->sceneBody;
  if (scene == nullptr || system == nullptr) return;
  const bool vertexMotion = scene->hasVertexVelocities();
  if (!vertexMotion) {
    const Vector& v = scene->linearVelocity;
    const Vector& w = scene->angularVelocity;
    const float m = V::dot(v, v) + V::dot(w, w) + std::fabs(scene->expansionRate);
    const bool walls = containerWalls != nullptr && static_cast<SceneRigidBody*>(containerWalls) == scene;
    if ((walls && m > 1e-6f) || m < 1e-6f) return;
  }
  const double start = getTimeSeconds();
  // Only a body the liquid moves in turn takes the momentum of the liquid it carries back.
  const float stepLength = (scene->flags & kDrivenByActiveBodies) ? dt : 0.0f;
  const double s = body->getSceneScale();
  const float cellMass = float(s * s * s) * bodyCouplingDensity;
  const int64_t n = system->getCount();
  // A union's particles live in its members' slots.
  auto holdsMotion = [](const SystemFLIPBase& held, int64_t count) {
    return held.slots[SimParticleSystemBase::ChFlag].count >= count &&
           held.slots[SimParticleSystemBase::ChVelocity].count >= 3 * count &&
           held.slots[SimParticleSystemBase::ChPosition].count >= 3 * count;
  };
  if (const auto* both = dynamic_cast<const PGUnion*>(system)) {
    for (int m = 0; m < both->memberCount; ++m) {
      if (!holdsMotion(*both->members[m], both->memberCounts[m])) return;
    }
  } else if (!holdsMotion(*system, n)) {
    return;
  }
  for (int64_t i = 0; i < n; ++i) *system->getFlags(i) &= ~kPushedFlag;
  for (int a = 0; a < 3; ++a) body->carriedForce[a] = body->carriedTorque[a] = 0.0;

  // T = C o P^-1 carries a point along with the body from its previous placement to its current one.
  LmUtils::Transform back = scene->previousTransform;
  back.makeInverse();
  auto step = [&](const Vector& p) {
    return V::transformPoint(scene->currentTransform, V::transformPoint(back, p));
  };
  const Vector origin = step({0.0f, 0.0f, 0.0f});
  float* t = body->stepTransform;
  for (int r = 0; r < 3; ++r) {
    const Vector e = {r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f};
    const Vector row = V::sub(step(e), origin);
    t[3 * r] = row.x;
    t[3 * r + 1] = row.y;
    t[3 * r + 2] = row.z;
  }
  t[9] = origin.x;
  t[10] = origin.y;
  t[11] = origin.z;
  auto carry = [t](const float* p) {
    return Vector{p[0] * t[0] + p[1] * t[3] + p[2] * t[6] + t[9], p[0] * t[1] + p[1] * t[4] + p[2] * t[7] + t[10],
                  p[0] * t[2] + p[1] * t[5] + p[2] * t[8] + t[11]};
  };

  const CoreRigidBody::VoxelBox& now = body->voxelBox;
  const int32_t low[3] = {std::max(std::min(now.minX, previousBox.minX), 0),
                          std::max(std::min(now.minY, previousBox.minY), 0),
                          std::max(std::min(now.minZ, previousBox.minZ), 0)};
  const int32_t high[3] = {std::min(std::max(now.maxX, previousBox.maxX), voxelCounts[0]),
                           std::min(std::max(now.maxY, previousBox.maxY), voxelCounts[1]),
                           std::min(std::max(now.maxZ, previousBox.maxZ), voxelCounts[2])};
  const bool listed = boundSystem.load() == system && flipGrid.particleLinks.count == n &&
                      flipGrid.halfCells.count >= flipGrid.getVoxelCount();
  if (!listed) return;
  int32_t* next = flipGrid.particleLinks.data;
  VoxelFLIP* cells = flipGrid.halfCells.data;
  const char* name = system->getName();
  const int kind = system->getKind();
  int tested = 0, collisions = 0;
  for (int32_t z = low[2]; z < high[2]; ++z) {
    for (int32_t y = low[1]; y < high[1]; ++y) {
      for (int32_t x = low[0]; x < high[0]; ++x) {
        const int64_t c = x + (y + int64_t(z) * voxelCounts[1]) * voxelCounts[0];
        for (int64_t q = cells[c].first; q >= 0 && q < n;) {
          const int64_t following = next[q];
          ++tested;
          uint32_t& word = *system->getFlags(q);
          if (word & kPushedFlag) {
            q = following;
            continue;
          }
          const float* at = system->getPosition(q);
          const float X[3] = {at[0], at[1], at[2]};
          Vector moved = carry(X);
          if (vertexMotion && scene->isInside(moved, 0)) scene->pushOut(moved, 0, 0.001f, &moved, nullptr);
          float d[3] = {moved.x - X[0], moved.y - X[1], moved.z - X[2]};
          float* velocity = system->getVelocity(q);
          const float v[3] = {velocity[0], velocity[1], velocity[2]};
          HitPoint hit{};
          hit.distance = 0.0f;
          hit.index = -1;
          const bool segmentHit = scene->intersect({X[0], X[1], X[2]}, {d[0], d[1], d[2]}, 1.0f, hit);
          if (!segmentHit) {
            if (word & kDeadFlag) {
              q = following;
              continue;
            }
            float probe[3] = {X[0], X[1], X[2]};
            float motion[3] = {d[0], d[1], d[2]};
            const uint32_t r = traceParticle(probe, motion, 1.0f, name, kind, nullptr, body, nullptr);
            if (!(r & kTraceFlaggedBody)) {
              q = following;
              continue;
            }
          }
          const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          const float largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
          float u[3] = {d[0], d[1], d[2]};
          if (largest < length * 1e18f) {
            for (float& a : u) a /= length;
          }
          float p[3] = {X[0], X[1], X[2]};
          auto clearAt = [&](const float* motion) {
            p[0] = X[0];
            p[1] = X[1];
            p[2] = X[2];
            float step[3] = {motion[0], motion[1], motion[2]};
            traceParticle(p, step, 1.0f, name, kind, body, nullptr, nullptr);
            float still[3] = {0.0f, 0.0f, 0.0f};
            float probe[3] = {p[0], p[1], p[2]};
            return !(traceParticle(probe, still, 0.0f, name, kind, nullptr, nullptr, nullptr) & kTraceDead);
          };
          bool clear = false;
          for (int i = 0; i < kPushAttempts && !clear; ++i) {
            const float extra = 0.01f * float(i);
            const float motion[3] = {d[0] + u[0] * extra, d[1] + u[1] * extra, d[2] + u[2] * extra};
            clear = clearAt(motion);
          }
          // Liquid the body presses against a wall or the floor has no room ahead of it: it is squeezed out
          // across the body's motion, away from the body's middle, as water under a box that lands on the
          // floor runs out at its sides. Pushed on into the floor, it was lost.
          if (!clear && length > 0.0f) {
            float side[3];
            for (int a = 0; a < 3; ++a) side[a] = X[a] - float(body->worldCentre[a]);
            const float along = side[0] * u[0] + side[1] * u[1] + side[2] * u[2];
            for (int a = 0; a < 3; ++a) side[a] -= along * u[a];
            float size = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
            if (!(size > 1e-6f)) {
              // Under the middle: any way across the motion.
              const int least = std::fabs(u[0]) <= std::fabs(u[1]) && std::fabs(u[0]) <= std::fabs(u[2])
                                    ? 0
                                    : (std::fabs(u[1]) <= std::fabs(u[2]) ? 1 : 2);
              side[0] = side[1] = side[2] = 0.0f;
              side[least] = 1.0f;
              const float back = u[least];
              for (int a = 0; a < 3; ++a) side[a] -= back * u[a];
              size = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
            }
            for (float& a : side) a /= size;
            for (int i = 1; i <= kPushAttempts && !clear; ++i) {
              const float reach = kSqueezeStep * float(i);
              const float motion[3] = {d[0] + side[0] * reach, d[1] + side[1] * reach, d[2] + side[2] * reach};
              clear = clearAt(motion);
            }
          }
          float after[3] = {v[0], v[1], v[2]};
          float pull[3] = {X[0] - p[0], X[1] - p[1], X[2] - p[2]};
          word |= traceParticle(p, pull, 1.0f, name, kind, nullptr, nullptr, after);
          if (word & kDeadFlag) {
            q = following;
            continue;
          }
          word |= kPushedFlag;
          double impulse[3];
          for (int a = 0; a < 3; ++a) impulse[a] = (double(v[a]) - double(after[a])) * cellMass * s;
          const double size = std::sqrt(impulse[0] * impulse[0] + impulse[1] * impulse[1] + impulse[2] * impulse[2]);
          if (segmentHit && size > 0.0) {
            float along = 0.0f;
            for (int a = 0; a < 3; ++a) along += float(impulse[a] / size) * hit.normal[a];
            if (along < 0.0f) {
              const double point[3] = {p[0], p[1], p[2]};
              body->addForceAtPoint(impulse, point);
            }
          }
          // The particle lies on the part of an active body that swept it, and moves on at least as fast as
          // that part along its motion, as liquid in front of a moving wall is carried by it; the body loses
          // the momentum the liquid takes. Left with none of the body's velocity, the liquid took none of its
          // momentum, and a bobbing, rolling or drifting body lost no energy to the liquid it moved.
          if (segmentHit && stepLength > 0.0f && length > 0.0f) {
            const float pace = length / stepLength;
            const float gap = pace - (u[0] * after[0] + u[1] * after[1] + u[2] * after[2]);
            if (gap > 0.0f && std::isfinite(gap)) {
              double carried[3], lever[3];
              for (int a = 0; a < 3; ++a) {
                after[a] += gap * u[a];
                carried[a] = -double(gap) * double(u[a]) * cellMass * s / double(stepLength);
                lever[a] = (double(p[a]) - body->worldCentre[a]) * s;
                body->carriedForce[a] += carried[a];
              }
              body->carriedTorque[0] += lever[1] * carried[2] - lever[2] * carried[1];
              body->carriedTorque[1] += lever[2] * carried[0] - lever[0] * carried[2];
              body->carriedTorque[2] += lever[0] * carried[1] - lever[1] * carried[0];
            }
          }
          ++collisions;
          // The position in the slot of the system (or union member) that holds the particle.
          float* position = const_cast<float*>(at);
          for (int a = 0; a < 3; ++a) {
            position[a] = p[a];
            velocity[a] = after[a];
          }
          int32_t to[3];
          bool inside = true;
          for (int a = 0; a < 3; ++a) {
            to[a] = int32_t(std::floor(p[a] * 0.5f));
            inside = inside && to[a] >= 0 && to[a] < voxelCounts[a];
          }
          const int64_t target = inside ? to[0] + (to[1] + int64_t(to[2]) * voxelCounts[1]) * voxelCounts[0] : -1;
          if (target != c) {
            unlink(cells[c], next, q);
            if (target >= 0) {
              next[q] = cells[target].first;
              cells[target].first = int32_t(q);
              ++cells[target].count;
            } else {
              next[q] = -1;
            }
          }
          q = following;
        }
      }
    }
  }
  logMessage(0, "body %s move; tested:%d collision:%d, in %f\n", scene->name.c_str(), tested, collisions,
             getTimeSeconds() - start);
}
