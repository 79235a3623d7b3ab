// Render parameters of scenes saved by older versions, brought up to date one step at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "max/simulator/FireSimObjMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

class RenderUpgrades : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    addSimulator(sim);
    rend = sim->rendComp();
  }
  // An old-layout curve of key triples (x - 1, y), (x, y), (x + 1, y), one per key.
  void oldCurve(const char* name, std::initializer_list<std::pair<float, float>> keys) {
    rend->setCount(name, static_cast<int>(keys.size()) * 3);
    int i = 0;
    for (const auto& [x, y] : keys)
      for (float dx : {-1.0f, 0.0f, 1.0f}) rend->setPoint3(name, 0, LmUtils::Vector{x + dx, y, 0}, i++);
  }
  void oldGradient(const LmUtils::Vector& colour) {
    rend->setCount("ecolorx_t", 2);
    rend->setCount("ecolory_t", 2);
    for (int i = 0; i < 2; ++i) {
      rend->setFloat("ecolorx_t", 0, 4000.0f * float(i), i);
      rend->setPoint3("ecolory_t", 0, colour, i);
    }
  }

  FireSimObjMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
};

TEST_F(RenderUpgrades, IntegerStepsAsTheirTableSays) {
  const struct {
    int step;
    const char* name;
    int before;
    int after;
  } cases[] = {{20, "rendMode", 2, 5},     {20, "rendMode", 4, 1},  {20, "rendMode", 9, 9},
               {17, "lights", 1200, 1200}, {17, "lights", 20, 500}, {17, "lights", 0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " " + c.name + " " + std::to_string(c.before));
    rend->setInt("al_enable", 0, 1, 0);
    rend->setInt(c.name, 0, c.before, 0);
    rend->updateNodeVersion(c.step, sim);
    EXPECT_EQ(rend->getInt(c.name, 0, 0), c.after);
    // Lights off in the old scene: the new light settings are switched off too.
    if (c.step == 17) {
      EXPECT_EQ(rend->getInt("al_enable", 0, 0), c.before == 0 ? 0 : 1);
    }
  }
}

// The soft boundary's animation goes over to the border fade with its keys, not only its value at time 0.
TEST_F(RenderUpgrades, TheBorderFadeTakesTheSoftBoundarysAnimation) {
  IParamBlock2* block = nullptr;
  const ParamID softb = rend->findParam("softb", block);
  ASSERT_NE(block, nullptr);
  const TimeValue frame10 = 10 * GetTicksPerFrame();
  ASSERT_TRUE(block->AddKey(softb, 0));
  ASSERT_TRUE(block->SetKeyValue(softb, 0, 1.0f));
  ASSERT_TRUE(block->AddKey(softb, frame10));
  ASSERT_TRUE(block->SetKeyValue(softb, frame10, 3.0f));
  rend->updateNodeVersion(51, sim);
  const struct {
    TimeValue t;
    float fade;
  } cases[] = {{0, 1.0f}, {frame10 / 2, 2.0f}, {frame10, 3.0f}, {2 * frame10, 3.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(rend->getFloat("borderFade", c.t, 0), c.fade) << c.t;
}

TEST_F(RenderUpgrades, TextureChannelsAreAppendedOnce) {
  rend->setString("usrchmap", 0, "2,density;", 0);
  rend->updateNodeVersion(50, sim);
  rend->updateNodeVersion(50, sim);
  EXPECT_STREQ(rend->getString("usrchmap", 0, 0).c_str(), "2,density;23,TexU_kyx;24,TexV_kyx;25,TexW_kyx;");
}

TEST_F(RenderUpgrades, AnInputPrefixBecomesTheShorterSequencePattern) {
  const fs::path folder = fs::temp_directory_path() / ("kyx_upgrade_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* name : {"shot_0001.ekv", "shot_0002.ekv", "shot_01.ekv", "shot_02.ekv"})
    std::ofstream(folder / name) << "x";
  const std::string prefix = (folder / "shot_").string();
  rend->setString("rendinput", 0, prefix.c_str(), 0);
  rend->updateNodeVersion(8, sim);
  EXPECT_STREQ(rend->getString("rendinput", 0, 0).c_str(), (folder / "shot_##.ekv").string().c_str());
  // Macros, paths with their extension and prefixes without files are left alone.
  for (const std::string& kept :
       {std::string("$(implicit)"), (folder / "shot_01.ekv").string(), (folder / "none_").string()})
    EXPECT_STREQ(RendComponentMaxGUI::completeCachePath(kept.c_str()).c_str(), "") << kept;
  fs::remove_all(folder);
}

TEST_F(RenderUpgrades, EmissionCurvesIntoPhysicalUnits) {
  const float scale = rend->getLegacyCurveScale(0);
  const struct {
    const char* name;
    float firstKey;
    LmUtils::Vector colour;
    int entries;
    float blackbody;
  } cases[] = {
      // Below 301 K the curve was already in the new units' range: it only loses the legacy scale.
      {"starts at 100 K", 100.0f, {1, 1, 1}, 3, 0.0f},
      // A curve starting higher gets three entries in front that keep the cold end dark.
      {"starts at 400 K", 400.0f, {1, 1, 1}, 6, 1.0f},
      // A black gradient key has no brightness to divide by: the value stays finite.
      {"black key", 100.0f, {0, 0, 0}, 3, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rend->setInt("earg", 0, 1, 0);
    rend->setInt("fire_opacity_mode", 0, 0, 0);
    rend->setFloat("blackbody", 0, 1.0f, 0);
    oldGradient(c.colour);
    oldCurve("epower_t", {{c.firstKey, 0.5f}});
    rend->updateNodeVersion(15, sim);
    ASSERT_EQ(rend->getCount("epower_t"), c.entries);
    EXPECT_FLOAT_EQ(rend->getFloat("blackbody", 0, 0), c.blackbody);
    if (c.entries == 6) {
      const float xs[6] = {290, 300, 310, c.firstKey - 1, c.firstKey, c.firstKey + 1};
      for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(rend->getPoint3("epower_t", 0, i).x, xs[i]) << i;
      EXPECT_FLOAT_EQ(rend->getPoint3("epower_t", 0, 0).y, -0.01f);
      EXPECT_FLOAT_EQ(rend->getPoint3("epower_t", 0, 4).y, 0.5f);
    } else {
      for (int i = 0; i < 3; ++i) {
        const float y = rend->getPoint3("epower_t", 0, i).y;
        EXPECT_TRUE(std::isfinite(y)) << i;
        EXPECT_FLOAT_EQ(y, 0.5f / scale) << i;
      }
    }
  }
}

TEST_F(RenderUpgrades, PlainPointsBecomeBezierTriples) {
  const struct {
    const char* name;
    int flags;
    bool flatEnds;
  } cases[] = {{"spline slopes", 0, false},
               {"flat ends", RendComponentMaxGUI::kCurveFlatEnds, true},
               {"monotone, flat ends",
                RendComponentMaxGUI::kCurveMonotone | RendComponentMaxGUI::kCurveFlatEnds, true}};
  const LmUtils::Vector points[3] = {{0, 0, 0}, {1, 2, 0}, {2, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rend->setCount("transp_t", 3);
    for (int i = 0; i < 3; ++i) rend->setPoint3("transp_t", 0, points[i], i);
    rend->convertCurveToBezier("transp_t", c.flags);
    ASSERT_EQ(rend->getCount("transp_t"), 9);
    for (int k = 0; k < 3; ++k) {
      const LmUtils::Vector key = rend->getPoint3("transp_t", 0, 3 * k + 1);
      EXPECT_FLOAT_EQ(key.x, points[k].x) << k;
      EXPECT_FLOAT_EQ(key.y, points[k].y) << k;
    }
    const float firstIn = rend->getPoint3("transp_t", 0, 0).y, lastOut = rend->getPoint3("transp_t", 0, 8).y;
    EXPECT_EQ(firstIn == 0.0f && lastOut == 1.0f, c.flatEnds);
    // The middle key's handles reach 0.4 of the slope between its neighbours: x (2 - 0) / 2, y (1 - 0) / 2.
    if (c.flags == 0) {
      EXPECT_FLOAT_EQ(rend->getPoint3("transp_t", 0, 3).x, 0.6f);
      EXPECT_FLOAT_EQ(rend->getPoint3("transp_t", 0, 3).y, 1.8f);
      EXPECT_FLOAT_EQ(rend->getPoint3("transp_t", 0, 5).x, 1.4f);
      EXPECT_FLOAT_EQ(rend->getPoint3("transp_t", 0, 5).y, 2.2f);
    }
  }
  // The oldest scenes: every point of the transparency curves gets its two handles.
  rend->setCount("transp_s", 2);
  rend->updateNodeVersion(1, sim);
  EXPECT_EQ(rend->getCount("transp_s"), 6);
}

TEST_F(RenderUpgrades, TheEmissionCurveOfTheSourceIsResampledAsTwentyKeys) {
  // A straight line from (100, 0) to (1100, 1), its handles on the line.
  rend->setInt("earg", 0, 1, 0);
  const float xs[6] = {0, 100, 200, 1000, 1100, 1200}, ys[6] = {-0.1f, 0, 0.1f, 0.9f, 1, 1.1f};
  rend->setCount("epower_t", 6);
  for (int i = 0; i < 6; ++i) rend->setPoint3("epower_t", 0, LmUtils::Vector{xs[i], ys[i], 0}, i);
  rend->updateNodeVersion(6, sim);
  ASSERT_EQ(rend->getCount("epower_t"), 60);
  // Keys from 100 - 1000 * 0.05 = 50 in steps of 1000 * 1.1 * 0.05 = 55; key 2 lies at 160.
  EXPECT_FLOAT_EQ(rend->getPoint3("epower_t", 0, 1).x, 50.0f);
  EXPECT_NEAR(rend->getPoint3("epower_t", 0, 7).x, 160.0f, 1e-3f);
  EXPECT_NEAR(rend->getPoint3("epower_t", 0, 7).y, 0.06f, 1e-4f);
  // Its handles a quarter step to either side, on the line.
  EXPECT_NEAR(rend->getPoint3("epower_t", 0, 8).x, 173.75f, 1e-3f);
  EXPECT_NEAR(rend->getPoint3("epower_t", 0, 8).y, 0.07375f, 1e-4f);
}

}  // namespace
