// Host scene objects that act on a simulation, from a script through the headless host: a space warp pushes
// the smoke, a particle system listed as a source's emitter paints smoke along its particles' paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using CacheFrameMeasures::smokeCentre;
using HostScript::frameFile;

// The plume of the example in a small grid for 10 frames: 24 x 16 x 32 cells of 0.5, the grid centred on the
// simulator's node in x and y and standing on it, so cell x covers world x from -6 + x / 2.
const char* const kPlume = R"(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
)";

// A spray from world (-4.5, 0, 2) along +x at 3 units a frame, two particles a frame; the source paints each
// particle as one cell with its neighbours.
const char* const kSpray = R"(
jet = Spray speed:3 drop_size:0.5 birth_rate:2 life:100 pos:[-4.5,0,2] dir:[-1,0,0] name:"Jet"
src = KYXSource name:"JetSource"
src.sources = #(jet)
src.temperature = 300
src.smoke = 1
src.prt_shape = 0
)";

// A Particle Flow system of two events, each bearing one particle a frame at rest at its own node: Event 001
// at world x = -3 (cell column 6), Event 002 at x = 3 (column 18), both 2 above the ground (cell row 4). The
// source lists one of them.
const char* const kFlow = R"(
pf = PF_Source name:"PF Source 001"
e1 = Event name:"Event 001" pos:[-3,0,2]
e2 = Event name:"Event 002" pos:[3,0,2]
pfAppendEvent pf e1
pfAppendEvent pf e2
pfAppendAction e1 "BirthAtEvent"
pfAppendAction e2 "BirthAtEvent"
src = KYXSource name:"FlowSource"
src.sources = #(e1)
src.temperature = 300
src.smoke = 1
src.prt_shape = 0
)";

const char* const kSimulator = R"(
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

class SceneScripts : public ::testing::Test {
 protected:
  // Runs the scene in a drive of its own; the path of its last frame, or empty when the run failed.
  std::string simulate(const std::string& name, const std::string& scene) {
    const HostScript::HostOutput r = HostScript::runInDrive(root, name, scene + kSimulator);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    if (r.status != 0) return {};
    return frameFile(root / name / "kyx" / "plume", "Plume", 10);
  }

  // The product log a run of simulate left in its drive.
  std::string readLog(const std::string& name) {
    std::ifstream in(root / name / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  HostScript::TempRoot scratch{"kyx-scene-scripts"};
  const fs::path root = scratch.path;
};

// A wind of 40 units per second squared along +x moves the plume's smoke towards +x, and the run names it
// among the forces that act on it.
TEST_F(SceneScripts, AWindAlongXDrivesThePlumeAlongX) {
  const std::string still = simulate("still", kPlume);
  const std::string windy = simulate(
      "windy", std::string("w = Wind strength:40 dir:[1,0,0] pos:[0,0,10] name:\"Breeze\"\n") + kPlume);
  ASSERT_FALSE(still.empty());
  ASSERT_FALSE(windy.empty());
  const double x0 = smokeCentre(still, 0), x1 = smokeCentre(windy, 0);
  ASSERT_GE(x0, 0.0);
  // Without wind the plume rises about the ball's centre, cell 12.
  EXPECT_NEAR(x0, 12.0, 1.0);
  EXPECT_GT(x1, x0 + 1.0);

  const std::string notice =
      "The simulation will be affected by the following forces:\nBreeze\nIf you like to exclude any of them, "
      "you "
      "can do so from the Interaction rollout.\n";
  EXPECT_NE(readLog("windy").find(notice), std::string::npos);
  EXPECT_EQ(readLog("still").find("following forces"), std::string::npos);
}

// The spray starts in cell (3, 8, 4) and its particles leave the grid at its +x side within four frames:
// every column from the spray's to the border holds smoke, centred on the particles' line; a spray no source
// lists paints nothing.
TEST_F(SceneScripts, ASprayListedBySourcePaintsSmokeAlongItsParticlesPaths) {
  const std::string frame = simulate("spray", kSpray);
  ASSERT_FALSE(frame.empty());
  CacheFrameMeasures::SmokeGrid g;
  ASSERT_TRUE(CacheFrameMeasures::loadSmoke(frame, g));
  ASSERT_EQ(g.size.x, 24);
  for (int x = 3; x < g.size.x; ++x) {
    double sum = 0.0, y = 0.0, z = 0.0;
    for (int k = 0; k < g.size.z; ++k)
      for (int j = 0; j < g.size.y; ++j) {
        const double s = g.at(x, j, k);
        sum += s, y += s * j, z += s * k;
      }
    ASSERT_GT(sum, 0.5) << x;
    EXPECT_NEAR(y / sum, 8.0, 1.5) << x;
    EXPECT_NEAR(z / sum, 4.0, 1.5) << x;
  }

  std::string unlisted = kSpray;
  unlisted.replace(unlisted.find("src.sources = #(jet)"), 20, "src.sources = #()");
  const std::string none = simulate("unlisted", unlisted);
  ASSERT_FALSE(none.empty());
  EXPECT_LT(smokeCentre(none, 0), 0.0);
}

// A spray that carries its particles along +x at 1 unit a frame (60 cells of 0.5 a second), its source taking
// their velocity without heat: at every frame the smoke moves along +x, and no faster than the particles
// (within 20 %); the spray answers its speeds per tick, which the emission reads per frame.
TEST_F(SceneScripts, SmokeFromASprayMovesNoFasterThanItsParticles) {
  std::string scene = kSpray;
  scene.replace(scene.find("speed:3"), 7, "speed:1");
  scene.replace(scene.find("src.temperature = 300"), 21, "src.uset = false");
  ASSERT_FALSE(simulate("fast", scene).empty());
  const double particleSpeed = 1.0 * 30.0 / 0.5;
  for (int f = 1; f <= 10; ++f) {
    const std::string file = frameFile(root / "fast" / "kyx" / "plume", "Plume", f);
    const double vx = CacheFrameMeasures::smokeVelocityX(file);
    EXPECT_GT(vx, 0.0) << f;
    EXPECT_LE(vx, 1.2 * particleSpeed) << f;
  }
}

// The smoke lies along the listed event's particles only: the half of the grid that holds the other event's
// particles stays clear, whichever event is listed.
TEST_F(SceneScripts, AParticleFlowEventListedBySourcePaintsSmokeAlongItsOwnParticlesOnly) {
  struct Case {
    const char* name;
    const char* listed;
    int column;
  };
  for (const Case& c : {Case{"event1", "e1", 6}, Case{"event2", "e2", 18}}) {
    std::string scene = kFlow;
    scene.replace(scene.find("src.sources = #(e1)"), 19, std::string("src.sources = #(") + c.listed + ")");
    const std::string frame = simulate(c.name, scene);
    ASSERT_FALSE(frame.empty()) << c.name;
    CacheFrameMeasures::SmokeGrid g;
    ASSERT_TRUE(CacheFrameMeasures::loadSmoke(frame, g));
    ASSERT_EQ(g.size.x, 24);
    double near = 0.0, far = 0.0, x = 0.0;
    for (int k = 0; k < g.size.z; ++k)
      for (int j = 0; j < g.size.y; ++j)
        for (int i = 0; i < g.size.x; ++i) {
          const double s = g.at(i, j, k);
          (std::abs(i - c.column) < 6 ? near : far) += s;
          x += s * i;
        }
    EXPECT_GT(near, 0.5) << c.name;
    EXPECT_LT(far, 1e-3 * near) << c.name << ": the other event's particles paint nothing";
    EXPECT_NEAR(x / near, double(c.column), 1.5) << c.name;
  }
}


// A run reads a Particle Flow system in its render state (the render's particle counts, as the render would
// see them); when the run ends the system shows the viewport's again.
TEST_F(SceneScripts, AParticleFlowSystemIsInItsRenderStateOnlyWhileARunReadsIt) {
  std::string run = kSimulator;
  run.insert(run.find("A_StartSim"),
             "sim.use_script = true\n"
             "sim.script = \"fn OnSimulationBegin = ( )\\nfn OnSimulationStep = ( )\\nfn OnNewFrame = ( format "
             "\\\"during %\\\\n\\\" (pfRenderState pf) )\\nfn OnSimulationEnd = ( )\"\n");
  const HostScript::HostOutput r = HostScript::runInDrive(
      root, "state", std::string(kFlow) + "format \"before %\\n\" (pfRenderState pf)\n" + run +
                         "format \"after %\\n\" (pfRenderState pf)\n");
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  std::vector<std::string> during;
  std::string before, after;
  for (const std::string& line : r.lines) {
    if (line.rfind("during ", 0) == 0) during.push_back(line.substr(7));
    if (line.rfind("before ", 0) == 0) before = line.substr(7);
    if (line.rfind("after ", 0) == 0) after = line.substr(6);
  }
  EXPECT_EQ(before, "false");
  ASSERT_FALSE(during.empty());
  for (const std::string& state : during) EXPECT_EQ(state, "true");
  EXPECT_EQ(after, "false");
}

}  // namespace
