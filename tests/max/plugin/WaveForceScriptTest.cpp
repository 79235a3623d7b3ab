// A wave force driven by an ocean texture, placed by a script in the tank of the examples and run through
// the headless host: the liquid's surface, flat at rest, takes up the ocean's waves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The standard deviation over the tank's columns of the liquid's surface height (the highest particle of each
// column of cells); -1 when the frame holds no liquid.
double surfaceHeightDeviation(const std::string& frame) {
  const CacheFrameMeasures::ParticleMeasures m = CacheFrameMeasures::measureParticles(frame, "Liquid");
  if (!m.found || m.count == 0) return -1.0;
  std::map<std::pair<int, int>, float> tops;
  for (int i = 0; i < m.count; ++i) {
    const float* p = &m.positions[size_t(i) * 3];
    const auto column = std::make_pair(int(std::floor(p[0])), int(std::floor(p[1])));
    auto found = tops.find(column);
    if (found == tops.end())
      tops.emplace(column, p[2]);
    else
      found->second = std::max(found->second, p[2]);
  }
  double sum = 0.0, squares = 0.0;
  for (const auto& entry : tops) {
    sum += entry.second;
    squares += double(entry.second) * entry.second;
  }
  const double n = double(tops.size());
  const double mean = sum / n;
  return std::sqrt(std::max(squares / n - mean * mean, 0.0));
}

// tank.ms with the given lines placed before its start.
std::string tankWith(const std::string& lines) { return HostScript::exampleWith("tank.ms", lines); }

TEST(WaveForceScript, AnOceanWaveForceStirsTheTanksSurface) {
  HostScript::TempRoot scratch("kyx-wave-force");
  const HostScript::HostOutput still = HostScript::runInDrive(scratch.path, "still", tankWith(""));
  const HostScript::HostOutput waved = HostScript::runInDrive(scratch.path, "waved",
                                                              tankWith("o = RedodarEVOceanTex()\n"
                                                                       "o.rgbmult = 2\n"
                                                                       "w = WaveForce()\n"
                                                                       "w.ocean = o\n"));
  ASSERT_EQ(still.status, 0) << (still.lines.empty() ? "" : still.lines.back());
  ASSERT_EQ(waved.status, 0) << (waved.lines.empty() ? "" : waved.lines.back());
  const double calm =
      surfaceHeightDeviation(HostScript::frameFile(scratch.path / "still" / "kyx" / "tank", "Tank", 20));
  const double waves =
      surfaceHeightDeviation(HostScript::frameFile(scratch.path / "waved" / "kyx" / "tank", "Tank", 20));
  ASSERT_GE(calm, 0.0);
  ASSERT_GE(waves, 0.0);
  EXPECT_GE(waves, 2.0 * calm) << calm << " " << waves;
  EXPECT_GT(waves, 0.5) << calm;
}

}  // namespace
