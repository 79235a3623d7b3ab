// A static active body, set up by a script as a user sets it up and run through the headless host with the
// physics engine's solver: the body the user marks static stays where it is, and a body dropped onto it falls
// at g and comes to rest on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStaticFrames = 30;

// A 10 x 10 x 1 shelf, static, whose top is at z = 11, and a 2 x 2 x 2 crate whose bottom starts at z = 15,
// in an empty liquid grid of 16 x 16 x 20 cells of 1; every frame prints both clones' pivots (the middle of
// their bottom faces).
const char* const kShelfScene = R"(
shelf = Box length:10 width:10 height:1 pos:[0,0,10] name:"Shelf"
sp = kyxAddNodeProps shelf
sp.kyxfdObjStaticAB = true
crate = Box length:2 width:2 height:2 pos:[0,0,15] name:"Crate"
ab = ActiveBodies name:"AB"
ab.ab_solver = 1
ab.ielist = #(shelf, crate)
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 16; sim.yc = 16; sim.zc = 20
sim.stop_from_timeline = false; sim.stopframe = 30
sim.simoutput = "C:\\kyx\\tank\\Tank_####.ekv"
sim.use_activeBodySolverNode = true
sim.activeBodySolverNode = ab
A_StartSim sim
A_Wait()
s = getNodeByName "Shelf_kyx_clone"
c = getNodeByName "Crate_kyx_clone"
for f = 0 to 30 do (sliderTime = f; format "at % % % % % % %\n" f s.pos.x s.pos.y s.pos.z c.pos.x c.pos.y c.pos.z)
)";

struct ShelfPose {
  double shelf[3];
  double crate[3];
};

// The scene's units are inches: g is 9.81 / 0.0254 units per second squared; 30 frames a second.
constexpr double kGravity = 9.81 / 0.0254;

TEST(StaticActiveBodyScript, AStaticShelfStaysWhereItIsAndACrateLandsOnIt) {
  HostScript::TempRoot root("kyx-static-body");
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "shelf", kShelfScene);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.front());
  std::map<int, ShelfPose> poses;
  for (const std::string& line : r.lines) {
    int f = -1;
    ShelfPose p{};
    if (std::sscanf(line.c_str(), "at %d %lf %lf %lf %lf %lf %lf", &f, &p.shelf[0], &p.shelf[1], &p.shelf[2],
                    &p.crate[0], &p.crate[1], &p.crate[2]) == 7)
      poses[f] = p;
  }
  ASSERT_EQ(poses.size(), size_t(kStaticFrames + 1));
  for (const auto& [f, p] : poses) {
    EXPECT_NEAR(p.shelf[0], 0.0, 1e-4) << f;
    EXPECT_NEAR(p.shelf[1], 0.0, 1e-4) << f;
    EXPECT_NEAR(p.shelf[2], 10.0, 1e-4) << f;
    // The crate never sinks into the shelf, whose top is at 11.
    EXPECT_GT(p.crate[2], 11.0 - 0.05) << f;
  }
  // Free fall until it reaches the shelf: 4 units take sqrt(8 / g) = 0.144 s, over 4 frames.
  for (int f = 1; f <= 3; ++f) {
    const double t = f / 30.0;
    EXPECT_NEAR(poses[f].crate[2], 15.0 - 0.5 * kGravity * t * t, 0.05) << f;
  }
  // At rest on the shelf, within the engine's collision margin, from frame 10 on.
  for (int f = 10; f <= kStaticFrames; ++f) {
    EXPECT_NEAR(poses[f].crate[2], 11.0, 0.15) << f;
    EXPECT_NEAR(poses[f].crate[2], poses[kStaticFrames].crate[2], 0.01) << f;
  }
}

}  // namespace
