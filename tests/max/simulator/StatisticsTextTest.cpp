// The simulator's read-only figures: durations, grouped counts, the Grid rollout's cell counts and sizes, the
// Simulation rollout's frame and timing fields, and the run's progress display reaching those controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/SimulatorFixture.h"
#include "max/simulator/StatisticsText.h"
#include "platform/host/Units.h"
#include "platform/host/ViewExp.h"
#include "platform/win32/DialogControls.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Reads at most 255 characters. The buffer starts zeroed, so a control without text gives an empty
// string.
std::u16string controlText(IParamMap2* map, int id) {
  WCHAR buffer[256] = {};
  GetDlgItemTextW(map->GetHWnd(), id, buffer, 256);
  return buffer;
}

// The two largest units are shown and the rest is dropped, not rounded up: 3725 s is 1 h, 2 min
// and 5 s, shown as "1h 2m". Below a minute there is one decimal.
TEST(StatisticsFormats, DurationsShowTheirLargestWholeUnits) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {{59.94, "59.9s"},
               {60.0, "1m 0s"},
               {3600.0, "1h 0m"},
               {90000.0, "1d 1h"},
               {3725.0, "1h 2m"},
               {0.0, "0.0s"},
               // 3e9 s: 34722 days (2 999 980 800 s) and 19 200 s more, 5 whole hours.
               {3e9, "34722d 5h"},
               // More days than an int counts: the most it can show.
               {1e300, "2147483647d 0h"},
               {HUGE_VAL, "2147483647d 0h"}};
  for (const auto& c : cases) EXPECT_STREQ(formatDuration(c.seconds).c_str(), c.shown) << c.seconds;
}

TEST(StatisticsFormats, CountsAreGroupedByThreesFromTheRight) {
  char buffer[16];
  // The digits are written from the end of the buffer backwards, and the result is the index of
  // the first character, not a length.
  const int start = formatGroupedCount(buffer, sizeof(buffer), 12345678);
  EXPECT_STREQ(buffer + start, "12 345 678");
  // 16 bytes less the terminator and the ten characters of "12 345 678" leave the text starting at
  // index 5.
  EXPECT_EQ(start, 16 - 1 - 10);
  EXPECT_STREQ(formatGroupedCount(0).c_str(), "0");
  EXPECT_STREQ(formatGroupedCount(999).c_str(), "999");
  // The largest 64-bit count: 20 digits and 6 separators.
  EXPECT_STREQ(formatGroupedCount(18446744073709551615ull).c_str(), "18 446 744 073 709 551 615");
  // A buffer too small keeps the lowest digits.
  char small[4];
  EXPECT_STREQ(small + formatGroupedCount(small, sizeof(small), 12345), "345");
}

TEST(StatisticsFormats, TheVolumeLabelNamesTheDisplayUnitExceptFeetAndInches) {
  SetUnitDisplayType(UNITDISP_METRIC);
  SetMetricDisp(UNIT_METRIC_DISP_CM);
  EXPECT_STREQ(displayUnitLabel().c_str(), " (cm)");
  SetUnitDisplayType(UNITDISP_US);
  EXPECT_STREQ(displayUnitLabel().c_str(), "");
  // The display type belongs to the whole program, so the test ends on generic units, which the
  // grid sizes further down are given in.
  SetUnitDisplayType(UNITDISP_GENERIC);
  EXPECT_STREQ(displayUnitLabel().c_str(), " (units)");
}

// A fire simulator with its rollouts open. A test calls open() first; TearDown closes the rollouts
// and detaches whatever the test hung on the component.
class SimulatorStatistics : public SimulatorObject {
 protected:
  void TearDown() override {
    if (fire) {
      fire->EndEditParams(GetCOREInterface(), 0);
      // The solver pointer is only borrowed from core below, so it is cleared before core is
      // destroyed. The run flags go with it, so that the component no longer counts as running.
      fire->simComp()->solver = nullptr;
      fire->simComp()->runFlags = 0;
    }
    // A static member that would otherwise carry this test's node into the next test.
    SimComponentMax::runningNode = nullptr;
    core.reset();
    SimulatorObject::TearDown();
  }
  void open() {
    node = addSimulator(fire);
    sim = fire->simComp();
    // The rollouts are looked up only after this call, which opens them.
    fire->BeginEditParams(GetCOREInterface(), 0);
    grid = sim->findRollout(kMapGrid);
    simulation = sim->findRollout(kMapSimulation);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(simulation, nullptr);
  }

  FireSimObjMax* fire = nullptr;
  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  IParamMap2* grid = nullptr;
  IParamMap2* simulation = nullptr;
  // Owned here; the component's solver pointer refers to it during the progress test.
  std::unique_ptr<FluidCoreGrid> core;
};

TEST_F(SimulatorStatistics, TheGridRolloutShowsCountsSizesAndTheExpansionOnlyWhenAdaptive) {
  open();
  // The cell size first: changing it rescales the counts.
  sim->setFloat("scenescale", 0, 1.0f, 0);
  sim->setFloat("cellsz", 0, 2.0f, 0);
  for (const char* n : {"xc", "yc", "zc"}) sim->setInt(n, 0, 100, 0);
  updateStatisticsText(fire, node);
  EXPECT_EQ(controlText(grid, IDC_STAT_CELLS), u"1 000 000");
  // 1 x 2 units a cell x 100 cells in generic units.
  EXPECT_EQ(controlText(grid, IDC_STAT_SIZE_X), u"200.0");
  EXPECT_EQ(controlText(grid, IDC_STAT_MAX_CELLS), u"");

  sim->setInt("adaptive", 0, 1, 0);
  sim->setInt("maxexp", 0, 1, 0);
  // Four sides are set to zero so that only the x expansion enters the expected count.
  for (const char* n : {"expyneg", "expypos", "expzneg", "expzpos"}) sim->setInt(n, 0, 0, 0);
  sim->setInt("expxneg", 0, 2, 0);
  sim->setInt("expxpos", 0, 3, 0);
  updateStatisticsText(fire, node);
  // (2 + 3 + 100) x 100 x 100.
  EXPECT_EQ(controlText(grid, IDC_STAT_MAX_CELLS), u"1 050 000");
  // The expansion figures and the adaptive switch stay set; turning off maxexp alone has to empty
  // the field.
  sim->setInt("maxexp", 0, 0, 0);
  updateStatisticsText(fire, node);
  EXPECT_EQ(controlText(grid, IDC_STAT_MAX_CELLS), u"");
}

TEST_F(SimulatorStatistics, WithoutAFrameTheSimulationRolloutSaysSoAndEmptiesTheTimes) {
  open();
  // Old text is put in first, so that the empty result proves the update cleared the field and did
  // not just skip it.
  SetDlgItemTextW(simulation->GetHWnd(), IDC_STAT_TOTAL_TIME, u"5.0s");
  updateStatisticsText(fire, node);
  EXPECT_EQ(controlText(simulation, IDC_STAT_VOLUME_LABEL), u"Volume Size:");
  EXPECT_EQ(controlText(simulation, IDC_STAT_VOLUME_SIZE), u"No frame loaded");
  EXPECT_EQ(controlText(simulation, IDC_STAT_FRAME_INFO), u"No frame loaded");
  EXPECT_EQ(controlText(simulation, IDC_STAT_TOTAL_TIME), u"");
}

TEST_F(SimulatorStatistics, ALoadedFrameShowsItsSizeInDisplayUnitsItsChannelsAndStoredTimes) {
  open();
  const float size[3] = {4.0f, 2.0f, 2.0f};
  // A reference to the component's own pointer, so the frame made here is the one
  // updateStatisticsText finds.
  KestrixFrameData*& frame = fire->rendComp()->frame.currentFrame;
  ASSERT_TRUE(createEmptyFrame(frame, size, 1.0f, 0, false));
  FluidCoreBase::Stats stats{};
  stats.phaseSum = 3600.0;
  stats.lastFrameDuration = 59.94;
  stats.voxelsPerSecond = 1.5e6f;
  // The times travel inside the frame as raw bytes of the Stats structure. 3600 s becomes the
  // total "1h 0m" and 59.94 s the last frame's "59.9s".
  std::memcpy(frame->stats, &stats, sizeof(stats));
  SetUnitDisplayType(UNITDISP_METRIC);
  SetMetricDisp(UNIT_METRIC_DISP_CM);
  updateStatisticsText(fire, node);
  // Set back before the checks: the texts are already in the controls, and a failing check cannot
  // leave centimetres behind for other tests.
  SetUnitDisplayType(UNITDISP_GENERIC);
  EXPECT_EQ(controlText(simulation, IDC_STAT_VOLUME_LABEL), u"Volume Size (cm):");
  // Cells of one unit (an inch) under the identity: 4 x 2.54 cm by 2 x 2.54 cm by 2 x 2.54 cm, unit dropped.
  EXPECT_EQ(controlText(simulation, IDC_STAT_VOLUME_SIZE), u"10.16 x 5.08 x 5.08");
  // The expected text comes from the frame itself, with the line break and bullet the rollout
  // uses, so the channel wording is not repeated here.
  KYXUtils::KyxString info = frame->getChannelInfoText("\r\n", "- ");
  EXPECT_EQ(controlText(simulation, IDC_STAT_FRAME_INFO), std::u16string(info.getWide()));
  EXPECT_EQ(controlText(simulation, IDC_STAT_TOTAL_TIME), u"1h 0m");
  EXPECT_EQ(controlText(simulation, IDC_STAT_LAST_FRAME_TIME), u"59.9s");
  // A stored frame has total and last-frame times, but without a run there is nothing left to wait
  // for.
  EXPECT_EQ(controlText(simulation, IDC_STAT_REMAINING_TIME), u"");
  EXPECT_EQ(controlText(simulation, IDC_STAT_SPEED), u"1.50M vox/s");
}

TEST_F(SimulatorStatistics, TheDisplayRefreshesTheFiguresWhileTheRolloutsAreOpen) {
  open();
  sim->setInt("xc", 0, 7, 0);
  sim->setInt("yc", 0, 1, 0);
  sim->setInt("zc", 0, 1, 0);
  ViewExp vpt;
  // No direct call of updateStatisticsText here: drawing the object has to bring the count to 7 x
  // 1 x 1.
  fire->Display(0, node, &vpt, 0);
  EXPECT_EQ(controlText(grid, IDC_STAT_CELLS), u"7");
}

TEST_F(SimulatorStatistics, TheRunsProgressReachesTheTimingControlsAndBars) {
  open();
  // With both timeline switches off the range comes from startframe and stopframe: 0 to 9, ten
  // frames.
  sim->setInt("start_from_timeline", 0, 0, 0);
  sim->setInt("stop_from_timeline", 0, 0, 0);
  sim->setInt("startframe", 0, 0, 0);
  sim->setInt("stopframe", 0, 9, 0);
  core = std::make_unique<FluidCoreGrid>(nullptr);
  ASSERT_TRUE(core->initCore(8, 8, 8, 0x4));
  // The core never steps; its figures are written by hand. simTime feeds the estimate of the time
  // left, while phaseSum is shown as the total, 90 s as "1m 30s". The two differ so that a mix-up
  // would show.
  core->stats.frameRatio = 4.0f;
  core->stats.stepCount = 3;
  core->stats.simTime = 9.0;
  core->stats.phaseSum = 90.0;
  core->stats.lastFrameDuration = 60.0;
  core->stats.voxelsPerSecond = 2.5e6f;
  // Solver, run flag and running node are all in place before the communicator is called, so the
  // component looks like one in the middle of a run.
  sim->solver = core.get();
  sim->runFlags |= SimComponentMax::kRunRunning;
  SimComponentMax::runningNode = node;
  ASSERT_NE(sim->ownerCommunicator, nullptr);
  // The time passed is that of frame 4, so four whole frames count as finished.
  sim->ownerCommunicator->update(0, 4 * GetTicksPerFrame());
  // Two of four steps done: half the frame; (4 + 0.5) / 10 of the run; (1 - 0.45) x 9 / 0.45 s to go.
  HWND w = simulation->GetHWnd();
  EXPECT_EQ(SendDlgItemMessageW(w, SimRolloutControls::IDC_SIM_FRAME_PROGRESS, PBM_GETPOS, 0, 0), 50);
  EXPECT_EQ(SendDlgItemMessageW(w, SimRolloutControls::IDC_SIM_TOTAL_PROGRESS, PBM_GETPOS, 0, 0), 45);
  EXPECT_EQ(controlText(simulation, IDC_STAT_REMAINING_TIME), u"11.0s");
  EXPECT_EQ(controlText(simulation, IDC_STAT_TOTAL_TIME), u"1m 30s");
  EXPECT_EQ(controlText(simulation, IDC_STAT_LAST_FRAME_TIME), u"1m 0s");
  EXPECT_EQ(controlText(simulation, IDC_STAT_SPEED), u"2.50M vox/s");
  // The running core's cells are the count the grid shows.
  EXPECT_EQ(controlText(grid, IDC_STAT_CELLS), u"512");
}

}  // namespace
