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
  std::string text = HostScript::example(name);
  const std::string start = "A_StartSim sim";
  const size_t at = text.find(start);
  if (at == std::string::npos) return {};
  text.insert(at, before + "sim.stopframe = " + std::to_string(lastFrame) + "\n");
  return text;
}

class TunerScript : public ::testing::Test {
 protected:
  // The frame file of a run of the scene, or empty when the run failed.
  std::string simulate(const std::string& name, const std::string& scene, const char* folder,
                       const char* prefix, int frame) {
    const HostScript::HostOutput r = HostScript::runInDrive(root, name, scene);
    EXPECT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors.front());
    if (r.status != 0) return {};
    return HostScript::frameFile(root / name / "kyx" / folder, prefix, frame);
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
  // The emitting ball is a solid body: the solver's passes skip its cells, which the source keeps at exactly
  // its own temperature and smoke.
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

// Particles of a frame within a distance of a point (frame coordinates).
int tunerParticlesWithin(const CacheFrameMeasures::ParticleMeasures& m, const float centre[3], float radius) {
  int n = 0;
  for (size_t i = 0; i + 2 < m.positions.size(); i += 3) {
    const float dx = m.positions[i] - centre[0], dy = m.positions[i + 1] - centre[1],
                dz = m.positions[i + 2] - centre[2];
    n += dx * dx + dy * dy + dz * dz < radius * radius;
  }
  return n;
}

// A liquid-permeable ball of radius 4 in the tank's liquid, and a particle tuner on "Liquid" whose condition
// is "distance to Ball less than 0" and whose action deletes particles.
TEST_F(TunerScript, AParticleTunerDeletesTheTanksLiquidInsideABall) {
  const std::string ball =
      "ball = Sphere radius:4 segs:24 pos:[0,0,7] name:\"Ball\"\n"
      "kyxAddNodeProps ball\n"
      "(kyxGetNodeProps ball).kyxfdObjSolid = false\n";
  const std::string tuner =
      "t = ParticleTuner name:\"Drain\"\n"
      "t.tun_act_op_del = true\n"
      "c = t.cond_root\n"
      "c.comp_type = 1\n"
      "v = c.comp_num1\n"
      "v.val_type = 3\n"
      "v.val_dist_node = ball\n"
      "w = c.comp_num2\n"
      "w.val_number = 0\n";
  const std::string plain = simulate("plain", exampleUpToFrame("tank.ms", 5, ball), "tank", "Tank", 5);
  const std::string drained =
      simulate("drained", exampleUpToFrame("tank.ms", 5, ball + tuner), "tank", "Tank", 5);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(drained.empty());
  const CacheFrameMeasures::ParticleMeasures before = CacheFrameMeasures::measureParticles(plain, "Liquid");
  const CacheFrameMeasures::ParticleMeasures after = CacheFrameMeasures::measureParticles(drained, "Liquid");
  ASSERT_TRUE(before.found && after.found);
  // Frame positions are in cells of 1 from the grid's corner; the grid is centred on the simulator in x and y
  // and starts at its z, so the ball's centre is at cell (20, 10, 7).
  const float centre[3] = {20.0f, 10.0f, 7.0f};
  // The ball is a mesh of 24 segments around and 12 rings: its flat faces lie inside the sphere of radius 4,
  // down to about 4 cos^2(7.5 deg) = 3.93 from the centre. Particles between the faces and that sphere are
  // outside the ball and stay; those within 3.9 are inside it.
  const float innerRadius = 3.9f;
  const int inside = tunerParticlesWithin(before, centre, innerRadius);
  const int left = tunerParticlesWithin(after, centre, innerRadius);
  // A half-full tank holds about one particle per cell: a ball of 4/3 pi 3.9^3 = 248 cells holds a hundred or
  // more.
  EXPECT_GT(inside, 100);
  // Fewer than 1 %: the particles that flowed in during the frame's last step are deleted, not written.
  EXPECT_LT(100 * left, inside);
  EXPECT_LT(after.count, before.count);
}

}  // namespace
