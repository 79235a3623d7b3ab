// The plume of the examples, simulated for 12 frames, standing on a grey ground plane and rendered through
// the host program as a user renders it, while the script switches the lights: an omni light low on the left
// with and without shadows, its colour and multiplier changed, then off; then the plume burning, lit by its
// fire's lights or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

class PlumeLighting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new HostScript::TempRoot("kyx-plume-lighting");
    // A render of frame 12 into pics/<name>.png.
    auto render = [](const std::string& name) {
      return "render camera:c frame:12 outputwidth:96 outputheight:72 vfb:false outputfile:\"C:\\\\pics\\\\" +
             name + ".png\"\n";
    };
    std::string script = HostScript::exampleWith("plume.ms", "sim.stopframe = 12\n");
    // The camera looks down at the plume from the front; the light shines from the left, 40 units up, so
    // the plume's shadow falls to its right along the ground.
    script +=
        "g = Plane length:200 width:200\n"
        "g.material = Standardmaterial diffuse:[0.6,0.6,0.6]\n"
        "c = Freecamera pos:[0,-100,50] dir:[0,-2,1]\n"
        "o = Omnilight pos:[-100,0,40]\n"
        "print o.castShadows\n"
        "print o.enabled\n";
    script += render("lit") + "o.castShadows = true\n";
    script += render("shadow") +
              "o.castShadows = false\n"
              "o.multiplier = 0.5\n"
              "o.rgb = [1,0,0]\n"
              "print o.multiplier\n"
              "print o.rgb\n";
    script += render("red") + "o.enabled = false\n";
    // The plume burning, the omni light off: only the fire's own lights, their power raised, light the
    // ground, with and without them switched on.
    script += render("off") +
              "sim.earg = 1\n"
              "sim.blackbody = 1\n"
              "sim.lightsmult = 100\n"
              "sim.al_enable = false\n";
    script += render("fire") + "sim.al_enable = true\n";
    script += render("firelights") + "print \"rendered\"\n";
    const std::filesystem::path file = root->path / "plume_lighting.ms";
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
  static void read(const char* name, HostScript::Picture& picture) {
    ASSERT_TRUE(picture.read(root->path / "pics" / name)) << name;
    ASSERT_EQ(picture.width, 96) << name;
    ASSERT_EQ(picture.height, 72) << name;
  }
  static bool printed(const std::string& line) {
    for (const std::string& l : result->lines)
      if (l == line) return true;
    return false;
  }

  static HostScript::TempRoot* root;
  static HostScript::HostOutput* result;
};

HostScript::TempRoot* PlumeLighting::root = nullptr;
HostScript::HostOutput* PlumeLighting::result = nullptr;

TEST_F(PlumeLighting, AScriptReadsAndSetsALightsSwitchesColourAndMultiplier) {
  const std::vector<std::string> expected = {"false", "true", "0.5", "[1.0,0.0,0.0]"};
  for (const std::string& line : expected) EXPECT_TRUE(printed(line)) << line;
}

// Switching the light's shadows on darkens a streak of the ground to the plume's right and brightens
// nothing.
TEST_F(PlumeLighting, ALightsShadowsSwitchedOnByTheScriptDarkenTheGroundBesideThePlume) {
  HostScript::Picture lit, shadow;
  read("lit.png", lit);
  read("shadow.png", shadow);
  int darker = 0;
  for (int y = 0; y < lit.height; ++y)
    for (int x = 0; x < lit.width; ++x) {
      EXPECT_LE(shadow.brightness(x, y), lit.brightness(x, y) + 1.0) << x << ", " << y;
      // Right of the picture's middle, ground the camera sees beside the plume.
      if (x > lit.width * 3 / 4 && shadow.brightness(x, y) + 10.0 <= lit.brightness(x, y)) ++darker;
    }
  EXPECT_GT(darker, 20);
}

// Half the multiplier and a pure red colour: a lit ground pixel keeps half its red and loses its green and
// blue; switched off, the light leaves the ground black.
TEST_F(PlumeLighting, TheLightsColourMultiplierAndSwitchReachTheRender) {
  HostScript::Picture lit, red, off;
  read("lit.png", lit);
  read("red.png", red);
  read("off.png", off);
  const int x = lit.width - 8, y = lit.height - 8;
  ASSERT_GT(lit.red(x, y), 20);
  EXPECT_NEAR(red.red(x, y), lit.red(x, y) / 2.0, 1.0);
  EXPECT_EQ(red.green(x, y), 0);
  EXPECT_EQ(red.blue(x, y), 0);
  EXPECT_EQ(off.brightness(x, y), 0.0);
}

// The fire's lights stand at the plume's burning cells, above the ground: switched on, they light the ground
// around the plume, which the omni light, off, leaves dark; they take no light away anywhere.
TEST_F(PlumeLighting, TheFiresLightsLightTheGroundUnderThePlume) {
  HostScript::Picture fire, lights;
  read("fire.png", fire);
  read("firelights.png", lights);
  int brighter = 0;
  double gained = 0.0;
  for (int y = 0; y < fire.height; ++y)
    for (int x = 0; x < fire.width; ++x) {
      EXPECT_GE(lights.brightness(x, y) + 1.0, fire.brightness(x, y)) << x << ", " << y;
      gained += lights.brightness(x, y) - fire.brightness(x, y);
      brighter += lights.brightness(x, y) >= fire.brightness(x, y) + 5.0;
    }
  EXPECT_GT(brighter, 100);
  EXPECT_GT(gained, 1000.0);
}

}  // namespace
