// The toolbar as a user meets it in the host program: the host's workspace and toolbar notifications build it,
// and a script plays the person who reads it, hovers and clicks its buttons.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// Compares whole lines, so an expected line must be the complete printed text; a line that merely
// contains it doesn't count.
bool holds(const HostScript::HostOutput& r, const std::string& line) {
  for (const std::string& l : r.lines)
    if (l == line) return true;
  return false;
}

// Gathers the script's whole output as the failure message for the expectations below, with each
// error line marked by a leading "! ".
std::string printed(const HostScript::HostOutput& r) {
  std::string all;
  for (const std::string& l : r.lines) all += l + "\n";
  for (const std::string& l : r.errors) all += "! " + l + "\n";
  return all;
}

// A file that can't be opened yields an empty string, so a missing log shows up as a failed search
// in the caller rather than as an error here.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Must agree with the simoutput pattern in simulatorScene: for sim "O'Hara" and frame 2 this gives
// kyx/O'Hara/O'Hara_0002.ekv under the drive folder, the four digits filling "####".
fs::path frameFile(const fs::path& drive, const std::string& sim, int frame) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%04d.ekv", sim.c_str(), frame);
  return drive / "kyx" / sim / name;
}

// A small fire/smoke simulator over a source around a ball, writing frames 0 to 3 into C:\kyx\<name>.
std::string simulatorScene(const std::string& name) {
  // The name is pasted into quoted script strings, so an apostrophe in it is harmless but a double
  // quote would end the string early. Four backslashes here become two in the script, which the
  // script in turn reads as one path separator.
  return "b = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball" + name + "\"\n"
         "src = KYXSource name:\"Src" + name + "\"\nsrc.sources = #(b)\nsrc.temperature = 1200\n"
         "s = FireSmokeSim name:\"" + name + "\"\n"
         "s.cellsz = 1; s.xc = 12; s.yc = 12; s.zc = 16\n"
         "s.start_from_timeline = false; s.stop_from_timeline = false\n"
         "s.startframe = 0; s.stopframe = 3\n"
         "s.simoutput = \"C:\\\\kyx\\\\" + name + "\\\\" + name + "_####.ekv\"\n";
}

// Goes in front of each test's script. The last line leaves the toolbar's name in tb for the lines
// that follow, and its closing newline keeps the appended text a separate statement.
constexpr const char* kBuild =
    "broadcastNotification 0xE6\n"
    "broadcastNotification 0xB2\n"
    "tb = \"RedodarEV Toolbar\"\n";

TEST(ToolbarScript, TheHostsNotificationsBuildTheToolbarAndItsButtonsAnswer) {
  HostScript::TempRoot root("kyx-toolbar-script");
  // Each format call prints one key=value line that is checked below. The fly-off steps compare
  // tooltips with each other instead of with fixed texts: entry 3 must change the tooltip of
  // 63007, and entry 0 must bring the first one back.
  const HostScript::HostOutput r = HostScript::runInDrive(
      root.path, "build",
      std::string(kBuild) +
          "broadcastNotification 0xE6\n"  // a later workspace change builds nothing more
          "format \"toolbars=%\\n\" (toolbarNames())\n"
          "format \"buttons=%\\n\" (toolbarButtons tb)\n"
          "format \"flyoffs=%\\n\" (toolbarFlyOffs tb)\n"
          "format \"transient=%\\n\" (clickToolbarButton tb 63034)\n"
          "format \"transientTip=%\\n\" (toolbarTooltip tb 63034)\n"
          "first = toolbarTooltip tb 63007\n"
          "chooseToolbarFlyOff tb 63007 3\n"
          "wave = toolbarTooltip tb 63007\n"
          "format \"followsEntry=%\\n\" (wave != first)\n"
          "chooseToolbarFlyOff tb 63007 0\n"
          "format \"backToFirst=%\\n\" ((toolbarTooltip tb 63007) == first)\n"
          "format \"noFireYet=%\\n\" ($RedodarEVFire001 == undefined)\n"
          "format \"fire=%\\n\" (clickToolbarButton tb 63000)\n"
          "format \"fireNode=%\\n\" ($RedodarEVFire001 != undefined)\n");
  const std::string out = printed(r);
  EXPECT_EQ(r.status, 0) << out;
  // The workspace notification is sent twice, so a toolbar built again under another entry would
  // appear as a second element and break this exact match.
  EXPECT_TRUE(holds(r, "toolbars=#(\"RedodarEV Toolbar\")")) << out;
  // The table's order, 0 standing for a separator: 34 buttons.
  EXPECT_TRUE(holds(r,
                    "buttons=#(63000, 63001, 63002, 63003, 63004, 63005, 0, 63006, 63007, 63008, 63009, 0, 63010, "
                    "63012, 63011, 63013, 0, 63014, 0, 63015, 63016, 63017, 63018, 63019, 63020, 63021, 63022, 0, "
                    "63023, 63024, 63025, 63026, 63027, 63028, 63029, 63030, 63032, 63031, 0, 63033)"))
      << out;
  EXPECT_TRUE(holds(r, "flyoffs=#(2, 5, 2, 2)")) << out;
  // The transient id belongs to no button: a click finds nothing and nothing is shown on hovering.
  EXPECT_TRUE(holds(r, "transient=false")) << out;
  EXPECT_TRUE(holds(r, "transientTip=undefined")) << out;
  EXPECT_TRUE(holds(r, "followsEntry=true")) << out;
  EXPECT_TRUE(holds(r, "backToFirst=true")) << out;
  // Taken before the click on 63000, so the node found afterwards can only have come from that
  // click.
  EXPECT_TRUE(holds(r, "noFireYet=true")) << out;
  EXPECT_TRUE(holds(r, "fire=true")) << out;
  EXPECT_TRUE(holds(r, "fireNode=true")) << out;

  // The run's folder "build" under the temporary root stands in for the drive, so the log is
  // looked up there.
  const std::string log = fileText(root.path / "build" / "TavixKestrix" / "TavixKestrix 3ds Max 2022.log");
  EXPECT_NE(log.find("KYXToolbar: NOTIFY_POST_WORKSPACE_CHANGE\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KYXToolbar: NOTIFY_TOOLBARS_POST_LOAD\n"), std::string::npos) << log;
}

TEST(ToolbarScript, StartPauseAndResumeRunTheOneVisibleSimulatorToItsLastFrame) {
  HostScript::TempRoot root("kyx-toolbar-run");
  // Button 63012 is clicked twice on purpose: the first click pauses the run and the second
  // resumes it, so the order matters. The apostrophe in the name has to be escaped inside the
  // quoted node path given to A_Wait.
  const HostScript::HostOutput r = HostScript::runInDrive(
      root.path, "run",
      std::string(kBuild) + simulatorScene("O'Hara") +
          "format \"start=%\\n\" (clickToolbarButton tb 63010)\n"
          "format \"pause=%\\n\" (clickToolbarButton tb 63012)\n"
          "format \"resume=%\\n\" (clickToolbarButton tb 63012)\n"
          "A_Wait $'O\\'Hara'\n");
  const std::string out = printed(r);
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_TRUE(holds(r, "start=true")) << out;
  EXPECT_TRUE(holds(r, "pause=true")) << out;
  EXPECT_TRUE(holds(r, "resume=true")) << out;
  // The scene runs from startframe 0 to stopframe 3, both included, so four files are expected;
  // the frame number leads the failure message.
  for (int f = 0; f <= 3; ++f) EXPECT_TRUE(fs::exists(frameFile(root.path / "run", "O'Hara", f))) << f << out;
}

}  // namespace
