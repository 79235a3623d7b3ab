/*
 * Presents the closed sides of the current solver's grid as thin axis-aligned boxes and answers
 * collider queries against them. wallBoxes rebuilds the boxes from the solver's wallMask and
 * largest voxel coordinates at each query, so nothing is cached and a changed mask takes effect at
 * the next call. Ray hits, inside tests and buildWallBoxes share those boxes, whereas pushOut
 * works from the mask and extents directly and getBoundingBox from the grid size. Without a
 * current solver or a closed side, there is no hit, no containment and no push.
 */
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

#include <cmath>
#include <cstring>

#include "sim/core/solver/FluidCoreBase.h"

using LmUtils::Box;
using LmUtils::Vector;

namespace {

// Wall boxes reach this far beyond the grid and this far into it.
const float kOutside = 2.0f;
// pushOut adds this same depth to its margin, so with a positive margin a pushed point ends up
// clear of the box faces.
const float kInside = 0.1f;
// How close a point must be to a box face to lie on it.
const float kFaceTolerance = 0.001f;
// Bounds the reciprocal of a direction component. For a zero component, an infinite reciprocal
// times a zero offset would be NaN; the bounded one gives 0.
const float kMaxReciprocal = 1e18f;
// Stands in for infinity: an offset of 64 times the largest reciprocal is 6.4e19, still finite as
// a float, and is then cut to this.
const float kMaxDistance = 1e17f;

// Relies on x, y and z being adjacent floats in that order; axis must be 0, 1 or 2.
float coord(const Vector& v, int axis) {
  return (&v.x)[axis];
}

bool insideBox(const Box& box, const Vector& p) {
  return p.x >= box.pmin.x && p.x <= box.pmax.x && p.y >= box.pmin.y && p.y <= box.pmax.y &&
         p.z >= box.pmin.z && p.z <= box.pmax.z;
}

// True when p lies within the tolerance of a face of the box on some axis.
bool onBoxFace(const Box& box, const Vector& p) {
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(coord(p, a) - coord(box.pmin, a)) <= kFaceTolerance ||
        std::fabs(coord(p, a) - coord(box.pmax, a)) <= kFaceTolerance)
      return true;
  }
  return false;
}

float clampDistance(float t) {
  return t < -kMaxDistance ? -kMaxDistance : (t > kMaxDistance ? kMaxDistance : t);
}

}  // namespace

SceneRigidBodyJammedWalls::SceneRigidBodyJammedWalls() : coreBody(nullptr) {}

// With a largest x coordinate of 63, the low x box spans -2 to 0.1 and the high one 62.9 to 65.
// Each box covers the full outer extent on its other two axes, so neighbouring walls overlap at
// edges and corners instead of leaving a gap.
int SceneRigidBodyJammedWalls::wallBoxes(Box* out) {
  FluidCoreBase* solver = FluidCoreBase::getCurrentSolver();
  if (solver == nullptr) return 0;
  const uint32_t mask = solver->params.wallMask;
  if (mask == 0) return 0;
  const Vec3i e = solver->getMaxVoxelCoords();
  const float ex = float(e.x), ey = float(e.y), ez = float(e.z);
  const Vector lo = {-kOutside, -kOutside, -kOutside};
  const Vector hi = {ex + kOutside, ey + kOutside, ez + kOutside};
  int n = 0;
  if (mask & 0x1) out[n++] = {lo, {kInside, hi.y, hi.z}};
  if (mask & 0x2) out[n++] = {lo, {hi.x, kInside, hi.z}};
  if (mask & 0x4) out[n++] = {lo, {hi.x, hi.y, kInside}};
  if (mask & 0x8) out[n++] = {{ex - kInside, lo.y, lo.z}, hi};
  if (mask & 0x10) out[n++] = {{lo.x, ey - kInside, lo.z}, hi};
  if (mask & 0x20) out[n++] = {{lo.x, lo.y, ez - kInside}, hi};
  return n;
}

bool SceneRigidBodyJammedWalls::buildWallBoxes(KYXUtils::KyxArray<Box>& boxes, int) {
  Box found[kSides];
  const int n = wallBoxes(found);
  for (int i = 0; i < n; ++i) boxes.append(found[i]);
  return n > 0;
}

// A slab test per box. hit.distance is input as well as output: on entry it holds the smallest
// distance accepted, on success the distance found; on failure hit stays untouched. Distances
// count in lengths of direction.
bool SceneRigidBodyJammedWalls::intersect(const Vector& origin, const Vector& direction, float maxDistance,
                                          HitPoint& hit) {
  Box boxes[kSides];
  const int n = wallBoxes(boxes);
  if (n == 0) return false;
  float inverse[3];
  for (int a = 0; a < 3; ++a) {
    const float r = 1.0f / coord(direction, a);
    inverse[a] = r < -kMaxReciprocal ? -kMaxReciprocal : (r > kMaxReciprocal ? kMaxReciprocal : r);
  }
  const float nearest = hit.distance;
  float best = 0.0f;
  Vector bestNormal = {0.0f, 0.0f, 0.0f};
  bool found = false;
  for (int i = 0; i < n; ++i) {
    const Box& box = boxes[i];
    float entry = -kMaxDistance, exit = kMaxDistance;
    for (int a = 0; a < 3; ++a) {
      // For a ray parallel to the slab, an origin beside it puts both limits at the same end of
      // the range, so entry passes exit; an origin well between the faces gets opposite ends, and
      // the axis sets no limit.
      float t0 = clampDistance((coord(box.pmin, a) - coord(origin, a)) * inverse[a]);
      float t1 = clampDistance((coord(box.pmax, a) - coord(origin, a)) * inverse[a]);
      if (t0 > t1) std::swap(t0, t1);
      if (t0 > entry) entry = t0;
      if (t1 < exit) exit = t1;
    }
    if (entry > exit * 1.000001f) continue;
    float candidate;
    // An origin inside the box has its entry behind it, so the exit face counts: with nearest 0,
    // entry -0.05 and exit 0.05, the candidate is 0.05.
    if (entry >= nearest && entry <= maxDistance) {
      candidate = entry;
    } else if (exit >= nearest && exit <= maxDistance) {
      candidate = exit;
    } else {
      continue;
    }
    if (found && !(candidate < best)) continue;
    const Vector p = {origin.x + direction.x * candidate, origin.y + direction.y * candidate,
                      origin.z + direction.z * candidate};
    // A face inside another wall box is an inner face where two walls meet.
    bool inner = false;
    for (int j = 0; j < n && !inner; ++j) {
      if (j != i && insideBox(boxes[j], p) && !onBoxFace(boxes[j], p)) inner = true;
    }
    if (inner) continue;
    float normal[3];
    // A point on an edge lies on two faces and gets their diagonal: (1, 1, 0) becomes about
    // (0.707, 0.707, 0).
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(coord(p, a) - coord(box.pmin, a)) <= kFaceTolerance)
        normal[a] = -1.0f;
      else if (std::fabs(coord(p, a) - coord(box.pmax, a)) <= kFaceTolerance)
        normal[a] = 1.0f;
      else
        normal[a] = 0.0f;
    }
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Rounding far along the ray can leave p off every face by more than the tolerance; without a
    // normal the box gives no hit.
    if (length == 0.0f) continue;
    best = candidate;
    bestNormal = {normal[0] / length, normal[1] / length, normal[2] / length};
    found = true;
  }
  if (!found) return false;
  hit.distance = best;
  hit.normal[0] = bestNormal.x;
  hit.normal[1] = bestNormal.y;
  hit.normal[2] = bestNormal.z;
  return true;
}

bool SceneRigidBodyJammedWalls::isInside(const Vector& point, int) {
  Box boxes[kSides];
  const int n = wallBoxes(boxes);
  for (int i = 0; i < n; ++i) {
    if (insideBox(boxes[i], point)) return true;
  }
  return false;
}

// The result tells that walls exist, not that the point moved: a point already clear of them comes
// back unchanged with true.
bool SceneRigidBodyJammedWalls::pushOut(const Vector& point, int, float margin, Vector* out, int* outId) {
  *out = point;
  if (outId != nullptr) *outId = -1;
  FluidCoreBase* solver = FluidCoreBase::getCurrentSolver();
  if (solver == nullptr) return false;
  const uint32_t mask = solver->params.wallMask;
  if (mask == 0) return false;
  const Vec3i e = solver->getMaxVoxelCoords();
  const float extent[3] = {float(e.x), float(e.y), float(e.z)};
  const float m = margin + kInside;
  float* p = &out->x;
  for (int a = 0; a < 3; ++a) {
    if ((mask & (1u << a)) && p[a] < m) p[a] = m;
    // Bits 3 to 5 are the high sides. With extent 63 and margin 0.5, m is 0.6 and the upper limit
    // 62.4. This runs after the low side, so it wins where the two limits cross.
    if ((mask & (8u << a)) && p[a] > extent[a] - m) p[a] = extent[a] - m;
  }
  return true;
}

MeshTreeMax* SceneRigidBodyJammedWalls::getGeometry() {
  return nullptr;
}

// Covers the grid only, not the part of the wall boxes that reaches beyond it; without a current
// solver the box is empty at the origin.
void SceneRigidBodyJammedWalls::getBoundingBox(Box* out, int) {
  FluidCoreBase* solver = FluidCoreBase::getCurrentSolver();
  const Vec3i size = solver != nullptr ? solver->getGridSize() : Vec3i{0, 0, 0};
  out->pmin = {0.0f, 0.0f, 0.0f};
  out->pmax = {float(size.x), float(size.y), float(size.z)};
}

void SceneRigidBodyJammedWalls::detach() {}

void SceneRigidBodyJammedWalls::getEmissionAtCell(int, const int[3], HitPoint& hit, int) {
  memset(static_cast<void*>(&hit), 0, sizeof(hit));
}

const char* SceneRigidBodyJammedWalls::getName() {
  return "$_Container_Walls";
}

bool SceneRigidBodyJammedWalls::collectsFluidForces() {
  return false;
}

bool SceneRigidBodyJammedWalls::takesPartInStep() {
  return true;
}

bool SceneRigidBodyJammedWalls::isVolumeBody() {
  return false;
}
