// The ocean extension: the liquid surface built inside one or more grids is continued as a flat ocean that
// fills the rendered image up to the horizon. Camera rays of pixel rows are intersected with the ocean plane
// and tessellated row by row; whatever falls into a grid is left out, the grid surface is flattened toward
// the ocean level near the grid's sides, and the extension is sewn to the open border of the grid surface.
// Runs on the calling thread; its cost is bounded by the image size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "kyxutils/Log.h"
#include "sim/mesher/MesherJobArgs.h"

using KYXUtils::KyxArray;
using KYXUtils::logMessage;
using LmUtils::Transform;
using LmUtils::Vector;
namespace VectorOps = KYXUtils::VectorOps;
using VectorOps::at;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kToFlatten = 1 << 30;
constexpr int32_t kFlattened = int32_t(0x80000000u);
constexpr int kMaxLoopSteps = 1000000;

// One sample of a pixel row: the mesh vertex (-2 undecided, -1 none: the point lies in a grid), its column
// and its point on the ocean plane in the first grid's cells.
struct ScanVertexData {
  int32_t vertex;
  float u;
  float pos[3];
};

inline Vector posOf(const ScanVertexData& s) {
  return {s.pos[0], s.pos[1], s.pos[2]};
}

inline float horizontalDistanceSq(const Vector& p, const Vector& q, int ignoredAxis) {
  float d = 0.0f;
  for (int i = 0; i < 3; ++i) {
    if (i == ignoredAxis) continue;
    const float e = at(p, i) - at(q, i);
    d += e * e;
  }
  return d;
}

// Whether the segment p0-p1 meets the box [lo, hi] on the two axes: the slab intervals of the segment
// parameter within [0, 1] overlap.
bool segmentMeetsBox(const Vector& p0, const Vector& p1, const int* axes, const float* lo, const float* hi) {
  float t0 = 0.0f, t1 = 1.0f;
  for (int k = 0; k < 2; ++k) {
    const float a = at(p0, axes[k]), d = at(p1, axes[k]) - a;
    if (d == 0.0f) {
      if (a < lo[k] || a > hi[k]) return false;
      continue;
    }
    float s0 = (lo[k] - a) / d, s1 = (hi[k] - a) / d;
    if (s0 > s1) std::swap(s0, s1);
    t0 = std::max(t0, s0);
    t1 = std::min(t1, s1);
  }
  return t0 <= t1 * 1.000001f;
}

// The horizontal axes of a container: the two other than its up axis.
inline void horizontalAxes(const MesherParams& p, int* axes) {
  axes[0] = (p.gridUpAxis + 1) % 3;
  axes[1] = (p.gridUpAxis + 2) % 3;
}

inline Transform firstToContainer(MesherParams** params, int j) {
  return mesherTransformProduct(params[0]->gridToWorld, params[j]->worldToGrid);
}

}  // namespace

MesherCamera::Projection Mesher::displacedProjection(MesherParams& params, const Vector& point) {
  Vector d = point;
  params.getDisplacements(params.worldUpAxis, &d, nullptr, 1, 0);
  if (params.monochromeDisplacement) {
    const float keep = at(d, params.gridUpAxis);
    d = {0, 0, 0};
    at(d, params.gridUpAxis) = keep;
  }
  return params.camera.object->projectPoint(VectorOps::add(point, d));
}

void Mesher::displaceAndProjectPoints(MesherParams& params, Vector* out, const Vector* points, int count) {
  for (int i = 0; i < count; ++i) {
    const MesherCamera::Projection p = displacedProjection(params, points[i]);
    out[i] = {p.x, p.y, p.depth};
  }
}

bool Mesher::isOutsideAllGrids(const Vector& point, MesherParams** params, int n) {
  const int b = (params[0]->gridUpAxis + 1) % 3, c = (params[0]->gridUpAxis + 2) % 3;
  const Vector world = VectorOps::transformPoint(params[0]->gridToWorld, point);
  for (int j = 0; j < n; ++j) {
    const Vector q = VectorOps::transformPoint(params[j]->worldToGrid, world);
    const float sb = float(params[j]->gridSize[b]), sc = float(params[j]->gridSize[c]);
    if (at(q, b) >= -2.0f && at(q, b) <= sb + 1.0f && at(q, c) >= -2.0f && at(q, c) <= sc + 1.0f)
      return false;
  }
  return true;
}

bool Mesher::isInsideAnyGrid(const Vector& point, MesherParams** params, int n) {
  const Vector world = VectorOps::transformPoint(params[0]->gridToWorld, point);
  for (int j = 0; j < n; ++j) {
    const Vector q = VectorOps::transformPoint(params[j]->worldToGrid, world);
    int axes[2];
    horizontalAxes(*params[j], axes);
    bool inside = true;
    for (int k = 0; k < 2 && inside; ++k)
      inside = at(q, axes[k]) > 0.0f && at(q, axes[k]) < float(params[j]->gridSize[axes[k]] - 1);
    if (inside) return true;
  }
  return false;
}

float Mesher::oceanSampleSpacing(MesherParams& params, float u, float v) {
  const MesherCamera& camera = *params.camera.object;
  Vector p0, p1, p2;
  const float level = params.oceanLevelCells;
  const int axis = params.gridUpAxis;
  if (!camera.intersectPixelRayWithPlane(u, v, level, axis, p0) ||
      !camera.intersectPixelRayWithPlane(u + 1.0f, v, level, axis, p1) ||
      !camera.intersectPixelRayWithPlane(u, v + 1.0f, level, axis, p2))
    return -1.0f;
  return std::min(MesherJobs::length(VectorOps::sub(p1, p0)), MesherJobs::length(VectorOps::sub(p2, p0)));
}

bool Mesher::flattenTransitionVertex(KyxModifiableMesh& mesh, int vertex, float width, float level,
                                     const int* axes, const int32_t* gridSize, bool seed) {
  KyxModifiableMesh::Vertex& v = mesh.vertices[vertex];
  bool marked = false;
  if (seed && !(v.tag & kToFlatten)) {
    v.tag |= kToFlatten;
    marked = true;
  }
  if (!(v.tag & kToFlatten) || (v.tag & kFlattened)) return marked;
  const int a = axes[0], b = axes[1], c = axes[2];
  const float d = std::min(
      {width + 1.0f, v.pos[b], v.pos[c], float(gridSize[b]) - v.pos[b], float(gridSize[c]) - v.pos[c]});
  if (!(d > -100.0f && d < width)) return marked;
  v.tag |= kFlattened;
  const float s = std::min(1.0f, 1.0f - d / width);
  const float old = v.pos[a];
  v.pos[a] = old + (3.0f - 2.0f * s) * s * s * (level - old);
  for (int i = 0; i < v.triCount; ++i) {
    const KyxModifiableMesh::Triangle& tri = mesh.triangles[v.tris[i]];
    const int k = tri.v[0] == vertex ? 1 : tri.v[1] == vertex ? 2 : 0;
    KyxModifiableMesh::Vertex& next = mesh.vertices[tri.v[k]];
    if (!(next.tag & kToFlatten)) {
      next.tag |= kToFlatten;
      marked = true;
    }
  }
  return marked;
}

int Mesher::nearestLoopVertex(const KyxModifiableMesh& mesh, int start, const KyxArray<int, int>& loop,
                              int vertex, int ignoredAxis) {
  if (loop.count <= start) return -1;
  const Vector p = MesherJobs::position(mesh, vertex);
  int best = loop[start];
  float bestDistance = horizontalDistanceSq(MesherJobs::position(mesh, best), p, ignoredAxis);
  for (int i = start + 1; i < loop.count; ++i) {
    const int candidate = loop[i];
    if (mesh.vertices[candidate].tag == -1) continue;
    const float d = horizontalDistanceSq(MesherJobs::position(mesh, candidate), p, ignoredAxis);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

void Mesher::mergeMeshes(KyxModifiableMesh** meshes, MesherParams** params, int n, bool withBasePositions) {
  if (n < 2) return;
  KyxModifiableMesh& first = *meshes[0];
  int64_t vertexTotal = 0, triangleTotal = 0;
  for (int j = 0; j < n; ++j) {
    vertexTotal += meshes[j]->vertices.count;
    triangleTotal += meshes[j]->triangles.count;
  }
  if (vertexTotal == 0) return;
  int64_t vertexBase = first.vertices.count, triangleBase = first.triangles.count;
  if (!first.vertices.setSize(vertexTotal, nullptr, true) ||
      !first.triangles.setSize(triangleTotal, nullptr, true) ||
      (withBasePositions && !first.basePositions.setSize(vertexTotal, nullptr, true))) {
    logMessage(2, "Out of memory during ocean extend!\n");
    first.triangles.freeMem();
    first.releaseVertexData();
    return;
  }
  for (int j = 1; j < n; ++j) {
    KyxModifiableMesh& mesh = *meshes[j];
    // Container j's cells to the first's.
    const Transform toFirst = mesherTransformProduct(params[j]->gridToWorld, params[0]->worldToGrid);
    LmUtils::Matrix inverse = toFirst.matrix;
    inverse.makeInverse();
    const Vector* r = toFirst.matrix.col;
    const double det = double(r[0].x) * (double(r[1].y) * r[2].z - double(r[1].z) * r[2].y) -
                       double(r[0].y) * (double(r[1].x) * r[2].z - double(r[1].z) * r[2].x) +
                       double(r[0].z) * (double(r[1].x) * r[2].y - double(r[1].y) * r[2].x);
    // Normals go through the cofactor matrix (the inverse transposed, times the determinant), negated for a
    // mirroring mapping so that they keep their side.
    Transform normals;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        at(normals.matrix.col[i], k) = float(double(at(inverse.col[k], i)) * std::fabs(det));
    normals.offset = {0, 0, 0};
    const float filterScale = MesherJobs::length(r[0]);
    for (int64_t v = 0; v < mesh.vertices.count; ++v) {
      KyxModifiableMesh::Vertex out = mesh.vertices[v];
      out.tris = nullptr;
      MesherJobs::store(out.pos, VectorOps::transformPoint(toFirst, MesherJobs::position(mesh, v)));
      MesherJobs::store(out.normal, VectorOps::transformVector(normals, MesherJobs::normalOf(mesh, v)));
      out.filterSize *= filterScale;
      first.vertices[vertexBase + v] = out;
      if (withBasePositions)
        first.basePositions[vertexBase + v] = v < mesh.basePositions.count
                                                  ? VectorOps::transformPoint(toFirst, mesh.basePositions[v])
                                                  : MesherJobs::position(mesh, v);
    }
    for (int64_t t2 = 0; t2 < mesh.triangles.count; ++t2) {
      KyxModifiableMesh::Triangle tri = mesh.triangles[t2];
      for (int k = 0; k < 3; ++k) tri.v[k] += int32_t(vertexBase);
      first.triangles[triangleBase + t2] = tri;
    }
    vertexBase += mesh.vertices.count;
    triangleBase += mesh.triangles.count;
  }
  if (!first.buildVertexTriangles()) {
    first.triangles.freeMem();
    first.releaseVertexData();
  }
}

void Mesher::extendRowSide(MesherParams** params, int n, int maxSteps, float step, float v, int width,
                           float& u) {
  MesherParams& p0 = *params[0];
  const MesherCamera& camera = *p0.camera.object;
  int grace = 0;
  for (int i = 0; i < maxSteps; ++i) {
    Vector hit;
    if (!camera.intersectPixelRayWithPlane(u, v, p0.oceanLevelCells, p0.gridUpAxis, hit)) break;
    const float px = displacedProjection(p0, hit).x;
    const bool left = step > 0 ? px > float(width) : px < -1.0f;
    if (left) {
      if (i == 0) break;
      if (isOutsideAllGrids(hit, params, n) || isInsideAnyGrid(hit, params, n)) {
        if (grace < 1) break;
        --grace;
      } else {
        grace = 2;
      }
    }
    u += step;
    if (i == maxSteps - 1)
      logMessage(1,
                 step > 0 ? "Build Mesh: Ocean right extension reached the max extra pixels: %d\n"
                          : "Build Mesh: Ocean left extension reached the max extra pixels: %d\n",
                 maxSteps);
  }
}

namespace {

// The state of one extension: its own vertices and triangles before they join the first mesh.
struct Extension {
  Mesher* mesher;
  MesherParams** params;
  int n;
  KyxModifiableMesh* mesh;
  int a;
  int64_t base;
  KyxArray<KyxModifiableMesh::Vertex, int64_t> vertices;
  KyxArray<KyxModifiableMesh::Triangle, int64_t> triangles;
  // 0 undecided, 1 keep the made order, -1 swap the last two corners.
  int rowOrder = 0;
  bool failed = false;
  // The directed edges of the triangles made since the vertex lists were last built (while trackEdges).
  bool trackEdges = false;
  std::unordered_set<uint64_t> madeEdges;

  // The tag of vertex i of the merged mesh or of the extension.
  int32_t& tag(int64_t i) { return i < base ? mesh->vertices[i].tag : vertices[i - base].tag; }
  Vector point(int64_t i) {
    const float* p = i < base ? mesh->vertices[i].pos : vertices[i - base].pos;
    return {p[0], p[1], p[2]};
  }

  // Whether a triangle's edges meet any container's grid box ([-1.1, size + 0.1] on its horizontal axes).
  bool meetsAnyGrid(const Vector* corners) {
    const Vector world[3] = {VectorOps::transformPoint(params[0]->gridToWorld, corners[0]),
                             VectorOps::transformPoint(params[0]->gridToWorld, corners[1]),
                             VectorOps::transformPoint(params[0]->gridToWorld, corners[2])};
    for (int j = 0; j < n; ++j) {
      int axes[2];
      horizontalAxes(*params[j], axes);
      const float lo[2] = {-1.1f, -1.1f};
      const float hi[2] = {float(params[j]->gridSize[axes[0]]) + 0.1f,
                           float(params[j]->gridSize[axes[1]]) + 0.1f};
      Vector q[3];
      for (int k = 0; k < 3; ++k) q[k] = VectorOps::transformPoint(params[j]->worldToGrid, world[k]);
      for (int k = 0; k < 3; ++k)
        if (segmentMeetsBox(q[k], q[(k + 1) % 3], axes, lo, hi)) return true;
    }
    return false;
  }

  // Whether the order (p0, p1, p2) has the wanted side: the normal's component on the up axis is positive
  // exactly when the first container's border is inside below the level.
  bool wantedOrder(const Vector& p0, const Vector& p1, const Vector& p2) {
    const Vector nrm = VectorOps::cross(VectorOps::sub(p1, p0), VectorOps::sub(p2, p0));
    return (at(nrm, a) > 0.0f) == bool(params[0]->borderInsideBelow);
  }

  bool append(int32_t v0, int32_t v1, int32_t v2) {
    KyxModifiableMesh::Triangle* t = triangles.append();
    if (t == nullptr) {
      failed = true;
      return false;
    }
    *t = {{v0, v1, v2}};
    if (trackEdges) {
      madeEdges.insert(edgeKey(v0, v1));
      madeEdges.insert(edgeKey(v1, v2));
      madeEdges.insert(edgeKey(v2, v0));
    }
    return true;
  }

  static uint64_t edgeKey(int32_t from, int32_t to) { return uint64_t(uint32_t(from)) << 32 | uint32_t(to); }

  // Whether a triangle of the mesh (as its vertex lists know it) or one made since uses the edge from -> to
  // in this direction.
  bool usesDirectedEdge(int32_t from, int32_t to) {
    if (madeEdges.count(edgeKey(from, to)) != 0) return true;
    const KyxModifiableMesh::Vertex& v = mesh->vertices[from];
    for (int i = 0; i < v.triCount; ++i) {
      const KyxModifiableMesh::Triangle& t = mesh->triangles[v.tris[i]];
      for (int k = 0; k < 3; ++k)
        if (t.v[k] == from && t.v[(k + 1) % 3] == to) return true;
    }
    return false;
  }

  // Whether the triangle (v0, v1, v2), in the order of the orientation rule, would share an edge in the same
  // direction with a triangle there is: it would lie on that triangle instead of beside it.
  bool foldsOver(int32_t v0, int32_t v1, int32_t v2) {
    if (!wantedOrder(point(v0), point(v1), point(v2))) std::swap(v1, v2);
    return usesDirectedEdge(v0, v1) || usesDirectedEdge(v1, v2) || usesDirectedEdge(v2, v0);
  }

  // A row triangle over three samples; spacing is the filter size of the current sample.
  void makeRowTriangle(ScanVertexData* s0, ScanVertexData* s1, ScanVertexData* s2, float spacing) {
    ScanVertexData* corners[3] = {s0, s1, s2};
    for (ScanVertexData* s : corners) {
      if (s->vertex != -2) continue;
      if (mesher->isOutsideAllGrids(posOf(*s), params, n)) {
        KyxModifiableMesh::Vertex* v = vertices.append();
        if (v == nullptr) {
          failed = true;
          return;
        }
        MesherJobs::store(v->pos, posOf(*s));
        v->normal[0] = v->normal[1] = v->normal[2] = 0.0f;
        v->tag = -1;
        v->filterSize = spacing;
        s->vertex = int32_t(base + vertices.count - 1);
      } else {
        s->vertex = -1;
      }
    }
    if (s0->vertex < 0 || s1->vertex < 0 || s2->vertex < 0) {
      for (ScanVertexData* s : corners)
        if (s->vertex >= 0) tag(s->vertex) = 1;
      return;
    }
    const Vector p[3] = {posOf(*s0), posOf(*s1), posOf(*s2)};
    if (meetsAnyGrid(p)) {
      for (ScanVertexData* s : corners) tag(s->vertex) = 1;
      return;
    }
    if (rowOrder == 0) rowOrder = wantedOrder(p[0], p[1], p[2]) ? 1 : -1;
    if (rowOrder > 0) {
      append(s0->vertex, s1->vertex, s2->vertex);
    } else {
      append(s0->vertex, s2->vertex, s1->vertex);
    }
  }

  // Whether a triangle over these three vertices exists already, in the mesh (as its vertex lists know it)
  // or among the triangles made since.
  bool exists(int32_t v0, int32_t v1, int32_t v2) {
    auto same = [&](const KyxModifiableMesh::Triangle& t) {
      auto has = [&t](int32_t v) { return t.v[0] == v || t.v[1] == v || t.v[2] == v; };
      return has(v0) && has(v1) && has(v2);
    };
    const KyxModifiableMesh::Vertex& first = mesh->vertices[v0];
    for (int i = 0; i < first.triCount; ++i)
      if (same(mesh->triangles[first.tris[i]])) return true;
    for (const KyxModifiableMesh::Triangle& t : triangles)
      if (same(t)) return true;
    return false;
  }

  // Appends the triangle (v0, v1, v2) in the order of the orientation rule for itself.
  bool appendOriented(int32_t v0, int32_t v1, int32_t v2) {
    if (wantedOrder(point(v0), point(v1), point(v2))) return append(v0, v1, v2);
    return append(v0, v2, v1);
  }
};

}  // namespace

bool Mesher::extendOcean(KyxModifiableMesh** meshes, MesherParams** params, int n) {
  if (n <= 0) return true;
  Clock::time_point mark = Clock::now();
  auto seconds = [&mark]() {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
  };
  MesherParams& p0 = *params[0];
  const MesherCamera* camera = p0.camera.object;
  if (camera == nullptr) {
    logMessage(1, "Build Mesh: no camera for the ocean extension!\n");
    return true;
  }
  const int a = p0.gridUpAxis, b = (a + 1) % 3, c = (a + 2) % 3;
  const int axes[3] = {a, b, c};

  // One ocean level for all containers, the first one's.
  {
    Vector level = {0, 0, 0};
    at(level, a) = p0.oceanLevelCells;
    const Vector world = VectorOps::transformPoint(p0.gridToWorld, level);
    for (int i = 0; i < n; ++i) {
      const float cells = at(VectorOps::transformPoint(params[i]->worldToGrid, world), a);
      params[i]->oceanLevelCells = cells;
      params[i]->oceanLevel = cells / float(params[i]->gridSize[a]) * 100.0f;
    }
  }

  auto outOfMemory = [&]() {
    logMessage(2, "Out of memory during ocean extend!\n");
    return false;
  };

  // Connected components.
  KyxArray<int32_t, int64_t> stack;
  stack.reserve(2000000, true);
  for (int i = 0; i < n; ++i) {
    KyxModifiableMesh& mesh = *meshes[i];
    for (auto& v : mesh.vertices) v.tag = -1;
    int32_t component = 0;
    for (int64_t s = 0; s < mesh.vertices.count; ++s) {
      if (mesh.vertices[s].tag != -1) continue;
      mesh.vertices[s].tag = component;
      if (!stack.append(int32_t(s))) return outOfMemory();
      while (stack.count > 0) {
        const int32_t v = stack[--stack.count];
        const KyxModifiableMesh::Vertex& vertex = mesh.vertices[v];
        for (int t = 0; t < vertex.triCount; ++t)
          for (int k = 0; k < 3; ++k) {
            const int32_t u = mesh.triangles[vertex.tris[t]].v[k];
            if (mesh.vertices[u].tag != -1) continue;
            mesh.vertices[u].tag = component;
            if (!stack.append(u)) return outOfMemory();
          }
      }
      ++component;
    }
  }
  stack.freeMem();

  // One border loop per mesh: the one through its first border vertex.
  KyxArray<KyxArray<int, int>, int, 0, 0> loops;
  if (!loops.setSize(n)) return outOfMemory();
  bool anyLoop = false;
  for (int i = 0; i < n; ++i) {
    KyxModifiableMesh& mesh = *meshes[i];
    int32_t ends[36];
    int64_t start = 0;
    while (start < mesh.vertices.count && mesh.borderNeighbours(int(start), ends) == 0) ++start;
    if (start == mesh.vertices.count) continue;
    int previous = int(start), current = ends[0];
    if (!loops[i].append(int(start))) return outOfMemory();
    if (mesh.borderNeighbours(int(start), ends) != 2) {
      logMessage(2, "Build Mesh: Border edge!=2 v:%d\n", int(start));
      return false;
    }
    for (int64_t steps = 0; current != start; ++steps) {
      if (mesh.borderNeighbours(current, ends) != 2 || steps > mesh.vertices.count) {
        logMessage(2, "Build Mesh: Border edge!=2 v:%d\n", int(start));
        return false;
      }
      if (!loops[i].append(current)) return outOfMemory();
      const int next = ends[0] == previous ? ends[1] : ends[0];
      previous = current;
      current = next;
    }
    anyLoop = true;
  }
  if (!anyLoop) return true;

  // The grid surfaces flatten toward the ocean level near the grids' sides.
  for (int i = 0; i < n; ++i) {
    KyxModifiableMesh& mesh = *meshes[i];
    const MesherParams& p = *params[i];
    const float width = float(std::min(p.gridSize[b], p.gridSize[c])) * p.oceanTransitionZone;
    const float level = p.oceanLevelCells;
    for (int v : loops[i]) flattenTransitionVertex(mesh, v, width, level, axes, p.gridSize, true);
    const int sweeps = int(std::floor(3.0f * width + 1.0f));
    for (int s = 0; s < sweeps; ++s) {
      bool marked = false;
      for (int64_t v = 0; v < mesh.vertices.count; ++v)
        marked = flattenTransitionVertex(mesh, int(v), width, level, axes, p.gridSize, false) || marked;
      if (!marked) break;
    }
  }

  const int w = camera->width, h = camera->height;
  const float m = p0.oceanExtraMargin;
  const float level = p0.oceanLevelCells;

  // The first row: above the image while the displaced ocean still reaches into it.
  float firstRow = -1.0f;
  {
    const int budget = int(std::floor(float(h) + float(h) * m));
    int used = 0;
    float v = -1.0f;
    while (budget >= 1) {
      if (used >= budget) {
        logMessage(1, "Build Mesh: Ocean top extension reached the max extra pixels: %d\n", budget);
        break;
      }
      ++used;
      bool needed = false;
      for (int u = 0; u < w && !needed; ++u) {
        Vector hit;
        if (!camera->intersectPixelRayWithPlane(float(u), v, level, a, hit)) break;
        needed = displacedProjection(p0, hit).y > 0.0f;
      }
      if (!needed && v < -float(h) * m) break;
      v -= 1.0f;
    }
    if (budget >= 1) firstRow = v;
  }

  // The merged mesh: loops of later meshes follow the vertices of the meshes before them.
  {
    int64_t offset = 0;
    for (int i = 0; i < n; ++i) {
      for (int& v : loops[i]) v += int(offset);
      offset += meshes[i]->vertices.count;
    }
  }
  mergeMeshes(meshes, params, n, false);
  for (int i = 1; i < n; ++i) {
    meshes[i]->triangles.freeMem();
    meshes[i]->releaseVertexData();
  }
  KyxModifiableMesh& mesh = *meshes[0];
  if (n > 1 && mesh.vertices.count == 0) return false;

  Extension ext;
  ext.mesher = this;
  ext.params = params;
  ext.n = n;
  ext.mesh = &mesh;
  ext.a = a;
  ext.base = mesh.vertices.count;
  KyxArray<ScanVertexData, int> current, previous;
  if (!ext.vertices.reserve(2 * int64_t(w) * h, true) || !ext.triangles.reserve(2 * int64_t(w) * h, true) ||
      !current.reserve(int(w), true) || !previous.reserve(int(w), true))
    return outOfMemory();

  const float r = std::max(p0.detailScale, p0.oceanMinPolySize);
  const int k = (w + h) / 10;
  const int sideSteps = int(std::floor(4.0f * float(w) + float(w) * m));
  const int bottomBudget = int(std::floor(4.0f * float(h) + float(h) * m));
  float v = firstRow;
  while (true) {
    const Vector centre = camera->pixelRayDirection(float(w) / 2.0f, v);
    const float len = MesherJobs::length(centre);
    const float s = len > 0.0f ? std::fabs(at(centre, a)) / len : 0.0f;
    const float q = s > 0.001f ? std::min(r / std::sqrt(s), 2.0f) : r;

    float start = -1.0f - float(w) * m, end = float(w) + float(w) * m;
    int firstIn = -1, lastIn = -1;
    for (int u = 0; u < w; ++u) {
      Vector hit;
      if (!camera->intersectPixelRayWithPlane(float(u), v, level, a, hit)) continue;
      if (isOutsideAllGrids(hit, params, n)) continue;
      if (firstIn < 0) firstIn = u;
      lastIn = u;
    }
    if (firstIn >= 0) {
      start = std::min(start, float(firstIn - k));
      end = std::max(end, float(lastIn + k));
    }
    if (camera->allowsSideExtension()) {
      extendRowSide(params, n, sideSteps, -q, v, w, start);
      extendRowSide(params, n, sideSteps, q, v, w, end);
    }
    end += 2.0f * q;

    bool visible = v < float(h);
    current.setSize(0);
    int j = 0;
    Vector hit;
    bool hits = camera->intersectPixelRayWithPlane(start, v, level, a, hit);
    for (float u = start; u < end; u += q) {
      const Vector here = hit;
      const bool hereHits = hits;
      hits = camera->intersectPixelRayWithPlane(u + q, v, level, a, hit);
      if (!hereHits) continue;
      const bool last = !hits || u + q >= end;
      const float spacing = oceanSampleSpacing(p0, u, v);
      if (!visible && displacedProjection(p0, here).y < float(h)) visible = true;
      ScanVertexData* sample = current.append();
      if (sample == nullptr) {
        ext.failed = true;
        break;
      }
      *sample = {-2, u, {here.x, here.y, here.z}};
      if (previous.count == 0) continue;
      const int lastIndex = current.count - 1;
      if (current.count > 1)
        ext.makeRowTriangle(&previous[j], &current[lastIndex], &current[lastIndex - 1], spacing);
      while (!ext.failed && j < previous.count - 1 && (previous[j].u < u || last)) {
        ext.makeRowTriangle(&previous[j], &previous[j + 1], &current[lastIndex], spacing);
        ++j;
      }
      if (ext.failed) break;
    }
    if (ext.failed) return outOfMemory();
    std::swap(current, previous);
    v += r;
    if (v < float(h) + float(h) * m) continue;
    if (visible && v < float(h) + float(bottomBudget)) continue;
    if (visible)
      logMessage(1, "Build Mesh: Ocean bottom extension reached the max extra pixels: %d\n", bottomBudget);
    break;
  }
  current.freeMem();
  previous.freeMem();

  // The extension joins the first mesh.
  KyxArray<int, int> border;
  for (int64_t i = 0; i < ext.vertices.count; ++i)
    if (ext.vertices[i].tag == 1 && !border.append(int(ext.base + i))) return outOfMemory();
  const int64_t vertexBase = mesh.vertices.count, triangleBase = mesh.triangles.count;
  if (!mesh.vertices.setSize(vertexBase + ext.vertices.count, nullptr, true) ||
      !mesh.triangles.setSize(triangleBase + ext.triangles.count, nullptr, true)) {
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
    return outOfMemory();
  }
  for (int64_t i = 0; i < ext.vertices.count; ++i) mesh.vertices[vertexBase + i] = ext.vertices[i];
  for (int64_t i = 0; i < ext.triangles.count; ++i) mesh.triangles[triangleBase + i] = ext.triangles[i];
  logMessage(0, "Build Mesh: extend vrt:%d trg:%d border:%d time %f\n", int(ext.vertices.count),
             int(ext.triangles.count), int(border.count), seconds());
  ext.vertices.freeMem();
  ext.triangles.setSize(0);
  ext.base = mesh.vertices.count;
  // Triangles made from here on collect in the extension's array and join the mesh before every rebuild of
  // the vertex lists, so that the border walks see the lists they were built for.
  auto rebuild = [&mesh, &ext]() {
    if (ext.triangles.count > 0) {
      const int64_t before = mesh.triangles.count;
      if (!mesh.triangles.setSize(before + ext.triangles.count, nullptr, true)) {
        logMessage(2, "Out of memory during ocean extend!\n");
        mesh.releaseVertexData();
        return false;
      }
      for (int64_t i = 0; i < ext.triangles.count; ++i) mesh.triangles[before + i] = ext.triangles[i];
      ext.triangles.setSize(0);
    }
    ext.madeEdges.clear();
    if (mesh.buildVertexTriangles()) return true;
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
    return false;
  };
  ext.trackEdges = true;
  if (!rebuild()) return false;
  logMessage(0, "Build Mesh: new trg:%f\n", seconds());
  if (border.count == 0) {
    logMessage(1, "Build Mesh: No extBordVrtIndices!\n");
    return true;
  }

  // Notches of the extension's border are filled where a border vertex sits between two others.
  for (bool added = true; added;) {
    added = false;
    for (int i = border.count - 1; i >= 0; --i) {
      const int x = border[i];
      if (mesh.vertices[x].tag != 1) continue;
      int32_t ends[36];
      if (mesh.borderNeighbours(x, ends) != 2) continue;
      const int y = ends[0], z = ends[1];
      if (mesh.vertices[y].tag != 1 || mesh.vertices[z].tag != 1) continue;
      const KyxModifiableMesh::Vertex& vx = mesh.vertices[x];
      bool together = false, otherFinished = false, crossing = false;
      const Vector px = ext.point(x), py = ext.point(y), pz = ext.point(z);
      for (int t = 0; t < vx.triCount; ++t) {
        const KyxModifiableMesh::Triangle& tri = mesh.triangles[vx.tris[t]];
        bool hasY = false, hasZ = false;
        for (int kk = 0; kk < 3; ++kk) {
          hasY = hasY || tri.v[kk] == y;
          hasZ = hasZ || tri.v[kk] == z;
        }
        together = together || (hasY && hasZ);
        for (int kk = 0; kk < 3; ++kk) {
          const int o = tri.v[kk];
          if (o == x || o == y || o == z || mesh.vertices[o].tag != -1) continue;
          otherFinished = true;
          // Does x-o cross y-z in the plane of the first two cell coordinates?
          const Vector po = ext.point(o);
          const float d1x = po.x - px.x, d1y = po.y - px.y, d2x = pz.x - py.x, d2y = pz.y - py.y;
          const float det = d1x * d2y - d1y * d2x;
          if (std::fabs(det) >= 1e-6f) {
            const float ex = py.x - px.x, ey = py.y - px.y;
            const float s1 = (ex * d2y - ey * d2x) / det, s2 = (ex * d1y - ey * d1x) / det;
            if (s1 >= 0.0f && s1 <= 1.0f && s2 >= 0.0f && s2 <= 1.0f) crossing = true;
          }
        }
      }
      if (together || !otherFinished || crossing) continue;
      if (!(MesherJobs::length(VectorOps::sub(py, pz)) * 1.05f <
            MesherJobs::length(VectorOps::sub(px, py)) + MesherJobs::length(VectorOps::sub(px, pz))))
        continue;
      const Vector corners[3] = {px, py, pz};
      if (ext.meetsAnyGrid(corners)) continue;
      if (!ext.appendOriented(x, y, z)) break;
      mesh.vertices[x].tag = -1;
      for (int kk = i; kk + 1 < border.count; ++kk) border[kk] = border[kk + 1];
      border.setSize(border.count - 1);
      added = true;
    }
    if (ext.failed) break;
    if (added && !rebuild()) return false;
  }

  // Sewing the extension's border to the nearest grid border.
  const int64_t guard = 4 * mesh.vertices.count + 1000;
  for (int64_t round = 0; round < guard; ++round) {
    auto finishedNeighbours = [&mesh](const int32_t* ends) {
      return int(mesh.vertices[ends[0]].tag == -1) + int(mesh.vertices[ends[1]].tag == -1);
    };
    int x = -1;
    bool firstTime = false;
    for (int i = border.count - 1; i >= 0 && x < 0; --i) {
      int32_t ends[36];
      const int candidate = border[i];
      if (mesh.vertices[candidate].tag == -1 || mesh.borderNeighbours(candidate, ends) != 2) continue;
      if (finishedNeighbours(ends) == 1) x = candidate;
    }
    for (int i = 0; i < border.count && x < 0; ++i) {
      int32_t ends[36];
      const int candidate = border[i];
      if (mesh.vertices[candidate].tag == -1 || mesh.borderNeighbours(candidate, ends) != 2) continue;
      if (finishedNeighbours(ends) == 0) {
        x = candidate;
        firstTime = true;
      }
    }
    if (x < 0) break;

    int y = -1, container = -1;
    float best = 0.0f;
    for (int i = 0; i < n; ++i) {
      const int candidate = nearestLoopVertex(mesh, 0, loops[i], x, a);
      if (candidate < 0) continue;
      const float d = horizontalDistanceSq(ext.point(candidate), ext.point(x), a);
      if (y < 0 || d < best) {
        y = candidate;
        best = d;
        container = i;
      }
    }
    if (y < 0) break;

    const MesherParams& pc = *params[container];
    Vector centre = {float(pc.gridSize[0]) / 2.0f, float(pc.gridSize[1]) / 2.0f,
                     float(pc.gridSize[2]) / 2.0f};
    centre = VectorOps::transformPoint(p0.worldToGrid, VectorOps::transformPoint(pc.gridToWorld, centre));
    at(centre, a) = p0.oceanLevelCells;
    Vector turn = {0, 0, 0};
    {
      int prev = -1, cur = x;
      for (int step = 0; step < kMaxLoopSteps; ++step) {
        const int next = mesh.nextBorderVertex(cur, prev);
        if (mesh.vertices[next].tag == -1 || next == x || next == cur) break;
        turn = VectorOps::add(turn, VectorOps::cross(VectorOps::sub(ext.point(next), centre),
                                                     VectorOps::sub(ext.point(cur), centre)));
        prev = cur;
        cur = next;
      }
    }
    if (VectorOps::dot(turn, turn) < 1.0f) {
      mesh.vertices[x].tag = -1;
      continue;
    }

    // The selected container's box, slightly inside its cells, on the first container's horizontal axes.
    const Transform toContainer = firstToContainer(params, container);
    const int boxAxes[2] = {b, c};
    const float lo[2] = {-0.99f, -0.99f};
    const float hi[2] = {float(pc.gridSize[b]) - 0.01f, float(pc.gridSize[c]) - 0.01f};
    auto clear = [&](int from, int to) {
      return !segmentMeetsBox(VectorOps::transformPoint(toContainer, ext.point(from)),
                              VectorOps::transformPoint(toContainer, ext.point(to)), boxAxes, lo, hi);
    };
    auto d2 = [&](int p, int q2) {
      const Vector e = VectorOps::sub(ext.point(p), ext.point(q2));
      return VectorOps::dot(e, e);
    };
    // Whether no unfinished extension-border vertex lies strictly nearer (horizontally) to grid vertex g than
    // v; v itself may be finished (the last vertex of an extension side that ended).
    auto nearest = [&](int g, int v) {
      const Vector pg = ext.point(g);
      const float d = horizontalDistanceSq(ext.point(v), pg, a);
      for (int other : border)
        if (other != v && mesh.vertices[other].tag != -1 && horizontalDistanceSq(ext.point(other), pg, a) < d)
          return false;
      return true;
    };
    // Beyond the plain sewing rule: the grid border behind y, seen from the way the sewing goes, belongs to x as well
    // while x is the nearest extension-border vertex to it. An extension border that starts beside a finished
    // vertex (where it runs on away from the grid, as beside the image) otherwise leaves that grid border
    // open: a notch between the grid and the extension.
    if (!firstTime) {
      int32_t ends[36];
      if (mesh.borderNeighbours(y, ends) == 2) {
        const int ya = ends[0], yb = ends[1];
        const Vector side =
            VectorOps::cross(VectorOps::sub(ext.point(yb), centre), VectorOps::sub(ext.point(ya), centre));
        int back = VectorOps::dot(turn, side) > 0.0f ? ya : yb;
        int from = y, before = -1;
        for (int64_t step = 0; step < guard && back != from; ++step) {
          if (mesh.vertices[back].tag == -1 || !clear(x, back) || !nearest(back, x) ||
              ext.foldsOver(from, back, x))
            break;
          if (!ext.appendOriented(from, back, x)) break;
          if (before >= 0) mesh.vertices[from].tag = -1;
          before = from;
          from = back;
          back = mesh.nextBorderVertex(from, before);
        }
      }
    }
    int xPrev = -1, yPrev = -1;
    bool extFinished = false, gridFinished = false;
    bool exceptionA = firstTime, exceptionB = firstTime;
    for (int64_t step = 0; step < guard; ++step) {
      int xNext = x;
      if (!extFinished) {
        xNext = mesh.nextBorderVertex(x, xPrev);
        if (xNext == x) extFinished = true;
      }
      int yNext = y;
      if (!gridFinished) {
        int32_t ends[36];
        if (mesh.borderNeighbours(y, ends) == 2) {
          const int ya = ends[0], yb = ends[1];
          const Vector side =
              VectorOps::cross(VectorOps::sub(ext.point(yb), centre), VectorOps::sub(ext.point(ya), centre));
          yNext = VectorOps::dot(turn, side) > 0.0f ? yb : ya;
          if (ya == yPrev) yNext = yb;
          if (yb == yPrev) yNext = ya;
        } else {
          gridFinished = true;
        }
      }
      // Beyond the plain sewing rule: a candidate is possible only beside the triangles there are, never folded over
      // one of them (sharing an edge in the same direction). Where A would fold over the extension, its
      // border turns away from the grid at x: the extension side ends there, and the grid border that goes
      // on is x's while x is the nearest extension-border vertex to it.
      bool possibleA = !extFinished && clear(xNext, y);
      if (possibleA && !ext.exists(y, xNext, x) && ext.foldsOver(y, xNext, x)) {
        possibleA = false;
        extFinished = true;
      }
      if (extFinished && !nearest(y, x)) {
        mesh.vertices[x].tag = -1;
        break;
      }
      const bool possibleB = !gridFinished && clear(x, yNext) && !ext.foldsOver(y, yNext, x);
      bool takeA = false, takeB = false;
      if (possibleA && !possibleB) {
        takeA = true;
      } else if (possibleA && possibleB && d2(x, yNext) > d2(y, xNext)) {
        takeA = true;
      } else if (possibleA && d2(yNext, x) > d2(y, x) && d2(y, x) < d2(xNext, y) &&
                 d2(yNext, x) < d2(yNext, xNext) && d2(yNext, xNext) > d2(xNext, y)) {
        takeA = true;
      } else if (possibleB) {
        takeB = true;
      }
      // A loop that comes back to its start (whose two vertices the exceptions kept open) would make its
      // first triangle again: it is closed, and both ends are finished.
      if ((takeA && ext.exists(y, xNext, x)) || (takeB && ext.exists(y, yNext, x))) {
        mesh.vertices[x].tag = -1;
        mesh.vertices[y].tag = -1;
        break;
      }
      if (takeA) {
        if (!ext.appendOriented(y, xNext, x)) break;
        if (exceptionA) {
          exceptionA = false;
        } else {
          mesh.vertices[x].tag = -1;
        }
        // A finished x' ends the extension side. Beyond the plain sewing rule the sewing goes on from x' (the vertex
        // where the extension border turns away from the grid), not from x, which A has just finished.
        if (mesh.vertices[xNext].tag == -1) {
          extFinished = true;
          if (gridFinished) break;
        }
        xPrev = x;
        x = xNext;
      } else if (takeB) {
        if (!ext.appendOriented(y, yNext, x)) break;
        if (exceptionB) {
          exceptionB = false;
        } else {
          mesh.vertices[y].tag = -1;
        }
        if (mesh.vertices[yNext].tag == -1) {
          gridFinished = true;
          if (extFinished) break;
        } else {
          yPrev = y;
          y = yNext;
        }
      } else {
        if (exceptionA && exceptionB) {
          mesh.vertices[x].tag = -1;
          mesh.vertices[y].tag = -1;
        } else {
          if (!exceptionB) mesh.vertices[y].tag = -1;
          if (!exceptionA) mesh.vertices[x].tag = -1;
        }
        break;
      }
    }
    if (ext.failed) break;
  }
  if (ext.failed) {
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
    return outOfMemory();
  }
  if (!rebuild()) return false;

  // Beyond the plain sewing rule: where two sewings meet at a corner of the extension's border (one ends on a vertex
  // that the next starts beside), three border edges can be left around a triangle that neither made; it is
  // closed when it lies beside the triangles around it.
  bool closed = false;
  for (int64_t v = 0; v < mesh.vertices.count && !ext.failed; ++v) {
    int32_t ends[36], other[36];
    const int count = mesh.borderNeighbours(int(v), ends);
    for (int i = 0; i < count; ++i) {
      const int p = ends[i];
      const int n = mesh.borderNeighbours(p, other);
      for (int j = i + 1; j < count; ++j) {
        const int q = ends[j];
        if (std::find(other, other + n, q) == other + n) continue;
        if (ext.exists(int32_t(v), p, q) || ext.foldsOver(int32_t(v), p, q)) continue;
        if (!ext.appendOriented(int32_t(v), p, q)) break;
        closed = true;
      }
    }
  }
  if (ext.failed) {
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
    return outOfMemory();
  }
  return !closed || rebuild();
}
