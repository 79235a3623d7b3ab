#include "platform/host/Primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TriObject* CreateNewTriObject() {
  return new TriObject;
}

Object* SimplePrimitive::ConvertToType(TimeValue, Class_ID type) {
  if (type != triObjectClassID) return nullptr;
  TriObject* tri = CreateNewTriObject();
  BuildMesh(tri->mesh);
  return tri;
}

void SimplePrimitive::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  Mesh mesh;
  BuildMesh(mesh);
  box = mesh.getBoundingBox(tm);
}

void SphereObject::BuildMesh(Mesh& mesh) {
  const int around = std::max(segments, 4);
  const int rings = std::max(around / 2, 2);
  const int ringVerts = rings - 1;
  mesh.setNumVerts(2 + ringVerts * around);
  mesh.setNumFaces(2 * around + 2 * around * (ringVerts - 1));
  const double pi = std::numbers::pi;
  mesh.setVert(0, Point3(0.0f, 0.0f, radius));
  for (int r = 1; r <= ringVerts; ++r) {
    double polar = pi * r / rings;
    for (int s = 0; s < around; ++s) {
      double azimuth = 2.0 * pi * s / around;
      mesh.setVert(1 + (r - 1) * around + s,
                   Point3(radius * std::sin(polar) * std::cos(azimuth),
                          radius * std::sin(polar) * std::sin(azimuth), radius * std::cos(polar)));
    }
  }
  const DWORD bottom = static_cast<DWORD>(1 + ringVerts * around);
  mesh.setVert(static_cast<int>(bottom), Point3(0.0f, 0.0f, -radius));
  auto at = [&](int ring, int s) { return static_cast<DWORD>(1 + (ring - 1) * around + (s % around)); };
  int f = 0;
  // Counter-clockwise seen from outside, so the normals point outwards.
  for (int s = 0; s < around; ++s) mesh.faces[f++].setVerts(0, at(1, s), at(1, s + 1));
  for (int r = 1; r < ringVerts; ++r)
    for (int s = 0; s < around; ++s) {
      mesh.faces[f++].setVerts(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      mesh.faces[f++].setVerts(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
  for (int s = 0; s < around; ++s) mesh.faces[f++].setVerts(bottom, at(ringVerts, s + 1), at(ringVerts, s));
  for (int i = 0; i < mesh.numFaces; ++i) mesh.faces[i].smGroup = 1;
}

void BoxObject::BuildMesh(Mesh& mesh) {
  const float x = width / 2, y = length / 2, z = height;
  mesh.setNumVerts(8);
  const Point3 corners[8] = {{-x, -y, 0.0f}, {x, -y, 0.0f}, {-x, y, 0.0f}, {x, y, 0.0f},
                             {-x, -y, z},    {x, -y, z},    {-x, y, z},    {x, y, z}};
  for (int i = 0; i < 8; ++i) mesh.setVert(i, corners[i]);
  // Two triangles per side, outward facing: bottom, top, front (-y), right (+x), back (+y), left (-x).
  const DWORD tris[12][3] = {{0, 2, 3}, {3, 1, 0}, {4, 5, 7}, {7, 6, 4}, {0, 1, 5}, {5, 4, 0},
                             {1, 3, 7}, {7, 5, 1}, {3, 2, 6}, {6, 7, 3}, {2, 0, 4}, {4, 6, 2}};
  mesh.setNumFaces(12);
  for (int i = 0; i < 12; ++i) {
    mesh.faces[i].setVerts(tris[i][0], tris[i][1], tris[i][2]);
    mesh.faces[i].smGroup = 1u << (i / 2);
  }
}

void PlaneObject::BuildMesh(Mesh& mesh) {
  const int nx = std::max(widthSegments, 1), ny = std::max(lengthSegments, 1);
  mesh.setNumVerts((nx + 1) * (ny + 1));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      mesh.setVert(j * (nx + 1) + i,
                   Point3(-width / 2 + width * i / nx, -length / 2 + length * j / ny, 0.0f));
  mesh.setNumFaces(2 * nx * ny);
  int f = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      DWORD a = static_cast<DWORD>(j * (nx + 1) + i), b = a + 1, c = a + static_cast<DWORD>(nx + 1),
            d = c + 1;
      mesh.faces[f++].setVerts(a, b, d);
      mesh.faces[f++].setVerts(d, c, a);
    }
  for (int i = 0; i < mesh.numFaces; ++i) mesh.faces[i].smGroup = 1;
}
