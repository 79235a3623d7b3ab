// The Simulation, Dynamics, Interaction and Grid rollouts as the person sees them: run buttons by the run's
// state, the NUMA node list, dependent controls, the include/exclude list's width and the resolution buttons.
#include "max/runcontrol/ui/SimRollouts.h"

#include <gtest/gtest.h>

#include <vector>

#include "max/runcontrol/HandlerFixture.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

using namespace SimRolloutControls;

// Tests create a simulator with make(), put it in the wanted state and then call open(), which
// opens the rollouts and picks one by its map ID. Checks go either to the dialog's windows or to
// the parameter map. TearDown() closes whatever is still open and clears the state the tests
// forced on the simulator.
class SimRollouts : public RunHandlers {
 protected:
  void TearDown() override {
    // The rollouts are closed first, while the simulator they show still exists; the base class
    // cleans up last.
    if (object) object->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    // The run-button test ends in its paused case, with a pause count of 1 and the running flag
    // set, so both are cleared here.
    if (sim && sim->synchronizer) sim->synchronizer->pauseCount.store(0);
    if (sim) sim->runFlags = 0;
    // The topology is set through a global test hook and would otherwise carry over into the next
    // test.
    Win32Test::clearTopology();
    RunHandlers::TearDown();
  }
  // Each call adds another simulator and points node, sim and object at it, so the fixture follows
  // the latest one only.
  FireSimObjMax* make() {
    FireSimObjMax* fire = nullptr;
    node = addSimulator(fire);
    sim = fire->simComp();
    object = fire;
    return fire;
  }
  // Returns null when no open rollout has this ID, so callers assert on the result before using
  // it.
  IParamMap2* open(MapID id) {
    object->BeginEditParams(GetCOREInterface(), 0);
    for (IParamMap2* map : HostTest::paramMaps())
      if (map->GetMapID() == id) return map;
    return nullptr;
  }
  // Asks the control's window by its dialog ID, whereas map->isEnabled() used elsewhere asks by
  // parameter ID.
  bool enabled(IParamMap2* map, int id) { return IsWindowEnabled(GetDlgItem(map->GetHWnd(), id)) != 0; }

  // Null means that no rollouts are left to close; a test that closes them itself sets it back to
  // null so that TearDown() does not close them again.
  BaseSimObjMax* object = nullptr;
};

TEST_F(SimRollouts, RunButtonsFollowRunningAndPaused) {
  make();
  IParamMap2* map = open(kMapSimulation);
  ASSERT_NE(map, nullptr);
  core = std::make_unique<FluidCoreGrid>(nullptr);
  // Restore and load are available only when idle. While paused, the start button is enabled again
  // and reads as continue, and stop stays available.
  const struct {
    bool running, paused;
    bool start, pause, restore, load, stop;
    const char16_t* caption;
  } cases[] = {
      {false, false, true, false, true, true, false, kStartCaption},
      {true, false, false, true, false, false, true, kStartCaption},
      {true, true, true, false, false, false, true, kContinueCaption},
  };
  for (const auto& c : cases) {
    // A run is imitated by a solver pointer together with the running flag; no simulation is
    // started.
    sim->solver = c.running ? core.get() : nullptr;
    sim->runFlags = c.running ? SimComponentMax::kRunRunning : 0;
    sim->synchronizer->pauseCount.store(c.paused ? 1 : 0);
    // The fields above are changed directly, not through parameters, so the buttons have to be
    // refreshed by hand.
    sim->updateSimButtons();
    EXPECT_EQ(enabled(map, IDC_SIM_START), c.start) << c.running << c.paused;
    EXPECT_EQ(enabled(map, IDC_SIM_PAUSE), c.pause) << c.running << c.paused;
    EXPECT_EQ(enabled(map, IDC_SIM_RESTORE), c.restore) << c.running << c.paused;
    EXPECT_EQ(enabled(map, IDC_SIM_LOADSTART), c.load) << c.running << c.paused;
    EXPECT_EQ(enabled(map, IDC_SIM_STOP), c.stop) << c.running << c.paused;
    WCHAR caption[32] = {};
    GetWindowTextW(GetDlgItem(map->GetHWnd(), IDC_SIM_START), caption, 32);
    EXPECT_EQ(std::u16string(caption), c.caption);
  }
  // Here the parameter change alone must update the controls: a frame taken from the timeline
  // disables its own field, and the other stays editable.
  sim->setInt("start_from_timeline", 0, 1, 0);
  sim->setInt("stop_from_timeline", 0, 0, 0);
  EXPECT_FALSE(map->isEnabled(SimPB::startframe));
  EXPECT_TRUE(map->isEnabled(SimPB::stopframe));
}

TEST_F(SimRollouts, TheNumaListShowsNodesWithProcessors) {
  struct Case {
    std::vector<Win32Test::TopologyGroup> groups;
    std::vector<std::u16string> lines;
    bool listEnabled;
  };
  const Case cases[] = {
      {{{{4}}}, {u"Only one NUMA node is available"}, false},
      {{{{4, 0, 2}}}, {u"Node 0: 4 processors", u"Node 2: 2 processors"}, true},
  };
  for (const Case& c : cases) {
    // The topology must be in place before the simulator is made, because the simulator's node
    // flags are inspected straight after make().
    Win32Test::setTopology(c.groups);
    make();
    // The empty node's flag is set on purpose: the list never changes it.
    if (sim->numaSelected.count == 3) sim->numaSelected[1] = true;
    IParamMap2* map = open(kMapSimulation);
    ASSERT_NE(map, nullptr);
    HWND list = GetDlgItem(map->GetHWnd(), IDC_SIM_NUMA_LIST);
    std::vector<std::u16string> lines;
    for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      // LB_GETTEXT takes no buffer length, so the buffer must be large enough for any line; the
      // longest expected one has 31 characters.
      WCHAR text[64] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      lines.push_back(text);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(IsWindowEnabled(list) != 0, c.listEnabled);
    if (c.lines.size() == 1) {
      // The only node counts as selected although the disabled list offers no choice.
      EXPECT_TRUE(sim->numaSelected[0]);
    } else {
      EXPECT_GT(SendMessageW(list, LB_GETSEL, 0, 0), 0);
      EXPECT_GT(SendMessageW(list, LB_GETSEL, 1, 0), 0);
      // List row 1 stands for node 2. Unselecting it must clear flag 2, not flag 1, which shows
      // that rows are translated to node numbers.
      ASSERT_TRUE(Win32Test::chooseItem(list, 1, false));
      EXPECT_TRUE(sim->numaSelected[0]);
      EXPECT_TRUE(sim->numaSelected[1]);
      EXPECT_FALSE(sim->numaSelected[2]);
    }
    // Closing here lets the next case open a fresh rollout for its own simulator and topology.
    object->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    object = nullptr;
  }
}

TEST_F(SimRollouts, DynamicsInteractionAndGridRolloutsOpenWithTheirStates) {
  make();
  // The values are set before the rollouts open, so the enabled states checked below must be
  // established by the opening itself.
  sim->setInt("velvort", 0, 1, 0);
  sim->setInt("refltype", 0, 4, 0);
  object->BeginEditParams(GetCOREInterface(), 0);
  IParamMap2* dynamics = sim->findRollout(kMapDynamics);
  ASSERT_NE(dynamics, nullptr);
  EXPECT_FALSE(dynamics->isEnabled(SimPB::vorticity));
  EXPECT_TRUE(dynamics->isEnabled(SimPB::vorticitySurfSm));
  EXPECT_FALSE(dynamics->isEnabled(SimPB::uniform_mass));

  IParamMap2* interaction = sim->findRollout(kMapSceneInteraction);
  ASSERT_NE(interaction, nullptr);
  // The list's control ID is taken from the parameter's own description, and the check for an
  // empty list protects the index 0 used below.
  const ParamDef& def = sim->simPB->GetDesc()->GetParamDef(SimPB::ielist_new);
  ASSERT_FALSE(def.ctrl_ids.empty());
  EXPECT_EQ(SendMessageW(GetDlgItem(interaction->GetHWnd(), def.ctrl_ids[0]), LB_GETHORIZONTALEXTENT, 0, 0),
            InteractPanel::kListExtent);

  IParamMap2* grid = sim->findRollout(kMapGrid);
  ASSERT_NE(grid, nullptr);
  EXPECT_FALSE(grid->isEnabled(SimPB::grid_treshold));
}

TEST_F(SimRollouts, ResolutionButtonsChangeTheCellSizeOnlyWhenEveryAxisAccepts) {
  // Pressing a button multiplies the cell size by 1.25 or 0.8. Each axis then gets floor(cells /
  // factor + 0.5) cells, and one axis that refuses blocks the change for all three.
  const struct {
    int cells[3];
    int button;
    float factor;  // 1: refused
  } cases[] = {
      // floor(4 / 1.25 + 0.5) = 3 is not above 3.
      {{4, 10, 10}, IDC_GRID_DECREASE, 1.0f},
      // floor(4 / 0.8 + 0.5) = 5, floor(10 / 0.8 + 0.5) = 13.
      {{4, 10, 10}, IDC_GRID_INCREASE, 0.8f},
      // A 2-D grid: the axis of one cell always accepts; floor(20 / 1.25 + 0.5) = 16.
      {{1, 20, 20}, IDC_GRID_DECREASE, 1.25f},
      // floor(5 / 1.25 + 0.5) = 4 is above 3.
      {{5, 20, 20}, IDC_GRID_DECREASE, 1.25f},
  };
  make();
  IParamMap2* grid = open(kMapGrid);
  ASSERT_NE(grid, nullptr);
  for (const auto& c : cases) {
    // Starting from a cell size of 1 makes the size after the click equal to the factor; a refused
    // click leaves 1.
    sim->setFloat("cellsz", 0, 1.0f, 0);
    sim->setInt("xc", 0, c.cells[0], 0);
    sim->setInt("yc", 0, c.cells[1], 0);
    sim->setInt("zc", 0, c.cells[2], 0);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(grid->GetHWnd(), c.button)));
    EXPECT_FLOAT_EQ(sim->getFloat("cellsz", 0, 0), c.factor) << c.cells[0] << " " << c.button;
    if (c.cells[0] == 1) {
      EXPECT_EQ(sim->getGridCells(0, 0), 1);
    }
  }
  // floor(2 / 1.25 + 0.5) = floor(2.1) = 2, so the count would not even change and the step is
  // refused. The function is called directly, without the dialog.
  const int refusedByEqual[3] = {2, 2, 2};
  EXPECT_FALSE(resolutionChangeAccepted(refusedByEqual, 1.25f));
}

}  // namespace
