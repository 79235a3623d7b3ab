/*
 * Checks the parameter descriptors that the builder functions make for the render and preview
 * blocks of the three simulator variants. Each test builds a fresh RenderBlocks, which runs the
 * builders in a fixed order from one defaults object, and then reads the finished descriptors by
 * index, id or name. The checks cover row order, unique ids and names, defaults against ranges,
 * drop-down values and their texts, flags, and the controls a switch enables. Rows are appended
 * call by call, so a change in the order of the builders moves the expected indexes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/WideFormat.h"

namespace {

enum class Variant { Fire, Liquid, Combined };

// The render-side blocks of one simulator variant, built as its descriptor builds them: the liquid
// simulator's defaults object holds its render defaults, and only the fire/smoke and combined simulators
// preview fuel and the GPU volume.
struct RenderBlocks {
  // Defaults have to be set before the add calls, which read them while making the rows. The
  // defaults object ends with the constructor, yet the tests read the default values afterwards,
  // so the descriptors can't depend on it staying alive.
  explicit RenderBlocks(Variant v)
      : rend(0x1234, u"Rend PB", 0, nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0),
        preview(0x1236, u"preview PB", 0, nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 2) {
    KestrixDefaultsMax defaults;
    // Fire and Combined keep what a new defaults object holds, for example sampler 1 and surflevel
    // 0.1, where Liquid has 2 and 0.5.
    if (v == Variant::Liquid) {
      defaults.setInt("rendMode", 4);
      defaults.setInt("sarg", 1);
      defaults.setInt("sampler", 2);
      defaults.setFloat("surflevel", 0.5f);
      defaults.setInt("prv_temperature", 0);
      defaults.setFloat("prv_t_threshold", 0.1f);
      defaults.setFloat("prv_t_threshold2", 0.9f);
      defaults.setInt("prv_plank_t", 0);
    }
    // The text of the first channel differs by variant. It is passed to the rendering rows and
    // kept, so that the drop-down test can compare against it.
    firstChannel = v == Variant::Fire     ? IDS_SIM_TEMPERATURE
                   : v == Variant::Liquid ? IDS_SIM_LIQUID
                                          : IDS_SIM_TEMPERATURE_LIQUID;
    addRenderingParams(rend, defaults, firstChannel);
    // These five rows must follow the rendering rows: they take indexes 222 to 226 and bring the
    // block to 227.
    addEmptyGridParams(rend);
    addPreviewParams(preview, defaults);
    // Adds 19 rows after the 74 common ones, which is why the preview block counts 93 here and 74
    // for Liquid.
    if (v != Variant::Liquid) addPreviewFuelGpuParams(preview);
  }
  ParamBlockDesc2 rend;
  ParamBlockDesc2 preview;
  StringResID firstChannel = 0;
};

const Variant kVariants[] = {Variant::Fire, Variant::Liquid, Variant::Combined};

// In the range test only TYPE_FLOAT and TYPE_WORLD get as far as this check, because the branch
// before it has already taken integers and booleans.
bool isNumeric(ParamType2 t) {
  return t == TYPE_INT || t == TYPE_FLOAT || t == TYPE_WORLD || t == TYPE_BOOL;
}

TEST(RenderParamBuilders, EveryVariantHasTheBlockSizesWithUniqueIdsAndNames) {
  for (Variant v : kVariants) {
    RenderBlocks b(v);
    SCOPED_TRACE(static_cast<int>(v));
    EXPECT_EQ(b.rend.Count(), 227);
    EXPECT_EQ(b.preview.Count(), v == Variant::Liquid ? 74 : 93);
    // Names must be unique across both blocks, while ids need to be unique only within one: the id
    // set is made anew for each block.
    std::set<std::u16string> allNames;
    for (ParamBlockDesc2* pb : {&b.rend, &b.preview}) {
      std::set<ParamID> ids;
      std::set<std::u16string> names;
      for (int i = 0; i < pb->Count(); ++i) {
        const ParamDef& d = pb->GetParamDefByIndex(i);
        EXPECT_TRUE(ids.insert(d.ID).second) << d.ID;
        EXPECT_TRUE(names.insert(d.int_name).second) << HostText::toUtf8(d.int_name);
        // A name repeated inside one block fails here as well as on the line above; a failure here
        // alone means that the other block has it.
        EXPECT_TRUE(allNames.insert(d.int_name).second) << "in both blocks: " << HostText::toUtf8(d.int_name);
      }
    }
  }
}

TEST(RenderParamBuilders, RowsStartAndEndInTableOrder) {
  // Pins the rows where one group ends and the next begins. A row added or removed in the middle
  // shifts the later indexes, so this test shows which group changed.
  RenderBlocks fire(Variant::Fire);
  EXPECT_EQ(fire.rend.IndexToID(0), RendPB::rendstep);
  EXPECT_EQ(fire.rend.IndexToID(1), 442);
  EXPECT_EQ(fire.rend.IndexToID(93), 495);  // the last curve list of the shading rows
  EXPECT_EQ(fire.rend.IndexToID(94), 124);  // mod_e opens the lighting rows
  EXPECT_EQ(fire.rend.IndexToID(187), 43);  // rendinput opens the cache input rows
  EXPECT_EQ(fire.rend.IndexToID(221), 379);
  const ParamID emptyGrid[] = {78, 79, 80, 497, 498};
  // Index 222 is 227 - 5, the first of the rows added last.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fire.rend.IndexToID(222 + i), emptyGrid[i]);
  EXPECT_EQ(fire.preview.IndexToID(0), PreviewPB::prv_temperature);
  EXPECT_EQ(fire.preview.IndexToID(73), PreviewPB::exportas);
  EXPECT_EQ(fire.preview.IndexToID(74), PreviewPB::prv_fuel);
  EXPECT_EQ(fire.preview.IndexToID(92), PreviewPB::gpu_save_to);
}

TEST(RenderParamBuilders, NumericDefaultsLieInsideTheirRanges) {
  for (Variant v : kVariants) {
    RenderBlocks b(v);
    for (ParamBlockDesc2* pb : {&b.rend, &b.preview}) {
      for (int i = 0; i < pb->Count(); ++i) {
        const ParamDef& d = pb->GetParamDefByIndex(i);
        // Without a range there are no limits to compare the default with.
        if (!d.has_range) continue;
        const std::string name = HostText::toUtf8(d.int_name);
        EXPECT_LE(d.range_low, d.range_high) << name;
        // The default sits in a different field for each kind of type: def_i for integers and
        // booleans, def_f for floats and def_p for points. The branch has to match, or it would
        // compare a field that doesn't hold the default.
        if (d.type == TYPE_INT || d.type == TYPE_BOOL) {
          EXPECT_GE(d.def_i, d.range_low) << name;
          EXPECT_LE(d.def_i, d.range_high) << name;
        } else if (isNumeric(d.type)) {
          EXPECT_GE(d.def_f, d.range_low) << name;
          EXPECT_LE(d.def_f, d.range_high) << name;
        } else if (d.type == TYPE_POINT3) {
          // One range serves all three components, so each is checked by itself.
          for (float c : {d.def_p.x, d.def_p.y, d.def_p.z}) {
            EXPECT_GE(c, d.range_low) << name;
            EXPECT_LE(c, d.range_high) << name;
          }
        }
      }
    }
  }
}

TEST(RenderParamBuilders, VariantDefaultsComeFromTheDefaultsObject) {
  struct Case {
    Variant v;
    int rendMode, sarg, sampler;
    float surflevel;
    int prvTemperature;
    float t1, t2;
    int plank;
  };
  // Combined repeats Fire's row because the constructor changes defaults for Liquid alone. The
  // preview thresholds go from 1000 and 10000 to 0.1 and 0.9 for Liquid.
  const Case cases[] = {{Variant::Fire, 0, 2, 1, 0.1f, 1, 1000.0f, 10000.0f, 1},
                        {Variant::Liquid, 4, 1, 2, 0.5f, 0, 0.1f, 0.9f, 0},
                        {Variant::Combined, 0, 2, 1, 0.1f, 1, 1000.0f, 10000.0f, 1}};
  for (const Case& c : cases) {
    RenderBlocks b(c.v);
    SCOPED_TRACE(static_cast<int>(c.v));
    EXPECT_EQ(b.rend.GetParamDef(RendPB::rendMode).def_i, c.rendMode);
    EXPECT_EQ(b.rend.GetParamDef(RendPB::sarg).def_i, c.sarg);
    EXPECT_EQ(b.rend.GetParamDef(RendPB::sampler).def_i, c.sampler);
    EXPECT_FLOAT_EQ(b.rend.GetParamDef(RendPB::surflevel).def_f, c.surflevel);
    // The channel levels behind the surface face keep their own defaults in every variant.
    EXPECT_FLOAT_EQ(b.rend.GetParamDef(RendPB::surflevel_s).def_f, 0.1f);
    // For Liquid 0.5 is also the surface level, so it is the Fire and Combined cases, with 0.1,
    // that show surflevel_t does not follow it. For surflevel_s it is the other way round.
    EXPECT_FLOAT_EQ(b.rend.GetParamDef(RendPB::surflevel_t).def_f, 0.5f);
    EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_temperature).def_i, c.prvTemperature);
    EXPECT_FLOAT_EQ(b.preview.GetParamDef(PreviewPB::prv_t_threshold).def_f, c.t1);
    EXPECT_FLOAT_EQ(b.preview.GetParamDef(PreviewPB::prv_t_threshold2).def_f, c.t2);
    EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_plank_t).def_i, c.plank);
    EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_t_color2).def_p, Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_particles).def_i, 1);
  }
}

TEST(RenderParamBuilders, TextDefaultsAndFixedValues) {
  RenderBlocks b(Variant::Liquid);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::rendinput).def_s, u"$(same_as_output)");
  EXPECT_EQ(b.rend.GetParamDef(RendPB::inpathraw).def_s, u"$(same_as_output)");
  KYXUtils::KyxString mapping = CacheIO::getDefaultExportMapping();
  EXPECT_EQ(HostText::toUtf8(b.rend.GetParamDef(RendPB::usrchmap).def_s), mapping.c_str());
  // Two empty strings would pass the comparison above, so the mapping must also hold text.
  EXPECT_FALSE(b.rend.GetParamDef(RendPB::usrchmap).def_s.empty());
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::version).def_i, 56);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::prob_samples).def_i, -1);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::prob_samples_gi).def_i, -1);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::darg).def_i, 5);
  for (ParamID id : {RendPB::smoothprm_face, RendPB::smoothtemp, RendPB::smoothsmoke, RendPB::smoothuvw,
                     RendPB::smoothfuel, RendPB::smoothvel})
    EXPECT_EQ(b.rend.GetParamDef(id).def_p, Point3(0.0f, 0.5f, 0.1f)) << id;
  const ParamDef& play = b.rend.GetParamDef(RendPB::play_speed);
  // The range reaches below zero, so negative speeds are accepted. The limits are exact in a
  // float, so plain equality will do.
  EXPECT_EQ(play.range_low, -10.0f);
  EXPECT_EQ(play.range_high, 10.0f);
  const ParamDef& length = b.rend.GetParamDef(RendPB::inplength);
  EXPECT_EQ(length.range_low, 0.0f);
  EXPECT_EQ(length.range_high, 1000000.0f);
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_v_threshold2).range_high, 1e20f);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::radmult).display_name, u"Radius multiplier");
  // Two parameters may share a display name; only the internal names have to be unique.
  EXPECT_EQ(b.rend.GetParamDef(RendPB::gridreduct).display_name, u"Radius multiplier");
  EXPECT_EQ(b.rend.GetParamDef(RendPB::radmult).ctrl_type, TYPE_NOCONTROL);
}

TEST(RenderParamBuilders, ChannelDropDownsStoreTheirValuesAndNameTheFirstChannel) {
  for (Variant v : kVariants) {
    RenderBlocks b(v);
    SCOPED_TRACE(static_cast<int>(v));
    const ParamDef& sarg = b.rend.GetParamDef(RendPB::sarg);
    // A choice's position is not its stored value: the fifth entry of sarg stores 10 and the sixth
    // 22. Code that reads the parameter must compare values, not positions.
    EXPECT_EQ(sarg.item_values, (std::vector<int>{0, 1, 2, 3, 10, 22}));
    const ParamDef& smCh = b.rend.GetParamDef(RendPB::sm_ch);
    EXPECT_EQ(smCh.item_values, (std::vector<int>{1, 2, 101, 10, 100}));
    ASSERT_EQ(smCh.items.size(), 5u);
    // This list has no entry for value 0, so the first channel stands at index 0. The four lists
    // checked below start with 0 and have it at index 1.
    EXPECT_EQ(smCh.items[0], b.firstChannel);
    EXPECT_EQ(b.rend.GetParamDef(RendPB::earg).item_values, (std::vector<int>{0, 1, 2, 3, 4, 5, 10}));
    EXPECT_EQ(b.rend.GetParamDef(RendPB::darg).item_values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 10}));
    EXPECT_EQ(b.rend.GetParamDef(RendPB::targ).item_values, (std::vector<int>{0, 1, 2, 3, 4, 10}));
    for (ParamID id : {RendPB::earg, RendPB::darg, RendPB::targ, RendPB::sarg}) {
      // Index 1 is read next, so a shorter list has to stop the test.
      ASSERT_GE(b.rend.GetParamDef(id).items.size(), 2u);
      EXPECT_EQ(b.rend.GetParamDef(id).items[1], b.firstChannel) << id;
    }
    EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_prt_colscale_chan_face).item_values,
              (std::vector<int>{-1, 1, 3, 2, 17}));
    EXPECT_EQ(b.rend.GetParamDef(RendPB::rendMode).item_values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  }
  EXPECT_STREQ(HostText::toUtf8(getSimulatorString(IDS_SIM_TEMPERATURE_LIQUID)).c_str(),
               "Temperature/Liquid");
}

TEST(RenderParamBuilders, EveryDropDownHasOneKnownTextPerValueAndEveryControlAMapOfItsBlock) {
  RenderBlocks b(Variant::Combined);
  // The map ids allowed for each block do not overlap, so a control placed on a map of the other
  // block is caught.
  const std::set<MapID> rendMaps{0, 1, 2, 3, 4}, previewMaps{5, 19};
  for (ParamBlockDesc2* pb : {&b.rend, &b.preview}) {
    const std::set<MapID>& maps = pb == &b.rend ? rendMaps : previewMaps;
    for (int i = 0; i < pb->Count(); ++i) {
      const ParamDef& d = pb->GetParamDefByIndex(i);
      const std::string name = HostText::toUtf8(d.int_name);
      if (d.ctrl_type != TYPE_NOCONTROL) {
        EXPECT_EQ(maps.count(d.map_id), 1u) << name;
      }
      // Only list boxes may carry items. Other controls are checked for having none and then skip
      // the comparison of texts and values.
      if (d.ctrl_type != TYPE_INTLISTBOX) {
        EXPECT_TRUE(d.items.empty()) << name;
        continue;
      }
      // Texts and values are paired by position, so a missing entry in either list would shift the
      // pairs after it.
      EXPECT_EQ(d.items.size(), d.item_values.size()) << name;
      for (StringResID id : d.items) EXPECT_NE(getSimulatorString(id)[0], u'\0') << name;
    }
  }
  // The end marker has no text, which shows that the lookup can give an empty string and that the
  // check in the loop is able to fail.
  EXPECT_EQ(getSimulatorString(IDS_SIM_LAST)[0], u'\0');
  // The Export rollout holds only the export choice.
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::exportas).map_id, kMapExport);
}

TEST(RenderParamBuilders, FlagsOfTablesAndScriptValues) {
  RenderBlocks b(Variant::Fire);
  for (ParamID id : {RendPB::ex, RendPB::ey, RendPB::tx, RendPB::ty})
    EXPECT_EQ(b.rend.GetParamDef(id).flags, P_READ_ONLY) << id;
  // This table has a fixed size of 3, unlike the ones that start empty, so the loop below leaves
  // it out.
  const ParamDef& box = b.rend.GetParamDef(RendPB::empboxsz);
  EXPECT_EQ(box.flags, P_TRANSIENT | P_INVISIBLE);
  EXPECT_EQ(box.type, TYPE_FLOAT_TAB);
  EXPECT_EQ(box.tab_size, 3);
  // Every other table starts empty and grows at run time; the curve and gradient tables are animatable.
  int curveTables = 0;
  for (ParamBlockDesc2* pb : {&b.rend, &b.preview}) {
    for (int i = 0; i < pb->Count(); ++i) {
      const ParamDef& d = pb->GetParamDefByIndex(i);
      if (!is_tab(d.type) || d.ID == RendPB::empboxsz) continue;
      EXPECT_TRUE(d.flags & P_VARIABLE_SIZE) << HostText::toUtf8(d.int_name);
      EXPECT_EQ(d.tab_size, 0);
      // Animation is required only of the render block's tables; those of the preview block are
      // neither checked for it nor counted.
      if (pb == &b.rend) {
        EXPECT_TRUE(d.flags & P_ANIMATABLE) << HostText::toUtf8(d.int_name);
        ++curveTables;
      }
    }
  }
  // 72 tables in all. A new curve or gradient table in the render block has to be added to this
  // sum.
  EXPECT_EQ(curveTables, 4 + 8 + 8 + 4 + 48);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::ecolor_tp).type, TYPE_FLOAT_TAB);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::ecolor_tc).type, TYPE_POINT3_TAB);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::ecolor_ti).type, TYPE_INT_TAB);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::ecolor_tp).int_name, u"ecolor_t.ecolor_tp");
  // Flags are compared whole here, so an extra flag fails as much as a missing one.
  EXPECT_EQ(b.rend.GetParamDef(RendPB::rendstep).flags, P_ANIMATABLE);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::sampler).flags, 0);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::borderFade).type, TYPE_WORLD);
  EXPECT_EQ(b.rend.GetParamDef(RendPB::fadebyvel).type, TYPE_INT);
  // The check box stores an integer, not a boolean, so the type and the control have to be checked
  // apart.
  EXPECT_EQ(b.rend.GetParamDef(RendPB::fadebyvel).ctrl_type, TYPE_SINGLECHEKBOX);
}

TEST(RenderParamBuilders, SwitchesEnableTheirControls) {
  RenderBlocks b(Variant::Fire);
  using V = std::vector<ParamID>;
  // Comparing vectors makes order and repeats count: the same ids listed in another order would
  // fail.
  EXPECT_EQ(b.rend.GetParamDef(RendPB::al_enable).enable_ctrls,
            (V{266, 41, 444, 42, 183, 228, 229, 272, 429, 405}));
  EXPECT_EQ(b.rend.GetParamDef(RendPB::displacement).enable_ctrls,
            (V{71, 72, 73, 129, 382, 384, 385, 383, 262, 260, 261}));
  EXPECT_EQ(b.rend.GetParamDef(RendPB::lightcache).enable_ctrls, (V{267}));
  EXPECT_EQ(b.rend.GetParamDef(RendPB::useprt).enable_ctrls, (V{387}));
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::showgrid).enable_ctrls, (V{119}));
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::prv_sect).enable_ctrls, (V{420, 421}));
  EXPECT_EQ(b.preview.GetParamDef(PreviewPB::gpu_lighting).enable_ctrls, (V{216}));
}

TEST(RenderParamBuilders, TheLiquidPreviewHasNoFuelOrGpuRows) {
  RenderBlocks liquid(Variant::Liquid);
  // A name that isn't found gives a negative index. The names include the first and the last of
  // the 19 rows left out, prv_fuel and gpu_save_to.
  for (const char16_t* name : {u"prv_fuel", u"gpu_viewport", u"gpu_gamma", u"gpu_save_to"})
    EXPECT_LT(liquid.preview.NameToIndex(name), 0) << HostText::toUtf8(name);
  RenderBlocks combined(Variant::Combined);
  // The same rows are looked up where they should exist, with their defaults, so the absence above
  // is not just a matter of wrong names.
  EXPECT_EQ(combined.preview.GetParamDef(PreviewPB::gpu_gamma).def_f, 2.2f);
  EXPECT_EQ(combined.preview.GetParamDef(PreviewPB::prv_fuel).def_i, 1);
}

}  // namespace
