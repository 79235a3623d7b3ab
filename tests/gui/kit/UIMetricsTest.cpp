#include "gui/kit/UIMetrics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Seen {
  float scale;
  int font0;
  int font1;
  int sizeMode;
};

// The record is filled once per process, so each environment is read by a fresh child process.
Seen readInChild(const char* uiScale, const char* fontSize, const char* sizeMode) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto put = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    put("LUMO_LFB_UI_SCALE", uiScale);
    put("LUMO_LFB_FONT_SIZE", fontSize);
    put("LUMO_LFB_SIZE_MODE", sizeMode);
    const UIMetrics& m = getUIMetrics();
    int kind0 = 0, kind1 = 1;
    Seen seen{m.getScale(), m.getFontSize(&kind0), m.getFontSize(&kind1), m.sizeMode};
    ssize_t written = write(fds[1], &seen, sizeof seen);
    _exit(written == sizeof seen ? 0 : 1);
  }
  close(fds[1]);
  Seen seen{};
  EXPECT_EQ(read(fds[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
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
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1.0f, 9, 8, 0},  // built-in values
      {"0.5", nullptr, nullptr, 1.0f, 9, 8, 0},    // never below 1
      {"1.5", nullptr, nullptr, 1.5f, 9, 8, 0},
      {"abc", nullptr, nullptr, 1.0f, 9, 8, 0},    // not a number
      {nullptr, "12", nullptr, 1.0f, 12, 11, 0},   // the override replaces the default for both kinds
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
  for (int i = 1; i < 9; ++i) EXPECT_EQ(words[2 + i], expected[i]) << i;
  const int32_t tail[] = {250, 270, 335, 360, 120};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(words[12 + i], tail[i]) << i;
  EXPECT_FLOAT_EQ(m.layout18, 0.56f);
}

}  // namespace
