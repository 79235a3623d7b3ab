/*
 * Checks the mapper's parameter block first as its descriptor declares it, then as a newly made
 * mapper fills it with defaults.
 */
#include <gtest/gtest.h>

#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/MapperObject.h"
#include "platform/host/IParamBlock2.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

TEST(MapperObject, BlockHoldsEightParametersUnderBlockIdZero) {
  ParamBlockDesc2* pbd = BlockChecks::expectBlock(getMapperMaxDesc(), 0, 8, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
  ASSERT_NE(pbd, nullptr);
  EXPECT_EQ(pbd->int_name, u"mapper desc");
  // The drop-down shows the channels in its own order: the sixth item is RGB (101), the seventh viscosity.
  ParamDef& channel = pbd->GetParamDef(mp_channel);
  // Stops the test unless there are 7 values, since indexes 5 and 6 are read below.
  ASSERT_EQ(channel.item_values.size(), 7u);
  EXPECT_EQ(channel.items.size(), 7u);
  EXPECT_EQ(channel.item_values[5], 101);
  EXPECT_EQ(channel.item_values[6], 22);
  EXPECT_EQ(channel.item_values[0], 0);
}

TEST(MapperObject, ANewMapperWritesTemperatureAndAffectsLiquid) {
  ReferenceTarget* made = BlockChecks::expectLeastObject(11);
  ASSERT_NE(made, nullptr);
  // The cast is unchecked: the object made for 11 has to be a MapperMax, or the reads through
  // pblock2 are invalid.
  auto* mapper = static_cast<MapperMax*>(made);
  IParamBlock2* pb = mapper->pblock2;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetInt(mp_channel), 1);
  EXPECT_EQ(pb->GetInt(mp_active), 1);
  EXPECT_EQ(pb->GetInt(mp_init), 0);
  EXPECT_EQ(pb->GetFloat(mp_influence), 1.0f);
  EXPECT_EQ(std::u16string(pb->GetStr(mp_affectpartsys)), u"Liquid");
  EXPECT_EQ(pb->GetTexmap(mp_map), nullptr);
  // Comes last because the checks above read through the object's pblock2.
  made->DeleteThis();
}

}  // namespace
