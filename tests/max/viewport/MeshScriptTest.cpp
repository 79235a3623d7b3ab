// The simulator's mesh the user's way: the tank of the examples simulated by the host program to frame 20,
// shown as a mesh ("rendMode" 4, "showmesh"), its faces and vertices asked from the script, then rendered
// from the tank's side with one omni light and the picture read back; and the tank's mesh displaced by a
// map and faded by a fade object over half of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The mean alpha over rows [y0, y1) and columns [x0, x1), from 0 to 1.
double meanAlpha(const HostScript::Picture& p, int x0, int x1, int y0, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += p.alpha(x, y) / 255.0;
  return n > 0 ? sum / n : 0.0;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MeshScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new HostScript::TempRoot("kyx-mesh-script");
    std::stringstream script;
    script << HostScript::example("tank.ms");
    // The camera looks at the tank's long side from the height of the liquid's level (half of 30 cells).
    script << "$Tank.rendMode = 4\n"
              "$Tank.showmesh = true\n"
              "sliderTime = 20\n"
              "format \"faces %\\n\" (getNumFaces $Tank)\n"
              "n = getNumVerts $Tank\n"
              "for i = 1 to n do format \"v %\\n\" (getVert $Tank i)\n"
              "format \"faces again %\\n\" (getNumFaces $Tank)\n"
              "format \"viewport builds %\\n\" n\n"
              "c = Freecamera pos:[0,-80,15] dir:[0,-1,0]\n"
              "o = Omnilight pos:[30,-60,60]\n"
              "render camera:c frame:20 outputwidth:160 outputheight:120 "
              "outputfile:\"C:\\\\pics\\\\tank.png\" vfb:false\n"
              "print \"rendered\"\n";
    const fs::path file = root->path / "tank_mesh.ms";
    std::ofstream(file) << script.str();
    result = new HostScript::HostOutput(HostScript::run(file, root->path));
    std::ifstream log(root->path / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    logText = new std::string(text.str());
  }
  static void TearDownTestSuite() {
    delete result;
    delete logText;
    delete root;
  }
  void SetUp() override {
    ASSERT_EQ(result->status, 0) << (result->errors.empty() ? "" : result->errors.back());
    ASSERT_FALSE(result->lines.empty());
    ASSERT_EQ(result->lines.back(), "\"rendered\"");
  }
  static std::string printed(const std::string& prefix) {
    for (const std::string& l : result->lines)
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return {};
  }

  static HostScript::TempRoot* root;
  static HostScript::HostOutput* result;
  static std::string* logText;
};

HostScript::TempRoot* MeshScript::root = nullptr;
HostScript::HostOutput* MeshScript::result = nullptr;
std::string* MeshScript::logText = nullptr;

TEST_F(MeshScript, TheTanksMeshLiesInItsGridWithItsTopAtTheLiquidLevel) {
  const int faces = std::atoi(printed("faces ").c_str());
  EXPECT_GT(faces, 0);
  EXPECT_EQ(printed("faces again "), printed("faces "));
  // The grid: 40 x 20 x 30 cells of 1 around the node in x and y, standing on it in z; widened by a cell.
  int vertices = 0, top = 0;
  float highest = -1e9f;
  for (const std::string& l : result->lines) {
    float x = 0, y = 0, z = 0;
    if (std::sscanf(l.c_str(), "v [%f,%f,%f]", &x, &y, &z) != 3) continue;
    ++vertices;
    EXPECT_TRUE(x >= -21.0f && x <= 21.0f && y >= -11.0f && y <= 11.0f && z >= -1.0f && z <= 31.0f) << l;
    highest = std::max(highest, z);
    // Away from the walls a vertex is on the floor or on the surface: half of 30 cells filled.
    if (std::abs(x) < 18.0f && std::abs(y) < 8.0f && z > 3.0f) {
      ++top;
      EXPECT_NEAR(z, 15.0f, 2.0f) << l;
    }
  }
  EXPECT_EQ(std::to_string(vertices), printed("viewport builds "));
  EXPECT_GT(top, 0);
  EXPECT_NEAR(highest, 15.0f, 2.0f);
}

TEST_F(MeshScript, ARequestForTheSameTimeBuildsNothingAndTheRenderBuildsOnce) {
  // The viewport's requests at frame 20 (the face counts and every vertex) build once; the render begins
  // with a build of its own, logged as a render's, and its end builds the viewports' mesh again.
  EXPECT_EQ(countOf(*logText, "Build Mesh: Complete."), 3) << *logText;
  EXPECT_EQ(countOf(*logText, "Build Mesh start for Tank t:3200, moblur time:0.000000"), 1);
}

TEST_F(MeshScript, TheRenderedLiquidCoversTheTankBelowItsLevelOnly) {
  HostScript::Picture picture;
  ASSERT_TRUE(picture.read(root->path / "pics" / "tank.png"));
  ASSERT_EQ(picture.width, 160);
  ASSERT_EQ(picture.height, 120);
  // The camera's 45 degrees over 160 pixels: 193 pixels a unit of tangent. The tank's front face, 70 units
  // away, spans columns 80 -+ 55; the level at the camera's height is row 60; the front face's floor row 101
  // and the grid's top row 19.
  EXPECT_GT(meanAlpha(picture, 35, 125, 64, 98), 0.9);
  EXPECT_LT(meanAlpha(picture, 35, 125, 22, 56), 0.1);
}

// The tank's surface displaced by a constant map: red and green at 0.5 move nothing, blue 1 lifts every
// vertex by "displmul" (2) cells along the grid's z. A box over the right half (x from 0 to 25) is the fade
// object; with no fade distance a vertex inside it keeps its place. No fading by level.
TEST(MeshFadeScript, AFadeObjectKeepsTheSurfaceInsideItUndisplaced) {
  HostScript::TempRoot root("kyx-mesh-fade");
  std::stringstream script;
  script << HostScript::example("tank.ms");
  script << "$Tank.rendMode = 4\n"
            "$Tank.showmesh = true\n"
            "$Tank.displacement = 1\n"
            "$Tank.displ2 = Checker color1:[0.5,0.5,1] color2:[0.5,0.5,1]\n"
            "$Tank.displmul = 2\n"
            "$Tank.fadebylevel = false\n"
            "b = Box length:30 width:25 height:40 pos:[12.5,0,-5]\n"
            "$Tank.usefadeobj = true\n"
            "$Tank.fadeobj = b\n"
            "$Tank.displgeomfade = 0\n"
            "sliderTime = 20\n"
            "n = getNumVerts $Tank\n"
            "for i = 1 to n do format \"v %\\n\" (getVert $Tank i)\n"
            "print \"meshed\"\n";
  const fs::path file = root.path / "tank_fade.ms";
  std::ofstream(file) << script.str();
  const HostScript::HostOutput result = HostScript::run(file, root.path);
  ASSERT_EQ(result.status, 0) << (result.errors.empty() ? "" : result.errors.back());
  ASSERT_FALSE(result.lines.empty());
  ASSERT_EQ(result.lines.back(), "\"meshed\"");
  // The top of the liquid away from the walls and from the box's side: half of 30 cells filled.
  int outside = 0, inside = 0;
  for (const std::string& l : result.lines) {
    float x = 0, y = 0, z = 0;
    if (std::sscanf(l.c_str(), "v [%f,%f,%f]", &x, &y, &z) != 3) continue;
    if (std::abs(y) > 8.0f || z < 8.0f || std::abs(x) > 18.0f || std::abs(x) < 2.0f) continue;
    if (x < 0.0f) {
      ++outside;
      EXPECT_NEAR(z, 15.0f + 2.0f, 0.75f) << l;
    } else {
      ++inside;
      EXPECT_NEAR(z, 15.0f, 0.75f) << l;
    }
  }
  EXPECT_GT(outside, 0);
  EXPECT_GT(inside, 0);
}

}  // namespace
