// The ground contact search of the default active-body solver: the body's mesh tree prunes the search to the
// leaves whose boxes reach below the plane at the end pose, and every vertex of their triangles is tested.
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "lmutils/base/SequenceST.h"
#include "sim/core/bodies/MeshTreeMax.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/operators/ActiveBodySolverImplDefault.h"

using KYXUtils::KyxKDTree;
using LmUtils::Transform;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// A pending node of the walk: the walk keeps them in a linked list of pooled cells.
struct WalkCell {
  const KyxKDTree::KDNode* node;
  WalkCell* next;
};
static_assert(sizeof(WalkCell) == 16, "walk cells are 16 bytes");

constexpr int kCellBlock = 1000;

// Whether any corner of the box lies strictly below the plane.
bool reachesBelow(const LmUtils::Box& box, const KYXUtils::Plane& plane) {
  for (int corner = 0; corner < 8; ++corner) {
    const Vector p = {(corner & 1) ? box.pmax.x : box.pmin.x, (corner & 2) ? box.pmax.y : box.pmin.y,
                      (corner & 4) ? box.pmax.z : box.pmin.z};
    if (plane.signedDistance(p) < 0.0f) return true;
  }
  return false;
}

// The leaves of the tree whose boxes reach below the plane. The walk's cells come from a pool with a free
// list, so that it allocates only whole blocks; a block that cannot be allocated throws ExceptionMsg.
bool findLeavesBelow(KyxKDTree& tree, const KYXUtils::Plane& plane,
                     KYXUtils::KyxArray<const KyxKDTree::KDNode*>& leaves) {
  LmUtils::SequenceST<WalkCell, kCellBlock> cells;
  WalkCell* freeCells = nullptr;
  auto take = [&](const KyxKDTree::KDNode* node, WalkCell* next) {
    WalkCell* cell = freeCells;
    if (cell)
      freeCells = cell->next;
    else
      cell = cells.newElements(1);
    cell->node = node;
    cell->next = next;
    return cell;
  };
  WalkCell* pending = take(&tree.root, nullptr);
  while (pending) {
    WalkCell* cell = pending;
    pending = cell->next;
    const KyxKDTree::KDNode* node = cell->node;
    cell->next = freeCells;
    freeCells = cell;
    if (!reachesBelow(node->box, plane)) continue;
    if (node->isLeaf()) {
      if (!leaves.append(node)) return false;
    } else {
      pending = take(node->child(0), pending);
      pending = take(node->child(1), pending);
    }
  }
  return true;
}

}  // namespace

bool ActiveBodySolverImplDefault::collectGroundContacts(SceneRigidBody& body, ContactPointSet& set,
                                                        const Transform& a, const Transform& b, ContactMode mode,
                                                        const KYXUtils::Plane& plane) {
  MeshTreeMax* tree = body.getGeometry();
  if (!tree) return false;
  Transform inverse = body.currentTransform;
  inverse.makeInverse();
  KYXUtils::Plane planeA = plane;
  planeA.transform(inverse);
  Transform inverseB = b;
  inverseB.makeInverse();
  KYXUtils::Plane planeB = planeA;
  planeB.transform(inverseB);

  KYXUtils::KyxArray<const KyxKDTree::KDNode*> leaves;
  if (!findLeavesBelow(*tree, planeB, leaves)) return false;
  if (mode == ContactMode::Crossing) return collectCrossings(*tree, leaves, set, a, b, planeA);

  bool found = false;
  Vector corners[3];
  for (const KyxKDTree::KDNode* leaf : leaves) {
    const int32_t* indices = leaf->indices();
    for (int k = 0; k < leaf->count; ++k) {
      if (!tree->getObjectTriangle(indices[k], corners)) continue;
      for (const Vector& v : corners) {
        const Vector p = V::transformPoint(a, v);
        if (!(planeA.signedDistance(p) < 0.0f)) continue;
        set.insert(ContactPoint{p, p, 1.0});
        found = true;
      }
    }
  }
  return found;
}

bool ActiveBodySolverImplDefault::collectCrossings(KyxKDTree& tree,
                                                   const KYXUtils::KyxArray<const KyxKDTree::KDNode*>& leaves,
                                                   ContactPointSet& set, const Transform& a, const Transform& b,
                                                   const KYXUtils::Plane& plane) {
  bool found = false;
  Vector corners[3];
  for (const KyxKDTree::KDNode* leaf : leaves) {
    const int32_t* indices = leaf->indices();
    for (int k = 0; k < leaf->count; ++k) {
      if (!tree.getObjectTriangle(indices[k], corners)) continue;
      for (const Vector& v : corners) {
        const Vector pa = V::transformPoint(a, v);
        const Vector pb = V::transformPoint(b, v);
        Vector hit;
        if (!plane.intersectSegment(pa, pb, hit, false)) continue;
        const Vector rest = V::sub(pb, hit);
        const Vector path = V::sub(pb, pa);
        const float fraction = std::sqrt(V::dot(rest, rest) / V::dot(path, path));
        set.insert(ContactPoint{pa, hit, double(fraction)});
        if (fraction > 0.0f) found = true;
      }
    }
  }
  return found;
}
