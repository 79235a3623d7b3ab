// Scripts in the headless host call the simulators' "kyx" interface and the global "IKestrix".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct HostRun {
  std::string out;
  int status = -1;
};

// The text through the host, with the system drive mapped to a folder of the test's own.
HostRun runText(const std::string& text, const fs::path& root) {
  const std::string cmd = "KYX_DRIVE_ROOT='" + root.string() + "' TMPDIR='" + root.string() + "' " +
                          KYX_HOST_BIN_DIR + "/kestrix-host -p kestrix.dll -e '" + text + "' 2>&1";
  HostRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(HostScripting, ASimulatorNodeAndIKestrixAnswerFromAScript) {
  const fs::path root = fs::temp_directory_path() / ("kyx-hostscript-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const HostRun r = runText(
      "sim = FireSmokeSim name:\"Plume\"\n"
      "format \"%\\n\" (sim.kyx.getVersion())\n"
      "format \"[%]\\n\" (sim.kyx.getFrameInfo())\n"
      "IKestrix.showAboutDialog()\n"
      "format \"%\\n\" (IKestrix.getTargetString())",
      root);
  fs::remove_all(root);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n4.41.00\n[]\nTavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x\n"), std::string::npos)
      << r.out;
}

// What a pick in the panel refuses, a script cannot assign either: the host stops the script with the error.
TEST(HostScripting, AssignmentsThePanelRefusesStopTheScript) {
  const fs::path root = fs::temp_directory_path() / ("kyx-hostrefusal-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const struct {
    const char* assignment;
    const char* error;
  } cases[] = {
      {"a.ielist = #(a)", "-- Unable to set property: \"ielist\" to #($AB)"},
      {"a.ielist = #(b, b)", "-- Unable to set property: \"ielist\" to #($B, $B)"},
      {"a.ground_plane = b", "-- Unable to set property: \"ground_plane\" to $B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    const HostRun r = runText(std::string("a = ActiveBodies name:\"AB\"\nb = Box name:\"B\"\n") +
                                  c.assignment + "\nformat \"assigned\\n\"",
                              root);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string(c.error) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("assigned"), std::string::npos) << r.out;
  }
  fs::remove_all(root);
}

// A drop-down parameter takes only its choices (by value where the choices carry values): another number is
// refused as a number that is not finite is, and the parameter keeps its value.
TEST(HostScripting, AChoiceAParameterDoesNotOfferIsRefused) {
  const fs::path root = fs::temp_directory_path() / ("kyx-hostchoice-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const struct {
    const char* target;
    const char* value;
    // The error's text ("" when the value is taken), then the value the parameter holds after.
    const char* error;
    const char* after;
  } cases[] = {
      {"sim.sampler", "7", "-- Unable to set property: \"sampler\" to 7: not one of its choices\n", "1"},
      {"sim.z_bound", "9", "-- Unable to set property: \"z_bound\" to 9: not one of its choices\n", "0"},
      {"sim.z_bound", "-1", "-- Unable to set property: \"z_bound\" to -1: not one of its choices\n", "0"},
      {"sim.z_bound", "4", "", "4"},
      {"src.prttype", "2", "-- Unable to set property: \"prttype\" to 2: not one of its choices\n", "65536"},
      {"src.prttype", "0x20000", "", "131072"},
  };
  // One run: each assignment tried, then the parameter printed.
  std::string script = "sim = FireSmokeSim name:\"Plume\"\nsrc = LiquidSrc name:\"Pour\"\n";
  std::string expected;
  for (const auto& c : cases) {
    script += std::string("try (") + c.target + " = " + c.value +
              ") catch (format \"%\" (getCurrentException()))\n" + "format \"after %\\n\" " + c.target + "\n";
    expected += std::string(c.error) + "after " + c.after + "\n";
  }
  const HostRun r = runText(script, root);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  fs::remove_all(root);
}

// The temporary folder is named as every path a script names, on the system drive that the host maps.
TEST(HostScripting, TheTemporaryFolderIsAPathOnTheMappedDrive) {
  const fs::path root = fs::temp_directory_path() / ("kyx-hosttemp-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const HostRun r = runText("format \"[%]\\n\" (getDir #temp)", root);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[C:\\Temp\\KestrixHost\\temp]\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(root / "Temp" / "KestrixHost" / "temp"));
  fs::remove_all(root);
}

}  // namespace
