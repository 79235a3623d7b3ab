/*
 * Moves the preview mesh's vertices to a requested time and remembers the result for each time, so
 * that a repeated request only copies. update chooses the mode and the cache entry, and
 * doParallelJob then handles disjoint vertex ranges. Moving modes start from the grid positions in
 * preShift, follow the owner's velocity for motionBlurTime and let limitTravel shorten the path at
 * obstacles. The arrays times and entries run in parallel, and currentEntry indexes both.
 */
#include "max/viewport/MeshCache.h"

#include <cmath>
#include <new>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/viewport/MesherParamsMax.h"
#include "sim/mesher/Mesher.h"

using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

float meshCacheDot(const Vector& a, const Vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// p x R + T for the 3x3 part R and translation T of a grid transform.
Point3 meshCacheToHost(const LmUtils::Transform& g, const Vector& p) {
  const Vector q = KYXUtils::VectorOps::transformPoint(g, p);
  return Point3(q.x, q.y, q.z);
}

// The direction is a velocity and is not normalised, so ray parameters are times in the unit of
// tmin and tmax.
KYXUtils::KyxKDTree::Ray meshCacheRay(const Vector& p, const Vector& v, float tmin, float tmax) {
  KYXUtils::KyxKDTree::Ray ray;
  ray.origin = p;
  ray.direction = v;
  ray.tmin = tmin;
  ray.tmax = tmax;
  ray.computeInverseDirection();
  return ray;
}

// The velocity field v = p x C + t of grid points carried rigidly from where the from-transform puts them to
// where the to-transform does (both grid to world) over dt seconds, in the from-transform's grid: the relative
// rotation as an angular velocity about its axis, the relative translation as a linear velocity. Zero for
// |dt| <= 1e-6.
LmUtils::Transform meshCacheRigidVelocity(const LmUtils::Transform& from, const LmUtils::Transform& to,
                                          float dt) {
  LmUtils::Transform velocity{};
  if (std::fabs(dt) <= 1e-6f) return velocity;
  LmUtils::Transform back = from;
  back.makeInverse();
  // Carries a grid point to the world by the later transform and back into the earlier grid, which
  // leaves only the movement between the two.
  const LmUtils::Transform relative = mesherTransformProduct(to, back);
  const Vector* c = relative.matrix.col;
  // Half the antisymmetric part of a rotation is its unit axis times the sine of its angle.
  const Vector s = {(c[1].z - c[2].y) * 0.5f, (c[2].x - c[0].z) * 0.5f, (c[0].y - c[1].x) * 0.5f};
  const float length = std::sqrt(meshCacheDot(s, s));
  Vector w = {0.0f, 0.0f, 0.0f};
  // With a smaller sine the axis cannot be derived reliably, and w stays zero.
  if (length >= 1e-4f) {
    // The cosine comes from the trace, so angles beyond 90 degrees are resolved too. A quarter
    // turn about z in 0.5 s has sine 1 and cosine 0, hence angle pi / 2 and w.z = pi per second.
    const float angle = std::atan2(length, (c[0].x + c[1].y + c[2].z - 1.0f) * 0.5f);
    const float k = angle / (length * dt);
    w = {s.x * k, s.y * k, s.z * k};
  }
  // w x p, column by column: the images of the three axes.
  velocity.matrix.col[0] = {0.0f, w.z, -w.y};
  velocity.matrix.col[1] = {-w.z, 0.0f, w.x};
  velocity.matrix.col[2] = {w.y, -w.x, 0.0f};
  velocity.offset = {relative.offset.x / dt, relative.offset.y / dt, relative.offset.z / dt};
  return velocity;
}

}  // namespace

void RendComponentMaxGUI::MeshCache::MoblurSelfIntersectMax::getObjectBox(int index, LmUtils::Box& out) {
  // Starts inverted, so the first corner sets both bounds.
  out.pmin = {1e20f, 1e20f, 1e20f};
  out.pmax = {-1e20f, -1e20f, -1e20f};
  for (int k = 0; k < 3; ++k) {
    const Vector& p = (*positions)[faces[index].v[k]];
    out.pmin = {std::fmin(out.pmin.x, p.x), std::fmin(out.pmin.y, p.y), std::fmin(out.pmin.z, p.z)};
    out.pmax = {std::fmax(out.pmax.x, p.x), std::fmax(out.pmax.y, p.y), std::fmax(out.pmax.z, p.z)};
  }
}

int RendComponentMaxGUI::MeshCache::MoblurSelfIntersectMax::intersectObject(int index, Ray& ray, float) {
  return triangleOrientation(index, ray);
}

int RendComponentMaxGUI::MeshCache::MoblurSelfIntersectMax::triangleOrientation(int index,
                                                                                Ray& segment) const {
  const Face& f = faces[index];
  const Vector corners[3] = {(*positions)[f.v[0]], (*positions)[f.v[1]], (*positions)[f.v[2]]};
  return KYXUtils::segmentTriangleOrientation(corners, segment, 0);
}

bool RendComponentMaxGUI::MeshCache::MoblurSelfIntersectMax::initKDTree(
    const Face* faceArray, int count, const KYXUtils::KyxArray<LmUtils::Vector, int64_t>* points) {
  // The old tree is dropped before the pointers change. Faces and points are referenced, not
  // copied, so both must outlive the tree, and built stays false unless the build succeeds.
  clear();
  built = false;
  faces = faceArray;
  positions = points;
  if (count <= 0 || !faceArray || !points) return false;
  built = build(count, false, true, false);
  return built;
}

void RendComponentMaxGUI::MeshCache::reset() {
  times.setSize(0);
  // The cache owns its entries, which update allocates one by one.
  for (KYXUtils::KyxArray<Point3>* entry : entries) delete entry;
  entries.setSize(0);
  preShift.freeMem();
  selfIntersection.clear();
  selfIntersection.built = false;
  currentEntry = -1;
}

// Returns how long a vertex at p may move with velocity v, at most x. The mesh itself is tested
// first, and the gizmo test then works with the time already shortened.
float RendComponentMaxGUI::MeshCache::limitTravel(const Vector& p, const Vector& v, float x) {
  const float speedSq = meshCacheDot(v, v);
  if (speedSq < 0.001f) return x;
  if (selfIntersection.built) {
    // The ray starts 0.1 grid units along the path, so the triangles around the vertex itself are
    // not taken for a wall. At speed 2 that is a time of 0.05.
    KYXUtils::KyxKDTree::Ray ray = meshCacheRay(p, v, 0.1f / std::sqrt(speedSq), x);
    KYXUtils::KyxKDTree::OutFilter filter;
    int hitType = 0;
    if (selfIntersection.root.intersectRay(selfIntersection, ray, &filter, 0.0f, &hitType) >= 0) {
      const float t = ray.tmax;
      const Vector h = {p.x + v.x * t, p.y + v.y * t, p.z + v.z * t};
      const Vector w = owner->getVelocityAt(h);
      // The wall moves too: the vertex may follow it as far as the wall itself gets.
      const float b = meshCacheDot(w, v) * x / speedSq + t;
      if (b < x) {
        if (b < 0.0f) return 0.0f;
        x = b;
      }
    }
  }
  if (gizmoTree) {
    const Vector q = KYXUtils::VectorOps::transformPoint(gizmoMatrix, p);
    // Point and direction go through the same matrix, so the hit parameter is still a time for the
    // original v and can be returned unconverted.
    const Vector d = KYXUtils::VectorOps::transformVector(gizmoMatrix, v);
    KYXUtils::KyxKDTree::Ray ray = meshCacheRay(q, d, 0.0f, x);
    if (gizmoTree->root.intersectRay(*gizmoTree, ray, nullptr, 0.0f, nullptr) >= 0) return ray.tmax;
  }
  return x;
}

void RendComponentMaxGUI::MeshCache::doParallelJob(KYXUtils::Job* job) {
  const int mode = job->arg;
  if (job->index == 0)
    logMessage(0, "#MeshCache: job%d currentCacheIdx:%d mbt:%f\n", mode, currentEntry,
               double(motionBlurTime));
  Mesh* mesh = owner->mesh;
  if (!mesh || !settings) return;
  Point3* V = mesh->verts;
  // Null when update chose no entry, as in kModeUnshifted; the modes below test it before use.
  Point3* E = currentEntry >= 0 ? entries[currentEntry]->data : nullptr;
  const LmUtils::Transform& G = settings->gridToNode;
  const int64_t n = mesh->numVerts;
  const int64_t first = job->begin, end = std::min<int64_t>(job->end, n);
  switch (mode) {
    case kModeFullBuild:
      for (int64_t i = first; i < end; ++i) {
        // The mesh may hold more vertices than preShift; the extra ones are not moved but are
        // still cached.
        if (std::fabs(motionBlurTime) > 1e-6f && i < preShift.count) {
          const Vector p = preShift[i];
          const Vector v = owner->getVelocityAt(p);
          const float s = limitTravel(p, v, motionBlurTime);
          const Vector d = KYXUtils::VectorOps::transformVector(G, {v.x * s, v.y * s, v.z * s});
          V[i] += Point3(d.x, d.y, d.z);
        }
        if (E) E[i] = V[i];
      }
      break;
    case kModeRestore:
      for (int64_t i = first; E && i < end; ++i) V[i] = E[i];
      break;
    case kModeUnshifted:
      for (int64_t i = first; i < end && i < preShift.count; ++i) V[i] = meshCacheToHost(G, preShift[i]);
      break;
    case kModeShift:
      for (int64_t i = first; i < end && i < preShift.count; ++i) {
        // The displacement comes first, so velocity and obstacles are evaluated at the displaced
        // point.
        const Vector d = settings->getDisplacement(2, preShift[i], 0.0f, job->index);
        Vector p = {preShift[i].x + d.x, preShift[i].y + d.y, preShift[i].z + d.z};
        const Vector v = owner->getVelocityAt(p);
        const float s = limitTravel(p, v, motionBlurTime);
        p = {p.x + v.x * s, p.y + v.y * s, p.z + v.z * s};
        V[i] = meshCacheToHost(G, p);
        if (E) E[i] = V[i];
      }
      break;
    default:
      break;
  }
}

void RendComponentMaxGUI::MeshCache::update(TimeValue t, bool fullBuild, const LmUtils::Transform& matrix,
                                            int threads) {
  Mesh* mesh = owner->mesh;
  if (!mesh || mesh->numVerts == 0 || !settings) return;
  // Without displacement or blur the vertices are already final, so nothing is cached. The
  // recorded time lets a later request for t rebuild them from preShift.
  if (fullBuild && settings->displacement == 0 && std::fabs(motionBlurTime) < 1e-6f) {
    lastFullBuildTime = t;
    return;
  }
  // The container's own movement from the frame's time to t; a grid that does not move adds nothing.
  rigidVelocity =
      storedGridTime != TIME_NegInfinity
          ? meshCacheRigidVelocity(storedGridTransform, matrix, static_cast<float>(t - storedGridTime) / 4800.0f)
          : LmUtils::Transform{};
  int mode = 0;
  currentEntry = -1;
  for (int i = 0; i < times.count; ++i)
    if (times[i] == t) currentEntry = i;
  if (currentEntry >= 0) {
    mode = kModeRestore;
  } else if (!fullBuild && t == lastFullBuildTime) {
    mode = kModeUnshifted;
  } else {
    auto* entry = new (std::nothrow) KYXUtils::KyxArray<Point3>;
    // The time is appended last, so it is recorded only once its entry is in place.
    if (!entry || !entry->setSize(mesh->numVerts, nullptr, true) || !entries.append(entry) ||
        !times.append(t)) {
      // If only the time failed to append, the entry is already listed; cutting it off keeps both
      // arrays equally long and leaves no pointer to the deleted block.
      if (entry && entries.count > times.count) entries.setSize(times.count);
      delete entry;
      logMessage(2, "Cannot allocate memory for the mesh cache!\n");
      return;
    }
    currentEntry = times.count - 1;
    mode = fullBuild ? kModeFullBuild : kModeShift;
  }
  if (fullBuild) lastFullBuildTime = t;
  createJobs(nullptr, threads, nullptr, nullptr);
  distributeRange(mesh->numVerts);
  run(mode, nullptr);
  // The horizon corners lie outside the liquid: they take the settings' corners, written once every worker
  // is done with the vertices.
  if (mode == kModeShift && horizonCorners && mesh->numVerts >= 4) {
    // kModeShift is chosen only after an entry was added, so currentEntry is valid here.
    Point3* E = entries[currentEntry]->data;
    for (int j = 0; j < 4; ++j) {
      // The corners are the last four vertices, 96 to 99 of 100. They go into the entry too, so a
      // later restore brings back the same corners.
      const int i = mesh->numVerts - 4 + j;
      mesh->verts[i] = E[i] = meshCacheToHost(settings->gridToNode, getUnderwaterCapCorner(j, *settings));
    }
  }
}

void RendComponentMaxGUI::MeshCache::updateMotion(TimeValue t, bool flag) {
  if (!settings) return;
  // Passes the container's transform at t, which update compares with the stored one to get the
  // rigid velocity.
  update(t, flag, owner->gridToWorldAt(t));
}
