// The mesh and k-d tree of a scene body's node, answering the solver's geometry questions in the mesh's
// object space. It keeps the mesh tree's class identifier; bodies tell their trees apart by the owner key
// (0 for a whole node, the particle key for a particle-shape body).
#pragma once

#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "sim/core/bodies/ISimBody.h"

class SimBodyGeomMax : public MeshTreeMaxNode, public ISimBody {
 public:
  bool isInside(const LmUtils::Vector& p) override;
  int intersectRay(KYXUtils::KyxKDTree::Ray& ray) override;
  // The same cast with a traversal control (counters of a ray cast).
  int intersectRay(KYXUtils::KyxKDTree::Ray& ray, KYXUtils::KyxKDTree::TraverseControl* control);
  bool closestPoint(const LmUtils::Vector& p, float maxDist, LmUtils::Vector& q, LmUtils::Vector& n,
                    int& face) override;
  int getFaceCount() override { return mesh.numFaces; }
  bool getTriangle(int face, LmUtils::Vector out[3]) override { return getObjectTriangle(face, out); }
  LmUtils::Vector getFaceNormal(int face) override;
  LmUtils::Vector getBaryCoords(int face, const LmUtils::Vector& p) override;
  bool pointFromBaryCoords(int face, const LmUtils::Vector& b, LmUtils::Vector& out) override;
};

// The first body tree on the node with the owner key; without one and with create, a new tree referencing
// the node with that key (the caller takes its own reference). Null otherwise.
SimBodyGeomMax* findSimBodyGeom(INode* node, bool create, int key);
