// An operator whose domain lies outside the grid, set up by a script and run through the headless host: each
// solver skips it and says so in the plug-in's log; one inside the grid is applied without that line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// A body force spreading inside its body (a per-cell operator whose domain is the body's box) around a ball
// at x, beside a simulator of the kind given, 8 x 8 x 8 cells of 1 around x = 0, frames 0 to 1.
std::string bodyForceRun(const std::string& kind, int x) {
  return "ball = Sphere radius:1 segs:12 pos:[" + std::to_string(x) +
         ",0,3] name:\"Ball\"\n"
         "f = BodyForce name:\"Around\"\nf.body = ball\nf.insidespreading = 1\n"
         "sim = " +
         kind +
         " name:\"Run\"\n"
         "sim.cellsz = 1\nsim.xc = 8; sim.yc = 8; sim.zc = 8\n"
         "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
         "sim.startframe = 0; sim.stopframe = 1\n"
         "sim.simoutput = \"C:\\\\kyx\\\\run\\\\Run_####.ekv\"\n"
         "A_StartSim sim\nA_Wait sim\n";
}

TEST(OperatorDomainScript, AnOperatorOutsideTheGridIsSkippedWithALogLine) {
  struct Case {
    const char* kind;
    int x;
    const char* line;
    bool logged;
  } cases[] = {{"FireSmokeSim", 100, "FluidCoreOperator domain is outside of the grid\n", true},
               {"FireSmokeSim", 0, "FluidCoreOperator domain is outside of the grid\n", false},
               {"LiquidSim", 100, "Operator domain is outside of the grid\n", true},
               {"LiquidSim", 0, "Operator domain is outside of the grid\n", false}};
  HostScript::TempRoot root("kyx-operator-domain");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    const HostScript::HostOutput r = HostScript::runInDrive(root.path, name, bodyForceRun(c.kind, c.x));
    ASSERT_EQ(r.status, 0) << c.kind << " " << c.x;
    std::ifstream in(root.path / name / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(log.find("startSim"), std::string::npos) << c.kind;
    // The line is one of its own, as the solver writes it.
    EXPECT_EQ(log.find(std::string("\n") + c.line) != std::string::npos, c.logged) << c.kind << " " << c.x;
    EXPECT_TRUE(fs::exists(HostScript::frameFile(root.path / name / "kyx" / "run", "Run", 1))) << c.kind;
  }
}

}  // namespace
