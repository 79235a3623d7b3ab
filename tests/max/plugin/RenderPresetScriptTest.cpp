// Render presets saved and loaded from a script through the headless host, as a user writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
  EXPECT_NE((out + errors).find("Can't open the file"), std::string::npos) << out << errors;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
  EXPECT_NE(r.status, 0);
}

}  // namespace
