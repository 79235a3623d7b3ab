/*
 * Runs the host program as a child process, with a test plug-in loaded, and checks what it prints
 * and its exit status. Each test passes a script, as a temporary file or inline after -e, through
 * runHost, which goes by way of the shell and gathers all output into one string. Most
 * expectations compare the whole transcript, so they fix the order of start-up, script output and
 * shut-down as well as the text. The statuses seen are 0 for success, 1 for a script error, 2 for
 * a plug-in or script that can't be loaded and 64 for a bad command line.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct HostRun {
  std::string out;
  // Exit code of the host, or -1 when the pipe could not be opened or the process did not exit
  // normally, for instance when a signal ended it.
  int status;
};

// Runs the host program with the test plug-in; `args` is appended to the command line as it stands.
HostRun runHost(const std::string& args) {
  // The shell splits this line, so callers put quotes round paths and script text themselves.
  // Error output is joined to standard output, which lets script errors appear in `out`.
  std::string cmd = std::string(KYX_HOST_BIN_DIR) + "/kestrix-host -p kyxtestplugin.dll " + args + " 2>&1";
  HostRun r{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe has been read to its end by now; closing it waits for the host and yields its wait
  // status, which has to be unpacked to get the exit code.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The path depends on `name` alone, so a second file of the same name overwrites the first, and
// tests running at once need different names. The caller removes the file.
std::string scriptFile(const std::string& name, const std::string& text) {
  auto path = std::filesystem::temp_directory_path() / ("kyx_host_test_" + name + ".ms");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // host is started.
  std::ofstream(path) << text;
  return path.string();
}

TEST(HostProgram, RunsTheStartUpOrderTheScriptAndItsTimersThenShutsDown) {
  std::string path = scriptFile("order",
                                "s = KyxTestSim name:\"Sim 01\"\n"
                                "s.cellSize = 0.5\n"
                                "fn OnNewFrame = ( format \"t=%\\n\" t )\n"
                                "t=0.5\n"
                                "OnNewFrame()\n"
                                "kyxTicks 2\n");
  HostRun r = runHost("'" + path + "'");
  EXPECT_EQ(r.status, 0);
  // Entry once with 1 and once with 0; the script engine before start-up; the ticks after the script, before
  // shut-down.
  EXPECT_EQ(r.out,
            "entry 1\nscript engine ready 0\nstart-up 0\ncellSize set to 0.5\nt=0.5\ntick 2\ntick 1\n"
            "shut-down 0\nentry 0\n");
  std::filesystem::remove(path);
}

// Eighteen particles are born over frames 0 to 5, three a frame; the nine of odd born index go on to the
// second event. Moving the slider calls the time callback once.
TEST(HostProgram, AScriptBuildsAParticleFlowSystemAndCountsItsParticlesAfterMovingTheSlider) {
  std::string path = scriptFile("pflow",
                                "pf = PF_Source name:\"PF Source 001\"\n"
                                "e1 = Event name:\"Event 001\"\n"
                                "e2 = Event name:\"Event 002\"\n"
                                "pfAppendEvent pf e1\n"
                                "pfAppendEvent pf e2\n"
                                "pfAppendAction e1 \"KyxTestBirth\"\n"
                                "pfAppendAction e1 \"KyxTestOddOn\"\n"
                                "fn onTime = ( format \"time %\\n\" sliderTime )\n"
                                "registerTimeCallback onTime\n"
                                "print sliderTime\n"
                                "sliderTime = 5\n"
                                "print (pfNumParticles pf)\n"
                                "print (pfNumParticles e1)\n"
                                "print (pfNumParticles e2)\n"
                                "pfAppendAction e1 \"KyxTestSim\"\n");
  HostRun r = runHost("'" + path + "'");
  // The last line appends a class that is no operator or test; that error makes the status 1,
  // although the output before it is kept.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "entry 1\nscript engine ready 0\nstart-up 0\n0\ntime 5\n18\n9\n9\n"
            "-- KyxTestSim is not a Particle Flow operator or test\n"
            "shut-down 0\nentry 0\n");
  std::filesystem::remove(path);
}

// thinkingParticles can be made only when a plug-in directory entry lists it.
TEST(HostProgram, APlugInEntryOfThinkingParticlesMakesItsClassAvailable) {
  // The \n is a real line break inside the shell's single quotes, so the host gets a two-line
  // script in one argument.
  const std::string script = "-e 'tp = thinkingParticles name:\"TP\"\nprint tp.name'";
  HostRun listed = runHost("-d 'thinkingParticles 6=C:\\plugins\\tp' " + script);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "entry 1\nscript engine ready 0\nstart-up 0\n\"TP\"\nshut-down 0\nentry 0\n");
  HostRun unlisted = runHost("-d 'Krakatoa=C:\\plugins\\krakatoa' " + script);
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_NE(unlisted.out.find("-- Unknown function: thinkingParticles"), std::string::npos) << unlisted.out;
  // An entry without an equals sign is refused as a command-line error, before any script runs.
  EXPECT_EQ(runHost("-d nameless " + script).status, 64);
}

TEST(HostProgram, AnArgumentCountErrorStopsTheScriptAndTheExitIsNonZero) {
  HostRun r = runHost("-e 'print 1\nkyxTicks()\nprint 2'");
  EXPECT_EQ(r.status, 1);
  // The 1 is printed and the 2 is not: the error ends the script at the second line, yet shut-down
  // and the final entry call still follow.
  EXPECT_EQ(
      r.out,
      "entry 1\nscript engine ready 0\nstart-up 0\n1\n-- Argument count error: kyxTicks wanted 1, got 0\n"
      "shut-down 0\nentry 0\n");
}

TEST(HostProgram, AnExceptionOfThePluginIsAScriptErrorAndTheHostStillShutsDown) {
  HostRun r = runHost("-e 'print 1\nkyxThrow()\nprint 2'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "entry 1\nscript engine ready 0\nstart-up 0\n1\n-- Runtime error: plug-in failure\n"
            "shut-down 0\nentry 0\n");
}

TEST(HostProgram, AScriptFileMayStartWithAByteOrderMark) {
  // The first three bytes are the UTF-8 byte order mark. The hex escape ends before the p of print
  // because p is not a hex digit; a letter from a to f there would be read as part of it.
  std::string path = scriptFile("bom", "\xEF\xBB\xBFprint \"caf\xC3\xA9\"\n");
  HostRun r = runHost("'" + path + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "entry 1\nscript engine ready 0\nstart-up 0\n\"caf\xC3\xA9\"\nshut-down 0\nentry 0\n");
  std::filesystem::remove(path);
}

TEST(HostProgram, RefusesAMissingPluginScriptOrCommandLine) {
  EXPECT_EQ(runHost("/nonexistent/script.ms").status, 2);
  // Built by hand because runHost always names the test plug-in. Only the status matters here, so
  // error output is dropped.
  std::string cmd =
      std::string(KYX_HOST_BIN_DIR) + "/kestrix-host -p nosuchplugin.dll -e 'print 1' 2>/dev/null";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(runHost("").status, 64);
}

}  // namespace
