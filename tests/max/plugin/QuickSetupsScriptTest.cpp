// The quick setups as a script runs them through the headless host: A_QuickSetup on the selection builds the
// scene, the script reads back what it built, and the simulator it made runs and writes frames that the cache
// reader reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/core/grid/GridChannels.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

class QuickSetupsScript : public ::testing::Test {
 protected:
  // The script run in a drive of its own; its output, with every "name=value" line also in values.
  // environment: as HostScript::run takes it.
  HostScript::HostOutput run(const std::string& name, const std::string& script, const std::string& environment = "") {
    const fs::path drive = root / name;
    fs::create_directories(drive);
    std::ofstream(drive / "scene.ms") << script;
    HostScript::HostOutput r = HostScript::run(drive / "scene.ms", drive, environment);
    values.clear();
    for (const std::string& line : r.lines) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && eq > 0 && line.find(' ') > eq) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
  }

  double number(const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) {
      ADD_FAILURE() << "no value " << key;
      return -1e30;
    }
    return std::stod(it->second);
  }

  std::string text(const std::string& key) { return values.count(key) ? values[key] : "<none>"; }

  static bool holds(const HostScript::HostOutput& r, const std::string& part) {
    for (const auto* lines : {&r.lines, &r.errors})
      for (const std::string& l : *lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path frame(const std::string& name, const char* sim, int f) {
    return HostScript::frameFile(root / name / "kyx" / "qs", sim, f);
  }

  std::map<std::string, std::string> values;
  HostScript::TempRoot scratch{"kyx-quick-setups"};
  const fs::path root = scratch.path;
};

const char* const kBall = "ball = Sphere radius:4 segs:24 pos:[0,0,4] name:\"Ball\"\nselect ball\n";

// The simulator the setup left selected, run from frame 0 to `last` into C:\kyx\qs.
std::string runSelectedSimulator(int last) {
  return "sim = selection[1]\n"
         "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
         "sim.startframe = 0; sim.stopframe = " +
         std::to_string(last) +
         "\n"
         "sim.simoutput = \"C:\\\\kyx\\\\qs\\\\\" + sim.name + \"_####.ekv\"\n"
         "format \"simname=%\\n\" sim.name\n"
         "A_StartSim sim\n"
         "A_Wait sim\n";
}

// The ball under the Fire setup: the grid fitted around the 8 x 8 x 8 box of the ball enlarged by m/2 = 4 on
// each side and (H + m)/4 = 4 above, cells of (|s|^3 x 0.19210005 / 200000)^(1/3) with |s| = 8 sqrt 3, the
// node on the box's floor centre, scene scale 2 / (0.0254 x 8); the source and turbulence from |s|; the fire
// preset and the solver's settings; then three frames with heat rising from the ball.
TEST_F(QuickSetupsScript, FireBuildsTheSceneAroundTheBallAndItsFramesHoldRisingHeat) {
  const std::string script = std::string(kBall) +
                             "A_QuickSetup 0\n"
                             "s = selection[1]\n"
                             "format \"selected=%\\n\" s.name\n"
                             "format \"second=%\\n\" selection[2]\n"
                             "format \"cellsz=%\\nxc=%\\nyc=%\\nzc=%\\n\" s.cellsz s.xc s.yc s.zc\n"
                             "format \"exp=% % % % % %\\n\" s.expxneg s.expxpos s.expyneg s.expypos s.expzneg "
                             "s.expzpos\n"
                             "format \"x=%\\ny=%\\nz=%\\n\" s.pos.x s.pos.y s.pos.z\n"
                             "format \"scenescale=%\\n\" s.scenescale\n"
                             "format \"sampler=%\\nrendstep=%\\nbds=%\\ngpu=%\\n\" s.sampler s.rendstep "
                             "s.basedensityscale s.gpu_viewport\n"
                             "format \"adaptive=%\\ntreshold=%\\nspf=%\\ncooling=%\\n\" s.adaptive s.grid_treshold "
                             "s.spf s.cooling\n"
                             "format \"solid=%\\n\" (kyxGetNodeProps ball).kyxfdObjSolid\n"
                             "src = getNodeByName \"KYXSource001\"\n"
                             "format \"emitter=%\\nifnotsolid=%\\noutvel=%\\niconsize=%\\n\" src.sources[1].name "
                             "src.ifnotsolid src.outvel src.iconsize\n"
                             "t = getNodeByName \"KYXTurbulence001\"\n"
                             "format \"tsize=%\\nticonsize=%\\ntmult=%\\n\" t.size t.iconsize t.mult\n" +
                             runSelectedSimulator(3);
  const HostScript::HostOutput r = run("fire", script);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  const double cellsz = 0.13671509;
  EXPECT_NEAR(number("cellsz"), cellsz, 1e-5);
  EXPECT_EQ(number("xc"), 117);
  EXPECT_EQ(number("yc"), 117);
  EXPECT_EQ(number("zc"), 88);
  EXPECT_EQ(text("exp"), "100 100 100 100 100 100");
  EXPECT_NEAR(number("x"), 0.0, 1e-5);
  EXPECT_NEAR(number("y"), 0.0, 1e-5);
  EXPECT_NEAR(number("z"), 0.0, 1e-5);
  EXPECT_NEAR(number("scenescale"), 9.8425197, 1e-4);
  EXPECT_EQ(text("emitter"), "Ball");
  EXPECT_EQ(number("ifnotsolid"), 2);
  EXPECT_NEAR(number("outvel"), 3.4641016, 1e-4);
  EXPECT_NEAR(number("iconsize"), 6.4, 1e-4);
  EXPECT_NEAR(number("tsize"), 55.425626, 1e-3);
  EXPECT_NEAR(number("ticonsize"), 6.9282032, 1e-4);
  EXPECT_EQ(number("tmult"), 50);
  EXPECT_EQ(number("sampler"), 2);
  EXPECT_EQ(number("rendstep"), 20);
  EXPECT_NEAR(number("bds"), 1.0 / cellsz, 1e-3);
  EXPECT_EQ(text("gpu"), "true");
  EXPECT_EQ(number("adaptive"), 1);
  EXPECT_EQ(number("treshold"), 1300);
  EXPECT_EQ(number("spf"), 2);
  EXPECT_NEAR(number("cooling"), 0.17, 1e-6);
  EXPECT_EQ(text("solid"), "true");
  EXPECT_EQ(text("second"), "undefined");
  EXPECT_EQ(text("selected"), text("simname"));

  const std::string sim = text("simname");
  // The setup's 2 steps per frame: every frame of the range, under its own number, and none past it.
  for (int f = 0; f <= 3; ++f) {
    const std::string file = frame("fire", sim.c_str(), f).string();
    const CacheFrameMeasures::FrameStamp stamp = CacheFrameMeasures::frameStamp(file);
    EXPECT_TRUE(stamp.read) << f;
    EXPECT_EQ(stamp.number, f);
    CacheFrameMeasures::SmokeGrid frameHeat;
    EXPECT_TRUE(CacheFrameMeasures::loadChannel(file, GridChannels::ChT, frameHeat)) << f;
  }
  EXPECT_FALSE(fs::exists(frame("fire", sim.c_str(), 4)));
  // The setup keeps no smoke in the cache ("keep sm" 0); the heat shows the fire: above the ambient 300 K, and
  // risen, its heat-weighted height above the lowest hot cell.
  CacheFrameMeasures::SmokeGrid heat;
  ASSERT_TRUE(CacheFrameMeasures::loadChannel(frame("fire", sim.c_str(), 3).string(), GridChannels::ChT, heat));
  double weight = 0.0, height = 0.0;
  int lowest = heat.size.z;
  for (int z = 0; z < heat.size.z; ++z)
    for (int y = 0; y < heat.size.y; ++y)
      for (int x = 0; x < heat.size.x; ++x) {
        const double above = std::max(heat.at(x, y, z) - 300.0f, 0.0f);
        if (above > 1.0) lowest = std::min(lowest, z);
        weight += above, height += above * z;
      }
  ASSERT_GT(weight, 0.0);
  EXPECT_GT(height / weight, lowest + 1.0);
}

// The refusals a script meets: nothing selected, a node some source already emits from, a number outside
// the table, a point-like box; number 20 and a selection of only a light build nothing and say nothing.
TEST_F(QuickSetupsScript, RefusedSelectionsAndNumbersSayWhyOrNothing) {
  const std::string selectMessage =
      "Please select one or several geometry objects and then choose a Quick Setup preset from the Kestrix "
      "Toolbar.";
  struct Case {
    const char* name;
    std::string script;
    int status;
    std::string message;
  } cases[] = {
      {"nothing", "A_QuickSetup 3\n", 1, selectMessage},
      {"twenty", std::string(kBall) + "A_QuickSetup 20\nformat \"after=%\\n\" selection[1].name\n", 0,
       "after=Ball"},
      {"invalid", std::string(kBall) + "A_QuickSetup 22\n", 1, "The quick setup id 22 matches no valid quick setup."},
      {"negative", std::string(kBall) + "A_QuickSetup -1\n", 1, "The quick setup id -1 matches no valid quick setup."},
      {"used",
       std::string(kBall) + "src = KYXSource name:\"Emitter\"\nsrc.sources = #(ball)\nselect ball\nA_QuickSetup 0\n",
       1, "\"Ball\" is already chosen in the source \"Emitter\" and cannot be used by the Quick Setup presets."},
      {"light", "l = Omnilight pos:[0,0,10]\nselect l\nA_QuickSetup 0\nformat \"after=%\\n\" selection[1]\n", 0,
       "after=$Omni"},
      {"point", "b = Box length:0 width:0 height:0\nselect b\nA_QuickSetup 0\n", 1, selectMessage},
  };
  for (const Case& c : cases) {
    const HostScript::HostOutput r = run(c.name, c.script);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(holds(r, c.message)) << c.name << ": " << (r.errors.empty() ? "" : r.errors.front());
  }
}

// Two boxes of 1 x 1 x 1 and 3 x 1 x 1 give s = (3, 1, 1) while B spans both, x from -0.5 to 6.5, y from
// -0.5 to 0.5 and z from 0 to 1. Fire adds m/2 = 1 on each side and (H + m)/4 = 0.75 above: a box of
// 9 x 3 x 1.75 with cells of (11^1.5 x 0.19210005 / 200000)^(1/3) = 0.0327237, floor centre (3, 0, 0), scene
// scale 2 / (0.0254 x 3). Clouds add a tenth of B's own extents, 0.7, 0.1 and 0.1: a box of 8.4 x 1.2 x 1.2
// from z = -0.1, cells of (11^1.5 x 0.19210005 / 4000000)^(1/3) = 0.0120555, scene scale 20 / (0.0254 x 3).
TEST_F(QuickSetupsScript, TwoBoxesFitTheGridAroundBothByTheLargestSingleExtents) {
  const char* const boxes =
      "a = Box length:1 width:1 height:1 pos:[0,0,0]\n"
      "b = Box length:1 width:3 height:1 pos:[5,0,0]\n"
      "select #(a, b)\n";
  const char* const readBack =
      "s = selection[1]\n"
      "format \"cellsz=%\\nxc=%\\nyc=%\\nzc=%\\nx=%\\ny=%\\nz=%\\nscenescale=%\\n\" s.cellsz s.xc s.yc s.zc "
      "s.pos.x s.pos.y s.pos.z s.scenescale\n";
  struct Case {
    int setup;
    double cellsz;
    int xc, yc, zc;
    double z, scenescale;
  } cases[] = {
      {0, 0.03272368, 275, 92, 53, 0.0, 26.246719},
      {8, 0.01205551, 697, 100, 100, -0.1, 262.46719},
  };
  for (const Case& c : cases) {
    const HostScript::HostOutput r =
        run("boxes" + std::to_string(c.setup),
            std::string(boxes) + "A_QuickSetup " + std::to_string(c.setup) + "\n" + readBack);
    ASSERT_EQ(r.status, 0) << c.setup << ": " << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_NEAR(number("cellsz"), c.cellsz, 1e-6) << c.setup;
    EXPECT_EQ(number("xc"), c.xc) << c.setup;
    EXPECT_EQ(number("yc"), c.yc) << c.setup;
    EXPECT_EQ(number("zc"), c.zc) << c.setup;
    EXPECT_NEAR(number("x"), 3.0, 1e-5) << c.setup;
    EXPECT_NEAR(number("y"), 0.0, 1e-5) << c.setup;
    EXPECT_NEAR(number("z"), c.z, 1e-5) << c.setup;
    EXPECT_NEAR(number("scenescale"), c.scenescale, 1e-3) << c.setup;
  }
}

// Smoke, ink, liquid and ocean on the ball, each run for a few frames: every frame, read back from its cache
// file, is the frame of its number and holds what the setup is for.
TEST_F(QuickSetupsScript, SmokeInkLiquidAndOceanFramesHoldWhatTheSetupMakes) {
  struct Case {
    const char* name;
    int setup;
    int last;
    // The particle system that holds particles, or null: then the frame holds smoke.
    const char* particles;
  } cases[] = {
      {"smoke", 4, 3, nullptr},
      {"ink", 17, 2, "Particles of Ball"},
      {"liquid", 9, 3, "Liquid"},
      {"ocean", 19, 1, "Liquid"},
  };
  for (const Case& c : cases) {
    const HostScript::HostOutput r =
        run(c.name, std::string(kBall) + "A_QuickSetup " + std::to_string(c.setup) + "\n" + runSelectedSimulator(c.last));
    ASSERT_EQ(r.status, 0) << c.name << ": " << (r.errors.empty() ? "" : r.errors.front());
    for (int f = 0; f <= c.last; ++f) {
      const std::string file = frame(c.name, text("simname").c_str(), f).string();
      EXPECT_EQ(CacheFrameMeasures::frameStamp(file).number, f) << c.name;
      if (c.particles) {
        const CacheFrameMeasures::ParticleMeasures m =
            CacheFrameMeasures::measureParticles(file, c.particles);
        EXPECT_TRUE(m.found) << c.name << " frame " << f;
        EXPECT_GT(m.count, 0) << c.name << " frame " << f;
      } else {
        EXPECT_GT(CacheFrameMeasures::totalSmoke(file), 0.0) << c.name << " frame " << f;
      }
    }
    EXPECT_FALSE(fs::exists(frame(c.name, text("simname").c_str(), c.last + 1))) << c.name;
  }
}

// The selected simulator's cells made twice as large, in the same box: an eighth of the cells.
const char* const kCoarseCells = "coarse = selection[1]\ncoarse.cellsz = coarse.cellsz * 2\n";

// The liquid particles of each frame file of a run from frame 0 to last, each file read back; a frame that
// does not hold its own number counts -1.
std::vector<int> liquidCounts(const fs::path& folder, const std::string& sim, int last) {
  std::vector<int> counts;
  for (int f = 0; f <= last; ++f) {
    const std::string file = HostScript::frameFile(folder, sim.c_str(), f);
    const CacheFrameMeasures::ParticleMeasures m = CacheFrameMeasures::measureParticles(file, "Liquid");
    counts.push_back(CacheFrameMeasures::frameStamp(file).number == f && m.found ? m.count : -1);
  }
  return counts;
}

// Every liquid setup with a source, on the ball, in cells twice the size it fits (an eighth of the cells, so
// that the nine runs stay short): liquid leaves the ball from the first frame on and keeps coming through
// frame 2. Blood Splatter's outflow is one burst, keyed down to 0 at frame 1: its liquid is there from frame
// 0 on and only leaves the grid afterwards. Beer (11), Coffee (12), Chocolate (14) and Waterfall (18) let
// their liquid out through the standard discharge curve, which opens towards the faces that look down.
TEST_F(QuickSetupsScript, EveryLiquidSetupWithASourceEmitsLiquidFromTheBallFromItsFirstFrames) {
  struct Case {
    const char* name;
    int setup;
    bool burst;
  } cases[] = {{"tap", 9, false},     {"milk", 10, false},  {"beer", 11, false},
               {"coffee", 12, false}, {"honey", 13, false}, {"chocolate", 14, false},
               {"blood", 15, true},   {"paints", 16, false}, {"waterfall", 18, false}};
  for (const Case& c : cases) {
    const std::string setup = std::string(kBall) + "A_QuickSetup " + std::to_string(c.setup) + "\n";
    const HostScript::HostOutput r = run(c.name, setup + kCoarseCells + runSelectedSimulator(2));
    ASSERT_EQ(r.status, 0) << c.name << ": " << (r.errors.empty() ? "" : r.errors.front());
    const std::vector<int> n = liquidCounts(root / c.name / "kyx" / "qs", text("simname"), 2);
    if (c.burst) {
      for (int f = 0; f <= 2; ++f) EXPECT_GT(n[f], 0) << c.name << " frame " << f;
    } else {
      EXPECT_GT(n[0], 0) << c.name;
      EXPECT_GT(n[1], n[0]) << c.name;
      EXPECT_GT(n[2], n[1]) << c.name;
    }
  }
}

// Beer's curve lets liquid out of a face in proportion to its downward-looking normal's z, -n_z, from 1
// straight down to 0 at n_z = -0.01: over a sphere, whose area is uniform in n_z, that is a mean factor of
// (0.99^2 / 2) / 0.99 / 2 = 0.2475 of the outflow without the curve, and so of the liquid that comes out.
TEST_F(QuickSetupsScript, BeersDischargeCurveLetsOutItsShareOfTheLiquidItLetsOutWithoutIt) {
  const std::string beer = std::string(kBall) + "A_QuickSetup 11\n" + kCoarseCells;
  ASSERT_EQ(run("curve-on", beer + runSelectedSimulator(2)).status, 0);
  const std::vector<int> on = liquidCounts(root / "curve-on" / "kyx" / "qs", text("simname"), 2);
  const std::string curveOff = "m = $LiquidSrc001.dmoddisch\nm.affectby = 0\n";
  ASSERT_EQ(run("curve-off", beer + curveOff + runSelectedSimulator(2)).status, 0);
  const std::vector<int> off = liquidCounts(root / "curve-off" / "kyx" / "qs", text("simname"), 2);
  for (int f = 0; f <= 2; ++f) {
    ASSERT_GT(off[f], 0) << f;
    EXPECT_NEAR(double(on[f]) / off[f], 0.2475, 0.2475 * 0.15) << "frame " << f;
  }
}

// The liquid setups dress the simulator in the companion renderer's materials: Beer (11) its standard
// material with fog for 3.6, that is 3.6 / (u |s|) with inches of u = 2.54 cm and |s| = 8 sqrt 3, and the
// second and third blocks' values; Milk (10) the preset material; Ocean (19) a ground of the renderer's
// geometry in a black standard material. A host without the renderer gets no material and no ground, and
// every other setting all the same.
TEST_F(QuickSetupsScript, LiquidSetupsUseTheCompanionRenderersMaterialsAndGoOnWithoutThem) {
  const std::string beer = std::string(kBall) + "A_QuickSetup 11\nsim = selection[1]\n"
                           "format \"mtl=%\\n\" sim.material\nformat \"fhlf=%\\n\" sim.fhlf\n";
  const std::string beerMaterial = "m = sim.material\n"
                                   "format \"fog=%\\n\" m.refraction_fogMult\n"
                                   "format \"depth=%\\n\" m.refraction_maxDepth\n"
                                   "format \"dark=%\\n\" m.brdf_fixDarkEdges\n"
                                   "format \"cut=%\\n\" m.option_cutOff\n"
                                   "format \"opacity=%\\n\" m.option_opacityMode\n";
  HostScript::HostOutput r = run("beer", beer + beerMaterial);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_NEAR(number("fog"), 3.6 / (2.54 * 8.0 * std::sqrt(3.0)), 1e-5);
  EXPECT_EQ(number("depth"), 8);
  EXPECT_EQ(number("dark"), 0);
  EXPECT_NEAR(number("cut"), 0.01, 1e-7);
  EXPECT_EQ(number("opacity"), 0);
  EXPECT_EQ(number("fhlf"), 100000);

  const std::string milk = std::string(kBall) + "A_QuickSetup 10\nm = selection[1].material\n"
                           "format \"preset=%\\n\" m.preset\nformat \"scale=%\\n\" m.scale\n";
  r = run("milk", milk);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_EQ(number("preset"), 5);
  EXPECT_EQ(number("scale"), 10);

  const std::string ocean = std::string(kBall) + "A_QuickSetup 19\nsim = selection[1]\n"
                            "format \"level=%\\n\" sim.flevel\n"
                            "format \"ground=%\\n\" (getNodeByName \"LumoGeometry001\")\n";
  r = run("ocean", ocean + "m = $LumoGeometry001.material\nformat \"black=%\\n\" "
                           "(m.diffuse + m.reflection + m.refraction)\n");
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_EQ(text("black"), "[0.0,0.0,0.0]");
  EXPECT_EQ(number("level"), 42);

  // Without the renderer.
  r = run("beer-alone", beer, "KYX_NO_COMPANION_RENDERER=1");
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_EQ(text("mtl"), "undefined");
  EXPECT_EQ(number("fhlf"), 100000);
  r = run("ocean-alone", ocean, "KYX_NO_COMPANION_RENDERER=1");
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_EQ(text("ground"), "undefined");
  EXPECT_EQ(number("level"), 42);
}

// Setup 8 gives its source a fractal Noise map: low threshold 0.6, 10 levels, size 0.18 |s| with |s| = 8 sqrt 3,
// and a phase keyed from -1 at frame -1000 to 1 at frame 1000, so 0 at frame 0 and 0.5 at frame 500.
TEST_F(QuickSetupsScript, SetupEightGivesItsSourceAFractalNoiseWhosePhaseMoves) {
  const HostScript::HostOutput r =
      run("noise", std::string(kBall) +
                       "A_QuickSetup 8\nsliderTime = 0\nm = $KYXSource001.smap\n"
                       "format \"type=%\\n\" m.type\nformat \"low=%\\n\" m.thresholdLow\n"
                       "format \"levels=%\\n\" m.levels\nformat \"size=%\\n\" m.size\n"
                       "format \"phase0=%\\n\" m.phase\nsliderTime = 500\nformat \"phase500=%\\n\" m.phase\n");
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  EXPECT_EQ(number("type"), 1);
  EXPECT_NEAR(number("low"), 0.6, 1e-6);
  EXPECT_EQ(number("levels"), 10);
  EXPECT_NEAR(number("size"), 0.18 * 8.0 * std::sqrt(3.0), 1e-4);
  EXPECT_NEAR(number("phase0"), 0.0, 1e-6);
  EXPECT_NEAR(number("phase500"), 0.5, 1e-6);
}

}  // namespace
