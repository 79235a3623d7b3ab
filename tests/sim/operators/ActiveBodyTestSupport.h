// Active bodies for the solver tests: a box mesh with its k-d tree that answers the geometry interface, a
// scene body around it, and a core body whose mass and inertia are those of a solid box.
#pragma once

#include <cmath>

#include "lmutils/base/MathTypes.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/ISimBody.h"
#include "sim/core/bodies/MeshTreeMax.h"
#include "sim/core/bodies/SceneRigidBody.h"

namespace ActiveBodyTest {

inline LmUtils::Transform translation(float x, float y, float z) {
  LmUtils::Transform t = {};
  t.matrix.col[0].x = t.matrix.col[1].y = t.matrix.col[2].z = 1.0f;
  t.offset = {x, y, z};
  return t;
}

// A triangle mesh with the geometry interface over it.
class MeshGeometry : public MeshTreeMax, public ISimBody {
 public:
  bool isInside(const LmUtils::Vector& p) override { return isPointInside(p, 0.0f); }
  int intersectRay(KYXUtils::KyxKDTree::Ray& ray) override {
    return root.intersectRay(*this, ray, nullptr, 0.0f, nullptr);
  }
  bool closestPoint(const LmUtils::Vector&, float, LmUtils::Vector&, LmUtils::Vector&, int& face) override {
    face = -1;
    return false;
  }
  int getFaceCount() override { return faces.count; }
  bool getTriangle(int face, LmUtils::Vector out[3]) override { return getObjectTriangle(face, out); }
  LmUtils::Vector getFaceNormal(int) override { return {0.0f, 0.0f, 0.0f}; }
  LmUtils::Vector getBaryCoords(int, const LmUtils::Vector&) override { return {0.0f, 0.0f, 0.0f}; }
  bool pointFromBaryCoords(int, const LmUtils::Vector&, LmUtils::Vector&) override { return false; }

  void addFace(int a, int b, int c) { faces.append(MeshTreeMax::Face{{a, b, c}}); }
};

// An axis-aligned box of the given half sides around the object origin: 8 vertices, 12 triangles.
inline void makeBox(MeshGeometry& mesh, float hx, float hy, float hz) {
  for (int i = 0; i < 8; ++i) {
    mesh.vertices.append({(i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz});
  }
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    mesh.addFace(q[0], q[1], q[2]);
    mesh.addFace(q[0], q[2], q[3]);
  }
  mesh.buildTree();
}

class MeshBody : public SceneRigidBody {
 public:
  explicit MeshBody(const char* bodyName = "box") { name = bodyName; }
  bool intersect(const LmUtils::Vector&, const LmUtils::Vector&, float, HitPoint&) override { return false; }
  bool isInside(const LmUtils::Vector&, int) override { return false; }
  bool pushOut(const LmUtils::Vector&, int, float, LmUtils::Vector*, int*) override { return false; }
  ISimBody* getGeometryInterface() override { return hasMesh ? &mesh : nullptr; }
  MeshTreeMax* getGeometry() override { return hasMesh ? &mesh : nullptr; }
  void getBoundingBox(LmUtils::Box* out, int) override { *out = {}; }
  void detach() override {}
  bool takesPartInStep() override { return true; }
  bool isVolumeBody() override { return false; }

  // Places the body and keeps the inverse, as the run control does every step.
  void place(const LmUtils::Transform& t) { setTransforms(t, t); }

  MeshGeometry mesh;
  bool hasMesh = true;
};

class CoreBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }

  // A solid box of mass m and full sides (sx, sy, sz), its centre at the object origin, no core attached
  // (lengths in metres as they are).
  void setSolidBox(double m, double sx, double sy, double sz) {
    mass = m;
    inertiaScale = m;
    for (float& v : rotationA) v = 0.0f;
    rotationA[0] = float((sy * sy + sz * sz) / 12.0);
    rotationA[4] = float((sx * sx + sz * sz) / 12.0);
    rotationA[8] = float((sx * sx + sy * sy) / 12.0);
    for (float& v : rotationB) v = 0.0f;
    rotationB[0] = rotationB[4] = rotationB[8] = 1.0f;
    for (float& v : bodyFrame) v = 0.0f;
    bodyFrame[0] = bodyFrame[4] = bodyFrame[8] = 1.0f;
    for (int i = 0; i < 3; ++i) localCentre[i] = 0.0;
  }
};

// A box body of the given half sides, mass and placement, its core body bound to it.
struct BoxBody {
  BoxBody(float half, double m, const LmUtils::Transform& at, const char* name = "box") : scene(name) {
    makeBox(scene.mesh, half, half, half);
    scene.place(at);
    core.sceneBody = &scene;
    core.setSolidBox(m, 2.0 * half, 2.0 * half, 2.0 * half);
  }
  MeshBody scene;
  CoreBody core;
};

}  // namespace ActiveBodyTest
