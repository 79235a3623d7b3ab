// Runs continued from a stored state, as a user continues one from a script: a tank restored from its backup
// frame and a tank started from a loaded cache file go on with the liquid they were given, never filling the
// tank a second time; a restored liquid or plume writes the frames of the run it restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// A closed tank, 16 x 8 x 12 cells, filled to half its height at the start; the run ends at frame 10. With
// the default backup interval (15) frame 0 is the only backup frame.
std::string tankScene(const char* output) {
  return std::string(
             "sim = LiquidSim name:\"Tank\"\n"
             "sim.cellsz = 1\n"
             "sim.xc = 16; sim.yc = 8; sim.zc = 12\n"
             "sim.initfill = true; sim.flevel = 50\n"
             "sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3\n"
             "sim.stop_from_timeline = false; sim.stopframe = 10\n"
             "sim.simoutput = \"C:\\\\kyx\\\\") +
         output + "\"\n";
}

double meanHeight(const CacheFrameMeasures::ParticleMeasures& m) {
  double sum = 0.0;
  for (int i = 0; i < m.count; ++i) sum += m.positions[size_t(3 * i + 2)];
  return m.count > 0 ? sum / m.count : 0.0;
}

struct ContinuedRun {
  const char* name;
  // What the script does after the uninterrupted run to folder "a"; its frames land in folder "b".
  const char* script;
};

class LiquidRestoreScript : public ::testing::TestWithParam<ContinuedRun> {};

// Frame 0 is written during step 0, after the tank's fill; continued from it, the run is the uninterrupted
// one over again: as many particles at every frame, lying as high.
TEST_P(LiquidRestoreScript, TheContinuedRunHoldsTheLiquidOfTheUninterruptedOne) {
  HostScript::TempRoot root(std::string("kyx-liquid-restore-") + GetParam().name);
  const std::string script = tankScene("a\\\\A_####.ekv") +
                             "A_StartSim sim\n"
                             "A_Wait()\n" +
                             GetParam().script + "format \"continued\\n\"\n";
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", script);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  ASSERT_EQ(r.lines.back(), "continued");
  const auto drive = root.path / "drive" / "kyx";
  const CacheFrameMeasures::ParticleMeasures start =
      CacheFrameMeasures::measureParticles(HostScript::frameFile(drive / "a", "A", 0), "Liquid");
  // 16 x 8 cells filled 6 cells high, one particle per cell.
  ASSERT_EQ(start.count, 16 * 8 * 6);
  for (int frame = 1; frame <= 10; ++frame) {
    const CacheFrameMeasures::ParticleMeasures a =
        CacheFrameMeasures::measureParticles(HostScript::frameFile(drive / "a", "A", frame), "Liquid");
    const CacheFrameMeasures::ParticleMeasures b =
        CacheFrameMeasures::measureParticles(HostScript::frameFile(drive / "b", "B", frame), "Liquid");
    ASSERT_TRUE(a.found) << frame;
    ASSERT_TRUE(b.found) << frame;
    EXPECT_NEAR(b.count, a.count, 0.001 * a.count) << frame;
    EXPECT_NEAR(meanHeight(b), meanHeight(a), 0.01 * meanHeight(a)) << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LiquidRestoreScript,
    ::testing::Values(
        // Run to frame 10 and restored at frame 8, which goes back to the backup at frame 0.
        ContinuedRun{"restore",
                     "sim.simoutput = \"C:\\\\kyx\\\\b\\\\B_####.ekv\"\n"
                     "A_StartSim sim\n"
                     "A_Wait()\n"
                     "A_StartSim sim \"\" 8\n"
                     "A_Wait()\n"},
        // Started from the first run's frame 0, loaded as a cache file.
        ContinuedRun{"load",
                     "sim.simoutput = \"C:\\\\kyx\\\\b\\\\B_####.ekv\"\n"
                     "A_StartSim sim \"C:\\\\kyx\\\\a\\\\A_0000.ekv\"\n"
                     "A_Wait()\n"}),
    [](const ::testing::TestParamInfo<ContinuedRun>& info) { return std::string(info.param.name); });

// The restores every backup interval is tried with: a scene whose %BACKUP% and %RUN% are replaced, run to
// frame `last` with a backup frame every `interval` frames, uninterrupted into folder "ref" and again into
// "a" (frame files <prefix>_####.ekv), then restored in "a" at frames 1, 7, 16 and 30, one host run each.
// Before each restore the frames after its backup frame are removed, so that every frame compared was written
// by the restored run: compare(restore, frame, the uninterrupted run's file, the restored run's file).
template <class Compare>
void restoreAtEveryBackup(const std::string& name, const char* scene, int interval, int last,
                          const std::string& prefix, Compare compare) {
  auto withRun = [&](const std::string& run) {
    std::string text = scene;
    text.replace(text.find("%BACKUP%"), 8, std::to_string(interval));
    text.replace(text.find("%RUN%"), 5, run + "format \"continued\\n\"\n");
    return text;
  };
  auto output = [&](const char* folder) {
    return "sim.simoutput = \"C:\\\\kyx\\\\" + std::string(folder) + "\\\\" + prefix + "_####.ekv\"\n";
  };
  HostScript::TempRoot root(name + "-" + std::to_string(interval));
  const auto kyx = root.path / "drive" / "kyx";
  HostScript::HostOutput r = HostScript::runInDrive(
      root.path, "drive",
      withRun(output("ref") + "A_StartSim sim\nA_Wait sim\n" + output("a") + "A_StartSim sim\nA_Wait sim\n"));
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  for (int restore : {1, 7, 16, 30}) {
    const int backup = restore / interval * interval;
    for (int f = backup + 1; f <= last; ++f)
      std::filesystem::remove(HostScript::frameFile(kyx / "a", prefix.c_str(), f));
    r = HostScript::runInDrive(
        root.path, "drive",
        withRun(output("a") + "A_StartSim sim \"\" " + std::to_string(restore) + "\nA_Wait sim\n"));
    ASSERT_EQ(r.status, 0) << restore << ": " << (r.errors.empty() ? "" : r.errors.back());
    ASSERT_FALSE(r.lines.empty());
    ASSERT_EQ(r.lines.back(), "continued");
    for (int f = backup + 1; f <= last; ++f) {
      SCOPED_TRACE("restored at " + std::to_string(restore) + ", frame " + std::to_string(f));
      compare(HostScript::frameFile(kyx / "ref", prefix.c_str(), f),
              HostScript::frameFile(kyx / "a", prefix.c_str(), f));
    }
  }
}

// A tank that a liquid source pours into, 16 x 8 x 12 cells filled to half its height, run to frame 32.
const char* const kPouredTank = R"(
spout = Sphere radius:1 segs:12 pos:[4,0,10] name:"Spout"
src = LiquidSrc name:"Pour"
src.sources = #(spout)
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 16; sim.yc = 8; sim.zc = 12
sim.initfill = true; sim.flevel = 50
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 32
sim.backup = %BACKUP%
%RUN%
)";

class LiquidRestoreEveryBackup : public ::testing::TestWithParam<int> {};

// A restored run writes the frames of the run it restores, bit for bit: every particle where it was, as fast,
// in the same order. The backup frame holds what the next step starts from (the kept pressure of the solve)
// and holds it exactly: restored without the pressure, a tank with a box in it went from 0.23 to 0.28 cells a
// second in its first restored frame, and from the rounded particles its particles stood 0.005 cells from
// where they belong there, 0.1 by frame 20.
TEST_P(LiquidRestoreEveryBackup, RewritesTheUninterruptedRunsFrames) {
  restoreAtEveryBackup(
      "kyx-liquid-restore-every", kPouredTank, GetParam(), 32, "A",
      [](const std::string& ref, const std::string& again) {
        const CacheFrameMeasures::ParticleMeasures a = CacheFrameMeasures::measureParticles(ref, "Liquid");
        const CacheFrameMeasures::ParticleMeasures b = CacheFrameMeasures::measureParticles(again, "Liquid");
        ASSERT_TRUE(a.found);
        ASSERT_TRUE(b.found);
        // The source pours all along: more particles at every frame than the fill's 16 x 8 x 6.
        EXPECT_GT(a.count, 16 * 8 * 6);
        ASSERT_EQ(b.count, a.count);
        EXPECT_EQ(b.positions, a.positions);
        EXPECT_EQ(b.velocities, a.velocities);
      });
}

INSTANTIATE_TEST_SUITE_P(Intervals, LiquidRestoreEveryBackup, ::testing::Values(1, 5, 15));

// A small plume, 16 x 16 x 32 cells of 1, hot smoke from a ball on the floor, run to frame 32.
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
)";

class SmokeRestoreEveryBackup : public ::testing::TestWithParam<int> {};

// Bit for bit: the smoke, the temperature and the velocity of every frame a restored plume writes are those
// of the uninterrupted run. The plume is chaotic enough that a difference in the last bit of one cell's
// temperature grows into percents of its smoke within 25 frames: restored from the kelvins alone, the runs
// parted by 1-4 % of their smoke and 1.5-5 % of its height by frame 32.
TEST_P(SmokeRestoreEveryBackup, RewritesTheUninterruptedRunsFrames) {
  restoreAtEveryBackup("kyx-smoke-restore-every", kSmallPlume, GetParam(), 32, "P",
                       [](const std::string& ref, const std::string& again) {
                         for (int channel : {GridChannels::ChSmoke, GridChannels::ChT, GridChannels::ChVelX,
                                             GridChannels::ChVelY, GridChannels::ChVelZ}) {
                           CacheFrameMeasures::SmokeGrid a, b;
                           ASSERT_TRUE(CacheFrameMeasures::loadChannel(ref, channel, a));
                           ASSERT_TRUE(CacheFrameMeasures::loadChannel(again, channel, b));
                           ASSERT_EQ(b.size.x, a.size.x);
                           ASSERT_EQ(b.size.y, a.size.y);
                           ASSERT_EQ(b.size.z, a.size.z);
                           EXPECT_EQ(b.smoke, a.smoke) << "channel " << channel;
                         }
                         // The smoke rises: the test compares a plume, not an empty grid.
                         EXPECT_GT(CacheFrameMeasures::totalSmoke(ref), 1.0);
                       });
}

INSTANTIATE_TEST_SUITE_P(Intervals, SmokeRestoreEveryBackup, ::testing::Values(1, 5, 15));

}  // namespace
