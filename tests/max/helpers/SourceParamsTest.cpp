/*
 * Checks the parameter block descriptions of the two source kinds and of the discharge modifier,
 * and the validator of the emitter list. Most tests read ids, defaults, ranges and controls
 * straight from the descriptions that the class descriptors hold. Where live values are needed, a
 * small owner object builds a block from a description without creating a source or modifier, so
 * what it shows comes from the description alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "max/descriptors/ClassRegistry.h"
#include "max/descriptors/DescriptorStrings.h"
#include "max/helpers/SourceParams.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"

namespace {

// Both kinds use the same block id, so the class descriptor alone decides which description comes
// back. The description belongs to the descriptor and must not be deleted.
ParamBlockDesc2* sourceBlock(bool liquid) {
  ClassDesc2* cd = liquid ? getKestrixSourceMaxLQDesc() : getKestrixSourceMaxDesc();
  return cd->GetParamBlockDescByID(kSourceBlockId);
}

// This block has the same ID as the source blocks, 0x1234. The lookup goes through the modifier's
// own descriptor, so the two do not collide.
ParamBlockDesc2* modifierBlock() {
  return getDischargeModifierDesc()->GetParamBlockDescByID(kDischargeModifierBlockId);
}

// A helper that owns one block of a description, as a source object will.
class BlockOwner : public ReferenceTarget {
 public:
  // ReplaceReference stores the new block by calling SetReference. That is in time, because the
  // null initializer of `block` runs before the constructor body and cannot wipe the pointer
  // afterwards.
  explicit BlockOwner(ParamBlockDesc2* d) { ReplaceReference(0, CreateParameterBlock2(d, this)); }
  // The references have to go while this class still exists: in the base destructor the virtual
  // calls would no longer reach `block`.
  ~BlockOwner() override { DeleteAllRefs(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return block && block->ID() == id ? block : nullptr;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* block = nullptr;

 protected:
  // The host calls this for both setting and dropping the reference, so `r` may be null. The cast
  // relies on slot 0 never holding anything but a parameter block.
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) block = static_cast<IParamBlock2*>(r);
  }
};

TEST(SourceBlocks, BothHoldTheSameSixtySevenParametersInOneOrder) {
  ParamBlockDesc2* fire = sourceBlock(false);
  ParamBlockDesc2* liquid = sourceBlock(true);
  ASSERT_NE(fire, nullptr);
  ASSERT_NE(liquid, nullptr);
  ASSERT_NE(fire, liquid);
  EXPECT_EQ(fire->Count(), 67);
  // An ASSERT, since the loop below indexes the liquid block up to 66.
  ASSERT_EQ(liquid->Count(), 67);
  for (int i = 0; i < 67; ++i) {
    // The kinds may differ in defaults and controls but not in ids, order or names, which lets the
    // same pb_ ids serve both.
    EXPECT_EQ(fire->IndexToID(i), liquid->IndexToID(i)) << i;
    EXPECT_EQ(fire->GetParamDefByIndex(i).int_name, liquid->GetParamDefByIndex(i).int_name) << i;
  }
  // The first few and the last of the block's order.
  const ParamID head[] = {0, 57, 58, 1, 2, 59, 39, 21, 30, 6, 8, 11, 9, 12, 10, 13, 22, 23, 19, 20, 62, 61};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(fire->IndexToID(i), head[i]) << i;
  EXPECT_EQ(fire->IndexToID(66), 49);
  for (ParamBlockDesc2* d : {fire, liquid}) {
    EXPECT_EQ(d->int_name, u"KYX Source General Desc");
    EXPECT_EQ(d->ID, 0x1234);
    EXPECT_EQ(d->flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
    EXPECT_EQ(d->ref_no, 0);
    ASSERT_EQ(d->NumMaps(), 1);
    EXPECT_EQ(d->GetMapByIndex(0).dialog_template, kSourceDialog);
    EXPECT_EQ(d->local_name, 0);
  }
  EXPECT_EQ(fire->cd, getKestrixSourceMaxDesc());
  EXPECT_EQ(liquid->cd, getKestrixSourceMaxLQDesc());
}

TEST(SourceBlocks, TheLiquidFlagChoosesPowerParticleTypesAndMapControls) {
  ParamBlockDesc2* fire = sourceBlock(false);
  ParamBlockDesc2* liquid = sourceBlock(true);
  EXPECT_EQ(fire->GetParamDef(pb_discharge).def_f, 10.0f);
  EXPECT_EQ(fire->GetParamDef(pb_outvel).def_f, 10.0f);
  EXPECT_EQ(liquid->GetParamDef(pb_discharge).def_f, 50.0f);
  EXPECT_EQ(liquid->GetParamDef(pb_outvel).def_f, 50.0f);

  const ParamDef& fireTypes = fire->GetParamDef(pb_prttype);
  EXPECT_EQ(fireTypes.def_i, 0x30000);
  EXPECT_EQ(fireTypes.items.size(), 3u);
  // The list's order is not numeric: the default 0x30000 comes first. The liquid block drops that
  // entry and keeps the other two in order.
  EXPECT_EQ(fireTypes.item_values, (std::vector<int>{0x30000, 0x10000, 0x20000}));
  const ParamDef& liquidTypes = liquid->GetParamDef(pb_prttype);
  EXPECT_EQ(liquidTypes.def_i, 0x10000);
  EXPECT_EQ(liquidTypes.items.size(), 2u);
  EXPECT_EQ(liquidTypes.item_values, (std::vector<int>{0x10000, 0x20000}));
  EXPECT_EQ(std::u16string(getDescriptorString(liquidTypes.items[0])), u"Foam");

  struct Pair {
    ParamID use, map;
    bool fireControls;
  };
  for (Pair p : {Pair{pb_usetmap, pb_tmap, true},
                 {pb_usesmap, pb_smap, true},
                 {pb_useflmap, pb_flmap, true},
                 {pb_useviscmap, pb_viscmap, false}}) {
    SCOPED_TRACE(p.use);
    for (bool isLiquid : {false, true}) {
      ParamBlockDesc2* d = isLiquid ? liquid : fire;
      const ParamDef& use = d->GetParamDef(p.use);
      const ParamDef& map = d->GetParamDef(p.map);
      // True where the block shows the controls: the temperature map for fire (false != true) and
      // the viscosity map for liquid (true != false). The other block still has both parameters,
      // with the same type and default but without a control.
      const bool controls = isLiquid != p.fireControls;
      EXPECT_EQ(use.type, TYPE_INT);
      EXPECT_EQ(use.def_i, 1);
      EXPECT_EQ(map.type, TYPE_TEXMAP);
      EXPECT_EQ(use.ctrl_type, controls ? TYPE_INTLISTBOX : TYPE_NOCONTROL);
      EXPECT_EQ(map.ctrl_type, controls ? TYPE_TEXMAPBUTTON : TYPE_NOCONTROL);
      EXPECT_EQ(use.items.size(), controls ? 3u : 0u);
      if (controls) {
        EXPECT_EQ(use.item_values, (std::vector<int>{0, 1, 2}));
      }
    }
  }
}

TEST(SourceBlocks, ParameterDefinitionsFollowTheTable) {
  ParamBlockDesc2* d = sourceBlock(false);
  struct Row {
    ParamID id;
    const char16_t* name;
    ParamType2 type;
    float def;
    float lo, hi;
    bool animatable;
  };
  const Row rows[] = {
      {pb_brusheffect, u"brusheffect", TYPE_FLOAT, 100, 0, 100, true},
      {pb_temperature, u"temperature", TYPE_FLOAT, 2000, 0, 1000000, true},
      {pb_smoke, u"smoke", TYPE_FLOAT, 1, 0, 100, true},
      {pb_viscosity, u"viscosity", TYPE_FLOAT, 0, 0, 1, true},
      {pb_fuel, u"fuel", TYPE_FLOAT, 1, 0, 10000, true},
      {pb_velmult, u"velmult", TYPE_FLOAT, 1, -1000, 1000, true},
      {pb_texuvw_geom_ch, u"texuvw_geom_ch", TYPE_INT, 1, 0, 65535, false},
      {pb_texuvw_var_speed, u"texuvw_var_speed", TYPE_FLOAT, 1, 0, 1e20f, false},
      {pb_iconsize, u"iconsize", TYPE_FLOAT, 1, 0, 20000000, false},
      {pb_mtl_index, u"mtl_index", TYPE_INT, 0, 0, 65535, false},
      {pb_particles, u"particles", TYPE_FLOAT, 100, 0, 1e20f, true},
      {pb_prtlife, u"prtlife", TYPE_FLOAT, 10000, 0, 1e20f, true},
      {pb_noise, u"noise", TYPE_FLOAT, 0, 0, 1000, true},
      {pb_prtsphsz, u"prtsphsz", TYPE_WORLD, 2, 1e-6f, 10000, true},
      {pb_outvel, u"outvel", TYPE_WORLD, 10, -2e9f, 2e9f, true},
  };
  for (const Row& r : rows) {
    // Each char16_t is narrowed to a char for the trace text, which works because these names are
    // plain ASCII.
    SCOPED_TRACE(std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name)));
    const ParamDef& p = d->GetParamDef(r.id);
    EXPECT_EQ(p.int_name, r.name);
    EXPECT_EQ(p.type, r.type);
    // The integer rows are compared through def_f as well, so an integer default has to be
    // readable there too.
    EXPECT_EQ(p.def_f, r.def);
    EXPECT_TRUE(p.has_range);
    EXPECT_EQ(p.range_low, r.lo);
    EXPECT_EQ(p.range_high, r.hi);
    EXPECT_EQ((p.flags & P_ANIMATABLE) != 0, r.animatable);
  }
  EXPECT_EQ(d->GetParamDef(pb_rgb).def_p, Point3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(d->GetParamDef(pb_discharge).display_name, u"Inject Power");
  EXPECT_EQ(d->GetParamDef(pb_prtlife).display_name, d->GetParamDef(pb_particles).display_name);

  const ParamDef& shape = d->GetParamDef(pb_prt_shape);
  EXPECT_EQ(shape.items.size(), 4u);
  // The third and fourth entries store 3 and 2, so a position in the list must not be taken for
  // the stored value.
  EXPECT_EQ(shape.item_values[2], 3);
  EXPECT_EQ(shape.item_values[3], 2);
  EXPECT_EQ(d->GetParamDef(pb_ifnotsolid).def_i, 2);
  EXPECT_EQ(d->GetParamDef(pb_ifnotsolid).item_values, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(d->GetParamDef(pb_timebase).item_values.empty());
  // These are the controls that the check box switches on and off; the map's mode and button
  // follow it along with the value.
  EXPECT_EQ(d->GetParamDef(pb_uset).enable_ctrls,
            (std::vector<ParamID>{pb_temperature, pb_usetmap, pb_tmap}));
  EXPECT_EQ(d->GetParamDef(pb_useprt).enable_ctrls.size(), 10u);

  const ParamDef& sources = d->GetParamDef(pb_sources);
  EXPECT_EQ(sources.type, TYPE_INODE_TAB);
  EXPECT_TRUE(sources.flags & P_VARIABLE_SIZE);
  EXPECT_EQ(sources.validator, getSourceValidator());
  EXPECT_EQ(sources.accessor, getSourceAccessor());
  EXPECT_EQ(d->GetParamDef(pb_dontshow).type, TYPE_INT_TAB);
  for (ParamID link :
       {pb_dmoddisch, pb_dmodt, pb_dmodsm, pb_dmodfl, pb_dmodrgb, pb_dmodprt, pb_dmodvisc, pb_dmodvel}) {
    EXPECT_EQ(d->GetParamDef(link).type, TYPE_INODE);
    EXPECT_EQ(d->GetParamDef(link).ctrl_type, TYPE_NOCONTROL);
  }
}

// The block is built without a source object, so the liquid values seen here come from the
// description's defaults and not from code that runs when a source is created.
TEST(SourceBlocks, ANewBlockStartsAtTheDefaults) {
  BlockOwner liquid(sourceBlock(true));
  IParamBlock2* pb = liquid.block;
  for (ParamID id : {pb_usetmap, pb_usesmap, pb_useflmap, pb_useviscmap}) EXPECT_EQ(pb->GetInt(id), 1) << id;
  EXPECT_EQ(pb->GetFloat(pb_discharge), 50.0f);
  EXPECT_EQ(pb->GetInt(pb_prttype), 0x10000);
  EXPECT_EQ(pb->Count(pb_sources), 0);
  EXPECT_EQ(pb->Count(pb_dontshow), 0);
  EXPECT_EQ(pb->GetINode(pb_dmodvel), nullptr);
}

class SourceValidator : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
};

TEST_F(SourceValidator, AcceptsGeometryOnceAndRefusesWithoutAnOwner) {
  BlockOwner source(sourceBlock(false));
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Emitter");
  KestrixSourceMax::Validator* v = getSourceValidator();
  PB2Value empty{};
  empty.r = nullptr;
  // An empty value is accepted, so clearing an entry is not refused.
  EXPECT_TRUE(v->Validate(empty, &source, pb_sources, 0));
  PB2Value boxValue{};
  boxValue.r = box;
  // Without an owner there is no list to compare against, and even a box that is otherwise
  // acceptable is refused.
  EXPECT_FALSE(v->Validate(boxValue));
  EXPECT_TRUE(v->Validate(boxValue, &source, pb_sources, 0));
  INode* listed[] = {box};
  source.block->Append(pb_sources, 1, listed);
  // The same value passed a moment ago; now the box is in the owner's list and counts as a
  // duplicate.
  EXPECT_FALSE(v->Validate(boxValue, &source, pb_sources, 0));
  // A node without an object is neither geometry nor a particle system.
  INode* bare = GetCOREInterface()->CreateObjectNode(nullptr, u"Bare");
  PB2Value bareValue{};
  bareValue.r = bare;
  EXPECT_FALSE(v->Validate(bareValue, &source, pb_sources, 0));
}

TEST(DischargeModifierBlock, HoldsFortySevenParametersWithFourteenCurves) {
  ParamBlockDesc2* d = modifierBlock();
  ASSERT_NE(d, nullptr);
  // 47 is 5 single parameters, ids 0 to 4, plus 14 curves of three tables each.
  EXPECT_EQ(d->Count(), 47);
  EXPECT_EQ(d->ID, 0x1234);
  EXPECT_EQ(d->flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->cd, getDischargeModifierDesc());
  ASSERT_EQ(d->NumMaps(), 1);
  EXPECT_EQ(d->GetMapByIndex(0).dialog_template, kDischargeModifierDialog);
  EXPECT_EQ(d->GetParamDef(pb_dm_iconsize).def_f, 5.0f);
  const ParamDef& by = d->GetParamDef(pb_dm_affectby);
  EXPECT_EQ(by.def_i, 0);
  ASSERT_EQ(by.item_values.size(), 14u);
  // Here the position in the list, the stored value and the affect-by number are the same, so
  // inserting an entry would shift the meaning of saved values.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(by.item_values[i], i);
  EXPECT_EQ(std::u16string(getDescriptorString(by.items[2])), u"Position X");
  const ParamDef& space = d->GetParamDef(pb_dm_affectspace);
  EXPECT_EQ(space.def_i, 1);
  EXPECT_EQ(space.item_values, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(d->GetParamDef(pb_dm_dmodnext).type, TYPE_INODE);

  struct Curve {
    ParamID id;
    const char16_t* name;
    ParamType2 type;
  };
  // The tables of curve n start at id 5 + 3 * n, in the order _p, _v, _i. Curve 10 starts at 35,
  // and the last table of curve 13 is 5 + 39 + 2 = 46.
  for (Curve c : {Curve{5, u"diagram_0.diagram_0_p", TYPE_FLOAT_TAB},
                  {6, u"diagram_0.diagram_0_v", TYPE_FLOAT_TAB},
                  {7, u"diagram_0.diagram_0_i", TYPE_INT_TAB},
                  {8, u"diagram_1.diagram_1_p", TYPE_FLOAT_TAB},
                  {35, u"diagram_10.diagram_10_p", TYPE_FLOAT_TAB},
                  {46, u"diagram_13.diagram_13_i", TYPE_INT_TAB}}) {
    const ParamDef& p = d->GetParamDef(c.id);
    EXPECT_EQ(p.int_name, c.name) << c.id;
    EXPECT_EQ(p.type, c.type) << c.id;
    EXPECT_EQ(p.flags, P_ANIMATABLE | P_VARIABLE_SIZE) << c.id;
  }
  EXPECT_EQ(d->IndexToID(46), 46);

  // A new block: no curve has a point yet.
  BlockOwner modifier(d);
  int empty = 0;
  // The description gives no curve any points. The default curves of a new modifier are added when
  // the object itself is created.
  for (ParamID id = 5; id <= 46; ++id) empty += modifier.block->Count(id) == 0;
  EXPECT_EQ(empty, 42);
  EXPECT_EQ(modifier.block->GetInt(pb_dm_affectspace), 1);
}

}  // namespace
