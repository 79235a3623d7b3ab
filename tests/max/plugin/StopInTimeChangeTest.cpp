// A run stopped from a callback of the host's time change, as a user's script does it through the headless
// host: the stop waits for the change to end, and the frames written stay on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using HostScript::frameFile;

// Frames 0 to 10 of a small plume. The host's time starts at frame 0, so the first change is the move to
// frame 1 and the third the move to frame 3: there the first callback asks for the stop and reads the grid
// size, which only a live core answers; the second callback runs after it within the same change.
const char* const kScript = R"ms(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 16; sim.yc = 16; sim.zc = 24
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 10
sim.simoutput = "C:\\kyx\\stop\\Plume_####.ekv"
sim.use_script = true
sim.script = "fn OnSimulationBegin = ( )\nfn OnSimulationStep = ( )\nfn OnNewFrame = ( format \"hook at %\\n\" t )\nfn OnSimulationEnd = ( format \"end\\n\" )"
changes = 0
fn stopOnThirdChange = (
  changes = changes + 1
  if changes == 3 then (
    A_StopSim $Plume
    format "grid after the stop: %\n" (A_GetGridSize "smoke")
  )
)
fn reportChange = ( format "change % done\n" changes )
registerTimeCallback stopOnThirdChange
registerTimeCallback reportChange
A_StartSim sim
A_Wait sim
unregisterTimeCallback stopOnThirdChange
unregisterTimeCallback reportChange
format "done: %\n" sim.name
)ms";

class StopInTimeChange : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kyx-stop-in-time-change-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  return found;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST_F(StopInTimeChange, AStopAskedForInATimeCallbackEndsTheRunAfterTheChange) {
  const fs::path script = root / "stop.ms";
  std::ofstream(script) << kScript;
  const HostScript::HostOutput r = HostScript::run(script, root);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  std::string all;
  for (const auto& l : r.lines) all += l + "\n";

  // The core outlives the call that asked for the stop.
  EXPECT_EQ(withPrefix(r.lines, "grid after the stop: "),
            std::vector<std::string>{"grid after the stop: [16.0,16.0,24.0]"})
      << all;
  // The change goes on to its end: the later callback runs in it too.
  const std::vector<std::string> changes = {"change 1 done", "change 2 done", "change 3 done"};
  EXPECT_EQ(withPrefix(r.lines, "change "), changes) << all;
  // Then the run stops: frames 0 to 3 were handled, the hook of frame 3 never runs, the end hook does.
  EXPECT_EQ(withPrefix(r.lines, "[Tavix Kestrix] frame ").size(), 4u) << all;
  EXPECT_EQ(withPrefix(r.lines, "hook at ").size(), 3u) << all;
  const size_t third = indexOf(r.lines, "change 3 done"), end = indexOf(r.lines, "end");
  EXPECT_LT(third, end) << all;
  EXPECT_LT(end, indexOf(r.lines, "done: Plume")) << all;

  // The frames written are kept and read back.
  const fs::path folder = root / "kyx" / "stop";
  for (int f = 0; f <= 3; ++f) {
    CacheFrameMeasures::SmokeGrid grid;
    EXPECT_TRUE(CacheFrameMeasures::loadSmoke(frameFile(folder, "Plume", f), grid)) << f;
    EXPECT_EQ(grid.size.x, 16) << f;
    EXPECT_EQ(grid.size.z, 24) << f;
  }
  EXPECT_FALSE(fs::exists(frameFile(folder, "Plume", 4)));
}

}  // namespace
