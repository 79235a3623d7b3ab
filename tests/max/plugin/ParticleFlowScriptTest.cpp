// The Particle Flow actions placed by a script on the plume and run through the headless host: a birth of
// temperatures from 700 to 1100 bears only in the plume's hot region, and the fluid force carries the
// particles upwards with the rising smoke.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/Vec3i.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The plume of the example in a grid of 24 x 16 x 32 cells of 0.5 for 20 frames, with the grid velocity kept,
// read back as the simulator's input; then two Particle Flow systems whose one event bears where the cached
// temperature lies between 700 and 1100, the second also with the fluid force.
const char* const kFlowPlume = R"(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = 0; sim.stopframe = 20
sim.keep_v = true
sim.simoutput = "C:\\kyx\\plume\\Plume_####.ekv"
sim.rendinput = "C:\\kyx\\plume\\Plume_####.ekv"
A_StartSim sim
A_Wait sim
fn hotBirth = (
  b = KestrixBirth()
  b.node = sim
  b.rate = 2000
  b.use_s = false
  b.td = #([690,0,0],[700,0,0],[710,0,0], [740,1,0],[750,1,0],[760,1,0], [1040,1,0],[1050,1,0],[1060,1,0], [1090,0,0],[1100,0,0],[1110,0,0])
  b
)
still = PF_Source name:"Still"
e1 = Event name:"StillEvent"
pfAppendEvent still e1
pfIntegrate still
pfAppendAction e1 (hotBirth())
moving = PF_Source name:"Moving"
e2 = Event name:"MovingEvent"
pfAppendEvent moving e2
pfIntegrate moving
pfAppendAction e2 (hotBirth())
f = KestrixForce()
f.node = sim
pfAppendAction e2 f
fn dump sys tag = (
  for p in pfParticlePositions sys do format "% % % %\n" tag p.x p.y p.z
)
sliderTime = 10
dump still "still10"
dump moving "moving10"
sliderTime = 20
dump moving "moving20"
dump still "still20"
format "done\n"
)";

struct Positions {
  std::vector<std::array<float, 3>> at;
  double meanZ() const {
    double sum = 0.0;
    for (const auto& p : at) sum += p[2];
    return at.empty() ? 0.0 : sum / double(at.size());
  }
};

Positions positionsTagged(const HostScript::HostOutput& r, const std::string& tag) {
  Positions out;
  for (const std::string& line : r.lines) {
    if (line.rfind(tag + " ", 0) != 0) continue;
    std::array<float, 3> p{};
    if (std::sscanf(line.c_str() + tag.size(), "%f %f %f", &p[0], &p[1], &p[2]) == 3) out.at.push_back(p);
  }
  return out;
}

class ParticleFlowScript : public ::testing::Test {
 protected:
  HostScript::TempRoot scratch{"kyx-particle-flow"};
  const fs::path root = scratch.path;
};

TEST_F(ParticleFlowScript, BirthInTheHotRegionAndTheForceCarriesUpwards) {
  const HostScript::HostOutput r = HostScript::runInDrive(root, "flow", kFlowPlume);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "done");
  const Positions still = positionsTagged(r, "still10");
  const Positions moving10 = positionsTagged(r, "moving10");
  const Positions moving20 = positionsTagged(r, "moving20");
  const Positions still20 = positionsTagged(r, "still20");
  ASSERT_GT(still.at.size(), 20u);
  ASSERT_GT(moving10.at.size(), 20u);

  // The voxels that were hot enough (700 to 1100) in some frame up to 10; a birth lies within one voxel of
  // one of them.
  const fs::path folder = root / "flow" / "kyx" / "plume";
  std::vector<bool> hot;
  Vec3i size{};
  float g[12] = {};
  for (int frame = 1; frame <= 10; ++frame) {
    KestrixFrameData data;
    ASSERT_EQ(data.loadFromFile(HostScript::frameFile(folder, "Plume", frame).c_str(), "", 0.0, true, false),
              0);
    data.getGridSize(&size);
    for (int k = 0; k < 12; ++k) g[k] = data.gridTransform[k];
    const float* t = data.getGridChannel(1)->getDenseData();
    ASSERT_NE(t, nullptr);
    hot.resize(size_t(size.x) * size_t(size.y) * size_t(size.z), false);
    for (size_t c = 0; c < hot.size(); ++c) hot[c] = hot[c] || (t[c] >= 700.0f && t[c] <= 1100.0f);
  }
  auto nearHot = [&](const std::array<float, 3>& p) {
    const float v[3] = {p[0] * g[0] + p[1] * g[3] + p[2] * g[6] + g[9],
                        p[0] * g[1] + p[1] * g[4] + p[2] * g[7] + g[10],
                        p[0] * g[2] + p[1] * g[5] + p[2] * g[8] + g[11]};
    const int n[3] = {size.x, size.y, size.z};
    int c[3];
    for (int a = 0; a < 3; ++a) c[a] = int(std::floor(v[a]));
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
          if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) continue;
          if (hot[size_t(x) + size_t(n[0]) * (size_t(y) + size_t(n[1]) * size_t(z))]) return true;
        }
    return false;
  };
  int outside = 0;
  for (const auto& p : still.at) outside += nearHot(p) ? 0 : 1;
  EXPECT_EQ(outside, 0) << "of " << still.at.size();
  // The force carries its particles up from frame 10 to 20, and above those of the same births left still.
  EXPECT_GT(moving20.meanZ(), moving10.meanZ() + 0.5);
  EXPECT_GT(moving20.meanZ(), still20.meanZ() + 0.5);
}

}  // namespace
