// Surface smoothing: every pass moves each interior vertex to the area-weighted centroid of its triangle fan
// and projects it back onto the fan along the fan normal, so the surface relaxes along itself without
// shrinking; a move that would turn a fan triangle over is refused. Positions change only after all jobs
// met at the barrier, so a pass reads the positions of the previous one wherever a job is.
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
  distributeRange(n);
  int pass = 0;
  SmoothingArgs args = {&mesh, &params, &indices, cutter, &variable, &pass};
  buildArgs = &args;
  const int total = withParticles ? passes + 1 : passes;
  for (pass = 0; pass < total; ++pass) {
    runMTJobProc(this, &Mesher::smoothingPassJob, nullptr);
    if (withParticles && pass == (passes + 1) / 2) runMTJobProc(this, &Mesher::liquidAttractionJob, nullptr);
  }
  buildArgs = nullptr;
}

void Mesher::smoothingPassJob(Job* job) {
  using VectorOps::add;
  using VectorOps::cross;
  using VectorOps::dot;
  using VectorOps::scale;
  using VectorOps::sub;
  const SmoothingArgs& args = *static_cast<SmoothingArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  const bool variable = *args.variable;
  const int pass = *args.pass;
  const int32_t* indices = args.indices->data;

  for (int64_t k = job->begin; k < job->end; ++k) {
    const int v = indices[k];
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[v];
    const Vector x = position(mesh, v);
    float* scratch = vertex.normal;
    scratch[0] = x.x;
    scratch[1] = x.y;
    scratch[2] = x.z;
    if (variable && vertex.tag <= pass) continue;
    int32_t ends[36];
    if (mesh.borderNeighbours(v, ends) > 0) continue;

    float weight = 0.0f;
    Vector sum = {0, 0, 0};
    Vector normalSum = {0, 0, 0};
    for (int i = 0; i < vertex.triCount; ++i) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[i]];
      const Vector a = position(mesh, tri.v[0]), b = position(mesh, tri.v[1]), c = position(mesh, tri.v[2]);
      const Vector cr = cross(sub(b, a), sub(c, a));
      const float area = std::sqrt(dot(cr, cr));
      if (area > 1e-5f) {
        weight += area;
        sum = add(sum, scale(add(add(a, b), c), area / 3.0f));
        normalSum = add(normalSum, cr);
      }
    }
    if (weight < 1e-4f) continue;
    const Vector centroid = scale(sum, 1.0f / weight);
    bool normalOk;
    const Vector normal = normalised(normalSum, normalOk);
    if (!normalOk) continue;
    if (variable) {
      scratch[0] = centroid.x;
      scratch[1] = centroid.y;
      scratch[2] = centroid.z;
      continue;
    }

    KyxKDTree::Ray ray;
    ray.tmin = -1.0f;
    ray.tmax = 1e18f;
    ray.origin = centroid;
    ray.direction = normal;
    ray.invDirection = {limitedInverse(normal.x), limitedInverse(normal.y), limitedInverse(normal.z)};
    for (int i = vertex.triCount - 1; i >= 0; --i) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[i]];
      const Vector corners[3] = {position(mesh, tri.v[0]), position(mesh, tri.v[1]),
                                 position(mesh, tri.v[2])};
      if (segmentTriangleOrientation(corners, ray, 0) != 0) {
        const Vector moved = add(centroid, scale(normal, ray.tmax));
        scratch[0] = moved.x;
        scratch[1] = moved.y;
        scratch[2] = moved.z;
        break;
      }
    }

    const Vector target = {scratch[0], scratch[1], scratch[2]};
    for (int i = 0; i < vertex.triCount; ++i) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[i]];
      Vector now[3], then[3];
      for (int j = 0; j < 3; ++j) {
        now[j] = position(mesh, tri.v[j]);
        then[j] = tri.v[j] == v ? target : now[j];
      }
      bool ok;
      const Vector before = normalised(cross(sub(now[1], now[0]), sub(now[2], now[0])), ok);
      const Vector after = normalised(cross(sub(then[1], then[0]), sub(then[2], then[0])), ok);
      if (!(dot(before, after) > 0.0f)) {
        scratch[0] = x.x;
        scratch[1] = x.y;
        scratch[2] = x.z;
        break;
      }
    }
  }

  if (barrier()) return;
  for (int64_t k = job->begin; k < job->end; ++k) {
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[indices[k]];
    vertex.pos[0] = vertex.normal[0];
    vertex.pos[1] = vertex.normal[1];
    vertex.pos[2] = vertex.normal[2];
  }
}
