/*
 * Builds the vertex-to-triangle lists and answers neighbourhood queries from them. All lists lie
 * in one shared array, vertexTriangles, and each vertex holds a pointer into it, so
 * buildVertexTriangles must run before the queries and again after the triangles or vertices
 * change.
 */
#include "sim/mesher/KyxModifiableMesh.h"

#include <vector>

#include "kyxutils/Log.h"

using KYXUtils::logMessage;

// Counts the uses of each vertex, cuts the shared array into runs of those lengths, then fills
// them in triangle order. Counts 2, 0, 3 give runs starting at 0, 2 and 2. After a false return
// the lists must not be used.
bool KyxModifiableMesh::buildVertexTriangles() {
  const int64_t nv = vertices.count;
  const int64_t nt = triangles.count;
  for (int64_t i = 0; i < nv; ++i) vertices[i].triCount = 0;
  for (int64_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = triangles[t].v[k];
      if (a < 0 || a >= nv) {
        logMessage(2, "triangle index out of range: %d -> v%d=%d\n", int(t), k, a);
        return false;
      }
      ++vertices[a].triCount;
    }
  }
  if (!vertexTriangles.setSize(nt * 3, nullptr, true)) {
    logMessage(2, "Cannot allocate enough memory for meshing!\n");
    return false;
  }
  int32_t* next = vertexTriangles.data;
  for (int64_t i = 0; i < nv; ++i) {
    vertices[i].tris = next;
    next += vertices[i].triCount;
    // triCount restarts as the write position and is back at the full count after the fill.
    vertices[i].triCount = 0;
  }
  for (int64_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) {
      Vertex& v = vertices[triangles[t].v[k]];
      v.tris[v.triCount++] = int32_t(t);
    }
  }
  return true;
}

// An edge used by one triangle shows its far corner once; a second sighting sets the top bit,
// which is free because indices are not negative. For triangles (v,1,2) and (v,2,3), 2 is marked
// and 1 and 3 are returned.
int KyxModifiableMesh::borderNeighbours(int v, int32_t* out) const {
  constexpr int kMaxBorderNeighbours = 36;
  constexpr int kInPlace = 64;
  constexpr uint32_t kMark = 0x80000000u;
  // Every neighbour is told apart, however many the vertex has: a vertex at the tip of a long fan (the ocean
  // extension's rows make them where a row starts far inside the one before) would otherwise lose the
  // border edges whose ends come after the first 36 neighbours.
  const Vertex& vertex = vertices[v];
  uint32_t inPlace[kInPlace];
  std::vector<uint32_t> more;
  uint32_t* seen = inPlace;
  // Each triangle adds at most two corners, so up to 32 triangles fit in place.
  if (2 * vertex.triCount > kInPlace) {
    more.resize(size_t(2) * size_t(vertex.triCount));
    seen = more.data();
  }
  int held = 0;
  for (int i = 0; i < vertex.triCount; ++i) {
    const Triangle& tri = triangles[vertex.tris[i]];
    for (int k = 0; k < 3; ++k) {
      const int32_t corner = tri.v[k];
      if (corner == v) continue;
      int j = 0;
      while (j < held && (seen[j] & ~kMark) != uint32_t(corner)) ++j;
      if (j < held) {
        seen[j] |= kMark;
      } else {
        seen[held++] = uint32_t(corner);
      }
    }
  }
  int found = 0;
  for (int j = 0; j < held && found < kMaxBorderNeighbours; ++j) {
    if (!(seen[j] & kMark)) out[found++] = int32_t(seen[j]);
  }
  return found;
}

int KyxModifiableMesh::nextBorderVertex(int v, int previous) const {
  int32_t ends[36];
  if (borderNeighbours(v, ends) != 2) return v;
  if (previous != -1) return ends[0] == previous ? ends[1] : ends[0];
  // At the start there is no direction yet, so an end with a negative tag is passed over for the
  // other one.
  return vertices[ends[0]].tag < 0 ? ends[1] : ends[0];
}

void KyxModifiableMesh::releaseVertexData() {
  vertices.freeMem();
  basePositions.freeMem();
  vertexTriangles.freeMem();
}

void KyxModifiableMesh::collectVertexRing(int v, float r2, KYXUtils::KyxArray<int32_t, int>& list) const {
  const int room = list.capacity;
  list.setSize(0);
  if (room < 1) return;
  list.append(v);
  const float* centre = vertices[v].pos;
  // The list grows while it is walked, which makes this a breadth-first search.
  for (int i = 0; i < list.count; ++i) {
    const Vertex& u = vertices[list[i]];
    for (int t = 0; t < u.triCount; ++t) {
      const Triangle& tri = triangles[u.tris[t]];
      // Takes the corner after list[i] in winding order: for (7, 3, 9) and vertex 3 that is 9.
      const int k = tri.v[0] == list[i] ? 1 : tri.v[1] == list[i] ? 2 : 0;
      const int32_t next = tri.v[k];
      const float* p = vertices[next].pos;
      const float dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
      if (dx * dx + dy * dy + dz * dz > r2) continue;
      if (list.count >= room) return;
      bool held = false;
      for (int j = 0; j < list.count && !held; ++j) held = list[j] == next;
      if (!held) list.append(next);
    }
  }
}
