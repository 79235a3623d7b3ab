// A restore asked for a frame it cannot go on from, as a script user asks for it through the headless host:
// the run goes on from the last backup frame before it and says so on standard error, naming that frame and
// why the frame asked for could not be it; the run still writes its frames to the stop frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// A small fire, 8 x 8 x 8 cells of 1, frames 0 to 5 with a backup every second frame (0, 2 and 4).
const char* const kBackedUpFire =
    "ball = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball\"\n"
    "src = KYXSource name:\"S\"\nsrc.sources = #(ball)\nsrc.temperature = 1200\nsrc.smoke = 1\n"
    "sim = FireSmokeSim name:\"Run\"\n"
    "sim.cellsz = 1\nsim.xc = 8; sim.yc = 8; sim.zc = 8\n"
    "sim.backup = 2\n"
    "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
    "sim.startframe = 0; sim.stopframe = 5\n"
    "sim.simoutput = \"C:\\\\kyx\\\\run\\\\Run_####.ekv\"\n";

std::string allLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(RestoreFallbackScript, ARestoreFromAnotherFrameSaysWhichAndWhy) {
  struct Case {
    const char* name;
    int asked;
    // Whether the test cuts the backup file of the frame asked for short before the restore.
    bool cut;
    std::string told;
  } cases[] = {
      {"past the stop", 8, false,
       "Tavix Kestrix Warning: The restore frame 8 lies past the stop frame 5!\nThe simulation was restored "
       "from frame 4, the last backup frame before it.\n"},
      {"no backup", 3, false,
       "Tavix Kestrix Warning: The simulation was restored from frame 2, the last backup frame before frame "
       "3!\nFrame 3 cannot be restored: it is not a backup frame.\n"},
      {"cut backup", 4, true,
       "Tavix Kestrix Warning: The simulation was restored from frame 2, the last backup frame before frame "
       "4!\nFrame 4 cannot be restored: its backup file is cut short.\n"},
  };
  HostScript::TempRoot root("kyx-restore-fallback");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    const HostScript::HostOutput first =
        HostScript::runInDrive(root.path, name, std::string(kBackedUpFire) + "A_StartSim sim\nA_Wait sim\n");
    ASSERT_EQ(first.status, 0) << c.name << "\n" << allLines(first.errors);
    EXPECT_TRUE(first.errors.empty()) << c.name << "\n" << allLines(first.errors);
    const fs::path folder = root.path / name / "kyx" / "run";
    if (c.cut) {
      const fs::path file = HostScript::frameFile(folder, "Run", c.asked);
      fs::resize_file(file, fs::file_size(file) / 2);
    }
    const HostScript::HostOutput r =
        HostScript::runInDrive(root.path, name,
                               std::string(kBackedUpFire) + "A_StartSim sim \"\" " + std::to_string(c.asked) +
                                   "\nA_Wait sim\nformat \"ended at %\\n\" sliderTime\n");
    EXPECT_EQ(r.status, 0) << c.name << "\n" << allLines(r.errors);
    EXPECT_NE(allLines(r.errors).find(c.told), std::string::npos) << c.name << "\n" << allLines(r.errors);
    EXPECT_NE(allLines(r.lines).find("ended at 5\n"), std::string::npos) << c.name << "\n"
                                                                         << allLines(r.lines);
    for (int f = 0; f <= 5; ++f)
      EXPECT_TRUE(fs::exists(HostScript::frameFile(folder, "Run", f))) << c.name << " " << f;
  }
}

}  // namespace
