// Post-processing of a built mesh: the ocean extension, surface smoothing, displacement with the ocean's
// view-dependent subdivision and normal detail, vertex normals and their smoothing, and the quad that closes
// the view when the camera is under water. Every per-vertex step is a job procedure over index ranges of the
// vertices; each step logs its duration.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/mesher/MesherJobArgs.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;
using MesherJobs::MeshArgs;

namespace {

using Clock = std::chrono::steady_clock;

// The unit vector along the up axis on the level side: +1 when the border is inside below the level.
inline Vector levelSideUp(const MesherParams& p) {
  Vector up = {0, 0, 0};
  VectorOps::at(up, p.gridUpAxis) = p.borderInsideBelow ? 1.0f : -1.0f;
  return up;
}

// Grows an array by `more` elements without risking its contents: a block that cannot be had leaves the
// array as it was (the array's own growth would empty it).
template <class T>
bool growKeeping(KyxArray<T, int64_t>& array, int64_t more) {
  // Within the capacity the elements stay in place; otherwise they are copied as bytes, so T must
  // be a type that survives memcpy. The old block is replaced only once the copy is complete.
  if (array.count + more <= array.capacity) return array.setSize(array.count + more);
  KyxArray<T, int64_t> bigger;
  if (!bigger.setSize(array.count + more, nullptr, true)) return false;
  if (array.count > 0)
    memcpy(static_cast<void*>(bigger.data), static_cast<const void*>(array.data),
           size_t(array.count) * sizeof(T));
  array = std::move(bigger);
  return true;
}

}  // namespace

// buildArgs must point to a MeshArgs when this is called. The range is divided anew each time,
// because extension and subdivision change the vertex count.
void Mesher::runVertexJob(void (Mesher::*method)(Job*)) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  distributeRange(args.mesh->vertices.count);
  runMTJobProc(this, method, nullptr);
}

// Adds up the cross products of the triangles around each vertex, which weights them by area.
// Without normalize the raw sum is stored: four right triangles with unit legs in one plane leave
// a normal of length 4.
void Mesher::normalsJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  const bool normalize = *args.normalize;
  const Vector fallback = levelSideUp(*args.params);
  for (int64_t i = job->begin; i < job->end; ++i) {
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[i];
    Vector n = {0, 0, 0};
    const int count = vertex.tris != nullptr ? vertex.triCount : 0;
    for (int t = 0; t < count; ++t) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[t]];
      const Vector a = MesherJobs::position(mesh, tri.v[0]);
      const Vector c = VectorOps::cross(VectorOps::sub(MesherJobs::position(mesh, tri.v[1]), a),
                                        VectorOps::sub(MesherJobs::position(mesh, tri.v[2]), a));
      // Triangles whose cross product is shorter than 1e-10 have no reliable direction and are
      // left out.
      if (double(VectorOps::dot(c, c)) >= 1e-20) n = VectorOps::add(n, c);
    }
    if (normalize) {
      float len;
      // A vertex without triangles, or whose sum cannot be normalised, gets the up direction, so
      // its normal is still a unit vector.
      n = MesherJobs::normalisable(n, len) ? VectorOps::scale(n, 1.0f / len) : fallback;
    }
    MesherJobs::store(vertex.normal, n);
  }
}

// Moves each vertex by the displacement map and keeps its former position in basePositions, which
// must already have one entry per vertex. Each job touches only its own range.
void Mesher::displacementJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  MesherParams& params = *args.params;
  const int64_t n = job->end - job->begin;
  KyxArray<Vector, int64_t> batch;
  KyxArray<float, int64_t> filters;
  // Batch sampling is optional: if the subclass lacks it or the arrays cannot be allocated, the
  // loop below samples vertex by vertex.
  bool batched = params.supportsBatchSampling() && n > 0 && n <= INT32_MAX &&
                 batch.setSize(n, nullptr, true) && filters.setSize(n, nullptr, true);
  if (batched) {
    for (int64_t i = 0; i < n; ++i) {
      batch[i] = MesherJobs::position(mesh, job->begin + i);
      filters[i] = mesh.vertices[job->begin + i].filterSize;
    }
    // Works in place: batch goes in as positions and comes back as displacements.
    params.getDisplacements(params.worldUpAxis, batch.data, filters.data, int(n), job->index);
  }
  for (int64_t i = job->begin; i < job->end; ++i) {
    KyxModifiableMesh::Vertex& vertex = mesh.vertices[i];
    const Vector p = MesherJobs::position(mesh, i);
    mesh.basePositions[i] = p;
    const Vector d = batched ? batch[i - job->begin]
                             : params.getDisplacement(params.worldUpAxis, p, vertex.filterSize, job->index);
    if (!params.monochromeDisplacement) {
      // A coloured map carries a full displacement vector; a grey one carries just a height, read
      // from y in the branches below.
      MesherJobs::store(vertex.pos, VectorOps::add(p, d));
    } else if (params.oceanMode) {
      vertex.pos[params.gridUpAxis] += d.y;
    } else {
      // Uses the stored normal as the direction, which is why postProcessMesh computes unit
      // normals before this job in the monochrome case outside ocean mode.
      MesherJobs::store(vertex.pos, VectorOps::add(p, VectorOps::scale(MesherJobs::normalOf(mesh, i), d.y)));
    }
  }
  barrier();
}

// Blends each normal with those of its neighbours. Results wait in a scratch array until the
// barrier, so no job sees a neighbour that is already smoothed.
void Mesher::normalSmoothingJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  KyxArray<Vector, int64_t> scratch;
  const bool room = scratch.setSize(job->end - job->begin, nullptr, true);
  for (int64_t i = job->begin; room && i < job->end; ++i) {
    const KyxModifiableMesh::Vertex& vertex = mesh.vertices[i];
    const int count = vertex.tris != nullptr ? vertex.triCount : 0;
    // The vertex's own normal counts once per triangle. Inside a closed fan of six triangles it
    // has weight 6 against six neighbours of weight 1, so it makes up half of the sum.
    Vector s = VectorOps::scale(MesherJobs::normalOf(mesh, i), float(count));
    for (int t = 0; t < count; ++t) {
      const KyxModifiableMesh::Triangle& tri = mesh.triangles[vertex.tris[t]];
      // Takes the vertex that follows this one in the triangle's winding. In a closed,
      // consistently wound fan this picks each neighbour exactly once.
      const int k = tri.v[0] == i ? 1 : tri.v[1] == i ? 2 : 0;
      s = VectorOps::add(s, MesherJobs::normalOf(mesh, tri.v[k]));
    }
    bool ok;
    scratch[i - job->begin] = MesherJobs::normalised(s, ok);
  }
  if (barrier() || !room) return;
  for (int64_t i = job->begin; i < job->end; ++i)
    MesherJobs::store(mesh.vertices[i].normal, scratch[i - job->begin]);
}

// Estimates the mean wave height from 1000 samples on a line through the grid origin along the
// horizontal view direction. The generator starts from a fixed value, so the sample distances are
// the same on every call.
float Mesher::averageWaveHeight(MesherParams& params) {
  if (!params.oceanMode || params.camera.object == nullptr) return 0.0f;
  Vector h = params.camera.object->gridDirection;
  VectorOps::at(h, params.gridUpAxis) = 0.0f;
  float len;
  // A camera looking straight up or down has no horizontal direction, so the x axis stands in.
  h = MesherJobs::normalisable(h, len) ? VectorOps::scale(h, 1.0f / len) : Vector{1, 0, 0};
  constexpr int kSamples = 1000;
  KyxArray<Vector, int> points;
  // Without room for the samples the waves count as flat: no detail is blended then.
  if (!points.setSize(kSamples, nullptr, true)) return 0.0f;
  uint32_t g = 3032418u;
  for (int k = 0; k < kSamples; ++k) {
    g = g * 1103515245u + 12345u;
    // Maps the 32-bit number to a distance from 0 up to 100000 cells: 2147483648 gives 50000.
    points[k] = VectorOps::scale(h, float(double(g) * 100000.0 / 4294967296.0));
  }
  params.getDisplacements(params.worldUpAxis, points.data, nullptr, kSamples, 0);
  double sum = 0.0;
  for (int k = 0; k < kSamples; ++k) sum += std::fabs(VectorOps::at(points[k], params.gridUpAxis));
  return float(sum / kSamples);
}

// Bit 0 of corner picks the side in x and bit 1 the side in y. The corner lies one unit from the
// camera, along the ray through a point just outside the widened image. With a width of 1000 and a
// margin of 0.1, x is -101 or 1101.
Vector getUnderwaterCapCorner(int corner, const MesherParams& params) {
  const MesherCamera* camera = params.camera.object;
  if (camera == nullptr) return {0, 0, 0};
  const float m = params.oceanExtraMargin;
  const float w = float(camera->width), h = float(camera->height);
  const float x = (corner & 1) ? w + m * w + 1.0f : -(m * w + 1.0f);
  const float y = (corner & 2) ? h + m * h + 1.0f : -(m * h + 1.0f);
  bool ok;
  const Vector d = MesherJobs::normalised(camera->pixelRayDirection(x, y), ok);
  return VectorOps::add(camera->gridPosition, d);
}

// Runs the steps in a fixed order, each building on the geometry the previous one left. Only the
// ocean extension receives all the meshes; everything after it works on the first mesh and its
// parameters. Having nothing to process counts as success.
bool Mesher::postProcessMesh(KyxModifiableMesh** meshes, MesherParams** params, int count, bool renderDetail,
                             LiquidParticleSet* particles, MesherCutter* cutter, int threads) {
  if (count <= 0 || meshes == nullptr || params == nullptr) return true;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += meshes[i]->vertices.count;
  if (total == 0) return true;
  createJobs(nullptr, threads, nullptr, nullptr);
  liquidParticles = particles;
  std::fill(std::begin(postSeconds), std::end(postSeconds), 0.0);
  Clock::time_point mark = Clock::now();
  // Each call returns the time since the previous call and restarts the clock, so an extra call
  // shortens the next reading.
  auto seconds = [&mark]() {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
  };

  KyxModifiableMesh& mesh = *meshes[0];
  MesherParams& p = *params[0];
  bool normalize = true;
  // Holds the address of normalize, so changing that variable switches the mode of later
  // normalsJob runs without rebuilding args.
  MeshArgs args = {&mesh, &p, &normalize};
  // Whatever ends the call early leaves unit normals behind.
  auto failWithNormals = [&]() {
    normalize = true;
    buildArgs = &args;
    if (mesh.vertices.count > 0) runVertexJob(&Mesher::normalsJob);
    buildArgs = nullptr;
    edgeMidpoints.freeMem();
    return false;
  };

  if (p.oceanExtend && !extendOcean(meshes, params, count)) return failWithNormals();
  postSeconds[0] = seconds();
  logMessage(0, "Build Mesh: extend time %f vertices:%d triangles:%d\n", postSeconds[0],
             int(mesh.vertices.count), int(mesh.triangles.count));

  smoothSurface(mesh, p, p.smoothMesh, cutter, false);
  postSeconds[1] = seconds();
  logMessage(0, "Build Mesh: smooth %f\n", postSeconds[1]);

  const bool withCamera = p.camera.object != nullptr;
  const bool detail = p.displacement == 1 && p.oceanMode && withCamera;
  if (p.displacement == 1) {
    if (p.oceanHorizonRoughness > 0.0f) {
      avgWaveHeight = averageWaveHeight(p);
      logMessage(0, "Build Mesh: avgWaveHeight:%f\n", double(avgWaveHeight));
    }
    // Sized after the extension, because displacementJob writes one base position for each vertex.
    if (!mesh.basePositions.setSize(mesh.vertices.count, nullptr, true) || mesh.basePositions.count == 0) {
      logMessage(2, "Out of memory during mesh post-processing!\n");
      return failWithNormals();
    }
    buildArgs = &args;
    if (!p.oceanMode && p.monochromeDisplacement) {
      normalize = true;
      runVertexJob(&Mesher::normalsJob);
      logMessage(0, "Build Mesh: normals %f\n", seconds());
    }
    runVertexJob(&Mesher::displacementJob);
    postSeconds[2] = seconds();
    logMessage(0, "Build Mesh: displacement %f\n", postSeconds[2]);
    if (p.oceanMode && withCamera) {
      // Each pass marks and then splits the triangles, up to three times, ending early once
      // splitTriangles reports that nothing was split.
      for (int pass = 0; pass < 3; ++pass) {
        const int64_t vertexCount = mesh.vertices.count;
        jobFailed = false;
        runMTJobProc(this, &Mesher::subdivisionJob, nullptr);
        if (jobFailed) {
          edgeMidpoints.freeMem();
          logMessage(2, "Out of memory during mesh subdivision!\n");
          // Fewer vertices than before the pass means that the vertex data was lost, so the
          // triangles would refer to missing vertices; both are released. The normals step in
          // failWithNormals is then skipped.
          if (mesh.vertices.count < vertexCount) {
            mesh.triangles.freeMem();
            mesh.releaseVertexData();
          }
          buildArgs = &args;
          return failWithNormals();
        }
        const bool split = splitTriangles(mesh);
        logMessage(0, "Build Mesh: subdiv %d %f\n", pass, seconds());
        if (mesh.vertices.count == 0) return false;
        if (!split) break;
      }
    }
  }
  buildArgs = &args;
  // With detail the raw area-weighted sums are kept for now, and passLimitJob runs on them. Unit
  // normals follow in the detail branch.
  normalize = !detail;
  runVertexJob(&Mesher::normalsJob);
  postSeconds[3] = seconds();
  logMessage(0, "Build Mesh: calculate normals %f\n", postSeconds[3]);

  if (detail) {
    if (renderDetail) {
      runVertexJob(&Mesher::passLimitJob);
      smoothSurface(mesh, p, 100, cutter, true);
      // Smoothing jobs read their own argument type through buildArgs, so it is set back to the
      // MeshArgs before the next vertex job.
      buildArgs = &args;
    }
    // Smoothing may have moved vertices, so the normals are recomputed at unit length before
    // normalDetailJob refines them.
    normalize = true;
    runVertexJob(&Mesher::normalsJob);
    runVertexJob(&Mesher::normalDetailJob);
    postSeconds[4] = seconds();
    logMessage(0, "Build Mesh: add detail to normals %f\n", postSeconds[4]);
  }

  for (int pass = 0; pass < p.smoothMesh; ++pass) runVertexJob(&Mesher::normalSmoothingJob);
  postSeconds[5] = seconds();
  logMessage(0, "Build Mesh: normals smoothing:%f\n", postSeconds[5]);
  buildArgs = nullptr;

  // The quad is added when the camera is on the inside of the level: below it if borderInsideBelow
  // is set, otherwise at or above it. This comes last, since the normal jobs would overwrite the
  // quad's own normals, which face the camera. If the vertices cannot grow, the mesh stays as it
  // is and the call still succeeds.
  if (p.underwaterGlasses && withCamera &&
      (VectorOps::at(p.camera.object->gridPosition, p.gridUpAxis) < p.oceanLevelCells) ==
          bool(p.borderInsideBelow)) {
    const int64_t e = mesh.vertices.count;
    if (growKeeping(mesh.vertices, 4)) {
      bool ok;
      const Vector normal =
          MesherJobs::normalised(VectorOps::scale(p.camera.object->gridDirection, -1.0f), ok);
      const bool withBase = mesh.basePositions.count > 0;
      for (int j = 0; j < 4; ++j) {
        KyxModifiableMesh::Vertex& v = mesh.vertices[e + j];
        // Reset first, so that fields not assigned below hold their defaults and not whatever the
        // grown storage contained.
        v = KyxModifiableMesh::Vertex();
        const Vector corner = getUnderwaterCapCorner(j, p);
        MesherJobs::store(v.pos, corner);
        MesherJobs::store(v.normal, normal);
        if (withBase && !growKeeping(mesh.basePositions, 1)) mesh.basePositions.freeMem();
        if (mesh.basePositions.count > 0) mesh.basePositions[mesh.basePositions.count - 1] = corner;
      }
      const LmUtils::Matrix& r = p.worldToGrid.matrix;
      // The sign of the determinant tells whether worldToGrid mirrors space. A mirror reverses the
      // facing of triangles, so the last two indices of each are swapped when it is negative.
      const double det =
          double(r.col[0].x) * (double(r.col[1].y) * r.col[2].z - double(r.col[1].z) * r.col[2].y) -
          double(r.col[0].y) * (double(r.col[1].x) * r.col[2].z - double(r.col[1].z) * r.col[2].x) +
          double(r.col[0].z) * (double(r.col[1].x) * r.col[2].y - double(r.col[1].y) * r.col[2].x);
      const int32_t E = int32_t(e);
      // Both triangles share the diagonal from corner 0 to corner 3. If the first new vertex is
      // 100, they are (100, 103, 101) and (100, 102, 103).
      KyxModifiableMesh::Triangle first = {{E, E + 3, E + 1}}, second = {{E, E + 2, E + 3}};
      if (det < 0) {
        first = {{E, E + 1, E + 3}};
        second = {{E, E + 3, E + 2}};
      }
      if (growKeeping(mesh.triangles, 2)) {
        mesh.triangles[mesh.triangles.count - 2] = first;
        mesh.triangles[mesh.triangles.count - 1] = second;
      }
    }
  }
  edgeMidpoints.freeMem();
  return true;
}
