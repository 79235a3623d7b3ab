// A restored fire and smoke run writes the frames of the run it restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// A small plume, 16 x 16 x 32 cells of 1, hot smoke from a ball on the floor, run to frame 32 with a backup
// frame every `interval` frames. %BACKUP% and %RUN% are replaced.
const char* const kSmallPlume = R"(
ball = Sphere radius:2 segs:16 pos:[0,0,2] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
sim = FireSmokeSim name:"Plume"
sim.cellsz = 1
sim.xc = 16; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 32
sim.backup = %BACKUP%
%RUN%
format "continued\n"
)";

std::string smallPlume(int interval, const std::string& run) {
  std::string text = kSmallPlume;
  text.replace(text.find("%BACKUP%"), 8, std::to_string(interval));
  text.replace(text.find("%RUN%"), 5, run);
  return text;
}

class SmokeRestoreEveryBackup : public ::testing::TestWithParam<int> {};

// Bit for bit: the smoke, the temperature and the velocity of every frame a restored run writes are those of
// the uninterrupted run. Each restore removes the frames after its backup frame first, so that every frame
// compared was written by the restored run. The plume is chaotic enough that a difference in the last bit
// of one cell's temperature grows into percents of its smoke within 25 frames: restored from the kelvins
// alone, the runs parted by 1-4 % of their smoke and 1.5-5 % of its height by frame 32.
TEST_P(SmokeRestoreEveryBackup, RewritesTheUninterruptedRunsFrames) {
  const int interval = GetParam();
  constexpr int kLast = 32;
  HostScript::TempRoot root("kyx-smoke-restore-every-" + std::to_string(interval));
  const auto kyx = root.path / "drive" / "kyx";
  const char* const both =
      "sim.simoutput = \"C:\\\\kyx\\\\ref\\\\P_####.ekv\"\nA_StartSim sim\nA_Wait sim\n"
      "sim.simoutput = \"C:\\\\kyx\\\\a\\\\P_####.ekv\"\nA_StartSim sim\nA_Wait sim\n";
  HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", smallPlume(interval, both));
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  for (int restore : {1, 7, 16, 30}) {
    const int backup = restore / interval * interval;
    for (int f = backup + 1; f <= kLast; ++f) std::filesystem::remove(HostScript::frameFile(kyx / "a", "P", f));
    r = HostScript::runInDrive(root.path, "drive",
                               smallPlume(interval, "sim.simoutput = \"C:\\\\kyx\\\\a\\\\P_####.ekv\"\n"
                                                    "A_StartSim sim \"\" " +
                                                        std::to_string(restore) + "\nA_Wait sim\n"));
    ASSERT_EQ(r.status, 0) << restore << ": " << (r.errors.empty() ? "" : r.errors.back());
    ASSERT_FALSE(r.lines.empty());
    ASSERT_EQ(r.lines.back(), "continued");
    for (int f = backup + 1; f <= kLast; ++f) {
      SCOPED_TRACE("restored at " + std::to_string(restore) + ", frame " + std::to_string(f));
      for (int channel : {GridChannels::ChSmoke, GridChannels::ChT, GridChannels::ChVelX, GridChannels::ChVelY,
                          GridChannels::ChVelZ}) {
        CacheFrameMeasures::SmokeGrid a, b;
        ASSERT_TRUE(CacheFrameMeasures::loadChannel(HostScript::frameFile(kyx / "ref", "P", f), channel, a));
        ASSERT_TRUE(CacheFrameMeasures::loadChannel(HostScript::frameFile(kyx / "a", "P", f), channel, b));
        ASSERT_EQ(b.size.x, a.size.x);
        ASSERT_EQ(b.size.y, a.size.y);
        ASSERT_EQ(b.size.z, a.size.z);
        EXPECT_EQ(b.smoke, a.smoke) << "channel " << channel;
      }
      // The smoke rises: the test compares a plume, not an empty grid.
      EXPECT_GT(CacheFrameMeasures::totalSmoke(HostScript::frameFile(kyx / "ref", "P", f)), 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, SmokeRestoreEveryBackup, ::testing::Values(1, 5, 15));

}  // namespace
