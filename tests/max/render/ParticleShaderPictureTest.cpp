// The particle shader rendered by the host program as a user renders it: ten sprays of 20 particles each lie
// on the ground plane in a 20 x 10 lattice, and the pictures of the points and the fog modes, of the
// points under a render cutter, and of the splashes with and without a glass object, are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// Spray j stands at (-4.75, -4.5 + j, 0) and sends one particle every half frame along +x at 1 unit a frame;
// living 10 frames, at frame 10 its particles k = 1 .. 20 lie at x = -4.75 + 0.5 (k - 1), so 200 particles
// span x in [-4.75, 4.75] and y in [-4.5, 4.5]. The camera looks down from 30 units above the origin with
// a 45 degree field of view over 160 pixels: one unit is 160 / (2 * 30 * tan(22.5 deg)) = 6.44 pixels.
class ParticleShaderPicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    root = new HostScript::TempRoot("kyx-particle-shader-picture");
    std::string script;
    std::string list;
    for (int j = 0; j < 10; ++j) {
      const std::string s = "s" + std::to_string(j);
      script += s + " = Spray pos:[-4.75," + std::to_string(-4.5 + j) + ",0] dir:[-1,0,0]\n" + s +
                ".speed = 1\n" + s + ".birth_rate = 2\n" + s + ".drop_size = 0.5\n" + s + ".life = 10\n";
      list += (j ? "," : "") + s;
    }
    script += "f = KYXFoam()\n"
              "f.part_systems = #(" + list + ")\n"
              "f.mode = 3\n"
              "f.ptAlpha = 1\n"
              "c = Freecamera pos:[0,0,30] dir:[0,0,1]\n"
              "o = Omnilight pos:[0,0,200]\n"
              "render camera:c frame:10 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\points.png\" vfb:false\n"
              "f.mode = 4\n"
              "f.fogres = 0.5\n"
              "f.fogmult = 1\n"
              "render camera:c frame:10 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\fog.png\" vfb:false\n"
              "b = Box width:10 length:20 height:4 pos:[-5,0,-2]\n"
              "b.renderable = false\n"
              "f.mode = 3\n"
              "f.usegizmo = true\n"
              "f.gizmo = b\n"
              "render camera:c frame:10 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\cut.png\" vfb:false\n"
              "f.usegizmo = false\n"
              "f.mode = 2\n"
              "render camera:c frame:10 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\splashes.png\" vfb:false\n"
              "g = Box width:20 length:20 height:2 pos:[0,0,4]\n"
              "g.renderable = false\n"
              "f.useglass = true\n"
              "f.glass = g\n"
              "render camera:c frame:10 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\glass.png\" vfb:false\n"
              "print \"rendered\"\n";
    const fs::path file = root->path / "particle_shader.ms";
    std::ofstream(file) << script;
    result = new HostScript::HostOutput(HostScript::run(file, root->path));
  }
  static void TearDownTestSuite() {
    delete result;
    delete root;
    result = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(result->status, 0) << (result->errors.empty() ? "" : result->errors.back());
    ASSERT_FALSE(result->lines.empty());
    ASSERT_EQ(result->lines.back(), "\"rendered\"");
  }
  static bool read(const char* name, HostScript::Picture& picture) {
    return picture.read(root->path / "pics" / name);
  }
  static constexpr double kUnit = 160.0 / (2.0 * 30.0 * 0.41421356);
  // Where the particles land in the picture (x to the right; the lattice is symmetric in y).
  static std::vector<std::pair<double, double>> projections() {
    std::vector<std::pair<double, double>> p;
    for (int k = 0; k < 20; ++k)
      for (int j = 0; j < 10; ++j) p.emplace_back(80.0 + (-4.75 + 0.5 * k) * kUnit, 60.0 - (-4.5 + j) * kUnit);
    return p;
  }

  static HostScript::TempRoot* root;
  static HostScript::HostOutput* result;
};

HostScript::TempRoot* ParticleShaderPicture::root = nullptr;
HostScript::HostOutput* ParticleShaderPicture::result = nullptr;

TEST_F(ParticleShaderPicture, PointsLightOnlyPixelsAtTheParticles) {
  HostScript::Picture picture;
  ASSERT_TRUE(read("points.png", picture));
  ASSERT_EQ(picture.width, 160);
  ASSERT_EQ(picture.height, 120);
  const auto points = projections();
  int lit = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      if (picture.brightness(x, y) == 0.0) continue;
      ++lit;
      double nearest = 1e9;
      for (const auto& p : points) nearest = std::min(nearest, std::hypot(x + 0.5 - p.first, y + 0.5 - p.second));
      ASSERT_LE(nearest, 2.0) << x << ", " << y;
    }
  // Nearly every particle shows: a pixel within 2 pixels of its projection is lit.
  int shown = 0;
  for (const auto& p : points) {
    bool any = false;
    for (int y = int(p.second) - 2; y <= int(p.second) + 2; ++y)
      for (int x = int(p.first) - 2; x <= int(p.first) + 2; ++x) any = any || picture.brightness(x, y) > 0.0;
    shown += any;
  }
  EXPECT_GE(shown, 180);
  EXPECT_GE(lit, 200);
}

TEST_F(ParticleShaderPicture, FogIsASoftCloudOverTheParticlesAndBlackBeyondThem) {
  HostScript::Picture picture;
  ASSERT_TRUE(read("fog.png", picture));
  // The particles' box grown by their radius (0.5) and one fog voxel (0.5): one unit each way.
  const double left = 80.0 - 5.75 * kUnit, right = 80.0 + 5.75 * kUnit;
  const double top = 60.0 - 5.5 * kUnit, bottom = 60.0 + 5.5 * kUnit;
  int lit = 0, firstLit = picture.width, lastLit = -1;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      if (picture.brightness(x, y) == 0.0) continue;
      ++lit;
      ASSERT_TRUE(x + 0.5 >= left && x + 0.5 <= right && y + 0.5 >= top && y + 0.5 <= bottom) << x << ", " << y;
      if (y == 60) {
        firstLit = std::min(firstLit, x);
        lastLit = std::max(lastLit, x);
      }
    }
  // A cloud, not a lattice of points: most of the box is lit.
  EXPECT_GT(lit, int(0.6 * 9.5 * 9.0 * kUnit * kUnit));
  ASSERT_LT(firstLit, 80);
  ASSERT_GT(lastLit, 80);
  EXPECT_GT(picture.brightness(80, 60), picture.brightness(firstLit, 60));
  EXPECT_GT(picture.brightness(80, 60), picture.brightness(lastLit, 60));
}


// The cutter, a box over x in [-10, 0], keeps the particles inside it: the left half of the lattice.
TEST_F(ParticleShaderPicture, TheCutterKeepsOnlyThePointsInsideItsBox) {
  HostScript::Picture points, cut;
  ASSERT_TRUE(read("points.png", points));
  ASSERT_TRUE(read("cut.png", cut));
  int leftBefore = 0, leftAfter = 0;
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x) {
      if (x >= 80) {
        ASSERT_EQ(cut.brightness(x, y), 0.0) << x << ", " << y;
      } else {
        leftBefore += points.brightness(x, y) > 0.0;
        leftAfter += cut.brightness(x, y) > 0.0;
      }
    }
  EXPECT_GE(leftBefore, 100);
  EXPECT_GE(leftAfter, leftBefore * 9 / 10);
}

// A glass object over the splashes is handed to the renderer's surface hook, which the host's scanline
// renderer answers by shading every surface itself: the picture stays the same, pixel for pixel.
TEST_F(ParticleShaderPicture, AGlassObjectLeavesTheScanlineSplashesAsTheyAre) {
  HostScript::Picture splashes, glass;
  ASSERT_TRUE(read("splashes.png", splashes));
  ASSERT_TRUE(read("glass.png", glass));
  ASSERT_EQ(glass.width, splashes.width);
  ASSERT_EQ(glass.height, splashes.height);
  int lit = 0;
  for (int y = 0; y < splashes.height; ++y)
    for (int x = 0; x < splashes.width; ++x) {
      lit += splashes.brightness(x, y) > 0.0;
      ASSERT_EQ(glass.brightness(x, y), splashes.brightness(x, y)) << x << ", " << y;
    }
  EXPECT_GE(lit, 200);
}

// The tank of the examples simulated for 20 frames: a 40 x 20 x 30 grid of unit cells around the origin,
// half filled, so the liquid's surface rests at z = 15. With the simulator itself not rendered, a particle
// shader in splashes mode over its "Liquid" particle system, seen level with the surface from 120 units in
// front, draws the liquid's body below the surface's projection, row 60, and nothing above it. Linked to the
// simulator as its liquid, the shader keeps only the particles outside the liquid: splashes, of which a
// liquid at rest has nearly none.
TEST(ParticleShaderTank, SplashesOfTheLiquidSystemShowTheBodyBelowTheFillLevel) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-particle-shader-tank");
  std::string script = HostScript::example("tank.ms");
  script += "sim.renderable = false\n"
            "p = RedodarEVPartSys()\n"
            "p.provider_node = sim\n"
            "p.partsys_name = \"Liquid\"\n"
            "f = KYXFoam()\n"
            "f.part_systems = #(p)\n"
            "f.mode = 2\n"
            "c = Freecamera pos:[0,-120,15] dir:[0,-1,0]\n"
            "o = Omnilight pos:[60,-60,60]\n"
            "render camera:c frame:10 outputwidth:160 outputheight:120 "
            "outputfile:\"C:\\\\pics\\\\tank.png\" vfb:false\n"
            "f.useliquid = true\n"
            "f.liquid = sim\n"
            "render camera:c frame:10 outputwidth:160 outputheight:120 "
            "outputfile:\"C:\\\\pics\\\\linked.png\" vfb:false\n"
            "print \"rendered\"\n";
  const fs::path file = root.path / "tank_particles.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  ASSERT_EQ(r.lines.back(), "\"rendered\"");
  HostScript::Picture picture, linked;
  ASSERT_TRUE(picture.read(root.path / "pics" / "tank.png"));
  ASSERT_TRUE(linked.read(root.path / "pics" / "linked.png"));
  ASSERT_EQ(picture.width, 160);
  // Above the surface, beyond a particle's radius and the settling liquid's ripples (2 pixels): black.
  for (int y = 0; y < 58; ++y)
    for (int x = 0; x < picture.width; ++x) ASSERT_EQ(picture.brightness(x, y), 0.0) << x << ", " << y;
  // The front face spans x in [-20, 20] and z in [0, 15] at 110 units: 1.76 pixels a unit, rows 60 to 86.
  // The spheres light every quarter of it (the glassy spheres show their highlights, not a solid body).
  const double unit = 160.0 / (2.0 * 110.0 * 0.41421356);
  const double left = 80.0 - 20.0 * unit, right = 80.0 + 20.0 * unit, bottom = 60.0 + 15.0 * unit;
  int quarters[2][2] = {{0, 0}, {0, 0}};
  int linkedLit = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      linkedLit += linked.brightness(x, y) > 0.0;
      if (picture.brightness(x, y) == 0.0 || x < left || x >= right || y < 60 || y >= bottom) continue;
      ++quarters[int((y - 60) * 2 / (bottom - 60))][int((x - left) * 2 / (right - left))];
    }
  for (int i = 0; i < 4; ++i) EXPECT_GE(quarters[i / 2][i % 2], 100) << i;
  EXPECT_LT(linkedLit, 100);
}

}  // namespace
