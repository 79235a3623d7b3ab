/*
 * Checks the product log, its default folder and the version texts. The fixture fixes the memory
 * figures and begins a new log in a temporary drive folder for each of its tests; these then write
 * messages and compare what reached the log file, the console or the captured debugger output. The
 * log, the verbose switch and the environment are shared by the whole program, so a test that
 * changes them puts them back or leaves that to the next start of the log.
 */
#include "kyxutils/Log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
// GCC 12 finds std::function members of the regex automaton "maybe uninitialized" when built with the
// address sanitizer: a false positive inside the standard library.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Version.h"

using KYXUtils::logMessage;

namespace {

class LogTest : public ::testing::Test {
 protected:
  // The memory figures have to be in place before the log starts, because its header prints them.
  // Free physical memory (2 GB) and free virtual memory (4 GB) differ, so the expected "Free:
  // 2.000 GB" tells which one is shown. The debugger output is cleared last, so that a test sees
  // only its own messages.
  void SetUp() override {
    MEMORYSTATUSEX memory = {};
    memory.ullTotalPhys = 8192ull << 20;
    memory.ullAvailPhys = 2048ull << 20;
    memory.ullAvailVirtual = 4096ull << 20;
    Win32Test::setMemoryStatus(memory);
    KyxTest::startTestLog();
    Win32Test::clearDebugOutput();
  }
  void TearDown() override {
    Win32Test::clearMemoryStatus();
    KYXUtils::verboseLogging = 1;
  }
};


TEST_F(LogTest, StartingTwiceKeepsTheFirstLogAsBackupAndBeginsWithTheBanner) {
  logMessage(0, "first run %d\n", 1);
  // Only the second start is captured, since SetUp has already done the first one. That second
  // start must also move "first run 1" out of the log and into the backup.
  testing::internal::CaptureStdout();
  KyxTest::startTestLog();
  const std::string printed = testing::internal::GetCapturedStdout();

  const std::string backup = KyxTest::readFile(KyxTest::logFilePath() + ".backup");
  EXPECT_NE(backup.find("first run 1\n"), std::string::npos);
  const std::string log = KyxTest::readLog();
  EXPECT_EQ(log.find("first run"), std::string::npos);

  const std::string versionLine =
      "version " + std::string(KYXUtils::getVersionString().c_str()) + KYXUtils::getBannerDateText().c_str();
  const std::string banner = std::string("Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x,\n") + versionLine;
  EXPECT_EQ(printed, banner);

  const std::vector<std::string> lines = KyxTest::lines(log);
  // The splitting adds no entry after the final line feed, so eight entries with an empty last one
  // mean that the header itself ends with a blank line.
  ASSERT_EQ(lines.size(), 8u) << log;
  EXPECT_EQ(lines[0], "Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x,");
  EXPECT_EQ(lines[1] + "\n", versionLine);
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Log Started on \d{4}\.\d\d\.\d\d, \d\d:\d\d)")))
      << lines[3];
  EXPECT_EQ(lines[4], "Windows version: 10.0 ");
  EXPECT_EQ(lines[5], "Platform: x64");
  EXPECT_EQ(lines[6], "Memory info: Total: 8.000 GB; Free: 2.000 GB");
  EXPECT_EQ(lines[7], "");
}

// With the switch off only level 0 is dropped. Levels 1 and 2 get a prefix, level 3 gets none, and
// a null format writes nothing.
TEST_F(LogTest, LevelsAndTheVerboseSwitch) {
  KYXUtils::verboseLogging = 0;
  logMessage(0, "dropped\n");
  logMessage(1, "warning %s\n", "w");
  logMessage(2, "error %d\n", 2);
  logMessage(3, "level three\n");
  logMessage(2, nullptr);
  KYXUtils::verboseLogging = 1;
  logMessage(0, "kept\n");

  const std::string log = KyxTest::readLog();
  const std::string tail = log.substr(log.find("warning"));
  EXPECT_EQ(log.find("dropped"), std::string::npos);
  // Compared from the end, as the header with its changing time stands in front. The exact match
  // also shows that the null format left nothing between "level three" and "kept".
  EXPECT_EQ(log.substr(log.size() -
                       std::string("[WARNING] warning w\n[ERROR] error 2\nlevel three\nkept\n").size()),
            "[WARNING] warning w\n[ERROR] error 2\nlevel three\nkept\n");
}

TEST_F(LogTest, HashMessagesAlsoReachTheDebugger) {
  logMessage(1, "#marker %d\n", 5);
  logMessage(0, "not for the debugger\n");
  EXPECT_EQ(Win32Test::debugOutput(), "#marker 5\n");
  EXPECT_NE(KyxTest::readLog().find("[WARNING] #marker 5\n"), std::string::npos);

  Win32Test::clearDebugOutput();
  const std::string longText(3000, 'x');
  logMessage(0, "#%s\n", longText.c_str());
  // The debugger's copy is cut to 1023 characters, the '#' and 1022 of the 3000 letters, and so
  // loses its line feed; the file gets the message whole.
  EXPECT_EQ(Win32Test::debugOutput(), "#" + std::string(1022, 'x'));
  EXPECT_NE(KyxTest::readLog().find("#" + longText + "\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersLoseAndMixNoLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) logMessage(1, "thread %d line %d %s\n", t, i, payload.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> seen;
  for (const std::string& line : KyxTest::lines(KyxTest::readLog())) {
    if (line.rfind("[WARNING] thread ", 0) != 0) continue;
    // The size is tested first because the subtraction after it would wrap around for a shorter
    // line.
    EXPECT_TRUE(line.size() > payload.size() &&
                line.compare(line.size() - payload.size(), payload.size(), payload) == 0)
        << line.substr(0, 80);
    // The thread and line numbers make each message unique, so a failed insertion means that one
    // was written twice.
    EXPECT_TRUE(seen.insert(line).second);
  }
  // 8 threads with 400 lines each make 3200. A line damaged at its start is passed over by the
  // loop, but is then missing from this count.
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

TEST_F(LogTest, DefaultFolderFollowsTheSystemDrive) {
  KYXUtils::KyxString folder;
  KYXUtils::getDefaultFolder(folder);
  EXPECT_STREQ(folder.c_str(), "C:\\TavixKestrix\\");

  // The second call has to follow the changed variable, so the folder may not be remembered from
  // the first.
  SetEnvironmentVariableW(u"SystemDrive", u"D:");
  KYXUtils::getDefaultFolder(folder);
  EXPECT_STREQ(folder.c_str(), "D:\\TavixKestrix\\");
  EXPECT_TRUE(std::filesystem::is_directory(Win32Test::posixPath(folder.getWide())));
  SetEnvironmentVariableW(u"SystemDrive", nullptr);
}

// A test program's drive folder goes with the program: a child that starts the log and ends leaves none.
TEST(LogTestSupport, TheDriveFolderGoesWithTheProgram) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool made = std::filesystem::is_directory(KyxTest::testDriveRoot());
    // This has to be exit and not _exit: only exit runs the destructors of static objects, and the
    // folder is removed in one.
    exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only for a child that ended normally, so this is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() /
                                       ("kyx-log-test-" + std::to_string(child))));
}

TEST(Version, FixedTexts) {
  const std::string date = KYXUtils::getBuildDate().c_str();
  // The code below cuts the date at fixed places and converts the pieces to numbers, so its form
  // of eight digits must hold first.
  ASSERT_TRUE(std::regex_match(date, std::regex(R"(20\d{6})"))) << date;
  EXPECT_STREQ(KYXUtils::getHostVersionString().c_str(), "3ds Max 2022");
  EXPECT_STREQ(KYXUtils::getTargetString().c_str(), "Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x");
  const std::string version = KYXUtils::getVersionString().c_str();
  EXPECT_EQ(version, "2.3.0, Build ID: " + date);

  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The month "03" becomes 3 and picks entry 2, "Mar"; the conversion of the day drops a leading
  // zero, so "07" is written as "7".
  const std::string inWords = std::string(kMonths[std::stoi(date.substr(4, 2)) - 1]) + " " +
                              std::to_string(std::stoi(date.substr(6, 2))) + " " + date.substr(0, 4);
  EXPECT_EQ(std::string(KYXUtils::getBannerDateText().c_str()), " from " + inWords + "\n");
  EXPECT_EQ(std::string(KYXUtils::getFullVersionString().c_str()),
            "Tavix Kestrix " + version + " for 3ds Max 2022 (built " + inWords + ")");
}

}  // namespace
