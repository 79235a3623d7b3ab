// The particle trace of the FLIP solver: one particle moved voxel by voxel through the simulation grid, against
// blocked voxels and the bodies listed in each voxel, and straight on outside the grid. Every per-particle move
// of the solver goes through it; it reads the grid and the bodies and writes only the particle's own values.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FlipQuickTrace.h"
#include "sim/flip/FluidCoreFLIP.h"

using LmUtils::Vector;

namespace {

// Scene-body flags read by the trace.
constexpr uint32_t kSolidBody = 0x1;
constexpr float kMargin = FlipQuickTrace::kMargin;
// Arguments of the body's push-out: how far beyond the surface the point lands.
constexpr float kPushMargin = 0.02f;

// The voxel holding a coordinate; coordinates far outside any grid map to a voxel far outside too, without
// overflowing the integer.
inline int32_t voxelOf(float p) {
  const float v = std::floor(p * 0.5f);
  return int32_t(std::clamp(v, -1.0e9f, 1.0e9f));
}

inline float below(float x) {
  return FlipQuickTrace::below(x);
}

inline bool finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// v -= (v . n) n with the dot product in double precision.
inline void removeComponent(float* v, const double n[3]) {
  if (v == nullptr) return;
  const double d = double(v[0]) * n[0] + double(v[1]) * n[1] + double(v[2]) * n[2];
  for (int a = 0; a < 3; ++a) v[a] = float(double(v[a]) - d * n[a]);
}

bool listsSystem(const SceneRigidBody* scene, const char* name, int32_t kind) {
  for (int32_t k : scene->particleKinds)
    if (k == kind) return true;
  if (name == nullptr) return false;
  for (const KYXUtils::KyxString& s : scene->particleSystemNames)
    if (s == name) return true;
  return false;
}

// Whether the record's body deletes particles of the system.
bool deletes(const CoreRigidBody* body, const char* name, int32_t kind) {
  const SceneRigidBody* scene = body->sceneBody;
  return scene != nullptr && FluidCoreFLIP::deletesParticles(scene->flags) && listsSystem(scene, name, kind);
}

bool solid(const CoreRigidBody* body) {
  return body->sceneBody != nullptr && (body->sceneBody->flags & kSolidBody);
}

// A surface point whose variable source value is negative or not a number.
bool badSourcePoint(const VoxelGeomData* record) {
  const CoreRigidBody* body = record->body;
  const int32_t index = record->hitIndex[0];
  if (index < 0 || index >= body->surfacePoints.count) return false;
  const SrcPoint& point = body->surfacePoints.data[index];
  if (point.thread < 0 || point.thread >= body->surfaceParams.count || point.sourceIndex < 0) return false;
  const auto& channel = body->surfaceParams.data[point.thread].channels[0];
  if (uint64_t(point.sourceIndex) >= channel.count) return false;
  const float value = channel.data[point.sourceIndex];
  return value < 0.0f || std::isnan(value);
}

// The first solid body of a voxel's list, other than the ignored one, that contains the point q.
[[gnu::always_inline]] inline CoreRigidBody* solidBodyContaining(VoxelGeomList* list, const float* q,
                                                                 const CoreRigidBody* ignored) {
  const Vector point = {q[0], q[1], q[2]};
  for (VoxelGeomList* node = list; node != nullptr; node = node->next) {
    CoreRigidBody* body = node->data != nullptr ? node->data->body : nullptr;
    if (body == nullptr || body == ignored || !solid(body)) continue;
    if (body->sceneBody->isInside(point, 0)) return body;
  }
  return nullptr;
}

// The nearest point along the 26 axes and diagonals from `from`, up to two cells and a push margin away, that
// `isFree` accepts, written to `to`; `to` is left as it is when there is none. Seldom needed: kept out of the
// trace's own code.
template <class Free>
[[gnu::noinline, gnu::cold]] void nearestFreePlace(const float* from, float* to, const Free& isFree) {
  constexpr float kSearchStep = 0.01f;
  constexpr int kSearchSteps = 200;
  int bestSteps = kSearchSteps + 1;
  float best[3] = {to[0], to[1], to[2]};
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const float norm = 1.0f / std::sqrt(float(dx * dx + dy * dy + dz * dz));
        const float d[3] = {float(dx) * norm, float(dy) * norm, float(dz) * norm};
        for (int k = 1; k < bestSteps; ++k) {
          const float reach = kSearchStep * float(k) + kPushMargin;
          const float q[3] = {from[0] + d[0] * reach, from[1] + d[1] * reach, from[2] + d[2] * reach};
          if (!isFree(q)) continue;
          bestSteps = k;
          best[0] = q[0], best[1] = q[1], best[2] = q[2];
          break;
        }
      }
    }
  }
  if (bestSteps <= kSearchSteps) to[0] = best[0], to[1] = best[1], to[2] = best[2];
}

}  // namespace

void FluidCoreFLIP::cellBox(const int32_t voxel[3], float lower[3], float upper[3]) {
  for (int a = 0; a < 3; ++a) {
    lower[a] = 2.0f * float(voxel[a]);
    upper[a] = below(lower[a] + 2.0f);
  }
}

bool FluidCoreFLIP::outsideCoveringSolids(const int32_t* voxel, const float* q) const {
  const Vector point = {q[0], q[1], q[2]};
  bool covered = false;
  for (const CoreRigidBody* body : rigidBodies) {
    if (body == nullptr || !solid(body)) continue;
    const CoreRigidBody::VoxelBox& box = body->voxelBox;
    if (voxel[0] < box.minX || voxel[1] < box.minY || voxel[2] < box.minZ || voxel[0] >= box.maxX ||
        voxel[1] >= box.maxY || voxel[2] >= box.maxZ)
      continue;
    if (body->sceneBody->isInside(point, 0)) return false;
    covered = true;
  }
  return covered;
}

bool FluidCoreFLIP::moveToFreePlace(const float* from, float* p, const int32_t* m, const float* bound,
                                    const CoreRigidBody* ignored) const {
  const int64_t sx = voxelCounts[0], sxy = int64_t(voxelCounts[0]) * voxelCounts[1];
  const BaseVoxel* voxels = flipGrid.voxels.data;
  VoxelGeomList* const* lists = flipGrid.geomLists.data;
  auto freeAt = [&](const float* q) {
    int32_t c[3];
    for (int a = 0; a < 3; ++a) {
      if (q[a] < kMargin || q[a] > bound[a] - kMargin) return false;
      c[a] = voxelOf(q[a]);
      if (c[a] < 0 || c[a] >= m[a]) return false;
    }
    const int64_t index = int64_t(c[0]) + c[1] * sx + c[2] * sxy;
    if (voxels[index].flags & kSolidCountMask) return false;
    return solidBodyContaining(lists[index], q, ignored) == nullptr;
  };
  const float before[3] = {p[0], p[1], p[2]};
  nearestFreePlace(from, p, freeAt);
  return p[0] != before[0] || p[1] != before[1] || p[2] != before[2];
}

uint32_t FluidCoreFLIP::traceParticle(float* p, float* v, float time, const char* systemName, int32_t systemTypeId,
                                      CoreRigidBody* ignoredBody, CoreRigidBody* flaggedBody, float* second) {
  // Most moves stay inside one free voxel that lists no body: the march below would take one step without
  // meeting a face and clamp the end into the voxel, and the push-out would find no body.
  if (ignoredBody == nullptr && FlipQuickTrace(*this).move(p, v, time)) return 0;
  // A position that is not a number has no voxel; a velocity that is not one would make it so.
  if (!finite3(p) || !finite3(v) || !std::isfinite(time)) return kTraceOutside | kTraceDead;
  const int32_t cut = (loadFlags() & kReflection) ? 1 : 0;
  const int32_t m[3] = {voxelCounts[0] - cut, voxelCounts[1] - cut, voxelCounts[2] - cut};
  float bound[3];
  for (int a = 0; a < 3; ++a) bound[a] = below(float(cellCounts[a]));
  const int64_t sx = voxelCounts[0], sxy = int64_t(voxelCounts[0]) * voxelCounts[1];
  const BaseVoxel* voxels = flipGrid.voxels.data;
  VoxelGeomList* const* lists = flipGrid.geomLists.data;

  auto inGrid = [&m](const int32_t* c) {
    return c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < m[0] && c[1] < m[1] && c[2] < m[2];
  };
  auto indexOf = [sx, sxy](const int32_t* c) { return int64_t(c[0]) + c[1] * sx + c[2] * sxy; };
  auto locate = [](const float* q, int32_t* c) {
    for (int a = 0; a < 3; ++a) c[a] = voxelOf(q[a]);
  };
  auto flagsOf = [flaggedBody](const CoreRigidBody* body) {
    return body != nullptr && body == flaggedBody ? kTraceFlaggedBody : 0u;
  };
  auto containingBody = [&](int64_t index, const float* q) -> CoreRigidBody* {
    return solidBodyContaining(lists[index], q, ignoredBody);
  };
  // A position that came to rest on a closed side's face (a clamp into its voxel's box leaves it there) is
  // moved back inside the margins: only an open side lets a particle leave the grid.
  auto holdAtClosedSides = [&bound, this](float* q) {
    for (int a = 0; a < 3; ++a) {
      if (q[a] < kMargin * 2.0f && q[a] > -kMargin && (params.wallMask & (1u << a))) q[a] = kMargin * 2.0f;
      const float high = bound[a] - kMargin * 2.0f;
      if (q[a] > high && q[a] < bound[a] + kMargin && (params.wallMask & (8u << a))) q[a] = high;
    }
  };
  auto withinMargins = [&bound](const float* q) {
    for (int a = 0; a < 3; ++a)
      if (q[a] < kMargin || q[a] > bound[a] - kMargin) return false;
    return true;
  };

  const double speed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  const int64_t maxSteps = int64_t(std::min(speed * 3.0 * double(time) + 10.0, 1.0e9));
  int32_t cell[3], next[3];
  locate(p, cell);
  next[0] = cell[0], next[1] = cell[1], next[2] = cell[2];
  int lastFace = -1;
  bool recompute = true;
  float inverse[3] = {0.0f, 0.0f, 0.0f};
  int sign[3] = {0, 0, 0};
  int moving = 0;
  float remaining = time;
  int64_t steps = 0;
  uint32_t result = 0;
  CoreRigidBody* blocking = nullptr;
  TraceParticleState state = kTraceStart;
  bool running = true;

  while (running) {
    if (stopped()) {
      result |= kTraceDead;
      break;
    }
    switch (state) {
      case kTraceStart: {
        holdAtClosedSides(p);
        locate(p, cell);
        if (!withinMargins(p) || !inGrid(cell)) {
          state = kTraceOutsideGrid;
          break;
        }
        const int64_t index = indexOf(cell);
        if (!(voxels[index].flags & kSolidCountMask) || ignoredBody != nullptr) {
          if (CoreRigidBody* body = containingBody(index, p)) {
            result |= kTraceCollided | kTraceDead | flagsOf(body);
            running = false;
            break;
          }
          state = kTraceMarch;
        } else if (lists[index] == nullptr && outsideCoveringSolids(cell, p) &&
                   moveToFreePlace(p, p, m, bound, nullptr)) [[unlikely]] {
          // A voxel counted solid whose centre a body's face passes through holds liquid outside the body,
          // with no record of the body to tell it: a particle there that no solid body holds goes on from the
          // nearest free place. Taken as dead, liquid beside a box at rest on the floor was lost a few
          // particles at a time.
          locate(p, cell);
          next[0] = cell[0], next[1] = cell[1], next[2] = cell[2];
          state = kTraceMarch;
        } else {
          result |= kTraceCollided | kTraceDead;
          running = false;
        }
        break;
      }

      case kTraceOutsideGrid: {
        result |= kTraceOutside;
        if (speed * speed < 1e-6) {
          running = false;
          break;
        }
        float tEnter = 0.0f, tExit = remaining;
        for (int a = 0; a < 3; ++a) {
          const float inv = std::clamp(1.0f / v[a], -1e18f, 1e18f);
          float t0 = (0.0f - p[a]) * inv, t1 = (bound[a] - p[a]) * inv;
          if (t0 > t1) std::swap(t0, t1);
          tEnter = std::max(tEnter, t0);
          tExit = std::min(tExit, t1);
        }
        if (tEnter > tExit * 1.000001f || tEnter == 0.0f) {
          for (int a = 0; a < 3; ++a) p[a] += v[a] * remaining;
          locate(p, cell);
          running = false;
          break;
        }
        for (int a = 0; a < 3; ++a) p[a] += v[a] * tEnter;
        int face = 0;
        float best = FLT_MAX;
        for (int k = 0; k < 6; ++k) {
          const int a = k / 2;
          const float d = std::fabs(p[a] - ((k & 1) ? bound[a] : 0.0f));
          if (d < best) {
            best = d;
            face = k;
          }
        }
        p[face / 2] += (face & 1) ? -kMargin : kMargin;
        lastFace = face / 2;
        locate(p, next);
        int major = 0;
        for (int a = 1; a < 3; ++a)
          if (std::fabs(v[a]) > std::fabs(v[major])) major = a;
        cell[0] = next[0], cell[1] = next[1], cell[2] = next[2];
        cell[major] += v[major] <= 0.0f ? 1 : -1;
        remaining -= tEnter;
        if (inGrid(next)) {
          state = kTraceEnterNext;
        } else {
          for (int a = 0; a < 3; ++a) p[a] += v[a] * remaining;
          locate(p, cell);
          running = false;
        }
        break;
      }

      case kTraceEnterNext: {
        if (!inGrid(next)) {
          // A closed side of the grid stops the particle at its face as a solid voxel would; through an open
          // side it leaves the grid.
          const int crossed = lastFace < 0 ? -1 : (lastFace <= 2 ? lastFace + 3 : lastFace - 3);
          if (crossed < 0 || !(params.wallMask & (1u << crossed))) {
            state = kTraceOutsideGrid;
            break;
          }
          float lower[3], upper[3];
          cellBox(cell, lower, upper);
          for (int a = 0; a < 3; ++a) p[a] = std::clamp(p[a], lower[a], upper[a]);
          holdAtClosedSides(p);
          double n[3] = {0.0, 0.0, 0.0};
          n[lastFace % 3] = lastFace <= 2 ? -1.0 : 1.0;
          removeComponent(v, n);
          removeComponent(second, n);
          result |= kTraceCollided;
          recompute = true;
          state = kTraceMarch;
          break;
        }
        const int64_t index = indexOf(next);
        blocking = nullptr;
        bool blocked = (voxels[index].flags & kSolidCountMask) && ignoredBody == nullptr;
        if (!blocked) {
          // The point just past the face crossed: a body whose surface lies on that face holds the point on
          // the face itself neither inside nor beyond it, and the march in the voxel would start on its
          // surface, where it meets nothing.
          float past[3] = {p[0], p[1], p[2]};
          if (lastFace >= 0) {
            const int axis = lastFace % 3;
            past[axis] += v[axis] > 0.0f ? kMargin : (v[axis] < 0.0f ? -kMargin : 0.0f);
          }
          blocking = containingBody(index, past);
          blocked = blocking != nullptr;
        }
        if (!blocked) cell[0] = next[0], cell[1] = next[1], cell[2] = next[2];
        float lower[3], upper[3];
        cellBox(cell, lower, upper);
        for (int a = 0; a < 3; ++a) p[a] = std::clamp(p[a], lower[a], upper[a]);
        if (blocked) {
          double n[3] = {0.0, 0.0, 0.0};
          if (lastFace >= 0) n[lastFace % 3] = lastFace <= 2 ? -1.0 : 1.0;
          removeComponent(v, n);
          removeComponent(second, n);
          result |= kTraceCollided | flagsOf(blocking);
          recompute = true;
        }
        state = kTraceMarch;
        break;
      }

      case kTraceMarch: {
        if (steps >= maxSteps) {
          running = false;
          break;
        }
        ++steps;
        if (!inGrid(cell)) {
          state = kTraceOutsideGrid;
          break;
        }
        const int64_t index = indexOf(cell);
        if (voxels[index].flags & kDeletingBodyVoxel) {
          const Vector point = {p[0], p[1], p[2]};
          for (VoxelGeomList* node = lists[index]; node != nullptr && running; node = node->next) {
            const VoxelGeomData* record = node->data;
            if (record == nullptr || record->body == nullptr || solid(record->body)) continue;
            if (!deletes(record->body, systemName, systemTypeId)) continue;
            if (record->state == VoxelGeomData::kInsideRecord || record->body->sceneBody->isInside(point, 0)) {
              result |= kTraceDeleted | kTraceDead;
              running = false;
            }
          }
          if (!running) break;
        }
        if (recompute) {
          moving = 0;
          for (int a = 0; a < 3; ++a) {
            if (std::fabs(v[a]) >= 1e-18f) {
              inverse[a] = 1.0f / v[a];
              sign[a] = v[a] > 0.0f ? 1 : -1;
              ++moving;
            } else {
              sign[a] = 0;
            }
          }
          recompute = false;
        }
        if (moving == 0) {
          running = false;
          break;
        }
        float l = remaining;
        int faceAxis = -1;
        for (int a = 0; a < 3; ++a) {
          if (sign[a] == 0) continue;
          const float wall = 2.0f * float(cell[a]) + (sign[a] > 0 ? 2.0f : 0.0f);
          const float t = std::max((wall - p[a]) * inverse[a], 0.0f);
          if (t < l) {
            l = t;
            faceAxis = a;
          }
        }
        const float full[3] = {p[0] + v[0] * l, p[1] + v[1] * l, p[2] + v[2] * l};
        float e[3] = {full[0], full[1], full[2]};
        float after = remaining - l;
        next[0] = cell[0], next[1] = cell[1], next[2] = cell[2];
        if (faceAxis >= 0) {
          next[faceAxis] += sign[faceAxis];
          lastFace = sign[faceAxis] > 0 ? faceAxis : faceAxis + 3;
        }
        bool collided = false;
        for (VoxelGeomList* node = lists[index]; node != nullptr && running; node = node->next) {
          const VoxelGeomData* record = node->data;
          if (record == nullptr || record->body == nullptr || record->body->sceneBody == nullptr) continue;
          CoreRigidBody* body = record->body;
          const Vector origin = {p[0], p[1], p[2]};
          const Vector delta = {e[0] - p[0], e[1] - p[1], e[2] - p[2]};
          HitPoint hit = {};
          hit.distance = 0.0f;
          hit.index = -1;
          if (!body->sceneBody->intersect(origin, delta, 1.0f, hit)) continue;
          if (badSourcePoint(record)) result |= kTraceBadSource;
          if (body == ignoredBody) continue;
          const double n[3] = {hit.normal[0], hit.normal[1], hit.normal[2]};
          if (solid(body)) {
            // Back along the segment to the plane of the hit.
            const float d[3] = {delta.x, delta.y, delta.z};
            double along = 0.0, across = 0.0;
            for (int a = 0; a < 3; ++a) {
              along += double(d[a]) * hit.distance * n[a];
              across += double(d[a]) * n[a];
            }
            const double s = across != 0.0 ? std::clamp(along / across, 0.0, 1.0) : 0.0;
            for (int a = 0; a < 3; ++a) e[a] = float(double(p[a]) + (double(e[a]) - p[a]) * s);
            Vector out = {e[0], e[1], e[2]};
            if (body->sceneBody->pushOut(out, 0, kPushMargin, &out, nullptr) && finite3(&out.x)) {
              e[0] = out.x, e[1] = out.y, e[2] = out.z;
            }
            removeComponent(v, n);
            removeComponent(second, n);
            result |= kTraceCollided | flagsOf(body);
            collided = true;
            recompute = true;
          } else if (deletes(body, systemName, systemTypeId)) {
            result |= kTraceDeleted | kTraceDead;
            running = false;
          }
        }
        if (!running) break;
        if (collided) {
          double moved = 0.0, planned = 0.0;
          for (int a = 0; a < 3; ++a) {
            moved += (double(e[a]) - p[a]) * (double(e[a]) - p[a]);
            planned += (double(full[a]) - p[a]) * (double(full[a]) - p[a]);
          }
          const double share = planned > 0.0 ? std::sqrt(moved / planned) : 1.0;
          after = float(double(remaining) - double(l) * share);
        }
        p[0] = e[0], p[1] = e[1], p[2] = e[2];
        remaining = after;
        if (remaining < 1e-6f) {
          running = false;
          break;
        }
        if (collided) {
          next[0] = cell[0], next[1] = cell[1], next[2] = cell[2];
          state = kTraceMarch;
        } else {
          state = kTraceEnterNext;
        }
        break;
      }
    }
  }

  if (!finite3(p)) return result | kTraceOutside | kTraceDead;
  // Outside the grid the voxel of the position is the one it lies in: the clamp would not move it.
  if (inGrid(cell)) {
    float lower[3], upper[3];
    cellBox(cell, lower, upper);
    for (int a = 0; a < 3; ++a) p[a] = std::clamp(p[a], lower[a], upper[a]);
  }
  if (!(result & kTraceDead)) {
    const float ended[3] = {p[0], p[1], p[2]};
    bool freed = false;
    for (int round = 0; round < 10; ++round) {
      int32_t c[3];
      locate(p, c);
      if (!withinMargins(p) || !inGrid(c)) {
        freed = true;
        break;
      }
      CoreRigidBody* body = containingBody(indexOf(c), p);
      if (body == nullptr) {
        freed = true;
        break;
      }
      Vector out = {p[0], p[1], p[2]};
      if (!body->sceneBody->pushOut(out, 0, kPushMargin, &out, nullptr) || !finite3(&out.x)) break;
      p[0] = out.x, p[1] = out.y, p[2] = out.z;
    }
    // Each body pushes a point out through its own nearest face. Where two solids meet, that face may lie
    // against the other one (a wall standing on a floor): the pushes then hand the point back and forth across
    // the seam and it stays inside. It goes instead to the nearest free place along the axes and diagonals.
    if (!freed) [[unlikely]] {
      // Out of line rather than through the trace's own lambdas: called from a third place, the compiler
      // stopped inlining them in the trace's hot path.
      moveToFreePlace(ended, p, m, bound, ignoredBody);
    }
  }
  return result;
}
