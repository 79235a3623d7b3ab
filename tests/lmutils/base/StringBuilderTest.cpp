/*
 * Checks how a growing text buffer chooses its capacity, who owns its memory and what its append
 * calls accept. A builder starts empty, from a text or on memory lent by the caller, and the
 * appends move it to a larger owned block once text and terminator no longer fit. Capacities are
 * rounded up to whole blocks, and a growth factor can raise them further. Most expected numbers
 * therefore follow from the text length plus one byte for the terminator.
 */
#include "lmutils/base/StringBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace LmUtils {
namespace {

TEST(StringBuilder, ConstructorsClampTheBlockSize) {
  // Block sizes are held between 16 and 2^30. A growth factor of 0.5, which would shrink the
  // buffer, becomes 0, and large ones stop at 1024.
  EXPECT_EQ(StringBuilder(5, 0.0f).blockSize, 16);
  EXPECT_EQ(StringBuilder(-3, 0.0f).blockSize, 16);
  EXPECT_EQ(StringBuilder(int64_t(1) << 40, 0.0f).blockSize, int64_t(1) << 30);
  EXPECT_EQ(StringBuilder(500, 0.5f).growth, 0.0f);
  EXPECT_EQ(StringBuilder(500, 1.7f).growth, 1.7f);
  EXPECT_EQ(StringBuilder(500, 5000.0f).growth, 1024.0f);

  StringBuilder fromText("a text of 19 chars.");
  // 19 characters and the terminator need 20 bytes, rounded up to the next multiple of 16.
  EXPECT_EQ(fromText.blockSize, 32);
  EXPECT_STREQ(fromText.text, "a text of 19 chars.");
  EXPECT_EQ(StringBuilder("").blockSize, 1024);
  EXPECT_EQ(StringBuilder("abc").blockSize, 16);
}

TEST(StringBuilder, CallerBufferIsUsedUntilItIsFull) {
  char buffer[8];
  memset(buffer, '#', sizeof(buffer));
  StringBuilder builder(buffer, sizeof(buffer), 0);
  EXPECT_EQ(builder.flags, StringBuilder::kCallerBuffer);
  EXPECT_EQ(buffer[0], 0);
  // Seven characters and the terminator fill the 8 bytes exactly, so the caller's memory is still
  // in use.
  builder.append("abcdefg");
  EXPECT_EQ(builder.text, buffer);
  EXPECT_STREQ(buffer, "abcdefg");

  // The ninth byte forces the move: the text is copied to an owned block and the caller flag is
  // cleared.
  builder.appendChar('h');
  EXPECT_NE(builder.text, buffer);
  EXPECT_EQ(builder.capacity, 1024);
  EXPECT_EQ(builder.flags, 0);
  EXPECT_STREQ(builder.text, "abcdefgh");
  builder.append("more");
  EXPECT_STREQ(buffer, "abcdefg");  // no longer written
}

TEST(StringBuilder, CallerBufferKeepsItsText) {
  char buffer[16] = "keep";
  StringBuilder builder(buffer, sizeof(buffer), StringBuilder::kKeepText);
  EXPECT_EQ(builder.length, 4);
  builder.append("!");
  EXPECT_STREQ(buffer, "keep!");

  // With no terminator inside the buffer, the last byte is given up for one, so 'd' is lost.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  StringBuilder cut(unterminated, sizeof(unterminated), StringBuilder::kKeepText);
  EXPECT_EQ(cut.length, 3);
  EXPECT_STREQ(cut.text, "abc");
}

TEST(StringBuilder, MissingCallerBufferGetsAnOwnedOne) {
  StringBuilder builder(nullptr, 64, 0);
  EXPECT_EQ(builder.length, 0);
  EXPECT_EQ(builder.capacity, 0);
  builder.append("abc");
  EXPECT_STREQ(builder.text, "abc");
  EXPECT_EQ(builder.flags, 0);  // owned: freed by the destructor
}

TEST(StringBuilder, Appends) {
  StringBuilder builder(16, 0.0f);
  EXPECT_EQ(builder.text, nullptr);
  // Appending nothing must not allocate, so text stays null.
  builder.append(static_cast<const char*>(nullptr)).append("").append(CharString());
  EXPECT_EQ(builder.text, nullptr);
  // The count is only an upper limit: copying stops at the embedded zero, so "xy" is added and
  // "zz" is not.
  builder.append("abcdef", 3).append("xy\0zz", 5).append("q", 0);
  EXPECT_STREQ(builder.text, "abcxy");
  builder.appendChar(0).appendChar('-').appendChars('=', 3).appendChars(0, 3).appendChars('x', 0);
  EXPECT_STREQ(builder.text, "abcxy-===");
  builder.clear();
  EXPECT_EQ(builder.length, 0);
  EXPECT_STREQ(builder.text, "");

  // Only base 10 shows a sign here: -255 in base 16 gives "FF". Base 17 is not supported and adds
  // nothing.
  builder.appendInt(-42).appendChar(' ').appendInt(-255, 16).appendChar(' ').appendInt(5, 2);
  builder.appendInt(7, 17).appendChar(' ').appendInt64(18446744073709551615ull);
  EXPECT_STREQ(builder.text, "-42 FF 101 18446744073709551615");

  StringBuilder other(CharString("copy").ptr());
  builder.clear();
  builder += "x";
  builder += other;
  // Source and target are the same object, so the length to copy must be fixed before the text
  // grows: 5 characters become 10.
  builder.append(builder);
  EXPECT_STREQ(builder.text, "xcopyxcopy");
  CharString s = builder.toCharString();
  EXPECT_STREQ(s.ptr(), "xcopyxcopy");
  EXPECT_EQ(StringBuilder().toCharString().data, nullptr);
}

TEST(StringBuilder, GrowthFactorAndBlocks) {
  StringBuilder builder(16, 2.0f);
  builder.append("0123456789");
  EXPECT_EQ(builder.capacity, 16);
  builder.append("0123456789");
  EXPECT_EQ(builder.capacity, 32);  // 21 bytes round to 32, which is also the doubled capacity
  builder.append(std::string(20, 'x').c_str());
  EXPECT_EQ(builder.capacity, 64);  // 41 bytes round to 48, the factor asks for 64
}

TEST(StringBuilder, AppendfFormatsAgainWhenTheTextIsLonger) {
  StringBuilder builder(16, 0.0f);
  builder.appendf("%s", "abc");
  EXPECT_EQ(builder.capacity, 16);
  const std::string longText(100, 'L');
  builder.appendf("[%s|%d]", longText.c_str(), 7);
  EXPECT_EQ(std::string(builder.text), "abc[" + longText + "|7]");
  EXPECT_EQ(builder.length, static_cast<int64_t>(strlen(builder.text)));
  // 107 characters and the terminator need 108 bytes, or seven blocks of 16.
  EXPECT_EQ(builder.capacity, 112);

  StringBuilder empty;
  empty.appendf("%d", 12345);
  EXPECT_STREQ(empty.text, "12345");
  empty.appendf("%s", "");
  EXPECT_STREQ(empty.text, "12345");
}

}  // namespace
}  // namespace LmUtils
