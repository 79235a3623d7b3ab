/*
 * Collects the points where a body's surface crosses the twelve edges of a voxel and turns them
 * into one or two cutting planes with the volume and face areas left open. init clears a record,
 * addCrossing feeds it one crossing at a time, and complete averages the sums and builds the cut;
 * only then do the velocity, projection and region queries have planes to work with. Edge
 * fractions and emission samples sit in the scratch the record points to, which is let go once a
 * cut is built or the cell closed. No method here takes the record's lock itself, so callers that
 * share a record between threads must hold it.
 */
#include "sim/core/bodies/VoxelGeomData.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeometry.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// The length of n; false when n is too short to give a direction.
bool usableNormal(const Vector& n, float* length) {
  *length = std::sqrt(V::dot(n, n));
  // The strict comparison below turns down a zero vector (0 < 0 is false), one so short that its
  // squares underflow to a zero length, and one whose length is NaN.
  const float largest = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
  return largest < VoxelGeomData::kDegenerateRatio * *length;
}

// Emission samples of one cell closer than this (squared, in scene units) to an earlier one are dropped.
constexpr float kMinSampleDistanceSq = 0.8f;
// A sample keeps only when the body's surface under it faces the crossing's way within this cosine.
constexpr float kMinSampleFacing = 0.7f;
constexpr float kMinEmission = 1e-5f;

// Rays of projectOnSurface reach this far; a miss counts as this distance.
constexpr float kFarGeomDistance = 1e17f;

// The rate at which a point standing still in the scene moves through the grid, from the solver's first
// motion block (rows 0 .. 2 the linear part, row 3 the translation).
Vector gridMotionAt(const float* block, const Vector& p) {
  return {p.x * block[0] + p.y * block[3] + p.z * block[6] + block[9],
          p.x * block[1] + p.y * block[4] + p.z * block[7] + block[10],
          p.x * block[2] + p.y * block[5] + p.z * block[8] + block[11]};
}

// A direction mapped through the 3x3 part of a transform (rows in col[0 .. 2]), made unit length unless it
// is degenerate.
Vector mapNormal(const LmUtils::Transform& t, const Vector& n) {
  const Vector m = V::add(V::add(V::scale(t.matrix.col[0], n.x), V::scale(t.matrix.col[1], n.y)),
                          V::scale(t.matrix.col[2], n.z));
  float length;
  return usableNormal(m, &length) ? V::scale(m, 1.0f / length) : m;
}

// A record has room for two planes, so a cell whose outside corners fall into more groups cannot
// be described.
constexpr int kMaxPatches = 2;
// Each edge gives a patch at most one point, so twelve are enough.
constexpr int kMaxPatchPoints = 12;

struct Patch {
  uint8_t corners = 0;
  int pointCount = 0;
  Vector points[kMaxPatchPoints];
  // The edge of each point, for dropping the points of edges crossed twice.
  int edges[kMaxPatchPoints];
};

}  // namespace

// Clearing also zeroes the lock word and the scratch pointer, so no thread may hold the lock at
// this time, and scratch has to be set afterwards for a cut to be built. The hit indices need
// their own value because 0 is a valid index.
void VoxelGeomData::init(CoreRigidBody* owner, int32_t initialState) {
  memset(static_cast<void*>(this), 0, sizeof(*this));
  hitIndex[0] = kNoHit;
  hitIndex[1] = kNoHit;
  state = initialState;
  body = owner;
}

// Waiters spin on a plain load and retry the exchange only once the word reads 0, which spares the
// cache line. The lock is not recursive: a thread that takes it twice waits forever.
void VoxelGeomData::lockRecord() {
  std::atomic_ref<uintptr_t> word(spinWord);
  while (word.exchange(1, std::memory_order_acquire) != 0) {
    while (word.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
  }
}

// The release store pairs with the acquire in lockRecord, so the next holder sees everything
// written under the lock.
void VoxelGeomData::unlockRecord() {
  std::atomic_ref<uintptr_t>(spinWord).store(0, std::memory_order_release);
}

// Crossings of one edge must arrive in order from its start corner to its end corner, since the
// first one decides the start corner's state and later ones the end corner's.
void VoxelGeomData::addCrossing(int thread, int edge, int startCorner, int endCorner, const HitPoint& hit,
                                const Vector& position, const Vec3i& cell, float scale, float weight) {
  if (state == kInconsistent || edge < 0 || edge >= 12) return;
  // Edges 0 to 3 run along x, 4 to 7 along y and 8 to 11 along z.
  const int axis = edge >> 2;
  // A position of 7.5 at scale 2 is 3.75 cells, so the crossing lies 0.75 along the edge.
  const float g = V::at(position, axis) / (scale != 0.0f ? scale : 1.0f);
  const float fraction = g - std::floor(g);
  const float along = hit.normal[axis];
  const uint16_t bit = uint16_t(1u << edge);
  // Written for every crossing, so it ends up holding the last one; with a single crossing both
  // fractions are equal.
  if (scratch) scratch->secondFraction[edge] = fraction;
  if (firstCrossings & bit) {
    secondCrossings = uint16_t(secondCrossings | bit);
    setCornerSign(endCorner, along < 0.0f);
  } else {
    if (scratch) scratch->firstFraction[edge] = fraction;
    // A normal pointing along the edge means the edge leaves the body here, so its start is
    // inside. The end corner is not set from a single crossing; buildCut derives it.
    setCornerSign(startCorner, along >= 0.0f);
    firstCrossings = uint16_t(firstCrossings | bit);
  }

  const Vector normal = {hit.normal[0], hit.normal[1], hit.normal[2]};
  if ((hit.flags & HitPoint::kEmitting) && body) {
    // The scene body's flags take the finding once the voxelisation's jobs are over.
    if (body->sceneBody && body->solver) body->solver->voxelizator.emittingHit.store(1, std::memory_order_relaxed);
    hitIndex[0] = hitIndex[1] = kEmittingHit;
    if (scratch && body->buildsSurfacePoints() && thread >= 0 && thread < body->pointAllocators.count) {
      addEmissionSamples(thread, normal, position, cell, scale);
    }
  }

  // Until finishSums runs, planePoint[0], planeNormal[0] and velocity are running sums, not a
  // usable plane or velocity.
  planePoint[0] = V::add(planePoint[0], position);
  planeNormal[0] = V::add(planeNormal[0], normal);
  velocity = V::add(velocity, V::scale(Vector{hit.values[4], hit.values[5], hit.values[6]}, weight));
  ++crossingCount;
}

// Spreads samples over the crossing's plane within the cell and keeps those with emitting surface
// right behind them, each as a pooled point with its own source values.
void VoxelGeomData::addEmissionSamples(int thread, const Vector& normal, const Vector& position,
                                       const Vec3i& cell, float scale) {
  SceneRigidBody* sceneBody = body->sceneBody;
  if (!sceneBody) return;
  KYXUtils::KyxArray<Vector> samples;
  if (planeSamplePoints(samples, position, normal, position, cell, scale) == 0) return;
  const float length = std::sqrt(V::dot(normal, normal));
  if (!(length > 0.0f)) return;
  const Vector n = V::scale(normal, 1.0f / length);
  const int cellCoords[3] = {cell.x, cell.y, cell.z};
  const uint32_t wanted = body->solver ? body->solver->getGridChannelMask() | CoreRigidBody::kSourceIdChannel
                                       : ~0u;
  for (const Vector& sample : samples) {
    bool crowded = false;
    // Compares with samples from all earlier crossings of this cell, so several crossings of one
    // flat surface do not stack their emission. The limit of 0.8 is a distance of about 0.89.
    for (const SrcPoint* earlier : scratch->sourcePoints) {
      const Vector d = V::sub(earlier->position, sample);
      if (V::dot(d, d) < kMinSampleDistanceSq) {
        crowded = true;
        break;
      }
    }
    if (crowded) continue;
    HitPoint back{};
    back.channelMask = int32_t(wanted);
    back.index = -1;
    back.distance = 0.0f;
    // The sample lies 0.1 outside the plane: the body's surface is just behind it.
    if (!sceneBody->intersect(sample, V::scale(n, -1.0f), 2.0f * scale, back)) continue;
    const Vector backNormal = {back.normal[0], back.normal[1], back.normal[2]};
    if (V::dot(backNormal, n) < kMinSampleFacing) continue;
    sceneBody->getEmissionAtCell(0, cellCoords, back, back.index);
    // Written as a negated comparison so that a NaN emission is dropped too.
    if (!(std::fabs(back.scalar) >= kMinEmission)) continue;
    const int sourceIndex = body->addVariableSourcePoint(true, thread, cellCoords, -1, &back);
    // The pool hands out uninitialised records, so every field has to be filled below. It is the
    // calling thread's own pool, hence no lock.
    SrcPoint* point = body->pointAllocators[thread].take();
    if (!point) return;
    point->normal = backNormal;
    point->position = sample;
    point->sourceIndex = sourceIndex;
    point->thread = thread;
    if (!scratch->sourcePoints.append(point)) return;
  }
}

// finishSums must come first: buildCut replaces the averaged plane only when it gets as far as
// fitting patches, and the average stays in place when it returns early.
void VoxelGeomData::complete(const Vec3i& cell, float scale) {
  finishSums();
  const Vec3i low = {int(std::lround(float(cell.x) * scale)), int(std::lround(float(cell.y) * scale)),
                     int(std::lround(float(cell.z) * scale))};
  buildCut(low, scale);
}

// Contradicting an earlier finding makes the whole record inconsistent; addCrossing then ignores
// further crossings and buildCut closes the cell if it has three or more.
void VoxelGeomData::setCornerSign(int corner, bool inside) {
  const uint8_t bit = uint8_t(1u << corner);
  if ((cornerKnown & bit) && (((cornerInside & bit) != 0) != inside)) {
    state = kInconsistent;
    return;
  }
  cornerKnown = uint8_t(cornerKnown | bit);
  cornerInside = inside ? uint8_t(cornerInside | bit) : uint8_t(cornerInside & ~bit);
}

// The normal is not divided by the count, since making it unit length cancels any factor. Opposite
// normals that sum to zero fall back to +z, so the plane always has a direction.
void VoxelGeomData::finishSums() {
  if (crossingCount > 1) {
    const float r = 1.0f / float(crossingCount);
    planePoint[0] = V::scale(planePoint[0], r);
    velocity = V::scale(velocity, r);
  }
  float length;
  if (usableNormal(planeNormal[0], &length)) {
    planeNormal[0] = V::scale(planeNormal[0], 1.0f / length);
  } else {
    planeNormal[0] = {0.0f, 0.0f, 1.0f};
  }
}

// Treats the cell as fully covered by the body. The planes and the mean velocity keep their
// values; scratch is only let go, not freed here.
void VoxelGeomData::close() {
  state = kClosed;
  openVolume = 0.0f;
  for (float& f : openFaces) f = 0.0f;
  scratch = nullptr;
}

// Tells whether two corner groups reach the same open region. With patches 0x0f and 0xf0, the
// masks 0x03 and 0x0c touch, while 0x03 and 0x30 lie on opposite sides of the body.
bool VoxelGeomData::patchesTouch(uint8_t cornersA, uint8_t cornersB) const {
  const int planes = state == kTwoPlanes ? 2 : 1;
  for (int k = 0; k < planes; ++k) {
    if ((cornersA & patchCorners[k]) && (cornersB & patchCorners[k])) return true;
  }
  return false;
}

void VoxelGeomData::buildCut(const Vec3i& voxel, float scale) {
  // A plane that cuts a cube crosses at least three edges; with fewer the record keeps its state
  // and the plane from finishSums.
  if (crossingCount < 3) return;
  if (state == kInconsistent || !scratch) {
    close();
    return;
  }
  const uint16_t crossed = firstCrossings;
  const uint16_t twice = uint16_t(secondCrossings & firstCrossings);

  // Corner states: a known corner passes its state along each edge, flipped across a single crossing. An
  // uncrossed edge joins corners of one state; corners disagreeing there mean the crossings do not fit
  // together.
  uint8_t known = cornerKnown;
  // Bits of unknown corners must start at 0, because the sweeps below only ever set bits for
  // inside corners and never clear one.
  uint8_t inside = uint8_t(cornerInside & cornerKnown);
  // (Written with pair masks: the form testing each end's bit separately is miscompiled by GCC 12 at -O2.)
  for (int sweep = 0; sweep < 8; ++sweep) {
    const uint8_t before = known;
    for (int e = 0; e < 12; ++e) {
      const int a = VoxelGeometry::edgeStartCorner(e);
      const int b = VoxelGeometry::edgeEndCorner(e);
      const unsigned pair = (1u << a) | (1u << b);
      const unsigned have = known & pair;
      if (have == 0 || have == pair) continue;
      const int from = have == (1u << a) ? a : b;
      const int to = from == a ? b : a;
      // One crossing switches between inside and outside; two bring the edge back to the state it
      // started in.
      const bool flip = ((crossed >> e) & 1) && !((twice >> e) & 1);
      const bool in = (((inside >> from) & 1) != 0) != flip;
      known = uint8_t(known | pair);
      if (in) inside = uint8_t(inside | (1u << to));
    }
    if (known == before) break;
  }
  if (known != 0xff) {
    close();
    return;
  }
  for (int e = 0; e < 12; ++e) {
    if ((crossed >> e) & 1) continue;
    const int a = VoxelGeometry::edgeStartCorner(e);
    const int b = VoxelGeometry::edgeEndCorner(e);
    if (((inside >> a) & 1) != ((inside >> b) & 1)) {
      close();
      return;
    }
  }

  // Patches: the groups of outside corners joined by uncrossed edges, in the order of their lowest corner.
  Patch patches[kMaxPatches];
  int patchCount = 0;
  const uint8_t outside = uint8_t(~inside);
  uint8_t assigned = 0;
  for (int k = 0; k < 8; ++k) {
    if (!((outside >> k) & 1) || ((assigned >> k) & 1)) continue;
    // Edges crossed twice are what split the outside corners: a thin plate across z crosses edges
    // 8 to 11 twice and gives the groups 0x0f and 0xf0.
    if (patchCount == kMaxPatches) {
      state = kInconsistent;
      return;
    }
    uint8_t group = uint8_t(1 << k);
    for (int sweep = 0; sweep < 8; ++sweep) {
      const uint8_t before = group;
      for (int e = 0; e < 12; ++e) {
        if ((crossed >> e) & 1) continue;
        const unsigned pair =
            (1u << VoxelGeometry::edgeStartCorner(e)) | (1u << VoxelGeometry::edgeEndCorner(e));
        // The group cannot pick up an inside corner, since the check above made sure that
        // uncrossed edges join corners of equal state.
        if (group & pair) group = uint8_t(group | pair);
      }
      if (group == before) break;
    }
    assigned = uint8_t(assigned | group);
    patches[patchCount++].corners = group;
  }
  cornerKnown = known;
  cornerInside = inside;
  patchCorners[0] = patchCount > 0 ? patches[0].corners : 0;
  patchCorners[1] = patchCount > 1 ? patches[1].corners : 0;

  // All corners are outside and still connected, so the body only nicks some edges without
  // separating the cell.
  if (patchCount == 1 && patches[0].corners == 0xff) {
    state = kNotCut;
    return;
  }
  if (patchCount == 0) {
    close();
    return;
  }

  // The crossing points that bound each patch: from the end of the edge that lies in the patch.
  const Vector low = {float(voxel.x), float(voxel.y), float(voxel.z)};
  auto cornerPosition = [&](int k) {
    return Vector{low.x + float(k & 1) * scale, low.y + float((k >> 1) & 1) * scale,
                  low.z + float((k >> 2) & 1) * scale};
  };
  for (int e = 0; e < 12; ++e) {
    if (!((crossed >> e) & 1)) continue;
    const int a = VoxelGeometry::edgeStartCorner(e);
    const int b = VoxelGeometry::edgeEndCorner(e);
    for (int p = 0; p < patchCount; ++p) {
      Patch& patch = patches[p];
      float fraction;
      // Seen from the start corner the first crossing bounds the patch, seen from the end corner
      // the last one. On an edge running through a thin body, each of the two patches thus gets
      // the face on its own side.
      if ((patch.corners >> a) & 1) {
        fraction = scratch->firstFraction[e];
      } else if ((patch.corners >> b) & 1) {
        fraction = scratch->secondFraction[e];
      } else {
        continue;
      }
      if (patch.pointCount == kMaxPatchPoints) continue;
      Vector point = cornerPosition(a);
      V::at(point, e >> 2) += fraction * scale;
      patch.edges[patch.pointCount] = e;
      patch.points[patch.pointCount++] = point;
    }
  }

  if (patchCount == 1) {
    state = kOnePlane;
    Patch& patch = patches[0];
    int kept = 0;
    for (int i = 0; i < patch.pointCount; ++i) {
      const int e = patch.edges[i];
      const int a = VoxelGeometry::edgeStartCorner(e);
      const int b = VoxelGeometry::edgeEndCorner(e);
      // With one patch, a double crossing between corners of equal state is a nick beside the main
      // cut and would pull the plane off it. Compacting in place works because kept never passes
      // i.
      if (((twice >> e) & 1) && ((inside >> a) & 1) == ((inside >> b) & 1)) continue;
      patch.edges[kept] = e;
      patch.points[kept++] = patch.points[i];
    }
    patch.pointCount = kept;
  } else {
    state = kTwoPlanes;
  }

  // One plane per patch: through the mean of its points, facing its outside corners.
  bool degenerate[kMaxPatches] = {false, false};
  for (int p = 0; p < patchCount; ++p) {
    const Patch& patch = patches[p];
    if (patch.pointCount < 3) {
      close();
      return;
    }
    Vector centre = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < patch.pointCount; ++i) centre = V::add(centre, patch.points[i]);
    centre = V::scale(centre, 1.0f / float(patch.pointCount));
    Vector cornerMean = {0.0f, 0.0f, 0.0f};
    int corners = 0;
    for (int k = 0; k < 8; ++k) {
      if ((patch.corners >> k) & 1) {
        cornerMean = V::add(cornerMean, cornerPosition(k));
        ++corners;
      }
    }
    // Points from the cut's centre towards the outside corners and so tells which way the normal
    // has to face.
    const Vector reference = V::sub(V::scale(cornerMean, 1.0f / float(corners)), centre);
    Vector normal = {0.0f, 0.0f, 0.0f};
    for (int i = 1; i + 1 < patch.pointCount; ++i) {
      Vector c =
          V::cross(V::sub(patch.points[i], patch.points[0]), V::sub(patch.points[i + 1], patch.points[0]));
      // Points come in edge order, not around the outline, so triangles may wind either way.
      // Square corners taken as (0,0), (1,0), (0,1), (1,1) give cross products of +1 and -1, which
      // would cancel without this.
      if (V::dot(c, reference) < 0.0f) c = V::scale(c, -1.0f);
      normal = V::add(normal, c);
    }
    float length;
    degenerate[p] = !usableNormal(normal, &length);
    planePoint[p] = centre;
    planeNormal[p] = degenerate[p] ? normal : V::scale(normal, 1.0f / length);
  }

  // For an inverted body inside and outside trade places, so normals and corner masks turn
  // together: a patch 0x0f becomes 0xf0. This has to precede the volume computation, which depends
  // on the normal's side.
  if (body && body->sceneBody && (body->sceneBody->flags & SceneRigidBody::kInverted)) {
    for (int p = 0; p < patchCount; ++p) {
      planeNormal[p] = V::scale(planeNormal[p], -1.0f);
      patchCorners[p] = uint8_t(~patchCorners[p]);
    }
    cornerInside = uint8_t(~cornerInside);
  }

  if (patchCount == 2) {
    if (degenerate[0] && degenerate[1]) {
      close();
      return;
    }
    if (degenerate[0]) {
      // The surviving plane moves to slot 0, the one that readers of a single-plane record use.
      planePoint[0] = planePoint[1];
      planeNormal[0] = planeNormal[1];
      patchCorners[0] = patchCorners[1];
      state = kOnePlane;
    } else if (degenerate[1]) {
      state = kOnePlane;
    }
  } else if (degenerate[0]) {
    close();
    return;
  }

  if (state == kOnePlane) {
    // Slot 1 mirrors slot 0, so a query for plane 1 of a single-plane cell still gets a valid
    // plane.
    planePoint[1] = planePoint[0];
    planeNormal[1] = planeNormal[0];
  } else {
    // Two faces of a thin body: one direction for both planes, facing apart.
    Vector n = V::scale(V::sub(planeNormal[0], planeNormal[1]), 0.5f);
    float length;
    if (usableNormal(n, &length)) n = V::scale(n, 1.0f / length);
    planeNormal[0] = n;
    planeNormal[1] = V::scale(n, -1.0f);
  }

  const float r = scale != 0.0f ? 1.0f / scale : 1.0f;
  uint8_t openCorners;
  // cutUnitCube works on a cell of size 1 at the origin, so the point is moved by the cell's low
  // corner and divided by the scale.
  openVolume =
      cutUnitCube(V::scale(V::sub(planePoint[0], low), r), planeNormal[0], &openCorners, openFaces, nullptr);
  cutResult[0] = openVolume;
  cutResult[1] = cutResult[2] = cutResult[3] = 0.0f;
  if (state == kTwoPlanes) {
    // The open regions lie on opposite sides of the body, so their volumes add up: 0.3 and 0.2
    // give 0.5, while cutResult[0] keeps the 0.3 of the first plane.
    openVolume +=
        cutUnitCube(V::scale(V::sub(planePoint[1], low), r), planeNormal[1], &openCorners, nullptr, nullptr);
    // The face areas came from the first plane alone and do not describe a cell with two open
    // regions, so they are zeroed.
    for (float& f : openFaces) f = 0.0f;
  }
  scratch = nullptr;
}

// Starts from the mean crossing velocity, corrects it for a body scale other than 1 and, if the
// plane has a surface point, adds that point's emission along its normal.
Vector VoxelGeomData::getSurfaceVelocity(int plane) const {
  const int k = plane == 1 ? 1 : 0;
  Vector v = velocity;
  SceneRigidBody* scene = body ? body->sceneBody : nullptr;
  if (!scene) return v;

  // The crossings carry the body's velocity already weighted; the rest of the weight acts on the body's
  // motion relative to the grid.
  const float w = scene->getScale();
  if (w != 1.0f) {
    Vector relative = scene->getVelocityAt(planePoint[k]);
    const FluidCoreBase* core = body->solver;
    if (core && (core->flags & FluidCoreBase::kPlacementSet)) {
      relative = V::sub(relative, gridMotionAt(core->gridMotion[0], planePoint[k]));
    }
    v = V::add(v, V::scale(relative, w - 1.0f));
  }

  const int32_t index = hitIndex[k];
  if (index >= 0 && index < body->surfacePoints.count) {
    const SrcPoint& point = body->surfacePoints[index];
    // The body's default source fills the record before the point's own values are read into it.
    HitPoint values = body->defaultSource;
    body->getVariableSourceParams(true, point.thread, values, point.sourceIndex);
    const float emission = values.scalar;
    // A sink draws fluid through the surface of any body; a solid body also pushes it out.
    if (emission < 0.0f || (scene->flags & SceneRigidBody::kSolid)) {
      v = V::add(v, V::scale(mapNormal(scene->previousInverse, point.normal), emission));
    }
  }
  return v;
}

// Shoots a ray each way along the plane's normal and takes the nearer hit on the real surface.
// face, baryU and baryV may be null.
Vector VoxelGeomData::projectOnSurface(const Vector& point, int plane, int* face, float* baryU,
                                       float* baryV) const {
  const int k = plane == 1 ? 1 : 0;
  const Vector& n = planeNormal[k];
  SceneRigidBody* scene = body ? body->sceneBody : nullptr;
  const Vector directions[2] = {V::scale(n, -1.0f), n};
  HitPoint hits[2];
  float distance[2] = {kFarGeomDistance, kFarGeomDistance};
  for (int side = 0; side < 2 && scene; ++side) {
    HitPoint& hit = hits[side];
    memset(&hit, 0, sizeof(hit));
    hit.index = -1;
    hit.distance = 0.0f;
    if (scene->intersect(point, directions[side], kFarGeomDistance, hit)) distance[side] = hit.distance;
  }
  // Equal distances mostly mean that both rays missed or that there is no scene body. The point
  // then drops onto the fitted plane instead, face becomes -1 and the barycentric outputs stay
  // unwritten.
  if (distance[0] == distance[1]) {
    if (face) *face = -1;
    return V::sub(point, V::scale(n, V::dot(V::sub(point, planePoint[k]), n)));
  }
  const int side = distance[0] < distance[1] ? 0 : 1;
  const Vector onSurface = V::add(point, V::scale(directions[side], distance[side]));
  if (face) *face = hits[side].index;
  if (baryU || baryV) {
    const Vector bary = scene->getBaryCoordsAt(onSurface, hits[side].index);
    if (baryU) *baryU = bary.x;
    if (baryV) *baryV = bary.y;
  }
  return onSurface;
}

// Picks the plane the point lies furthest in front of. With planes at z = 0.4 facing down and z =
// 0.6 facing up, z = 0.9 gives distances -0.5 and 0.3, hence region 1; a tie goes to region 0.
int VoxelGeomData::regionOf(const LmUtils::Vector& p) const {
  if (state != kTwoPlanes) return 0;
  const LmUtils::Vector& p0 = planePoint[0];
  const LmUtils::Vector& p1 = planePoint[1];
  const LmUtils::Vector& n0 = planeNormal[0];
  const LmUtils::Vector& n1 = planeNormal[1];
  const float d0 = (p.x - p0.x) * n0.x + (p.y - p0.y) * n0.y + (p.z - p0.z) * n0.z;
  const float d1 = (p.x - p1.x) * n1.x + (p.y - p1.y) * n1.y + (p.z - p1.z) * n1.z;
  return d1 > d0 ? 1 : 0;
}
