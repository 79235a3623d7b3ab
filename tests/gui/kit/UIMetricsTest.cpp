/*
 * Checks the process-wide record of scale, font sizes and layout values. As the environment is
 * read only once, each environment case starts this same program again with a filter for one test;
 * that child writes what it sees to a file as raw bytes, and the parent waits for it, reads the
 * file and compares. The remaining tests look at the record in the current process, and the one
 * that changes the scale puts it back.
 */
#include "gui/kit/UIMetrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Written and read as raw bytes by two runs of the same program, so the layouts agree. It must
// hold plain values only, as a pointer would mean nothing in the other process.
struct Seen {
  float scale;
  int font0;
  int font1;
  int sizeMode;
};

// The record is filled once per process, so each environment is read by a fresh run of this program that
// runs only ReportInChild below and writes what it saw to the file KYX_UIMETRICS_REPORT names.
Seen readInChild(const char* uiScale, const char* fontSize, const char* sizeMode) {
  // The process id keeps test programs running side by side from sharing a file.
  std::string report = ::testing::TempDir() + "uimetrics-" + std::to_string(getpid()) + ".bin";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Inherited settings are dropped, so a null argument really means that the variable is not set
    // in the child.
    if (entry.rfind("LUMO_LFB_", 0) != 0) env.push_back(entry);
  }
  if (uiScale) env.push_back(std::string("LUMO_LFB_UI_SCALE=") + uiScale);
  if (fontSize) env.push_back(std::string("LUMO_LFB_FONT_SIZE=") + fontSize);
  if (sizeMode) env.push_back(std::string("LUMO_LFB_SIZE_MODE=") + sizeMode);
  env.push_back("KYX_UIMETRICS_REPORT=" + report);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not change from here until the child
  // is started.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=UIMetrics.ReportInChild";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Sends only the child's standard output to /dev/null; its error output stays visible.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  EXPECT_EQ(posix_spawn(&child, self.c_str(), &quiet, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  // Has to come before the file is opened, or the record might not be written yet.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Seen seen{};
  FILE* in = std::fopen(report.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  if (in) {
    EXPECT_EQ(std::fread(&seen, sizeof seen, 1, in), 1u);
    std::fclose(in);
  }
  std::remove(report.c_str());
  return seen;
}

TEST(UIMetrics, ReportInChild) {
  const char* report = std::getenv("KYX_UIMETRICS_REPORT");
  // In a normal run the variable is missing and the test is skipped.
  if (!report) GTEST_SKIP() << "run by EnvironmentIsReadOnceWithDefaultsAndLimits in a process of its own";
  const UIMetrics& m = getUIMetrics();
  int kind0 = 0, kind1 = 1;
  Seen seen{m.getScale(), m.getFontSize(&kind0), m.getFontSize(&kind1), m.sizeMode};
  FILE* out = std::fopen(report, "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(&seen, sizeof seen, 1, out), 1u);
  std::fclose(out);
}

TEST(UIMetrics, EnvironmentIsReadOnceWithDefaultsAndLimits) {
  struct Case {
    const char* uiScale;
    const char* fontSize;
    const char* sizeMode;
    float scale;
    int font0;
    int font1;
    int sizeModeSeen;
  };
  // The second font is one point smaller than the first: an override of 12 gives 12 and 11, as the
  // built-in 9 gives 9 and 8.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1.0f, 9, 8, 0},  // built-in values
      {"0.5", nullptr, nullptr, 1.0f, 9, 8, 0},    // never below 1
      {"1.5", nullptr, nullptr, 1.5f, 9, 8, 0},   {"abc", nullptr, nullptr, 1.0f, 9, 8, 0},  // not a number
      {nullptr, "12", nullptr, 1.0f, 12, 11, 0},  // the override replaces the default for both kinds
      {nullptr, "big", "3", 1.0f, 9, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uiScale ? c.uiScale : "-") + " " + (c.fontSize ? c.fontSize : "-"));
    Seen seen = readInChild(c.uiScale, c.fontSize, c.sizeMode);
    EXPECT_FLOAT_EQ(seen.scale, c.scale);
    EXPECT_EQ(seen.font0, c.font0);
    EXPECT_EQ(seen.font1, c.font1);
    EXPECT_EQ(seen.sizeMode, c.sizeModeSeen);
  }
}

TEST(UIMetrics, ScaleNeverBelowOneAndScaledSizesTruncate) {
  UIMetrics& m = getUIMetrics();
  float saved = m.getScale();
  m.setScale(0.75f);
  EXPECT_FLOAT_EQ(m.getScale(), 1.0f);
  EXPECT_EQ(m.scaledMargin(), 2);
  EXPECT_EQ(m.scaledItemExtra(), 20);
  m.setScale(1.5f);
  EXPECT_EQ(m.scaledMargin(), 3);
  EXPECT_EQ(m.scaledItemExtra(), 30);
  m.setScale(1.3f);  // 2.6 and 26.0 (in float a little under or over): both truncate toward zero
  EXPECT_EQ(m.scaledMargin(), 2);
  m.setScale(saved);
}

TEST(UIMetrics, RecordHoldsTheLayoutValuesInOrder) {
  const UIMetrics& m = getUIMetrics();
  const int32_t* words = reinterpret_cast<const int32_t*>(&m);
  // Words 1 and 2 are the default and the override font size, 11 the size mode.
  const int32_t expected[] = {9, 30, 20, 20, 2, 2, 40, 20, 5};
  EXPECT_EQ(words[1], expected[0]);
  // Covers words 3 to 10. Words 2 and 11 are passed over because the environment can change them.
  for (int i = 1; i < 9; ++i) EXPECT_EQ(words[2 + i], expected[i]) << i;
  const int32_t tail[] = {250, 270, 335, 360, 120};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(words[12 + i], tail[i]) << i;
  EXPECT_FLOAT_EQ(m.layout18, 0.56f);
}

}  // namespace
