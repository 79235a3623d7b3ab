/*
 * Checks the splitting of text into a table of strings, the search for separator positions beneath
 * it, whitespace trimming and the character set that lists whitespace. The splits can be done in
 * one call, or in two steps by collecting positions and passing them to splitAt. Flag bits decide
 * whether the table is emptied first and what becomes of empty pieces. The return value of a split
 * counts the pieces added by that call, not the size of the table.
 */
#include "lmutils/base/TextSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/base/CharBitSet.h"

namespace LmUtils {
namespace {

// The entries of a table; a null string reads "(null)".
std::vector<std::string> entries(const Table<CharString>& table) {
  // Null and empty entries must stay distinct here, because the flags decide which of the two an
  // empty piece becomes.
  std::vector<std::string> out;
  for (int i = 0; i < table.count; ++i) out.push_back(table[i].ptr() != nullptr ? table[i].ptr() : "(null)");
  return out;
}

using Pieces = std::vector<std::string>;

TEST(SplitString, FlagCases) {
  // Flag 2 keeps empty pieces as null entries, and 4 together with 2 makes them empty strings.
  // Flag 4 alone changes nothing, as empty pieces are dropped anyway.
  struct Case {
    const char* text;
    int flags;
    int added;
    Pieces pieces;
  };
  const Case cases[] = {
      {"a,,b", 0, 2, {"a", "b"}},
      {"a,,b", 2, 3, {"a", "(null)", "b"}},
      {"a,,b", 6, 3, {"a", "", "b"}},
      {"a,,b", 4, 2, {"a", "b"}},
      {"abc", 0, 1, {"abc"}},
      {"abc,", 0, 1, {"abc"}},
      {"abc,", 2, 2, {"abc", "(null)"}},
      {",abc", 0, 1, {"abc"}},
      {",", 0, 0, {}},
      {",", 2, 2, {"(null)", "(null)"}},
  };
  for (const Case& c : cases) {
    Table<CharString> out;
    EXPECT_EQ(splitString(c.text, ',', &out, c.flags), c.added) << c.text << " flags " << c.flags;
    EXPECT_EQ(entries(out), c.pieces) << c.text << " flags " << c.flags;
  }
}

TEST(SplitString, AppendFlagKeepsEarlierEntries) {
  Table<CharString> out;
  splitString("x;;y", ';', &out, 2);
  EXPECT_EQ(entries(out), (Pieces{"x", "(null)", "y"}));
  EXPECT_EQ(splitString("z", ';', &out, 1), 1);
  EXPECT_EQ(entries(out), (Pieces{"x", "(null)", "y", "z"}));
  // Flags 6 with 1 also turn the earlier null entries into empty strings.
  EXPECT_EQ(splitString("w", ';', &out, 7), 1);
  EXPECT_EQ(entries(out), (Pieces{"x", "", "y", "z", "w"}));
  // Without flag 1 the table is emptied first.
  EXPECT_EQ(splitString("p;q", ';', &out, 0), 2);
  EXPECT_EQ(entries(out), (Pieces{"p", "q"}));
  // Nothing for a null or empty text.
  EXPECT_EQ(splitString("", ';', &out, 0), 0);
  EXPECT_EQ(splitString(nullptr, ';', &out, 0), 0);
}

TEST(SplitString, NulSeparatedList) {
  // With zero as separator a single zero cannot end the text, so two in a row do.
  const char list[] = "one\0two\0\0";
  Table<CharString> out;
  EXPECT_EQ(splitString(list, 0, &out, 0), 2);
  EXPECT_EQ(entries(out), (Pieces{"one", "two"}));

  PositionTable positions;
  // The length 7 covers "one", its zero and "two". The zero after "two" belongs to the end mark
  // and is not reported as a position.
  EXPECT_EQ(findCharPositions(list, 0, &positions), 7);
  ASSERT_EQ(positions.count, 1);
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(findCharPositions("single\0", 0, &positions), 6);
  EXPECT_EQ(positions.count, 1);  // appended nothing
}

TEST(SplitStringAny, SeparatorSet) {
  Table<CharString> out;
  // The double space yields an empty piece, which flags 0 drops, leaving four.
  EXPECT_EQ(splitStringAny("a b\tc  d", " \t", &out, 0), 4);
  EXPECT_EQ(entries(out), (Pieces{"a", "b", "c", "d"}));
  EXPECT_EQ(splitStringAny("abc", "", &out, 0), 0);

  PositionTable positions;
  // The return value is the length of the text, not the number of separators found.
  EXPECT_EQ(findAnyOfPositions("a,b;c", ";,", &positions), 5);
  ASSERT_EQ(positions.count, 2);
  EXPECT_EQ(positions[0], 1);
  EXPECT_EQ(positions[1], 3);
  EXPECT_EQ(findAnyOfPositions("", ",", &positions), 0);
}

TEST(SplitAt, PieceLengths) {
  const char* text = "ab,,cde";
  PositionTable positions;
  findCharPositions(text, ',', &positions);
  Table<CharString> out;
  PositionTable lengths;
  // The separators sit at 2 and 3, so the lengths are 2, then 3 - 2 - 1 = 0, then 7 - 3 - 1 = 3.
  EXPECT_EQ(splitAt(text, 7, &out, &lengths, &positions, 2), 3);
  ASSERT_EQ(lengths.count, 3);
  EXPECT_EQ(lengths[0], 2);
  EXPECT_EQ(lengths[1], 0);
  EXPECT_EQ(lengths[2], 3);
}

TEST(SplitString, ManySeparatorsStayLinear) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "x,";
  Table<CharString> out;
  EXPECT_EQ(splitString(text.c_str(), ',', &out, 0), 20000);
  // 20000 separators allow at most 20001 pieces, and the capacity is exactly that. The empty piece
  // after the last comma is dropped, so one slot stays unused.
  EXPECT_EQ(out.capacity, 20001);
}

TEST(TrimWhitespace, Cases) {
  struct Case {
    const char* text;
    const char* expected;
    int removed;
  };
  // In the first case two leading and two trailing characters go, while the inner space stays.
  const Case cases[] = {
      {"  ab c \n", "ab c", 4}, {"abc", "abc", 0}, {" \t\r\n\v\f", "", 6}, {"", "", 0}, {"x ", "x", 1},
  };
  for (const Case& c : cases) {
    // Trimming happens in place, so it needs a writable copy. The std::string keeps its old size,
    // hence the comparison as a C string.
    std::string buffer = c.text;
    EXPECT_EQ(trimWhitespace(buffer.data()), c.removed) << c.text;
    EXPECT_STREQ(buffer.c_str(), c.expected);
  }
  EXPECT_EQ(trimWhitespace(nullptr), 0);
}

TEST(CharBitSet, WhitespaceSet) {
  const CharBitSet set = getWhitespaceSet();
  for (int c = 0; c < 256; ++c) {
    const bool expected = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    EXPECT_EQ(set.contains(static_cast<unsigned char>(c)), expected) << c;
  }
  // Each word holds 32 characters: codes 9 to 13 are bits of word 0, and the space, code 32, is
  // bit 0 of word 1.
  EXPECT_EQ(set.words[0], (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13));
  EXPECT_EQ(set.words[1], 1u);
}

}  // namespace
}  // namespace LmUtils
