// A liquid run continued from a stored state, as a user continues one from a script: a tank restored from its
// backup frame and a tank started from a loaded cache file go on with the liquid they were given, never
// filling the tank a second time.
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

// A tank that a liquid source pours into, 16 x 8 x 12 cells filled to half its height, run to frame 32 with a
// backup frame every `interval` frames: uninterrupted into folder "ref" and again into "a", then restored in
// "a" at frames 1, 7, 16 and 30, one host run each. %BACKUP% and %RUN% are replaced.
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
format "continued\n"
)";

std::string pouredTank(int interval, const std::string& run) {
  std::string text = kPouredTank;
  text.replace(text.find("%BACKUP%"), 8, std::to_string(interval));
  text.replace(text.find("%RUN%"), 5, run);
  return text;
}

class LiquidRestoreEveryBackup : public ::testing::TestWithParam<int> {};

// A restored run writes the frames of the run it restores, bit for bit: every particle where it was, as fast,
// in the same order. Before each restore the frames after its backup frame are removed, so that each frame
// compared was written by the restored run. The backup frame holds what the next step starts from (the kept
// pressure of the solve) and holds it exactly: restored without the pressure, a tank with a box in it went
// from 0.23 to 0.28 cells a second in its first restored frame, and from the rounded particles its
// particles stood 0.005 cells from where they belong there, 0.1 by frame 20.
TEST_P(LiquidRestoreEveryBackup, RewritesTheUninterruptedRunsFrames) {
  const int interval = GetParam();
  constexpr int kLast = 32;
  HostScript::TempRoot root("kyx-liquid-restore-every-" + std::to_string(interval));
  const auto drive = root.path / "drive";
  const auto kyx = drive / "kyx";
  const char* const both =
      "sim.simoutput = \"C:\\\\kyx\\\\ref\\\\A_####.ekv\"\nA_StartSim sim\nA_Wait sim\n"
      "sim.simoutput = \"C:\\\\kyx\\\\a\\\\A_####.ekv\"\nA_StartSim sim\nA_Wait sim\n";
  HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", pouredTank(interval, both));
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  for (int restore : {1, 7, 16, 30}) {
    const int backup = restore / interval * interval;
    for (int f = backup + 1; f <= kLast; ++f) std::filesystem::remove(HostScript::frameFile(kyx / "a", "A", f));
    r = HostScript::runInDrive(root.path, "drive",
                               pouredTank(interval, "sim.simoutput = \"C:\\\\kyx\\\\a\\\\A_####.ekv\"\n"
                                                    "A_StartSim sim \"\" " +
                                                        std::to_string(restore) + "\nA_Wait sim\n"));
    ASSERT_EQ(r.status, 0) << restore << ": " << (r.errors.empty() ? "" : r.errors.back());
    ASSERT_FALSE(r.lines.empty());
    ASSERT_EQ(r.lines.back(), "continued");
    for (int f = backup + 1; f <= kLast; ++f) {
      const CacheFrameMeasures::ParticleMeasures a =
          CacheFrameMeasures::measureParticles(HostScript::frameFile(kyx / "ref", "A", f), "Liquid");
      const CacheFrameMeasures::ParticleMeasures b =
          CacheFrameMeasures::measureParticles(HostScript::frameFile(kyx / "a", "A", f), "Liquid");
      ASSERT_TRUE(a.found) << f;
      ASSERT_TRUE(b.found) << "restored at " << restore << ", frame " << f;
      // The source pours all along: more particles at every frame than the fill's 16 x 8 x 6.
      EXPECT_GT(a.count, 16 * 8 * 6) << f;
      ASSERT_EQ(b.count, a.count) << "restored at " << restore << ", frame " << f;
      EXPECT_EQ(b.positions, a.positions) << "restored at " << restore << ", frame " << f;
      EXPECT_EQ(b.velocities, a.velocities) << "restored at " << restore << ", frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, LiquidRestoreEveryBackup, ::testing::Values(1, 5, 15));

}  // namespace
