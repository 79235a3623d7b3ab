#include "platform/host/Mesh.h"

Mesh::Mesh(const Mesh& o)
    : numVerts(o.numVerts),
      numFaces(o.numFaces),
      vertStore(o.vertStore),
      faceStore(o.faceStore),
      faceNormals(o.faceNormals),
      vertNormals(o.vertNormals) {
  verts = vertStore.data();
  faces = faceStore.data();
}

Mesh& Mesh::operator=(const Mesh& o) {
  if (this == &o) return *this;
  numVerts = o.numVerts;
  numFaces = o.numFaces;
  vertStore = o.vertStore;
  faceStore = o.faceStore;
  faceNormals = o.faceNormals;
  vertNormals = o.vertNormals;
  verts = vertStore.data();
  faces = faceStore.data();
  return *this;
}

BOOL Mesh::setNumVerts(int count, BOOL keep) {
  if (count < 0) return FALSE;
  if (!keep) vertStore.clear();
  vertStore.resize(static_cast<size_t>(count));
  vertNormals.clear();
  numVerts = count;
  verts = vertStore.data();
  return TRUE;
}

BOOL Mesh::setNumFaces(int count, BOOL keep) {
  if (count < 0) return FALSE;
  if (!keep) faceStore.clear();
  faceStore.resize(static_cast<size_t>(count));
  faceNormals.clear();
  vertNormals.clear();
  numFaces = count;
  faces = faceStore.data();
  return TRUE;
}

Point3 Mesh::FaceNormal(DWORD face, BOOL normalize) const {
  const Face& f = faces[face];
  Point3 n = CrossProd(verts[f.v[1]] - verts[f.v[0]], verts[f.v[2]] - verts[f.v[1]]);
  return normalize ? n.Normalize() : n;
}

void Mesh::buildNormals() {
  faceNormals.assign(static_cast<size_t>(numFaces), Point3());
  vertNormals.assign(static_cast<size_t>(numVerts), Point3());
  for (int i = 0; i < numFaces; ++i) {
    Point3 n = FaceNormal(static_cast<DWORD>(i), FALSE);  // length is twice the area: area weighting
    faceNormals[i] = n.Normalize();
    for (DWORD v : faces[i].v) vertNormals[v] += n;
  }
  for (Point3& n : vertNormals) n = n.Normalize();
}

Point3 Mesh::BaryCoords(DWORD face, const Point3& p) const {
  const Face& f = faces[face];
  Point3 a = verts[f.v[0]], b = verts[f.v[1]], c = verts[f.v[2]];
  // Solved in double: long thin faces lose the answer in single precision.
  double e0[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  double e1[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
  double d[3] = {p.x - a.x, p.y - a.y, p.z - a.z};
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(d, e0), d21 = dot(d, e1);
  double denom = d00 * d11 - d01 * d01;
  if (denom == 0.0) return Point3(1.0f, 0.0f, 0.0f);
  double v = (d11 * d20 - d01 * d21) / denom;
  double w = (d00 * d21 - d01 * d20) / denom;
  return Point3(1.0 - v - w, v, w);
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
  Box3 box;
  for (int i = 0; i < numVerts; ++i) box += tm ? tm->PointTransform(verts[i]) : verts[i];
  return box;
}
