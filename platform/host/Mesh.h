// A triangle mesh of the host: vertices and faces (three vertex indices each), face and vertex normals,
// barycentric coordinates and bounding boxes. `verts` and `faces` point at the mesh's own storage and change
// when the counts change.
// Left out: texture vertices, edge visibility, selections and the viewport's render cache.
#pragma once

#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  DWORD flags = 0;
  void setVerts(DWORD a, DWORD b, DWORD c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
  }
  DWORD getVert(int i) const { return v[i]; }
  void setSmGroup(DWORD g) { smGroup = g; }
};

class Mesh {
 public:
  Mesh() = default;
  Mesh(const Mesh& o);
  Mesh& operator=(const Mesh& o);

  int numVerts = 0;
  int numFaces = 0;
  Point3* verts = nullptr;
  Face* faces = nullptr;

  // Counts; keep=true keeps the entries that stay, else all are reset. Negative counts are refused.
  BOOL setNumVerts(int count, BOOL keep = FALSE);
  BOOL setNumFaces(int count, BOOL keep = FALSE);
  int getNumVerts() const { return numVerts; }
  int getNumFaces() const { return numFaces; }
  void setVert(int i, const Point3& p) { verts[i] = p; }
  Point3& getVert(int i) { return verts[i]; }
  const Point3& getVert(int i) const { return verts[i]; }
  Face& getFace(int i) { return faces[i]; }

  // Unit face normals and vertex normals (the normalised sum of the area-weighted normals of the faces
  // around).
  void buildNormals();
  Point3 getFaceNormal(int face) const { return faceNormals[face]; }
  Point3 getNormal(int vert) const { return vertNormals[vert]; }
  // The face's normal straight from its corners (unit length, zero for a degenerate face).
  Point3 FaceNormal(DWORD face, BOOL normalize = TRUE) const;

  // Barycentric coordinates of p (a point in the face's plane) with respect to the face's three corners.
  // A degenerate face answers (1,0,0).
  Point3 BaryCoords(DWORD face, const Point3& p) const;

  // The box of the vertices, transformed by tm when one is given; empty for no vertices.
  Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

 private:
  std::vector<Point3> vertStore;
  std::vector<Face> faceStore;
  std::vector<Point3> faceNormals;
  std::vector<Point3> vertNormals;
};
