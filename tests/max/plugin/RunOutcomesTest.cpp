// What a script user is told, through the headless host run as a process: a simulation that cannot start or
// that stops on an error is told on standard error and ends the host with status 2, a script error with 1,
// and a run whose hooks are missing or fail tells each error once and still ends with 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using HostScript::frameFile;
using HostScript::HostOutput;

// A small fire/smoke simulator: 8 x 8 x 8 cells of 1 unless the scene before it says otherwise, frames 0
// to 2.
std::string simulator(const std::string& settings, const std::string& hooks) {
  std::string text = "sim = FireSmokeSim name:\"Run\"\n" + settings +
                     "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
                     "sim.startframe = 0; sim.stopframe = 2\n"
                     "sim.simoutput = \"C:\\\\kyx\\\\run\\\\Run_####.ekv\"\n";
  if (!hooks.empty()) text += "sim.use_script = true\n" + hooks;
  return text +
         "A_StartSim sim\n"
         "A_Wait sim\n"
         "format \"done: %\\n\" sim.name\n";
}

const char* const kSmallGrid = "sim.cellsz = 1\nsim.xc = 8; sim.yc = 8; sim.zc = 8\n";

int linesHolding(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class RunOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kyx-run-outcomes-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  HostOutput host(const std::string& text) {
    const fs::path script = root / "script.ms";
    std::ofstream(script) << text;
    return HostScript::run(script, root);
  }
  HostOutput hostWithin(int seconds, const std::string& text) {
    const fs::path script = root / "script.ms";
    std::ofstream(script) << text;
    return HostScript::runWithin(seconds, script, root);
  }
  std::string frame(int n) const { return frameFile(root / "kyx" / "run", "Run", n); }

  fs::path root;
};

TEST_F(RunOutcomes, ANormalRunTellsNothingOnStandardErrorAndEndsWithZero) {
  const HostOutput r = host(simulator(kSmallGrid, ""));
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
  EXPECT_EQ(linesHolding(r.lines, "done: Run"), 1);
  for (int f = 0; f <= 2; ++f) EXPECT_TRUE(fs::exists(frame(f))) << f;
}

// 10000 cells of 1 along each axis, the most a start takes: the grid cannot be allocated. The script goes on,
// but the host says the run failed.
TEST_F(RunOutcomes, ARunThatCannotAllocateItsGridIsToldAndEndsTheHostWithTwo) {
  const HostOutput r =
      host(simulator("sim.cellsz = 1\nsim.xc = 10000; sim.yc = 10000; sim.zc = 10000\n", ""));
  EXPECT_EQ(r.status, 2) << joined(r.errors);
  EXPECT_EQ(linesHolding(r.errors,
                         "Tavix Kestrix Error: Not enough memory could be allocated for the simulation, "
                         "which needs 10000x10000x10000 voxels."),
            1)
      << joined(r.errors);
  EXPECT_EQ(linesHolding(r.errors, "Tavix Kestrix Error: Fatal error during simulation start!"), 1)
      << joined(r.errors);
  EXPECT_FALSE(fs::exists(frame(0)));
  EXPECT_EQ(linesHolding(r.lines, "done: Run"), 1) << "the script runs to its end";
}

// The test above needs the host to answer null for an impossible allocation under every sanitizer, not only
// the address sanitizer: the words the harness starts the host with set it for each, after the options a
// caller already gives.
TEST(RunOutcomesHarness, EverySanitizerIsToldThatAnAllocationMayAnswerNull) {
  const std::string cmd = "TSAN_OPTIONS=halt_on_error=1" + HostScript::allocatorMayReturnNull() + " env";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  const std::vector<std::string> lines = HostScript::linesOf(out);
  for (const char* expected : {"TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1",
                               "ASAN_OPTIONS=", "MSAN_OPTIONS=", "HWASAN_OPTIONS="}) {
    bool found = false;
    for (const std::string& line : lines) {
      if (line.rfind(expected, 0) != 0) continue;
      found = true;
      EXPECT_NE(line.find("allocator_may_return_null=1"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << expected << "\n" << out;
  }
}

// A hook writes a velocity that is no number into a corner cell; the core finds it after the step and the
// run stops at the next frame.
TEST_F(RunOutcomes, ARunStoppedByNumericalErrorsIsToldAndEndsTheHostWithTwo) {
  const HostOutput r = host(simulator(kSmallGrid,
                                      "sim.script = \"fn OnSimulationBegin = ()\n"
                                      "fn OnSimulationStep = ( A_SetV 0 0 0 [0.0/0.0, 0, 0] )\n"
                                      "fn OnNewFrame = ()\n"
                                      "fn OnSimulationEnd = ()\"\n"));
  EXPECT_EQ(r.status, 2) << joined(r.errors);
  EXPECT_EQ(
      linesHolding(r.errors, "Tavix Kestrix Error: The simulation stopped because of numerical errors."), 1)
      << joined(r.errors);
  EXPECT_FALSE(fs::exists(frame(2)));
}

TEST_F(RunOutcomes, AnUnknownFunctionStopsTheScriptAndEndsTheHostWithOne) {
  const HostOutput r = host("sim = FireSmokeSim name:\"Run\"\nnoSuchFunction sim\nformat \"after\\n\"\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, std::vector<std::string>{"-- Unknown function: noSuchFunction"});
  EXPECT_EQ(linesHolding(r.lines, "after"), 0);
}

// The hooks are called by name: the missing ones are the host language's errors. Each is told once, not at
// every step, and the script, which ran to its end, ends the host with 0.
TEST_F(RunOutcomes, MissingHooksAreToldOnceEachAndTheRunEndsWithZero) {
  const HostOutput r = host(
      simulator(kSmallGrid, "sim.script = \"fn OnNewFrame = ( format \\\"frame at t=%\\\\n\\\" t )\"\n"));
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"-- Unknown function: OnSimulationBegin",
                                                "-- Unknown function: OnSimulationStep",
                                                "-- Unknown function: OnSimulationEnd"}));
  EXPECT_EQ(linesHolding(r.lines, "frame at t="), 3);
  EXPECT_EQ(linesHolding(r.lines, "done: Run"), 1);
}

TEST_F(RunOutcomes, AnErrorInsideAHookNamesTheHook) {
  const HostOutput r = host(simulator(kSmallGrid,
                                      "sim.script = \"fn OnSimulationBegin = ()\n"
                                      "fn OnSimulationStep = ()\n"
                                      "fn OnNewFrame = ( A_GetT 1 )\n"
                                      "fn OnSimulationEnd = ()\"\n"));
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"-- Unable to convert: 1 to type: Point3",
                                                "-- Error occurred in OnNewFrame()"}));
}

// A new simulator's "script" defines the four hooks: switched on as it stands, every call finds its function.
TEST_F(RunOutcomes, TheDefaultScriptRunsAsItStands) {
  const HostOutput r = host(simulator(kSmallGrid, "-- \"script\" stays as a new simulator has it\n"));
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
  EXPECT_EQ(linesHolding(r.lines, "done: Run"), 1);
}

// The default text's own example, a loop over the grid of "smoke" (`size.z`, points, nested loops), runs as
// written once its comment marks are taken away.
TEST_F(RunOutcomes, TheDefaultScriptsGridExampleRunsAsWritten) {
  const HostOutput r = host(simulator(kSmallGrid,
                                      "text = sim.script\n"
                                      "for line in #(\"size = \", \"for z \", \"  for y \", \"    for x \", "
                                      "\"      if (A_GetSm\") do\n"
                                      "  text = substituteString text (\"\\t-- \" + line) (\"\\t\" + line)\n"
                                      "sim.script = text\n"
                                      "format \"%\\n\" sim.script\n") +
                            // The example's size is a global: the loop's bounds as the step saw them.
                            "format \"grid size: %\\n\" size\n");
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
  EXPECT_EQ(linesHolding(r.lines, "\tsize = A_GetGridSize \"smoke\""), 1);
  EXPECT_EQ(linesHolding(r.lines, "\tfor z = 0 to size.z - 1 do"), 1);
  EXPECT_EQ(linesHolding(r.lines, "\t      if (A_GetSm [x, y, z]) > 0.5 then A_SetT x y z 1000.0"), 1);
  EXPECT_EQ(linesHolding(r.lines, "grid size: [8.0,8.0,8.0]"), 1);
}

// A run that cannot start at all is refused before anything runs, with a message that names the value at
// fault: nothing is written, the script goes on, and the host ends with 2.
TEST_F(RunOutcomes, AReversedFrameRangeANodeAtNoPositionOrNoCellSizeIsRefusedBeforeTheRun) {
  struct Case {
    const char* name;
    std::string scene;
    std::string message;
  } cases[] = {
      {"reversed range", "sim.startframe = 10; sim.stopframe = 5\n",
       "Tavix Kestrix Error: The stop frame 5 lies before the start frame 10!"},
      {"NaN position",
       "ball = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball\"\n"
       "src = KYXSource name:\"BallSource\"\nsrc.sources = #(ball)\n"
       "ball.pos.x = 0.0/0.0\n",
       "Tavix Kestrix Error: The node \"Ball\" is at the position [nan, 0, 2], which is not a finite "
       "position!"},
      {"NaN simulator", "sim.pos.y = 0.0/0.0\n",
       "Tavix Kestrix Error: The node \"Run\" is at the position [0, nan, 0], which is not a finite "
       "position!"},
      // A cell size of 0 is held as the least the parameter takes, 1e-05: after the counts it rescales them
      // to 99999, before them it leaves a grid 1e-04 wide.
      {"cell size 0 after the counts", "sim.cellsz = 0\n",
       "Tavix Kestrix Error: The cell size 1e-05 is too small to simulate!"},
      {"cell size 0 before the counts", "sim.cellsz = 0\nsim.xc = 8; sim.yc = 8; sim.zc = 8\n",
       "Tavix Kestrix Error: The cell size 1e-05 is too small to simulate!"},
  };
  for (const Case& c : cases) {
    // The scene's lines come after the simulator's frame range, before the start.
    std::string text = simulator(kSmallGrid, "");
    text.insert(text.find("A_StartSim"), c.scene);
    const HostOutput r = host(text);
    EXPECT_EQ(r.status, 2) << c.name << ": " << joined(r.errors);
    EXPECT_EQ(linesHolding(r.errors, c.message), 1) << c.name << ": " << joined(r.errors);
    EXPECT_FALSE(fs::exists(root / "kyx" / "run")) << c.name << ": no frame written";
    EXPECT_EQ(linesHolding(r.lines, "done: Run"), 1) << c.name;
    fs::remove_all(root / "kyx");
  }
}

// A hook pauses the run at frame 1; nothing can resume it while the script waits, so the wait comes back
// with the run paused, at that frame: waiting again comes back at once, and the run goes on to its stop frame
// once the script resumes it, every frame written. A wait that never came back would be killed by the
// watchdog (the whole script takes well under a second).
TEST_F(RunOutcomes, AWaitOnARunPausedByItsHookComesBackWithTheRunPaused) {
  const HostOutput r = hostWithin(60, simulator(kSmallGrid,
                                                "sim.script = \"fn OnSimulationBegin = ()\n"
                                                "fn OnSimulationStep = ()\n"
                                                "fn OnNewFrame = ( if sliderTime == 1 then "
                                                "A_PauseSim this )\n"
                                                "fn OnSimulationEnd = ()\"\n") +
                                          "format \"paused at %\\n\" sliderTime\n"
                                          "A_Wait sim\n"
                                          "format \"still at %\\n\" sliderTime\n"
                                          "A_ResumeSim sim\n"
                                          "A_Wait sim\n"
                                          "format \"ended at %\\n\" sliderTime\n");
  EXPECT_EQ(r.status, 0) << joined(r.errors);
  EXPECT_EQ(linesHolding(r.lines, "paused at 1"), 1) << joined(r.lines);
  EXPECT_EQ(linesHolding(r.lines, "still at 1"), 1) << joined(r.lines);
  EXPECT_EQ(linesHolding(r.lines, "ended at 2"), 1) << joined(r.lines);
  for (int f = 0; f <= 2; ++f) EXPECT_TRUE(fs::exists(frame(f))) << f;
  EXPECT_FALSE(fs::exists(frame(3)));
}

}  // namespace
