// The simulators' global script functions, called from scripts as a user calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SimulatorFixture.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneHandlers.h"
#include "max/simulator/ScriptFunctions.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the "\r\n" pairs the tests compare against arrive unchanged. A file
// that can't be opened yields an empty string, which then fails the caller's comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test the script functions, a clear script-failure flag and a private folder that
// stands in for drive C:. A script path such as C:\r.tpr therefore ends up as root / "r.tpr",
// where the test can read it.
class ScriptFunctions : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    createScriptFunctions(nullptr, nullptr);
    createConvertToLiquidFunction(nullptr, nullptr);
    // The process id keeps test binaries that run at the same time apart. Tests within one process
    // share the path, so TearDown has to empty it for the next one.
    root = fs::temp_directory_path() / ("kyx-script-" + std::to_string(::getpid()));
    fs::create_directories(root);
    Win32Test::setDriveRoot(root.string());
    // The value is copied before the variable is removed, because unsetenv may invalidate the
    // pointer getenv returned. With the variable gone, the machine's own setting can't influence
    // the paths under test.
    if (const char* drive = std::getenv("SystemDrive")) savedDrive = drive;
    unsetenv("SystemDrive");
    HostTest::clearScriptFailed();
  }
  // Undoes SetUp: the drive mapping is dropped before its folder is deleted, and the base fixture
  // goes last. If SystemDrive was not set beforehand, savedDrive is empty and the variable stays
  // unset.
  void TearDown() override {
    if (!savedDrive.empty()) setenv("SystemDrive", savedDrive.c_str(), 1);
    Win32Test::setDriveRoot("");
    fs::remove_all(root);
    HostTest::clearScriptFailed();
    SimulatorObject::TearDown();
  }
  // Runs a text without quiet errors; answers what it printed (a script error prints its text).
  std::string run(const std::u16string& text) {
    ::testing::internal::CaptureStdout();
    // Google Test allows one stdout capture at a time, so run() must not be called while another
    // capture is open.
    ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path root;
  std::string savedDrive;
};

TEST_F(ScriptFunctions, RefusalsNameTheFunctionAndTheNode) {
  // The box has to exist so that $Box001 resolves to a node. The refusals below then come from the
  // functions' own check and not from a failed lookup.
  ASSERT_EQ(run(u"b = Box name:\"Box001\""), "");
  // The expected texts pin two things that are easy to break. Several functions report an FP_ name
  // that differs from the A_ name the script called, and A_Wait accepts no argument as well as
  // one: A_Wait() gets as far as looking for running simulations, while two arguments are a count
  // error. A_QuickSetup 3 passes the count check and fails on the empty selection.
  const struct {
    const char16_t* script;
    const char* shown;
  } cases[] = {
      {u"A_StartSim $Box001", "A_StartSim: Not a Kestrix object! Box001\n"},
      {u"A_StopSim $Box001", "A_StopSim: Not a Kestrix object! Box001\n"},
      {u"A_PauseSim $Box001", "A_PauseSim: Not a Kestrix object! Box001\n"},
      {u"A_ResumeSim $Box001", "A_ResumeSim: Not a Kestrix object! Box001\n"},
      {u"A_Wait $Box001", "A_Wait: Not a Kestrix object! Box001\n"},
      {u"A_LoadRenderPreset $Box001 \"p.tpr\"", "FP_LoadRenderPreset: Not a Kestrix object! Box001\n"},
      {u"A_SaveRenderPreset $Box001 \"p.tpr\"", "FP_SaveRenderPreset: Not a Kestrix object! Box001\n"},
      {u"A_LoadSimPreset $Box001 \"p.tpr\"", "FP_LoadSimulationPreset: Not a Kestrix object! Box001\n"},
      {u"A_SaveSimPreset $Box001 \"p.tpr\"", "FP_SaveSimulationPreset: Not a Kestrix object! Box001\n"},
      {u"A_Wait()", "A_Wait: No simulations are running at the moment!\n"},
      {u"A_Wait 1 2", "-- Argument count error: A_Wait wanted 1, got 2\n"},
      {u"A_StartSim()", "-- Argument count error: A_StartSim wanted 1, got 0\n"},
      {u"A_SaveSimPreset $Box001", "-- Argument count error: FP_SaveSimulationPreset wanted 2, got 1\n"},
      {u"A_LoadRenderPreset $Box001", "-- Argument count error: FP_LoadRenderPreset wanted 2, got 1\n"},
      {u"A_QuickSetup()", "-- Argument count error: FP_QuickSetup wanted 1, got 0\n"},
      {u"A_QuickSetup 3",
       "Please select one or several geometry objects and then choose a Quick Setup preset from the Kestrix "
       "Toolbar.\n"},
  };
  for (const auto& c : cases) {
    // The flag stays set once a script has failed, so it is cleared per case; otherwise the first
    // refusal would satisfy the check for the later ones.
    HostTest::clearScriptFailed();
    const std::u16string script(c.script);
    EXPECT_EQ(run(script), c.shown) << std::string(script.begin(), script.end());
    EXPECT_TRUE(HostTest::scriptFailed());
  }
}

// A script error would print its text and a wait that blocked would hang the test, so the lone "1"
// from the final print shows that the four calls returned quietly.
TEST_F(ScriptFunctions, WaitingOnAStoppedSimulatorReturnsAtOnce) {
  EXPECT_EQ(run(u"s = FireSmokeSim name:\"S\"; A_Wait s; A_StopSim s; A_PauseSim s; A_ResumeSim s; print 1"),
            "1\n");
}

TEST_F(ScriptFunctions, StartingARunningSimulatorStartsNothing) {
  FireSimObjMax* sim = nullptr;
  INode* node = addSimulator(sim);
  node->SetName(u"Plume");
  // The run's core is never touched by a start that finds one.
  auto* core = reinterpret_cast<FluidCoreBase*>(alignof(std::max_align_t));
  // The made-up address is non-null and correctly aligned, which is enough for a start to see that
  // a solver is present. There is no object behind it, so it may be compared but not dereferenced.
  sim->simComp()->solver = core;
  // The path is escaped twice: four backslashes in the C++ literal are two in the script text and
  // one in the resulting path.
  EXPECT_EQ(run(u"A_StartSim $Plume \"C:\\\\x_####.ekv\" 4; print 1"), "1\n");
  EXPECT_EQ(sim->simComp()->solver, core);
  EXPECT_EQ(sim->simComp()->runFlags & SimComponentMax::kRunRunning, 0u);
  EXPECT_EQ(SimComponentMax::runningNode, nullptr);
  // Cleared before the fixture tears the simulator down, so that no cleanup code finds the made-up
  // pointer.
  sim->simComp()->solver = nullptr;
}

// Sets the time-change bit by hand to imitate a move in progress. A stop in that state must only
// leave the stop bit for the run control; the second stop, with both bits cleared, must not leave
// one behind.
TEST_F(ScriptFunctions, AStopDuringTheMoveToANewFrameWaitsForTheMoveToEnd) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim)->SetName(u"Plume");
  // The run control's own flags: it sets the time-change bit around the move and honours the stop bit.
  SimComponentMax* component = sim->simComp();
  component->runFlags |= SimComponentMax::kRunTimeChange;
  EXPECT_EQ(run(u"A_StopSim $Plume"), "");
  EXPECT_NE(component->runFlags & SimComponentMax::kRunStopInTimeChange, 0u);
  component->runFlags &= ~(SimComponentMax::kRunTimeChange | SimComponentMax::kRunStopInTimeChange);
  EXPECT_EQ(run(u"A_StopSim $Plume"), "");
  EXPECT_EQ(component->runFlags & SimComponentMax::kRunStopInTimeChange, 0u);
}

TEST_F(ScriptFunctions, SaveAnimEmptiesTheDefaultFileAndWritesTheRangesLastFrame) {
  fs::create_directories(root / "TavixKestrix");
  const fs::path file = root / "TavixKestrix" / "kxsceneparams.anm";
  // The old content has to disappear, which tells a file that is emptied first from one that is
  // appended to.
  std::ofstream(file) << "an older dump\n";
  const int tpf = GetTicksPerFrame();
  // A range of one frame: only its last frame can hold the values.
  GetCOREInterface()->SetAnimRange(Interval(7 * tpf, 7 * tpf));
  ASSERT_EQ(run(u"s = FireSmokeSim name:\"Plume\"; A_SaveAnim()"), "");
  const std::string text = readText(file);
  // rfind with position 0 can match only at the start of the text, so this is a prefix test: the
  // frame heading, then the simulator's name.
  EXPECT_EQ(text.rfind("_____________________F7\r\nPlume\r\n", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.find("older"), std::string::npos);
  EXPECT_EQ(text.find("_____________________F8"), std::string::npos);

  // The folder does not exist and is not created by the save, so the open fails and the script
  // gets the error.
  EXPECT_EQ(run(u"A_SaveAnim \"C:\\\\missing\\\\dump.anm\""), "Can't open the file\n");
}

TEST_F(ScriptFunctions, RenderPresetsRoundTripAndASimulationPresetRefusesThem) {
  FireSimObjMax* a = nullptr;
  FireSimObjMax* b = nullptr;
  addSimulator(a)->SetName(u"A");
  addSimulator(b)->SetName(u"B");
  // One value that belongs in a render preset and one that must stay out of it. The first has to
  // reach B after the load; the input path is particular to A and must not travel.
  a->rendComp()->setFloat("gamma_mult", 0, 2.5f, 0);
  a->rendComp()->setString("rendinput", 0, "C:\\a_####.ekv", 0);
  ASSERT_EQ(run(u"A_SaveRenderPreset $A \"C:\\\\r.tpr\""), "");
  const std::string text = readText(root / "r.tpr");
  EXPECT_EQ(text.rfind("_____________________F0\r\nREND_PRESET\r\n", 0), 0u);
  EXPECT_EQ(text.find("rendinput"), std::string::npos);

  // Remembered so that the refused load can be shown to have left B's simulation settings alone.
  const float before = b->simComp()->getFloat("cellsz", 0, 0);
  CBaseComponent::ParamLogMax reader;
  // The reader is called directly first to see its errorText; the script call after it must carry
  // the same reason, prefixed with the file name.
  EXPECT_FALSE(reader.loadFromFile((root / "r.tpr").c_str(), b, "SIM_PRESET"));
  EXPECT_NE(
      std::string(reader.errorText.c_str())
          .find("The loaded preset is of type 'REND_PRESET' but you need to load 'SIM_PRESET' instead!"),
      std::string::npos);
  // The script hears why nothing was loaded.
  ASSERT_EQ(run(u"A_LoadSimPreset $B \"C:\\\\r.tpr\""),
            "Can't load the preset file C:\\r.tpr: ERROR at line 2\nThe loaded preset is of type 'REND_PRESET' but "
            "you need to load 'SIM_PRESET' instead!\n");
  // B still has a gamma of 1.0 and not A's 2.5, so the refused file did not leak into the render
  // settings either.
  EXPECT_FLOAT_EQ(b->rendComp()->getFloat("gamma_mult", 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(b->simComp()->getFloat("cellsz", 0, 0), before);

  ASSERT_EQ(run(u"A_LoadRenderPreset $B \"C:\\\\r.tpr\""), "");
  EXPECT_FLOAT_EQ(b->rendComp()->getFloat("gamma_mult", 0, 0), 2.5f);
  EXPECT_STRNE(b->rendComp()->getString("rendinput", 0, 0).c_str(), "C:\\a_####.ekv");

  // A save that cannot create its file names the file, as a load does.
  EXPECT_EQ(run(u"A_SaveSimPreset $A \"C:\\\\missing\\\\s.tpr\""),
            "Can't save the preset file C:\\missing\\s.tpr: Can't open the file\n");
  EXPECT_EQ(run(u"A_SaveRenderPreset $A \"C:\\\\missing\\\\r.tpr\""),
            "Can't save the preset file C:\\missing\\r.tpr: Can't open the file\n");
}

// SetUp has already created the functions once, so the calls here are the repeat. Comparing the
// Value pointers shows that the globals still hold the same objects, not equal replacements.
TEST_F(ScriptFunctions, ASecondScriptReadyNotificationCreatesNothingNew) {
  Value* start = globalGet(u"A_StartSim");
  Value* convert = globalGet(u"A_ConvertToLiquid");
  ASSERT_NE(start, nullptr);
  ASSERT_NE(convert, nullptr);
  createScriptFunctions(nullptr, nullptr);
  createConvertToLiquidFunction(nullptr, nullptr);
  EXPECT_EQ(globalGet(u"A_StartSim"), start);
  EXPECT_EQ(globalGet(u"A_ConvertToLiquid"), convert);
}

}  // namespace
