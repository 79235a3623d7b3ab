// Render presets saved and loaded from a script through the headless host, as a user writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

TEST(RenderPresetScript, APresetBesideTheSceneCarriesTheLookButNotTheInput) {
  HostScript::TempRoot root("kyx-rendpreset");
  const fs::path script = root.path / "preset.ms";
  std::ofstream(script) << R"(
a = FireSmokeSim name:"Plume"
b = FireSmokeSim name:"Other"
a.gamma_mult = 2.5
a.rendinput = "C:\\mine_####.ekv"
b.rendinput = "C:\\theirs_####.ekv"
A_SaveRenderPreset $Plume "$(dir)\\fire.tpr"
A_LoadRenderPreset $Other "$(dir)\\fire.tpr"
format "gamma %\n" b.gamma_mult
format "input %\n" b.rendinput
A_SaveRenderPreset $Plume "C:\\missing\\fire.tpr"
format "not reached\n"
)";
  const HostScript::HostOutput r = HostScript::run(script, root.path);
  // An unsaved scene's folder is the host's scenes folder, which the host keeps in its settings folder.
  const fs::path saved = root.path / "KestrixHost" / "scenes" / "fire.tpr";
  std::ifstream in(saved, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty()) << saved;
  EXPECT_EQ(text.rfind("_____________________F0\r\nREND_PRESET\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\ngamma_mult=2.5"), std::string::npos);
  EXPECT_EQ(text.find("gpu_lightnodes"), std::string::npos);
  EXPECT_EQ(text.find("rendinput"), std::string::npos);

  std::string out;
  for (const std::string& line : r.lines) out += line + "\n";
  EXPECT_NE(out.find("gamma 2.5\ninput C:\\theirs_####.ekv\n"), std::string::npos) << out;
  std::string errors;
  for (const std::string& line : r.errors) errors += line + "\n";
  // The save that cannot create its file names it, as a load does.
  EXPECT_NE((out + errors).find("Can't save the preset file C:\\missing\\fire.tpr: Can't open the file"),
            std::string::npos)
      << out << errors;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
  EXPECT_NE(r.status, 0);
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string allText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What one simulator's preset carries, loaded into another and saved from there, is the same file byte for
// byte: every value of every kind came back, colours included.
TEST(RenderPresetScript, APresetLoadedIntoAnotherSimulatorBringsBackTheWholeBlock) {
  HostScript::TempRoot root("kyx-rendpreset-all");
  const fs::path script = root.path / "preset.ms";
  std::ofstream(script) << R"(
a = FireSmokeSim name:"Plume"
b = FireSmokeSim name:"Other"
a.simple_color = [0.25, 0.5, 0.75]
a.absorption_color = [0.5, 0.125, 1]
a.emult = 3
a.rendstep = 45
a.borderFade = 2
A_SaveRenderPreset $Plume "$(dir)\\a.tpr"
A_LoadRenderPreset $Other "$(dir)\\a.tpr"
A_SaveRenderPreset $Other "$(dir)\\b.tpr"
format "% % % %\n" b.simple_color b.absorption_color b.emult b.rendstep
m = KYXSimulator name:"Mix"
m.simple_color = [0.25, 0.5, 0.75]
m.emult = 4
select m
A_ConvertToLiquid()
format "% %\n" $Mix.simple_color $Mix.emult
)";
  const HostScript::HostOutput r = HostScript::run(script, root.path);
  const std::string out = allText(r.lines);
  ASSERT_EQ(r.status, 0) << out << allText(r.errors);
  const fs::path scenes = root.path / "KestrixHost" / "scenes";
  const std::string saved = fileText(scenes / "a.tpr");
  EXPECT_NE(saved.find("\r\nsimple_color=0.25 0.5 0.75\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\nabsorption_color=0.5 0.125 1\r\n"), std::string::npos);
  EXPECT_EQ(fileText(scenes / "b.tpr"), saved);
  EXPECT_NE(out.find("[0.25,0.5,0.75] [0.5,0.125,1.0] 3.0 45\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[0.25,0.5,0.75] 4.0\n"), std::string::npos) << out;
}

// A load that fails is the script's error, naming the file and the reason; the simulator keeps its values.
// Values outside a parameter's range load as a script would assign them.
TEST(RenderPresetScript, AFailedLoadIsAnErrorAndOutOfRangeValuesLoadAsAssigned) {
  HostScript::TempRoot root("kyx-rendpreset-bad");
  const fs::path scenes = root.path / "KestrixHost" / "scenes";
  fs::create_directories(scenes);
  std::ofstream(scenes / "sim.tpr", std::ios::binary) << "_____________________F0\r\nSIM_PRESET\r\nemult=5\r\n";
  std::ofstream(scenes / "range.tpr", std::ios::binary)
      << "_____________________F0\r\nREND_PRESET\r\nrendstep=-5\r\nsampler=99999999999\r\nemult=-2\r\n"
         "simple_color=0.5 0.5 nan\r\nabsorption_color=0.5 0.25 1\r\n";
  const std::vector<std::pair<std::string, std::string>> loads = {
      {"C:\\\\nothere\\\\x.tpr", "Can't load the preset file C:\\nothere\\x.tpr: Can't open the file"},
      {"$(dir)\\\\sim.tpr", "Can't load the preset file " + (root.path / "KestrixHost" / "scenes").string() +
                                "\\sim.tpr: ERROR at line 2\nThe loaded preset is of type 'SIM_PRESET' but you "
                                "need to load 'REND_PRESET' instead!"}};
  for (const auto& [path, message] : loads) {
    const fs::path script = root.path / "load.ms";
    std::ofstream(script) << "a = FireSmokeSim name:\"Plume\"\na.emult = 2\nA_LoadRenderPreset $Plume \"" << path
                          << "\"\nformat \"not reached\\n\"\n";
    const HostScript::HostOutput r = HostScript::run(script, root.path);
    const std::string all = allText(r.lines) + allText(r.errors);
    EXPECT_NE(all.find(message), std::string::npos) << all;
    EXPECT_EQ(all.find("not reached"), std::string::npos) << all;
    EXPECT_NE(r.status, 0);
  }
  const fs::path script = root.path / "range.ms";
  std::ofstream(script) << R"(
a = FireSmokeSim name:"Plume"
a.sampler = 2
A_LoadRenderPreset $Plume "$(dir)\\range.tpr"
format "% % % % %\n" a.rendstep a.sampler a.emult a.simple_color a.absorption_color
)";
  const HostScript::HostOutput r = HostScript::run(script, root.path);
  const std::string out = allText(r.lines);
  ASSERT_EQ(r.status, 0) << out << allText(r.errors);
  // rendstep clamped to its lower bound 1, the sampler that no int holds refused (kept), emult clamped to 0,
  // the colour with a component that is not a number refused (kept at its default), the other one loaded.
  EXPECT_NE(out.find("1 2 0.0 [0.2,0.2,0.2] [0.5,0.25,1.0]\n"), std::string::npos) << out;
}

}  // namespace
