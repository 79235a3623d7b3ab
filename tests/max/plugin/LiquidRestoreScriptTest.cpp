// A liquid run continued from a stored state, as a user continues one from a script: a tank restored from its
// backup frame and a tank started from a loaded cache file go on with the liquid they were given, never
// filling the tank a second time.
#include <gtest/gtest.h>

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

}  // namespace
