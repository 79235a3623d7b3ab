/*
 * Checks how a console builds a line from an optional number, time stamp and thread identifier,
 * the text and a closing "\r\n". CapturingConsole collects what reaches write in a string, while
 * the debugger console is observed through the captured debug output of the platform layer. Flags
 * choose the prefixes and can change between two lines.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
// GCC 12 finds std::function members of the regex automaton "maybe uninitialized" when built with the
// address sanitizer: a false positive inside the standard library.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>

#include "lmutils/base/PConsole.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"

namespace LmUtils {
namespace {

class CapturingConsole : public PConsole {
 public:
  // The text is taken by its length, so no terminator is relied on.
  void write(const char* text, int length) override { out.append(text, static_cast<size_t>(length)); }
  std::string out;
};

TEST(Console, FirstLineHasNumberTimeStampAndText) {
  CapturingConsole console;
  EXPECT_EQ(console.flags, 3);
  EXPECT_EQ(console.open().head, nullptr);
  console.print("hello");
  // "   0:  [2021/Mar/24|13:05:09]    hello\r\n"
  const std::regex line(
      R"(   0:  \[\d{4}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{1,2}\|\d\d:\d\d:\d\d\]    hello\r\n)");
  EXPECT_TRUE(std::regex_match(console.out, line)) << console.out;
  EXPECT_EQ(console.lineNumber, 1);

  console.out.clear();
  console.flags = PConsole::kLineNumber;
  console.printf("%s=%d", "n", 12);
  EXPECT_EQ(console.out, "   1:  n=12\r\n");
}

TEST(Console, TimeStampsNameTheMonthAndClampIt) {
  struct tm time = {};
  time.tm_year = 2021 - 1900;
  // tm_mon counts from 0, so 2 is March. The values 12 and -1 below lie just outside the range and
  // are clamped to December and January.
  time.tm_mon = 2;
  time.tm_mday = 24;
  time.tm_hour = 13;
  time.tm_min = 5;
  time.tm_sec = 9;
  char stamp[64];
  PConsole::formatTimeStamp(&time, stamp, sizeof stamp);
  EXPECT_STREQ(stamp, "[2021/Mar/24|13:05:09]");
  time.tm_mon = 12;
  PConsole::formatTimeStamp(&time, stamp, sizeof stamp);
  EXPECT_STREQ(stamp, "[2021/Dec/24|13:05:09]");
  time.tm_mon = -1;
  PConsole::formatTimeStamp(&time, stamp, sizeof stamp);
  EXPECT_STREQ(stamp, "[2021/Jan/24|13:05:09]");
  PConsole::formatTimeStamp(nullptr, stamp, sizeof stamp);
  EXPECT_STREQ(stamp, "");
}

TEST(Console, ThreadIdentifierAndDisabledConsole) {
  CapturingConsole console;
  console.flags = PConsole::kThreadId;
  console.print("x");
  char expected[64];
  // print runs on this thread, so both sides see the same identifier.
  snprintf(expected, sizeof expected, "[TID:0x%08X] x\r\n", static_cast<unsigned>(GetCurrentThreadId()));
  EXPECT_EQ(console.out, expected);

  console.flags = 3;
  console.enabled = false;
  console.out.clear();
  console.print("nothing");
  console.printf("%d", 1);
  EXPECT_EQ(console.out, "");
  // Still 0 although "x" was printed: a line without the number flag does not advance the counter,
  // and neither does a disabled console.
  EXPECT_EQ(console.lineNumber, 0);
}

TEST(Console, DebuggerConsoleCutsLongTexts) {
  Win32Test::clearDebugOutput();
  PDebuggerConsole& console = debuggerConsole();
  console.flags = 0;
  const std::string line(1500, 'a');
  console.print(line.c_str());
  console.print("b");
  // Only the text is cut, to 1023 characters. The line end still follows it, so "b" starts on a
  // line of its own.
  EXPECT_EQ(Win32Test::debugOutput(), std::string(1023, 'a') + "\r\nb\r\n");
  // debuggerConsole returns a reference to a console that outlives this test, so the flags and the
  // captured output are reset for later users.
  console.flags = PConsole::kLineNumber | PConsole::kTimeStamp;
  Win32Test::clearDebugOutput();
}

}  // namespace
}  // namespace LmUtils
