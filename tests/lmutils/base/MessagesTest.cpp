/*
 * Exercises text helpers that fill caller-supplied buffers, build system error strings, or send
 * formatted text to the debugger. The two snprintf variants share one contract: a result that does
 * not fit is cut, terminated and reported as -1, and a size of 0 writes nothing. The error text is
 * built by two entry points that must agree. Debugger output is captured by a test hook, which has
 * to be cleared before each check because it accumulates.
 */
#include "lmutils/base/Messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/win32/TestHooks.h"

namespace LmUtils {
namespace {

TEST(SnprintfSafe, ResultRules) {
  char buffer[4];
  // "abcd" needs five bytes with its terminator, so four bytes keep "abc" and the return is -1,
  // not the full length 4.
  EXPECT_EQ(snprintfSafe(buffer, sizeof(buffer), "%s", "abcd"), -1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(snprintfSafe(buffer, sizeof(buffer), "%s", "abc"), 3);
  EXPECT_STREQ(buffer, "abc");

  // The marker would be overwritten if size 0 still stored a terminator.
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(snprintfSafe(buffer, 0, "%s", "x"), 0);
  EXPECT_EQ(buffer[0], '#');
}

TEST(SnprintfLocale, SameRulesWithTheCLocale) {
  _locale_t c = _create_locale(LC_NUMERIC, "C");
  ASSERT_NE(c, nullptr);
  char buffer[8];
  EXPECT_EQ(snprintfLocale(buffer, sizeof(buffer), "%.2f", c, 1.5), 4);
  EXPECT_STREQ(buffer, "1.50");
  EXPECT_EQ(snprintfLocale(buffer, sizeof(buffer), "%s", c, "12345678"), -1);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(snprintfLocale(buffer, sizeof(buffer), "%s", c, "1234567"), 7);  // fits with its terminator
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(snprintfLocale(buffer, 0, "%s", c, "x"), 0);
  _free_locale(c);
}

TEST(SystemErrorText, NumberThenText) {
  // Code 0 gives a string without data, not "(0) ".
  EXPECT_EQ(getSystemErrorText(0).data, nullptr);
  CharString text = getSystemErrorText(2);
  ASSERT_NE(text.ptr(), nullptr);
  EXPECT_EQ(std::string(text.ptr()).rfind("(2) ", 0), 0u) << text.ptr();
  // The prefix "(2) " takes four characters, so a greater length proves that system text follows
  // it.
  EXPECT_GT(strlen(text.ptr()), 4u);

  CharString same;
  getErrorText(same, 2);
  EXPECT_STREQ(same.ptr(), text.ptr());
  // The string still holds the text for 2, so this also shows that old content is dropped.
  getErrorText(same, 0);
  EXPECT_EQ(same.data, nullptr);

  // A number without a system text still names the number.
  EXPECT_STREQ(getSystemErrorText(987654).ptr(), "(987654) ");
}

TEST(DebugPrintf, ReachesTheDebuggerOutput) {
  Win32Test::clearDebugOutput();
  debugPrintf("value %d: %s\n", 42, "gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(Win32Test::debugOutput(), "value 42: gr\xc3\xbc\xc3\x9f\n");

  Win32Test::clearDebugOutput();
  const std::string longText(5000, 'z');
  debugPrintf("%s", longText.c_str());
  // Of 5000 characters 4095 arrive, as many as 4096 bytes hold beside a terminator.
  EXPECT_EQ(Win32Test::debugOutput(), std::string(4095, 'z'));
}

TEST(FormatDate, LocalDateAndTime) {
  // Noon in the middle of the month keeps the local date the same in every time zone.
  struct tm when = {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 15;
  when.tm_hour = 12;
  when.tm_min = 34;
  when.tm_sec = 56;
  // With -1 mktime decides itself whether daylight saving applies, so 12:34:56 stays the local
  // clock time.
  when.tm_isdst = -1;
  const int64_t t = static_cast<int64_t>(mktime(&when));

  char buffer[32];
  EXPECT_EQ(formatDate(buffer, sizeof(buffer), t), 11);
  EXPECT_STREQ(buffer, "2024/Mar/15");
  EXPECT_EQ(formatTime(buffer, sizeof(buffer), t), 8);
  EXPECT_STREQ(buffer, "12:34:56");

  char small[5];
  // Five bytes hold "2024" and the terminator. The return is the length stored, not the -1 that
  // snprintfSafe gives for cut text.
  EXPECT_EQ(formatDate(small, sizeof(small), t), 4);
  EXPECT_STREQ(small, "2024");
}

}  // namespace
}  // namespace LmUtils
