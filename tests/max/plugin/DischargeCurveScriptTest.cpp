// A source's discharge curve as a script user sets it up: a discharge modifier on the normal's world z,
// linked to the source's discharge, scales what each point of the emitting ball lets out by the point's
// normal; every frame of the runs is read back from its cache file.
#include <gtest/gtest.h>

#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// A smoke source on a ball of radius 3 whose centre is at cell height 12 of 20 x 20 x 24 cells of 0.5, frames
// 0 to 2; curve: the lines that set up its discharge modifier.
std::string smokeBall(const std::string& curve) {
  return "ball = Sphere radius:3 segs:16 pos:[0,0,6] name:\"Ball\"\n"
         "src = KYXSource name:\"BallSource\"\n"
         "src.sources = #(ball)\n"
         "src.smoke = 1\n" +
         curve +
         "sim = FireSmokeSim name:\"Smoke\"\n"
         "sim.cellsz = 0.5\n"
         "sim.xc = 20; sim.yc = 20; sim.zc = 24\n"
         "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
         "sim.startframe = 0; sim.stopframe = 2\n"
         "sim.simoutput = \"C:\\\\kyx\\\\smoke\\\\S_####.ekv\"\n"
         "A_StartSim sim\n"
         "A_Wait sim\n";
}

// The smoke of a frame below and above the ball's centre; -1 for a frame that cannot be read.
struct Halves {
  double below = -1.0, above = -1.0;
};

Halves smokeHalves(const std::string& file) {
  Halves h;
  CacheFrameMeasures::SmokeGrid g;
  if (!CacheFrameMeasures::loadSmoke(file, g)) return h;
  h.below = h.above = 0.0;
  for (int z = 0; z < g.size.z; ++z)
    for (int y = 0; y < g.size.y; ++y)
      for (int x = 0; x < g.size.x; ++x) (z < 12 ? h.below : h.above) += g.at(x, y, z);
  return h;
}

// The standard curve of the quick setups on the normal's world z: 1 for a face looking straight down, down to
// 0 for one that looks down by no more than -0.01, 0 for every face that looks up. Smoke leaves the ball's
// lower half only; without the curve its upper half gives as much, and the smoke rises.
TEST(DischargeCurveScript, TheStandardCurveLetsSmokeOutOfTheFacesThatLookDown) {
  HostScript::TempRoot root("kyx-discharge-curve");
  const std::string curve =
      "m = KYXParamMod name:\"Curve\"\n"
      "m.affectby = 7\n"
      "m.affectspace = 2\n"
      "setProperty m \"diagram_5.diagram_5_p\" #(-1.0, -0.01)\n"
      "setProperty m \"diagram_5.diagram_5_v\" #(1.0, 0.0)\n"
      "setProperty m \"diagram_5.diagram_5_i\" #(1, 1)\n"
      "src.dmoddisch = m\n";
  const HostScript::HostOutput off = HostScript::runInDrive(root.path, "off", smokeBall(""));
  ASSERT_EQ(off.status, 0) << (off.errors.empty() ? "" : off.errors.front());
  const HostScript::HostOutput on = HostScript::runInDrive(root.path, "on", smokeBall(curve));
  ASSERT_EQ(on.status, 0) << (on.errors.empty() ? "" : on.errors.front());
  for (int f = 0; f <= 2; ++f) {
    const Halves without = smokeHalves(HostScript::frameFile(root.path / "off" / "kyx" / "smoke", "S", f));
    const Halves with = smokeHalves(HostScript::frameFile(root.path / "on" / "kyx" / "smoke", "S", f));
    ASSERT_GE(without.below, 0.0) << f;
    ASSERT_GE(with.below, 0.0) << f;
    EXPECT_GT(without.above, without.below) << f;
    EXPECT_GT(with.below, 0.0) << f;
    EXPECT_GT(with.below, 3.0 * with.above) << f;
    EXPECT_LE(with.below + with.above, without.below + without.above) << f;
  }
}

}  // namespace
