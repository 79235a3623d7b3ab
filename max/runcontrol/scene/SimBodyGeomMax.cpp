/*
 * Answers geometry questions about a body's mesh by handing them to the mesh tree it derives from,
 * converting between solver vectors and host points on the way. The lookup at the end finds a
 * node's tree among the objects that depend on the node, or makes one.
 */
#include "max/runcontrol/scene/SimBodyGeomMax.h"

#include "max/simulator/SceneMath.h"

bool SimBodyGeomMax::isInside(const LmUtils::Vector& p) {
  return isPointInside(p, 0.0f);
}

int SimBodyGeomMax::intersectRay(KYXUtils::KyxKDTree::Ray& ray) {
  return intersectRay(ray, nullptr);
}

int SimBodyGeomMax::intersectRay(KYXUtils::KyxKDTree::Ray& ray,
                                 KYXUtils::KyxKDTree::TraverseControl* control) {
  // This writes to the caller's ray. It is derived afresh for each cast, so a ray whose direction
  // was changed can be cast again.
  ray.computeInverseDirection();
  return root.intersectRay(*this, ray, control, 0.0f, nullptr);
}

bool SimBodyGeomMax::closestPoint(const LmUtils::Vector& p, float maxDist, LmUtils::Vector& q,
                                  LmUtils::Vector& n, int& face) {
  // The index starts at -1 so that an unfilled result is recognised. On failure only the face is
  // written, as -1; the point and normal keep the caller's values.
  PT nearest{-1, 0.0f};
  if (findNearest(p, &nearest, 1, maxDist, nullptr) < 1 || nearest.index < 0) {
    face = -1;
    return false;
  }
  face = nearest.index;
  q = toVector(closestPointOnFace(face, toPoint3(p)));
  n = toVector(MeshTreeMaxNode::getFaceNormal(face));
  return true;
}

LmUtils::Vector SimBodyGeomMax::getFaceNormal(int face) {
  return toVector(MeshTreeMaxNode::getFaceNormal(face));
}

LmUtils::Vector SimBodyGeomMax::getBaryCoords(int face, const LmUtils::Vector& p) {
  return toVector(MeshTreeMaxNode::getBaryCoords(face, toPoint3(p)));
}

bool SimBodyGeomMax::pointFromBaryCoords(int face, const LmUtils::Vector& b, LmUtils::Vector& out) {
  Point3 q;
  if (!MeshTreeMaxNode::pointFromBaryCoords(face, toPoint3(b), q)) return false;
  out = toVector(q);
  return true;
}

SimBodyGeomMax* findSimBodyGeom(INode* node, bool create, int key) {
  if (!node) return nullptr;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    // Plain mesh trees share this identifier, so the cast below is still needed to pick out body
    // trees.
    if (maker->ClassID() != MeshTreeMaxNode::kClassId) continue;
    auto* geom = dynamic_cast<SimBodyGeomMax*>(maker);
    if (geom && geom->ownerKey == key) return geom;
  }
  if (!create) return nullptr;
  auto* geom = new SimBodyGeomMax;
  // Referencing the node makes the tree one of its dependents, which is how a later call with the
  // same key finds it instead of making another.
  geom->ReplaceReference(0, node);
  geom->ownerKey = key;
  return geom;
}
