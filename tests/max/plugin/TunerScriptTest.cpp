// Tuners placed by scripts in the examples' scenes and run through the headless host: a voxel tuner with its
// default condition clears the plume's smoke where it is hot; a particle tuner deletes the tank's liquid
// inside a ball.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The example's scene with its run cut at a frame and further lines placed before the run starts.
std::string exampleUpToFrame(const char* name, int lastFrame, const std::string& before) {
  std::ifstream in(fs::path(KYX_EXAMPLES_DIR) / name);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  const std::string start = "A_StartSim sim";
  const size_t at = text.find(start);
  if (at == std::string::npos) return {};
  text.insert(at, before + "sim.stopframe = " + std::to_string(lastFrame) + "\n");
  return text;
}

class TunerScript : public ::testing::Test {
 protected:
  // The frame file of a run of the scene, or empty when the run failed.
  std::string simulate(const std::string& name, const std::string& scene, const char* folder, const char* prefix,
                       int frame) {
    const fs::path drive = root / name;
    fs::create_directories(drive);
    const fs::path script = drive / "scene.ms";
    std::ofstream(script) << scene;
    const HostScript::HostOutput r = HostScript::run(script, drive);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors.front());
    if (r.status != 0) return {};
    return HostScript::frameFile(drive / "kyx" / folder, prefix, frame);
  }

  HostScript::TempRoot scratch{"kyx-tuners"};
  const fs::path root = scratch.path;
};

// Smoke set to 0 without build-up wherever the default condition (temperature above 800) holds.
TEST_F(TunerScript, AVoxelTunerClearsTheSmokeOfThePlumesHotCells) {
  const std::string scene = exampleUpToFrame("plume.ms", 10,
                                             "t = VoxelTuner name:\"Clear\"\n"
                                             "t.tun_act_chan = 2\n"
                                             "t.tun_act_chan_change = 2\n"
                                             "t.tun_act_value = 0\n");
  ASSERT_FALSE(scene.empty());
  const std::string frame = simulate("plume", scene, "plume", "Plume", 10);
  ASSERT_FALSE(frame.empty());
  CacheFrameMeasures::SmokeGrid smoke, temperature;
  ASSERT_TRUE(CacheFrameMeasures::loadSmoke(frame, smoke));
  ASSERT_TRUE(CacheFrameMeasures::loadChannel(frame, 1, temperature));
  ASSERT_EQ(smoke.smoke.size(), temperature.smoke.size());
  // The emitting ball is a solid body: the solver's passes skip its cells, which the source keeps at exactly its
  // own temperature and smoke.
  int hot = 0, hotWithSmoke = 0, coolWithSmoke = 0, emitting = 0;
  for (size_t i = 0; i < smoke.smoke.size(); ++i) {
    if (temperature.smoke[i] == 1200.0f && smoke.smoke[i] == 1.0f) {
      ++emitting;
    } else if (temperature.smoke[i] > 800.0f) {
      ++hot;
      hotWithSmoke += smoke.smoke[i] != 0.0f;
    } else {
      coolWithSmoke += smoke.smoke[i] > 0.0f;
    }
  }
  // Those lie inside the ball of radius 4, in cells of 0.5 at most 4/3 pi 8^3 = 2145 of them.
  EXPECT_GT(emitting, 0);
  EXPECT_LE(emitting, 2145);
  EXPECT_GT(hot, 0);
  EXPECT_EQ(hotWithSmoke, 0);
  EXPECT_GT(coolWithSmoke, 0);
}

}  // namespace
