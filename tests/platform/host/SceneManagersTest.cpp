// Layers, named selection sets, the target helper and detaching, as scene-building plug-ins use them.
#include <gtest/gtest.h>

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/SceneManagers.h"
#include "platform/host/TargetObject.h"

namespace {

// Resets the scene on both sides of each test, because the tests rely on exact layer counts, set
// numbers and generated names.
class SceneManagersTest : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
  // Copies the table into a vector so that one comparison checks both the members and their order.
  static std::vector<INode*> listOf(Tab<INode*>& t) {
    std::vector<INode*> v;
    for (int i = 0; i < t.Count(); ++i) v.push_back(t[i]);
    return v;
  }
};

TEST_F(SceneManagersTest, ALayerIsMadeOnceHoldsItsNodesAndIsDeletedWhenEmpty) {
  ILayerManager* lm = GetLayerManager();
  ILayer* layer = lm->CreateLayer(u"X_active_bodies");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(std::u16string(layer->GetName()), u"X_active_bodies");
  EXPECT_EQ(lm->CreateLayer(u"X_active_bodies"), nullptr);  // the name exists
  EXPECT_EQ(lm->CreateLayer(u"x_ACTIVE_bodies"), nullptr);
  // Layer "0" and the new one; the two refused calls added nothing, as names are compared without
  // regard to case.
  EXPECT_EQ(lm->GetLayerCount(), 2);
  EXPECT_EQ(lm->GetLayer(u"x_active_BODIES"), layer);

  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  // This node is never entered in the scene, which is why a layer refuses it.
  INode loose(u"Loose");
  EXPECT_EQ(std::u16string(lm->GetNodeLayer(a)->GetName()), u"0");
  // The second node goes in first, so the order checked below cannot come from the order of
  // adding.
  EXPECT_TRUE(layer->AddToLayer(b));
  EXPECT_TRUE(layer->AddToLayer(a));
  EXPECT_FALSE(layer->AddToLayer(&loose));
  Tab<INode*> nodes;
  layer->Nodes(nodes);
  EXPECT_EQ(listOf(nodes), (std::vector<INode*>{a, b}));  // scene order
  lm->GetLayer(0)->Nodes(nodes);
  // Joining a layer takes a node out of its former one, and Nodes replaces what the table held
  // from the call before.
  EXPECT_EQ(nodes.Count(), 0);

  EXPECT_FALSE(lm->DeleteLayer(u"X_active_bodies"));  // still holds nodes
  EXPECT_FALSE(lm->DeleteLayer(u"0"));
  // The layer is emptied in two ways, by deleting one node and by moving the other to layer "0".
  ip->DeleteNode(a);
  lm->GetLayer(0)->AddToLayer(b);
  EXPECT_TRUE(lm->DeleteLayer(u"X_active_bodies"));
  EXPECT_EQ(lm->GetLayer(u"X_active_bodies"), nullptr);
  EXPECT_EQ(lm->GetLayerCount(), 1);
}

TEST_F(SceneManagersTest, ANamedSetIsFoundReplacedAndRemoved) {
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  INode* c = ip->CreateObjectNode(nullptr, u"C");
  INamedSelectionSetManager* sets = INamedSelectionSetManager::GetInstance();
  Tab<INode*> two;
  two.Append(1, &a);
  two.Append(1, &b);
  ASSERT_TRUE(sets->AddNewNamedSelSet(two, u"S"));
  EXPECT_FALSE(sets->AddNewNamedSelSet(two, u"S"));
  const int s = sets->GetNamedSelSetNum(u"S");
  ASSERT_EQ(s, 0);
  Tab<INode*> read;
  ASSERT_TRUE(sets->GetNamedSelSetList(read, s));
  EXPECT_EQ(listOf(read), (std::vector<INode*>{a, b}));

  // Given against scene order on purpose: a set keeps the order it was handed, where a layer lists
  // its nodes in scene order.
  Tab<INode*> other;
  other.Append(1, &c);
  other.Append(1, &a);
  EXPECT_TRUE(sets->ReplaceNamedSelSet(other, u"S"));
  // Replacing does not create a set that is missing.
  EXPECT_FALSE(sets->ReplaceNamedSelSet(other, u"T"));
  sets->GetNamedSelSetList(read, s);
  EXPECT_EQ(listOf(read), (std::vector<INode*>{c, a}));
  // A deleted node drops out of the set.
  ip->DeleteNode(c);
  sets->GetNamedSelSetList(read, s);
  EXPECT_EQ(listOf(read), (std::vector<INode*>{a}));

  EXPECT_TRUE(sets->RemoveNamedSelSet(u"S"));
  EXPECT_EQ(sets->GetNamedSelSetNum(u"S"), -1);
  EXPECT_FALSE(sets->GetNamedSelSetList(read, 0));
  // The table still held one node from the last read, so a failed read empties it.
  EXPECT_EQ(read.Count(), 0);
}

TEST_F(SceneManagersTest, ADetachedChildKeepsItsWorldTransformAndTheTargetHelperIsAScriptClass) {
  Interface* ip = GetCOREInterface();
  INode* parent = ip->CreateObjectNode(nullptr, u"Parent");
  INode* child = ip->CreateObjectNode(nullptr, u"Child");
  Matrix3 p;
  p.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  parent->SetNodeTM(0, p);
  Matrix3 c;
  c.SetTrans(Point3(12.0f, 3.0f, 0.0f));
  child->SetNodeTM(0, c);
  // Attaching and detaching both keep the world position. The child is (2, 3, 0) away from its
  // parent, and that is where it would land if detaching kept the offset instead.
  parent->AttachChild(child);
  child->Detach(0);
  EXPECT_EQ(child->GetParentNode(), ip->GetRootNode());
  EXPECT_EQ(child->GetNodeTM(0).GetTrans(), Point3(12.0f, 3.0f, 0.0f));

  auto* target = static_cast<Object*>(ip->CreateInstance(HELPER_CLASS_ID, TARGET_CLASS_ID));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->ClassID(), TARGET_CLASS_ID);
  INode* node = ip->CreateObjectNode(target);
  EXPECT_EQ(std::u16string(node->GetName()), u"Target001");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ExecuteMAXScriptScript(u"t = Targetobject name:\"Com\"\nprint t.name", 0, FALSE));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\"Com\"\n");
}

// select makes a node or an array of nodes the selection; sliderTime moves the host's time in frames.
TEST_F(SceneManagersTest, SelectAndSliderTimeFromAScript) {
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr, u"A");
  INode* b = ip->CreateObjectNode(nullptr, u"B");
  ip->CreateObjectNode(nullptr, u"C");
  ::testing::internal::CaptureStdout();
  // The second select replaces the first, so C is no longer among the two selected nodes.
  EXPECT_TRUE(ExecuteMAXScriptScript(u"select $C\nselect #($A, $B)\nsliderTime = 2.5\nprint sliderTime", 0, FALSE));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "2.5\n");
  ASSERT_EQ(ip->GetSelNodeCount(), 2);
  EXPECT_EQ(ip->GetSelNode(0), a);
  EXPECT_EQ(ip->GetSelNode(1), b);
  EXPECT_EQ(ip->GetTime(), 400);  // 2.5 frames of 160 ticks
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ExecuteMAXScriptScript(u"select 3", 0, TRUE));
  ::testing::internal::GetCapturedStdout();
  // A select that fails leaves the earlier selection as it was.
  EXPECT_EQ(ip->GetSelNodeCount(), 2);
  // The time belongs to the host and not to this test, so it is put back.
  ip->SetTime(0);
}

}  // namespace
