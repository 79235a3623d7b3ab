// The ocean's view-dependent refinement: subdivision passes split every edge whose image is longer than a
// pixel limit at its displaced midpoint, and the normal detail puts the waves smaller than a pixel into the
// shading of far vertices. Both see the ocean through the parameters' camera.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/mesher/MesherJobArgs.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;
using MesherJobs::MeshArgs;
using VectorOps::at;

namespace {

// Refines a mesh to the camera's resolution. Parallel jobs run subdivisionJob together, sharing
// edgeMidpoints and subdivCount, and append one displaced vertex per overlong edge; splitTriangles
// then cuts the triangles at those midpoints and rebuilds the vertex-to-triangle lists that a
// further subdivisionJob pass walks. passLimitJob and normalDetailJob each work on a range of
// vertices and compare sizes with a pixel's footprint on the ocean level plane. passLimitJob
// measures the length of the normals, so it has to see them before normalDetailJob scales them to
// unit length.
inline bool finite(float v) {
  return std::isfinite(v);
}

// The level-plane points of a pixel and its left and upper neighbours, else its right and lower ones.
bool footprint(const MesherCamera& camera, const MesherParams& p, float x, float y, Vector* out) {
  const float level = p.oceanLevelCells;
  const int axis = p.gridUpAxis;
  if (camera.intersectPixelRayWithPlane(x, y, level, axis, out[0]) &&
      camera.intersectPixelRayWithPlane(x - 1.0f, y, level, axis, out[1]) &&
      camera.intersectPixelRayWithPlane(x, y - 1.0f, level, axis, out[2]))
    return true;
  // Near the horizon the ray one pixel up can miss the plane while the one below hits. For (10,
  // 20) the first try uses (9, 20) and (10, 19), this one (11, 20) and (10, 21). On false, out may
  // be partly written.
  return camera.intersectPixelRayWithPlane(x, y, level, axis, out[0]) &&
         camera.intersectPixelRayWithPlane(x + 1.0f, y, level, axis, out[1]) &&
         camera.intersectPixelRayWithPlane(x, y + 1.0f, level, axis, out[2]);
}

}  // namespace

// An edge belongs to its higher-numbered vertex and vertices are dealt out in strides of the job
// count, so a single job decides an edge for all its triangles and no two jobs write the same
// entry. Midpoints carry job-local numbers until every job's count is known.
void Mesher::subdivisionJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  MesherParams& params = *args.params;
  const MesherCamera& camera = *params.camera.object;
  auto fail = [this]() {
    jobFailed = true;
    stopFlag = 1;
  };
  // There is one entry per triangle corner, for the edge opposite that corner; -1 means the edge
  // stays whole. The barrier keeps other jobs from writing before job 0 has reset the table.
  if (job->index == 0) {
    const int32_t none = -1;
    if (!edgeMidpoints.setSize(0) || !edgeMidpoints.setSize(3 * mesh.triangles.count, &none, true)) {
      fail();
      return;
    }
    subdivBaseCount = subdivCount = mesh.vertices.count;
  }
  if (barrier()) return;

  const int jobs = MesherJobs::jobCount(*this);
  const float w = float(camera.width), h = float(camera.height);
  const float m = std::max(params.detailScale, params.oceanMinPolySize);
  const float yLimit = std::max(1.3f * m, params.detailScale);
  const int64_t vertexCount = subdivBaseCount;
  const bool newNormals = !params.oceanMode && params.monochromeDisplacement;

  KyxArray<int32_t, int> mapFrom, mapTo;
  KyxArray<Vector, int64_t> bases, normals;
  KyxArray<float, int64_t> filters;
  KyxArray<int64_t, int64_t> written;
  mapFrom.reserve(100, true);
  mapTo.reserve(100, true);
  bases.reserve(100000, true);
  filters.reserve(100000, true);
  written.reserve(100000, true);
  if (newNormals) normals.reserve(100000, true);
  bool ok = true;

  for (int64_t b = job->index; ok && b < vertexCount; b += jobs) {
    mapFrom.setSize(0);
    mapTo.setSize(0);
    const Vector pb = MesherJobs::position(mesh, b);
    const MesherCamera::Projection q = camera.projectPoint(pb);
    // Written as a negated conjunction so that a NaN coordinate fails the test and skips the
    // vertex.
    if (!(q.depth >= 0.0f && q.x >= 0.0f && q.x <= w && q.y >= 0.0f && q.y <= h &&
          finite(q.x + q.y + q.depth)))
      continue;
    const Vector r = VectorOps::sub(pb, camera.gridPosition);
    const float rl = MesherJobs::length(r);
    const float s = rl > 0.0f ? std::fabs(at(r, params.gridUpAxis)) / rl : 0.0f;
    // s is the sine of the view ray's angle to the level plane, so flat views tolerate wider
    // edges: with m = 0.5 the limit is 0.65 looking straight down (s = 1) and 1.3 at s = 0.25.
    const float xLimit = 1.3f * (s > 0.001f ? std::min(m / std::sqrt(s), 2.0f) : m);
    const KyxModifiableMesh::Vertex& vertex = mesh.vertices[b];
    for (int t = 0; ok && t < vertex.triCount; ++t) {
      const int32_t tri = vertex.tris[t];
      const int32_t* corners = mesh.triangles[tri].v;
      // The search for the opposite corner further down needs three distinct corners; with a
      // repeated one it could run past the third.
      if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) continue;
      for (int kk = 0; ok && kk < 3; ++kk) {
        const int32_t I = corners[kk];
        if (I >= b) continue;
        int local = -1;
        // Triangles sharing the edge must reuse one midpoint vertex, or the surface would no
        // longer be connected there.
        for (int i = 0; i < mapFrom.count && local < 0; ++i)
          if (mapFrom[i] == I) local = mapTo[i];
        if (local < 0) {
          const MesherCamera::Projection qi = camera.projectPoint(MesherJobs::position(mesh, I));
          // An endpoint off the image, even infinitely far, may still cause a split because b
          // itself is visible. A negative depth rules it out.
          const bool outside = !(qi.x >= 0.0f && qi.x <= w && qi.y >= 0.0f && qi.y <= h);
          const bool split = qi.depth >= 0.0f && (outside || finite(qi.x + qi.y + qi.depth)) &&
                             (std::fabs(qi.x - q.x) > xLimit || std::fabs(qi.y - q.y) > yLimit);
          if (!split) continue;
          local = int(bases.count);
          // Averages undisplaced positions, since the displacement is evaluated afresh at the
          // midpoint and would otherwise be counted twice.
          const Vector base =
              VectorOps::scale(VectorOps::add(mesh.basePositions[I], mesh.basePositions[b]), 0.5f);
          float filter = -1.0f;
          if (params.oceanMode) {
            const MesherCamera::Projection qa = camera.projectPoint(base);
            filter = oceanSampleSpacing(params, qa.x, qa.y);
          }
          ok = bases.append(base) && filters.append(filter) && mapFrom.append(I) && mapTo.append(local);
          if (ok && newNormals) {
            bool unit;
            ok = normals.append(MesherJobs::normalised(
                VectorOps::add(MesherJobs::normalOf(mesh, I), MesherJobs::normalOf(mesh, b)), unit));
          }
          if (!ok) break;
        }
        int e = 0;
        while (corners[e] == b || corners[e] == I) ++e;
        int32_t& entry = edgeMidpoints[3 * int64_t(tri) + e];
        // Each entry is recorded once, because the final loop adds this job's base to every
        // recorded entry.
        if (entry == -1) ok = written.append(3 * int64_t(tri) + e);
        entry = local;
      }
    }
  }
  KyxArray<Vector, int64_t> displaced;
  if (!ok || !displaced.setSize(bases.count, nullptr, true)) {
    fail();
  } else {
    for (int64_t i = 0; i < bases.count; ++i) {
      const Vector d = params.getDisplacement(params.worldUpAxis, bases[i], filters[i], job->index);
      Vector pos = bases[i];
      // With monochrome displacement only d.y counts, as a height along the up axis for the ocean
      // and along the averaged normal otherwise. normals is filled only in that last case.
      if (!params.monochromeDisplacement) {
        pos = VectorOps::add(pos, d);
      } else if (params.oceanMode) {
        at(pos, params.gridUpAxis) += d.y;
      } else {
        pos = VectorOps::add(pos, VectorOps::scale(normals[i], d.y));
      }
      displaced[i] = pos;
    }
  }

  if (barrier()) return;
  int64_t base = 0;
  if (job->waitTurn()) return;
  // Taking turns gives each job its own contiguous range. With 1000 old vertices, a first job with
  // 30 midpoints gets 1000 to 1029 and the next starts at 1030.
  base = subdivCount;
  subdivCount += bases.count;
  job->passTurn();
  if (barrier()) return;
  // The total is final only after every turn, and resizing may move the arrays, so barriers stand
  // on both sides of it.
  if (job->index == 0) {
    if (!mesh.vertices.setSize(subdivCount, nullptr, true) ||
        !mesh.basePositions.setSize(subdivCount, nullptr, true))
      fail();
  }
  if (barrier()) return;
  for (int64_t i = 0; i < bases.count; ++i) {
    KyxModifiableMesh::Vertex& v = mesh.vertices[base + i];
    MesherJobs::store(v.pos, displaced[i]);
    if (newNormals) MesherJobs::store(v.normal, normals[i]);
    v.filterSize = filters[i];
    mesh.basePositions[base + i] = bases[i];
  }
  // Turns local midpoint numbers into mesh vertex indices.
  for (int64_t i = 0; i < written.count; ++i) edgeMidpoints[written[i]] += int32_t(base);
}

// Cuts each triangle by its number of split edges, reusing its slot for one piece and keeping the
// winding. False means either a failure or that nothing was split.
bool Mesher::splitTriangles(KyxModifiableMesh& mesh) {
  const int64_t triangleCount = mesh.triangles.count;
  KyxArray<KyxModifiableMesh::Triangle, int64_t> added;
  // Each split edge adds one triangle on each side, hence two per new vertex on an ordinary
  // surface.
  added.reserve(2 * (mesh.vertices.count - subdivBaseCount) + 100, true);
  bool ok = edgeMidpoints.count >= 3 * triangleCount;
  auto push = [&](int32_t a, int32_t b, int32_t c) {
    if (!added.append({{a, b, c}})) ok = false;
  };
  auto d2 = [&mesh](int32_t a, int32_t b) {
    const Vector e = VectorOps::sub(mesh.basePositions[a], mesh.basePositions[b]);
    return VectorOps::dot(e, e);
  };
  for (int64_t t = 0; ok && t < triangleCount; ++t) {
    int32_t* p = mesh.triangles[t].v;
    const int32_t* r = edgeMidpoints.data + 3 * t;
    const int splits = int(r[0] >= 0) + int(r[1] >= 0) + int(r[2] >= 0);
    if (splits == 1) {
      // For k = 0 the midpoint m lies between p1 and p2, giving (m, p0, p1) and, in place, (p0, m,
      // p2).
      const int k = r[0] >= 0 ? 0 : r[1] >= 0 ? 1 : 2;
      push(r[k], p[k], p[(k + 1) % 3]);
      p[(k + 1) % 3] = r[k];
    } else if (splits == 2) {
      const int u = r[0] < 0 ? 0 : r[1] < 0 ? 1 : 2;
      const int a = (u + 1) % 3, c = (u + 2) % 3;
      // Edge a-c is whole, so cutting off corner u leaves a quad. It is divided along its shorter
      // diagonal, measured between undisplaced positions.
      const int B = d2(p[c], r[c]) > d2(p[a], r[a]) ? a : c;
      const int32_t ra = r[a], rc = r[c], pu = p[u], rb = r[B];
      push(p[B], ra, rc);
      push(rc, ra, pu);
      p[u] = rb;
    } else if (splits == 3) {
      // Three corner triangles are pushed before the slot becomes the middle one, as the pushes
      // still read the old corners.
      push(p[0], r[2], r[1]);
      push(p[1], r[0], r[2]);
      push(p[2], r[1], r[0]);
      p[0] = r[0];
      p[1] = r[1];
      p[2] = r[2];
    }
  }
  edgeMidpoints.freeMem();
  if (!ok) {
    logMessage(2, "Out of memory during mesh subdivision!\n");
    return false;
  }
  if (added.count == 0) return false;
  if (!mesh.triangles.setSize(triangleCount + added.count, nullptr, true)) {
    mesh.releaseVertexData();
    return false;
  }
  memcpy(static_cast<void*>(mesh.triangles.data + triangleCount), added.data,
         size_t(added.count) * sizeof(KyxModifiableMesh::Triangle));
  // The new vertices have no triangle lists yet and the old lists are outdated; the next pass
  // finds its edges through them.
  if (!mesh.buildVertexTriangles()) {
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
    return false;
  }
  return true;
}

// Sets tag from how far the footprint exceeds the vertex's area, taken as half the length of its
// unnormalised normal. Tag is 0 if the area is no smaller, and 100 if the plane is missed.
void Mesher::passLimitJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  const MesherParams& params = *args.params;
  const MesherCamera& camera = *params.camera.object;
  for (int64_t i = job->begin; i < job->end; ++i) {
    KyxModifiableMesh::Vertex& v = mesh.vertices[i];
    v.tag = 0;
    const float a = MesherJobs::length(MesherJobs::normalOf(mesh, i)) / 2.0f;
    if (a >= 6.283185f) continue;
    const MesherCamera::Projection q = camera.projectPoint(MesherJobs::position(mesh, i));
    Vector f3[3];
    if (!footprint(camera, params, q.x, q.y, f3)) {
      v.tag = 100;
      continue;
    }
    const float f = MesherJobs::length(VectorOps::sub(f3[0], f3[1])) *
                    MesherJobs::length(VectorOps::sub(f3[0], f3[2])) * params.detailScale *
                    params.detailScale * 3.1415925f;
    if (a >= f) continue;
    // With f = 2 and a = 0.5 the tag is 20. A zero area divides to infinity and lands on the cap.
    const float t = 5.0f * f / a;
    v.tag = t >= 100.0f ? 100 : int32_t(t);
  }
}

// Gives two points at right angles in the level plane, ten average wave heights away, and the
// point itself last. This order makes the cross product in normalDetailJob point along the
// positive up axis on flat water.
void Mesher::detailSamplePoints(const MesherParams& params, const Vector& point, Vector* out) {
  const MesherCamera& camera = *params.camera.object;
  Vector u = {0, 0, 0};
  at(u, params.gridUpAxis) = 1.0f;
  Vector t1 = VectorOps::cross(u, camera.gridDirection);
  // Looking straight up or down, the view direction is parallel to u and the cross product
  // vanishes, so the camera's up vector supplies the sideways direction.
  if (VectorOps::dot(t1, t1) < 0.001f) t1 = VectorOps::cross(camera.gridUp, u);
  const Vector t2 = VectorOps::cross(t1, u);
  const float reach = 10.0f * avgWaveHeight;
  out[0] = VectorOps::add(point, VectorOps::scale(t2, reach / MesherJobs::length(t2)));
  out[1] = VectorOps::add(point, VectorOps::scale(t1, reach / MesherJobs::length(t1)));
  out[2] = point;
}

void Mesher::displaceSamplePoints(MesherParams& params, Vector* points, int groupCount, int jobIndex) {
  Vector moved[3];
  for (int g = 0; g < groupCount; ++g) {
    for (int k = 0; k < 3; ++k) moved[k] = points[3 * g + k];
    // The call replaces the positions in moved with displacements, which is why points are copied
    // first and added to afterwards.
    params.getDisplacements(params.worldUpAxis, moved, nullptr, 3, jobIndex);
    for (int k = 0; k < 3; ++k) {
      Vector& p = points[3 * g + k];
      if (params.monochromeDisplacement) {
        at(p, params.gridUpAxis) += moved[k].y;
      } else {
        p = VectorOps::add(p, moved[k]);
      }
    }
  }
}

// Blends in a normal taken from widely spaced wave samples. Each break keeps the vertex's own
// normal, which is still normalised below.
void Mesher::normalDetailJob(Job* job) {
  const MeshArgs& args = *static_cast<MeshArgs*>(buildArgs);
  KyxModifiableMesh& mesh = *args.mesh;
  MesherParams& params = *args.params;
  if (params.oceanHorizonRoughness <= 0.0f) return;
  const MesherCamera& camera = *params.camera.object;
  Vector fallback = {0, 0, 0};
  at(fallback, params.gridUpAxis) = params.borderInsideBelow ? 1.0f : -1.0f;
  const float scale = params.detailScale;
  const float A = avgWaveHeight * avgWaveHeight;
  int bad = 0;
  for (int64_t i = job->begin; i < job->end; ++i) {
    KyxModifiableMesh::Vertex& v = mesh.vertices[i];
    Vector n = MesherJobs::normalOf(mesh, i);
    const Vector b = i < mesh.basePositions.count ? mesh.basePositions[i] : MesherJobs::position(mesh, i);
    do {
      const MesherCamera::Projection q = camera.projectPoint(b);
      // Snaps to the sample grid, so 10.3 becomes 10.25 at scale 0.25 and vertices in one cell
      // share a footprint.
      const float x = std::round(q.x / scale) * scale, y = std::round(q.y / scale) * scale;
      Vector f3[3];
      if (!footprint(camera, params, x, y, f3)) break;
      const float l1 = MesherJobs::length(VectorOps::sub(f3[0], f3[1]));
      const float l2 = MesherJobs::length(VectorOps::sub(f3[0], f3[2]));
      const float R = l1 * l2 * scale * scale;
      if (!(R > A && A > 0.0f)) break;
      // Fades with distance from the footprint point: with (l1 + l2) * scale = 2, a distance of 5
      // gives 0.75 and 20 gives 0.
      const float w = std::clamp(
          1.0f - 0.1f / ((l1 + l2) * scale) * MesherJobs::length(VectorOps::sub(b, f3[0])), 0.0f, 1.0f);
      if (w == 0.0f) break;
      const Vector c = std::fabs(f3[0].z - b.z) > 1e-4f ? f3[0] : b;
      Vector s[3];
      detailSamplePoints(params, c, s);
      displaceSamplePoints(params, s, 1, job->index);
      bool ok;
      const Vector d = MesherJobs::normalised(
          VectorOps::cross(VectorOps::sub(s[0], s[2]), VectorOps::sub(s[1], s[2])), ok);
      // The share grows with the footprint: A = 1 and R = 4 give 0.5 before w and the roughness
      // are applied.
      const float f = (1.0f - std::sqrt(std::min(A / R, 1.0f))) * w * params.oceanHorizonRoughness;
      const Vector blended = VectorOps::add(VectorOps::scale(n, 1.0f - f), VectorOps::scale(d, f));
      const Vector toCamera = VectorOps::sub(camera.gridPosition, MesherJobs::position(mesh, i));
      // A blend that would flip the normal between facing the camera and facing away is dropped.
      if ((VectorOps::dot(toCamera, n) > 0.0f) == (VectorOps::dot(toCamera, blended) > 0.0f)) n = blended;
    } while (false);
    float len;
    if (MesherJobs::normalisable(n, len)) {
      n = VectorOps::scale(n, 1.0f / len);
    } else {
      n = fallback;
      ++bad;
    }
    MesherJobs::store(v.normal, n);
  }
  if (bad > 0) logMessage(2, "Build Mesh: Bad normals: %d\n", bad);
}
