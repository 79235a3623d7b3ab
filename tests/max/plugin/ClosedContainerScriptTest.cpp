// Smoke and fire in a closed container as a user meets them: the plume example run through the host program
// with its sides and its top closed, every frame it wrote read back with the cache reader. The box admits no
// net flow through its layers, the gas moves no faster than its buoyancy can drive it, and the source's
// smoke is kept. One thread and eight write the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/core/grid/GridChannels.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;
using CacheFrameMeasures::loadChannel;
using CacheFrameMeasures::SmokeGrid;
using HostScript::frameFile;

constexpr int kChannels[5] = {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX,
                              GridChannels::ChVelY, GridChannels::ChVelZ};

// What the checks read of one frame, over every cell of the grid (velocities in cells per second), and the
// channels as stored, for the comparison of thread counts.
struct FrameFlow {
  bool read = false;
  double sumVz = 0.0;
  double sumAbsVz = 0.0;
  double meanSquareSpeed = 0.0;
  double fastest = 0.0;
  double smoke = 0.0;
  std::vector<float> values[5];
};

FrameFlow readFrame(const std::string& path) {
  FrameFlow m;
  for (int c = 0; c < 5; ++c) {
    SmokeGrid g;
    if (!loadChannel(path, kChannels[c], g)) return m;
    m.values[c] = std::move(g.smoke);
  }
  const std::vector<float>&vx = m.values[2], &vy = m.values[3], &vz = m.values[4];
  for (size_t i = 0; i < vz.size(); ++i) {
    m.sumVz += vz[i];
    m.sumAbsVz += std::fabs(vz[i]);
    const double squared = double(vx[i]) * vx[i] + double(vy[i]) * vy[i] + double(vz[i]) * vz[i];
    m.meanSquareSpeed += squared;
    m.fastest = std::max(m.fastest, std::sqrt(squared));
    m.smoke += m.values[1][i];
  }
  if (!vz.empty()) m.meanSquareSpeed /= double(vz.size());
  m.read = true;
  return m;
}

std::string withLine(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One scene: the example's box of 24 x 24 x 48 scene units in cells of 24 / across, its source's
// temperature, the last frame, and the frame after which the source is gone (0: it runs throughout).
struct Box {
  const char* name;
  int across;
  int kelvin;
  int frames;
  int sourceGoneAfter;
  // Vorticity confinement as the example has it; without it (every vorticity setting 0, as a quick setup
  // may leave them) the layer balance takes its sums in a pass of its own instead of in the push.
  bool confinement = true;
};

// The example with its four sides and its top closed (the floor stays open) on the given number of threads.
// A source that goes is taken from the scene while its hook holds the run at the frame before: the run
// control has then already read the scene for the frame that follows, whose steps still see the source.
std::string boxScript(const Box& box, int threads) {
  std::string s = HostScript::example("plume.ms");
  s = withLine(s, "src.temperature = 1200", "src.temperature = " + std::to_string(box.kelvin));
  s = withLine(s, "sim.cellsz = 0.5", "sim.cellsz = " + std::to_string(24.0 / box.across));
  s = withLine(s, "sim.xc = 48; sim.yc = 48; sim.zc = 96",
               "sim.xc = " + std::to_string(box.across) + "; sim.yc = " + std::to_string(box.across) +
                   "; sim.zc = " + std::to_string(2 * box.across));
  s = withLine(s, "sim.stopframe = 30", "sim.stopframe = " + std::to_string(box.frames));
  std::string before =
      "sim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 2\nsim.maxthreads = " + std::to_string(threads) + "\n";
  if (!box.confinement)
    before += "sim.vorticity = 0; sim.vorticitySurfSm = 0; sim.vorticitySurfT = 0; sim.vorticity_low = 0\n";
  if (box.sourceGoneAfter > 0) {
    before +=
        "sim.use_script = true\nsim.script = \"fn OnSimulationBegin = ()\nfn OnSimulationStep = ()\n"
        "fn OnNewFrame = ( if sliderTime == " +
        std::to_string(box.sourceGoneAfter - 1) + " then A_PauseSim this )\nfn OnSimulationEnd = ()\"\n";
    s = withLine(s, "A_Wait sim", "A_Wait sim\nsrc.sources = #()\nA_ResumeSim sim\nA_Wait sim");
  }
  return withLine(s, "A_StartSim", before + "A_StartSim");
}

class ClosedContainerScript : public ::testing::TestWithParam<Box> {
 protected:
  // Every frame of the box's run on the given number of threads.
  std::vector<FrameFlow> runBox(const Box& box, int threads) {
    const std::string name = std::string(box.name) + "-" + std::to_string(threads);
    const HostScript::HostOutput r = HostScript::runInDrive(root, name, boxScript(box, threads));
    EXPECT_EQ(r.status, 0) << name << ": " << (r.lines.empty() ? "" : r.lines.back());
    std::vector<FrameFlow> frames;
    for (int f = 0; f <= box.frames; ++f) {
      frames.push_back(readFrame(frameFile(root / name / "kyx" / "plume", "Plume", f)));
      EXPECT_TRUE(frames.back().read) << name << " frame " << f;
    }
    return frames;
  }

  // The run on one thread, after checking that eight write the same frames.
  std::vector<FrameFlow> runOnOneAndEight(const Box& box) {
    std::vector<FrameFlow> one = runBox(box, 1);
    const std::vector<FrameFlow> eight = runBox(box, 8);
    EXPECT_EQ(one.size(), eight.size());
    for (size_t f = 0; f < std::min(one.size(), eight.size()); ++f) {
      for (int c = 0; c < 5; ++c) {
        const std::vector<float>&a = one[f].values[c], &b = eight[f].values[c];
        EXPECT_TRUE(a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0)
            << "frame " << f << " channel " << kChannels[c];
      }
    }
    return one;
  }

  HostScript::TempRoot scratch{"kyx-closed-container"};
  const fs::path root = scratch.path;
};

// The host's system unit, which the example keeps: one inch.
constexpr double kMetresPerSceneUnit = 0.0254;

// With the source running: at every frame the net flow up through the box is at most 5 % of the flow
// either way (the lid lets nothing out: what rises comes down beside it); the gas has no more kinetic energy
// than its buoyancy gave it, rising the whole height H of the box at the acceleration g' of the source's gas
// (9.8 m/s^2 over the cell's size in metres, times the lift T / 300 K - 1), so the root mean square speed
// stays below sqrt(2 g' H) and no cell moves faster than three times that; and the smoke never falls below
// 80 % of the most there was before.
TEST_P(ClosedContainerScript, AdmitsNoNetFlowAndKeepsItsSmoke) {
  const Box& box = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The half-size box runs the same code paths; the example's own size takes many minutes instrumented.
  if (box.across > 24) GTEST_SKIP() << "the example's full size is run by the uninstrumented build";
#endif
  const std::vector<FrameFlow> frames = runOnOneAndEight(box);
  const double cell = 24.0 / box.across;
  const double lift = 9.8 / (cell * kMetresPerSceneUnit) * (box.kelvin / 300.0 - 1.0);
  const double freeFall = std::sqrt(2.0 * lift * 2.0 * box.across);
  double most = 0.0;
  for (size_t f = 0; f < frames.size(); ++f) {
    const FrameFlow& m = frames[f];
    EXPECT_LE(std::fabs(m.sumVz), 0.05 * m.sumAbsVz) << "frame " << f << " of " << m.sumAbsVz;
    EXPECT_LT(std::sqrt(m.meanSquareSpeed), freeFall) << "frame " << f;
    EXPECT_LT(m.fastest, 3.0 * freeFall) << "frame " << f;
    EXPECT_GE(m.smoke, 0.8 * most) << "frame " << f;
    most = std::max(most, m.smoke);
  }
}

// Once the source has gone, no smoke is made: the total never rises more than 1 % above the frame the
// source was last in.
TEST_P(ClosedContainerScript, MakesNoSmokeOnceTheSourceHasGone) {
  Box box = GetParam();
  box.frames = 60;
  box.sourceGoneAfter = 10;
  const std::vector<FrameFlow> frames = runOnOneAndEight(box);
  for (size_t f = size_t(box.sourceGoneAfter); f < frames.size(); ++f) {
    EXPECT_LE(frames[f].smoke, 1.01 * frames[size_t(box.sourceGoneAfter)].smoke) << "frame " << f;
  }
}

// The example's box at half its resolution, 24 x 24 x 48 cells, on every run of the suite; the example's
// own 48 x 48 x 96 cells as long runs.
INSTANTIATE_TEST_SUITE_P(Small, ClosedContainerScript,
                         ::testing::Values(Box{"Warm", 24, 1200, 90, 0}, Box{"Hot", 24, 2400, 90, 0},
                                           Box{"WarmWithoutConfinement", 24, 1200, 90, 0, false}),
                         [](const ::testing::TestParamInfo<Box>& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Example, ClosedContainerScript,
                         ::testing::Values(Box{"Warm", 48, 1200, 90, 0}, Box{"Hot", 48, 2400, 90, 0}),
                         [](const ::testing::TestParamInfo<Box>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
