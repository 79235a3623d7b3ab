// The examples run end to end through the headless host: a script starts a simulation and the cache files of
// every frame land on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/grid/GridChannels.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

using HostScript::frameFile;
using HostScript::HostOutput;

HostOutput runExample(const char* name, const fs::path& root) {
  return HostScript::run(fs::path(KYX_EXAMPLES_DIR) / name, root);
}

std::vector<std::string> linesStarting(const HostOutput& r, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : r.lines)
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  return found;
}

int linesHolding(const HostOutput& r, const std::string& text) {
  int n = 0;
  for (const auto& l : r.lines) n += l.find(text) != std::string::npos;
  return n;
}

using CacheFrameMeasures::smokeHeight;

class Examples : public ::testing::Test {
 protected:
  HostScript::TempRoot scratch{"kyx-examples"};
  const fs::path root = scratch.path;
};

TEST_F(Examples, PlumeSimulatesThirtyOneFramesIntoCacheFiles) {
  const HostOutput r = runExample("plume.ms", root);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  const auto progress = linesStarting(r, "[Tavix Kestrix] frame ");
  ASSERT_EQ(progress.size(), 31u);
  EXPECT_NE(progress.front().find("(0%)"), std::string::npos) << progress.front();
  // Nothing was simulated before the first frame: its time says nothing of the time left.
  EXPECT_NE(progress.front().find("??? left"), std::string::npos) << progress.front();
  EXPECT_NE(progress.back().find("frame 31/31 (96%)"), std::string::npos) << progress.back();
  EXPECT_EQ(linesHolding(r, "Cache File Written"), 31);
  EXPECT_EQ(linesHolding(r, "done: Plume"), 1);

  const fs::path folder = root / "kyx" / "plume";
  for (int f = 0; f <= 30; ++f) EXPECT_TRUE(fs::exists(frameFile(folder, "Plume", f))) << f;
  EXPECT_FALSE(fs::exists(frameFile(folder, "Plume", 31)));

  // The hot smoke rises.
  const double first = smokeHeight(frameFile(folder, "Plume", 1));
  const double last = smokeHeight(frameFile(folder, "Plume", 30));
  ASSERT_GE(first, 0.0);
  EXPECT_GT(last, first);
}

TEST_F(Examples, TankRunsItsScriptHooksAroundTwentyOneFrames) {
  const HostOutput r = runExample("tank.ms", root);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(linesHolding(r, "begin Tank"), 1);
  EXPECT_EQ(linesStarting(r, "frame at t=").size(), 21u);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "end");

  const fs::path folder = root / "kyx" / "tank";
  for (int f = 0; f <= 20; ++f) EXPECT_TRUE(fs::exists(frameFile(folder, "Tank", f))) << f;
  EXPECT_FALSE(fs::exists(frameFile(folder, "Tank", 21)));

  // The closed tank keeps its liquid: 40 x 20 cells filled 15 cells high, one particle a cell, none lost and
  // none outside the tank's 40 x 20 x 30 cells, and the liquid at rest gains no speed as the steps go on,
  // give or take a hundred-thousandth of a cell a second: the round-off of a step that gives the particles
  // 12.9 cells a second of gravity (9.8 m/s^2 in inches over a thirtieth of a second) and takes it back.
  const CacheFrameMeasures::ParticleMeasures start =
      CacheFrameMeasures::measureParticles(frameFile(folder, "Tank", 0), "Liquid");
  const CacheFrameMeasures::ParticleMeasures early =
      CacheFrameMeasures::measureParticles(frameFile(folder, "Tank", 2), "Liquid");
  const CacheFrameMeasures::ParticleMeasures last =
      CacheFrameMeasures::measureParticles(frameFile(folder, "Tank", 20), "Liquid");
  ASSERT_TRUE(start.found && early.found && last.found);
  EXPECT_EQ(start.count, 40 * 20 * 15);
  EXPECT_NEAR(last.count, start.count, 0.001 * start.count);
  const float size[3] = {40.0f, 20.0f, 30.0f};
  for (int a = 0; a < 3; ++a) {
    EXPECT_GE(last.low[a], 0.0f) << a;
    EXPECT_LE(last.high[a], size[a]) << a;
  }
  EXPECT_LE(last.meanSpeed, early.meanSpeed + 1e-5);
}

// The plume of the example, run to frame 3, with the given lines before its start; the path of frame 3, or
// empty when the run failed. The run's product log goes to *log.
std::string plumeToFrameThree(const fs::path& drive, const std::string& extra, std::string* log) {
  std::string script = HostScript::example("plume.ms");
  const std::string stop = "sim.stopframe = 30";
  const std::string start = "A_StartSim sim";
  const size_t stopAt = script.find(stop), startAt = script.find(start);
  if (stopAt == std::string::npos || startAt == std::string::npos) return {};
  script.insert(startAt, extra);
  script.replace(stopAt, stop.size(), "sim.stopframe = 3");
  fs::create_directories(drive);
  std::ofstream(drive / "scene.ms") << script;
  const HostOutput r = HostScript::run(drive / "scene.ms", drive);
  EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  std::ifstream logFile(drive / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  *log = std::string(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
  return r.status == 0 ? frameFile(drive / "kyx" / "plume", "Plume", 3) : std::string();
}

// The heat summed over the cells on either side of x = 0, the ball's centre: the temperature above the
// ambient 300 kelvin of the fire/smoke solver. The plume's 48 cells across are centred on the ball, so cells
// 0 to 23 lie below and 24 to 47 above.
bool temperatureBesideTheBall(const std::string& frame, double& below, double& above) {
  CacheFrameMeasures::SmokeGrid g;
  if (!CacheFrameMeasures::loadChannel(frame, GridChannels::ChT, g) || g.size.x != 48) return false;
  below = above = 0.0;
  for (int z = 0; z < g.size.z; ++z)
    for (int y = 0; y < g.size.y; ++y)
      for (int x = 0; x < g.size.x; ++x) (x < 24 ? below : above) += std::max(g.at(x, y, z) - 300.0f, 0.0f);
  return true;
}

// A black-and-white checker on the source's temperature, in the ball's object space: its cells are 500 units
// wide, and its coordinates moved by 250 in y and z keep the whole ball in one cell along those axes, so the
// ball is white (color1, the even cell) where x >= 0 and black where x < 0. Only the white half emits heat.
TEST_F(Examples, ATemperatureMapOnThePlumesSourceHeatsOnlyItsWhiteHalf) {
  const std::string checker =
      "m = Checker color1:[1,1,1] color2:[0,0,0] size:1000\n"
      "m.coords.offset = [0,-250,-250]\n"
      "src.tmap = m\n";
  std::string plainLog, mappedLog;
  const std::string plain = plumeToFrameThree(root / "plain", "", &plainLog);
  const std::string mapped = plumeToFrameThree(root / "mapped", checker, &mappedLog);
  double plainBelow = 0.0, plainAbove = 0.0, mappedBelow = 0.0, mappedAbove = 0.0;
  ASSERT_TRUE(temperatureBesideTheBall(plain, plainBelow, plainAbove));
  ASSERT_TRUE(temperatureBesideTheBall(mapped, mappedBelow, mappedAbove));
  ASSERT_GT(plainBelow, 0.0);
  EXPECT_NEAR(plainAbove / plainBelow, 1.0, 0.2);
  EXPECT_GE(mappedAbove, 5.0 * mappedBelow) << mappedAbove << " " << mappedBelow;
  ASSERT_FALSE(mappedLog.empty());
  EXPECT_EQ(mappedLog.find("not sampled"), std::string::npos);
}


// Runs an example as it stands and asks that it ended well, wrote frames 0 to `last` and no frame past it.
HostOutput runWholeExample(const char* file, const fs::path& root, const char* folder, const char* prefix,
                           int last) {
  HostOutput r = runExample(file, root);
  EXPECT_EQ(r.status, 0) << file << ": " << (r.errors.empty() ? "" : r.errors.front());
  for (int f = 0; f <= last; ++f) EXPECT_TRUE(fs::exists(frameFile(root / "kyx" / folder, prefix, f))) << f;
  EXPECT_FALSE(fs::exists(frameFile(root / "kyx" / folder, prefix, last + 1)));
  return r;
}

// The cup of pour.ms in the frame's cell coordinates: the grid's 40 x 40 x 36 cells of 0.5 stand on the
// simulator's node, x and y from -10 to 10, z from 0, so a world point (x, y, z) lies at cell (2x + 20, 2y + 20,
// 2z). Its five boxes, low and high corners: the floor 12 x 12 from z = 2.25 to 3.25, the walls 1 thick and 6
// high on it. The cup's inside spans x and y from -5.25 to 5.25 (cells 9.5 to 30.5) above z = 3.25 (cell 6.5).
struct CellBox {
  float low[3], high[3];
};
const CellBox kCupBoxes[] = {
    {{8.0f, 8.0f, 4.5f}, {32.0f, 32.0f, 6.5f}},     // floor
    {{7.5f, 8.0f, 6.5f}, {9.5f, 32.0f, 18.5f}},     // west wall
    {{30.5f, 8.0f, 6.5f}, {32.5f, 32.0f, 18.5f}},   // east wall
    {{9.5f, 7.5f, 6.5f}, {30.5f, 9.5f, 18.5f}},     // south wall
    {{9.5f, 30.5f, 6.5f}, {30.5f, 32.5f, 18.5f}}};  // north wall

// Whether the point lies inside one of the cup's boxes deeper than a quarter cell.
bool insideTheCupsSolids(const float* p) {
  for (const CellBox& box : kCupBoxes) {
    bool inside = true;
    for (int a = 0; a < 3; ++a) inside = inside && p[a] > box.low[a] + 0.25f && p[a] < box.high[a] - 0.25f;
    if (inside) return true;
  }
  return false;
}

// Liquid that splashes over the walls lands on the grid's closed floor and may run under the raised cup: only
// the boxes themselves are out of its reach.
TEST_F(Examples, PourFillsTheCupAndNoLiquidPassesItsWalls) {
  const HostOutput r = runWholeExample("pour.ms", root, "pour", "Pour", 40);
  EXPECT_EQ(linesHolding(r, "PRT files written: 41"), 1);
  for (int f = 0; f <= 40; ++f) {
    const std::string prt = "Pour_" + std::string(f < 10 ? "000" : "00") + std::to_string(f) + ".prt";
    EXPECT_TRUE(fs::exists(root / "kyx" / "pour" / "prt" / prt)) << f;
  }
  std::vector<int> counts;
  for (int f = 0; f <= 40; ++f) {
    const auto m = CacheFrameMeasures::measureParticles(frameFile(root / "kyx" / "pour", "Pour", f), "Liquid");
    counts.push_back(m.found ? m.count : 0);
    int inSolids = 0;
    for (size_t i = 0; i + 2 < m.positions.size(); i += 3) inSolids += insideTheCupsSolids(&m.positions[i]);
    EXPECT_EQ(inSolids, 0) << "frame " << f;
  }
  EXPECT_GT(counts[10], 0);
  EXPECT_GT(counts[40], counts[10]);
  const auto last = CacheFrameMeasures::measureParticles(frameFile(root / "kyx" / "pour", "Pour", 40), "Liquid");
  int inCup = 0;
  for (size_t i = 0; i + 2 < last.positions.size(); i += 3) {
    const float x = last.positions[i], y = last.positions[i + 1], z = last.positions[i + 2];
    inCup += x > 9.5f && x < 30.5f && y > 9.5f && y < 30.5f && z > 6.0f;
  }
  // Most of the poured liquid is in the cup or still falling into it; the source pours on after the cup is
  // full, so some has run over its walls.
  EXPECT_GE(inCup, 0.5 * last.count) << inCup << " of " << last.count;
  EXPECT_GT(last.count - inCup, 0) << inCup << " of " << last.count;
  // The picture of the liquid's mesh, seen from above the cup's front.
  HostScript::Picture picture;
  ASSERT_TRUE(picture.read(root / "kyx" / "pour" / "Pour_0040.png"));
  int covered = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) covered += picture.alpha(x, y) > 0;
  EXPECT_GT(covered, picture.width * picture.height / 20);
  EXPECT_EQ(picture.alpha(0, 0), 0);
}

// fire.ms: the grid's 48 x 32 x 64 cells of 0.5 stand on the node (x from -12, z from 0); the slab's top lies
// at z = 11.25 (cell 22.5) over x from -3 to 3 (cells 18 to 30). The heat of the burning fuel passes the slab
// on both sides: above it, about as much heat lies left of x = 0 as right of it.
TEST_F(Examples, FireRisesPastTheSlabOnBothSides) {
  runWholeExample("fire.ms", root, "fire", "Fire", 30);
  CacheFrameMeasures::SmokeGrid t;
  ASSERT_TRUE(CacheFrameMeasures::loadChannel(frameFile(root / "kyx" / "fire", "Fire", 30), GridChannels::ChT, t));
  ASSERT_EQ(t.size.x, 48);
  double left = 0.0, right = 0.0;
  for (int z = 24; z < t.size.z; ++z)
    for (int y = 0; y < t.size.y; ++y)
      for (int x = 0; x < t.size.x; ++x) (x < 24 ? left : right) += std::max(t.at(x, y, z) - 300.0f, 0.0f);
  ASSERT_GT(left + right, 0.0);
  EXPECT_NEAR(left / (left + right), 0.5, 0.15) << left << " " << right;
}

// bodies.ms: a box of density 300 and 4 units tall floats with 0.3 of its height, 1.2 units, under the water
// line of the half-full tank (z = 15): its bottom comes to rest at z = 13.8.
TEST_F(Examples, BodiesDropsABoxThatComesToFloatAtItsWaterline) {
  const HostOutput r = runWholeExample("bodies.ms", root, "bodies", "Bodies", 60);
  const auto lines = linesStarting(r, "frame 60 crate bottom at z = ");
  ASSERT_EQ(lines.size(), 1u);
  const double bottom = std::stod(lines[0].substr(std::string("frame 60 crate bottom at z = ").size()));
  EXPECT_NEAR(bottom, 13.8, 0.5);
}

// render.ms: the picture shows the plume over a transparent background, in the middle of the picture.
TEST_F(Examples, RenderWritesAPictureOfThePlume) {
  runWholeExample("render.ms", root, "render", "Plume", 12);
  HostScript::Picture picture;
  ASSERT_TRUE(picture.read(root / "kyx" / "render" / "Plume_0012.png"));
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 240);
  int covered = 0, coveredMiddle = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      covered += picture.alpha(x, y) > 0;
      coveredMiddle += picture.alpha(x, y) > 0 && x >= 100 && x < 220;
    }
  EXPECT_GT(covered, 1000);
  EXPECT_EQ(picture.alpha(0, 0), 0);
  EXPECT_GE(coveredMiddle, 0.9 * covered);
}

}  // namespace
