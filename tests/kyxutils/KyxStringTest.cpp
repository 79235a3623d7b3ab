/*
 * Checks a string class that is a single pointer to its characters, with capacity, length and wide
 * copy kept in a header just before them. The tests look at that header through headerOf, and
 * expectConsistent confirms after many edits that the length stays below the capacity and a zero
 * ends the text. Text is counted in bytes and taken as UTF-8 when converted to or from wide
 * characters, with invalid bytes surviving the trip. The file tests put stored or damaged bytes
 * into temporary files, rewind them and read.
 */
#include "kyxutils/KyxString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/TestHooks.h"

namespace {

using KYXUtils::KyxString;

// Mirrors the memory in front of the characters, so field order and sizes must match what
// KyxString allocates.
struct BlockHeader {
  int32_t capacity;
  int32_t length;
  const WCHAR* wideCopy;
};

// c_str points just behind the header, so index -1 in units of BlockHeader lands on its start.
// Fetch the reference again after an edit that may move the block.
const BlockHeader& headerOf(const KyxString& s) {
  return reinterpret_cast<const BlockHeader*>(s.c_str())[-1];
}

// Goes by the stored length, so zero bytes inside the text are kept, where EXPECT_STREQ would
// stop.
std::string bytesOf(const KyxString& s) {
  return std::string(s.c_str(), s.length());
}

// Checks the invariants every operation keeps.
void expectConsistent(const KyxString& s) {
  EXPECT_GE(s.length(), 0);
  // Strictly less, because the terminator takes one of the capacity bytes.
  EXPECT_LT(s.length(), s.capacity());
  EXPECT_EQ(s.c_str()[s.length()], 0);
}

TEST(KyxStringTest, BlockLayout) {
  static_assert(sizeof(KyxString) == sizeof(void*));
  KyxString s("abc");
  const BlockHeader& h = headerOf(s);
  EXPECT_EQ(h.capacity, s.capacity());
  EXPECT_EQ(h.length, 3);
  EXPECT_EQ(h.wideCopy, nullptr);
  const WCHAR* wide = s.getWide();
  EXPECT_EQ(headerOf(s).wideCopy, wide);

  // Growth moves the wide copy's pointer into the new block with the text.
  const char* before = s.c_str();
  while (s.c_str() == before) s += 'x';
  EXPECT_EQ(headerOf(s).wideCopy, wide);

  // A copy has its own characters and no wide copy.
  KyxString copy(s);
  EXPECT_NE(copy.c_str(), s.c_str());
  EXPECT_EQ(headerOf(copy).wideCopy, nullptr);
  EXPECT_STREQ(copy.c_str(), s.c_str());
}

TEST(KyxStringTest, MovesByByteCopy) {
  alignas(KyxString) unsigned char first[sizeof(KyxString)];
  alignas(KyxString) unsigned char second[sizeof(KyxString)];
  KyxString* s = new (first) KyxString("relocated");
  s->getWide();
  // Moving the bytes works because the object holds no pointer to itself. The second object now
  // owns the block, so the first must not be destroyed as well, or the block would be freed twice.
  memcpy(second, first, sizeof(KyxString));
  KyxString* moved = std::launder(reinterpret_cast<KyxString*>(second));
  *moved += " text";
  EXPECT_STREQ(moved->c_str(), "relocated text");
  moved->~KyxString();
}

TEST(KyxStringTest, Capacity) {
  EXPECT_EQ(KyxString().capacity(), 2);
  EXPECT_EQ(KyxString().length(), 0);
  EXPECT_STREQ(KyxString().c_str(), "");
  const struct {
    int n;
    int capacity;
  } cases[] = {{0, 2}, {10, 13}, {100, 114}, {1000, 1127}};
  // The capacities fit n + ((n + 17) >> 3): 10 gives 10 + 3 = 13, and 1000 gives 1000 + 127 =
  // 1127.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const KyxString text(std::string(c.n, 'q').c_str());
    EXPECT_EQ(KyxString(text).capacity(), c.capacity);  // a copy is made for its length
    KyxString reserved;
    reserved.reserve(c.n);
    EXPECT_EQ(reserved.capacity(), c.n < 2 ? 2 : c.capacity);
  }

  // Growth only when the needed count reaches the capacity; never shrinking.
  KyxString s;
  s += "a";
  EXPECT_EQ(s.capacity(), 2);
  s += "b";
  EXPECT_EQ(s.capacity(), 4);  // 2 characters need 2 + (19 >> 3)
  s.reserve(3);
  EXPECT_EQ(s.capacity(), 4);
  s = "";
  EXPECT_EQ(s.capacity(), 4);
  for (int i = 0; i < 5000; ++i) s += char('a' + i % 26);
  expectConsistent(s);
  EXPECT_EQ(s.length(), 5000);
  EXPECT_EQ(s.c_str()[4999], 'a' + 4999 % 26);
}

TEST(KyxStringTest, NullSourcesAndZeroFilledStrings) {
  KyxString s("text");
  const char* block = s.c_str();
  // Null empties the text but keeps its block, so the pointer stays the same.
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.c_str(), block);
  s = "text";
  s = static_cast<const WCHAR*>(nullptr);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.c_str(), block);
  EXPECT_EQ(KyxString(static_cast<const char*>(nullptr)).length(), 0);
  EXPECT_EQ(KyxString(static_cast<const WCHAR*>(nullptr)).length(), 0);

  // Comparing with null asks whether the string is empty. The last two lines show that a common
  // prefix is not enough for equality.
  EXPECT_TRUE(KyxString() == nullptr);
  EXPECT_FALSE(KyxString("a") == nullptr);
  EXPECT_TRUE(KyxString("a") == "a");
  EXPECT_FALSE(KyxString("a") == "ab");
  EXPECT_FALSE(KyxString("ab") == "a");

  // Appending nothing changes nothing.
  KyxString full("a");
  const int capacity = full.capacity();
  full += "";
  full += static_cast<const char*>(nullptr);
  full += u"";
  EXPECT_EQ(full.capacity(), capacity);
  EXPECT_STREQ(full.c_str(), "a");

  // An array element that was only zero-filled accepts assignment and reserve.
  alignas(KyxString) unsigned char raw[3][sizeof(KyxString)] = {};
  // No constructor has run on these bytes, so the first operation has to allocate the block. Each
  // slot tries another way in: narrow assignment, wide assignment and reserve.
  KyxString* assigned = std::launder(reinterpret_cast<KyxString*>(raw[0]));
  *assigned = "zero";
  EXPECT_STREQ(assigned->c_str(), "zero");
  KyxString* wide = std::launder(reinterpret_cast<KyxString*>(raw[1]));
  *wide = u"\u00E9";
  EXPECT_STREQ(wide->c_str(), "\xC3\xA9");
  KyxString* reserved = std::launder(reinterpret_cast<KyxString*>(raw[2]));
  reserved->reserve(40);
  EXPECT_EQ(reserved->length(), 0);
  EXPECT_GT(reserved->capacity(), 40);
  for (auto& r : raw) std::launder(reinterpret_cast<KyxString*>(r))->~KyxString();
}

TEST(KyxStringTest, AssignAndAppend) {
  KyxString s("ab");
  s += KyxString("cd");
  s += 'e';
  s += "fg";
  s += u"\u20AC";
  EXPECT_STREQ(s.c_str(), "abcdefg\xE2\x82\xAC");
  // The length counts bytes: seven letters and three for the euro sign.
  EXPECT_EQ(s.length(), 10);

  s = u"h\u00E9\xDBC0\xDCFF";  // the raw-byte pair stands for the byte 0xFF
  EXPECT_EQ(bytesOf(s), "h\xC3\xA9\xFF");

  // Sources inside the string itself, with and without growth.
  s = "abcdef";
  // Source and target overlap, so the bytes must be moved in an order that does not overwrite
  // those still to be copied.
  s = s.c_str() + 2;
  EXPECT_STREQ(s.c_str(), "cdef");
  // Six doublings turn 4 characters into 256. Offset 250 then leaves the last six, efcdef, so the
  // length becomes 262 and the tail efefcdef. If an append moves the block, a source inside it
  // must be copied before the old block is freed.
  for (int i = 0; i < 6; ++i) s += s;
  EXPECT_EQ(s.length(), 4 * 64);
  s += s.c_str() + 250;
  EXPECT_EQ(bytesOf(s.right(8)), "efefcdef");
  s = s;
  EXPECT_EQ(s.length(), 262);

  EXPECT_STREQ((KyxString("a") + KyxString("b")).c_str(), "ab");
  EXPECT_STREQ(("a" + KyxString("b")).c_str(), "ab");
  EXPECT_STREQ((KyxString("a") + "b").c_str(), "ab");
  EXPECT_STREQ((KyxString("dir") + "\\" + "name" + KyxString(".ext")).c_str(), "dir\\name.ext");
  expectConsistent(KyxString(std::string(100, 'a').c_str()) + std::string(200, 'b').c_str());
}

TEST(KyxStringTest, LengthEditing) {
  KyxString s("hello");
  EXPECT_EQ(s.lastChar(), 'o');
  s.removeLast();
  EXPECT_STREQ(s.c_str(), "hell");
  // truncate only shortens: 10 is past the end and changes nothing, while -3 below counts as 0.
  s.truncate(10);
  EXPECT_STREQ(s.c_str(), "hell");
  s.truncate(2);
  EXPECT_STREQ(s.c_str(), "he");
  s.truncate(-3);
  EXPECT_EQ(s.length(), 0);
  s.removeLast();
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.lastChar(), 0);
  // The byte comes back unsigned, as 233 and not as a negative char.
  EXPECT_EQ(KyxString("\xE9").lastChar(), 0xE9);

  // Writing into the buffer directly, then setting the length.
  s.reserve(20);
  strcpy(s.c_str(), "direct");
  // A negative length means measuring up to the first zero byte, 6 here. The explicit 3 below
  // keeps the zero in the middle, where measuring would stop at 1.
  s.setLength(-1);
  EXPECT_EQ(s.length(), 6);
  memcpy(s.c_str(), "a\0b", 3);
  s.setLength(3);
  EXPECT_EQ(bytesOf(s), std::string("a\0b", 3));
  s.setLength(0);
  EXPECT_STREQ(s.c_str(), "");
  s.setLength(s.capacity());  // out of range: measured instead
  expectConsistent(s);
}

TEST(KyxStringTest, Searches) {
  const KyxString empty;
  EXPECT_EQ(empty.findChar('a', 0), -1);
  EXPECT_EQ(empty.reverseFindChar('a'), -1);
  EXPECT_EQ(empty.findString("", 0), 0);
  EXPECT_EQ(empty.findString("a", 0), -1);

  // A start below 0 counts as 0, and one past the end finds nothing. An empty pattern is found at
  // a start equal to the length, 5 here, but not at 6.
  const KyxString s("a/b/c");
  const struct {
    int got;
    int expected;
  } cases[] = {
      {s.findChar('/', 0), 1},      {s.findChar('/', 2), 3},         {s.findChar('/', 4), -1},
      {s.findChar('/', 99), -1},    {s.findChar('a', -2), 0},        {s.reverseFindChar('/'), 3},
      {s.reverseFindChar('a'), 0},  {s.reverseFindChar('x'), -1},    {s.findString("b/c", 0), 2},
      {s.findString("b/c", 3), -1}, {s.findString("c", 4), 4},       {s.findString("", 5), 5},
      {s.findString("", 6), -1},    {s.findString("a/b/c/", 0), -1}, {s.findString(nullptr, 0), -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;

  const struct {
    const char* text;
    const char* prefix;
    bool expected;
  } prefixes[] = {{"abc", "ab", true},  {"abc", "abc", true}, {"abc", "", true}, {"", "", true},
                  {"ab", "abc", false}, {"abc", "b", false},  {"", "a", false}};
  for (const auto& c : prefixes) {
    EXPECT_EQ(KyxString(c.text).startsWith(KyxString(c.prefix)), c.expected) << c.text << " / " << c.prefix;
  }
}

TEST(KyxStringTest, Substrings) {
  // Counts are cut to what is there, and negative ones give an empty string. A negative start
  // moves to 0 without using up the count, so mid(-3, 2) gives ab.
  const KyxString s("abcdef");
  const struct {
    KyxString got;
    const char* expected;
  } cases[] = {
      {s.left(0), ""},   {s.left(-5), ""},     {s.left(2), "ab"},   {s.left(99), "abcdef"},
      {s.right(0), ""},  {s.right(-1), ""},    {s.right(2), "ef"},  {s.right(99), "abcdef"},
      {s.mid(6), ""},    {s.mid(9), ""},       {s.mid(4), "ef"},    {s.mid(-3), "abcdef"},
      {s.mid(6, 1), ""}, {s.mid(-3, 2), "ab"}, {s.mid(2, 2), "cd"}, {s.mid(4, 99), "ef"},
      {s.mid(1, 0), ""}, {s.mid(1, -4), ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_STREQ(cases[i].got.c_str(), cases[i].expected) << "case " << i;
    expectConsistent(cases[i].got);
  }
  EXPECT_STREQ(s.c_str(), "abcdef");
}

TEST(KyxStringTest, Replace) {
  // Matches are taken from left to right without overlap, and inserted text is not searched again:
  // replacing aa by a turns aaaa into aa with count 2, not into a. A null replacement changes
  // nothing, while an empty one deletes the matches.
  const struct {
    const char* text;
    const char* find;
    const char* with;
    const char* expected;
    int count;
  } cases[] = {
      {"banana", "a", "xy", "bxynxynxy", 3},
      {"aaa", "aa", "b", "ba", 1},
      {"aXbXc", "X", "", "abc", 2},
      {"abcabc", "bc", "XY", "aXYaXY", 2},
      {"aaaa", "aa", "a", "aa", 2},
      {"abc", "x", "y", "abc", 0},
      {"abc", "", "y", "abc", 0},
      {"abc", nullptr, "y", "abc", 0},
      {"abc", "b", nullptr, "abc", 0},
      {"ab", "abc", "x", "ab", 0},
      {"", "a", "b", "", 0},
      {"C:/a/b/", "/", "\\", "C:\\a\\b\\", 3},
  };
  for (const auto& c : cases) {
    KyxString s(c.text);
    EXPECT_EQ(s.replace(c.find, c.with), c.count) << c.text;
    EXPECT_STREQ(s.c_str(), c.expected) << c.text;
    expectConsistent(s);
  }

  // Same length: done in place.
  KyxString same("abcabc");
  const char* block = same.c_str();
  same.replace("b", "B");
  EXPECT_EQ(same.c_str(), block);
  EXPECT_STREQ(same.c_str(), "aBcaBc");

  // Growth keeps the wide copy; patterns may come from the string itself.
  KyxString grown("x.x.x");
  const WCHAR* wide = grown.getWide();
  // Two matches add four characters each, so the length goes from 5 to 13.
  EXPECT_EQ(grown.replace(".", "-----"), 2);
  EXPECT_STREQ(grown.c_str(), "x-----x-----x");
  EXPECT_EQ(headerOf(grown).wideCopy, wide);
  KyxString self("abab");
  // The pattern is the second ab of the text being rewritten, so it must stay intact until both
  // matches are found.
  EXPECT_EQ(self.replace(self.c_str() + 2, "x"), 2);
  EXPECT_STREQ(self.c_str(), "xx");
}

TEST(KyxStringTest, InsertChar) {
  // An index outside 0 to 3 moves to the nearer end.
  const struct {
    int index;
    const char* expected;
  } cases[] = {{0, "_abc"}, {1, "a_bc"}, {3, "abc_"}, {-2, "_abc"}, {9, "abc_"}};
  for (const auto& c : cases) {
    KyxString s("abc");
    s.insertChar(c.index, '_');
    EXPECT_STREQ(s.c_str(), c.expected) << c.index;
    expectConsistent(s);
  }
  KyxString s;
  // Inserting at the front reverses the order: 7, 8 and 9 go in last, so the text begins with 987.
  for (int i = 0; i < 100; ++i) s.insertChar(0, char('0' + i % 10));
  EXPECT_EQ(s.length(), 100);
  EXPECT_EQ(s.left(3), "987");
}

TEST(KyxStringTest, CaseAndTrim) {
  // Only ASCII letters change case; the two bytes of the accented letter pass through untouched.
  KyxString s("abc-\xC3\xA9Z");
  s.makeUpper();
  EXPECT_STREQ(s.c_str(), "ABC-\xC3\xA9Z");
  s.makeLower();
  EXPECT_STREQ(s.c_str(), "abc-\xC3\xA9z");

  // Control codes count as blanks too, so trimRight drops the byte 1 after the x.
  const struct {
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {"   ", "", ""},
      {"", "", ""},
      {" a b ", "a b ", " a b"},
      {"\t\r\nx\x01", "x\x01", "\t\r\nx"},
      {"\xC3\xA9t\xC3\xA9", "t\xC3\xA9", "\xC3\xA9t"},  // bytes from 0x80 on count as blanks
      {"abc", "abc", "abc"},
  };
  for (const auto& c : cases) {
    KyxString l(c.text);
    l.trimLeft();
    EXPECT_STREQ(l.c_str(), c.left) << c.text;
    expectConsistent(l);
    KyxString r(c.text);
    r.trimRight();
    EXPECT_STREQ(r.c_str(), c.right) << c.text;
    expectConsistent(r);
  }
}

TEST(KyxStringTest, Format) {
  KyxString s;
  s.format("%d-%s-%.2f", 7, "x", 1.5);
  EXPECT_STREQ(s.c_str(), "7-x-1.50");
  EXPECT_EQ(s.length(), 8);
  EXPECT_STREQ(KYXUtils::formatString("%05d", 42).c_str(), "00042");

  // The string's own text as an argument, for short and long results.
  s = "ab";
  // The arguments point into the string that receives the result, so the new text must be built
  // elsewhere before the old one is overwritten.
  s.format("%s/%s", s.c_str(), s.c_str());
  EXPECT_STREQ(s.c_str(), "ab/ab");
  const std::string longText(700, 'l');
  s = longText.c_str();
  s.format("<%s>", s.c_str());
  EXPECT_EQ(bytesOf(s), "<" + longText + ">");
  expectConsistent(s);
  // The text is now 700 + 2 characters long and goes in twice, which gives 1404.
  s.format("%s%s", s.c_str(), s.c_str());
  EXPECT_EQ(s.length(), 2 * 702);
  expectConsistent(s);

  // A formatting error (an unconvertible wide character in the C locale) keeps the previous text.
  s = "previous";
  s.format("%ls", L"\x20AC");
  EXPECT_STREQ(s.c_str(), "previous");
}

TEST(KyxStringTest, GetWide) {
  // FF and 80 cannot stand alone in UTF-8. Each becomes the unit DBC0 followed by DC00 plus the
  // byte, so FF gives DCFF, and the way back can restore the byte.
  KyxString s("h\xC3\xA9\xFF\x80");
  const WCHAR* wide = s.getWide();
  EXPECT_EQ(std::u16string(wide), u"h\u00E9\xDBC0\xDCFF\xDBC0\xDC80");  // two units for each invalid byte
  EXPECT_EQ(headerOf(s).wideCopy, wide);
  s += "z";  // edits do not refresh the copy
  EXPECT_EQ(std::u16string(headerOf(s).wideCopy), u"h\u00E9\xDBC0\xDCFF\xDBC0\xDC80");
  // This call makes the copy anew from the current text, so the pointer in wide must not be relied
  // on from here on.
  EXPECT_EQ(std::u16string(s.getWide()), u"h\u00E9\xDBC0\xDCFF\xDBC0\xDC80z");
  KyxString back(s.getWide());
  EXPECT_EQ(bytesOf(back), bytesOf(s));
}

class KyxStringFileTest : public testing::Test {
 protected:
  void SetUp() override {
    file = tmpfile();
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { fclose(file); }

  // Leaves the position at the end, so a test must rewind before it reads.
  std::string contents() {
    rewind(file);
    std::string bytes;
    for (int c; (c = fgetc(file)) != EOF;) bytes += char(c);
    return bytes;
  }

  FILE* file = nullptr;
};

TEST_F(KyxStringFileTest, StoredForm) {
  // A string is stored as a 4-byte little-endian length and its bytes, without a terminator: 4 + 3
  // for abc and 4 for the empty one, 11 in all. Each read stops right behind its own string, so
  // the two come back in order.
  ASSERT_TRUE(KyxString("abc").write(file));
  ASSERT_TRUE(KyxString().write(file));
  EXPECT_EQ(contents(), std::string("\x03\x00\x00\x00\x61\x62\x63\x00\x00\x00\x00", 11));
  rewind(file);
  KyxString s("old text");
  ASSERT_TRUE(s.read(file));
  EXPECT_EQ(s.length(), 3);
  EXPECT_STREQ(s.c_str(), "abc");
  ASSERT_TRUE(s.read(file));
  EXPECT_EQ(s.length(), 0);
}

TEST_F(KyxStringFileTest, ReadKeepsZeroBytesAndLongTexts) {
  std::string big(3 << 20, 'b');  // read in growing steps
  // Measuring would cut the text at this zero, so the length is set explicitly below and the
  // stored number decides how much is read.
  big[12345] = 0;
  KyxString bin;
  bin.reserve(static_cast<int>(big.size()));
  memcpy(bin.c_str(), big.data(), big.size());
  bin.setLength(static_cast<int>(big.size()));
  ASSERT_TRUE(bin.write(file));
  rewind(file);
  KyxString s;
  ASSERT_TRUE(s.read(file));
  EXPECT_EQ(bytesOf(s), big);
  expectConsistent(s);
}

TEST_F(KyxStringFileTest, ReadRejectsBadStoredForms) {
  // The explicit counts keep zero bytes that would otherwise end the literal.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no length", std::string()},
      {"short length", std::string("\x03\x00", 2)},
      {"negative length", std::string("\xFF\xFF\xFF\xFF\x61\x62\x63", 7)},
      {"most negative length", std::string("\x00\x00\x00\x80", 4)},
      {"text cut short", std::string("\x05\x00\x00\x00\x61\x62\x63", 7)},
      {"length beyond the cap", std::string("\xEE\xFF\xFF\x7F\x61\x62\x63", 7)},
      {"largest length", std::string("\xFF\xFF\xFF\x7F\x61\x62\x63", 7)},
      {"a gigabyte promised", std::string("\x00\x00\x00\x40\x61\x62\x63", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    rewind(f);
    KyxString s("previous");
    EXPECT_FALSE(s.read(f));
    // A failed read leaves an empty but usable string, not the old text. readFile differs: when it
    // fails, the text stays.
    EXPECT_EQ(s.length(), 0);
    expectConsistent(s);
    // The limit is 4 MiB, while the largest cases promise a gigabyte or more and supply three
    // bytes, so memory may only grow with the data that arrives.
    EXPECT_LT(s.capacity(), 4 << 20);  // the promise of a corrupt length was not allocated
    s += "usable";
    EXPECT_STREQ(s.c_str(), "usable");
    fclose(f);
  }
}

TEST(KyxStringTest, ReadFile) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("kyxstring_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(root);
  // Maps the drive C: to this directory, so the Windows name below reaches the file written here.
  Win32Test::setDriveRoot(root.string());
  // The zero, the byte FF and the CR LF pair would each show a read that stops early or translates
  // text.
  const std::string bytes("line\0\xFF\r\n", 8);
  FILE* f = fopen((root / "file.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  KyxString s("previous");
  EXPECT_TRUE(s.readFile("C:\\file.bin"));  // Windows names reach the file through the platform
  EXPECT_EQ(bytesOf(s), bytes);
  s = "";
  EXPECT_TRUE(s.readFile((root / "file.bin").c_str()));
  EXPECT_EQ(bytesOf(s), bytes);

  EXPECT_FALSE(s.readFile("C:\\missing.bin"));
  EXPECT_EQ(bytesOf(s), bytes);
  EXPECT_FALSE(s.readFile(nullptr));
  Win32Test::setDriveRoot("");
  std::filesystem::remove_all(root);
}

TEST(KyxStringTest, ImpossibleSizesThrowAndKeepTheString) {
  KyxString s("kept");
  // By the growth rule n + ((n + 17) >> 3), the first size overflows as soon as 17 is added. The
  // second just fits there, but passes the int range once its eighth is added. Both must be
  // refused before the existing block is touched.
  EXPECT_THROW(s.reserve(INT32_MAX), std::bad_alloc);
  EXPECT_THROW(s.reserve(INT32_MAX - 17), std::bad_alloc);
  EXPECT_STREQ(s.c_str(), "kept");
  expectConsistent(s);
}

}  // namespace
