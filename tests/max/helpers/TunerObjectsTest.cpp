/*
 * Holds the tuner and expression helpers to literal expectations, first in their parameter block
 * descriptors and then in freshly created objects. BlockChecks does the shared work: expectBlock
 * fetches a descriptor by block index for closer checks, and expectLeastObject makes an object
 * from its registry position. Defaults are then read through the object's own blocks. Objects made
 * here belong to the test, which ends them with DeleteThis after the last read.
 */
#include <gtest/gtest.h>

#include <string>

#include "max/descriptors/DescriptorStrings.h"
#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/TunerObjects.h"
#include "platform/host/IParamBlock2.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

// The flags shared by the four tuner blocks; the particle tuner's condition block adds P_VERSION
// to them, so it is spelled out at that call.
constexpr int kTunerFlags = P_AUTO_CONSTRUCT | P_MULTIMAP;

TEST(TunerObjects, EachTunerHasAConditionAndAnActionBlock) {
  ParamBlockDesc2* voxel0 = BlockChecks::expectBlock(getTunerVoxelMaxDesc(), 0, 11, kTunerFlags, 0);
  ParamBlockDesc2* voxel1 = BlockChecks::expectBlock(getTunerVoxelMaxDesc(), 1, 9, kTunerFlags, 1);
  ParamBlockDesc2* part0 =
      BlockChecks::expectBlock(getTunerParticleMaxDesc(), 0, 13, kTunerFlags | P_VERSION, 0);
  ParamBlockDesc2* part1 = BlockChecks::expectBlock(getTunerParticleMaxDesc(), 1, 11, kTunerFlags, 1);
  // The descriptors are dereferenced from here on, so a missing one has to end the test.
  ASSERT_TRUE(voxel0 && voxel1 && part0 && part1);
  EXPECT_EQ(part0->version, 5);
  EXPECT_EQ(voxel0->int_name, u"voxel tuner desc");
  EXPECT_EQ(voxel1->int_name, u"voxel tuner desc 2");
  EXPECT_EQ(part0->int_name, u"particle tuner desc");
  EXPECT_EQ(part1->int_name, u"particle tuner desc 2");
  // The tuner opens its rollout itself.
  for (ParamBlockDesc2* pbd : {voxel0, voxel1, part0, part1}) EXPECT_EQ(pbd->NumMaps(), 0);
  // The condition block's action parameters have neither controls nor defaults.
  for (ParamBlockDesc2* pbd : {voxel0, part0}) {
    for (const char16_t* name : {u"act_chan", u"act_chan_change", u"act_value", u"buildup_time"}) {
      // Looked up by name, so that one loop serves both tuners without their separate parameter
      // ids.
      ParamDef& def = pbd->GetParamDefByIndex(pbd->NameToIndex(name));
      EXPECT_EQ(def.ctrl_type, TYPE_NOCONTROL);
      // Integer and float defaults are both read because the names mix kinds: the channel is an
      // integer, the value and the build-up time are floats.
      EXPECT_EQ(def.def_i, 0);
      EXPECT_EQ(def.def_f, 0.0f);
    }
  }
  // Both force lists go through a validator of the force kinds, each tuner its own.
  ParamDef& voxelForces = voxel1->GetParamDef(vt_tun_force_list);
  ParamDef& partForces = part1->GetParamDef(pt_tun_force_list);
  EXPECT_NE(voxelForces.validator, nullptr);
  EXPECT_NE(partForces.validator, nullptr);
  EXPECT_NE(voxelForces.validator, partForces.validator);
  // Velocity magnitude: 100 in the voxel tuner's action, 109 last in the particle tuner's.
  EXPECT_EQ(voxel1->GetParamDef(vt_tun_act_chan).item_values[3], 100);
  EXPECT_EQ(part1->GetParamDef(pt_tun_act_chan).item_values.back(), 109);
}

TEST(TunerObjects, NewTunersActOnTheirDefaultChannels) {
  // The numbers are registry positions. static_cast does not check the type, so a reordered
  // registry would give a wrong type here and not a null.
  auto* voxel = static_cast<TunerVoxelMax*>(BlockChecks::expectLeastObject(27));
  auto* particle = static_cast<TunerParticleMax*>(BlockChecks::expectLeastObject(28));
  ASSERT_TRUE(voxel && particle);
  IParamBlock2* va = voxel->GetParamBlockByID(1);
  // The lookup by id and the member must give the same block, not two with equal values.
  ASSERT_EQ(va, voxel->actionBlock);
  EXPECT_EQ(va->GetInt(vt_tun_enabled), 1);
  EXPECT_EQ(va->GetInt(vt_tun_act_chan), 1);
  EXPECT_EQ(va->GetInt(vt_tun_act_chan_change), 0);
  EXPECT_EQ(va->GetFloat(vt_tun_act_value), 1.0f);
  EXPECT_EQ(va->GetFloat(vt_tun_buildup_time), 0.0f);
  EXPECT_EQ(va->GetFloat(vt_tun_force_mult), 1.0f);
  EXPECT_EQ(va->Count(vt_tun_force_list), 0);

  IParamBlock2* pa = particle->GetParamBlockByID(1);
  ASSERT_EQ(pa, particle->actionBlock);
  EXPECT_EQ(pa->GetInt(pt_tun_act_chan), 17);
  // Wrapped in a string so that the characters are compared and not the pointers.
  EXPECT_EQ(std::u16string(pa->GetStr(pt_tun_affectpartsys)), u"Liquid");
  EXPECT_EQ(pa->GetInt(pt_tun_act_op_del), 0);
  EXPECT_EQ(pa->GetInt(pt_tun_act_op_chan), 1);
  EXPECT_EQ(particle->GetParamBlock(0), particle->pblock2);
  // There are two blocks, at indices 0 and 1, so index 2 is the first past the end; an unknown id
  // also yields null.
  EXPECT_EQ(particle->GetParamBlock(2), nullptr);
  EXPECT_EQ(particle->GetParamBlockByID(7), nullptr);
  voxel->DeleteThis();
  particle->DeleteThis();
}

struct ExpressionCase {
  // A function pointer, so the descriptor is fetched when the test runs and not while the table is
  // initialised.
  ClassDesc2* (*desc)();
  const char16_t* name;
  int count;
  int registryIndex;
};

// The registry order differs from the row order (31, 32, 30, 29), which is why each row carries
// its own index.
const ExpressionCase kExpressions[] = {
    {getExpressionCompareMaxDesc, u"expression compare desc", 3, 31},
    {getExpressionLogicMaxDesc, u"expression logic desc", 3, 32},
    {getExpressionMathMaxDesc, u"expression math desc", 3, 30},
    {getExpressionValueMaxDesc, u"expression value desc", 9, 29},
};

TEST(ExpressionObjects, OneBlockEachWithoutAutomaticRollout) {
  for (const ExpressionCase& c : kExpressions) {
    ParamBlockDesc2* pbd = BlockChecks::expectBlock(c.desc(), 0, c.count, P_AUTO_CONSTRUCT, 0);
    ASSERT_NE(pbd, nullptr);
    EXPECT_EQ(pbd->int_name, c.name);
    ReferenceTarget* made = BlockChecks::expectLeastObject(c.registryIndex);
    ASSERT_NE(made, nullptr);
    made->DeleteThis();
  }
  ParamDef& grid = getExpressionValueMaxDesc()->GetParamBlockDesc(0)->GetParamDef(ev_val_chan_grid);
  // The stored value is not the list position plus one: position 2 stores 10, and position 3
  // stores 3.
  EXPECT_EQ(grid.item_values, (std::vector<int>{1, 2, 10, 3, 4, 5, 6, 7, 8, 9}));
  ParamDef& part = getExpressionValueMaxDesc()->GetParamBlockDesc(0)->GetParamDef(ev_val_chan_part);
  EXPECT_EQ(part.item_values[6], 109);
}

TEST(ExpressionObjects, ANewValueIsTheNumberOneAndANewComparisonGreaterThan) {
  auto* value = static_cast<ExpressionValueMax*>(BlockChecks::expectLeastObject(29));
  auto* compare = static_cast<ExpressionCompareMax*>(BlockChecks::expectLeastObject(31));
  ASSERT_TRUE(value && compare);
  EXPECT_EQ(value->pblock2->GetInt(ev_val_type), 0);
  EXPECT_EQ(value->pblock2->GetFloat(ev_val_number), 1.0f);
  EXPECT_EQ(value->pblock2->GetInt(ev_val_chan_part), 3);
  EXPECT_EQ(compare->pblock2->GetInt(ec_comp_type), 0);
  // Ties the stored default 0 to the wording of the first list entry, resolved to text by
  // getDescriptorString.
  EXPECT_EQ(getDescriptorString(compare->pblock2->GetDesc()->GetParamDef(ec_comp_type).items[0]),
            std::u16string(u"Greater Than"));
  EXPECT_EQ(compare->pblock2->GetINode(ec_comp_num1), nullptr);
  EXPECT_EQ(compare->pblock2->GetINode(ec_comp_num2), nullptr);
  value->DeleteThis();
  compare->DeleteThis();
}

}  // namespace
