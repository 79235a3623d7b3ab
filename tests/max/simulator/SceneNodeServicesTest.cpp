// Scene nodes by filter, depth first through external-reference scenes; the nodes of an object; the
// external-reference file of a node.
#include <gtest/gtest.h>

#include "SimulatorTestObjects.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Primitives.h"

namespace {

// Shared by AnsweringHelper and the interface filter below, so that the filter picks out exactly
// the helpers of that class.
constexpr ULONG kAskedInterface = 0x12344321;

// A helper that answers one integer interface id.
class AnsweringHelper : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x6a11c003, 0x2b0e0003); }
  void* GetInterface(ULONG id) override {
    return id == kAskedInterface ? this : HelperObject::GetInterface(id);
  }
};

// The class filter in the first test repeats this class id, so the two must be changed together.
class PlainGeom : public GeomObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x6a11c004, 0x2b0e0004); }
};

// Keeps the order of the list, so comparing names checks the order of the walk as well as its
// result.
std::vector<std::u16string> names(const INodeTab& nodes) {
  std::vector<std::u16string> out;
  for (INode* n : nodes) out.push_back(n->GetName());
  return out;
}

struct SceneNodes : ::testing::Test {
  Interface* ip = GetCOREInterface();
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
};

TEST_F(SceneNodes, FiltersBySuperClassInterfaceAndClassDepthFirst) {
  INode* a = ip->CreateObjectNode(new PlainGeom, u"a");
  INode* h1 = ip->CreateObjectNode(new HelperObject, u"h1");
  INode* h2 = ip->CreateObjectNode(new AnsweringHelper, u"h2");
  INode* g = ip->CreateObjectNode(new PlainGeom, u"g");
  INode* h3 = ip->CreateObjectNode(new AnsweringHelper, u"h3");
  // The tree becomes a, below it h1, below that h2, with g and h3 beside a. Depth first this reads
  // a, h1, h2, g, h3.
  a->AttachChild(h1);
  h1->AttachChild(h2);
  (void)g;
  (void)h3;

  INodeTab nodes;
  // A filter travels as a Class_ID: the first part says what to filter by and the second carries
  // the super class or interface id. Other values are matched as a plain class id, and no filter
  // gives every node.
  Class_ID helpers(KestrixIds::kFilterBySuperClass, HELPER_CLASS_ID);
  getSceneNodes(nodes, &helpers);
  EXPECT_EQ(names(nodes), (std::vector<std::u16string>{u"h1", u"h2", u"h3"}));

  Class_ID answering(KestrixIds::kFilterByInterface, kAskedInterface);
  // The list still holds the previous result, so the call must replace its contents, not add to
  // them.
  getSceneNodes(nodes, &answering);
  EXPECT_EQ(names(nodes), (std::vector<std::u16string>{u"h2", u"h3"}));

  Class_ID geomClass(0x6a11c004, 0x2b0e0004);
  getSceneNodes(nodes, &geomClass);
  EXPECT_EQ(names(nodes), (std::vector<std::u16string>{u"a", u"g"}));

  getSceneNodes(nodes);
  EXPECT_EQ(names(nodes), (std::vector<std::u16string>{u"a", u"h1", u"h2", u"g", u"h3"}));
}

TEST_F(SceneNodes, ExternalReferenceScenesAreWalkedBeforeTheChildrenAndNameTheirFile) {
  INode* a = ip->CreateObjectNode(new HelperObject, u"a");
  INode xrefRoot(u"xref root");
  INode inner(u"x1");
  inner.SetObjectRef(new HelperObject);
  xrefRoot.AttachChild(&inner);
  INode nestedRoot(u"nested root");
  INode deep(u"x2");
  deep.SetObjectRef(new HelperObject);
  nestedRoot.AttachChild(&deep);
  // The nested scene hangs below the outer one, and a scene's references come before its children:
  // x2 precedes x1, and both precede a.
  xrefRoot.AddXRefTree(&nestedRoot, u"C:/scenes/nested.max");
  ip->GetRootNode()->AddXRefTree(&xrefRoot, u"C:/scenes/outer.max");

  INodeTab nodes;
  Class_ID helpers(KestrixIds::kFilterBySuperClass, HELPER_CLASS_ID);
  getSceneNodes(nodes, &helpers);
  EXPECT_EQ(names(nodes), (std::vector<std::u16string>{u"x2", u"x1", u"a"}));

  EXPECT_EQ(getXRefSourceFile(&inner), u"C:/scenes/outer.max");
  // The innermost reference counts: x2 lies inside both scenes and names nested.max. A node of the
  // scene itself, or a null node, gives an empty path.
  EXPECT_EQ(getXRefSourceFile(&deep), u"C:/scenes/nested.max");
  EXPECT_EQ(getXRefSourceFile(a), u"");
  EXPECT_EQ(getXRefSourceFile(nullptr), u"");
  // The reference must be detached here, because its root lives on this function's stack and
  // TearDown resets the scene after it is gone.
  ip->GetRootNode()->RemoveXRefTree(&xrefRoot);
}

TEST_F(SceneNodes, AnObjectsNodesAreItsFirstNodeAndItsInstances) {
  IconObject* obj = newIconObject();
  INodeTab nodes;
  getObjectInstanceNodes(nodes, obj);
  EXPECT_EQ(nodes.Count(), 0);

  INode* first = ip->CreateObjectNode(obj, u"first");
  ip->CreateObjectNode(new HelperObject, u"other");
  // The clone shares the object and so joins the list after the first node, while the unrelated
  // helper stays out.
  INode* second = ip->CloneNode(first);
  getObjectInstanceNodes(nodes, obj);
  ASSERT_EQ(nodes.Count(), 2);
  EXPECT_EQ(nodes[0], first);
  EXPECT_EQ(nodes[1], second);

  // The object is reached through its block's dependents too.
  getObjectInstanceNodes(nodes, obj->pblock2);
  EXPECT_EQ(nodes.Count(), 2);
  // Comparing addresses shows that the same view is handed out, not a copy.
  EXPECT_EQ(&getActiveViewExp(), &ip->GetActiveViewExp());
}

}  // namespace
