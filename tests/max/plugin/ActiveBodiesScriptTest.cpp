// A box that the liquid moves, set up by a script as a user sets it up and run through the headless host: the
// tank of the example with an Active Bodies object that the simulator names. The run moves an instanced clone
// of the box and keys it every frame; the user's box stays where it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The tank of examples/tank.ms (40 x 20 x 30 cells of 1, filled to half its height; the grid stands on the
// simulator's node, z from 0 to 30) with a 4 x 4 x 4 box whose bottom lies at 20 % of the tank's height, z =
// 6, under the surface at z = 15.
const char* const kTankWithCrate = R"(
crate = Box length:4 width:4 height:4 pos:[0,0,%Z%] name:"Crate"
props = kyxAddNodeProps crate
props.kyxfdObjDens = %DENSITY%
ab = ActiveBodies name:"AB"
ab.ab_solver = %SOLVER%
ab.interaction_mult = %MULT%
ab.iemode = %MODE%
ab.ielist = #(crate)
%GROUND%
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 40; sim.yc = 20; sim.zc = 30
%FILL%
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.stop_from_timeline = false; sim.stopframe = 20
sim.simoutput = "C:\\kyx\\tank\\Tank_####.ekv"
sim.use_activeBodySolverNode = true
sim.activeBodySolverNode = ab
A_StartSim sim
A_Wait()
sliderTime = 0
format "original0 % %\n" crate.pos.z crate.renderable
sliderTime = 20
format "original20 %\n" crate.pos.z
for i = 1 to getNumNamedSelSets() do format "set % %\n" (getNamedSelSetName i) (getNamedSelSetItemCount i)
c = getNodeByName "Crate_kyx_clone"
if c == undefined then format "clone none\n" else (
  format "layer %\n" c.layer
  format "keys %\n" (numKeys c.controller)
  sliderTime = 0
  format "start %\n" c.pos.z
  format "startx %\n" c.pos.x
  format "starty %\n" c.pos.y
  sliderTime = 2
  format "early %\n" c.pos.z
  format "earlyx %\n" c.pos.x
  format "earlyy %\n" c.pos.y
  sliderTime = 20
  format "end %\n" c.pos.z
  format "endx %\n" c.pos.x
  format "endy %\n" c.pos.y
  for f = 0 to 20 do (sliderTime = f; format "at% % % %\n" f c.pos.x c.pos.y c.pos.z)
)
)";

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), value);
  return text;
}

class ActiveBodiesScript : public ::testing::Test {
 protected:
  // The printed lines of a run by their first word ("start" -> "6.0").
  std::map<std::string, std::string> run(const std::string& name, int density, int solver, int mode,
                                         const std::string& mult = "1", const std::string& z = "6",
                                         const std::string& ground = "",
                                         const std::string& fill = "sim.initfill = true; sim.flevel = 50") {
    const fs::path drive = root / name;
    fs::create_directories(drive);
    const fs::path script = drive / "scene.ms";
    std::string text = replaced(kTankWithCrate, "%DENSITY%", std::to_string(density));
    text = replaced(text, "%SOLVER%", std::to_string(solver));
    text = replaced(text, "%MODE%", std::to_string(mode));
    text = replaced(text, "%MULT%", mult);
    text = replaced(text, "%Z%", z);
    text = replaced(text, "%GROUND%", ground);
    text = replaced(text, "%FILL%", fill);
    std::ofstream(script) << text;
    const HostScript::HostOutput r = HostScript::run(script, drive);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    std::map<std::string, std::string> out;
    for (const std::string& line : r.lines) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) out[line.substr(0, space)] += line.substr(space + 1);
    }
    return out;
  }

  static double number(const std::map<std::string, std::string>& out, const std::string& key) {
    auto it = out.find(key);
    return it == out.end() ? -1e9 : std::stod(it->second);
  }

  // The clone's place (x, y, z) at a frame.
  static std::array<double, 3> placeAt(const std::map<std::string, std::string>& out, int frame) {
    std::array<double, 3> at = {-1e9, -1e9, -1e9};
    auto it = out.find("at" + std::to_string(frame));
    if (it != out.end()) std::istringstream(it->second) >> at[0] >> at[1] >> at[2];
    return at;
  }

  HostScript::TempRoot scratch{"kyx-active-bodies"};
  const fs::path root = scratch.path;
};

// The clone's keys, counted by hand along the run of frames 0 to 20. With one step a frame, every step
// starts a frame and ends in that frame's export, so the run takes 21 steps, at frames 0 to 20, and stops
// after frame 20 is written. The step at frame 0 makes the clone, with its first key at frame 0; each later
// step, as the first of its frame, keys the clone where the steps before put it: frames 1 to 20. A key on
// every frame of the range, 21 (a range of 20 frames, 0 to 19, would give 20), and frame 20 shows the box
// where the liquid put it.
constexpr double kCloneKeys = 1 + 20;

// The box's height after two frames (1/15 s) under its weight and the liquid's buoyancy alone, which the
// drag of the still liquid hardly changes yet: from rest at z = 6 inches, with the acceleration
// a = (rho_liquid / rho_box - 1) g, g = 9.81 m/s^2, z = 6 + a t^2 / 2 / 0.0254 inches. The box of 4 inches
// weighs rho_box x 64 cubic inches, and buoyancy is the weight of the 64 cubic inches of liquid it displaces.
double heightAfterTwoFrames(double liquidDensity, double boxDensity) {
  const double a = (liquidDensity / boxDensity - 1.0) * 9.81;
  const double t = 2.0 / 30.0;
  return 6.0 + 0.5 * a * t * t / 0.0254;
}

// A box lighter than the liquid becomes a keyed clone with either solver; the user's box keeps its place and
// leaves the render to its clone. The clone floats up, pushed straight up at first (the liquid at rest
// presses it from all sides alike) and staying within the tank.
TEST_F(ActiveBodiesScript, ALightBoxBecomesAKeyedCloneWithEitherSolverAndFloatsUp) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto out = run("light" + std::to_string(solver), 300, solver, 0);
    EXPECT_EQ(out.count("original0") ? out.at("original0") : "", "6.0 false");
    EXPECT_EQ(number(out, "original20"), 6.0);
    EXPECT_EQ(out.count("set") ? out.at("set") : "", "AB_active_bodies_originals 1");
    EXPECT_EQ(out.count("layer") ? out.at("layer") : "", "AB_active_bodies");
    EXPECT_EQ(number(out, "keys"), kCloneKeys);
    EXPECT_EQ(number(out, "start"), 6.0);
    // 8.0 inches: risen 2 inches in two frames.
    EXPECT_NEAR(number(out, "early"), heightAfterTwoFrames(1000.0, 300.0), 0.1);
    EXPECT_NEAR(number(out, "earlyx"), 0.0, 0.05);
    EXPECT_NEAR(number(out, "earlyy"), 0.0, 0.05);
    // Above where its top started, and within the tank's 40 x 20 inches (x and y from the tank's middle),
    // less than its own width from where it started.
    EXPECT_GT(number(out, "end"), 10.0);
    EXPECT_LT(std::fabs(number(out, "endx")), 4.0);
    EXPECT_LT(std::fabs(number(out, "endy")), 4.0);
  }
}

TEST_F(ActiveBodiesScript, AHeavyBoxSinksWithEitherSolver) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto out = run("heavy" + std::to_string(solver), 3000, solver, 0);
    EXPECT_EQ(number(out, "keys"), kCloneKeys);
    // 5.43 inches: sunk 0.57 inches in two frames.
    EXPECT_NEAR(number(out, "early"), heightAfterTwoFrames(1000.0, 3000.0), 0.1);
    EXPECT_NEAR(number(out, "earlyx"), 0.0, 0.05);
    EXPECT_NEAR(number(out, "earlyy"), 0.0, 0.05);
    EXPECT_LT(number(out, "end"), number(out, "start"));
    EXPECT_EQ(number(out, "original20"), 6.0);
  }
}

// The multiplier scales the liquid's density: at 0.1 the liquid weighs 100 kg per cubic metre, and the box of
// 300 that floats up in water (the test above) sinks as the box of 3000 sinks in water.
TEST_F(ActiveBodiesScript, AThinnedLiquidLetsALightBoxSink) {
  const auto out = run("light-thin", 300, 0, 0, "0.1");
  EXPECT_EQ(number(out, "keys"), kCloneKeys);
  EXPECT_NEAR(number(out, "early"), heightAfterTwoFrames(100.0, 300.0), 0.1);
  EXPECT_LT(number(out, "end"), number(out, "start"));
}

// The box's waterline, worked by hand: the liquid's surface at half the tank's 30, z = 15; a box of density
// 300 in a liquid of 1000 floats with 0.3 of its 4 under the surface, a draught of 1.2, its bottom at 13.8
// (the 19.2 cubic units it displaces raise the 40 x 20 surface by 0.024). Placed there, the box stays afloat
// with either solver: it neither leaps out of the liquid nor sinks under it (its bottom stays within its
// draught of the waterline) and keeps its place across (within an eighth of its width).
TEST_F(ActiveBodiesScript, ALightBoxAtItsWaterlineStaysAfloatWithoutLeapingOrDrifting) {
  constexpr double kWaterline = 15.0 - 0.3 * 4.0;
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto out = run("afloat" + std::to_string(solver), 300, solver, 0, "1", "13.8");
    EXPECT_EQ(number(out, "keys"), kCloneKeys);
    for (int frame = 0; frame <= 20; ++frame) {
      SCOPED_TRACE(frame);
      const std::array<double, 3> at = placeAt(out, frame);
      EXPECT_NEAR(at[2], kWaterline, 0.3 * 4.0);
      EXPECT_NEAR(at[0], 0.0, 0.5);
      EXPECT_NEAR(at[1], 0.0, 0.5);
    }
  }
}

// The tank's walls hold the liquid only: the active bodies meet each other and the Active Bodies object's
// ground plane. A host plane at the tank's floor, z = 0, as the ground plane holds the heavy box: dropped
// with its bottom at z = h, it sinks at (1/3 - 1) g = -6.54 m/s^2 and reaches the floor after sqrt(2 h 0.0254
// / 6.54) s, 0.20 s from h = 5 and 0.24 s from h = 7.5, under 8 frames. With either solver no frame's key
// shows it under the plane (its bottom, where the clone's pivot lies, at z >= 0), and from frame 10 on it
// lies on the plane under where it started: still water pushes a body that sinks straight down alike from
// every side. The physics engine keeps the collision margin (0.04 by default) between box and plane and rests
// it there, the system's own solver on the plane itself, both within 0.1 of the tank's middle. The heights
// put its faces on voxel faces (6) and a half or a quarter of a voxel off them (5, 5.5, 7.5): from 5, 5.5
// and 7.5 the push on parts of its sides went missing as it sank, and it slid 0.5 to 4 inches across the
// floor; the own solver, meeting the plane one corner at a time, rocked it by up to a sixteenth of its width.
const char* const kFloorAsGround =
    "floor = Plane length:100 width:100 pos:[0,0,0]\nab.use_ground_plane = true\nab.ground_plane = floor";

TEST_F(ActiveBodiesScript, AHeavyBoxComesToRestOnTheGroundPlaneAtTheTanksFloor) {
  for (const char* height : {"5", "5.5", "6", "7.5"}) {
    for (int solver : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "from " << height << " with solver " << solver);
      const auto out = run("grounded" + std::to_string(solver) + "-" + height, 3000, solver, 0, "1", height,
                           kFloorAsGround);
      EXPECT_EQ(number(out, "keys"), kCloneKeys);
      EXPECT_NEAR(placeAt(out, 1)[2], std::stod(height) - 0.5 * 6.54 / (30.0 * 30.0) / 0.0254, 0.01);
      for (int frame = 0; frame <= 20; ++frame) {
        SCOPED_TRACE(frame);
        const std::array<double, 3> at = placeAt(out, frame);
        EXPECT_GE(at[2], -0.005);
        if (frame < 10) continue;
        EXPECT_NEAR(at[2], solver == 1 ? 0.04 : 0.0, 0.01);
        EXPECT_NEAR(at[0], 0.0, 0.1);
        EXPECT_NEAR(at[1], 0.0, 0.1);
      }
    }
  }
}

// The same tank left empty: the box falls under its weight alone, z = 6 - g t^2 / 2 / 0.0254 inches (6 -
// 0.215 at frame 1), and reaches the plane after sqrt(2 x 6 x 0.0254 / 9.81) = 0.18 s, under 6 frames. From
// frame 7 on it lies still on the plane, upright where it fell: the system's own solver sets it down on the
// plane itself without a hop, the physics engine at its collision margin of 0.04; no frame shows it under the
// plane.
TEST_F(ActiveBodiesScript, AHeavyBoxFallingInAnEmptyTankLiesStillOnTheGroundPlane) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto out = run("dry" + std::to_string(solver), 3000, solver, 0, "1", "6", kFloorAsGround,
                         "sim.initfill = false; sim.flevel = 0");
    EXPECT_EQ(number(out, "keys"), kCloneKeys);
    EXPECT_NEAR(placeAt(out, 1)[2], 6.0 - 0.5 * 9.81 / (30.0 * 30.0) / 0.0254, 0.01);
    const double rest = solver == 1 ? 0.04 : 0.0;
    for (int frame = 0; frame <= 20; ++frame) {
      SCOPED_TRACE(frame);
      const std::array<double, 3> at = placeAt(out, frame);
      EXPECT_GE(at[2], -0.005);
      if (frame < 7) continue;
      EXPECT_NEAR(at[2], rest, 0.005);
      EXPECT_NEAR(at[0], 0.0, 0.01);
      EXPECT_NEAR(at[1], 0.0, 0.01);
    }
  }
}

TEST_F(ActiveBodiesScript, ABoxListedInAnExcludeListGetsNoClone) {
  const auto out = run("excluded", 300, 1, 1);
  EXPECT_EQ(out.count("clone") ? out.at("clone") : "", "none");
  EXPECT_EQ(out.count("original0") ? out.at("original0") : "", "6.0 true");
}

}  // namespace
