#include <gtest/gtest.h>

#include <memory>

#include "HostFixtures.h"
#include "platform/host/INode.h"

namespace {

enum : ParamID { pb_discharge = 0, pb_count = 57, pb_sources = 6, pb_name = 3, pb_color = 39, pb_target = 9 };

class CountingAccessor : public PBAccessor {
 public:
  int sets = 0;
  int lastValue = 0;
  void Set(PB2Value& v, ReferenceMaker*, ParamID, int, TimeValue) override {
    ++sets;
    lastValue = v.i;
  }
};

// Clamps a cell count by setting the parameter again, as the simulator's accessors do.
class ClampAccessor : public PBAccessor {
 public:
  int sets = 0;
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override {
    ++sets;
    if (v.i > 99999) static_cast<TestOwner*>(owner)->block->SetValue(id, t, 99999, tabIndex);
  }
};

struct Blocks : ::testing::Test {
  TestOwnerDesc desc;
  CountingAccessor counting;
  ClampAccessor clamp;
  ParamBlockDesc2 pbd{0x1234, u"Test General Desc", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0};
  // The host deletes objects through DeleteMe, which lets the auto-constructed block go with its owner.
  struct HostDelete {
    void operator()(TestOwner* o) const { o->DeleteMe(); }
  };
  std::unique_ptr<TestOwner, HostDelete> owner;

  void SetUp() override {
    pbd.AddMap(0, 101);
    pbd.AddMap(4, 102);
    pbd.AddParam(pb_discharge, u"discharge", TYPE_FLOAT, P_ANIMATABLE).Default(10.0f).Range(-2e9f, 2e9f);
    pbd.AddParam(pb_count, u"xc", TYPE_INT, 0).Default(100).Accessor(&clamp);
    pbd.AddParam(pb_sources, u"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE).Ui(0, TYPE_NODELISTBOX);
    pbd.AddParam(pb_name, u"simoutput", TYPE_STRING, 0).Default(u"$(scene_path)");
    pbd.AddParam(pb_color, u"rgb", TYPE_RGBA, 0).Default(Point3(0.0f, 1.0f, 0.0f));
    pbd.AddParam(pb_target, u"usetmap", TYPE_INT, 0).Default(1).Accessor(&counting);
    owner.reset(static_cast<TestOwner*>(desc.Create(FALSE)));
  }
};

TEST_F(Blocks, AutoConstructedIntoReferenceZeroWithNamesInAppendOrder) {
  EXPECT_EQ(pbd.flags, 0x206);
  ASSERT_EQ(desc.NumParamBlockDescs(), 1);
  EXPECT_EQ(desc.GetParamBlockDescByID(0x1234), &pbd);
  ASSERT_NE(owner->block, nullptr);
  EXPECT_EQ(owner->GetReference(0), owner->block);
  EXPECT_EQ(owner->block->GetOwner(), owner.get());
  EXPECT_EQ(owner->block->GetDesc(), &pbd);

  const MCHAR* names[] = {u"discharge", u"xc", u"sources", u"simoutput", u"rgb", u"usetmap"};
  const ParamID ids[] = {pb_discharge, pb_count, pb_sources, pb_name, pb_color, pb_target};
  ASSERT_EQ(pbd.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pbd.NameToIndex(names[i]), i);
    EXPECT_EQ(pbd.IndexToID(i), ids[i]);
    EXPECT_EQ(owner->block->IndextoID(i), ids[i]);
  }
  EXPECT_EQ(pbd.NameToIndex(u"nosuchparam"), -1);
  EXPECT_EQ(pbd.NumMaps(), 2);
  EXPECT_NE(pbd.GetMap(4), nullptr);
  EXPECT_EQ(pbd.GetMap(1), nullptr);

  // Defaults of a new block.
  EXPECT_EQ(owner->block->GetFloat(pb_discharge), 10.0f);
  EXPECT_EQ(owner->block->GetInt(pb_count), 100);
  EXPECT_EQ(owner->block->Count(pb_sources), 0);
  EXPECT_EQ(std::u16string(owner->block->GetStr(pb_name)), u"$(scene_path)");
  EXPECT_EQ(owner->block->GetPoint3(pb_color), Point3(0.0f, 1.0f, 0.0f));
}

TEST_F(Blocks, DuplicateParameterIdIsRefused) {
  pbd.AddParam(pb_count, u"again", TYPE_FLOAT, 0).Default(3.0f);
  EXPECT_EQ(pbd.Count(), 6);
  EXPECT_EQ(pbd.NameToIndex(u"again"), -1);
  EXPECT_THROW(pbd.GetParamDef(1234), MAXException);
}

TEST_F(Blocks, SetValueCallsTheAccessorOnceRecordsTheIdAndTellsTheOwner) {
  IParamBlock2* pb = owner->block;
  owner->messages.clear();
  EXPECT_TRUE(pb->SetValue(pb_target, 0, 2));
  EXPECT_EQ(counting.sets, 1);
  EXPECT_EQ(counting.lastValue, 2);
  EXPECT_EQ(pb->GetInt(pb_target), 2);
  EXPECT_EQ(pb->LastNotifyParamID(), pb_target);
  ASSERT_EQ(owner->messages.size(), 1u);
  EXPECT_EQ(owner->messages[0].target, pb);
  EXPECT_EQ(owner->messages[0].message, REFMSG_CHANGE);
  EXPECT_EQ(owner->messages[0].lastChanged, pb_target);
}

TEST_F(Blocks, AccessorThatSetsAgainKeepsItsValue) {
  IParamBlock2* pb = owner->block;
  EXPECT_TRUE(pb->SetValue(pb_count, 0, 100000));
  EXPECT_EQ(pb->GetInt(pb_count), 99999);
  // The outer set and the nested one.
  EXPECT_EQ(clamp.sets, 2);
  EXPECT_EQ(pb->LastNotifyParamID(), pb_count);
  EXPECT_TRUE(pb->SetValue(pb_count, 0, 50));
  EXPECT_EQ(pb->GetInt(pb_count), 50);
}

TEST_F(Blocks, SetValueRefusesUnknownIdsWrongKindsAndElements) {
  IParamBlock2* pb = owner->block;
  owner->messages.clear();
  EXPECT_FALSE(pb->SetValue(77, 0, 1));
  EXPECT_FALSE(pb->SetValue(pb_name, 0, 1));
  EXPECT_FALSE(pb->SetValue(pb_count, 0, 1, 1));
  EXPECT_FALSE(pb->SetValue(pb_sources, 0, static_cast<INode*>(nullptr), 0));
  EXPECT_TRUE(owner->messages.empty());
  EXPECT_EQ(pb->GetInt(77), 0);
  EXPECT_EQ(pb->GetStr(77), nullptr);
  // Numbers convert between the int and float kinds.
  EXPECT_TRUE(pb->SetValue(pb_discharge, 0, 7));
  EXPECT_EQ(pb->GetFloat(pb_discharge), 7.0f);
  EXPECT_TRUE(pb->SetValue(pb_name, 0, u"C:\\cache\\a_####.ekv"));
  EXPECT_EQ(std::u16string(pb->GetStr(pb_name)), u"C:\\cache\\a_####.ekv");
}

TEST_F(Blocks, NodeTableEntryMakesTheBlockADependentOfTheNode) {
  IParamBlock2* pb = owner->block;
  INode a(u"Box001"), b(u"Sphere001");
  INode* nodes[2] = {&a, &b};
  EXPECT_EQ(pb->Append(pb_sources, 2, nodes), 2);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 1), &b);

  DependentIterator it(&a);
  ReferenceMaker* found = it.Next();
  ASSERT_EQ(found, pb);
  EXPECT_EQ(it.Next(), nullptr);
  // The owner is found from the node through the block.
  EXPECT_EQ(static_cast<IParamBlock2*>(found)->GetOwner(), owner.get());

  EXPECT_EQ(pb->Delete(pb_sources, 0, 1), 1);
  EXPECT_FALSE(a.HasDependents());
  EXPECT_TRUE(b.HasDependents());
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 0), &b);

  // The same node twice in the table: the block is one dependent until both entries go.
  INode* again[1] = {&b};
  pb->Append(pb_sources, 1, again);
  EXPECT_EQ(b.NumDependents(), 1);
  pb->Delete(pb_sources, 0, 1);
  EXPECT_TRUE(b.HasDependents());
  pb->SetCount(pb_sources, 0);
  EXPECT_FALSE(b.HasDependents());
}

TEST_F(Blocks, ANodeThatIsDeletedLeavesAnEmptyEntry) {
  IParamBlock2* pb = owner->block;
  auto* node = new INode(u"Gone");
  pb->Append(pb_sources, 1, &node);
  node->DeleteMe();
  EXPECT_EQ(pb->Count(pb_sources), 1);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 0), nullptr);
}

TEST_F(Blocks, ResetRestoresTheDefaultAndCallsTheSetHandler) {
  IParamBlock2* pb = owner->block;
  pb->SetValue(pb_target, 0, 0);
  counting.sets = 0;
  pb->Reset(pb_target);
  EXPECT_EQ(pb->GetInt(pb_target), 1);
  EXPECT_EQ(counting.sets, 1);
  pb->Reset(pb_target, -1, TRUE, FALSE);
  EXPECT_EQ(counting.sets, 1);
}

}  // namespace
