// Surface smoothing: every pass moves each interior vertex to the area-weighted centroid of its triangle fan
// and projects it back onto the fan along the fan normal, so the surface relaxes along itself without
// shrinking; a move that would turn a fan triangle over is refused. Positions change only after all jobs
// met at the barrier, so a pass reads the positions of the previous one wherever a job is.
#include <algorithm>
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/mesher/Mesher.h"
#include "sim/mesher/MesherJobArgs.h"

using KYXUtils::Job;
using KYXUtils::KyxKDTree;
using KYXUtils::segmentTriangleOrientation;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;
using MesherJobs::normalised;
using MesherJobs::position;
using MesherJobs::SmoothingArgs;

namespace {

inline float limitedInverse(float d) {
  float r = 1.0f / d;
  if (r > 1e18f) r = 1e18f;
  if (!(r > -1e18f)) r = -1e18f;
  return r;
}

inline Vector edgeCross(const Vector* corners) {
  return VectorOps::cross(VectorOps::sub(corners[1], corners[0]), VectorOps::sub(corners[2], corners[0]));
}

// Whether a fan triangle still faces its old side with the vertex moved: the dot of its old and its new
// normal (normalised as normalised() does) is positive, given the unnormalised crosses. Where both crosses
// are of ordinary length and the angle between them is clearly below a right angle (cosine above 0.01), that
// dot is positive whatever the rounding of the normalisation (it errs by about 1e-6), so the answer needs no
// square roots; otherwise the normals are computed and compared as they are.
inline bool keepsFacing(const Vector& before, const Vector& after) {
  using VectorOps::dot;
  const float b2 = dot(before, before), a2 = dot(after, after);
  if (b2 > 1e-30f && b2 < 1e30f && a2 > 1e-30f && a2 < 1e30f) {
    const double d = double(before.x) * after.x + double(before.y) * after.y + double(before.z) * after.z;
    if (d > 0.0 && d * d > 1e-4 * double(b2) * double(a2)) return true;
  }
  bool ok;
  return dot(normalised(before, ok), normalised(after, ok)) > 0.0f;
}

// A vertex's fan as a pass reads it: the corners of its triangles in list order, each triangle's
// (B - A) x (C - A) and whether a corner is the vertex itself. The centroid, the projection and the flip
// check each walk the fan, and the pass moves no vertex before its barrier, so a fan gathered once serves all
// three.
constexpr int kGatheredFan = 32;

struct GatheredFan {
  void gather(const KyxModifiableMesh& mesh, const Vector* positions, int v) {
    const KyxModifiableMesh::Vertex& vertex = mesh.vertices[v];
    for (int i = 0; i < vertex.triCount; ++i) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[i]];
      const Vector& a = positions[tri.v[0]];
      const Vector& b = positions[tri.v[1]];
      const Vector& c = positions[tri.v[2]];
      corner[i][0] = a;
      corner[i][1] = b;
      corner[i][2] = c;
      for (int j = 0; j < 3; ++j) self[i][j] = tri.v[j] == v;
      // From the packed positions, not from the corners just stored: reading a stored corner back straddles
      // two stores, which the processor cannot forward, and that stall was the pass's largest single cost.
      crossOf[i] = VectorOps::cross(VectorOps::sub(b, a), VectorOps::sub(c, a));
    }
  }
  const Vector* corners(int i) { return corner[i]; }
  Vector cross(int i) const { return crossOf[i]; }
  bool isSelf(int i, int j) const { return self[i][j]; }

  Vector corner[kGatheredFan][3];
  Vector crossOf[kGatheredFan];
  bool self[kGatheredFan][3];
};

// A fan too long to gather, read from the mesh at every step.
struct MeshFan {
  const Vector* corners(int i) {
    const KyxModifiableMesh::Triangle& tri = mesh.triangles[mesh.vertices[v].tris[i]];
    for (int j = 0; j < 3; ++j) held[j] = positions[tri.v[j]];
    return held;
  }
  Vector cross(int i) { return edgeCross(corners(i)); }
  bool isSelf(int i, int j) const { return mesh.triangles[mesh.vertices[v].tris[i]].v[j] == v; }

  const KyxModifiableMesh& mesh;
  const Vector* positions;
  int v;
  Vector held[3];
};

// Steps 3 on of a pass for one vertex that may move: the scratch (holding the old position x) gets the new
// position.
template <class Fan>
void relaxVertex(Fan& fan, int triCount, bool variable, float* scratch) {
  using VectorOps::add;
  using VectorOps::dot;
  using VectorOps::scale;
  using VectorOps::sub;
  const Vector x = {scratch[0], scratch[1], scratch[2]};
  float weight = 0.0f;
  Vector sum = {0, 0, 0};
  Vector normalSum = {0, 0, 0};
  for (int i = 0; i < triCount; ++i) {
    const Vector* c = fan.corners(i);
    const Vector cr = fan.cross(i);
    const float area = std::sqrt(dot(cr, cr));
    if (area > 1e-5f) {
      weight += area;
      sum = add(sum, scale(add(add(c[0], c[1]), c[2]), area / 3.0f));
      normalSum = add(normalSum, cr);
    }
  }
  if (weight < 1e-4f) return;
  const Vector centroid = scale(sum, 1.0f / weight);
  bool normalOk;
  const Vector normal = normalised(normalSum, normalOk);
  if (!normalOk) return;
  if (variable) {
    scratch[0] = centroid.x;
    scratch[1] = centroid.y;
    scratch[2] = centroid.z;
    return;
  }

  KyxKDTree::Ray ray;
  ray.tmin = -1.0f;
  ray.tmax = 1e18f;
  ray.origin = centroid;
  ray.direction = normal;
  ray.invDirection = {limitedInverse(normal.x), limitedInverse(normal.y), limitedInverse(normal.z)};
  for (int i = triCount - 1; i >= 0; --i) {
    if (segmentTriangleOrientation(fan.corners(i), ray, 0) != 0) {
      const Vector moved = add(centroid, scale(normal, ray.tmax));
      scratch[0] = moved.x;
      scratch[1] = moved.y;
      scratch[2] = moved.z;
      break;
    }
  }

  const Vector target = {scratch[0], scratch[1], scratch[2]};
  for (int i = 0; i < triCount; ++i) {
    const Vector cr = fan.cross(i);
    const Vector* now = fan.corners(i);
    Vector then[3];
    for (int j = 0; j < 3; ++j) then[j] = fan.isSelf(i, j) ? target : now[j];
    if (!keepsFacing(cr, edgeCross(then))) {
      scratch[0] = x.x;
      scratch[1] = x.y;
      scratch[2] = x.z;
      return;
    }
  }
}

}  // namespace

void Mesher::smoothSurface(KyxModifiableMesh& mesh, MesherParams& params, int passes, MesherCutter* cutter,
                           bool variable) {
  if (passes <= 0) return;
  bool withParticles = liquidParticles != nullptr && !variable;
  const int64_t n = mesh.vertices.count;
  if (n > INT32_MAX) return;
  if (withParticles) {
    if (buildParticleCells(cellIndex, params.gridSize, liquidParticles->count, false)) {
      distributeRange(liquidParticles->count);
      runMTJobProc(this, &Mesher::insertParticlesJob, nullptr);
    } else {
      withParticles = false;
    }
  }
  KYXUtils::KyxArray<int32_t, int> indices;
  if (!indices.setSize(int(n), nullptr, true)) return;
  for (int i = 0; i < int(n); ++i) indices[i] = i;
  // A fan's corners are gathered from all over the vertex records; read from a packed copy of the positions
  // they take a third of the cache lines.
  KYXUtils::KyxArray<Vector, int64_t> positions;
  KYXUtils::KyxArray<uint8_t, int64_t> onBorder;
  if (!positions.setSize(n, nullptr, true) || !onBorder.setSize(n, nullptr, true)) return;
  const auto copyPositions = [&] {
    for (int64_t v = 0; v < n; ++v) positions[v] = position(mesh, v);
  };
  copyPositions();
  distributeRange(n);
  int pass = 0;
  SmoothingArgs args = {&mesh, &params, &indices, cutter, &variable, &pass, positions.data, onBorder.data};
  buildArgs = &args;
  const int total = withParticles ? passes + 1 : passes;
  for (pass = 0; pass < total; ++pass) {
    workCursor = 0;
    runMTJobProc(this, &Mesher::smoothingPassJob, nullptr);
    if (withParticles && pass == (passes + 1) / 2) {
      runMTJobProc(this, &Mesher::liquidAttractionJob, nullptr);
      copyPositions();
    }
  }
  buildArgs = nullptr;
}

void Mesher::smoothingPassJob(Job* job) {
  const SmoothingArgs& args = *static_cast<SmoothingArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  const bool variable = *args.variable;
  const int pass = *args.pass;
  const int32_t* indices = args.indices->data;

  // Jobs take blocks of the index list as they come free: a vertex's new position does not depend on which
  // job computes it, and a job slowed down by the machine leaves its work to the others.
  constexpr int64_t kBlock = 512;
  const int64_t n = args.indices->count;
  GatheredFan gathered;
  MeshFan direct{mesh, args.positions, 0, {}};
  for (int64_t k = 0, blockEnd = 0;; ++k) {
    if (k == blockEnd) {
      k = workCursor.fetch_add(kBlock);
      if (k >= n) break;
      blockEnd = std::min(k + kBlock, n);
    }
    const int v = indices[k];
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[v];
    float* scratch = vertex.normal;
    scratch[0] = vertex.pos[0];
    scratch[1] = vertex.pos[1];
    scratch[2] = vertex.pos[2];
    if (pass == 0) {
      int32_t ends[36];
      args.onBorder[v] = mesh.borderNeighbours(v, ends) > 0;
    }
    if (variable && vertex.tag <= pass) continue;
    if (args.onBorder[v]) continue;
    if (vertex.triCount <= kGatheredFan) {
      gathered.gather(mesh, args.positions, v);
      relaxVertex(gathered, vertex.triCount, variable, scratch);
    } else {
      direct.v = v;
      relaxVertex(direct, vertex.triCount, variable, scratch);
    }
  }

  if (barrier()) return;
  for (int64_t k = job->begin; k < job->end; ++k) {
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[indices[k]];
    vertex.pos[0] = vertex.normal[0];
    vertex.pos[1] = vertex.normal[1];
    vertex.pos[2] = vertex.normal[2];
    args.positions[indices[k]] = {vertex.normal[0], vertex.normal[1], vertex.normal[2]};
  }
}
