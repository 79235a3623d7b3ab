/*
 * Stores quads in growing tables and prints them as OBJ text. addBox breaks a box into six addQuad
 * calls, and each quad gets four vertices of its own, so a box adds 24 vertices and nothing is
 * shared between faces. The methods here add only quads; triangles are printed if the public
 * triangle tables have been filled. write leaves the tables unchanged and can be called again.
 */
#include "lmutils/base/ObjMeshWriter.h"

namespace LmUtils {

namespace {

// Appends four vectors and the quad of their indices; false when the tables cannot grow.
bool appendQuad(Table<Vector, -1>& points, Table<ObjMeshWriter::QuadIndices, -1>& quads,
                const Vector (&corners)[4]) {
  const int first = points.count;
  if (!points.setCount(first + 4, false)) return false;
  if (!quads.setCount(quads.count + 1, false)) {
    // Undoes the first growth, so that a failure leaves no vertices without a quad.
    points.setCount(first, false);
    return false;
  }
  ObjMeshWriter::QuadIndices& quad = quads[quads.count - 1];
  for (int i = 0; i < 4; ++i) {
    points[first + i] = corners[i];
    quad.v[i] = static_cast<unsigned>(first + i);
  }
  return true;
}

// OBJ counts indices from 1, hence the + 1: the first quad is "f 1 2 3 4". A corner is written as
// v, v/vt, v//vn or v/vt/vn; the double slash marks the missing uv. n must not exceed the number
// of indices in the record.
template <int n, typename Indices>
void writeFace(FILE* file, const Indices& vertex, const Indices* uv, const Indices* normal) {
  fputc('f', file);
  for (int i = 0; i < n; ++i) {
    fprintf(file, " %d", static_cast<int>(vertex.v[i]) + 1);
    if (uv != nullptr) fprintf(file, "/%d", static_cast<int>(uv->v[i]) + 1);
    if (normal != nullptr) fprintf(file, uv != nullptr ? "/%d" : "//%d", static_cast<int>(normal->v[i]) + 1);
  }
  fputc('\n', file);
}

void writeVectors(FILE* file, const char* tag, const Table<Vector, -1>& vectors) {
  for (int i = 0; i < vectors.count; ++i)
    fprintf(file, "%s %f %f %f\n", tag, vectors[i].x, vectors[i].y, vectors[i].z);
}

// The i-th record of an index table, or null when the table does not cover it.
template <typename Indices>
const Indices* recordAt(const Table<Indices, -1>& table, int i, bool wanted) {
  return wanted && i < table.count ? &table[i] : nullptr;
}

}  // namespace

void ObjMeshWriter::addQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d) {
  // The corners are copied before the tables grow, so the arguments may refer to elements of
  // vertices itself.
  const Vector corners[4] = {a, b, c, d};
  if (!appendQuad(vertices, quadVertexIndices, corners)) return;
  // Uvs and normals get zero vectors as placeholders, one record per quad, because write pairs the
  // tables by position.
  const Vector zero[4] = {};
  if (hasUVs) appendQuad(uvs, quadUVIndices, zero);
  if (hasNormals) appendQuad(normals, quadNormalIndices, zero);
}

void ObjMeshWriter::addBox(const Box& box) {
  const Vector& lo = box.pmin;
  const Vector& hi = box.pmax;
  // Corners 0 to 3 go round the lower z face and corner i + 4 lies directly above corner i.
  const Vector c[8] = {
      {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
      {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z},
  };
  addQuad(c[0], c[3], c[2], c[1]);  // -z
  addQuad(c[4], c[5], c[6], c[7]);  // +z
  addQuad(c[0], c[1], c[5], c[4]);  // -y
  addQuad(c[3], c[7], c[6], c[2]);  // +y
  addQuad(c[0], c[4], c[7], c[3]);  // -x
  addQuad(c[1], c[2], c[6], c[5]);  // +x
}

// The file stays open and belongs to the caller; a null file is ignored.
void ObjMeshWriter::write(FILE* file) const {
  if (file == nullptr) return;
  fputs("# Vertices\n", file);
  writeVectors(file, "v", vertices);
  if (hasUVs) {
    fputs("# UVs\n", file);
    writeVectors(file, "vt", uvs);
  }
  if (hasNormals) {
    fputs("# Normals\n", file);
    writeVectors(file, "vn", normals);
  }
  fputs("# Faces\n", file);
  for (int i = 0; i < triVertexIndices.count; ++i)
    writeFace<3>(file, triVertexIndices[i], recordAt(triUVIndices, i, hasUVs != 0),
                 recordAt(triNormalIndices, i, hasNormals != 0));
  fputs("# Quad Faces\n", file);
  for (int i = 0; i < quadVertexIndices.count; ++i)
    writeFace<4>(file, quadVertexIndices[i], recordAt(quadUVIndices, i, hasUVs != 0),
                 recordAt(quadNormalIndices, i, hasNormals != 0));
}

}  // namespace LmUtils
