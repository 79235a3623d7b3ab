// A liquid resimulated as a user starts one from a script: the tank of the example run to frame 4, then its
// own cache named as the resimulation input of a second run that writes to another folder.
#include <gtest/gtest.h>

#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// The liquid is not resimulated, only the grid around it, so every frame the second run writes carries its
// input frame's liquid particles, each where the input had it.
TEST(LiquidResimScript, AResimulatedTankCarriesItsInputFramesLiquid) {
  HostScript::TempRoot root("kyx-liquid-resim");
  const std::string script = HostScript::exampleWith("tank.ms", "sim.stopframe = 4\n") +
                             "sim.resim_resimulate_grid = 1\n"
                             "sim.resim_inpath = \"C:\\\\kyx\\\\tank\\\\Tank_####.ekv\"\n"
                             "sim.simoutput = \"C:\\\\kyx\\\\resim\\\\Out_####.ekv\"\n"
                             "A_StartSim sim\n"
                             "A_Wait()\n"
                             "format \"resimulated\\n\"\n";
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", script);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  const auto drive = root.path / "drive" / "kyx";
  for (int frame : {2, 4}) {
    const CacheFrameMeasures::ParticleMeasures in =
        CacheFrameMeasures::measureParticles(HostScript::frameFile(drive / "tank", "Tank", frame), "Liquid");
    const CacheFrameMeasures::ParticleMeasures out =
        CacheFrameMeasures::measureParticles(HostScript::frameFile(drive / "resim", "Out", frame), "Liquid");
    ASSERT_TRUE(in.found) << frame;
    ASSERT_TRUE(out.found) << frame;
    EXPECT_GT(in.count, 0) << frame;
    EXPECT_EQ(out.count, in.count) << frame;
    EXPECT_EQ(out.positions, in.positions) << frame;
  }
}

}  // namespace
