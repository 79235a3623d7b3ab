/*
 * Checks the grid texture's parameter block from three sides: its description, the values a new
 * texture starts with, and what a script can store in it. The description is read straight from
 * the class descriptor, while the textures are created through the class table, as the host would
 * do it. The range found in the description is the one that the script test then runs into.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/descriptors/ClassRegistry.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/RenderDescriptors.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/MAXScript.h"
#include "tests/max/descriptors/DescriptorBlockChecks.h"

namespace {

// Position of the texture's descriptor in the class table. The casts to KestrixGridTexMax below
// rely on it, so it has to change if the registration order does.
constexpr int kGridTexIndex = 5;

ParamBlockDesc2* gridTexBlock() {
  return getKestrixGridTexMaxDesc()->GetParamBlockDescByID(kGridTexBlockId);
}

TEST(GridTexture, BlockHoldsNineParametersUnderBlockIdOne) {
  ParamBlockDesc2* d = gridTexBlock();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"KestrixTexmapPB");
  EXPECT_EQ(d->ID, 1);
  EXPECT_EQ(d->flags, 0x06);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->cd, getKestrixGridTexMaxDesc());
  ASSERT_EQ(d->NumMaps(), 1);
  EXPECT_EQ(std::u16string(getShaderSolverString(d->GetMapByIndex(0).title)), u"Parameters");
  EXPECT_EQ(d->GetMapByIndex(0).dlg_proc, nullptr);
  // Position and ID differ: index 1 holds ID 5 and index 4 holds ID 3. Code that walks the block
  // by index has to go through IndexToID before it uses an ID.
  const std::vector<ParamID> order{1, 5, 2, 4, 3, 7, 6, 8, 9};
  ASSERT_EQ(d->Count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d->IndexToID(i), order[i]) << i;
  expectBlockInvariants(*d);
  EXPECT_EQ(d->GetParamDef(pb_gt_node).type, TYPE_INODE);
  EXPECT_EQ(d->GetParamDef(pb_gt_node).ctrl_type, TYPE_NOCONTROL);
  EXPECT_EQ(d->GetParamDef(pb_gt_nodename).type, TYPE_STRING);
  for (ParamID id : {pb_gt_output_scale, pb_gt_output_offset}) {
    const ParamDef& p = d->GetParamDef(id);
    EXPECT_TRUE(p.flags & P_ANIMATABLE);
    EXPECT_EQ(p.range_low, -1000000.0f);
    EXPECT_EQ(p.range_high, 1000000.0f);
  }
  EXPECT_EQ(d->GetParamDef(pb_gt_output_scale).display_name, u"Output Scale");
}

TEST(GridTexture, DropDownsStoreTheirListedValues) {
  ParamBlockDesc2* d = gridTexBlock();
  const ParamDef& channel = d->GetParamDef(pb_gt_channel);
  ASSERT_EQ(channel.items.size(), 10u);
  // The stored value is not the position in the list: items[6], the temperature entry checked
  // below, is stored as 5. Reordering the items without their values would change what saved
  // scenes mean.
  EXPECT_EQ(channel.item_values, (std::vector<int>{0, 1, 2, 8, 3, 4, 5, 6, 7, 9}));
  // The fourth item stores 8, the fifth 3.
  EXPECT_EQ(channel.item_values[3], 8);
  EXPECT_EQ(channel.item_values[4], 3);
  EXPECT_EQ(std::u16string(getShaderSolverString(channel.items[0])), u"Rendering Fire Color");
  EXPECT_EQ(std::u16string(getShaderSolverString(channel.items[6])), u"Grid Temperature/Liquid");
  const ParamDef& tiling = d->GetParamDef(pb_gt_tiling);
  ASSERT_EQ(tiling.items.size(), 4u);
  EXPECT_EQ(std::u16string(getShaderSolverString(tiling.items[1])), u"Single Clamped");
  EXPECT_EQ(tiling.item_values, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(d->GetParamDef(pb_gt_sampler_type).item_values, (std::vector<int>{0, 1, 2}));
}

TEST(GridTexture, ANewTextureSamplesFireColourClampedAndLinear) {
  auto* tex = static_cast<KestrixGridTexMax*>(classDescriptorAt(kGridTexIndex)->Create(FALSE));
  ASSERT_NE(tex, nullptr);
  IParamBlock2* pb = tex->pblock;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(tex->GetReference(0), pb);
  EXPECT_EQ(tex->GetParamBlockByID(1), pb);
  EXPECT_EQ(pb->GetInt(pb_gt_channel), 0);
  // 1 is the stored value of the "Single Clamped" item.
  EXPECT_EQ(pb->GetInt(pb_gt_tiling), 1);
  EXPECT_EQ(pb->GetInt(pb_gt_sampler_type), 1);
  EXPECT_EQ(pb->GetFloat(pb_gt_output_scale), 1.0f);
  EXPECT_EQ(pb->GetFloat(pb_gt_output_offset), 0.0f);
  EXPECT_EQ(pb->GetINode(pb_gt_node), nullptr);
  EXPECT_EQ(std::u16string(pb->GetStr(pb_gt_nodename)), u"");
  EXPECT_EQ(pb->GetInt(pb_gt_skip_fine_displ), 0);
  EXPECT_EQ(pb->GetInt(pb_gt_alpha_intensity), 0);
  tex->DeleteThis();
}

TEST(GridTexture, ScriptsKeepScaleAndOffsetWithinAMillion) {
  auto* tex = static_cast<KestrixGridTexMax*>(classDescriptorAt(kGridTexIndex)->Create(FALSE));
  globalSet(u"gridTex", Value::object(tex));
  struct Case {
    const char16_t* script;
    ParamID id;
    float want;
  };
  // A value past either end is stored as that end, so 2000000 becomes 1000000, while 999999 and
  // the limit -1000000 itself pass unchanged. Whole numbers of this size are exact in a float, so
  // the results can be compared for equality.
  const Case cases[] = {
      {u"gridTex.output_scale = 2000000", pb_gt_output_scale, 1000000.0f},
      {u"gridTex.output_scale = -2000000", pb_gt_output_scale, -1000000.0f},
      {u"gridTex.output_scale = 999999", pb_gt_output_scale, 999999.0f},
      {u"gridTex.output_offset = -5000000", pb_gt_output_offset, -1000000.0f},
      {u"gridTex.output_offset = 1000001", pb_gt_output_offset, 1000000.0f},
      {u"gridTex.output_offset = -1000000", pb_gt_output_offset, -1000000.0f},
  };
  // The cases share one texture, so each starts from the value the one before it left: 999999 has
  // to replace a clamped -1000000.
  for (const Case& c : cases) {
    SCOPED_TRACE(asciiLower(c.script));
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE));
    EXPECT_EQ(tex->pblock->GetFloat(c.id), c.want);
  }
  // The global is cleared first, so that no script name still refers to the texture once it is
  // deleted.
  globalSet(u"gridTex", &undefined);
  tex->DeleteThis();
}

}  // namespace
