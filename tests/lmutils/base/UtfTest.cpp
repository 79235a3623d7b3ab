#include "lmutils/base/Utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using LmUtils::utf16ToUtf8;
using LmUtils::utf8ToUtf16;

std::u16string toWide(const std::string& s) {
  const int count = utf8ToUtf16(s.c_str(), nullptr, 0);
  std::u16string out(count + 1, u'\xAAAA');
  EXPECT_EQ(utf8ToUtf16(s.c_str(), out.data(), count + 1), count);
  EXPECT_EQ(out[count], 0);
  out.resize(count);
  return out;
}

std::string toUtf8(const std::u16string& s) {
  const int count = utf16ToUtf8(s.c_str(), nullptr, 0);
  std::string out(count + 1, '\xAA');
  EXPECT_EQ(utf16ToUtf8(s.c_str(), out.data(), count + 1), count);
  EXPECT_EQ(out[count], 0);
  out.resize(count);
  return out;
}

// The pair that carries the byte b through UTF-16.
std::u16string raw(std::initializer_list<unsigned char> bytes) {
  std::u16string out;
  for (unsigned char b : bytes) {
    out += char16_t(0xDBC0);
    out += char16_t(0xDC00 + b);
  }
  return out;
}

TEST(UtfTest, Utf8ToUtf16Cases) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "Ab~", u"Ab~"},
      {"two bytes", "\xC3\xA9\xDF\xBF", u"\u00E9\u07FF"},
      {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", u"\u0800\u20AC\uFFFF"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"byte 0xFF", "\xFF", raw({0xFF})},
      {"byte 0xFE", "\xFE", raw({0xFE})},
      {"lone continuation", "a\x80z", u"a" + raw({0x80}) + u"z"},
      {"overlong two bytes", "\xC0\xAF", raw({0xC0, 0xAF})},
      {"overlong C1", "\xC1\xBF", raw({0xC1, 0xBF})},
      {"overlong three bytes", "\xE0\x9F\xBF", raw({0xE0, 0x9F, 0xBF})},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", raw({0xF0, 0x8F, 0xBF, 0xBF})},
      {"cut short by ascii", "\xE2\x82\x41", raw({0xE2, 0x82}) + u"A"},
      {"cut short by end", "x\xF0\x9F\x98", u"x" + raw({0xF0, 0x9F, 0x98})},
      {"cut short by lead", "\xC3\xC3\xA9", raw({0xC3}) + u"\u00E9"},
      {"above 0x10FFFF", "\xF4\x90\x80\x80", raw({0xF4, 0x90, 0x80, 0x80})},
      {"lead F5", "\xF5\x80\x80\x80", raw({0xF5, 0x80, 0x80, 0x80})},
      {"five bytes", "\xF8\x88\x80\x80\x80", raw({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {"six bytes", "\xFC\x84\x80\x80\x80\x80", raw({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
      {"raw range start", "\xF4\x80\x80\x80", raw({0xF4, 0x80, 0x80, 0x80})},
      {"raw range end", "\xF4\x80\x83\xBF", raw({0xF4, 0x80, 0x83, 0xBF})},
      {"after raw range", "\xF4\x80\x84\x80", u"\U00100100"},
      {"encoded lone high surrogate", "\xED\xA0\x80!", u"\xD800!"},
      {"encoded lone low surrogate", "\xED\xBF\xBF", u"\xDFFF"},
      // Joined on the way back, these would become one four-byte character: the high half travels raw.
      {"encoded surrogate pair", "\xED\xA0\x80\xED\xB0\x80", raw({0xED, 0xA0, 0x80}) + u"\xDC00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toWide(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
}

TEST(UtfTest, Utf16ToUtf8Cases) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"raw byte 0xFF", u"\xDBC0\xDCFF", "\xFF"},
      {"raw byte 0x41", u"\xDBC0\xDC41", "A"},
      {"lone high surrogate", u"\xD800\x41", "\xED\xA0\x80\x41"},
      {"high surrogate at the end", u"a\xDBFF", "a\xED\xAF\xBF"},
      {"lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
      {"two high surrogates then a low", u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {"boundaries", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
}

TEST(UtfTest, NullSourceIsEmptyText) {
  WCHAR wide[2] = {u'x', u'x'};
  char narrow[2] = {'x', 'x'};
  EXPECT_EQ(utf8ToUtf16(nullptr, nullptr, 0), 0);
  EXPECT_EQ(utf8ToUtf16(nullptr, wide, 2), 0);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(utf16ToUtf8(nullptr, nullptr, 0), 0);
  EXPECT_EQ(utf16ToUtf8(nullptr, narrow, 2), 0);
  EXPECT_EQ(narrow[0], 0);
}

// Whole characters only; the terminator only when there is room; untouched units stay untouched.
TEST(UtfTest, OutputEndsWhereTheNextCharacterDoesNotFit) {
  struct Case {
    const char* name;
    std::string utf8;
    int size;
    int written;
    bool terminated;
  };
  const Case toWideCases[] = {
      {"room for all", "ab", 3, 2, true},
      {"no room for the terminator", "ab", 2, 2, false},
      {"cut", "abc", 2, 2, false},
      {"pair does not fit", "a\xF0\x9F\x98\x80", 2, 1, true},
      {"pair fits without terminator", "a\xF0\x9F\x98\x80", 3, 3, false},
      {"raw pair does not fit", "\xFF", 1, 0, true},
      {"empty buffer", "ab", 0, 0, false},
      {"negative size", "ab", -4, 0, false},
  };
  for (const Case& c : toWideCases) {
    SCOPED_TRACE(c.name);
    std::vector<WCHAR> out(8, 0x7777);
    EXPECT_EQ(utf8ToUtf16(c.utf8.c_str(), out.data(), c.size), c.written);
    EXPECT_EQ(out[c.written], c.terminated ? 0 : 0x7777);
    EXPECT_EQ(out[c.written + 1], 0x7777);
  }

  const struct {
    const char* name;
    std::u16string utf16;
    int size;
    int written;
    bool terminated;
  } toUtf8Cases[] = {
      {"three bytes do not fit", u"a\u20AC", 3, 1, true},
      {"three bytes fit", u"a\u20AC", 4, 4, false},
      {"four bytes do not fit", u"\U0001F600", 3, 0, true},
      {"raw byte fits in one", u"a\xDBC0\xDCFF", 2, 2, false},
  };
  for (const auto& c : toUtf8Cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(8, '\x77');
    EXPECT_EQ(utf16ToUtf8(c.utf16.c_str(), out.data(), c.size), c.written);
    EXPECT_EQ(out[c.written], c.terminated ? 0 : '\x77');
    EXPECT_EQ(out[c.written + 1], '\x77');
  }
}

// Every code point outside the raw-byte range and the surrogates has one encoding each way.
TEST(UtfTest, EveryCodePointConvertsBothWays) {
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp < 0xE000) || (cp >= 0x100000 && cp < 0x100100)) continue;
    char utf8[5] = {};
    if (cp < 0x80) {
      utf8[0] = char(cp);
    } else if (cp < 0x800) {
      utf8[0] = char(0xC0 | cp >> 6);
      utf8[1] = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8[0] = char(0xE0 | cp >> 12);
      utf8[1] = char(0x80 | ((cp >> 6) & 0x3F));
      utf8[2] = char(0x80 | (cp & 0x3F));
    } else {
      utf8[0] = char(0xF0 | cp >> 18);
      utf8[1] = char(0x80 | ((cp >> 12) & 0x3F));
      utf8[2] = char(0x80 | ((cp >> 6) & 0x3F));
      utf8[3] = char(0x80 | (cp & 0x3F));
    }
    WCHAR utf16[3] = {};
    if (cp < 0x10000) {
      utf16[0] = WCHAR(cp);
    } else {
      utf16[0] = WCHAR(0xD800 + ((cp - 0x10000) >> 10));
      utf16[1] = WCHAR(0xDC00 + (cp & 0x3FF));
    }
    WCHAR wide[4];
    char narrow[6];
    const int units = utf8ToUtf16(utf8, wide, 4);
    const int bytes = utf16ToUtf8(utf16, narrow, 6);
    const bool ok = units == (cp < 0x10000 ? 1 : 2) && wide[0] == utf16[0] && wide[1] == utf16[1] &&
                    bytes == int(strlen(utf8)) && std::string(narrow) == utf8;
    if (!ok) FAIL() << "code point " << std::hex << cp;
  }
}

// Any byte string comes back unchanged, whatever of it is not valid UTF-8.
TEST(UtfTest, ByteStringsRoundTrip) {
  const auto check = [](const std::string& bytes) {
    const std::u16string wide = toWide(bytes);
    for (char16_t u : wide) ASSERT_NE(u, 0);
    ASSERT_EQ(toUtf8(wide), bytes) << testing::PrintToString(bytes);
  };
  for (int a = 1; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string s(1, char(a));
      if (b != 0) s += char(b);
      check(s);
    }
  }
  // Lead bytes, continuations and the bytes of surrogates and of the raw range, mixed densely.
  const unsigned char alphabet[] = {'a',  0x7F, 0x80, 0x83, 0x8F, 0x90, 0xA0, 0xAF, 0xB0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
  std::mt19937 random(12345);
  for (int i = 0; i < 200000; ++i) {
    std::string s(1 + random() % 12, ' ');
    for (char& c : s) c = char(alphabet[random() % sizeof alphabet]);
    check(s);
  }
  // Whole and broken sequences side by side, encoded surrogate halves among them.
  const char* pieces[] = {"a",
                          "\xC3\xA9",
                          "\xC3",
                          "\xE2\x82\xAC",
                          "\xE2\x82",
                          "\xED\xA0\x80",
                          "\xED\xAF\xBF",
                          "\xED\xB0\x80",
                          "\xED\xBF\xBF",
                          "\xF0\x9F\x98\x80",
                          "\xF4\x80\x80",
                          "\xF4\x80\x80\x80",
                          "\xF4\x8F\xBF",
                          "\x80",
                          "\xFF"};
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    for (int n = 1 + random() % 6; n > 0; --n) s += pieces[random() % std::size(pieces)];
    check(s);
  }
}

TEST(UtfTest, Converters) {
  LmUtils::Utf8ToWide none(nullptr);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.getLength(), 0);
  LmUtils::WideToUtf8 noneBack(nullptr);
  EXPECT_EQ(noneBack.get(), nullptr);
  EXPECT_EQ(noneBack.getLength(), 0);

  LmUtils::Utf8ToWide wide("h\xC3\xA9\xFF");
  EXPECT_EQ(wide.getLength(), 5);
  const WCHAR* first = wide.get();
  EXPECT_EQ(std::u16string(first), u"h\u00E9\xDBC0\xDCFF");
  EXPECT_EQ(wide.get(), first);

  LmUtils::WideToUtf8 back(first);
  EXPECT_STREQ(back.get(), "h\xC3\xA9\xFF");
  EXPECT_EQ(back.getLength(), 5);

  LmUtils::Utf8ToWide empty("");
  EXPECT_EQ(empty.getLength(), 1);
  EXPECT_EQ(empty.get()[0], 0);
}

}  // namespace
