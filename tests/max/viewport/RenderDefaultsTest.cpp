// The render component's defaults: its shading curves per source, the whole-block resets that presets start
// from, the built-in presets applied to a simulator, render preset files and the particle preview rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Hold.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a scene with one new fire simulator. The tests change a setting away from its
// default, call a reset, preset or initialiser on the render component, and read the parameters
// back by name, so a setting that was not touched shows as the leftover value.
class RenderDefaults : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    addSimulator(sim);
    rend = sim->rendComp();
  }
  // Reads the whole table at time 0, as long as its count says, so comparing the result with a
  // literal checks the number of keys as well as their values.
  std::vector<float> floats(const char* name) {
    std::vector<float> v;
    for (int i = 0; i < rend->getCount(name); ++i) v.push_back(rend->getFloat(name, 0, i));
    return v;
  }

  FireSimObjMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
};

TEST_F(RenderDefaults, FireAndOpacityCurvesPerSource) {
  // Seven keys are more than the default curve has: the reset must shrink the table to two, not
  // just overwrite the first entries.
  rend->setCount("epower_t.epower_t_p", 7);
  rend->resetFireDefaults(0);
  EXPECT_EQ(floats("epower_t.epower_t_p"), (std::vector<float>{800, 3000}));
  EXPECT_EQ(floats("epower_t.epower_t_v"), (std::vector<float>{0, 1}));
  EXPECT_EQ(floats("ecolor_t.ecolor_tp"), (std::vector<float>{800, 3000}));
  for (int n = 0; n < 2; ++n) {
    // The key colours are not pinned to numbers. What must hold is that each is scaled until its
    // largest channel is 1.
    const LmUtils::Vector c = rend->getPoint3("ecolor_t.ecolor_tc", 0, n);
    EXPECT_FLOAT_EQ(std::max({c.x, c.y, c.z}), 1.0f) << n;
  }
  // Speed: 800 K and 3000 K scaled by 0.1.
  rend->resetFireDefaults(2);
  EXPECT_EQ(floats("epower_v.epower_v_p"), (std::vector<float>{80, 300}));
  rend->resetSmokeOpacityDefaults(2);
  EXPECT_EQ(floats("tpower_v.tpower_v_p"), (std::vector<float>{90, 600}));
  EXPECT_EQ(floats("tpower_v.tpower_v_v"), (std::vector<float>{0, 1}));
}

TEST_F(RenderDefaults, SmokeColourOfOneSourceLeavesTheOthers) {
  // One-key tables and an uncommon simple colour serve as markers: whatever a reset touches loses
  // its marker.
  rend->setCount("dcolor_t.dcolor_tp", 1);
  rend->setCount("dcolor_s.dcolor_sp", 1);
  rend->setPoint3("simple_color", 0, LmUtils::Vector{0.5f, 0.25f, 0.125f}, 0);
  rend->resetSmokeColorDefaults(1);
  // The smoke ramp's top is 1: positions 0, 1/3, 2/3, 1 in single precision.
  EXPECT_EQ(floats("dcolor_s.dcolor_sp"),
            (std::vector<float>{0, 0.33333334f, 2 * 0.33333334f, 3 * 0.33333334f}));
  EXPECT_EQ(rend->getCount("dcolor_t.dcolor_tp"), 1);
  EXPECT_FLOAT_EQ(rend->getPoint3("simple_color", 0, 0).y, 0.25f);
  // Source -1 stands for all sources: the temperature ramp grows from the marker's one key to
  // four, and the simple colour, which the reset of source 1 left alone, changes too.
  rend->resetSmokeColorDefaults(-1);
  EXPECT_EQ(rend->getCount("dcolor_t.dcolor_tp"), 4);
  // The same thirds stretched to the temperature ramp's top: the last of the four keys lies at
  // 4000.
  EXPECT_FLOAT_EQ(rend->getFloat("dcolor_t.dcolor_tp", 0, 3), 4000 * 3 * 0.33333334f);
  EXPECT_NE(rend->getPoint3("simple_color", 0, 0).y, 0.25f);
}

// Only block 0 holds the settings watched here, so resets of blocks 1 and 3 leave all three. The
// filtered reset of block 0 restores the step and the curve but spares the input path; the
// unfiltered one clears the path as well.
TEST_F(RenderDefaults, BlockResetsKeepWhatTiesTheSettingsToTheScene) {
  const struct {
    int block;
    int filtered;
    bool stepReset;
    bool inputReset;
  } cases[] = {{1, 0, false, false}, {3, 0, false, false}, {0, 1, true, false}, {0, 0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + " " + std::to_string(c.filtered));
    // The comma operator resets the step first and then reads it, so the default is learned from
    // the component. Adding 7 below gives a value that is certain to differ from it.
    const int defaultStep = (rend->reset("rendstep", -1), rend->getInt("rendstep", 0, 0));
    rend->setInt("rendstep", 0, defaultStep + 7, 0);
    rend->setString("rendinput", 0, "C:\\in_####.vdb", 0);
    rend->setCount("epower_t.epower_t_p", 5);
    rend->resetParamBlockDefaults(c.block, c.filtered);
    EXPECT_EQ(rend->getInt("rendstep", 0, 0), c.stepReset ? defaultStep : defaultStep + 7);
    EXPECT_EQ(rend->getString("rendinput", 0, 0) == "C:\\in_####.vdb", !c.inputReset);
    EXPECT_EQ(rend->getCount("epower_t.epower_t_p"), c.stepReset ? 2 : 5);
  }
}

TEST_F(RenderDefaults, BuiltInPresetsOnASimulator) {
  rend->setString("rendinput", 0, "C:\\in_####.vdb", 0);
  rend->setFloat("emult", 0, 42.0f, 0);
  // Applied first for its five opacity keys: the next preset has four, so a key left over from
  // this one would show in the comparison.
  rend->presetTable.applyPreset(0, 11, rend);  // Candle
  EXPECT_EQ(rend->getCount("tpower_t.tpower_t_p"), 5);
  rend->presetTable.applyPreset(0, 6, rend);  // Fire
  EXPECT_EQ(rend->getInt("sampler", 0, 0), 2);
  EXPECT_EQ(rend->getInt("rendstep", 0, 0), 20);
  EXPECT_FLOAT_EQ(rend->getFloat("emult", 0, 0), 3.0f);
  EXPECT_EQ(floats("tpower_t.tpower_t_p"), (std::vector<float>{300, 1288.7f, 1513.4f, 1605.9f}));
  EXPECT_EQ(rend->getCount("epower_t.epower_t_i"), 10);
  EXPECT_EQ(rend->getInt("epower_t.epower_t_i", 0, 3), 6);
  // The input path was set before either preset and has survived both.
  EXPECT_STREQ(rend->getString("rendinput", 0, 0).c_str(), "C:\\in_####.vdb");

  // Defaults: the render block as a new simulator has it.
  FireSimObjMax* fresh = nullptr;
  // Created only now, so none of the presets above has touched it, and its values are the
  // reference for preset 0.
  addSimulator(fresh);
  rend->presetTable.applyPreset(0, 0, rend);
  for (const char* name : {"sampler", "rendstep", "earg", "targ", "darg", "fire_opacity_mode"})
    EXPECT_EQ(rend->getInt(name, 0, 0), fresh->rendComp()->getInt(name, 0, 0)) << name;
  EXPECT_FLOAT_EQ(rend->getFloat("emult", 0, 0), fresh->rendComp()->getFloat("emult", 0, 0));
  EXPECT_EQ(rend->getCount("tpower_t.tpower_t_p"), 2);
}

TEST_F(RenderDefaults, ParticlePreviewRowsAreAddedOnce) {
  rend->setCount("prv_prt_name", 0);
  rend->setCount("prv_prt_colscale_chan", 0);
  rend->initParticlePreviewDefaults();
  // The second call must find the rows already there: four rows in the end, not eight.
  rend->initParticlePreviewDefaults();
  ASSERT_EQ(rend->getCount("prv_prt_name"), 4);
  const struct {
    const char* name;
    LmUtils::Vector colour;
    float wspeed;
  } rows[] = {{"Liquid", {0, 0, 1}, 100},
              {"Splashes", {0, 1, 1}, 100},
              {"Mist", {1, 1, 0}, 0},
              {"Foam", {0, 1, 0}, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(rend->getString("prv_prt_name", 0, i).c_str(), rows[i].name);
    const LmUtils::Vector c = rend->getPoint3("prv_prt_color", 0, i);
    // Compared as vectors of floats, so the three channels must match exactly and a failure prints
    // them.
    EXPECT_EQ(std::vector<float>({c.x, c.y, c.z}),
              std::vector<float>({rows[i].colour.x, rows[i].colour.y, rows[i].colour.z}));
    EXPECT_FLOAT_EQ(rend->getFloat("prv_prt_wspeed", 0, i), rows[i].wspeed);
    EXPECT_EQ(rend->getInt("show_prt", 0, i), 1);
    EXPECT_EQ(rend->getInt("prv_prt_awspeed", 0, i), 1);
  }
  // A channel table out of step with the rows is made whole again.
  rend->setCount("prv_prt_colscale_chan", 2);
  // The surviving entry is set to 0 to show that the repair does not merely append the two missing
  // rows: all four entries must read 1 afterwards.
  rend->setInt("prv_prt_colscale_chan", 0, 0, 0);
  rend->initParticlePreviewDefaults();
  ASSERT_EQ(rend->getCount("prv_prt_colscale_chan"), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rend->getInt("prv_prt_colscale_chan", 0, i), 1) << i;
}

TEST_F(RenderDefaults, RenderPresetFileInTheScenesFolderAndOneUndoStep) {
  FireSimObjMax* other = nullptr;
  addSimulator(other);
  // One setting from each of the two blocks, both with values the second simulator does not have,
  // so that the load below has something visible to bring over.
  rend->setFloat("gamma_mult", 0, 2.5f, 0);
  rend->setFloat("gpu_gamma", 0, 1.7f, 0);
  other->rendComp()->setString("rendinput", 0, "C:\\theirs_####.ekv", 0);
  // An unsaved scene: "$(dir)" is the host's scenes folder.
  const fs::path folder = KYXUtils::KyxString(GetCOREInterface()->GetDir(APP_SCENE_DIR)).c_str();
  // The process id keeps test runs that share the scenes folder from using each other's file.
  const fs::path file = folder / ("preset-" + std::to_string(::getpid()) + ".tpr");
  const std::string macro = "$(dir)\\" + file.filename().string();
  ASSERT_STREQ(rend->saveRenderPreset(macro.c_str()).c_str(), "");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Removed before the contents are checked; the text lives on in memory.
  fs::remove(file);
  // A search backwards from position 0 can only match at the very start, so this tests the file's
  // header, line ends included.
  EXPECT_EQ(text.str().rfind("_____________________F0\r\nREND_PRESET\r\n", 0), 0u);
  // Both blocks of the component: the render block and the preview block.
  EXPECT_NE(text.str().find("\r\ngamma_mult="), std::string::npos);
  EXPECT_NE(text.str().find("\r\ngpu_gamma="), std::string::npos);
  EXPECT_EQ(text.str().find("gpu_lightnodes"), std::string::npos);
  EXPECT_EQ(text.str().find("rendinput"), std::string::npos);
  // The spelling differs from the "rendinput" that the file leaves out, and this name passes the
  // filter.
  EXPECT_TRUE(isRenderPresetParam("renderinput"));

  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(file, std::ios::binary) << text.str();
  const int steps = theHold.NumUndoSteps();
  other->rendComp()->loadRenderPreset(macro.c_str());
  fs::remove(file);
  // Settings in two blocks change, yet the user takes the whole load back with a single undo.
  ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
  EXPECT_EQ(theHold.UndoStepNames().back(), u"Tavix Kestrix: render preset loaded");
  EXPECT_FLOAT_EQ(other->rendComp()->getFloat("gamma_mult", 0, 0), 2.5f);
  EXPECT_FLOAT_EQ(other->rendComp()->getFloat("gpu_gamma", 0, 0), 1.7f);
  // The preset carries no input path, so the receiving simulator goes on reading its own cache.
  EXPECT_STREQ(other->rendComp()->getString("rendinput", 0, 0).c_str(), "C:\\theirs_####.ekv");
}

}  // namespace
