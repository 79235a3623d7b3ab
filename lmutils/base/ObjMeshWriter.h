// Collects quads and boxes and writes them as Wavefront OBJ text (for dumps of spatial structures).
#pragma once

#include <cstdio>

#include "lmutils/base/MathTypes.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

class ObjMeshWriter {
 public:
  // Indices into the vertex (uv, normal) tables, 0-based.
  struct TriIndices {
    unsigned v[3];
  };
  struct QuadIndices {
    unsigned v[4];
  };

  ObjMeshWriter(int hasUVs, int hasNormals) : hasUVs(hasUVs), hasNormals(hasNormals) {}

  void addQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d);
  // The six faces of the box, each as a quad wound counter-clockwise seen from outside.
  void addBox(const Box& box);
  void write(FILE* file) const;

  int hasUVs;
  int hasNormals;
  Table<Vector, -1> vertices;
  Table<Vector, -1> uvs;
  Table<Vector, -1> normals;
  Table<TriIndices, -1> triVertexIndices;
  Table<TriIndices, -1> triUVIndices;
  Table<TriIndices, -1> triNormalIndices;
  Table<QuadIndices, -1> quadVertexIndices;
  Table<QuadIndices, -1> quadUVIndices;
  Table<QuadIndices, -1> quadNormalIndices;
};

}  // namespace LmUtils
