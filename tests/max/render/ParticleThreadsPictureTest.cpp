// The particle shader rendered by the host program on one and on eight render threads, with the effect's
// probabilistic rendering on: a render is the same picture on any thread count. And a single spray, whose
// particles lie on one line, drawn in points mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// Ten sprays as in the particle shader's picture test: spray j at (-4.75, -4.5 + j, 0), one particle every
// half frame along +x at 1 unit a frame, so at frame 10 they span x in [-4.75, 4.75] at z = 0. The camera
// looks down on them from 30 units, the light is high above.
std::string threadScene(int sprays) {
  std::string script, list;
  for (int j = 0; j < sprays; ++j) {
    const std::string s = "s" + std::to_string(j);
    script += s + " = Spray pos:[-4.75," + std::to_string(-4.5 + j) + ",0] dir:[-1,0,0]\n" + s +
              ".speed = 1\n" + s + ".birth_rate = 2\n" + s + ".drop_size = 0.5\n" + s + ".life = 10\n";
    list += (j ? "," : "") + s;
  }
  script +=
      "f = KYXFoam()\n"
      "f.part_systems = #(" +
      list +
      ")\n"
      "f.ptAlpha = 1\n"
      "c = Freecamera pos:[0,0,30] dir:[0,0,1]\n"
      "o = Omnilight pos:[0,0,200]\n";
  return script;
}

const char* const kRenderTail =
    "f.mode = 2\n"
    "render camera:c frame:10 outputwidth:96 outputheight:72 outputfile:\"C:\\\\pics\\\\splashes.png\" "
    "vfb:false\n"
    "f.mode = 3\n"
    "render camera:c frame:10 outputwidth:96 outputheight:72 outputfile:\"C:\\\\pics\\\\points.png\" "
    "vfb:false\n"
    "print \"rendered\"\n";

// The script run in a drive of its own with the renderer on the given thread count.
HostScript::HostOutput runOnThreads(const std::filesystem::path& drive, const std::string& script,
                                    int threads) {
  std::filesystem::create_directories(drive);
  const std::filesystem::path file = drive / "scene.ms";
  std::ofstream(file) << script;
  return HostScript::run(file, drive, "KYX_RENDER_THREADS=" + std::to_string(threads));
}

// The pixels in which two pictures of one size differ, and the pixels either lights.
void comparePictures(const HostScript::Picture& a, const HostScript::Picture& b, int& differing, int& lit) {
  differing = lit = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      differing += a.at(x, y) != b.at(x, y);
      lit += a.alpha(x, y) > 0 || b.alpha(x, y) > 0;
    }
}

TEST(ParticleThreadsPicture, ProbabilisticSplashesAndPointsAreTheSameOnOneAndEightThreads) {
  HostScript::TempRoot root("kyx-particle-threads");
  const std::string script = threadScene(10) +
                             "a = getAtmospheric 1\n"
                             "a.prob_rend = true\n"
                             "a.prob_samples = 4\n" +
                             kRenderTail;
  const std::filesystem::path drives[3] = {root.path / "one", root.path / "eight", root.path / "eightAgain"};
  const int threads[3] = {1, 8, 8};
  for (int run = 0; run < 3; ++run) {
    const HostScript::HostOutput r = runOnThreads(drives[run], script, threads[run]);
    ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
    ASSERT_FALSE(r.lines.empty());
    ASSERT_EQ(r.lines.back(), "\"rendered\"");
  }
  for (const char* name : {"splashes.png", "points.png"}) {
    HostScript::Picture one, eight, again;
    ASSERT_TRUE(one.read(drives[0] / "pics" / name)) << name;
    ASSERT_TRUE(eight.read(drives[1] / "pics" / name)) << name;
    ASSERT_TRUE(again.read(drives[2] / "pics" / name)) << name;
    ASSERT_EQ(one.width, 96);
    ASSERT_EQ(eight.width, 96);
    ASSERT_EQ(again.width, 96);
    int differing = 0, lit = 0;
    comparePictures(one, eight, differing, lit);
    EXPECT_GT(lit, 50) << name;
    EXPECT_EQ(differing, 0) << name << ": 1 against 8 threads";
    comparePictures(eight, again, differing, lit);
    EXPECT_EQ(differing, 0) << name << ": two renders on 8 threads";
  }
}

// One spray: its 20 particles lie on the line y = -4.5, z = 0, at x = -4.75 + 0.5 k. With the 45 degree
// camera 30 units above, one unit is 96 / (2 * 30 * tan(22.5 deg)) = 3.86 pixels; the line lies on row
// 36 + 4.5 * 3.86 = 53.4, from column 48 - 4.75 * 3.86 = 29.7 to 48 + 4.75 * 3.86 = 66.3.
TEST(ParticleThreadsPicture, ASprayOfParticlesOnALineIsDrawnInPointsMode) {
  HostScript::TempRoot root("kyx-particle-line");
  const std::string script = threadScene(1) +
                             "f.mode = 3\n"
                             "render camera:c frame:10 outputwidth:96 outputheight:72 "
                             "outputfile:\"C:\\\\pics\\\\line.png\" vfb:false\n"
                             "print \"rendered\"\n";
  const HostScript::HostOutput r = runOnThreads(root.path / "line", script, 2);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  ASSERT_EQ(r.lines.back(), "\"rendered\"");
  HostScript::Picture line;
  ASSERT_TRUE(line.read(root.path / "line" / "pics" / "line.png"));
  ASSERT_EQ(line.width, 96);
  const double unit = 96.0 / (2.0 * 30.0 * 0.41421356);
  const double row = 36.0 + 4.5 * unit;
  int lit = 0, first = line.width, last = -1;
  for (int y = 0; y < line.height; ++y)
    for (int x = 0; x < line.width; ++x) {
      if (line.brightness(x, y) == 0.0) continue;
      ++lit;
      EXPECT_LE(std::fabs(y + 0.5 - row), 3.0) << x << ", " << y;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  EXPECT_GE(lit, 15);
  EXPECT_LE(std::fabs(first + 0.5 - (48.0 - 4.75 * unit)), 3.0);
  EXPECT_LE(std::fabs(last + 0.5 - (48.0 + 4.75 * unit)), 3.0);
}

}  // namespace
