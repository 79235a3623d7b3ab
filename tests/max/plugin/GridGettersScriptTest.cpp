// The grid getters of a simulator read back the cache the user's way: a smoke run through the host program,
// then the time moved back by the script, the getters asked with the simulator node, and their answers set
// against the frame of that time as the cache reader reads it from the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// Smoke rising from a hot ball, 16 x 16 x 24 cells, frames 0 to 10; then the smoke of the column over the
// ball's centre (grid cells, the getters' default reference system) at frame 10, at frame 3 and at frame 6.
const char* const kScene =
    "ball = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball\"\n"
    "src = KYXSource name:\"BallSource\"\n"
    "src.sources = #(ball)\n"
    "src.temperature = 1200\n"
    "src.smoke = 1\n"
    "sim = FireSmokeSim name:\"Plume\"\n"
    "sim.cellsz = 0.5\n"
    "sim.xc = 16; sim.yc = 16; sim.zc = 24\n"
    "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
    "sim.startframe = 0; sim.stopframe = 10\n"
    "sim.simoutput = \"C:\\\\kyx\\\\plume\\\\Plume_####.ekv\"\n"
    "A_StartSim sim\n"
    "A_Wait sim\n"
    "fn column = ( format \"at %:\" sliderTime; for z = 0 to 23 do format \" %\" (A_GetSm $Plume [8,8,z]); "
    "format \"\\n\" )\n"
    "column()\n"
    "sliderTime = 3\n"
    "column()\n"
    "sliderTime = 6\n"
    "column()\n";

// The values printed on the line that starts with "at <frame>:".
std::vector<double> columnAt(const HostScript::HostOutput& r, int frame) {
  const std::string prefix = "at " + std::to_string(frame) + ":";
  std::vector<double> values;
  for (const std::string& line : r.lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream in(line.substr(prefix.size()));
    for (double v; in >> v;) values.push_back(v);
  }
  return values;
}

// After each change of the time the getters read the frame of the new time, not the one loaded before.
TEST(GridGettersScript, AfterATimeChangeTheGettersReadTheFrameOfTheNewTime) {
  HostScript::TempRoot root("kyx-grid-getters");
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", kScene);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  const auto folder = root.path / "drive" / "kyx" / "plume";
  CacheFrameMeasures::SmokeGrid last;
  ASSERT_TRUE(CacheFrameMeasures::loadSmoke(HostScript::frameFile(folder, "Plume", 10), last));
  for (int frame : {10, 3, 6}) {
    CacheFrameMeasures::SmokeGrid g;
    ASSERT_TRUE(CacheFrameMeasures::loadSmoke(HostScript::frameFile(folder, "Plume", frame), g)) << frame;
    ASSERT_EQ(g.size.z, 24) << frame;
    const std::vector<double> printed = columnAt(r, frame);
    ASSERT_EQ(printed.size(), 24u) << frame;
    int differing = 0;
    for (int z = 0; z < 24; ++z) {
      EXPECT_NEAR(printed[size_t(z)], g.at(8, 8, z), 1e-4) << "frame " << frame << ", z " << z;
      differing += std::abs(g.at(8, 8, z) - last.at(8, 8, z)) > 1e-3f;
    }
    // The smoke has risen between these frames: the column tells the frames apart.
    if (frame != 10) {
      EXPECT_GT(differing, 0) << frame;
    }
  }
}

// A fresh host over the cache of that run (to frame 6): a new simulator reading it (its output and its
// preview input), the time moved to frame 3 and then 6, and the getters asked at once, as in a new session
// before any display: each answers the file's value of its frame.
TEST(GridGettersScript, InAFreshHostOverACacheTheGettersReadTheFrameOfTheTime) {
  HostScript::TempRoot root("kyx-grid-getters-reopened");
  std::string scene = kScene;
  scene.replace(scene.find("sim.stopframe = 10"), 18, "sim.stopframe = 6");
  const HostScript::HostOutput first = HostScript::runInDrive(root.path, "drive", scene);
  ASSERT_EQ(first.status, 0) << (first.errors.empty() ? "" : first.errors.back());
  const HostScript::HostOutput r = HostScript::runInDrive(
      root.path, "drive",
      "sim = FireSmokeSim name:\"Plume\"\n"
      "sim.cellsz = 0.5\n"
      "sim.xc = 16; sim.yc = 16; sim.zc = 24\n"
      "sim.simoutput = \"C:\\\\kyx\\\\plume\\\\Plume_####.ekv\"\n"
      "sim.rendinput = \"C:\\\\kyx\\\\plume\\\\Plume_####.ekv\"\n"
      "fn column = ( format \"at %:\" sliderTime; for z = 0 to 23 do format \" %\" (A_GetSm $Plume [8,8,z]); "
      "format \"\\n\" )\n"
      "sliderTime = 3\n"
      "column()\n"
      "sliderTime = 6\n"
      "column()\n");
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  const auto folder = root.path / "drive" / "kyx" / "plume";
  for (int frame : {3, 6}) {
    CacheFrameMeasures::SmokeGrid g;
    ASSERT_TRUE(CacheFrameMeasures::loadSmoke(HostScript::frameFile(folder, "Plume", frame), g)) << frame;
    const std::vector<double> printed = columnAt(r, frame);
    ASSERT_EQ(printed.size(), 24u) << frame;
    double smoke = 0.0;
    for (int z = 0; z < 24; ++z) {
      EXPECT_NEAR(printed[size_t(z)], g.at(8, 8, z), 1e-4) << "frame " << frame << ", z " << z;
      smoke += g.at(8, 8, z);
    }
    EXPECT_GT(smoke, 0.0) << frame;
  }
}

}  // namespace
