// The mesh of the example tank where its liquid is: the tank simulated to frame 10 by the host program, its
// mesh asked vertex by vertex from the script, and the liquid particles of frame 10 read back from the cache
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// The grid: 40 x 20 x 30 cells of 1 unit around the node in x and y, standing on it in z.
constexpr float kGridLow[3] = {-20.0f, -10.0f, 0.0f};
constexpr float kGridHigh[3] = {20.0f, 10.0f, 30.0f};
// The liquid particles' radius, in cells, as the mesher's particle guidance takes it by default ("prtsz").
constexpr float kParticleRadius = 0.5f;

// The liquid fills the tank from wall to wall and from the floor up: its sides, floor and free surface are
// where the particles are, each taken with its radius and none beyond the walls, and the mesh is as
// symmetric as the tank is.
TEST(TankMeshScript, TheMeshLiesWhereTheLiquidIs) {
  HostScript::TempRoot root("kyx-tank-mesh");
  std::string scene = HostScript::example("tank.ms");
  const size_t stop = scene.find("sim.stopframe = 20");
  ASSERT_NE(stop, std::string::npos);
  scene.replace(stop, 18, "sim.stopframe = 10");
  scene +=
      "$Tank.rendMode = 4\n"
      "$Tank.showmesh = true\n"
      "sliderTime = 10\n"
      "n = getNumVerts $Tank\n"
      "for i = 1 to n do format \"v %\\n\" (getVert $Tank i)\n"
      "format \"listed %\\n\" n\n";
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", scene);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
  int vertices = 0;
  std::vector<std::array<float, 3>> points;
  for (const std::string& l : r.lines) {
    float p[3] = {};
    if (std::sscanf(l.c_str(), "v [%f,%f,%f]", &p[0], &p[1], &p[2]) != 3) continue;
    ++vertices;
    points.push_back({p[0], p[1], p[2]});
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  ASSERT_GT(vertices, 0);
  ASSERT_EQ(r.lines.back(), "listed " + std::to_string(vertices));

  const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(
      HostScript::frameFile(root.path / "drive" / "kyx" / "tank", "Tank", 10), "Liquid");
  ASSERT_TRUE(liquid.found);
  ASSERT_GT(liquid.count, 0);
  for (int a = 0; a < 3; ++a) {
    // Particle positions are in cells from the grid's low corner.
    const float lowest = std::max(kGridLow[a], kGridLow[a] + liquid.low[a] - kParticleRadius);
    const float highest = std::min(kGridHigh[a], kGridLow[a] + liquid.high[a] + kParticleRadius);
    EXPECT_NEAR(low[a], lowest, 0.1f) << "axis " << a;
    // The free surface too, in the middle and in the container's corners alike.
    EXPECT_NEAR(high[a], highest, 0.1f) << "axis " << a;
    if (a < 2) {
      EXPECT_NEAR(low[a] + high[a], 0.0f, 0.1f) << "axis " << a;
    }
  }
  // The liquid is at rest and level: every vertex of the free surface (the walls' vertices stand a cell
  // apart below it) lies on the particles' top with their radius, not only the highest one, and the level
  // surface reaches the walls on every side: no side's edge is bevelled down to the wall a cell below.
  const float top = kGridLow[2] + liquid.high[2] + kParticleRadius;
  int surface = 0;
  float surfaceLow[2] = {1e9f, 1e9f}, surfaceHigh[2] = {-1e9f, -1e9f};
  for (const std::array<float, 3>& p : points) {
    if (p[2] < top - 0.5f) continue;
    ++surface;
    ASSERT_NEAR(p[2], top, 0.1f);
    for (int a = 0; a < 2; ++a) {
      surfaceLow[a] = std::min(surfaceLow[a], p[a]);
      surfaceHigh[a] = std::max(surfaceHigh[a], p[a]);
    }
  }
  // At least one vertex per column of the 40 x 20 cells.
  EXPECT_GE(surface, 40 * 20);
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(surfaceLow[a], kGridLow[a], 0.1f) << "axis " << a;
    EXPECT_NEAR(surfaceHigh[a], kGridHigh[a], 0.1f) << "axis " << a;
  }
}

// A closed tank of 32 x 12 x 24 cells of 1 (centred on its node in x and y, standing on it in z) filled 10
// cells high under a gravity tilted toward +x: its liquid sloshes to the high end and back, and leaves the
// low end's corners dry. The liquid channel of every frame to 50 holds fractions, none below 0, and at
// frames 10 and 50 no sliver of liquid stands where the liquid has gone: every mesh vertex lies within 2
// cells of a particle, as far as the particles' surface estimate reaches. A dry corner column filled to the
// starting level stood 9 cells from the nearest particle, an edge of the walls filled where a thin layer
// had left it 2.2, and a splash a cell under the lid drawn up onto it 2.1.
TEST(TankMeshScript, TheMeshOfASloshingClosedTankStaysWithTheLiquid) {
  HostScript::TempRoot root("kyx-slosh-mesh");
  constexpr int kLast = 50;
  const int meshed[] = {10, 50};
  std::string scene = R"(
sim = LiquidSim name:"Tank"
sim.cellsz = 1
sim.xc = 32; sim.yc = 12; sim.zc = 24
sim.initfill = true; sim.flevel = 40
sim.extgrav = [5, 0, -9.8]
sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 50
sim.simoutput = "C:\\kyx\\slosh\\Tank_####.ekv"
A_StartSim sim
A_Wait sim
$Tank.rendMode = 4
$Tank.showmesh = true
)";
  for (int f : meshed)
    scene += "sliderTime = " + std::to_string(f) + "\nfor i = 1 to (getNumVerts $Tank) do format \"v" +
             std::to_string(f) + " %\\n\" (getVert $Tank i)\n";
  const HostScript::HostOutput r = HostScript::runInDrive(root.path, "drive", scene);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  const std::filesystem::path folder = root.path / "drive" / "kyx" / "slosh";
  for (int f = 0; f <= kLast; ++f) {
    CacheFrameMeasures::SmokeGrid liquid;
    ASSERT_TRUE(CacheFrameMeasures::loadChannel(HostScript::frameFile(folder, "Tank", f), 1, liquid)) << f;
    EXPECT_GE(*std::min_element(liquid.smoke.begin(), liquid.smoke.end()), 0.0f) << "frame " << f;
  }
  // The grid's low corner in world units.
  const float low[3] = {-16.0f, -6.0f, 0.0f};
  for (int f : meshed) {
    const CacheFrameMeasures::ParticleMeasures particles =
        CacheFrameMeasures::measureParticles(HostScript::frameFile(folder, "Tank", f), "Liquid");
    ASSERT_TRUE(particles.found) << f;
    const std::string tag = "v" + std::to_string(f) + " [%f,%f,%f]";
    int vertices = 0;
    float farthest = 0.0f;
    for (const std::string& l : r.lines) {
      float p[3] = {};
      if (std::sscanf(l.c_str(), tag.c_str(), &p[0], &p[1], &p[2]) != 3) continue;
      ++vertices;
      float nearest = 1e30f;
      for (int i = 0; i < particles.count; ++i) {
        float squared = 0.0f;
        for (int a = 0; a < 3; ++a) {
          const float d = p[a] - low[a] - particles.positions[3 * size_t(i) + size_t(a)];
          squared += d * d;
        }
        nearest = std::min(nearest, squared);
      }
      farthest = std::max(farthest, std::sqrt(nearest));
    }
    EXPECT_GT(vertices, 0) << "frame " << f;
    EXPECT_LE(farthest, 2.0f) << "frame " << f << ", " << vertices << " vertices";
  }
}

}  // namespace
