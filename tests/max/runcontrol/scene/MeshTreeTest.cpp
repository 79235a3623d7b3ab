#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <initializer_list>

#include "kyxutils/KyxAlloc.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/simulator/TriMeshValidator.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"

namespace {

class MeshTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }

  // A tree on the node, referenced by the test as its owner would.
  MeshTreeMaxNode* treeOn(INode* node) {
    auto* tree = new MeshTreeMaxNode;
    tree->ReplaceReference(0, node);
    tree->ownerKey = 7;
    return tree;
  }

  // A node of a triangle-mesh object with the given corners and faces.
  INode* meshNode(std::initializer_list<Point3> verts, std::initializer_list<std::array<DWORD, 3>> faces) {
    TriObject* object = CreateNewTriObject();
    Mesh& mesh = object->GetMesh();
    mesh.setNumVerts(int(verts.size()));
    int i = 0;
    for (const Point3& p : verts) mesh.setVert(i++, p);
    mesh.setNumFaces(int(faces.size()));
    i = 0;
    for (const auto& f : faces) {
      mesh.getFace(i).setVerts(f[0], f[1], f[2]);
      mesh.getFace(i++).setSmGroup(1);
    }
    return GetCOREInterface()->CreateObjectNode(object, u"Mesh");
  }
};

void expectPoint(const Point3& p, float x, float y, float z) {
  EXPECT_NEAR(p.x, x, 1e-5f);
  EXPECT_NEAR(p.y, y, 1e-5f);
  EXPECT_NEAR(p.z, z, 1e-5f);
}

TEST_F(MeshTreeTest, RebuildsOnlyWhenTheNodesGeometryChanges) {
  auto* sphere = new SphereObject;
  INode* node = GetCOREInterface()->CreateObjectNode(sphere, u"Ball");
  MeshTreeMaxNode* tree = treeOn(node);
  ASSERT_EQ(findMeshTree(node, false, 7), tree);
  EXPECT_EQ(findMeshTree(node, false, 0), nullptr);

  EXPECT_TRUE(tree->Update(0));
  const int faces = tree->getFaceCount();
  EXPECT_GT(faces, 0);
  EXPECT_FALSE(tree->Update(0));
  EXPECT_EQ(tree->getFaceCount(), faces);

  // Moving the node leaves the object-space mesh as it is.
  Matrix3 moved;
  moved.SetTrans({10.0f, 0.0f, 0.0f});
  node->SetNodeTM(0, moved);
  EXPECT_FALSE(tree->Update(0));

  sphere->pblock2->SetValue(sphere_radius, 0, 4.0f);
  EXPECT_TRUE(tree->Update(0));
  Point3 corners[3];
  ASSERT_TRUE(tree->getTriangle(0, corners));
  EXPECT_NEAR(corners[0].Length(), 4.0f, 1e-4f);

  // Deleting the node invalidates the trees on it before it goes.
  tree->flags = 0;
  NotifyInfo info{68, node};
  invalidateMeshTreesOf(nullptr, &info);
  EXPECT_TRUE(tree->flags & MeshTreeMaxNode::kInvalid);
  GetCOREInterface()->DeleteNode(node);
}

// Lets the first `allowed` allocations through and fails every later one while installed.
struct FailAllocationsAfter {
  static inline std::atomic<int> left{0};
  static bool hook(size_t) { return left.fetch_sub(1) <= 0; }
  explicit FailAllocationsAfter(int allowed) {
    left = allowed;
    KYXUtils::setAllocFailureHook(&hook);
  }
  ~FailAllocationsAfter() { KYXUtils::setAllocFailureHook(nullptr); }
};

TEST_F(MeshTreeTest, OutOfMemoryLeavesAnEmptyTreeUntilTheNextInvalidation) {
  // 0: the vertex copy fails; 2: the copies succeed and the tree's build fails.
  for (int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    INode* node = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball");
    MeshTreeMaxNode* tree = treeOn(node);
    {
      FailAllocationsAfter failing(allowed);
      EXPECT_FALSE(tree->Update(0));
    }
    EXPECT_EQ(tree->getFaceCount(), 0);
    Point3 corners[3];
    EXPECT_FALSE(tree->getTriangle(0, corners));
    // The mesh copy and its validity stay, so a call inside the validity does not retry.
    EXPECT_GT(tree->getMesh().numFaces, 0);
    EXPECT_FALSE(tree->flags & MeshTreeMaxNode::kInvalid);
    EXPECT_FALSE(tree->Update(0));
    EXPECT_EQ(tree->getFaceCount(), 0);
    tree->invalidate();
    EXPECT_TRUE(tree->Update(0));
    EXPECT_EQ(tree->getFaceCount(), tree->getMesh().numFaces);
    GetCOREInterface()->DeleteNode(node);
  }
}

TEST_F(MeshTreeTest, AFacelessMeshRebuildsEveryTime) {
  INode* node = meshNode({}, {});
  MeshTreeMaxNode* tree = treeOn(node);
  EXPECT_TRUE(tree->Update(0));
  EXPECT_TRUE(tree->Update(0));
  KYXUtils::KyxKDTree::Ray ray{0.0f, 1.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {}};
  const LmUtils::Vector n = tree->getObjectNormal(0, ray);
  EXPECT_EQ(n.x, 1.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
  Point3 corners[3];
  EXPECT_FALSE(tree->getTriangle(0, corners));
  Point3 out(9.0f, 9.0f, 9.0f);
  EXPECT_FALSE(tree->pointFromBaryCoords(0, {1.0f, 0.0f, 0.0f}, out));
  expectPoint(out, 9.0f, 9.0f, 9.0f);
}

TEST_F(MeshTreeTest, ClosestPointOnAFace) {
  INode* node = meshNode(
      {{0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 4.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}},
      {{0, 1, 2}, {0, 3, 4}});
  MeshTreeMaxNode* tree = treeOn(node);
  ASSERT_TRUE(tree->Update(0));
  struct Case {
    int face;
    Point3 p;
    Point3 expected;
  };
  const Case cases[] = {
      {0, {1.0f, 1.0f, 5.0f}, {1.0f, 1.0f, 0.0f}},   // above the interior: the projection
      {0, {3.0f, 3.0f, -2.0f}, {2.0f, 2.0f, 0.0f}},  // beyond the long edge: its nearest point
      {0, {6.0f, -1.0f, 0.0f}, {4.0f, 0.0f, 0.0f}},  // beyond the end of two edges: the shared corner
      {0, {-1.0f, 2.0f, 0.0f}, {0.0f, 2.0f, 0.0f}},  // beyond the edge on the y axis
      {1, {5.0f, 5.0f, 5.0f}, {0.0f, 0.0f, 0.0f}},   // collinear corners: P0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    expectPoint(tree->closestPointOnFace(c.face, c.p), c.expected.x, c.expected.y, c.expected.z);
  }
  // The squared distance of the tree is that of the closest point.
  EXPECT_NEAR(tree->getDistanceSq(0, {3.0f, 3.0f, -2.0f}), 1 + 1 + 4, 1e-4f);
  expectPoint(tree->getFaceNormal(0), 0, 0, 16);
  Point3 p;
  ASSERT_TRUE(tree->pointFromBaryCoords(0, {0.5f, 0.25f, 0.25f}, p));
  expectPoint(p, 1, 1, 0);
  expectPoint(tree->getBaryCoords(0, {1.0f, 1.0f, 0.0f}), 0.5f, 0.25f, 0.25f);
}

TEST_F(MeshTreeTest, ARayAtASharedEdgeHitsAFace) {
  INode* node = meshNode({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
                         {{0, 1, 2}, {0, 2, 3}});
  MeshTreeMaxNode* tree = treeOn(node);
  ASSERT_TRUE(tree->Update(0));
  // Both the diagonal and points along it, from above and below.
  for (float s : {0.25f, 0.5f, 0.75f}) {
    for (float dz : {-1.0f, 1.0f}) {
      KYXUtils::KyxKDTree::Ray ray{0.0f, 10.0f, {s, s, -5.0f * dz}, {0, 0, dz}, {}};
      ray.computeInverseDirection();
      const int face = tree->root.intersectRay(*tree, ray, nullptr, 0.0f, nullptr);
      EXPECT_GE(face, 0) << s << " " << dz;
      EXPECT_NEAR(ray.tmax, 5.0f, 1e-5f);
    }
  }
  // The hit normal of a flat quad in one smoothing group is its face normal.
  KYXUtils::KyxKDTree::Ray ray{0.0f, 5.0f, {0.5f, 0.25f, 5.0f}, {0.0f, 0.0f, -1.0f}, {}};
  const LmUtils::Vector n = tree->getObjectNormal(0, ray);
  EXPECT_NEAR(n.z, 1.0f, 1e-5f);
}

// An owner that keeps a host reference to a tree.
class TreeOwner : public ReferenceMaker {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return tree; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle tree = nullptr;

 protected:
  void SetReference(int, RefTargetHandle target) override { tree = target; }
};

TEST_F(MeshTreeTest, AReferenceDroppedFromTheNodeInvalidatesATreeWithOneOwner) {
  INode* node = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball");
  MeshTreeMaxNode* tree = treeOn(node);
  TreeOwner first, second, other;
  first.ReplaceReference(0, tree);
  second.ReplaceReference(0, tree);
  ASSERT_TRUE(tree->Update(0));
  // Another maker lets the node go: a tree that two owners keep stays as it is.
  other.ReplaceReference(0, node);
  other.DeleteReference(0);
  EXPECT_FALSE(tree->flags & MeshTreeMaxNode::kInvalid);
  second.DeleteReference(0);
  other.ReplaceReference(0, node);
  other.DeleteReference(0);
  EXPECT_TRUE(tree->flags & MeshTreeMaxNode::kInvalid);
  EXPECT_TRUE(tree->Update(0));
  first.DeleteReference(0);
}

TEST_F(MeshTreeTest, TheGeometryValidatorTakesASphere) {
  INode* node = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball");
  PB2Value v{};
  v.r = node;
  TriMeshValidator validator;
  EXPECT_TRUE(validator.Validate(v));
}

}  // namespace
