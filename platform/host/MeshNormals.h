// Normals that the mesh's owner specifies instead of letting the host derive them from smoothing groups: a
// list of normals and, per face, which normal each corner takes, with a mark per normal whether it is
// explicit (kept as given) or left for the host to compute. Sizing fails, with nothing changed, when the
// memory cannot be had.
#pragma once

#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class Mesh;

class MeshNormalFace {
 public:
  void SpecifyAll(bool value = true) { specified = value; }
  bool GetSpecified() const { return specified; }
  void SetNormalID(int corner, int id) { normal[corner] = id; }
  int GetNormalID(int corner) const { return normal[corner]; }

 private:
  int normal[3] = {-1, -1, -1};
  bool specified = false;
};

class MeshNormalSpec {
 public:
  BOOL SetNumFaces(int count);
  BOOL SetNumNormals(int count);
  int GetNumFaces() const { return static_cast<int>(faces.size()); }
  int GetNumNormals() const { return static_cast<int>(normals.size()); }
  Point3& Normal(int i) { return normals[static_cast<size_t>(i)]; }
  const Point3& Normal(int i) const { return normals[static_cast<size_t>(i)]; }
  MeshNormalFace& Face(int i) { return faces[static_cast<size_t>(i)]; }
  const MeshNormalFace& Face(int i) const { return faces[static_cast<size_t>(i)]; }
  void SetNormalExplicit(int i, bool value) { explicitNormals[static_cast<size_t>(i)] = value; }
  bool GetNormalExplicit(int i) const { return explicitNormals[static_cast<size_t>(i)]; }
  void SetAllExplicit(bool value = true);
  void SetParent(Mesh* mesh) { parent = mesh; }
  Mesh* GetParent() const { return parent; }
  void ClearAndFree();

 private:
  Mesh* parent = nullptr;
  std::vector<Point3> normals;
  std::vector<bool> explicitNormals;
  std::vector<MeshNormalFace> faces;
};
