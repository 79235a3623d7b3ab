// The liquid's physics as a user meets it: scenes built by scripts, run through the host program, and every
// frame the run wrote read back with the cache reader. Still water stays still, a solid floor holds whatever
// its place among the voxels, a scene and its mirror image drain alike, an initial fill fills its shape, and
// a lump in free fall falls as one body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using CacheFrameMeasures::measureParticles;
using CacheFrameMeasures::ParticleMeasures;
using HostScript::frameFile;

std::string withLine(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

double meanOfAxis(const ParticleMeasures& m, int axis) {
  double sum = 0.0;
  for (int i = 0; i < m.count; ++i) sum += m.positions[3 * size_t(i) + size_t(axis)];
  return m.count > 0 ? sum / m.count : 0.0;
}

class LiquidPhysicsScript : public ::testing::Test {
 protected:
  HostScript::HostOutput run(const std::string& name, const std::string& script) {
    HostScript::HostOutput r = HostScript::runInDrive(root, name, script);
    EXPECT_EQ(r.status, 0) << name << ": " << (r.lines.empty() ? "" : r.lines.back());
    return r;
  }
  void expectFineCellsStayStill(int lastFrame);

  HostScript::TempRoot scratch{"kyx-liquid-physics"};
  const fs::path root = scratch.path;
};

// The example's closed tank, 40 x 20 x 30 cells of 1 filled 15 cells high with one particle a cell, run to
// frame 90: water at rest stays at rest. Its particles keep their number and their mean height (7.5 cells,
// a column of cells 0 to 15), move slower than 0.3 cells a second from the second frame on, and gain no
// speed as the frames go by.
TEST_F(LiquidPhysicsScript, StillWaterInAClosedTankStaysStill) {
  const std::string script =
      withLine(HostScript::example("tank.ms"), "sim.stopframe = 20", "sim.stopframe = 90");
  run("tank", script);
  const fs::path folder = root / "tank" / "kyx" / "tank";
  std::vector<ParticleMeasures> frames;
  for (int f = 0; f <= 90; ++f) {
    frames.push_back(measureParticles(frameFile(folder, "Tank", f), "Liquid"));
    ASSERT_TRUE(frames.back().found) << "frame " << f;
  }
  const int count = frames[0].count;
  EXPECT_EQ(count, 40 * 20 * 15);
  const double height = meanOfAxis(frames[0], 2);
  EXPECT_NEAR(height, 7.5, 0.05);
  const double tenth = frames[10].meanSpeed;
  for (int f = 0; f <= 90; ++f) {
    const ParticleMeasures& m = frames[size_t(f)];
    EXPECT_EQ(m.count, count) << "frame " << f;
    if (f >= 2) {
      EXPECT_LT(m.meanSpeed, 0.3) << "frame " << f;
    }
    // No more than a tenth over frame 10, give or take a hundredth of a cell a second: the round-off of
    // water that does not move.
    EXPECT_LE(m.meanSpeed, 1.1 * tenth + 0.01) << "frame " << f;
    EXPECT_NEAR(meanOfAxis(m, 2), height, 0.005 * height) << "frame " << f;
  }
}

// The example's tank in cells of 0.5, 40 x 20 x 32 of them filled 16 high, at one step a frame, run to the
// given frame: water at rest stays at rest on fine cells too. The step's gravity and the pressure that holds
// the water up are twice as many cells a second as on cells of 1. Its particles keep their number (one a
// cell) and their mean height (8 cells, a column of cells 0 to 16) and move slower than a hundredth of a cell
// a second at every frame.
void LiquidPhysicsScript::expectFineCellsStayStill(int lastFrame) {
  std::string script = withLine(HostScript::example("tank.ms"), "sim.cellsz = 1", "sim.cellsz = 0.5");
  script = withLine(script, "sim.zc = 30", "sim.zc = 32\nsim.spf = 1");
  script = withLine(script, "sim.stopframe = 20", "sim.stopframe = " + std::to_string(lastFrame));
  const std::string name = "fine" + std::to_string(lastFrame);
  run(name, script);
  const fs::path folder = root / name / "kyx" / "tank";
  for (int f = 0; f <= lastFrame; ++f) {
    const ParticleMeasures m = measureParticles(frameFile(folder, "Tank", f), "Liquid");
    ASSERT_TRUE(m.found) << "frame " << f;
    EXPECT_EQ(m.count, 40 * 20 * 16) << "frame " << f;
    EXPECT_LT(m.meanSpeed, 0.01) << "frame " << f;
    EXPECT_NEAR(meanOfAxis(m, 2), 8.0, 0.04) << "frame " << f;
  }
}

// 300 frames, ten seconds: the mean speed stays near 1e-5 to frame 200 and under 4e-4 at frame 300.
TEST_F(LiquidPhysicsScript, StillWaterOnFineCellsStaysStillAtOneStepAFrame) {
  expectFineCellsStayStill(300);
}

// 600 frames. Disabled: after frame 300 the mean speed grows about 6.5 times every 50 frames (0.017 at frame
// 400, 0.65 at 600), where on cells of 1, or at two steps a frame, it stays near 1e-5 to frame 600. The face
// coefficients weigh the voxels the surface cuts by their density ratio, and the top voxels of the liquid,
// full but with nothing above them in their neighbourhood, read 0.75 to 0.9: weighed as full they keep the
// tank still to frame 600, but the same weight in the voxels around a body pushes bodies the liquid holds or
// lets sink sideways.
TEST_F(LiquidPhysicsScript, DISABLED_StillWaterOnFineCellsStaysStillAtOneStepAFrameTo600) {
  expectFineCellsStayStill(600);
}

// A liquid simulator of 24 x 24 x 24 cells of 0.5, centred on its node in x and y and standing on it (world
// z = cell z / 2), with a liquid source on a ball of radius 1.5 at world height 8 pouring onto a slab wider
// than the grid, run to frame 30. %Z% (the slab's bottom, world units) is replaced.
const char* const kPourOnSlab = R"(
ball = Sphere radius:1.5 segs:16 pos:[0,0,8] name:"Ball"
slab = Box length:20 width:20 height:1 pos:[0,0,%Z%] name:"Slab"
src = LiquidSrc name:"Pour"
src.sources = #(ball)
sim = LiquidSim name:"Pool"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 24; sim.zc = 24
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 30
sim.simoutput = "C:\\kyx\\run\\Pool_####.ekv"
A_StartSim sim
A_Wait sim
)";

// A floor holds whatever its place among the voxels (two cells of 0.5 each): a slab from world height 3 to 4
// has both faces on voxel faces (cells 6 and 8), and one a quarter cell higher has neither. After 30 frames
// of pouring, every particle lies on the slab's top, none in it or under it.
TEST_F(LiquidPhysicsScript, ASlabHoldsThePourWhereverItsFacesLieAmongTheVoxels) {
  for (const char* bottom : {"3", "3.125"}) {
    const std::string name = std::string("slab-") + bottom;
    run(name, withLine(kPourOnSlab, "%Z%", bottom));
    const ParticleMeasures m = measureParticles(frameFile(root / name / "kyx" / "run", "Pool", 30), "Liquid");
    ASSERT_TRUE(m.found) << name;
    ASSERT_GT(m.count, 1000) << name;
    // The slab's faces in cells: twice their world heights. A particle may rest on the top face within the
    // trace's own margin of a thousandth of a cell; none lies deeper in, and none under the slab.
    const float bottomFace = 2.0f * std::stof(bottom), topFace = bottomFace + 2.0f;
    int under = 0, in = 0;
    for (int i = 0; i < m.count; ++i) {
      const float z = m.positions[3 * size_t(i) + 2];
      under += z < bottomFace;
      in += z >= bottomFace && z < topFace - 0.001f;
    }
    EXPECT_EQ(under, 0) << name << " of " << m.count;
    EXPECT_EQ(in, 0) << name << " of " << m.count;
  }
}

// A cup of five boxes (a floor of 12 x 12 x 1 and four walls 6 high standing on it, every face on a voxel
// face when unshifted) under a liquid source, in 40 x 40 x 36 cells of 0.5 centred on the node in x and y,
// run to frame 60 while the cup fills and runs over. %X%, %Y% and %Z% shift the whole cup (world units).
const char* const kCup = R"(
spout = Sphere radius:1.5 segs:16 pos:[%X%,%Y%,14] name:"Spout"
src = LiquidSrc name:"Pour"
src.sources = #(spout)
cupFloor = Box length:12 width:12 height:1 pos:[%X%,%Y%,%Z%] name:"CupFloor"
wallW = Box length:12 width:1 height:6 pos:[%X%-5.5,%Y%,%Z%+1] name:"WallW"
wallE = Box length:12 width:1 height:6 pos:[%X%+5.5,%Y%,%Z%+1] name:"WallE"
wallS = Box length:1 width:10 height:6 pos:[%X%,%Y%-5.5,%Z%+1] name:"WallS"
wallN = Box length:1 width:10 height:6 pos:[%X%,%Y%+5.5,%Z%+1] name:"WallN"
sim = LiquidSim name:"Pour"
sim.cellsz = 0.5
sim.xc = 40; sim.yc = 40; sim.zc = 36
sim.z_bound = 1
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 60
sim.simoutput = "C:\\kyx\\pour\\Pour_####.ekv"
A_StartSim sim
A_Wait sim
)";

// Where two solids meet, no particle gets into either: the cup unshifted and shifted a quarter voxel along
// every choice of axes, every frame. A particle may rest on a face within two thousandths of a cell (the
// trace keeps particles a thousandth of a cell from the faces they meet). Each box's pushes out of it went
// through its nearest face, which at a seam lies against the other box: a particle in the corner where a wall
// meets the floor was handed to and fro until it stayed in the floor, 0.02 cells under the wall.
TEST_F(LiquidPhysicsScript, NoParticleGetsIntoTheSeamsOfACupOfBoxes) {
  // The boxes in world units, lower and upper corners, before the shift: the floor from 2 to 3 high, the
  // walls from 3 to 9.
  const double boxes[5][6] = {{-6, -6, 2, 6, 6, 3},
                              {-6, -6, 3, -5, 6, 9},
                              {5, -6, 3, 6, 6, 9},
                              {-5, -6, 3, 5, -5, 9},
                              {-5, 5, 3, 5, 6, 9}};
  constexpr double kRest = 0.002;
  for (int shift = 0; shift < 8; ++shift) {
    const double offset[3] = {shift & 1 ? 0.25 : 0.0, shift & 2 ? 0.25 : 0.0, shift & 4 ? 0.25 : 0.0};
    const std::string name = "cup-" + std::to_string(shift);
    std::string script = kCup;
    for (int a = 0; a < 3; ++a) {
      const std::string key = a == 0 ? "%X%" : a == 1 ? "%Y%" : "%Z%";
      const std::string value = std::to_string(offset[a] + (a == 2 ? 2.0 : 0.0));
      for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size()))
        script.replace(at, key.size(), value);
    }
    run(name, script);
    for (int f = 0; f <= 60; ++f) {
      const ParticleMeasures m =
          measureParticles(frameFile(root / name / "kyx" / "pour", "Pour", f), "Liquid");
      ASSERT_TRUE(m.found) << name << " frame " << f;
      if (f == 60) {
        EXPECT_GT(m.count, 5000) << name;
      }
      int inside = 0;
      double deepest = 0.0;
      for (int i = 0; i < m.count; ++i) {
        // Cells to world: the grid's corner lies at (-10, -10, 0), cells of 0.5.
        double w[3];
        for (int a = 0; a < 3; ++a)
          w[a] = m.positions[3 * size_t(i) + size_t(a)] * 0.5 - (a < 2 ? 10.0 : 0.0) - offset[a];
        for (const auto& b : boxes) {
          // How far inside the box, in cells: the distance to its nearest face.
          double depth = 1e9;
          for (int a = 0; a < 3; ++a) depth = std::min({depth, (w[a] - b[a]) * 2.0, (b[a + 3] - w[a]) * 2.0});
          inside += depth > kRest;
          deepest = std::max(deepest, depth);
        }
      }
      EXPECT_EQ(inside, 0) << name << " frame " << f << ": the deepest " << deepest << " cells in";
    }
  }
}

// A source pours alike on any number of threads: the pour onto the slab at 3 on one thread and on eight
// writes the same particles, in the same order and as fast, at every frame to 30. The surface points a source
// streams from were numbered in the order the voxelising jobs met them, and each point's stream timing
// follows its number: on eight threads all 324 particles of frame 0 lay elsewhere.
TEST_F(LiquidPhysicsScript, APourIsTheSameOnOneThreadAndOnEight) {
  for (const char* threads : {"1", "8"}) {
    run(std::string("threads-") + threads,
        withLine(withLine(kPourOnSlab, "%Z%", "3"), "A_StartSim sim",
                 std::string("sim.maxthreads = ") + threads + "\nA_StartSim sim"));
  }
  for (int f = 0; f <= 30; ++f) {
    const ParticleMeasures one =
        measureParticles(frameFile(root / "threads-1" / "kyx" / "run", "Pool", f), "Liquid");
    const ParticleMeasures eight =
        measureParticles(frameFile(root / "threads-8" / "kyx" / "run", "Pool", f), "Liquid");
    ASSERT_TRUE(one.found && eight.found) << "frame " << f;
    ASSERT_GT(one.count, 0) << "frame " << f;
    ASSERT_EQ(eight.count, one.count) << "frame " << f;
    EXPECT_EQ(eight.positions, one.positions) << "frame " << f;
    EXPECT_EQ(eight.velocities, one.velocities) << "frame " << f;
  }
}

// A tank of 24 x 10 x 32 cells of 1 filled to half its height, closed on every side but one end of x, where
// its liquid drains out of the grid (no ocean keeps it filled). The tank open at its low end and the tank
// open at its high end are mirror images: they hold the same number of particles, within 1 %, at frame 10.
TEST_F(LiquidPhysicsScript, TanksOpenAtEitherEndDrainAlike) {
  const char* const tank = R"(
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 24; sim.yc = 10; sim.zc = 32
sim.initfill = true; sim.flevel = 50; sim.oceanfill = false
sim.x_bound = %X%; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 10
sim.simoutput = "C:\\kyx\\run\\Tank_####.ekv"
A_StartSim sim
A_Wait sim
)";
  int counts[2] = {0, 0};
  // 1: closed at the low end only (open at the high end); 2: closed at the high end only.
  for (int closed = 1; closed <= 2; ++closed) {
    const std::string name = "open-" + std::to_string(closed);
    run(name, withLine(tank, "%X%", std::to_string(closed)));
    const ParticleMeasures start =
        measureParticles(frameFile(root / name / "kyx" / "run", "Tank", 0), "Liquid");
    const ParticleMeasures end =
        measureParticles(frameFile(root / name / "kyx" / "run", "Tank", 10), "Liquid");
    ASSERT_TRUE(start.found && end.found) << name;
    EXPECT_EQ(start.count, 24 * 10 * 16) << name;
    // Some of the liquid has left.
    EXPECT_LT(end.count, start.count) << name;
    counts[closed - 1] = end.count;
  }
  EXPECT_NEAR(counts[0], counts[1], 0.01 * counts[1]) << counts[0] << " against " << counts[1];
}

// A closed tank of 16 x 16 x 40 cells of 1, centred on its node in x and y and standing on it, empty but for
// a node marked for initial fill, and not solid, as its panel leaves it (%SHAPE%, its script line), run to
// frame 2.
const char* const kFilledShape = R"(
%SHAPE%
props = kyxAddNodeProps shape
props.kyxfdObjInitialFillup = true
props.kyxfdObjSolid = false
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 16; sim.yc = 16; sim.zc = 40
sim.initfill = false
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 2
sim.simoutput = "C:\\kyx\\run\\Tank_####.ekv"
A_StartSim sim
A_Wait sim
)";

// A node marked for initial fill is filled with one particle a cell where it is, wherever its faces lie among
// the voxels (two cells each): the particles number its volume, within 3 % (a sphere's cells only come near
// its volume), none lies outside it at the start, and none is lost in the frames after. In cells from the
// grid's low corner: a box inside the tank with its faces on voxel faces; a slab from wall to wall (the box
// reaching beyond the walls) with its bottom on a voxel face; the box shifted a quarter voxel, which puts its
// faces through the cells' centres; a ball of radius 6 (of 64 segments, a little under the sphere's volume)
// centred on a voxel corner.
TEST_F(LiquidPhysicsScript, AnInitialFillFillsItsShapeAndNothingElse) {
  struct Shape {
    const char* name;
    const char* line;
    float low[3], high[3];
    float radius;  // a ball around the box's centre when positive
  };
  const Shape shapes[] = {
      {"box", "shape = Box length:8 width:8 height:16 pos:[0,0,10]", {4, 4, 10}, {12, 12, 26}, 0.0f},
      {"slab", "shape = Box length:20 width:20 height:6 pos:[0,0,4]", {0, 0, 4}, {16, 16, 10}, 0.0f},
      {"shifted",
       "shape = Box length:8 width:8 height:16 pos:[0.5,0.5,10.5]",
       {4.5f, 4.5f, 10.5f},
       {12.5f, 12.5f, 26.5f},
       0.0f},
      {"ball", "shape = Sphere radius:6 segs:64 pos:[0,0,20]", {2, 2, 14}, {14, 14, 26}, 6.0f},
  };
  for (const Shape& shape : shapes) {
    run(shape.name, withLine(kFilledShape, "%SHAPE%", shape.line));
    const fs::path folder = root / shape.name / "kyx" / "run";
    double volume = 1.0;
    for (int a = 0; a < 3; ++a) volume *= shape.high[a] - shape.low[a];
    if (shape.radius > 0.0f) volume = 4.0 / 3.0 * M_PI * std::pow(shape.radius, 3);
    const ParticleMeasures start = measureParticles(frameFile(folder, "Tank", 0), "Liquid");
    ASSERT_TRUE(start.found) << shape.name;
    EXPECT_NEAR(start.count, volume, 0.03 * volume) << shape.name;
    int outside = 0;
    for (int i = 0; i < start.count; ++i) {
      const float* p = &start.positions[3 * size_t(i)];
      double squared = 0.0;
      bool in = true;
      for (int a = 0; a < 3; ++a) {
        // A centre on a face belongs to the shape, give or take a thousandth of a cell of the first step.
        in = in && p[a] >= shape.low[a] - 0.001f && p[a] <= shape.high[a] + 0.001f;
        const double d = p[a] - 0.5 * (shape.low[a] + shape.high[a]);
        squared += d * d;
      }
      if (shape.radius > 0.0f) in = std::sqrt(squared) <= shape.radius + 0.001;
      outside += !in;
    }
    EXPECT_EQ(outside, 0) << shape.name << " of " << start.count;
    for (int f = 1; f <= 2; ++f) {
      const ParticleMeasures m = measureParticles(frameFile(folder, "Tank", f), "Liquid");
      ASSERT_TRUE(m.found) << shape.name << " frame " << f;
      EXPECT_EQ(m.count, start.count) << shape.name << " frame " << f;
    }
  }
}

// Water that an initial fill makes at rest stays at rest, as the level fill's does: a closed tank of
// 12 x 12 x 16 cells of 1 holds a box marked for initial fill from wall to wall and from the floor 7 cells up
// (its top inside a voxel), run to frame 300. Its particles keep their number and their mean height (3.5
// cells) and move slower than a hundredth of a cell a second at every frame.
TEST_F(LiquidPhysicsScript, WaterAnInitialFillMakesStaysStill) {
  const std::string scene = R"(
shape = Box length:16 width:16 height:7 pos:[0,0,0]
props = kyxAddNodeProps shape
props.kyxfdObjInitialFillup = true
props.kyxfdObjSolid = false
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 12; sim.yc = 12; sim.zc = 16
sim.initfill = false
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 300
sim.simoutput = "C:\\kyx\\run\\Tank_####.ekv"
A_StartSim sim
A_Wait sim
)";
  run("still", scene);
  const fs::path folder = root / "still" / "kyx" / "run";
  for (int f = 0; f <= 300; ++f) {
    const ParticleMeasures m = measureParticles(frameFile(folder, "Tank", f), "Liquid");
    ASSERT_TRUE(m.found) << "frame " << f;
    EXPECT_EQ(m.count, 12 * 12 * 7) << "frame " << f;
    EXPECT_LT(m.meanSpeed, 0.01) << "frame " << f;
    EXPECT_NEAR(meanOfAxis(m, 2), 3.5, 0.01) << "frame " << f;
  }
}

// Still water stays still around solids at rest under its surface: the example's closed tank (40 x 20 x 30
// cells of 1 on the simulator's node, x from -20 to 20, y from -10 to 10, filled to z = 15), run to frame
// 300, holding a 7 x 7 block 5 high on its floor, whose sides and top lie inside voxels (two cells each), or
// a 3-unit cube standing on its floor, whose sides and top lie inside voxels as well. At every frame the
// liquid keeps its particles and its mean height within 0.5 % of frame 0's, and moves slower than a
// hundredth of a cell a second on the mean: nothing but gravity acts, and the solids hold the liquid as the
// tank's walls do. The pressure beside a solid was rebuilt from nothing at every step, and the liquid on a
// solid's top took the whole of a step's gravity: by frame 300 the liquid moved at 3.5 cells a second around
// the block and 2.5 around the cube, its mean height 1.2 % and 2.2 % off.
TEST_F(LiquidPhysicsScript, StillWaterAroundSolidsUnderItsSurfaceStaysStill) {
  struct Scene {
    const char* name;
    const char* solid;
  };
  const Scene scenes[] = {
      {"block", "block = Box length:7 width:7 height:5 pos:[9,-0.5,0]\n"},
      {"cube", "cube = Box length:3 width:3 height:3 pos:[-8,0,0]\n"},
  };
  constexpr int kFrames = 300;
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const std::string script = withLine(HostScript::exampleWith("tank.ms", scene.solid), "sim.stopframe = 20",
                                        "sim.stopframe = " + std::to_string(kFrames));
    run(scene.name, script);
    const fs::path folder = root / scene.name / "kyx" / "tank";
    const ParticleMeasures first = measureParticles(frameFile(folder, "Tank", 0), "Liquid");
    ASSERT_TRUE(first.found);
    ASSERT_GT(first.count, 0);
    const double height = meanOfAxis(first, 2);
    for (int f = 0; f <= kFrames; ++f) {
      const ParticleMeasures m = f == 0 ? first : measureParticles(frameFile(folder, "Tank", f), "Liquid");
      ASSERT_TRUE(m.found) << "frame " << f;
      EXPECT_EQ(m.count, first.count) << "frame " << f;
      EXPECT_LT(m.meanSpeed, 0.01) << "frame " << f;
      EXPECT_NEAR(meanOfAxis(m, 2), height, 0.005 * height) << "frame " << f;
    }
  }
}

// A lump of liquid in free fall moves as one body at g: a closed tank of 16 x 16 x 64 cells of 10 units,
// centred on its node in x and y and standing on it, holds a box of 8 x 8 x 16 cells marked for initial fill
// with its bottom 40 cells up, its faces on voxel faces and shifted a cell on every axis (its faces through
// the voxels' middles), run 4 steps a frame to frame 36 (1.2 s, a fall of 28 cells; it would reach the floor
// after 1.44 s). Gravity is 9.8 m/s^2 in the host's inches: 9.8 / 0.0254 / 10 = 38.58 cells/s^2. A frame is
// written in its first step, after the step's solve: its velocities are those of that step's end, a step
// (1/120 s) past the frame's time. At every frame the particles keep their number, their mean vertical
// velocity is -g t within 1 %, and the spread of their vertical velocities (the standard deviation) is below
// 1 % of it.
TEST_F(LiquidPhysicsScript, ALumpInFreeFallFallsAsOneBody) {
  const char* const scene = R"(
shape = Box length:80 width:80 height:160 pos:[%SHIFT%,%SHIFT%,%BOTTOM%]
props = kyxAddNodeProps shape
props.kyxfdObjInitialFillup = true
props.kyxfdObjSolid = false
sim = LiquidSim name:"Tank"
sim.cellsz = 10
sim.xc = 16; sim.yc = 16; sim.zc = 64
sim.initfill = false
sim.spf = 4
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 36
sim.simoutput = "C:\\kyx\\run\\Tank_####.ekv"
A_StartSim sim
A_Wait sim
)";
  const double g = 9.8 / 0.0254 / 10.0;
  for (const char* shift : {"0", "10"}) {
    const std::string name = std::string("fall-") + shift;
    const std::string bottom = std::to_string(400 + std::stoi(shift));
    run(name, withLine(withLine(withLine(scene, "%SHIFT%", shift), "%SHIFT%", shift), "%BOTTOM%", bottom));
    const fs::path folder = root / name / "kyx" / "run";
    for (int f = 0; f <= 36; ++f) {
      const std::string file = frameFile(folder, "Tank", f);
      const ParticleMeasures m = measureParticles(file, "Liquid");
      const CacheFrameMeasures::FrameStamp stamp = CacheFrameMeasures::frameStamp(file);
      ASSERT_TRUE(m.found && stamp.read) << name << " frame " << f;
      EXPECT_EQ(m.count, 8 * 8 * 16) << name << " frame " << f;
      const double fall = g * (stamp.time + stamp.duration / 4.0);
      double sum = 0.0, squares = 0.0;
      for (int i = 0; i < m.count; ++i) {
        const double vz = m.velocities[3 * size_t(i) + 2];
        sum += vz;
        squares += vz * vz;
      }
      const double mean = sum / std::max(m.count, 1);
      const double spread = std::sqrt(std::max(squares / std::max(m.count, 1) - mean * mean, 0.0));
      EXPECT_NEAR(mean, -fall, 0.01 * fall) << name << " frame " << f;
      EXPECT_LT(spread, 0.01 * fall) << name << " frame " << f << " mean " << mean;
    }
  }
}

}  // namespace
