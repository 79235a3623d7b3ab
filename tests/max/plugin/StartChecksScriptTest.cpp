// What each simulator kind checks before a run starts, seen by a script user through the headless host: the
// warnings about sources its solver does not treat as the user may expect, the settings it converts, and the
// solver that then runs, as the plug-in's log tells it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string pluginLog(const fs::path& drive) {
  std::ifstream in(drive / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A simulator of the kind given, 8 x 8 x 8 cells of 1, frames 0 to 1, with the scene's lines before its start
// and its settings printed after the run.
std::string smallRun(const std::string& kind, const std::string& scene, const std::string& settings) {
  return "ball = Sphere radius:2 segs:12 pos:[0,0,3] name:\"Ball\"\n" + scene + "sim = " + kind +
         " name:\"Run\"\n"
         "sim.cellsz = 1\nsim.xc = 8; sim.yc = 8; sim.zc = 8\n" +
         settings +
         "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
         "sim.startframe = 0; sim.stopframe = 1\n"
         "sim.simoutput = \"C:\\\\kyx\\\\run\\\\Run_####.ekv\"\n"
         "A_StartSim sim\nA_Wait sim\n"
         "format \"advtype %\\n\" sim.advtype\n"
         "format \"adv step %\\n\" sim.adv_step\n";
}

// Each kind's checks run after the common ones, on every start: a liquid simulator warns about a fire source
// with a liquid value above 1 and always runs the liquid solver, whatever advection it was set to; a
// fire/smoke simulator warns about a liquid source (message 30); the combined simulator converts the old
// automatic steps per frame to 0 and says so (message 2).
TEST(StartChecksScript, EachKindChecksItsSourcesAndSettingsBeforeItsRun) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> warnings;
    std::vector<std::string> printed;
    bool liquidSolver;
  } cases[] = {
      {"liquid with a hot source",
       smallRun(
           "LiquidSim",
           "src = KYXSource name:\"Hot\"\nsrc.sources = #(ball)\nsrc.uset = true\nsrc.temperature = 1200\n",
           "sim.advtype = 3\n"),
       {"Hot has liquid value above 1 - please use a Kestrix LiquidSrc instead!"},
       {"advtype 4"},
       true},
      {"fire with a liquid source",
       smallRun("FireSmokeSim",
                "src = LiquidSrc name:\"Wet\"\nsrc.sources = #(ball)\nsrc.liquidmode = true\n", ""),
       {"Wet is a Kestrix LiquidSrc and might not work properly with a FireSmokeSim."},
       {},
       false},
      {"combined with automatic steps",
       smallRun("KYXSimulator", "", "sim.adv_step = 0.5\n"),
       {"The simulation setup uses automatic Steps Per Frame (SPF) adjustment!"},
       {"adv step 0.0"},
       false},
  };
  HostScript::TempRoot root("kyx-start-checks");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    const HostScript::HostOutput r = HostScript::runInDrive(root.path, name, c.script);
    const std::string errors = joinedLines(r.errors);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << errors;
    for (const std::string& w : c.warnings)
      EXPECT_NE(errors.find(w), std::string::npos) << c.name << "\n" << errors;
    const std::string out = joinedLines(r.lines);
    for (const std::string& p : c.printed)
      EXPECT_NE(out.find(p + "\n"), std::string::npos) << c.name << "\n" << out;
    const std::string log = pluginLog(root.path / name);
    EXPECT_EQ(log.find("Init FLIP solver") != std::string::npos, c.liquidSolver) << c.name;
    // Every frame of the run is written.
    for (int f = 0; f <= 1; ++f)
      EXPECT_TRUE(fs::exists(HostScript::frameFile(root.path / name / "kyx" / "run", "Run", f)))
          << c.name << f;
  }
}

}  // namespace
