/*
 * Checks how the tokenizer walks through a text and how text passes through the clipboard. The
 * tokenizer tests are mostly tables: a fresh tokenizer is made for each text, one read is called
 * once or several times, and the result, the output and usually the cursor (position and line) are
 * compared. The output starts with a marker value, so the tables also show whether a failed read
 * overwrites or keeps it. The clipboard tests work on shared state, the clipboard itself and the
 * failure switches, which their fixture puts back after each test.
 */
#include "kyxutils/KyxTokenizer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CommaLocale.h"
#include "kyxutils/ClipboardText.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::KyxString;
using KYXUtils::KyxTokenizer;

// One call of a string-reading operation and the state after it.
struct Step {
  bool ok;
  const char* value;
  int line;
  // Index of the next unread byte, so a consumed separator is included: after the field "a" of
  // "a,,b" it is 2.
  int position;
};

// The steps run in order on one tokenizer, each starting where the one before stopped. Only the
// word cases pass the separators on.
struct StringCase {
  const char* text;
  const char* separators;
  std::vector<Step> steps;
};

enum class StringOp { Field, Word, Line };

void runStringCases(StringOp op, const std::vector<StringCase>& cases) {
  for (const StringCase& c : cases) {
    KyxTokenizer tokenizer(c.text);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // A failed read has to empty the output, which an output that started empty could not show.
      KyxString out("stale");
      const bool ok = op == StringOp::Field  ? tokenizer.readField(out)
                      : op == StringOp::Word ? tokenizer.readWord(out, c.separators)
                                             : tokenizer.readLine(out);
      SCOPED_TRACE(testing::Message() << "text '" << c.text << "' call " << i);
      EXPECT_EQ(ok, step.ok);
      EXPECT_STREQ(out.c_str(), step.value);
      EXPECT_EQ(tokenizer.line, step.line);
      EXPECT_EQ(tokenizer.position, step.position);
    }
  }
}

// A field ends at a comma, which is consumed, and loses the blanks around it. An empty field gives
// false just like the end of the text, so false alone does not mean that nothing is left: in
// "a,,b" the second call fails while the position goes from 2 to 3, and the third call reads "b".
TEST(KyxTokenizer, ReadsCommaSeparatedFields) {
  runStringCases(
      StringOp::Field,
      {
          {"  a b ,c", nullptr, {{true, "a b", 0, 7}, {true, "c", 0, 8}, {false, "", 0, 8}}},
          {",x", nullptr, {{false, "", 0, 1}, {true, "x", 0, 2}, {false, "", 0, 2}}},
          {"a,,b", nullptr, {{true, "a", 0, 2}, {false, "", 0, 3}, {true, "b", 0, 4}}},
          // Inner line feeds stay in the field and are counted.
          {"a\n b ,\tc \n", nullptr, {{true, "a\n b", 1, 6}, {true, "c", 2, 10}, {false, "", 2, 10}}},
          {"   ", nullptr, {{false, "", 0, 3}, {false, "", 0, 3}}},
          {"", nullptr, {{false, "", 0, 0}}},
      });
}

// A word read skips the blanks and separators before the word and stops in front of the one after
// it. In the first text "alpha" ends at 7, on the '='; the next call passes that and reads "beta"
// up to 12, on the ';'. With null or "" only blanks divide the words.
TEST(KyxTokenizer, ReadsWordsBetweenBlanksAndSeparators) {
  // The UTF-8 literal is written in two pieces because a \x escape takes in all hex digits that
  // follow, so the "cd" would otherwise become part of it.
  runStringCases(
      StringOp::Word,
      {
          {"  alpha=beta;\ngamma",
           "=;",
           {{true, "alpha", 0, 7}, {true, "beta", 0, 12}, {true, "gamma", 1, 19}, {false, "", 1, 19}}},
          {"a,b c", nullptr, {{true, "a,b", 0, 3}, {true, "c", 0, 5}, {false, "", 0, 5}}},
          {"a,b c", "", {{true, "a,b", 0, 3}}},
          // Bytes from 0x80 on are blank, so UTF-8 sequences split words.
          {"ab\xC3\xA9"
           "cd\x80",
           nullptr,
           {{true, "ab", 0, 2}, {true, "cd", 0, 6}, {false, "", 0, 7}}},
          {"==", "=", {{false, "", 0, 2}}},
      });
}

// The whole run of CR and LF after a line is consumed, so empty lines in between are not returned,
// yet each LF counts: after "one" the line is 2 and the position 7. A CR is passed without
// counting. A break at the very start gives a failed read that still moves past it.
TEST(KyxTokenizer, ReadsLinesAndPassesRunsOfLineBreaks) {
  runStringCases(
      StringOp::Line,
      {
          {"one\r\n\r\ntwo", nullptr, {{true, "one", 2, 7}, {true, "two", 2, 10}, {false, "", 2, 10}}},
          {"\nabc", nullptr, {{false, "", 1, 1}, {true, "abc", 1, 4}}},
          {"a\r\rb\n", nullptr, {{true, "a", 0, 3}, {true, "b", 1, 5}, {false, "", 1, 5}}},
          {"  x  \n", nullptr, {{true, "  x  ", 1, 6}}},
          {"", nullptr, {{false, "", 0, 0}}},
      });
}

// A failed read sets the output to 0, replacing the 99. A '-' is consumed even if no digit
// follows, hence position 1 for "--5", while '+' is not taken as a sign. Values out of range stop
// at INT_MAX or INT_MIN with all their digits consumed.
TEST(KyxTokenizer, ReadsDecimalIntegers) {
  struct Case {
    const char* text;
    const char* separators;
    bool ok;
    int value;
    int position;
    int line;
  };
  const Case cases[] = {
      {"-", nullptr, false, 0, 1, 0},
      {"-12x", nullptr, true, -12, 3, 0},
      {"=,7", "=,", true, 7, 3, 0},
      {"  42 ", nullptr, true, 42, 4, 0},
      {"x5", nullptr, false, 0, 0, 0},
      {"--5", nullptr, false, 0, 1, 0},
      {"+5", nullptr, false, 0, 0, 0},
      {"\n\n007", nullptr, true, 7, 5, 2},
      {"2147483647", nullptr, true, INT_MAX, 10, 0},
      {"-2147483648", nullptr, true, INT_MIN, 11, 0},
      {"99999999999999999999", nullptr, true, INT_MAX, 20, 0},
      {"-2147483649", nullptr, true, INT_MIN, 11, 0},
      {"", nullptr, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    KyxTokenizer tokenizer(c.text);
    int value = 99;
    EXPECT_EQ(tokenizer.readInt(value, c.separators), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(tokenizer.position, c.position) << c.text;
    EXPECT_EQ(tokenizer.line, c.line) << c.text;
  }
}

// Unlike readInt, a failure keeps the old value, here 7, and the whole word is consumed even where
// the hex digits end early: "12g" gives 0x12 and stops at 3, not 2.
TEST(KyxTokenizer, ReadsHexadecimalNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
    int position;
  };
  const Case cases[] = {
      {"ff", true, 255, 2},         {"zz", false, 7, 2},
      {"  0x1A rest", true, 26, 6}, {"FFFFFFFF", true, 0xFFFFFFFFu, 8},
      {"12g", true, 0x12, 3},       {"\n", false, 7, 1},
  };
  for (const Case& c : cases) {
    KyxTokenizer tokenizer(c.text);
    uint32_t value = 7;
    EXPECT_EQ(tokenizer.readHex(value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(tokenizer.position, c.position) << c.text;
  }
}

// A comma serves as the decimal point unless the caller names it as a separator: "0,25" is one
// number, but "1,5" read with "," gives 1 and then 5.
TEST(KyxTokenizer, ReadsFloatsWithPointOrComma) {
  struct Case {
    const char* text;
    const char* separators;
    std::vector<float> values;  // read in turn; one read more must fail
  };
  const Case cases[] = {
      {"0,25 0.25", nullptr, {0.25f, 0.25f}},
      {"-1.5e2\n+3", nullptr, {-150.0f, 3.0f}},
      {"1;2,5", ";", {1.0f, 2.5f}},
      {"1,5", ",", {1.0f, 5.0f}},
      {"abc", nullptr, {}},
      {"", nullptr, {}},
  };
  for (const Case& c : cases) {
    KyxTokenizer tokenizer(c.text);
    for (float expected : c.values) {
      float value = -7.0f;
      EXPECT_TRUE(tokenizer.readFloat(value, c.separators)) << c.text;
      EXPECT_FLOAT_EQ(value, expected) << c.text;
    }
    float value = -7.0f;
    EXPECT_FALSE(tokenizer.readFloat(value, c.separators)) << c.text;
    EXPECT_EQ(value, -7.0f) << c.text;
  }
}

// The 'x' stands at index 5, behind one line feed. The second call stays there because 'x' is
// neither blank nor separator.
TEST(KyxTokenizer, SkipsBlanksAndSeparatorsOnly) {
  KyxTokenizer tokenizer(" ;\n; x;");
  tokenizer.skipSeparators(";");
  EXPECT_EQ(tokenizer.position, 5);
  EXPECT_EQ(tokenizer.line, 1);
  tokenizer.skipSeparators(nullptr);
  EXPECT_EQ(tokenizer.position, 5);
}

TEST_F(CommaLocale, FloatsReadTheSameAndTheLocaleStays) {
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  float plain = -1.0f;
  ASSERT_EQ(std::sscanf("0.25", "%f", &plain), 1);
  ASSERT_EQ(plain, 0.0f) << "the locale should stop a plain scan at the point";

  for (const char* text : {"0,25", "0.25"}) {
    KyxTokenizer tokenizer(text);
    float value = 0.0f;
    EXPECT_TRUE(tokenizer.readFloat(value)) << text;
    EXPECT_FLOAT_EQ(value, 0.25f) << text;
  }
  EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), before);
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

class ClipboardText : public ::testing::Test {
 protected:
  void SetUp() override { Win32Test::resetClipboard(); }
  // The switches outlive the test object, so they are cleared here even if a failed assertion
  // ended the test before its own clearing lines.
  void TearDown() override {
    Win32Test::failGlobalAlloc(false);
    Win32Test::failClipboardSetData(false);
    Win32Test::resetClipboard();
  }

  // Runs f while another thread holds the clipboard open.
  template <typename F>
  void whileHeldElsewhere(F f) {
    // Both events are manual-reset and start unsignalled. The first holds f back until the
    // clipboard is taken, the second keeps it taken until f has returned. The holder opens and
    // closes it itself, as the clipboard belongs to the thread that opened it.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
      OpenClipboard(nullptr);
      SetEvent(opened);
      WaitForSingleObject(done, INFINITE);
      CloseClipboard();
    });
    WaitForSingleObject(opened, INFINITE);
    f();
    SetEvent(done);
    holder.join();
    CloseHandle(opened);
    CloseHandle(done);
  }
};

TEST_F(ClipboardText, TextRoundTrips) {
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "");
  for (const char* text : {"KyxGradient\r\n0,0.5,1\r\n", "", "x"}) {
    EXPECT_EQ(KYXUtils::copyTextToClipboard(text), 0);
    EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), text);
    EXPECT_FALSE(Win32Test::clipboardOpen());
  }
}

TEST_F(ClipboardText, FailuresCloseTheClipboardAndLeakNothing) {
  ASSERT_EQ(KYXUtils::copyTextToClipboard("old"), 0);
  const size_t blocks = Win32Test::globalBlockCount();
  whileHeldElsewhere([] {
    EXPECT_EQ(KYXUtils::copyTextToClipboard("new"), -1);
    EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "");
  });
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "old");

  Win32Test::failClipboardSetData(true);
  EXPECT_EQ(KYXUtils::copyTextToClipboard("new"), -1);
  EXPECT_FALSE(Win32Test::clipboardOpen());
  // One block less also means that the block made for "new" was freed; had it leaked, the count
  // would equal blocks again.
  EXPECT_EQ(Win32Test::globalBlockCount(), blocks - 1);  // the old text went with the emptying
  Win32Test::failClipboardSetData(false);

  Win32Test::failGlobalAlloc(true);
  EXPECT_EQ(KYXUtils::copyTextToClipboard("new"), -1);
  EXPECT_FALSE(Win32Test::clipboardOpen());
  Win32Test::failGlobalAlloc(false);
  // The failed hand-over above had already emptied the clipboard, so this shows only that nothing
  // new arrived.
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "");
}

// The three bytes carry no terminating zero, so the length of the text has to come from the size
// of the block.
TEST_F(ClipboardText, ReadsNoFurtherThanTheBlock) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // From here on the clipboard owns the block, which is why the test does not free it.
  ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_STREQ(KYXUtils::getClipboardText().c_str(), "abc");
}

}  // namespace
