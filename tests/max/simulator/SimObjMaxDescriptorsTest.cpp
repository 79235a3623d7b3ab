// The three simulator descriptors as the host meets them: identity, the blocks each owns with their maps and
// versions, the block sizes and invariants over every row, the variant defaults, ranges, flags and enables,
// and the rollouts a simulator of each variant opens.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimParamStrings.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/WideFormat.h"

namespace {

// Ties a variant to its descriptor getter. The name appears only in failure messages.
struct DescriptorVariant {
  const char* name;
  ClassDesc2* (*getter)();
  SimVariant kind;
};

// Must be in the order of the SimVariant values, because rendPB, previewPB and simPB index this
// table with the variant cast to int, as do the expectation arrays in the tests below.
const DescriptorVariant kDescriptorVariants[] = {{"fire/smoke", getFireSimObjMaxDesc, SimVariant::fireSmoke},
                                                 {"liquid", getLiquidSimObjMaxDesc, SimVariant::liquid},
                                                 {"combined", getMixedSimObjMaxDesc, SimVariant::mixed}};

// Returns a reference so that the tests can chain calls on it; the id has to be one of the three
// blocks that each descriptor owns.
ParamBlockDesc2& block(ClassDesc2* cd, BlockID id) {
  ParamBlockDesc2* pbd = cd->GetParamBlockDescByID(id);
  EXPECT_NE(pbd, nullptr);
  return *pbd;
}
ParamBlockDesc2& rendPB(SimVariant v) {
  return block(kDescriptorVariants[static_cast<int>(v)].getter(), kRendBlockId);
}
ParamBlockDesc2& previewPB(SimVariant v) {
  return block(kDescriptorVariants[static_cast<int>(v)].getter(), kPreviewBlockId);
}
ParamBlockDesc2& simPB(SimVariant v) {
  return block(kDescriptorVariants[static_cast<int>(v)].getter(), kSimBlockId);
}

// Keeps the order of declaration, so comparing the result with a list checks the order of the
// rollouts as well as which ones there are.
std::vector<MapID> declaredMaps(const ParamBlockDesc2& pbd) {
  std::vector<MapID> maps;
  for (int i = 0; i < pbd.NumMaps(); ++i) maps.push_back(pbd.GetMapByIndex(i).map_id);
  return maps;
}

std::string utf8(const std::u16string& s) {
  return HostText::toUtf8(s);
}

// A simulator as the host makes one until the simulator object exists: an object whose references 0, 1 and
// 2 hold the blocks its descriptor constructs.
class BlockOwner : public ReferenceTarget {
 public:
  // Indexed by reference number, not by the order in which the descriptor lists its blocks: 0 is
  // render, 1 simulation and 2 preview.
  IParamBlock2* blocks[3] = {};
  Class_ID ClassID() override { return Class_ID(0x6a11c0f0, 0x2b0e00f0); }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  // The host puts the blocks it constructs here, and clears them here when the references are
  // dropped; other indices are ignored.
  void SetReference(int i, RefTargetHandle r) override {
    if (i >= 0 && i < 3) blocks[i] = static_cast<IParamBlock2*>(r);
  }
};

// Lets a unique_ptr own a reference target, which has to be destroyed with DeleteMe, so the blocks
// are released even when a fatal check leaves a test early.
struct HostDelete {
  void operator()(BlockOwner* o) const { o->DeleteMe(); }
};

std::unique_ptr<BlockOwner, HostDelete> makeSimulator(ClassDesc2* cd) {
  std::unique_ptr<BlockOwner, HostDelete> owner(new BlockOwner);
  // Constructs the blocks whose descriptions carry P_AUTO_CONSTRUCT and hands each to the owner
  // under its ref_no, so the owner has to accept references 0, 1 and 2.
  cd->MakeAutoParamBlocks(owner.get());
  return owner;
}

}  // namespace

TEST(SimObjMaxDescriptors, IdentifyTheirClassesAndCreateTheirSimulators) {
  struct Expected {
    const char16_t* className;
    const char16_t* internalName;
    Class_ID id;
    int isPublic;
  };
  // In the order of kDescriptorVariants. The combined simulator is the one that is not public, so
  // the host does not offer it to the user for creation.
  const Expected expected[] = {{u"FireSmokeSim", u"KyxFireSimulator", KestrixIds::kFireSimObjMaxClassId, 1},
                               {u"LiquidSim", u"KyxLiquidSimulator", KestrixIds::kLiquidSimObjMaxClassId, 1},
                               {u"KYXSimulator", u"KestrixSimulator", KestrixIds::kMixedSimObjMaxClassId, 0}};
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE(kDescriptorVariants[v].name);
    ClassDesc2* cd = kDescriptorVariants[v].getter();
    // Asking again must give the same object, since blocks and maps are matched to their
    // description by address, as in the GetDesc check of the last test.
    EXPECT_EQ(cd, kDescriptorVariants[v].getter()) << "one descriptor per variant";
    EXPECT_EQ(std::u16string(cd->ClassName()), expected[v].className);
    EXPECT_EQ(std::u16string(cd->NonLocalizedClassName()), expected[v].className);
    EXPECT_EQ(std::u16string(cd->InternalName()), expected[v].internalName);
    EXPECT_EQ(std::u16string(cd->Category()), u"RedodarEV");
    EXPECT_EQ(cd->SuperClassID(), GEOMOBJECT_CLASS_ID);
    EXPECT_EQ(cd->ClassID(), expected[v].id);
    EXPECT_EQ(cd->IsPublic(), expected[v].isPublic);
    auto* sim = static_cast<ReferenceTarget*>(cd->Create(TRUE));
    ASSERT_NE(sim, nullptr);
    // The created object has to report the class id of its descriptor, because the host finds the
    // class again by that id when it loads a scene.
    EXPECT_EQ(sim->ClassID(), expected[v].id);
    sim->DeleteMe();
  }
}

TEST(SimObjMaxDescriptors, OwnTheirThreeBlocksWithIdsReferencesFlagsAndVersions) {
  // The flags that the three blocks have in common: constructed by the host, with an automatic
  // interface spread over several rollouts.
  const int multimap = P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP;
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    ClassDesc2* cd = v.getter();
    ASSERT_EQ(cd->NumParamBlockDescs(), 3);
    struct Expected {
      BlockID id;
      const char16_t* name;
      int ref;
      int flags;
      int version;
    };
    const bool fire = v.kind == SimVariant::fireSmoke;
    // Listed in the order the descriptor holds them, which is not the order of the reference
    // numbers: the preview block comes second but has reference 2. Only the fire and smoke
    // simulation block carries a version, 11, together with P_VERSION; where the flag is missing
    // the version stays 0.
    const Expected expected[] = {
        {0x1234, u"Rend PB", 0, multimap, 0},
        {0x1236, u"preview PB", 2, multimap, 0},
        {0x1235, u"Sim PB", 1, fire ? multimap | P_VERSION : multimap, fire ? 11 : 0}};
    for (int i = 0; i < 3; ++i) {
      ParamBlockDesc2* pbd = cd->GetParamBlockDesc(i);
      EXPECT_EQ(pbd->ID, expected[i].id);
      EXPECT_EQ(pbd->int_name, expected[i].name);
      EXPECT_EQ(pbd->ref_no, expected[i].ref);
      // An exact comparison, so an additional flag fails as well as a missing one.
      EXPECT_EQ(pbd->flags, expected[i].flags);
      EXPECT_EQ(pbd->version, expected[i].version);
      // The description has to point back to the descriptor that owns it, not to that of another
      // variant.
      EXPECT_EQ(pbd->cd, cd);
    }
  }
}

TEST(SimObjMaxDescriptors, DeclareTheirVariantsRolloutMapsWithoutTitlesOrProcedures) {
  using Maps = std::vector<MapID>;
  EXPECT_EQ(declaredMaps(rendPB(SimVariant::fireSmoke)), (Maps{0, 1, 2, 3, 4}));
  // The liquid simulator leaves out render maps 1, 2 and 3, and below also simulation map 11,
  // which the two variants with fire declare.
  EXPECT_EQ(declaredMaps(rendPB(SimVariant::liquid)), (Maps{0, 4}));
  EXPECT_EQ(declaredMaps(rendPB(SimVariant::mixed)), (Maps{0, 1, 2, 3, 4}));
  for (const DescriptorVariant& v : kDescriptorVariants)
    EXPECT_EQ(declaredMaps(previewPB(v.kind)), (Maps{5, 19}));
  EXPECT_EQ(declaredMaps(simPB(SimVariant::fireSmoke)), (Maps{6, 7, 8, 9, 11, 12, 16}));
  EXPECT_EQ(declaredMaps(simPB(SimVariant::liquid)), (Maps{6, 7, 8, 9, 12, 14, 15, 16}));
  // The combined list is the union of the two above plus map 13, where its liquid section sits.
  EXPECT_EQ(declaredMaps(simPB(SimVariant::mixed)), (Maps{6, 7, 8, 9, 11, 12, 13, 14, 15, 16}));

  // Layouts: the liquid simulator's own where its controls differ, shared ones elsewhere.
  auto layout = [](ParamBlockDesc2& pbd, MapID map) { return pbd.GetMap(map)->dialog_template; };
  for (MapID map : {7, 8, 9, 12, 16}) {
    EXPECT_EQ(layout(simPB(SimVariant::fireSmoke), map), layout(simPB(SimVariant::mixed), map));
    EXPECT_NE(layout(simPB(SimVariant::fireSmoke), map), layout(simPB(SimVariant::liquid), map));
  }
  EXPECT_EQ(layout(simPB(SimVariant::fireSmoke), 6), layout(simPB(SimVariant::liquid), 6));
  EXPECT_EQ(layout(simPB(SimVariant::liquid), 14), layout(simPB(SimVariant::mixed), 14));
  EXPECT_EQ(layout(rendPB(SimVariant::liquid), 4), layout(rendPB(SimVariant::mixed), 4));
  // A set drops equal ids, so it ends with three members only when the three rendering layouts
  // differ from each other.
  std::set<int> rendering;
  for (const DescriptorVariant& v : kDescriptorVariants) {
    rendering.insert(layout(rendPB(v.kind), 0));
    for (ParamBlockDesc2* pbd : {&rendPB(v.kind), &previewPB(v.kind), &simPB(v.kind)})
      for (int i = 0; i < pbd->NumMaps(); ++i) {
        // Title and procedure must be unset, while the template must be set, since without one the
        // rollout would have no dialog to show.
        EXPECT_EQ(pbd->GetMapByIndex(i).title, 0);
        EXPECT_EQ(pbd->GetMapByIndex(i).dlg_proc, nullptr);
        EXPECT_NE(pbd->GetMapByIndex(i).dialog_template, 0);
      }
  }
  EXPECT_EQ(rendering.size(), 3u) << "each variant has its own rendering layout";
}

TEST(SimObjMaxDescriptors, BlockSizesWithUniqueIdsAndNamesAndDefaultsInRange) {
  // Indexed by the variant as int. The sizes add up from the sections: 121 shared rows and 37 grid
  // rows make 158 for fire and smoke, 90 liquid rows bring the combined one to 248, and exclfiresm
  // makes the liquid one 249.
  const int simCounts[] = {158, 249, 248};
  const int previewCounts[] = {93, 74, 93};
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    const int k = static_cast<int>(v.kind);
    EXPECT_EQ(simPB(v.kind).Count(), simCounts[k]);
    EXPECT_EQ(rendPB(v.kind).Count(), 227);
    EXPECT_EQ(previewPB(v.kind).Count(), previewCounts[k]);
    // Collects the names over the three blocks of one variant, so a name must be unique in the
    // whole simulator, whereas ids need to be unique only within their block.
    std::set<std::u16string> variantNames;
    for (ParamBlockDesc2* pbd : {&rendPB(v.kind), &previewPB(v.kind), &simPB(v.kind)}) {
      std::set<ParamID> ids;
      std::set<std::u16string> names;
      for (int i = 0; i < pbd->Count(); ++i) {
        const ParamDef& d = pbd->GetParamDefByIndex(i);
        // insert answers false in second when the value is already there, which is how a duplicate
        // is found and reported with its id.
        EXPECT_TRUE(ids.insert(d.ID).second) << utf8(pbd->int_name) << " id " << d.ID;
        EXPECT_TRUE(names.insert(d.int_name).second) << utf8(d.int_name);
        EXPECT_TRUE(variantNames.insert(d.int_name).second) << "in two blocks: " << utf8(d.int_name);
        // Only rows that declare a range can be checked against it; a row without one has no
        // limits to compare.
        if (!d.has_range) continue;
        EXPECT_LE(d.range_low, d.range_high) << utf8(d.int_name);
        if (d.type == TYPE_FLOAT || d.type == TYPE_WORLD) {
          EXPECT_GE(d.def_f, d.range_low) << utf8(d.int_name);
          EXPECT_LE(d.def_f, d.range_high) << utf8(d.int_name);
        } else if (d.type == TYPE_INT || d.type == TYPE_BOOL) {
          // A default within the limits passes through the clamp unchanged; one outside would come
          // back as the nearest limit and differ.
          EXPECT_EQ(d.clampToRange(d.def_i), d.def_i) << utf8(d.int_name);
        }
      }
    }
  }
}

TEST(SimObjMaxDescriptors, SimBlockSectionsFollowTheAssemblyOrder) {
  // Simulation section first, grid section last; the liquid simulator puts exclfiresm before its liquid rows.
  for (const DescriptorVariant& v : kDescriptorVariants) {
    ParamBlockDesc2& pbd = simPB(v.kind);
    // The first 121 rows, 0 to 120, are the same section in each variant, and the grid section
    // takes the last 37. Its start is counted from the end because the rows between depend on the
    // variant.
    EXPECT_EQ(pbd.IndexToID(0), SimPB::rend_sim_frame);
    EXPECT_EQ(pbd.IndexToID(120), SimPB::spacewarpvelmult);
    EXPECT_EQ(pbd.IndexToID(pbd.Count() - 37), SimPB::boxsz);
    EXPECT_EQ(pbd.IndexToID(pbd.Count() - 1), SimPB::adaptby);
  }
  EXPECT_EQ(simPB(SimVariant::liquid).IndexToID(121), SimPB::exclfiresm);
  // One row more than the combined block has before its liquid rows, so netenable sits at 122 here
  // and at 121 there.
  EXPECT_EQ(simPB(SimVariant::liquid).IndexToID(122), SimPB::netenable);
  EXPECT_EQ(simPB(SimVariant::mixed).IndexToID(121), SimPB::netenable);
  // The liquid rows are laid out as 33 for the liquid itself, then 26 for foam, then splashes,
  // which puts foam at 154 and splashes at 180.
  EXPECT_EQ(simPB(SimVariant::mixed).IndexToID(121 + 33), SimPB::foam);
  EXPECT_EQ(simPB(SimVariant::mixed).IndexToID(121 + 33 + 26), SimPB::splashes);
  // IDtoIndex answers -1 for a row that the block does not have.
  EXPECT_EQ(simPB(SimVariant::fireSmoke).IDtoIndex(SimPB::exclfiresm), -1);
  EXPECT_EQ(simPB(SimVariant::mixed).IDtoIndex(SimPB::exclfiresm), -1);
  EXPECT_EQ(simPB(SimVariant::fireSmoke).IDtoIndex(SimPB::liquid), -1);
  const ParamDef& excl = simPB(SimVariant::liquid).GetParamDef(SimPB::exclfiresm);
  EXPECT_EQ(excl.type, TYPE_BOOL);
  EXPECT_EQ(excl.def_i, 0);
  // The switch exists only in the liquid simulator and sits on map 12, which that variant
  // declares.
  EXPECT_EQ(excl.map_id, 12);
  EXPECT_EQ(excl.ctrl_type, TYPE_SINGLECHEKBOX);
}

TEST(SimObjMaxDescriptors, VariantDefaults) {
  // One named row with the default expected in each variant. The block is given as a function, so
  // the same case can ask for it in the three variants.
  struct IntCase {
    ParamBlockDesc2& (*blockOf)(SimVariant);
    const char16_t* name;
    int fire, liquid, mixed;
  };
  const IntCase ints[] = {
      {simPB, u"advtype", 3, 4, 3},
      {simPB, u"reflprec", 8, 30, 8},
      {simPB, u"refltype", 0, 1, 0},
      {simPB, u"uniform_mass", 1, 0, 1},
      {simPB, u"keep sm", 1, 0, 1},
      {simPB, u"objvox", 0, 2, 0},
      {simPB, u"spf", 1, 1, 1},
      {simPB, u"liquid", -1, 1, 0},
      {rendPB, u"rendMode", 0, 4, 0},
      {rendPB, u"sarg", 2, 1, 2},
      {rendPB, u"sampler", 1, 2, 1},
      {previewPB, u"prv_temperature", 1, 0, 1},
      {previewPB, u"prv_plank_t", 1, 0, 1},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(utf8(c.name));
    const int expected[] = {c.fire, c.liquid, c.mixed};
    // In the tables -1 stands for a row that must be missing, so it cannot be used to expect a
    // default of -1. The liquid row uses it for the fire and smoke simulator.
    for (const DescriptorVariant& v : kDescriptorVariants) {
      // Looks the row up by name, which also covers names that are no identifiers, such as "keep
      // sm" with its space.
      const int i = c.blockOf(v.kind).NameToIndex(c.name);
      const int want = expected[static_cast<int>(v.kind)];
      if (want < 0) {
        EXPECT_EQ(i, -1) << v.name;
        continue;
      }
      ASSERT_GE(i, 0) << v.name;
      EXPECT_EQ(c.blockOf(v.kind).GetParamDefByIndex(i).def_i, want) << v.name;
    }
  }
  struct FloatCase {
    ParamBlockDesc2& (*blockOf)(SimVariant);
    const char16_t* name;
    float fire, liquid, mixed;
  };
  const FloatCase floats[] = {
      {rendPB, u"surflevel", 0.1f, 0.5f, 0.1f},
      {rendPB, u"surflevel_s", 0.1f, 0.1f, 0.1f},
      {rendPB, u"surflevel_t", 0.5f, 0.5f, 0.5f},
      {previewPB, u"prv_t_threshold", 1000.0f, 0.1f, 1000.0f},
      {previewPB, u"prv_t_threshold2", 10000.0f, 0.9f, 10000.0f},
      {simPB, u"lqsharpness", NAN, 0.5f, 1.0f},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(utf8(c.name));
    const float expected[] = {c.fire, c.liquid, c.mixed};
    for (const DescriptorVariant& v : kDescriptorVariants) {
      const int i = c.blockOf(v.kind).NameToIndex(c.name);
      const float want = expected[static_cast<int>(v.kind)];
      // NaN is the only value not equal to itself, so this test picks out the cases where the row
      // must be missing. Each real number, zero and negatives included, stays free for use as an
      // expected default.
      if (want != want) {
        EXPECT_EQ(i, -1) << v.name;
        continue;
      }
      ASSERT_GE(i, 0) << v.name;
      EXPECT_FLOAT_EQ(c.blockOf(v.kind).GetParamDefByIndex(i).def_f, want) << v.name;
    }
  }
}

TEST(SimObjMaxDescriptors, TextDefaults) {
  // The expected mapping is asked of the cache library instead of being written out here, so the
  // block and the exporter cannot drift apart unnoticed.
  const std::u16string mapping = HostText::fromUtf8(CacheIO::getDefaultExportMapping().c_str());
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    ParamBlockDesc2& sim = simPB(v.kind);
    EXPECT_EQ(sim.GetParamDef(SimPB::simoutput).def_s, u"$(scene_path)");
    EXPECT_EQ(sim.GetParamDef(SimPB::resim_outpath).def_s, u"$(scene_path)");
    EXPECT_EQ(sim.GetParamDef(SimPB::resim_inpath).def_s, u"$(same_as_output)");
    EXPECT_EQ(sim.GetParamDef(SimPB::usrchmapresim).def_s, mapping);
    // The default must be exactly the text of the template function, whose contents have a test of
    // their own below.
    EXPECT_EQ(sim.GetParamDef(SimPB::script).def_s, simulationScriptTemplate());
    EXPECT_EQ(sim.GetParamDef(SimPB::use_script).def_i, 0);
    // Only the liquid simulator starts with a channel named here; the other two begin with an
    // empty text.
    EXPECT_EQ(sim.GetParamDef(SimPB::adaptby).def_s, v.kind == SimVariant::liquid ? u"Liquid" : u"");
    EXPECT_TRUE(sim.GetParamDef(SimPB::datapath).def_s.empty());
    EXPECT_EQ(rendPB(v.kind).GetParamDef(RendPB::rendinput).def_s, u"$(same_as_output)");
    EXPECT_EQ(rendPB(v.kind).GetParamDef(RendPB::inpathraw).def_s, u"$(same_as_output)");
    EXPECT_EQ(previewPB(v.kind).GetParamDef(PreviewPB::version).def_i, 56);
  }
  for (SimVariant v : {SimVariant::liquid, SimVariant::mixed})
    EXPECT_EQ(simPB(v).GetParamDef(SimPB::prt_expmask).def_s,
              u"Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404");
}

TEST(SimObjMaxDescriptors, RangesAtTheirEdges) {
  // Zero is inside the range and kept, and there is no practical upper limit, as INT_MAX passes
  // unchanged; -1 is raised to 0.
  const ParamDef& threads = simPB(SimVariant::fireSmoke).GetParamDef(SimPB::maxthreads);
  EXPECT_EQ(threads.clampToRange(0), 0);
  EXPECT_EQ(threads.clampToRange(INT_MAX), INT_MAX);
  EXPECT_EQ(threads.clampToRange(-1), 0);
  const ParamDef& ampres = simPB(SimVariant::fireSmoke).GetParamDef(SimPB::resim_ampres);
  // The lower limit itself is allowed. Exact comparison works for floats here, because a clamped
  // value is the limit itself and no arithmetic is done on it.
  EXPECT_EQ(ampres.clampToRange(-0.95f), -0.95f);
  EXPECT_EQ(ampres.clampToRange(-1.0f), -0.95f);
  EXPECT_EQ(ampres.clampToRange(51.0f), 50.0f);
  const ParamDef& speed = rendPB(SimVariant::fireSmoke).GetParamDef(RendPB::play_speed);
  EXPECT_EQ(speed.clampToRange(-11.0f), -10.0f);
  EXPECT_EQ(speed.clampToRange(11.0f), 10.0f);
  const ParamDef& foamSizes = simPB(SimVariant::liquid).GetParamDef(SimPB::fszdstrb);
  EXPECT_EQ(foamSizes.clampToRange(FLT_MAX), FLT_MAX);
  // The lower limit is 1, so 0.5 is raised to it, while the line above shows that the largest
  // float still fits.
  EXPECT_EQ(foamSizes.clampToRange(0.5f), 1.0f);
  EXPECT_EQ(simPB(SimVariant::fireSmoke).GetParamDef(SimPB::xc).clampToRange(100000), 100000);
}

TEST(SimObjMaxDescriptors, FlagsOfRecomputedAndScriptProtectedValues) {
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    for (ParamID id : {SimPB::boxsz, SimPB::boxszlimneg, SimPB::boxszlimpos}) {
      const ParamDef& d = simPB(v.kind).GetParamDef(id);
      EXPECT_EQ(d.type, TYPE_FLOAT_TAB);
      EXPECT_EQ(d.tab_size, 3);
      // Compared exactly: these rows are neither saved nor shown, and must not gain a further
      // flag.
      EXPECT_EQ(d.flags, P_TRANSIENT | P_INVISIBLE);
    }
    // Here and for the read-only rows below only one bit is tested, so the rows may carry other
    // flags as well.
    EXPECT_TRUE(rendPB(v.kind).GetParamDef(RendPB::empboxsz).flags & P_TRANSIENT);
    for (ParamID id : {RendPB::ex, RendPB::ey, RendPB::tx, RendPB::ty})
      EXPECT_TRUE(rendPB(v.kind).GetParamDef(id).flags & P_READ_ONLY) << id;
    // A sample of each kind of row: animatable spinners, plain switches, no-control values.
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::xc).flags, P_ANIMATABLE);
    // No flags at all, so unlike xc the cell size cannot be animated; its type makes it a length
    // in scene units.
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::cellsz).flags, 0);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::cellsz).type, TYPE_WORLD);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::fmm).flags, P_ANIMATABLE);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::fmm).ctrl_type, TYPE_NOCONTROL);
    const ParamDef& list = simPB(v.kind).GetParamDef(SimPB::ielist_new);
    EXPECT_EQ(list.type, TYPE_INODE_TAB);
    // A variable size lets the node list grow and shrink, unlike the three-element tables above.
    EXPECT_EQ(list.flags, P_VARIABLE_SIZE);
    EXPECT_EQ(list.ctrl_type, TYPE_NODELISTBOX);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::iemode_new).ctrl_ids.size(), 2u);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::grid_fit_camera).sclass_id, CAMERA_CLASS_ID);
    // The class id limits the picker to one kind of node, while the camera picker above is limited
    // by the superclass.
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::activeBodySolverNode).class_id,
              KestrixIds::kActiveBodySolver3dsMaxClassId);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::expzpos).spin_scale, 1.0f);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::startframe).spin_scale, 1.0f);
    EXPECT_EQ(simPB(v.kind).GetParamDef(SimPB::limit).spin_scale, 0.0f);
  }
}

TEST(SimObjMaxDescriptors, SwitchesListTheControlsTheyEnable) {
  using Ids = std::vector<ParamID>;
  // A switch and the rows its state enables. The lists are compared element by element, so the
  // order counts too.
  struct Case {
    ParamID id;
    Ids enables;
    bool liquidOnly;
  };
  using namespace SimPB;
  const Case cases[] = {
      {burning, {fl_energy, fl_ignition, fl_propg, fl_fueldepletion, fl_smokeamount, fl_smokethres}, false},
      {maxexp,
       {expxneg, expxpos, expyneg, expypos, expzneg, expzpos, usegridfitcamera, grid_fit_camera},
       false},
      {limitby, {limit}, false},
      {grav, {gmul}, false},
      {ext_wind, {inert_mul}, false},
      {resim_resimulate_particles, {resim_splash, resim_foam, resim_wet}, false},
      {resim_resimulate_grid, {resim_ampres, resim_ampmeth, resim_wvstr, resim_wvcut, resim_consq}, false},
      {resim_grid_timebend, {resim_grid_timebend_method}, false},
      {wetting, {lq2wet, drying, wetdyn}, true},
      {initfill, {flevel, oceanfill}, true},
      {usefbconfgeom, {fbconfgeom, fbconfgeomfade}, true},
      {usespbconfgeom, {spbconfgeom, spbconfgeomfade}, true},
      {usemistbconfgeom, {mistbconfgeom, mistbconfgeomfade}, true},
  };
  for (const DescriptorVariant& v : kDescriptorVariants) {
    // Remembers the switches checked for this variant, so the second loop can prove the opposite
    // for the remaining rows.
    std::set<ParamID> enabling;
    for (const Case& c : cases) {
      // The fire and smoke block has no such rows, and GetParamDef must not be asked for an id
      // that is missing.
      if (c.liquidOnly && v.kind == SimVariant::fireSmoke) continue;
      EXPECT_EQ(simPB(v.kind).GetParamDef(c.id).enable_ctrls, c.enables) << v.name << " " << c.id;
      enabling.insert(c.id);
    }
    // The second half of the check: a row that is not among the cases must enable nothing, so a
    // new switch has to be added to the table before this test passes.
    for (int i = 0; i < simPB(v.kind).Count(); ++i) {
      const ParamDef& d = simPB(v.kind).GetParamDefByIndex(i);
      if (!enabling.count(d.ID)) {
        EXPECT_TRUE(d.enable_ctrls.empty()) << v.name << " " << utf8(d.int_name);
      }
    }
  }
}

TEST(SimObjMaxDescriptors, DropDownsStoreTheirValuesAndChannelsNameTheFirstChannel) {
  // Indexed by the variant: what the first entry after the off entry is called depends on whether
  // the simulator has temperature, liquid or both.
  const StringResID firstChannel[] = {IDS_SIM_TEMPERATURE, IDS_SIM_LIQUID, IDS_SIM_TEMPERATURE_LIQUID};
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    ParamBlockDesc2& sim = simPB(v.kind);
    const ParamDef& adaptive = sim.GetParamDef(SimPB::adaptive);
    EXPECT_EQ(adaptive.map_id, kMapGrid);
    // The liquid simulator has a checkbox instead of a list. Its selector has no item values, so
    // the channel accessors use the value itself: 1 chooses the first channel.
    if (v.kind == SimVariant::liquid) {
      EXPECT_EQ(adaptive.type, TYPE_BOOL);
      EXPECT_EQ(adaptive.ctrl_type, TYPE_SINGLECHEKBOX);
      EXPECT_TRUE(adaptive.items.empty());
    } else {
      EXPECT_EQ(adaptive.type, TYPE_INT);
      EXPECT_EQ(adaptive.ctrl_type, TYPE_INTLISTBOX);
      // The accessors look for the position in this list: 10 at index 4, less the off entry, is
      // the fourth channel, so the order must not change.
      EXPECT_EQ(adaptive.item_values, (std::vector<int>{0, 1, 2, 3, 10}));
      ASSERT_EQ(adaptive.items.size(), 5u);
      // Item 0 is the off entry, so the name of the first channel is item 1.
      EXPECT_EQ(adaptive.items[1], firstChannel[static_cast<int>(v.kind)]);
    }
    EXPECT_EQ(sim.GetParamDef(SimPB::refltype).item_values, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(sim.GetParamDef(SimPB::advtype).item_values, (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(sim.GetParamDef(SimPB::zmr).items.size(), 12u);
    EXPECT_EQ(sim.GetParamDef(SimPB::x_bound).items.size(), 5u);
    EXPECT_EQ(rendPB(v.kind).GetParamDef(RendPB::sarg).item_values, (std::vector<int>{0, 1, 2, 3, 10, 22}));
    // The order matches the smoothing channels of the accessor, which picks by position: 101 at
    // index 2 is the uvw entry.
    EXPECT_EQ(rendPB(v.kind).GetParamDef(RendPB::sm_ch).item_values, (std::vector<int>{1, 2, 101, 10, 100}));
    // Every drop-down item has a text.
    for (int i = 0; i < sim.Count(); ++i)
      for (StringResID id : sim.GetParamDefByIndex(i).items) {
        // The texts live in two tables: ids from IDS_BOUND_OPEN upwards belong to
        // getSimParamString, smaller ones to getSimulatorString.
        const MCHAR* text = id >= IDS_BOUND_OPEN ? getSimParamString(id) : getSimulatorString(id);
        EXPECT_NE(std::u16string(text), u"") << utf8(sim.GetParamDefByIndex(i).int_name);
      }
  }
  // The last id is a mark after the real texts and answers an empty string, not null.
  EXPECT_EQ(std::u16string(getSimParamString(IDS_SIM_PARAM_LAST)), u"");
}

TEST(SimObjMaxDescriptors, LiquidSectionSitsOnTheVariantsMap) {
  // The combined simulator has a rollout of its own for these rows; the liquid one shows them on
  // its dynamics rollout.
  EXPECT_EQ(simPB(SimVariant::liquid).GetParamDef(SimPB::liquid).map_id, kMapDynamics);
  EXPECT_EQ(simPB(SimVariant::liquid).GetParamDef(SimPB::lqvisc).map_id, kMapDynamics);
  EXPECT_EQ(simPB(SimVariant::mixed).GetParamDef(SimPB::liquid).map_id, kMapLiquid);
  EXPECT_EQ(simPB(SimVariant::mixed).GetParamDef(SimPB::simair).map_id, kMapLiquid);
  // The liquid simulator keeps the fuel rows, on a rollout it never declares.
  const ParamDef& ignition = simPB(SimVariant::liquid).GetParamDef(SimPB::fl_ignition);
  EXPECT_FLOAT_EQ(ignition.def_f, 600.0f);
  // GetMap answers null for a map the block never declares, so the row keeps its stored value and
  // default but has no control.
  EXPECT_EQ(simPB(SimVariant::liquid).GetMap(ignition.map_id), nullptr);
}

TEST(SimObjMaxDescriptors, ScriptTemplateDefinesTheFourHooksWithEmptyBodies) {
  const std::string text = HostText::toUtf8(simulationScriptTemplate());
  for (const char* hook : {"OnSimulationBegin", "OnSimulationStep", "OnSimulationEnd", "OnNewFrame"}) {
    SCOPED_TRACE(hook);
    // Looks for the whole opening of the function, with Windows line ends, so a mere mention of
    // the hook's name elsewhere in the text does not count.
    const size_t at = text.find(std::string("fn ") + hook + " =\r\n(\r\n");
    ASSERT_NE(at, std::string::npos);
    // The body ends at the first line made of a lone closing bracket; close points to the line end
    // just before that bracket.
    const size_t open = text.find("(\r\n", at), close = text.find("\r\n)\r\n", open);
    ASSERT_NE(close, std::string::npos);
    // Only comment lines inside the body: nothing runs until the user writes it.
    size_t line = open + 3;
    // The last comment line ends exactly at close, so line then becomes close + 2 and the loop
    // stops. A body without lines gives close = open + 1, already below the start at open + 3, and
    // the loop does not run.
    while (line < close) {
      const size_t end = text.find("\r\n", line);
      const std::string l = text.substr(line, end - line);
      // rfind with position 0 can match only at the very start, so this asks whether the line
      // begins with a tab and two dashes, the comment sign of the script language.
      EXPECT_EQ(l.rfind("\t--", 0), 0u) << l;
      line = end + 2;
    }
  }
  // Picks phrases from the examples and explanations in the template, so that dropping one of them
  // is noticed.
  for (const char* fragment :
       {"A_GetGridSize \"smoke\"", "A_StartSim", "resim_resimulate_grid = true", "render frame:t",
        "max quick render", "this - the simulator node", "t - the simulation time",
        "dt - the simulation step", "0 object, 1 world, 2 grid", "grid space at first"})
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
  // The system scripts start in is the grid's (2), as A_SetSystem's list names it.
  EXPECT_EQ(text.find("object space at first"), std::string::npos);
  const size_t list = text.find("-- Functions:");
  ASSERT_NE(list, std::string::npos);
  // Searches from the heading of the list onwards, so a use in the examples above it does not
  // count as an entry. The space added to the name keeps a longer name that starts the same way
  // from matching.
  for (const char* fn :
       {"A_SetSystem", "A_GetGridSize",    "A_Inject",   "A_GetT",    "A_GetSm",    "A_GetV",
        "A_GetRGB",    "A_GetFl",          "A_SetT",     "A_SetSm",   "A_SetV",     "A_SetRGB",
        "A_SetFl",     "A_CreateParticle", "A_StartSim", "A_StopSim", "A_PauseSim", "A_ResumeSim",
        "A_Wait",      "A_Freeze",         "A_Unfreeze"})
    EXPECT_NE(text.find(std::string(fn) + " ", list), std::string::npos) << fn;
}

TEST(SimObjMaxDescriptors, LiquidDefaultsObjectHoldsSixteenValues) {
  KestrixDefaultsMax defaults;
  // The two functions fill the same object, one after the other, and together must store twelve
  // integers and four floats, the sixteen values of the test's name.
  setLiquidRenderDefaults(defaults);
  setLiquidSimDefaults(defaults);
  struct IntDefault {
    const char* name;
    int value;
  };
  const IntDefault ints[] = {{"rendMode", 4},    {"sarg", 1},   {"sampler", 2},   {"prv_temperature", 0},
                             {"prv_plank_t", 0}, {"liquid", 1}, {"reflprec", 30}, {"uniform_mass", 0},
                             {"keep sm", 0},     {"objvox", 2}, {"advtype", 4},   {"refltype", 1}};
  // None of the expected values is -7, so a name that was never stored shows up as a failure
  // instead of passing by chance.
  for (const IntDefault& d : ints) EXPECT_EQ(defaults.getInt(d.name, -7), d.value) << d.name;
  EXPECT_FLOAT_EQ(defaults.getFloat("surflevel", -7.0f), 0.5f);
  EXPECT_FLOAT_EQ(defaults.getFloat("prv_t_threshold", -7.0f), 0.1f);
  EXPECT_FLOAT_EQ(defaults.getFloat("prv_t_threshold2", -7.0f), 0.9f);
  EXPECT_FLOAT_EQ(defaults.getFloat("lqsharpness", -7.0f), 0.5f);
  // The exact counts catch a default that was added without a line in the table above.
  EXPECT_EQ(defaults.ints.getCount(), 12u);
  EXPECT_EQ(defaults.floats.getCount(), 4u);
  // The sum is zero only if the four other tables are all empty.
  EXPECT_EQ(defaults.points.getCount() + defaults.texts.getCount() + defaults.texmaps.getCount() +
                defaults.nodes.getCount(),
            0u);
  // Names never stored, and names stored in another table, answer the caller's fallback.
  EXPECT_EQ(defaults.getInt("spf", 5), 5);
  EXPECT_EQ(defaults.getInt("surflevel", 9), 9);
  // Each type has its own table: advtype is stored as an integer, so asking for it as a float
  // finds nothing and gives back 2.5.
  EXPECT_FLOAT_EQ(defaults.getFloat("advtype", 2.5f), 2.5f);
  EXPECT_EQ(defaults.getPoint3("liquid", Point3(1.0f, 2.0f, 3.0f)), Point3(1.0f, 2.0f, 3.0f));
  EXPECT_STREQ(defaults.getString("rendMode", "none"), "none");
  // Storing the defaults again over changed values brings them back.
  defaults.setInt("advtype", 3);
  // Storing replaces the value under an existing name and adds no second entry, which is why the
  // count is still twelve afterwards.
  setLiquidSimDefaults(defaults);
  EXPECT_EQ(defaults.getInt("advtype", 0), 4);
  EXPECT_EQ(defaults.ints.getCount(), 12u);
}

TEST(SimObjMaxDescriptors, ASimulatorGetsItsBlocksWithDefaultsAndOpensTheDeclaredRollouts) {
  // The terms are the numbers of maps declared by the render, preview and simulation blocks, as
  // listed in the rollout test: 14, 12 and 17 in total.
  const int mapCounts[] = {5 + 2 + 7, 2 + 2 + 8, 5 + 2 + 10};
  for (const DescriptorVariant& v : kDescriptorVariants) {
    SCOPED_TRACE(v.name);
    ClassDesc2* cd = v.getter();
    // Owned for one turn of the loop, so each variant starts with new blocks that hold only
    // defaults.
    auto sim = makeSimulator(cd);
    IParamBlock2* rend = sim->blocks[kRendBlockRef];
    IParamBlock2* simBlock = sim->blocks[kSimBlockRef];
    ASSERT_NE(rend, nullptr);
    ASSERT_NE(sim->blocks[kPreviewBlockRef], nullptr);
    ASSERT_NE(simBlock, nullptr);
    // The block must have been built from the description of this very variant, so the address is
    // compared and not the contents.
    EXPECT_EQ(simBlock->GetDesc(), &simPB(v.kind));
    const bool liquid = v.kind == SimVariant::liquid;
    EXPECT_EQ(simBlock->GetInt(SimPB::advtype), liquid ? 4 : 3);
    EXPECT_EQ(simBlock->GetInt(SimPB::stopframe), 100);
    EXPECT_FLOAT_EQ(simBlock->GetFloat(SimPB::cellsz), 1.0f);
    EXPECT_EQ(std::u16string(simBlock->GetStr(SimPB::simoutput)), u"$(scene_path)");
    EXPECT_EQ(rend->GetInt(RendPB::rendMode), liquid ? 4 : 0);

    cd->BeginEditParams(GetCOREInterface(), sim.get(), 0);
    // Editing opens one map for each declared rollout across the three blocks.
    EXPECT_EQ(cd->NumParamMaps(), mapCounts[static_cast<int>(v.kind)]);
    // Fuel and fire rollouts exist only where the simulator has fire, so the liquid variant must
    // find no open map for either.
    EXPECT_EQ(cd->GetParamMap(&simPB(v.kind), kMapFuel) != nullptr, !liquid);
    EXPECT_EQ(cd->GetParamMap(&rendPB(v.kind), kMapFire) != nullptr, !liquid);
    // The Grid rollout enables the expansion limits only while maxexp is on.
    IParamMap2* grid = cd->GetParamMap(&simPB(v.kind), kMapGrid);
    ASSERT_NE(grid, nullptr);
    // maxexp is off by default, so the rows it enables start disabled; limit, enabled by limitby,
    // starts enabled.
    EXPECT_FALSE(grid->isEnabled(SimPB::expxneg));
    EXPECT_FALSE(grid->isEnabled(SimPB::grid_fit_camera));
    EXPECT_TRUE(grid->isEnabled(SimPB::limit));
    // Changing the switch in the block must reach the map that is already open, without the
    // rollout being opened again.
    simBlock->SetValue(SimPB::maxexp, 0, 1);
    EXPECT_TRUE(grid->isEnabled(SimPB::expxneg));
    EXPECT_TRUE(grid->isEnabled(SimPB::grid_fit_camera));
    // Has to come before the simulator is destroyed at the end of the turn, because the open maps
    // show its blocks. Afterwards the descriptor must hold no maps.
    cd->EndEditParams(GetCOREInterface(), sim.get(), END_EDIT_REMOVEUI);
    EXPECT_EQ(cd->NumParamMaps(), 0);
  }
}
