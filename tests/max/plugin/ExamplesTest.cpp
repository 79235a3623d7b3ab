// The examples run end to end through the headless host: a script starts a simulation and the cache files of
// every frame land on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/max/CacheFrameMeasures.h"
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
  // none outside the tank's 40 x 20 x 30 cells, and the liquid at rest gains no speed as the steps go on.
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
  EXPECT_LE(last.meanSpeed, early.meanSpeed);
}

}  // namespace
