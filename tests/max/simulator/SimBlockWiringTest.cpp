// The simulator's blocks point their rows at the shared accessor and validator objects, in every variant
// that has the row, and a real render block keeps the surface level on the selected channel.
#include <gtest/gtest.h>

#include <string>

#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/WideFormat.h"

namespace {

// The index is used as the variant number: 0 is fire and smoke, 1 liquid, 2 both, so the liquid
// variants are those with a nonzero index.
ClassDesc2* (*const kGetters[])() = {getFireSimObjMaxDesc, getLiquidSimObjMaxDesc, getMixedSimObjMaxDesc};

// One expected row of a parameter block. A null accessor or validator is an expectation too: the
// row must then have none, because both pointers are compared as they stand.
struct Row {
  BlockID block;
  ParamID id;
  const char* name;
  PBAccessor* accessor;
  PBValidator* validator;
  // Rows of the foam and splash sections exist only in the simulators with liquid.
  bool liquidOnly;
};

// Adding a row to a shared accessor or validator in the descriptors is not noticed here until it
// is listed. Rows of one channel group share one object, for instance the five smoothing amounts,
// the selector and the face all use smoothingAccessor, since a change of any of them can affect
// the others.
const Row kRows[] = {
    {kRendBlockId, RendPB::sarg, "sarg", &surfaceLevelAccessor, nullptr, false},
    {kRendBlockId, RendPB::surflevel, "surflevel", &surfaceLevelAccessor, nullptr, false},
    {kRendBlockId, RendPB::sm_ch, "sm_ch", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothprm_face, "smoothprm_face", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothtemp, "smoothtemp", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothsmoke, "smoothsmoke", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothuvw, "smoothuvw", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothfuel, "smoothfuel", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothvel, "smoothvel", &smoothingAccessor, nullptr, false},
    {kRendBlockId, RendPB::smoothenable_face, "smoothenable_face", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::enablesmoothtemp, "enablesmoothtemp", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::enablesmoothsmoke, "enablesmoothsmoke", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::enablesmoothuvw, "enablesmoothuvw", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::enablesmoothfuel, "enablesmoothfuel", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::enablesmoothvel, "enablesmoothvel", &smoothingSwitchAccessor, nullptr, false},
    {kRendBlockId, RendPB::rendinput, "rendinput", &renderChangeAccessor, nullptr, false},
    {kRendBlockId, RendPB::inpathraw, "inpathraw", &renderChangeAccessor, nullptr, false},
    {kRendBlockId, RendPB::ifyz, "ifyz", &renderChangeAccessor, nullptr, false},
    {kRendBlockId, RendPB::fadeobj, "fadeobj", nullptr, &geometryValidator, false},
    {kRendBlockId, RendPB::gizmo, "gizmo", nullptr, &geometryValidator, false},
    {kPreviewBlockId, PreviewPB::prv_force_list, "prv_force_list", nullptr, &forceListValidator, false},
    {kSimBlockId, SimPB::cellsz, "cellsz", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::xc, "xc", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::yc, "yc", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::zc, "zc", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::onlyexpand, "onlyexpand", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expxneg, "expxneg", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expxpos, "expxpos", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expyneg, "expyneg", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expypos, "expypos", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expzneg, "expzneg", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::expzpos, "expzpos", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::refltype, "refltype", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::velvort, "velvort", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::start_from_timeline, "start_from_timeline", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::stop_from_timeline, "stop_from_timeline", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_resimulate_particles, "resim_resimulate_particles", &simChangeAccessor,
     nullptr, false},
    {kSimBlockId, SimPB::resim_resimulate_grid, "resim_resimulate_grid", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_inpath, "resim_inpath", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_ampres, "resim_ampres", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_wvstr, "resim_wvstr", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_wvcut, "resim_wvcut", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::resim_consq, "resim_consq", &simChangeAccessor, nullptr, false},
    {kSimBlockId, SimPB::grid_treshold, "grid_treshold", &adaptivityAccessor1, nullptr, false},
    {kSimBlockId, SimPB::adaptive, "adaptive", &adaptivityAccessor2, nullptr, false},
    {kSimBlockId, SimPB::gridgizmo, "gridgizmo", nullptr, &geometryValidator, false},
    {kSimBlockId, SimPB::cascade, "cascade", nullptr, &renderSourceValidator, false},
    {kSimBlockId, SimPB::ielist_new, "ielist_new", &simulatorParticleExpander, &simulatorIEValidator, false},
    {kSimBlockId, SimPB::fbconfgeom, "fbconfgeom", nullptr, &geometryValidator, true},
    {kSimBlockId, SimPB::spbconfgeom, "spbconfgeom", nullptr, &geometryValidator, true},
    {kSimBlockId, SimPB::mistbconfgeom, "mistbconfgeom", nullptr, &geometryValidator, true},
};

// Walks the whole table for the three descriptors, so a row that is wired in one variant and
// forgotten in another is reported with its name and the variant number.
TEST(SimBlockWiring, EveryVariantsRowsPointAtTheSharedObjects) {
  for (int v = 0; v < 3; ++v) {
    ClassDesc2* cd = kGetters[v]();
    const bool hasLiquid = v != 0;
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.name) + " in variant " + std::to_string(v));
      ParamBlockDesc2* pbd = cd->GetParamBlockDescByID(row.block);
      ASSERT_NE(pbd, nullptr);
      if (row.liquidOnly && !hasLiquid) {
        // A negative index means the block has no such row. The absence is checked rather than
        // passed over, so a liquid row appearing in the fire and smoke simulator fails the test.
        EXPECT_LT(pbd->IDtoIndex(row.id), 0);
        continue;
      }
      // Must come before GetParamDef, which needs a row that exists; being fatal, it ends the test
      // at the first missing row.
      ASSERT_GE(pbd->IDtoIndex(row.id), 0);
      const ParamDef& d = pbd->GetParamDef(row.id);
      // Compares the name as well as the id, because the channel accessors know their rows by name
      // and a renamed row would drop out of its group.
      EXPECT_EQ(HostText::toUtf8(d.int_name), row.name);
      EXPECT_EQ(d.accessor, row.accessor);
      EXPECT_EQ(d.validator, row.validator);
    }
  }
}

// Owns one block of each of a real descriptor's render and simulation descriptions at the indices the
// channel accessors look them up by.
class SimulatorStandIn : public ReferenceTarget {
 public:
  // The order of the slots is fixed by the accessors: blockIndex 0 is the render block for surface
  // level and smoothing, and blockIndex 1 the simulation block for adaptivity. The descriptor
  // supplies the descriptions and must outlive this object's blocks.
  explicit SimulatorStandIn(ClassDesc2* cd) {
    ReplaceReference(0, CreateParameterBlock2(cd->GetParamBlockDescByID(kRendBlockId), this));
    ReplaceReference(1, CreateParameterBlock2(cd->GetParamBlockDescByID(kSimBlockId), this));
  }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  int NumParamBlocks() override { return 2; }
  // The lookup used by the accessors; an index outside 0 and 1 answers null instead of reading
  // past the array.
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  // Accepts each notification without acting on it, as the test reads values straight from the
  // blocks.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* rend() { return blocks[0]; }

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    // Reached through ReplaceReference, both when a block is stored and when it is taken away
    // again, so it must accept null.
    if (i >= 0 && i < 2) blocks[i] = static_cast<IParamBlock2*>(target);
  }

 private:
  IParamBlock2* blocks[2] = {nullptr, nullptr};
};

TEST(SimBlockWiring, TheRenderBlocksSurfaceLevelFollowsTheSelectedChannel) {
  SimulatorStandIn* simulator = new SimulatorStandIn(getFireSimObjMaxDesc());
  IParamBlock2* rend = simulator->rend();
  ASSERT_NE(rend, nullptr);
  // Gives the viscosity channel a known value while it is not yet selected, so the later checks do
  // not depend on the default in the descriptor.
  rend->SetValue(RendPB::surflevel_visc, 0, 0.3f);
  rend->SetValue(RendPB::sarg, 0, 10);
  // Selector value 10 is the fifth in the list 0, 1, 2, 3, 10, 22, so the face writes 0.75 to the
  // fifth channel, surflevel_fl, and leaves the sixth at 0.3.
  rend->SetValue(RendPB::surflevel, 0, 0.75f);
  EXPECT_FLOAT_EQ(rend->GetFloat(RendPB::surflevel_fl), 0.75f);
  EXPECT_FLOAT_EQ(rend->GetFloat(RendPB::surflevel_visc), 0.3f);
  rend->SetValue(RendPB::sarg, 0, 22);
  // Value 22 selects the sixth channel, so the face now shows 0.3. The fuel channel must keep
  // 0.75: changing the selector loads the face and must not write the old face value anywhere.
  EXPECT_FLOAT_EQ(rend->GetFloat(RendPB::surflevel), 0.3f);
  EXPECT_FLOAT_EQ(rend->GetFloat(RendPB::surflevel_fl), 0.75f);
  // A reference target is destroyed through DeleteMe, which also lets go of the references it
  // holds, rather than with a plain delete.
  simulator->DeleteMe();
}

}  // namespace
