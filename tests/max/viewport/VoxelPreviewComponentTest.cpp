// The render component's voxel preview: its settings read from the preview parameters per simulator kind,
// the budgets shared among the previewing simulators, the reduced step written back after an overrun, and the
// invalidation that makes the next display prepare everything anew.
#include <gtest/gtest.h>

#include <cmath>

#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RendComponentPreview.h"
#include "platform/host/ViewExp.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/PreviewTestReader.h"

namespace {

struct VoxelPreviewComponent : SimulatorObject {
  FireSimObjMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  void SetUp() override {
    SimulatorObject::SetUp();
    addSimulator(sim);
    rend = sim->rendComp();
  }
};

TEST_F(VoxelPreviewComponent, TheStepIsClampedToZeroToHundred) {
  const int cases[][2] = {{250, 100}, {-3, 0}, {7, 7}};
  for (const auto& c : cases) {
    // The parameter block may clamp on its own; the reading clamps whatever it holds.
    rend->setInt("prv_dwnsmp", 0, c[0], 0);
    PreviewGeneralParams g;
    readPreviewGeneralParams(0, rend, g);
    EXPECT_EQ(g.prv_dwnsmp, c[1]) << c[0];
    EXPECT_EQ(rend->getPreviewStride(0), c[1] + 1) << c[0];
  }
}

TEST_F(VoxelPreviewComponent, AutomaticRangesAreWrittenBackOnlyForChannelsTheGatheringShowed) {
  // Sentinels: whatever is not written back keeps them.
  for (const char* name :
       {"prv_t_threshold", "prv_t_threshold2", "prv_smoke_threshold", "prv_smoke_threshold2",
        "prv_v_threshold", "prv_v_threshold2", "viewVelStreamlinesThreshold", "viewVelStreamlinesThreshold2"})
    rend->setFloat(name, 0, -7.0f, 0);
  rend->setInt("prv_plank_t", 0, 0, 0);
  rend->setInt("prv_dwnsmp", 0, 1, 0);
  PreviewChannelParams before, after;
  StreamlineParams linesBefore, linesAfter;
  // Temperature shown with a new range: both thresholds and the black-body switch.
  after.prv_temperature = 1;
  after.prv_t_threshold = 400.0f;
  after.prv_t_threshold2 = 2000.0f;
  after.prv_plank_t = 1;
  // Smoke was shown when read but not by the gathering: its changed range stays out.
  before.prv_smoke = 1;
  after.prv_smoke = 0;
  after.prv_smoke_threshold = 0.5f;
  // Velocity shown with the range it had: nothing to write.
  before.prv_velocity = after.prv_velocity = 1;
  // Streamlines on in the gathering's record with a changed second threshold.
  linesAfter.viewVelStreamlines = 1;
  linesAfter.viewVelStreamlinesThreshold2 = 500.0f;
  rend->storePreviewAutoRanges(0, 2, 1, after, before, linesAfter, linesBefore);
  EXPECT_EQ(rend->getFloat("prv_t_threshold", 0, 0), 400.0f);
  EXPECT_EQ(rend->getFloat("prv_t_threshold2", 0, 0), 2000.0f);
  EXPECT_EQ(rend->getInt("prv_plank_t", 0, 0), 1);
  EXPECT_EQ(rend->getFloat("prv_smoke_threshold", 0, 0), -7.0f);
  EXPECT_EQ(rend->getFloat("prv_smoke_threshold2", 0, 0), -7.0f);
  EXPECT_EQ(rend->getFloat("prv_v_threshold", 0, 0), -7.0f);
  EXPECT_EQ(rend->getInt("prv_dwnsmp", 0, 0), 2);
  EXPECT_EQ(rend->getFloat("viewVelStreamlinesThreshold", 0, 0), 10.0f);
  EXPECT_EQ(rend->getFloat("viewVelStreamlinesThreshold2", 0, 0), 500.0f);
  // Streamlines off in the gathering's record: their thresholds stay, and an unchanged step is not written.
  rend->setFloat("viewVelStreamlinesThreshold2", 0, -7.0f, 0);
  rend->setInt("prv_dwnsmp", 0, 5, 0);
  linesAfter.viewVelStreamlines = 0;
  rend->storePreviewAutoRanges(0, 3, 3, after, before, linesAfter, linesBefore);
  EXPECT_EQ(rend->getFloat("viewVelStreamlinesThreshold2", 0, 0), -7.0f);
  EXPECT_EQ(rend->getInt("prv_dwnsmp", 0, 0), 5);
}

TEST_F(VoxelPreviewComponent, BudgetsAreSharedAmongThePreviewingSimulators) {
  FireSimObjMax* second = nullptr;
  addSimulator(second);
  FireSimObjMax* silent = nullptr;
  addSimulator(silent);
  auto showNothing = [](RendComponentMaxGUI* c) {
    for (const char* name : {"prv_temperature", "prv_smoke", "prv_fuel", "prv_uvw", "prv_velocity",
                             "prv_forces", "prv_viscosity", "viewVelStreamlines"})
      c->setInt(name, 0, 0, 0);
  };
  showNothing(silent->rendComp());
  rend->setInt("prv_autoreduct", 0, 1, 0);
  PreviewGeneralParams g;
  readPreviewGeneralParams(0, rend, g);
  EXPECT_FLOAT_EQ(g.gatherBudget, 50.0f);
  EXPECT_FLOAT_EQ(g.forceBudget, 15.0f);
  EXPECT_FLOAT_EQ(g.drawBudget, 40.0f);
  // With no simulator previewing there is no limit: no time, however long, exceeds the budgets.
  showNothing(rend);
  showNothing(second->rendComp());
  PreviewGeneralParams unlimited;
  readPreviewGeneralParams(0, rend, unlimited);
  for (float budget : {unlimited.gatherBudget, unlimited.forceBudget, unlimited.drawBudget}) {
    EXPECT_FALSE(1.0e30 > double(budget)) << budget;
    EXPECT_FALSE(std::isinf(budget));
  }
  rend->setInt("prv_autoreduct", 0, 0, 0);
  PreviewGeneralParams plain;
  readPreviewGeneralParams(0, rend, plain);
  EXPECT_EQ(plain.gatherBudget, 100.0f);
  EXPECT_EQ(plain.drawBudget, 80.0f);
}

TEST_F(VoxelPreviewComponent, ASectionFollowsTheGridAxisNearestTheChosenOne) {
  rend->setInt("prv_sect", 0, 1, 0);
  rend->setInt("prv_sect_axis", 0, 2, 0);
  rend->setInt("prv_sect_lvl", 0, 3, 0);
  // The grid's z runs along object x (rows: x -> grid z, y -> grid y, z -> grid x), translated by 4.6 on z.
  const float turned[12] = {0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 4.6f};
  int axis = -1, level = -1;
  rend->getPreviewSection(turned, axis, level);
  EXPECT_EQ(axis, 0);
  EXPECT_EQ(level, 3);
  const float straight[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 4.6f};
  rend->getPreviewSection(straight, axis, level);
  EXPECT_EQ(axis, 2);
  EXPECT_EQ(level, 8);
  rend->setInt("prv_sect", 0, 0, 0);
  rend->getPreviewSection(straight, axis, level);
  EXPECT_EQ(axis, -1);
  EXPECT_EQ(level, 0);
}

TEST_F(VoxelPreviewComponent, ALiquidNeverShowsFuelOrBlackbodyColours) {
  LiquidSimObjMax* liquid = nullptr;
  addSimulator(liquid);
  RendComponentMaxGUI* lr = liquid->rendComp();
  lr->setInt("prv_fuel", 0, 1, 0);
  lr->setInt("prv_plank_t", 0, 1, 0);
  PreviewGeneralParams g;
  PreviewChannelParams c;
  StreamlineParams s;
  lr->readPreviewParams(0, g, c, s);
  EXPECT_EQ(c.prv_fuel, 0);
  EXPECT_EQ(c.prv_plank_t, 0);
  rend->setInt("prv_fuel", 0, 1, 0);
  rend->setInt("prv_plank_t", 0, 1, 0);
  rend->readPreviewParams(0, g, c, s);
  EXPECT_EQ(c.prv_fuel, 1);
  EXPECT_EQ(c.prv_plank_t, 1);
}

TEST_F(VoxelPreviewComponent, AGatherOverItsBudgetLeavesTheStepDoubledInTheParameters) {
  for (const char* name : {"prv_temperature", "prv_fuel", "prv_uvw", "prv_autorange"})
    rend->setInt(name, 0, 0, 0);
  rend->setInt("prv_smoke", 0, 1, 0);
  rend->setInt("prv_autoreduct", 0, 1, 0);
  rend->setInt("prv_dwnsmp", 0, 2, 0);
  // A reader of its own (as the force preview passes one): 64 x 32 x 32 lattice points at step 2, at least
  // 2048 for every job, and a clock that jumps a second at every reading.
  PreviewTestReader reader(128, 64, 64);
  reader.fillConstant(PreviewDataReader::kSmoke, 0.5f);
  PreviewTestClock clock(1.0);
  GraphicsWindow* gw = GetCOREInterface()->GetActiveViewExp().getGW();
  EXPECT_TRUE(rend->gatherPreviewVoxels(0, gw, &reader, Matrix3(), true, false, PreviewCursorRay{}));
  EXPECT_EQ(rend->getInt("prv_dwnsmp", 0, 0), 4);
  // Without a frame the preview keeps nothing of the external reader's.
  ASSERT_NE(rend->previewData, nullptr);
  EXPECT_EQ(rend->previewData->pointPool.filledCount(), 0);
}

TEST_F(VoxelPreviewComponent, InvalidatingThePreviewMakesTheNextDisplayPrepareEverythingAnew) {
  ASSERT_NE(rend->particles, nullptr);
  // "gpu_viewport" on, "showmesh" off: only the first is switched off and on again, as its change
  // notification (preview-change flag 2) tells; the second's notification would invalidate the render data.
  rend->setInt("gpu_viewport", 0, 1, 0);
  rend->setInt("showmesh", 0, 0, 0);
  rend->stateWord = 0;
  rend->meshTime = 160;
  rend->particles->previewTime = 160;
  rend->previewChangeFlags = 0;
  rend->renderDataTime = 160;
  rend->invalidatePreview();
  EXPECT_EQ(rend->stateWord, RendComponentMaxGUI::kStateNewFrameData);
  EXPECT_EQ(rend->meshTime, TIME_NegInfinity);
  EXPECT_EQ(rend->particles->previewTime, TIME_NegInfinity);
  EXPECT_EQ(rend->previewChangeFlags, RendComponentMaxGUI::kPreviewChangeParticles);
  EXPECT_EQ(rend->renderDataTime, 160);
  EXPECT_EQ(rend->getInt("gpu_viewport", 0, 0), 1);
  EXPECT_EQ(rend->getInt("showmesh", 0, 0), 0);

  rend->setInt("gpu_viewport", 0, 0, 0);
  rend->setInt("showmesh", 0, 1, 0);
  rend->previewChangeFlags = 0;
  rend->renderDataTime = 160;
  rend->invalidatePreview();
  EXPECT_EQ(rend->previewChangeFlags, 0);
  EXPECT_EQ(rend->renderDataTime, TIME_NegInfinity);
  EXPECT_EQ(rend->getInt("gpu_viewport", 0, 0), 0);
  EXPECT_EQ(rend->getInt("showmesh", 0, 0), 1);
}

}  // namespace
