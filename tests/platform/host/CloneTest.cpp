// Clones of parameter blocks through a remap directory, the headless view's snapping and external-reference
// trees under a node.
#include <gtest/gtest.h>

#include "HostFixtures.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

TEST(Clone, ABlockCloneCopiesValuesSharesNodesAndHasNoOwner) {
  TestOwnerDesc desc;
  // Without P_AUTO_CONSTRUCT no block is made automatically, so the test creates one and puts it
  // into reference slot 0 itself.
  ParamBlockDesc2 pbd(0x77, u"clone PB", 0, &desc, 0);
  pbd.AddParam(1, u"amount", TYPE_FLOAT).Default(1.0f);
  pbd.AddParam(2, u"name", TYPE_STRING).Default(u"first name");
  pbd.AddParam(3, u"nodes", TYPE_INODE_TAB).TabSize(1);
  auto* owner = new TestOwner;
  owner->ReplaceReference(0, CreateParameterBlock2(&pbd, owner));
  INode node(u"picked");
  owner->block->SetValue(1, 0, 2.5f);
  owner->block->SetValue(2, 0, u"b");
  owner->block->SetValue(3, 0, &node);

  // Remembers which copy belongs to which original, so a target reached by several references ends
  // up as one shared copy.
  RemapDir remap;
  auto* copy = static_cast<IParamBlock2*>(remap.CloneRef(owner->block));
  ASSERT_NE(copy, nullptr);
  // A target asked for twice is cloned once.
  EXPECT_EQ(remap.CloneRef(owner->block), copy);
  // Nodes map to themselves, so the cloned block points to the same scene node and not to a
  // duplicate.
  EXPECT_EQ(remap.CloneRef(&node), &node);
  EXPECT_EQ(remap.CloneRef(nullptr), nullptr);
  EXPECT_EQ(copy->GetOwner(), nullptr);
  EXPECT_FLOAT_EQ(copy->GetFloat(1), 2.5f);
  EXPECT_EQ(std::u16string(copy->GetStr(2)), u"b");
  EXPECT_EQ(copy->GetINode(3), &node);
  // The original keeps its own values.
  copy->SetValue(1, 0, 9.0f);
  EXPECT_FLOAT_EQ(owner->block->GetFloat(1), 2.5f);
  // The copy has no owner to delete it, so the test does. Both blocks go before the local node
  // they refer to is destroyed.
  copy->DeleteMe();
  owner->DeleteMe();
}

TEST(Clone, TheHeadlessViewShowsThePlaneZeroAtOneUnitPerPixel) {
  ViewExp& view = GetCOREInterface()->GetActiveViewExp();
  IPoint2 out;
  EXPECT_EQ(view.SnapPoint(IPoint2(4, -6), out), Point3(4.0f, -6.0f, 0.0f));
  EXPECT_EQ(out, IPoint2(4, -6));
  // The pixel moves from y = 2 to y = 7, and at one unit per pixel that is a displacement of 5
  // along the given direction.
  EXPECT_FLOAT_EQ(view.GetCPDisp(Point3(), Point3(0.0f, 0.0f, 1.0f), IPoint2(3, 2), IPoint2(3, 7)), 5.0f);
  EXPECT_FLOAT_EQ(view.SnapLength(2.5f), 2.5f);
}

TEST(Clone, ExternalReferenceTreesAreAttachedAndRemoved) {
  INode root(u"root"), treeA(u"a"), treeB(u"b");
  root.AddXRefTree(&treeA, u"C:/a.max");
  root.AddXRefTree(&treeB, nullptr);
  ASSERT_EQ(root.GetXRefFileCount(), 2);
  EXPECT_EQ(root.GetXRefTree(1), &treeB);
  EXPECT_EQ(root.GetXRefFileName(0), u"C:/a.max");
  // A null file name is kept as an empty string.
  EXPECT_EQ(root.GetXRefFileName(1), u"");
  EXPECT_EQ(root.GetXRefTree(2), nullptr);
  root.RemoveXRefTree(&treeA);
  ASSERT_EQ(root.GetXRefFileCount(), 1);
  // Removal closes the gap, so the second tree moves from index 1 to 0. Indices taken before a
  // removal no longer hold.
  EXPECT_EQ(root.GetXRefTree(0), &treeB);
}

}  // namespace
