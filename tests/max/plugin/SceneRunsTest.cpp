// What a scripted run simulates is what its scene says: the scene is built by a script, the host program runs
// it, and the frames the run wrote are read back with the cache reader. A source keeps emitting, a liquid
// source emits liquid, scene geometry is solid, a restored run goes on as the run it continues, and the
// values a script reads after a run are those of the frame at the host's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using CacheFrameMeasures::measureParticles;
using CacheFrameMeasures::ParticleMeasures;
using CacheFrameMeasures::smokeWhere;
using CacheFrameMeasures::totalSmoke;
using HostScript::frameFile;

// A fire and smoke simulator of 24 x 16 x 32 cells of 0.5, centred on its node in x and y and standing on it:
// the centre of cell (i, j, k) lies at world (-6 + (i + 0.5) / 2, -4 + (j + 0.5) / 2, (k + 0.5) / 2).
// %FRAMES% is replaced by the last frame.
const char* const kSmokeSim = R"(
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = %FRAMES%
sim.simoutput = "C:\\kyx\\run\\Plume_####.ekv"
)";

// A hot smoke source on a ball of radius 2 centred at world (0, 0, 3): cell (12, 8, 6).
const char* const kBallSource = R"(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
)";

// A liquid simulator of 24 x 24 x 24 cells of 0.5 with the same placement as the smoke one; particle
// positions are in cells.
const char* const kLiquidSim = R"(
sim = LiquidSim name:"Pool"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 24; sim.zc = 24
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = %FRAMES%
sim.simoutput = "C:\\kyx\\run\\Pool_####.ekv"
)";

// A liquid source on a ball of radius 1.5 at world (0, 0, 8), cell height 16, over a ground plane.
const char* const kPour = R"(
ball = Sphere radius:1.5 segs:16 pos:[0,0,8] name:"Ball"
ground = Plane length:40 width:40 pos:[0,0,0] name:"Ground"
src = LiquidSrc name:"Pour"
src.sources = #(ball)
)";

const char* const kRun = R"(
A_StartSim sim
A_Wait sim
)";

std::string withFrames(std::string text, int frames) {
  const std::string key = "%FRAMES%";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
    text.replace(at, key.size(), std::to_string(frames));
  }
  return text;
}

class SceneRuns : public ::testing::Test {
 protected:
  // Runs the script in a drive of its own; its output, with a failed run reported.
  HostScript::HostOutput run(const std::string& name, const std::string& script) {
    HostScript::HostOutput r = HostScript::runInDrive(root, name, script);
    EXPECT_EQ(r.status, 0) << name << ": " << (r.lines.empty() ? "" : r.lines.back());
    return r;
  }
  std::string frame(const std::string& name, const char* prefix, int f) {
    return frameFile(root / name / "kyx" / "run", prefix, f);
  }

  HostScript::TempRoot scratch{"kyx-scene-runs"};
  const fs::path root = scratch.path;
};

// The cells whose centres lie within 2 + 0.5 units of the ball's centre (cell 12, 8, 6): the ball and the
// layer of cells around it.
bool nearBall(int x, int y, int z) {
  const double dx = x - 11.5, dy = y - 7.5, dz = z - 5.5;
  return std::sqrt(dx * dx + dy * dy + dz * dz) <= 5.0;
}

// A source emits at every step: the smoke of the whole grid grows from frame to frame, and the cells around
// the ball keep their smoke instead of losing it to the first puff rising away. The grid is 64 cells tall, so
// that no smoke leaves it through its top.
TEST_F(SceneRuns, ASourceFeedsItsPlumeAtEveryStep) {
  run("plume", std::string(kBallSource) + withFrames(kSmokeSim, 20) + "sim.zc = 64\n" + kRun);
  std::vector<double> total;
  for (int f = 0; f <= 20; ++f) total.push_back(totalSmoke(frame("plume", "Plume", f)));
  ASSERT_GT(total[0], 0.0);
  for (int f = 1; f <= 20; ++f) EXPECT_GT(total[f], total[f - 1]) << "frame " << f;
  const double nearFirst = smokeWhere(frame("plume", "Plume", 1), nearBall);
  const double nearLast = smokeWhere(frame("plume", "Plume", 20), nearBall);
  ASSERT_GT(nearFirst, 0.0);
  EXPECT_GE(nearLast, 0.5 * nearFirst);
}

// A run stopped at frame 10 and restored from it (a backup every 5 frames) goes on as the run that was never
// stopped: the restored core neither loses nor repeats the source's emission. A frame of emission lost or
// repeated would put frame 11 about a tenth off. The restored fields are not bit for bit the ones in memory,
// and the plume's turbulence grows that difference by a few percent a frame beyond the first frames, so the
// frames compared are the first two after the restore.
TEST_F(SceneRuns, ARestoredRunGoesOnAsTheRunItContinues) {
  const std::string scene = std::string(kBallSource) + withFrames(kSmokeSim, 20) + "sim.backup = 5\n";
  run("whole", scene + kRun);
  run("restored",
      scene + "sim.stopframe = 10\n" + kRun + "sim.stopframe = 20\nA_StartSim sim \"\" 10\nA_Wait sim\n");
  for (int f = 11; f <= 12; ++f) {
    const double whole = totalSmoke(frame("whole", "Plume", f));
    const double restored = totalSmoke(frame("restored", "Plume", f));
    ASSERT_GT(whole, 0.0) << f;
    EXPECT_NEAR(restored, whole, 0.02 * whole) << "frame " << f;
  }
  // And the restored run reaches the end of its range.
  EXPECT_GT(totalSmoke(frame("restored", "Plume", 20)), 0.0);
}

// Scene geometry is solid: a slab wider than the grid at world height 9 to 10 (cells 18 and 19) keeps the
// plume under it, and the cells inside a ball that is no source stay still.
TEST_F(SceneRuns, SceneGeometryIsSolidToSmoke) {
  const std::string slab = "slab = Box length:20 width:20 height:1 pos:[0,0,9] name:\"Slab\"\n";
  run("slab", std::string(kBallSource) + slab + withFrames(kSmokeSim, 15) + kRun);
  const std::string last = frame("slab", "Plume", 15);
  const double below = smokeWhere(last, [](int, int, int z) { return z < 18; });
  const double above = smokeWhere(last, [](int, int, int z) { return z >= 20; });
  ASSERT_GT(below, 1.0);
  EXPECT_LT(above, 0.02 * below);

  // A ball of radius 2 (4 cells) at world (0, 0, 9), cell (12, 8, 18): the cells within 2 cells of its
  // centre, whose neighbours are all inside it too.
  const std::string rock = "rock = Sphere radius:2 segs:16 pos:[0,0,9] name:\"Rock\"\n";
  run("rock", std::string(kBallSource) + rock + withFrames(kSmokeSim, 10) + kRun);
  int inside = 0;
  for (int channel = 4; channel <= 6; ++channel) {
    CacheFrameMeasures::SmokeGrid g;
    ASSERT_TRUE(CacheFrameMeasures::loadChannel(frame("rock", "Plume", 10), channel, g)) << channel;
    for (int z = 0; z < g.size.z; ++z)
      for (int y = 0; y < g.size.y; ++y)
        for (int x = 0; x < g.size.x; ++x) {
          const double dx = x - 11.5, dy = y - 7.5, dz = z - 17.5;
          if (std::sqrt(dx * dx + dy * dy + dz * dz) > 2.0) continue;
          ++inside;
          // The cache stores the channel quantised: a still cell reads back within a step of zero.
          EXPECT_NEAR(g.at(x, y, z), 0.0f, 0.01f)
              << "channel " << channel << " at " << x << "," << y << "," << z;
        }
  }
  EXPECT_EQ(inside, 3 * 32);
}

// A run's frames do not depend on the number of threads it runs on: one thread and four write the same
// values, bit for bit, in every channel the frames hold.
TEST_F(SceneRuns, OneThreadAndFourWriteTheSameFrames) {
  const std::string scene = std::string(kBallSource) + withFrames(kSmokeSim, 4);
  run("one", scene + "sim.maxthreads = 1\n" + kRun);
  run("four", scene + "sim.maxthreads = 4\n" + kRun);
  for (int f = 0; f <= 4; ++f) {
    for (int channel : {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                        GridChannels::ChVelZ}) {
      CacheFrameMeasures::SmokeGrid one, four;
      ASSERT_TRUE(CacheFrameMeasures::loadChannel(frame("one", "Plume", f), channel, one)) << f;
      ASSERT_TRUE(CacheFrameMeasures::loadChannel(frame("four", "Plume", f), channel, four)) << f;
      ASSERT_EQ(one.smoke.size(), four.smoke.size());
      EXPECT_EQ(std::memcmp(one.smoke.data(), four.smoke.data(), one.smoke.size() * sizeof(float)), 0)
          << "frame " << f << " channel " << channel;
    }
  }
}

// A liquid source on a ball emits liquid that falls from it; a slab under the ball holds the liquid up.
TEST_F(SceneRuns, ALiquidSourceEmitsLiquidThatSolidGeometryHolds) {
  run("pour", std::string(kPour) + withFrames(kLiquidSim, 12) + kRun);
  const ParticleMeasures poured = measureParticles(frame("pour", "Pool", 12), "Liquid");
  ASSERT_TRUE(poured.found);
  int under = 0;
  for (int i = 0; i < poured.count; ++i) under += poured.positions[3 * i + 2] < 13.0f;
  EXPECT_GT(under, 100) << poured.count;

  // The slab's top at world height 4.25, cell height 8.5.
  const std::string slab = "slab = Box length:20 width:20 height:1 pos:[0,0,3.25] name:\"Slab\"\n";
  run("held", std::string(kPour) + slab + withFrames(kLiquidSim, 12) + kRun);
  const ParticleMeasures held = measureParticles(frame("held", "Pool", 12), "Liquid");
  ASSERT_TRUE(held.found);
  ASSERT_GT(held.count, 100);
  EXPECT_GT(held.low[2], 8.0f);
}

// After a run the grid functions read the frame at the host's time, the run's last: the value at a cell
// above the source is the one the frame hook read there at that frame.
TEST_F(SceneRuns, ValuesReadAfterARunAreThoseOfTheLastFrame) {
  const std::string hooks =
      "sim.use_script = true\n"
      "sim.script = \"fn OnSimulationBegin = ( )\\nfn OnSimulationStep = ( )\\nfn OnNewFrame = ( A_SetSystem "
      "2; "
      "format \\\"during %\\\\n\\\" (A_GetT [12,8,12]) )\\nfn OnSimulationEnd = ( )\"\n";
  const HostScript::HostOutput r =
      run("read", std::string(kBallSource) + withFrames(kSmokeSim, 6) + hooks + kRun +
                      "A_SetSystem sim 2\nformat \"after %\\n\" (A_GetT sim [12,8,12])\n");
  std::vector<double> during;
  double after = -1.0;
  for (const std::string& line : r.lines) {
    if (line.rfind("during ", 0) == 0) during.push_back(std::atof(line.c_str() + 7));
    if (line.rfind("after ", 0) == 0) after = std::atof(line.c_str() + 6);
  }
  ASSERT_EQ(during.size(), 7u);
  // The source heats the cell above it: the last frame's value is not the first's.
  ASSERT_GT(std::fabs(during.back() - during.front()), 1.0);
  EXPECT_NEAR(after, during.back(), 0.01 * during.back());
}

// The liquid's particle ids are written when the export mask asks for them: the default mask and one given
// by a script.
TEST_F(SceneRuns, TheLiquidsIdsAreWrittenWhenTheMaskAsksForThem) {
  constexpr uint32_t kIds = 1u << 10;
  run("default", std::string(kPour) + withFrames(kLiquidSim, 3) + kRun);
  run("given",
      std::string(kPour) + withFrames(kLiquidSim, 3) + "sim.prt_expmask = \"Liquid 8000040B\"\n" + kRun);
  for (const char* name : {"default", "given"}) {
    for (int f = 0; f <= 3; ++f) {
      const ParticleMeasures m = measureParticles(frame(name, "Pool", f), "Liquid");
      ASSERT_TRUE(m.found) << name << " " << f;
      if (m.count == 0) continue;
      EXPECT_TRUE(m.channels & kIds) << name << " frame " << f;
    }
  }
}

}  // namespace
