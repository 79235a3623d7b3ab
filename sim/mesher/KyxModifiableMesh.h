// The mesher's output mesh: vertex records, triangles and every vertex's list of adjacent triangles, with the
// few topology queries that the smoothing and the ocean extension walk.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"

class KyxModifiableMesh {
 public:
  struct Triangle {
    int32_t v[3];
  };

  struct Vertex {
    float pos[3];
    float normal[3];
    float filterSize = -1.0f;
    int32_t tag = 0;
    int32_t* tris = nullptr;
    int32_t triCount = 0;
  };

  // Fills tris and triCount of every vertex from the triangles; false (after logging) on an index outside the
  // vertex array or when the lists cannot be allocated.
  bool buildVertexTriangles();
  // The vertices joined to v by edges that only one triangle uses, in the order first met; at most 36 are
  // written to out. Needs the vertex lists.
  int borderNeighbours(int v, int32_t* out) const;
  // The next vertex along a border loop after v, coming from previous (-1 at the start); v itself where the
  // border does not go on through v as a simple loop.
  int nextBorderVertex(int v, int previous) const;
  // list = [v], then every vertex that follows a listed vertex in one of its triangles and lies within
  // squared distance r2 of v, while the list is below the capacity it had on entry.
  void collectVertexRing(int v, float r2, KYXUtils::KyxArray<int32_t, int>& list) const;
  // Empties and frees vertices, basePositions and vertexTriangles (the triangles stay).
  void releaseVertexData();

  KYXUtils::KyxArray<Vertex, int64_t> vertices;
  KYXUtils::KyxArray<Triangle, int64_t> triangles;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> basePositions;
  KYXUtils::KyxArray<int32_t, int64_t> vertexTriangles;
};
