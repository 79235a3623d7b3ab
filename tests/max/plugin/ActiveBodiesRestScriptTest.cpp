// Active bodies over long runs, set up by a script as a user sets them up and run through the headless host
// for 90 frames (three seconds): a body the liquid holds up neither gains energy nor leaves its waterline,
// and a body on the ground plane lies still where it landed. Each run takes about 4 s, a suite of eight.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRestFrames = 90;

// The tank of examples/tank.ms (40 x 20 x 30 cells of 1, the grid on the simulator's node, z from 0 to 30)
// with a box of the given size whose pivot, the middle of its bottom face, stands at (%X%, %Y%, %Z%). Every
// frame prints the clone's pivot and its local z axis.
const char* const kRestScene = R"(
crate = Box length:%SIZE% width:%SIZE% height:%SIZE% pos:[%X%,%Y%,%Z%] name:"Crate"
props = kyxAddNodeProps crate
props.kyxfdObjDens = %DENSITY%
ab = ActiveBodies name:"AB"
ab.ab_solver = %SOLVER%
ab.ielist = #(crate)
%GROUND%
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 40; sim.yc = 20; sim.zc = 30
%FILL%
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.stop_from_timeline = false; sim.stopframe = %FRAMES%
sim.simoutput = "C:\\kyx\\tank\\Tank_####.ekv"
sim.use_activeBodySolverNode = true
sim.activeBodySolverNode = ab
A_StartSim sim
A_Wait()
c = getNodeByName "Crate_kyx_clone"
if c != undefined do (
  for f = 0 to %FRAMES% do (sliderTime = f; format "at% % % % % % %\n" f c.pos.x c.pos.y c.pos.z c.dir.x c.dir.y c.dir.z)
)
)";

std::string restSceneWith(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), value);
  return text;
}

// The clone at one frame: its pivot and its local z axis.
struct RestPose {
  std::array<double, 3> pivot = {-1e9, -1e9, -1e9};
  std::array<double, 3> up = {0.0, 0.0, 0.0};
};

struct RestRun {
  int solver;
  std::string size, density, x, y, z, ground, fill;
  int frames = kRestFrames;
};

class ActiveBodiesRestScript : public ::testing::Test {
 protected:
  std::map<int, RestPose> run(const std::string& name, const RestRun& s) {
    const fs::path drive = root / name;
    fs::create_directories(drive);
    const fs::path script = drive / "scene.ms";
    std::string text = restSceneWith(kRestScene, "%SOLVER%", std::to_string(s.solver));
    text = restSceneWith(text, "%SIZE%", s.size);
    text = restSceneWith(text, "%DENSITY%", s.density);
    text = restSceneWith(text, "%X%", s.x);
    text = restSceneWith(text, "%Y%", s.y);
    text = restSceneWith(text, "%Z%", s.z);
    text = restSceneWith(text, "%GROUND%", s.ground);
    text = restSceneWith(text, "%FILL%", s.fill);
    text = restSceneWith(text, "%FRAMES%", std::to_string(s.frames));
    std::ofstream(script) << text;
    const HostScript::HostOutput r = HostScript::run(script, drive);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    std::map<int, RestPose> poses;
    for (const std::string& line : r.lines) {
      if (line.rfind("at", 0) != 0) continue;
      std::istringstream in(line.substr(2));
      int frame = -1;
      RestPose p;
      if (in >> frame >> p.pivot[0] >> p.pivot[1] >> p.pivot[2] >> p.up[0] >> p.up[1] >> p.up[2])
        poses[frame] = p;
    }
    EXPECT_EQ(poses.size(), size_t(s.frames + 1));
    return poses;
  }

  HostScript::TempRoot scratch{"kyx-active-bodies-rest"};
  const fs::path root = scratch.path;
};

const char* const kRestHalfFull = "sim.initfill = true; sim.flevel = 50";
const char* const kRestEmpty = "sim.initfill = false; sim.flevel = 0";
const char* const kRestGroundAtFloor =
    "floor = Plane length:100 width:100 pos:[0,0,0]\nab.use_ground_plane = true\nab.ground_plane = floor";

// A 4 x 4 x 4 box of density 300 placed at its waterline: the liquid's surface at half the tank's 30, z = 15,
// and 0.3 of the box under it, its bottom at 13.8 and its centre at 15.8. Held by a push measured where each
// step starts, it used to bob ever higher, out of the tank by frame 60. A cube this light floats upright
// only on a knife's edge (its centre of mass 2 over its bottom, its metacentre 0.6 + 4^2 / (12 x 1.2) = 1.71)
// and may roll onto an edge, where its centre stands 0.16 lower: the centre's height, not the pivot's, is
// what the liquid holds. From frame 30 on it stays within 0.5 of its waterline height with either solver,
// and at frame 90 it has come to rest: its centre moves by less than 0.1 units/s between the last two frames
// (the slow start of its roll off the knife's edge is all that is left). With the push on its faces read
// midway between the surface samples, half a cell apart, its buoyancy stepped by the weight of half a cell
// of liquid (1.3 N for its 4 x 4 bottom): it heaved across the step by an eighth of a unit at up to 3
// units/s, and rolled and drifted at about a unit a second.
TEST_F(ActiveBodiesRestScript, AFloatingBoxKeepsToItsWaterlineAndComesToRestWithEitherSolver) {
  constexpr double kCentreAtRest = 15.0 - 0.3 * 4.0 + 2.0;
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto poses =
        run("afloat" + std::to_string(solver), {solver, "4", "300", "0", "0", "13.8", "", kRestHalfFull});
    for (const auto& [frame, pose] : poses) {
      if (frame < 30) continue;
      SCOPED_TRACE(frame);
      EXPECT_NEAR(pose.pivot[2] + 2.0 * pose.up[2], kCentreAtRest, 0.5);
    }
    ASSERT_TRUE(poses.count(kRestFrames - 1) && poses.count(kRestFrames));
    const RestPose& before = poses.at(kRestFrames - 1);
    const RestPose& last = poses.at(kRestFrames);
    double moved = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = (last.pivot[a] + 2.0 * last.up[a]) - (before.pivot[a] + 2.0 * before.up[a]);
      moved += d * d;
    }
    // 30 frames a second.
    EXPECT_LT(std::sqrt(moved) * 30.0, 0.1);
  }
}

// The 4 x 4 x 4 box of density 300 dropped into the pool from z = 20 (its bottom 5 over the surface): it
// hits the liquid after sqrt(2 x 5 x 0.0254 / 9.81) x 30 = 4.8 frames at sqrt(2 x 9.81 x 5 / 0.0254) = 62
// units/s, dives and comes back up. From frame 45 (a second and a half) on its centre of mass lies within 0.5
// of where the liquid holds it, 15.8 (its centre's height whether it floats upright or, as a cube this light
// may, tipped onto an edge, 0.16 lower). It stays in the tank all along, its centre more than its half width
// (2) inside the walls at x = +-20 and y = +-10: neither solver meets the walls, only the liquid keeps it
// there. While the liquid it moved took none of its momentum, it left the pool through the floor or the side,
// or tumbled and drifted at 27 units/s.
TEST_F(ActiveBodiesRestScript, ABoxDroppedIntoThePoolEndsAtItsDraughtWithEitherSolver) {
  constexpr double kCentreAtRest = 15.0 - 0.3 * 4.0 + 2.0;
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto poses =
        run("dropped" + std::to_string(solver), {solver, "4", "300", "0", "0", "20", "", kRestHalfFull});
    for (const auto& [frame, pose] : poses) {
      SCOPED_TRACE(frame);
      double centre[3];
      for (int a = 0; a < 3; ++a) centre[a] = pose.pivot[a] + 2.0 * pose.up[a];
      EXPECT_LT(std::fabs(centre[0]), 20.0 - 2.0);
      EXPECT_LT(std::fabs(centre[1]), 10.0 - 2.0);
      if (frame >= 45) {
        EXPECT_NEAR(centre[2], kCentreAtRest, 0.5);
      }
    }
  }
}

// A 3 x 3 x 3 box of density 2000 dropped from z = 6 at (0.3, 0.2) in the empty tank onto the ground plane
// at its floor. It falls for sqrt(2 x 6 x 0.0254 / 9.81) = 0.18 s and lands by frame 6; from frame 10 on it
// lies where it landed, upright: its pivot within 0.05 of its place at frame 10 (a box tipped onto an edge
// lifts its bottom's middle by up to 1.5), its z axis straight up. Off the lattice, its centre of mass as the
// liquid measures it lies off its bottom's middle, and the own solver used to push it up at that middle:
// each step turned it, and it crept away and tipped over.
TEST_F(ActiveBodiesRestScript, ABoxLandedOffCentreOnTheGroundPlaneLiesStillWithEitherSolver) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto poses = run("dry" + std::to_string(solver),
                           {solver, "3", "2000", "0.3", "0.2", "6", kRestGroundAtFloor, kRestEmpty});
    ASSERT_TRUE(poses.count(10));
    const RestPose landed = poses.at(10);
    EXPECT_NEAR(landed.pivot[0], 0.3, 0.05);
    EXPECT_NEAR(landed.pivot[1], 0.2, 0.05);
    EXPECT_NEAR(landed.pivot[2], 0.0, 0.05);
    for (const auto& [frame, pose] : poses) {
      if (frame < 10) continue;
      SCOPED_TRACE(frame);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(pose.pivot[a], landed.pivot[a], 0.05);
      EXPECT_GT(pose.up[2], 0.999);
    }
  }
}

// A 4 x 4 x 4 box of density 3000 let go at z = 6 in the half-full tank sinks onto the ground plane at the
// tank's floor (by frame 7, the test of the short runs) and stays there for the three seconds, upright,
// within 0.05 of the tank's middle: the physics engine rests it at its collision margin, 0.04, the own solver
// on the plane. The pressure under its bottom used to vanish as it reached the floor, and the own solver's
// impulses at one corner at a time spun it: it tipped over and was carried off, 40 inches by frame 90; later
// they still rocked it by up to 8 degrees.
TEST_F(ActiveBodiesRestScript, AHeavyBoxStaysOnTheGroundPlaneUnderTheLiquidWithEitherSolver) {
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const auto poses = run("sunk" + std::to_string(solver),
                           {solver, "4", "3000", "0", "0", "6", kRestGroundAtFloor, kRestHalfFull});
    for (const auto& [frame, pose] : poses) {
      if (frame < 10) continue;
      SCOPED_TRACE(frame);
      EXPECT_NEAR(pose.pivot[0], 0.0, 0.05);
      EXPECT_NEAR(pose.pivot[1], 0.0, 0.05);
      EXPECT_NEAR(pose.pivot[2], solver == 1 ? 0.04 : 0.0, 0.01);
      EXPECT_GT(pose.up[2], 0.999);
    }
  }
}

// The heavy box of density 3000 let go at z = 6 off the tank's middle, at (3, 1), on the ground plane at the
// tank's floor, run for eight seconds, every frame the run wrote read back. It sinks straight down and lands
// by frame 10 under where it started; from then on it lies there, upright, and moves slower than 0.1 units/s
// between any two frames with either solver: the liquid around it (the box's weight less its buoyancy is
// 2/3 of its weight, and the ground friction of 0.05 holds it against a sideways push of up to 1/30 of its
// weight) pushes it nowhere. The liquid keeps every particle in every frame: the water under the landing
// box runs out at its sides, and the water beside it stays. The own solver met the floor one corner at a
// time, each at its moment of impact, and kept the box rocking; with the liquid's push on a side read as
// nothing where the liquid around it was thinned, it hopped, tipped and left the tank at frame 160, at 70
// units/s by frame 240. Pushed on into the floor, the 30 particles under the landing box were lost, and
// liquid in the voxels that the box's faces cut through their middles (counted solid, x = 21 and y = 9 here)
// died there, 6 particles by frame 240.
TEST_F(ActiveBodiesRestScript, AHeavyBoxOffTheMiddleLiesStillOnTheFloorForEightSecondsWithEitherSolver) {
  constexpr int kFrames = 240;
  for (int solver : {0, 1}) {
    SCOPED_TRACE(solver);
    const std::string name = "heavy" + std::to_string(solver);
    const auto poses =
        run(name, {solver, "4", "3000", "3", "1", "6", kRestGroundAtFloor, kRestHalfFull, kFrames});
    ASSERT_TRUE(poses.count(10));
    const RestPose landed = poses.at(10);
    EXPECT_NEAR(landed.pivot[0], 3.0, 0.05);
    EXPECT_NEAR(landed.pivot[1], 1.0, 0.05);
    EXPECT_NEAR(landed.pivot[2], solver == 1 ? 0.04 : 0.0, 0.01);
    for (int frame = 11; frame <= kFrames; ++frame) {
      SCOPED_TRACE(frame);
      ASSERT_TRUE(poses.count(frame) && poses.count(frame - 1));
      const RestPose& pose = poses.at(frame);
      const RestPose& before = poses.at(frame - 1);
      double moved = 0.0;
      for (int a = 0; a < 3; ++a)
        moved += (pose.pivot[a] - before.pivot[a]) * (pose.pivot[a] - before.pivot[a]);
      EXPECT_LT(std::sqrt(moved) * 30.0, 0.1);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(pose.pivot[a], landed.pivot[a], 0.05);
      EXPECT_GT(pose.up[2], 0.999);
    }
    const fs::path folder = root / name / "kyx" / "tank";
    const auto start = CacheFrameMeasures::measureParticles(HostScript::frameFile(folder, "Tank", 0), "Liquid");
    ASSERT_TRUE(start.found);
    for (int frame = 1; frame <= kFrames; ++frame) {
      const auto m = CacheFrameMeasures::measureParticles(HostScript::frameFile(folder, "Tank", frame), "Liquid");
      ASSERT_TRUE(m.found) << "frame " << frame;
      EXPECT_EQ(m.count, start.count) << "frame " << frame;
    }
  }
}

}  // namespace
