// A fire rendered through the host program as a user renders it: fuel given off by a ball burns as it rises
// past it (32 x 32 x 48 cells of 0.5, frames 0 to 20), over a grey ground plane under an omni light, its last
// frame rendered with the fire's self-illumination at its default power and switched off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

TEST(FireSelfIllumination, TheFiresOwnLightBrightensTheSmokeAroundTheFlamesAndNothingElse) {
  HostScript::TempRoot root("kyx-fire-selfillum");
  auto render = [](const std::string& name) {
    return "render camera:cam frame:20 outputwidth:96 outputheight:72 vfb:false outputfile:\"C:\\\\pics\\\\" +
           name + ".png\"\n";
  };
  std::string script =
      "ball = Sphere radius:2 segs:24 pos:[0,0,2] name:\"Burner\"\n"
      "src = KYXSource name:\"FuelSource\"\n"
      "src.sources = #(ball)\n"
      "src.temperature = 1000\n"
      "src.smoke = 0.2\n"
      "src.usefl = true; src.fuel = 2\n"
      "sim = FireSmokeSim name:\"Fire\"\n"
      "sim.cellsz = 0.5\n"
      "sim.xc = 32; sim.yc = 32; sim.zc = 48\n"
      "sim.burning = true; sim.fl_ignition = 600\n"
      "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
      "sim.startframe = 0; sim.stopframe = 20\n"
      "sim.simoutput = \"C:\\\\kyx\\\\fire\\\\Fire_####.ekv\"\n"
      "A_StartSim sim\n"
      "A_Wait sim\n"
      "g = Plane length:200 width:200\n"
      "g.material = Standardmaterial diffuse:[0.6,0.6,0.6]\n"
      "cam = Freecamera pos:[0,-50,12] dir:[0,-1,0]\n"
      "light = Omnilight pos:[40,-40,40]\n";
  script += render("on") + "sim.lightsmultself = 0\n";
  script += render("off") + "print \"rendered\"\n";
  const std::filesystem::path file = root.path / "fire.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput out = HostScript::run(file, root.path);
  ASSERT_EQ(out.status, 0) << (out.errors.empty() ? "" : out.errors.back());
  ASSERT_FALSE(out.lines.empty());
  ASSERT_EQ(out.lines.back(), "\"rendered\"");

  HostScript::Picture on, off;
  ASSERT_TRUE(on.read(root.path / "pics" / "on.png"));
  ASSERT_TRUE(off.read(root.path / "pics" / "off.png"));
  ASSERT_EQ(on.width, 96);
  ASSERT_EQ(on.height, 72);
  ASSERT_EQ(off.width, 96);
  ASSERT_EQ(off.height, 72);
  // The map only adds light: no pixel darkens, and the smoke that the flames reach gains.
  int brighter = 0;
  double gained = 0.0;
  for (int y = 0; y < on.height; ++y)
    for (int x = 0; x < on.width; ++x) {
      EXPECT_GE(on.brightness(x, y) + 1.0, off.brightness(x, y)) << x << ", " << y;
      gained += on.brightness(x, y) - off.brightness(x, y);
      brighter += on.brightness(x, y) >= off.brightness(x, y) + 5.0;
    }
  EXPECT_GT(brighter, 200);
  EXPECT_GT(gained, 5000.0);
  // The lower corners see only the ground, which the fire's host lights light in both pictures alike.
  for (const auto& [x, y] : {std::pair{0, on.height - 1}, std::pair{on.width - 1, on.height - 1}})
    EXPECT_EQ(on.brightness(x, y), off.brightness(x, y)) << x << ", " << y;
}

}  // namespace
