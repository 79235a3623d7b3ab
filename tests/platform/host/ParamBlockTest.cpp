/*
 * Checks parameter blocks against a descriptor: construction with an owner, value and table
 * changes, accessors, node references, resets and animation keys. The fixture fills in the
 * descriptor before it creates the owner, and the auto-constructed block then appears as reference
 * zero of that owner. Values are set through the block, which calls the accessor attached to the
 * parameter and sends a change message that the owner records. Tests clear those records or
 * counters before the calls they measure. Some tests build a second descriptor and a block without
 * an owner, where the descriptor has to outlive the block.
 */
#include <gtest/gtest.h>

#include <memory>

#include "HostFixtures.h"
#include "platform/host/Control.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

// These are ids, not positions. Position follows the order of the AddParam calls in SetUp, so
// pb_count has id 57 but index 1.
enum : ParamID { pb_discharge = 0, pb_count = 57, pb_sources = 6, pb_name = 3, pb_color = 39, pb_target = 9 };

class CountingAccessor : public PBAccessor {
 public:
  int sets = 0;
  int lastValue = 0;
  // Reads the integer member of the value, so lastValue has meaning for integer parameters, which
  // is what the tests attach it to.
  void Set(PB2Value& v, ReferenceMaker*, ParamID, int, TimeValue) override {
    ++sets;
    lastValue = v.i;
  }
};

// Clamps a cell count by setting the parameter again, as the simulator's accessors do.
class ClampAccessor : public PBAccessor {
 public:
  int sets = 0;
  // The nested SetValue enters this method again before the outer call returns. It ends there
  // because 99999 is not above the limit: setting 100000 gives two calls, setting 50 gives one.
  // The cast needs the block's owner to be a TestOwner.
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override {
    ++sets;
    if (v.i > 99999) static_cast<TestOwner*>(owner)->block->SetValue(id, t, 99999, tabIndex);
  }
};

// Members are destroyed in reverse order, so the owner and its block go first, while the
// descriptor and the accessors they point to still exist. Keep owner declared last.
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

  // Maps and parameters are added before Create, because the block is made during that call and
  // starts with the defaults given here.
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
  EXPECT_EQ(pbd.flags, 0x26);
  EXPECT_EQ(owner->block->GetVersion(), -1);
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
    // Both the descriptor and the block translate an index to the same id; for instance index 4 is
    // "rgb" with id 39.
    EXPECT_EQ(pbd.NameToIndex(names[i]), i);
    EXPECT_EQ(pbd.IndexToID(i), ids[i]);
    EXPECT_EQ(owner->block->IndextoID(i), ids[i]);
  }
  EXPECT_EQ(pbd.NameToIndex(u"nosuchparam"), -1);
  EXPECT_EQ(pbd.NumMaps(), 2);
  EXPECT_NE(pbd.GetMap(4), nullptr);
  // GetMap looks up by map id rather than position: there are two maps, but their ids are 0 and 4,
  // so 1 finds nothing.
  EXPECT_EQ(pbd.GetMap(1), nullptr);

  // Defaults of a new block.
  EXPECT_EQ(owner->block->GetFloat(pb_discharge), 10.0f);
  EXPECT_EQ(owner->block->GetInt(pb_count), 100);
  EXPECT_EQ(owner->block->Count(pb_sources), 0);
  EXPECT_EQ(std::u16string(owner->block->GetStr(pb_name)), u"$(scene_path)");
  EXPECT_EQ(owner->block->GetPoint3(pb_color), Point3(0.0f, 1.0f, 0.0f));
}

TEST_F(Blocks, DuplicateParameterIdIsRefused) {
  // The refused call still returns something that Default can be chained on, while the count and
  // the names stay as they were.
  pbd.AddParam(pb_count, u"again", TYPE_FLOAT, 0).Default(3.0f);
  EXPECT_EQ(pbd.Count(), 6);
  EXPECT_EQ(pbd.NameToIndex(u"again"), -1);
  // The descriptor throws for an unknown id, unlike the block's getters, which return zero or
  // null.
  EXPECT_THROW(pbd.GetParamDef(1234), MAXException);
}

TEST_F(Blocks, SetValueCallsTheAccessorOnceRecordsTheIdAndTellsTheOwner) {
  IParamBlock2* pb = owner->block;
  // Drops the messages left from construction so that the count below belongs to this one set.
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
  // The outer call must not write its 100000 back after the accessor returns, or the nested 99999
  // would be lost.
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
  // Four separate reasons to refuse: an id that does not exist, a number for a text parameter,
  // element 1 of a single value, and element 0 of a table that is still empty. None of them may
  // send the owner a message.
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

  // Walking the dependents of the node yields the block and then null. The owner is not listed,
  // since it refers to the block and not to the node.
  DependentIterator it(&a);
  ReferenceMaker* found = it.Next();
  ASSERT_EQ(found, pb);
  EXPECT_EQ(it.Next(), nullptr);
  // The owner is found from the node through the block.
  EXPECT_EQ(static_cast<IParamBlock2*>(found)->GetOwner(), owner.get());

  // Delete takes the first index and a number of entries and returns the count that is left.
  // Removing entry 0 of two leaves 1, and the second node moves down to index 0.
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
  // The entry is emptied but not removed, so the indices of other entries would not shift. Code
  // that walks a node table has to expect null.
  EXPECT_EQ(pb->Count(pb_sources), 1);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 0), nullptr);
}

TEST_F(Blocks, ResetRestoresTheDefaultAndCallsTheSetHandler) {
  IParamBlock2* pb = owner->block;
  // Moves the value away from its default of 1, so that the reset has something to restore, and
  // then clears the counter that this set raised.
  pb->SetValue(pb_target, 0, 0);
  counting.sets = 0;
  pb->Reset(pb_target);
  EXPECT_EQ(pb->GetInt(pb_target), 1);
  EXPECT_EQ(counting.sets, 1);
  // The last argument turns the set handler off, so the counter stays at 1 from the reset before.
  pb->Reset(pb_target, -1, TRUE, FALSE);
  EXPECT_EQ(counting.sets, 1);
}

// Records every table change it hears of, with the table's count at that moment.
class TabAccessor : public PBAccessor {
 public:
  // The defaulted comparison lets the test compare the whole recorded sequence with one expected
  // vector.
  struct Change {
    tab_changes change;
    ParamID id;
    int first;
    int count;
    int countNow;
    bool operator==(const Change&) const = default;
  };
  std::vector<Change> changes;
  void TabChanged(tab_changes change, ReferenceMaker* owner, ParamID id, int tabIndex, int count) override {
    // Asking the block for its count inside the callback shows that the table has already changed
    // when the accessor hears of it.
    changes.push_back({change, id, tabIndex, count, static_cast<TestOwner*>(owner)->block->Count(id)});
  }
};

TEST_F(Blocks, EveryChangeOfATablesSizeReachesTheAccessorBeforeTheOwner) {
  TabAccessor tabs;
  // The accessor is attached after the block was made and still takes effect on it.
  pbd.GetParamDef(pb_sources).Accessor(&tabs);
  IParamBlock2* pb = owner->block;
  INode a(u"A"), b(u"B"), c(u"C");
  INode* two[2] = {&a, &b};
  INode* one[1] = {&c};
  owner->messages.clear();
  EXPECT_EQ(pb->Append(pb_sources, 2, two), 2);
  // Inserting at 1 turns a, b into a, c, b and returns the new count. Index 3 would be the end of
  // the table, so the insert at 4 below is refused with -1 and leaves no record.
  EXPECT_EQ(pb->Insert(pb_sources, 1, 1, one), 3);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 1), &c);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 2), &b);
  EXPECT_EQ(pb->Insert(pb_sources, 4, 1, one), -1);
  // Removes a and c together, which leaves b alone at index 0.
  EXPECT_EQ(pb->Delete(pb_sources, 0, 2), 1);
  EXPECT_EQ(pb->GetINode(pb_sources, 0, 0), &b);
  EXPECT_TRUE(pb->SetCount(pb_sources, 3));
  EXPECT_TRUE(pb->SetCount(pb_sources, 0));
  using C = TabAccessor::Change;
  // For tab_setcount the fourth field is the new size and not the difference: growing from 1 to 3
  // records 3, and emptying records 0.
  EXPECT_EQ(tabs.changes, (std::vector<C>{{tab_append, pb_sources, 0, 2, 2},
                                          {tab_insert, pb_sources, 1, 1, 3},
                                          {tab_delete, pb_sources, 0, 2, 1},
                                          {tab_setcount, pb_sources, 0, 3, 3},
                                          {tab_setcount, pb_sources, 0, 0, 0}}));
  // One change message per table change, naming the table.
  ASSERT_EQ(owner->messages.size(), 5u);
  for (const TestOwner::Message& m : owner->messages) {
    EXPECT_EQ(m.message, REFMSG_CHANGE);
    EXPECT_EQ(m.lastChanged, pb_sources);
  }
  EXPECT_FALSE(a.HasDependents());
  EXPECT_FALSE(c.HasDependents());
  // The accessor is a local that dies before the fixture's descriptor, so it is detached here to
  // leave no dangling pointer.
  pbd.GetParamDef(pb_sources).Accessor(nullptr);
}

TEST_F(Blocks, PlainTablesInsertConvertingBetweenNumberKinds) {
  ParamBlockDesc2 tables{0x77, u"Tables", 0, &desc, 0};
  tables.AddParam(1, u"floats", TYPE_FLOAT_TAB, P_VARIABLE_SIZE);
  tables.AddParam(2, u"names", TYPE_STRING_TAB, P_VARIABLE_SIZE);
  // Made straight from the descriptor with no owner, so the unique_ptr owns the block. The
  // descriptor is declared first and is therefore destroyed after it.
  std::unique_ptr<IParamBlock2> pb(CreateParameterBlock2(&tables, nullptr));
  const float f[2] = {1.5f, 2.5f};
  const int i[1] = {7};
  EXPECT_EQ(pb->Append(1, 2, f), 2);
  // The integer 7 is converted on its way into the float table: 1.5, 2.5 becomes 7, 1.5, 2.5, so
  // 2.5 is then read at index 2.
  EXPECT_EQ(pb->Insert(1, 0, 1, i), 3);
  EXPECT_EQ(pb->GetFloat(1, 0, 0), 7.0f);
  EXPECT_EQ(pb->GetFloat(1, 0, 2), 2.5f);
  EXPECT_EQ(pb->Insert(1, 0, 1, i), 4);
  const MCHAR* names[2] = {u"a", u"c"};
  const MCHAR* middle[1] = {u"b"};
  pb->Append(2, 2, names);
  EXPECT_EQ(pb->Insert(2, 1, 1, middle), 3);
  EXPECT_EQ(std::u16string(pb->GetStr(2, 0, 1)), u"b");
  EXPECT_EQ(pb->Insert(2, 0, 1, i), -1);  // a number into a text table
}

TEST_F(Blocks, SetValueFromCodeStoresWhatItIsGivenWhateverTheRange) {
  CountingAccessor seen;
  ParamBlockDesc2 ranged{0x78, u"Ranged", 0, &desc, 0};
  ranged.AddParam(1, u"xc", TYPE_INT, 0).Default(1).Range(1, 100000).Accessor(&seen);
  std::unique_ptr<IParamBlock2> pb(CreateParameterBlock2(&ranged, nullptr));
  EXPECT_TRUE(pb->SetValue(1, 0, -5));
  EXPECT_EQ(pb->GetInt(1), -5);
  EXPECT_EQ(seen.lastValue, -5);
  // The definition's clamp is what scripts and controls apply.
  const ParamDef& def = ranged.GetParamDef(1);
  // The clamp answers in the kind it is given: an integer -5 rises to 1, and the float 0.5 rises
  // to 1.0.
  EXPECT_EQ(def.clampToRange(-5), 1);
  EXPECT_EQ(def.clampToRange(200000), 100000);
  EXPECT_EQ(def.clampToRange(0.5f), 1.0f);
}

// A copy of an animation is a copy of its own: the target reads the same keys, and a later change of either
// leaves the other.
TEST_F(Blocks, CopyAnimationGivesTheTargetKeysOfItsOwn) {
  ParamBlockDesc2 two{0x79, u"Two", 0, &desc, 0};
  two.AddParam(1, u"a", TYPE_FLOAT, P_ANIMATABLE).Default(0.0f);
  two.AddParam(2, u"b", TYPE_FLOAT, P_ANIMATABLE).Default(5.0f);
  two.AddParam(3, u"name", TYPE_STRING, 0);
  std::unique_ptr<IParamBlock2> pb(CreateParameterBlock2(&two, nullptr));
  // Animate mode has to be on for these sets to make keys. Parameter 1 then runs from 1 at tick 0
  // to 3 at tick 4800, which is 2 halfway.
  AnimateOn();
  pb->SetValue(1, 0, 1.0f);
  pb->SetValue(1, 4800, 3.0f);
  AnimateOff();
  ASSERT_TRUE(pb->IsAnimated(1));
  EXPECT_FALSE(pb->IsAnimated(2));
  EXPECT_TRUE(pb->CopyAnimation(1, 2));
  EXPECT_TRUE(pb->IsAnimated(2));
  EXPECT_EQ(pb->GetFloat(2, 0), 1.0f);
  EXPECT_EQ(pb->GetFloat(2, 2400), 2.0f);
  EXPECT_EQ(pb->GetFloat(2, 4800), 3.0f);
  // With the mode off, the change at tick 0 shifts each key of the copy by 11 - 1 = 10, so its
  // last key reads 3 + 10 = 13 while the source still reads 3.
  pb->SetValue(2, 0, 11.0f);
  EXPECT_EQ(pb->GetFloat(2, 4800), 13.0f);
  EXPECT_EQ(pb->GetFloat(1, 4800), 3.0f);
  // Refused because the target holds text; the next call is refused because there is no source
  // with id 9.
  EXPECT_FALSE(pb->CopyAnimation(1, 3));
  EXPECT_FALSE(pb->CopyAnimation(9, 2));
}

TEST(BlockFlags, TheNumbersThePartsUse) {
  // This value and the next differ by 0x04, which is P_AUTO_UI. The 0x206 used below has that bit
  // but lacks the 0x20 of P_MULTIMAP.
  EXPECT_EQ(P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0x26);
  EXPECT_EQ(P_AUTO_CONSTRUCT | P_MULTIMAP, 0x22);
  TestOwnerDesc desc;
  ParamBlockDesc2 props{0x1234, u"Node Properties", 0, &desc, 0x206, 0, 3};
  EXPECT_TRUE(props.flags & P_AUTO_CONSTRUCT);
  EXPECT_TRUE(props.flags & P_AUTO_UI);
  EXPECT_FALSE(props.flags & P_MULTIMAP);
  props.AddParam(0, u"kyxfdObjSolid", TYPE_BOOL, P_ANIMATABLE).Default(true);
  std::unique_ptr<TestOwner, Blocks::HostDelete> owner(static_cast<TestOwner*>(desc.Create(FALSE)));
  ASSERT_NE(owner->block, nullptr);  // auto-constructed
  // The 3 passed last to the descriptor is what the block reports. The fixture's descriptor is
  // given no such argument, and its block reports -1.
  EXPECT_EQ(owner->block->GetVersion(), 3);
}

// An animatable number set in animate mode becomes keys: the first one away from time 0 keeps the old value
// at 0, reads interpolate linearly and hold outside the keys; with the mode off a change moves every key. A
// parameter that is not animatable keeps one value.
TEST_F(Blocks, AnimateModeKeysAnimatableNumbers) {
  IParamBlock2* b = owner->block;
  const TimeValue f = GetTicksPerFrame();
  AnimateOn();
  // Makes two keys, 10 at time 0 from the old value and 50 at frame 4; the next set adds 0 at
  // frame 6. Frame 2 then reads 10 + 40 / 2 = 30, and frame 5 reads halfway from 50 to 0, which is
  // 25.
  b->SetValue(pb_discharge, 4 * f, 50.0f);
  b->SetValue(pb_discharge, 6 * f, 0.0f);
  b->SetValue(pb_count, 4 * f, 7);
  AnimateOff();
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, -f), 10.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 0), 10.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 2 * f), 30.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 5 * f), 25.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 9 * f), 0.0f);
  EXPECT_EQ(b->GetInt(pb_count, 0), 7);
  // The curve reads 25 at frame 5, so setting 35 there adds 10 to every key: 10 becomes 20 at time
  // 0, and 0 becomes 10 at frame 6.
  b->SetValue(pb_discharge, 5 * f, 35.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 0), 20.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(pb_discharge, 6 * f), 10.0f);
}

}  // namespace
