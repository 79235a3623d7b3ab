// The frames a run writes, as a script user finds them on disk: every frame of the range once, under its own
// number, whatever the steps per frame and the frame's duration; each file read back with the cache reader
// says which frame it holds and the simulation time at its end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// A small fire: a ball of radius 2 emitting heat and smoke into 10 x 10 x 12 cells of 1, frames 0 to 4.
std::string smallFire(int stepsPerFrame, double timeScale) {
  return "ball = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball\"\n"
         "src = KYXSource name:\"BallSource\"\n"
         "src.sources = #(ball)\n"
         "src.temperature = 1200\n"
         "src.smoke = 1\n"
         "sim = FireSmokeSim name:\"Fire\"\n"
         "sim.cellsz = 1\n"
         "sim.xc = 10; sim.yc = 10; sim.zc = 12\n"
         "sim.spf = " +
         std::to_string(stepsPerFrame) + "\nsim.timescale = " + std::to_string(timeScale) +
         "\n"
         "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
         "sim.startframe = 0; sim.stopframe = 4\n"
         "sim.simoutput = \"C:\\\\kyx\\\\fire\\\\S_####.ekv\"\n"
         "A_StartSim sim\n"
         "A_Wait sim\n";
}

// Frame f of a run from frame 0 ends at f frame durations, a duration being the time scale over the host's
// 30 frames per second. Steps of 1, 2 and 4 per frame add up to a frame exactly in binary; the others do not,
// and those are the ones a run used to number one too high, skipping frame 1 and writing one past the stop.
TEST(FrameNumbersScript, EveryFrameOfTheRangeIsWrittenOnceUnderItsNumberAtAnyStepsPerFrame) {
  struct Case {
    int stepsPerFrame;
    double timeScale;
  } cases[] = {{1, 1.0}, {3, 1.0}, {5, 1.0}, {6, 1.0}, {7, 1.0}, {10, 1.0}, {20, 1.0}, {3, 0.7}, {7, 2.5}};
  HostScript::TempRoot root("kyx-frame-numbers");
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.stepsPerFrame) + "-" + std::to_string(c.timeScale);
    const HostScript::HostOutput r =
        HostScript::runInDrive(root.path, name, smallFire(c.stepsPerFrame, c.timeScale));
    ASSERT_EQ(r.status, 0) << name << ": " << (r.errors.empty() ? "" : r.errors.front());
    const fs::path folder = root.path / name / "kyx" / "fire";
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder)) written.insert(entry.path().filename().string());
    EXPECT_EQ(written,
              (std::set<std::string>{"S_0000.ekv", "S_0001.ekv", "S_0002.ekv", "S_0003.ekv", "S_0004.ekv"}))
        << name;
    const double duration = c.timeScale / 30.0;
    for (int f = 0; f <= 4; ++f) {
      const CacheFrameMeasures::FrameStamp s =
          CacheFrameMeasures::frameStamp(HostScript::frameFile(folder, "S", f));
      ASSERT_TRUE(s.read) << name << " frame " << f;
      EXPECT_EQ(s.number, f) << name;
      EXPECT_NEAR(s.duration, duration, 1e-7) << name << " frame " << f;
      EXPECT_NEAR(s.time, f * duration, 1e-6) << name << " frame " << f;
    }
  }
}

}  // namespace
