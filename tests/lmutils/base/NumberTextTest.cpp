/*
 * Pins down conversions between text and numbers in both directions, mostly through tables of
 * inputs and expected results. The parsers report success separately from the value, and they
 * differ in what a failure leaves in the output: parseInt and parseHex32 leave it alone, while
 * parseFloatText may already have written it. The writers produce digits within a given size and
 * give an empty string for a base they do not support.
 */
#include "lmutils/base/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace LmUtils {
namespace {

TEST(ParseInt, Cases) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"12", true, 12},
      {" 12", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
      {"-0", true, 0},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so a write by a failed parse would show.
    int out = -99;
    EXPECT_EQ(parseInt(&out, c.text), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(out, c.ok ? c.value : -99) << "'" << c.text << "'";  // written only on success
  }
  int out = 0;
  EXPECT_FALSE(parseInt(&out, nullptr));
}

TEST(ParseFloatText, Cases) {
  float out = 0;
  EXPECT_TRUE(parseFloatText(&out, "+1e3"));
  EXPECT_EQ(out, 1000.0f);
  EXPECT_TRUE(parseFloatText(&out, "-2.5"));
  EXPECT_EQ(out, -2.5f);

  out = 7;
  EXPECT_FALSE(parseFloatText(&out, ".5"));
  EXPECT_EQ(out, 7);  // the first-character test failed: not written
  EXPECT_FALSE(parseFloatText(&out, "inf"));
  EXPECT_FALSE(parseFloatText(&out, " 1"));

  // 1e50 is too large for a float but not for a double, so it is accepted and becomes infinity.
  // 1e400 exceeds a double too and is refused.
  EXPECT_TRUE(parseFloatText(&out, "1e50"));
  EXPECT_TRUE(std::isinf(out));
  EXPECT_GT(out, 0);
  EXPECT_TRUE(parseFloatText(&out, "-1e50"));
  EXPECT_TRUE(std::isinf(out));
  EXPECT_LT(out, 0);
  EXPECT_FALSE(parseFloatText(&out, "1e400"));

  out = 7;
  EXPECT_FALSE(parseFloatText(&out, "2.5x"));
  EXPECT_EQ(out, 2.5f);  // written although the parse failed
}

TEST(ParseFloat, LengthCases) {
  struct Case {
    const char* text;
    int len;
    bool ok;
  };
  // The number must end exactly at the length or at the terminator, whichever comes first.
  // "1.5abc" passes with 3 but fails with 4, which takes in the 'a'; "1.5" fails with 2 because
  // the number runs past it.
  const Case cases[] = {
      {"1.5abc", 3, true}, {"1.5", 2, false}, {"1.5", 10, true}, {"1.5", 3, true}, {"1.5abc", 4, false},
  };
  for (const Case& c : cases) {
    float out = 0;
    EXPECT_EQ(parseFloat(&out, c.text, c.len), c.ok) << c.text << " " << c.len;
    if (c.ok) {
      EXPECT_EQ(out, 1.5f);
    }
  }
}

TEST(IntToString, Cases) {
  struct Case {
    int64_t value;
    int base;
    int size;
    const char* expected;
  };
  // When the size is short the low digits survive: -255 in size 3 leaves "55" and loses the 2 and
  // the sign. A minus sign appears in base 10 only, so -255 in base 16 is "FF". Bases 17 and 1
  // give an empty string.
  const Case cases[] = {
      {-255, 16, 32, "FF"},   {-255, 10, 32, "-255"},   {-255, 10, 3, "55"}, {0, 10, 2, "0"},
      {0, 10, 1, ""},         {255, 2, 32, "11111111"}, {35, 17, 32, ""},    {35, 1, 32, ""},
      {123456, 10, 4, "456"}, {-7, 8, 32, "7"},
  };
  for (const Case& c : cases) {
    char buffer[40];
    // The table's values fit in 32 bits, so one set of expectations serves both widths.
    EXPECT_STREQ(intToString(static_cast<int32_t>(c.value), buffer, c.base, c.size), c.expected)
        << c.value << " base " << c.base << " size " << c.size;
    EXPECT_STREQ(int64ToString(c.value, buffer, c.base, c.size), c.expected);
  }
  char buffer[40];
  memset(buffer, '#', sizeof(buffer));
  intToString(5, buffer, 10, 0);
  EXPECT_EQ(buffer[0], '#');

  // The magnitude 9223372036854775808 does not fit in int64_t, so negating the value as a signed
  // number would overflow.
  EXPECT_STREQ(int64ToString(INT64_MIN, buffer, 10, 40), "-9223372036854775808");
  EXPECT_STREQ(int64ToString(INT64_MIN, buffer), "-9223372036854775808");
  EXPECT_STREQ(int64ToString(42, buffer), "42");
  EXPECT_STREQ(uint64ToString(UINT64_MAX, buffer, 16, 40), "FFFFFFFFFFFFFFFF");
  EXPECT_STREQ(intToString(INT32_MIN, buffer, 16, 40), "80000000");
}

TEST(ParseHex32, BytesInWrittenOrder) {
  uint32_t value = 0;
  ASSERT_EQ(parseHex32("12345678", &value), 1);
  // The first two digits fill the lowest address. Read as a little-endian integer, the bytes 12 34
  // 56 78 become 0x78563412.
  const unsigned char expected[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(memcmp(&value, expected, 4), 0);
  EXPECT_EQ(value, 0x78563412u);

  ASSERT_EQ(parseHex32("ABCDEF09", &value), 1);
  // The 5 shows that the rejected inputs below (lower case, seven digits, a non-hex character)
  // leave the output unchanged.
  value = 5;
  EXPECT_EQ(parseHex32("abcdef09", &value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(parseHex32("1234567", &value), 0);
  EXPECT_EQ(parseHex32("1234567G", &value), 0);
  EXPECT_EQ(value, 5u);
}

}  // namespace
}  // namespace LmUtils
