// The plug-in's force helpers placed by a script and run through the headless host on the plume: a plain
// force pushes the smoke, the turbulence stirs the velocity, a voxel tuner applies a host wind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The plume of the example in a grid of 24 x 16 x 32 cells of 0.5 for 10 frames, centred on the simulator in
// x and y: grid x covers world x from -6 to 6.
const char* const kHelperPlume = R"(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
)";

const char* const kHelperSimulator = R"(
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 10
sim.simoutput = "C:\\kyx\\plume\\Plume_####.ekv"
A_StartSim sim
A_Wait sim
format "done: %\n" sim.name
)";

class HelperForcesScript : public ::testing::Test {
 protected:
  // The run's frame (its last by default), or empty when it failed; simulatorLines come before the run
  // starts.
  std::string simulate(const std::string& name, const std::string& helpers, int frame = 10,
                       const std::string& simulatorLines = "") {
    std::string simulator = kHelperSimulator;
    simulator.insert(simulator.find("A_StartSim"), simulatorLines);
    const HostScript::HostOutput r =
        HostScript::runInDrive(root, name, std::string(kHelperPlume) + helpers + simulator);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    if (r.status != 0) return {};
    return HostScript::frameFile(root / name / "kyx" / "plume", "Plume", frame);
  }

  HostScript::TempRoot scratch{"kyx-helper-forces"};
  const fs::path root = scratch.path;
};

// A plain force at the grid's -x side pointing along +x, acting on velocity, smoke and temperature, moves the
// plume's smoke more than a cell towards +x, as the host's wind does.
TEST_F(HelperForcesScript, APlainForceAlongXPushesThePlumeAlongX) {
  const std::string still = simulate("still", "");
  const std::string pushed = simulate("pushed",
                                      "f = PlainForce strength:40 pos:[-6,0,8] dir:[1,0,0] name:\"Push\"\n"
                                      "f.affect = \"Velocity,Smoke,Temperature\"\n");
  ASSERT_FALSE(still.empty());
  ASSERT_FALSE(pushed.empty());
  const double x0 = CacheFrameMeasures::smokeCentre(still, 0),
               x1 = CacheFrameMeasures::smokeCentre(pushed, 0);
  ASSERT_GE(x0, 0.0);
  EXPECT_GT(x1, x0 + 1.0);
}

// A wind that the simulator excludes acts only through a voxel tuner's force list: with the tuner's condition
// holding wherever the plume is warm (temperature above 0) and no channel changed, the smoke moves more than
// a cell towards +x; without the tuner the excluded wind leaves the plume where it was.
TEST_F(HelperForcesScript, AnExcludedWindInAVoxelTunersForceListPushesThePlume) {
  const std::string wind = "w = Wind strength:40 dir:[1,0,0] pos:[0,0,8] name:\"Breeze\"\n";
  const std::string tuner =
      "t = VoxelTuner name:\"Warm\"\n"
      "t.tun_act_op_chan = false\n"
      "t.tun_force_list = #(w)\n"
      "c = t.cond_root\n"
      "n = c.comp_num2\n"
      "n.val_number = 0\n";
  const std::string exclude = "sim.ielist_new = #(w)\n";
  const std::string still = simulate("still", "");
  const std::string excluded = simulate("excluded", wind, 10, exclude);
  const std::string tuned = simulate("tuned", wind + tuner, 10, exclude);
  ASSERT_FALSE(still.empty());
  ASSERT_FALSE(excluded.empty());
  ASSERT_FALSE(tuned.empty());
  const double x0 = CacheFrameMeasures::smokeCentre(still, 0);
  ASSERT_GE(x0, 0.0);
  EXPECT_NEAR(CacheFrameMeasures::smokeCentre(excluded, 0), x0, 0.25);
  EXPECT_GT(CacheFrameMeasures::smokeCentre(tuned, 0), x0 + 1.0);
}

// The variance of the velocity's x component over the cells that hold smoke.
double plumeVelocityXVariance(const std::string& frame) {
  CacheFrameMeasures::SmokeGrid smoke, vx;
  if (!CacheFrameMeasures::loadSmoke(frame, smoke) || !CacheFrameMeasures::loadChannel(frame, 4, vx))
    return -1.0;
  double n = 0.0, sum = 0.0, sumSq = 0.0;
  for (size_t i = 0; i < smoke.smoke.size(); ++i) {
    if (smoke.smoke[i] < 0.01f) continue;
    n += 1.0, sum += vx.smoke[i], sumSq += double(vx.smoke[i]) * vx.smoke[i];
  }
  if (n < 1.0) return -1.0;
  const double mean = sum / n;
  return sumSq / n - mean * mean;
}

// A turbulence with its defaults, on the velocity only, widens the spread of the velocity's x component over
// the plume. (Its noise repeats eight times over its size, so the default size of 100 gives features of
// about a dozen units, a few times the plume's width; much smaller sizes stir at the scale of single cells,
// which the solver smooths away.)
TEST_F(HelperForcesScript, ATurbulenceStirsThePlumesVelocity) {
  const std::string calm = simulate("calm", "");
  const std::string stirred =
      simulate("stirred", "t = KYXTurbulence pos:[0,0,8] name:\"Stir\"\nt.affect = \"Velocity\"\n");
  ASSERT_FALSE(calm.empty());
  ASSERT_FALSE(stirred.empty());
  const double v0 = plumeVelocityXVariance(calm), v1 = plumeVelocityXVariance(stirred);
  ASSERT_GT(v0, 0.0);
  EXPECT_GT(v1, v0);
}

// The inner cells (the grid's border cells take the boundary's values) that the source's smoke has not
// reached in the run without helpers, and how many of them hold at least `least` smoke in the other run.
struct InnerCells {
  int cold = 0;
  int filled = 0;
};

InnerCells innerCellsFilled(const std::string& plain, const std::string& mapped, float least) {
  CacheFrameMeasures::SmokeGrid a, b;
  InnerCells r;
  if (!CacheFrameMeasures::loadSmoke(plain, a) || !CacheFrameMeasures::loadSmoke(mapped, b)) return r;
  for (int z = 1; z + 1 < a.size.z; ++z)
    for (int y = 1; y + 1 < a.size.y; ++y)
      for (int x = 1; x + 1 < a.size.x; ++x) {
        if (a.at(x, y, z) >= 1e-3f) continue;
        ++r.cold;
        r.filled += b.at(x, y, z) >= least;
      }
  return r;
}

// A mapper that writes a black-to-white gradient into the smoke once, at the start. The map sees the grid's
// cell coordinates, so it is white from the first cell on: after the first step the cells the source has not
// reached hold the white's smoke of 1 (a few hundredths less where the plume's motion reaches); without the
// mapper they hold none.
TEST_F(HelperForcesScript, AnInitialMapperWritesItsMapIntoTheSmoke) {
  const std::string plain = simulate("unmapped", "", 1);
  const std::string mapped = simulate("mapped",
                                      "g = Gradient()\n"
                                      "m = KYXMapper pos:[0,0,8] name:\"Map\"\n"
                                      "m.channel = 2\nm.init = true\nm.map = g\n",
                                      1);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(mapped.empty());
  const InnerCells cells = innerCellsFilled(plain, mapped, 0.9f);
  ASSERT_GT(cells.cold, 1000);
  EXPECT_EQ(cells.filled, cells.cold);
  EXPECT_EQ(innerCellsFilled(plain, plain, 0.9f).filled, 0);
}

}  // namespace
