/*
 * Feeds short XML documents to the strict parser and compares the tags, attributes or error text
 * that come back. Most tests go through one helper, which wraps a string in a memory stream and
 * inserts its tags under a parent index, where -1 is the top level. Tags land in one flat list in
 * the order they open, linked by parent index, so a second parse into the same object appends to
 * it. The last test reads real files through a mapped drive root and then a stream that comes up
 * short.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lmutils/base/PBufStream.h"
#include "lmutils/base/PXML.h"
#include "platform/win32/TestHooks.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

using LmUtilsTest::text;

// The by-value string gives the stream a writable buffer that lives until the parse returns. Tests
// read names and texts after that, so parsed tags must not point into it.
ErrorCode parse(PXML& xml, std::string document, int flags, int parent = -1) {
  PBufStream stream;
  stream.setBuffer(document.data(), static_cast<int32_t>(document.size()));
  return xml.ParseAndInsertStreamStrict(&stream, parent, flags);
}

// A null text marks a tag that was never closed, while a closed tag without content has an empty
// string. The placeholder keeps the two apart and avoids building a std::string from null.
std::string tagText(const PXML& xml, int i) {
  return xml.tags[i].text != nullptr ? xml.tags[i].text : "(open)";
}

// All seven optional checks, bits 0x01 to 0x40; the fault table below shows what each bit reports.
const int kAll = 0x7F;

TEST(XML, WellFormedDocumentsGiveTheirTags) {
  for (const char* document : {"<a>x</a>", "<a>  x  </a>"}) {
    PXML xml;
    ASSERT_EQ(text(parse(xml, document, kAll)), "No error");
    ASSERT_EQ(xml.tags.count, 1);
    EXPECT_STREQ(xml.tags[0].name, "a");
    EXPECT_EQ(xml.tags[0].parent, -1);
    EXPECT_EQ(tagText(xml, 0), "x");
  }
  PXML xml;
  // The text of b stays out of its parent: a keeps only the "z" that follows the child. Entry 0 is
  // a and entry 1 is b, in opening order.
  ASSERT_EQ(text(parse(xml, "<a><b>y</b>z</a>", kAll)), "No error");
  ASSERT_EQ(xml.tags.count, 2);
  EXPECT_EQ(tagText(xml, 0), "z");
  EXPECT_STREQ(xml.tags[1].name, "b");
  EXPECT_EQ(xml.tags[1].parent, 0);
  EXPECT_EQ(xml.tags[1].index, 1);
  EXPECT_EQ(tagText(xml, 1), "y");

  // A self-closed tag counts as closed, so its text is empty and not null, and without attributes
  // the list pointer stays null. The declaration and the comment add no tags.
  for (const char* document : {"<a/>", "<a />", "<?xml version='1.0'?><!-- note --><a/>"}) {
    PXML one;
    ASSERT_EQ(text(parse(one, document, kAll)), "No error") << document;
    ASSERT_EQ(one.tags.count, 1) << document;
    EXPECT_STREQ(one.tags[0].name, "a");
    EXPECT_EQ(tagText(one, 0), "");
    EXPECT_EQ(one.tags[0].attributes, nullptr);
  }
}

TEST(XML, AttributesAndEntitiesAreDecoded) {
  PXML xml;
  // Either quote character works, and spaces around the equals sign are accepted. The &quot;
  // inside the double-quoted value decodes to a quote without ending that value.
  ASSERT_EQ(text(parse(xml, "<a k='1' m='&lt;2&gt;' q = \"&quot;&apos;&amp;\"/>", kAll)), "No error");
  ASSERT_EQ(xml.tags.count, 1);
  const XMLAttributeList* list = xml.tags[0].attributes;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.count, 3);
  EXPECT_STREQ(list->items[0].name, "k");
  EXPECT_STREQ(list->items[0].value, "1");
  EXPECT_STREQ(list->items[1].name, "m");
  EXPECT_STREQ(list->items[1].value, "<2>");
  EXPECT_STREQ(list->items[2].name, "q");
  EXPECT_STREQ(list->items[2].value, "\"'&");

  PXML entities;
  // Only the named entity is decoded here; the numeric reference and the unfinished "&am" stay as
  // written.
  ASSERT_EQ(text(parse(entities, "<a>&amp;&#65;&am</a>", kAll)), "No error");
  EXPECT_EQ(tagText(entities, 0), "&&#65;&am");

  // Values longer than a pool block get blocks of their own and stay intact beside the short ones.
  const std::string longValue(300, 'v');
  PXML big;
  ASSERT_EQ(text(parse(big, "<a x='1' y='" + longValue + "' z='2'/>", kAll)), "No error");
  EXPECT_EQ(big.tags[0].attributes->items[1].value, longValue);
  EXPECT_STREQ(big.tags[0].attributes->items[2].value, "2");
  XMLAttributeList copy;
  copy.append(*big.tags[0].attributes);
  ASSERT_EQ(copy.items.count, 3);
  EXPECT_EQ(copy.items[1].value, longValue);
  // Both sides are character pointers, so this compares addresses: append must copy the text, not
  // share it.
  EXPECT_NE(copy.items[1].value, big.tags[0].attributes->items[1].value);
}

TEST(XML, EachReportedFaultCarriesItsCodeAndMessage) {
  // Where flags holds a bit, it is the only check switched on, which proves that the bit alone
  // triggers the report. Rows with 0 are faults that no flag turns off.
  struct Case {
    const char* document;
    int flags;
    const char* error;
  };
  // Byte positions count from zero. A closing tag is reported at its final angle, so "<a></b>"
  // gives 6; an opening tag inside another is reported at its first angle, so "<a <b>" gives 3.
  const Case cases[] = {
      {"<a/><b/>", 0x08, "-1: Multiple root tags: <a> and then <b/> at byte 5"},
      {"<a></b>", 0x02, "1: Closing tag (</b>) at byte 6 doesn't match last opening tag (<a>)"},
      {"<a><b></b>", 0x10, "1: Root tag (<a>) never closed"},
      {"<a <b>", 0x01, "1: Opening tag at byte 3 before root tag is closed"},
      {"<r><a <b>", 0x01, "1: Opening tag at byte 6 before previous tag (<r>) is closed"},
      {"<a", 0x04, "1: Reached EOF before closing root tag"},
      {"<r><a", 0x04, "1: Reached EOF before closing tag <r>"},
      {"<1a/>", 0x20, "-1: Invalid characters in tagname: 1a"},
      {"<a;b/>", 0x20, "-1: Invalid characters in tagname: a;b"},
      {"<a k=1/>", 0, "-2: Missing opening quotation for attribute: k"},
      {"<a b$='1'/>", 0x40, "-1: Invalid attrib name - invalid characters: b$"},
      {"<a k/>", 0, "-1: Invalid attrib name - length overrun (not possible?)"},
      {"< />", 0, "-1: Invalid tag name - no name or leading whitespace"},
      {"<r><a k='1/></r>", 0, "-3: Tag parent: r (0) | -3: Missing closing quotation for attribute: k"},
      // A closing tag with nothing open at the top level.
      {"</a>", 0, "1: Closing tag at byte 3 without an open tag"},
      {"<a/></a>", 0, "1: Closing tag at byte 7 without an open tag"},
  };
  for (const Case& c : cases) {
    PXML xml;
    EXPECT_EQ(text(parse(xml, c.document, c.flags)), c.error) << c.document;
  }
}

// Without their flags the same faults are accepted.
TEST(XML, UnflaggedFaultsAreAccepted) {
  PXML roots;
  ASSERT_EQ(text(parse(roots, "<a/><b/>", 0)), "No error");
  ASSERT_EQ(roots.tags.count, 2);
  EXPECT_EQ(roots.tags[1].parent, -1);

  PXML mismatch;
  // Only the name comparison is off, so </b> closes whichever tag is open. The check for an
  // unclosed root is still on and stays quiet, which shows that a really was closed.
  ASSERT_EQ(text(parse(mismatch, "<a>t</b>", 0x7F & ~0x02)), "No error");
  EXPECT_EQ(tagText(mismatch, 0), "t");

  PXML open;
  ASSERT_EQ(text(parse(open, "<a><b>", 0)), "No error");
  EXPECT_EQ(open.tags[0].text, nullptr);

  PXML inside;
  // The second angle is read as part of the name, giving one tag "a<b". With name comparison off
  // as well, </a> still closes it.
  ASSERT_EQ(text(parse(inside, "<a<b>x</a>", 0)), "No error");
  ASSERT_EQ(inside.tags.count, 1);
  EXPECT_STREQ(inside.tags[0].name, "a<b");
  EXPECT_EQ(tagText(inside, 0), "x");

  PXML unterminated;
  // Input that ends inside a tag keeps that tag along with the attributes read so far.
  ASSERT_EQ(text(parse(unterminated, "<a><b k='v'", 0)), "No error");
  ASSERT_EQ(unterminated.tags.count, 2);
  EXPECT_STREQ(unterminated.tags[1].attributes->items[0].value, "v");
}

TEST(XML, CommentsEndOnlyAtTwoDashesAndTheAngle) {
  PXML xml;
  // The run of three dashes does not end the comment, so <x/> is swallowed; the later two-dash
  // ending does.
  ASSERT_EQ(text(parse(xml, "<!-- a ---> <x/> still comment --><b/>", kAll)), "No error");
  ASSERT_EQ(xml.tags.count, 1);
  EXPECT_STREQ(xml.tags[0].name, "b");

  PXML unended;
  // An unended comment swallows the rest of the input and is no error, even with all checks on.
  ASSERT_EQ(text(parse(unended, "<!-- <a/>", kAll)), "No error");
  EXPECT_EQ(unended.tags.count, 0);
}

TEST(XML, LookUpsAndInsertionUnderAParent) {
  PXML xml;
  ASSERT_EQ(text(parse(xml, "<cfg><n>42abc</n><s>hello</s><e/><n>7</n></cfg>", kAll)), "No error");
  // The search starts after the given index, so -1 covers the whole list and passing the last hit
  // finds the next one: 1, then 4, then -1.
  EXPECT_EQ(xml.findTag("n", -1), 1);
  EXPECT_EQ(xml.findTag("n", 1), 4);
  EXPECT_EQ(xml.findTag("n", 4), -1);
  EXPECT_EQ(xml.findTag("none", -1), -1);

  // The first n wins, and reading stops at the first non-digit: "42abc" gives 42. An empty tag
  // succeeds with 0, so true means the tag was found, not that it held a number.
  int value = -1;
  EXPECT_TRUE(xml.getTagInt("n", "cfg", value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(xml.getTagInt("e", "cfg", value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(xml.getTagInt("n", "nothing", value));
  EXPECT_FALSE(xml.getTagInt("none", "cfg", value));

  // The size counts the terminator: 4 leaves room for "hel" and its zero byte. The untouched fifth
  // byte shows that nothing is written beyond the limit.
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(xml.getTagText("s", "cfg", buffer, 4));
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_FALSE(xml.getTagText("s", "nothing", buffer, 4));

  // The multiple-root check is off because two sibling tags are inserted. They take indices 5 and
  // 6 under s, whose own text must survive.
  ASSERT_EQ(text(parse(xml, "<k>v</k><m/>", kAll & ~0x08, 2)), "No error");
  ASSERT_EQ(xml.tags.count, 7);
  EXPECT_EQ(xml.tags[5].parent, 2);
  EXPECT_EQ(xml.tags[6].parent, 2);
  EXPECT_EQ(tagText(xml, 2), "hello");

  // A stray closing tag in inserted text does not close the parent.
  EXPECT_EQ(text(parse(xml, "</s>", 0, 2)), "1: Closing tag at byte 3 without an open tag");
  // With seven tags the last valid parent is 6, so 7 is just past the end; -2 lies below the
  // top-level value.
  EXPECT_EQ(text(parse(xml, "<k/>", 0, 7)), "4: Trying to insert XML with non-existent parent tag");
  EXPECT_EQ(text(parse(xml, "<k/>", 0, -2)), "4: Trying to insert XML with non-existent parent tag");
}

// A stream that delivers fewer bytes than its size.
class ShortStream : public PBufStream {
 public:
  // An 8-byte request delivers 6 without an error, so only the reported count reveals the loss.
  // Requests of 2 or fewer pass unchanged, which keeps the count from going negative.
  ErrorCode Read(void* data, int32_t count, int32_t& read) override {
    return PBufStream::Read(data, count > 2 ? count - 2 : count, read);
  }
};

TEST(XML, FilesAndStreams) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/kyx-xml-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  Win32Test::setDriveRoot(root);
  unsetenv("SystemDrive");
  std::ofstream(root + "/good.xml") << "<?xml version='1.0'?>\n<cfg>\n  <n>3</n>\n</cfg>\n";
  std::ofstream(root + "/bad.xml") << "<cfg><n>3</m></cfg>";

  PXML xml;
  ASSERT_EQ(text(xml.ParseFileStrict("C:\\good.xml", kAll)), "No error");
  ASSERT_EQ(xml.tags.count, 2);
  EXPECT_EQ(tagText(xml, 1), "3");
  // The outer message names the file and the inner one, after the bar, gives the cause.
  EXPECT_EQ(
      text(xml.ParseFileStrict("C:\\bad.xml", kAll)),
      "[PXML::ParseFileStrict] 1: Failed parsing XML file: C:\\bad.xml | 1: Closing tag (</m>) at byte 12 "
      "doesn't match last opening tag (<n>)");
  EXPECT_EQ(text(xml.ParseFileStrict("", kAll)), "[PXML::ParseFileStrict] -1: Empty file name");
  // Searching backwards from position 0 makes this a prefix test, leaving the cause after the bar
  // open.
  const std::string missing = text(xml.ParseFileStrict("C:\\missing.xml", kAll));
  EXPECT_EQ(
      missing.rfind("[PXML::ParseFileStrict] -1: Could not open file C:\\missing.xml for parsing. | ", 0), 0u)
      << missing;

  std::string document = "<a>x</a>";
  ShortStream stream;
  stream.setBuffer(document.data(), static_cast<int32_t>(document.size()));
  EXPECT_EQ(text(xml.ParseAndInsertStreamStrict(&stream, 0)),
            "3: Read data does not match file size (read: 6, file size: 8)");

  // The mapping outlives this test, so it is reset before the directory goes.
  Win32Test::setDriveRoot("");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace LmUtils
