/*
 * Fixes the rules for Windows path text: normalising, joining, splitting, classifying and
 * appending. Joining and taking the directory part give normalised results, so the dot and
 * separator rules of the first two tables carry over to them. appendPath is different: it works in
 * place on a fixed character buffer and only takes care of the separator at the seam. Results in a
 * CharString may have no data at all, which the tests keep apart from an empty string.
 */
#include "lmutils/base/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace LmUtils {
namespace {

// Building a std::string from a null pointer is undefined, so a string without data becomes
// "(null)", which also differs from an empty one.
std::string str(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "(null)";
}

std::string normalized(const char* text) {
  CharString result;
  normalizePath(result, text);
  return str(result);
}

TEST(NormalizePath, Table) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // ".." removes the name before it, so "C:\\a\\b\\..\\c" becomes "C:\\a\\c", but it cannot remove
  // the drive. A leading ".." has nothing to remove and stays. In a network path the share name
  // can be removed, the server here is kept.
  const Row rows[] = {
      {"C:/a//b/", "C:\\a\\b"},    {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:\\a\\.\\b", "C:\\a\\b"}, {"..\\..\\a", "..\\..\\a"},
      {".\\a\\b", ".\\a\\b"},      {"\\\\server\\share\\..\\x", "\\\\server\\x"},
      {"C:\\a\\b\\..", "C:\\a"},   {"C:\\a\\..\\..\\b", "C:\\b"},
      {"a/./b/../c/", "a\\c"},
  };
  for (const Row& row : rows) EXPECT_EQ(normalized(row.input), row.expected) << row.input;
}

TEST(NormalizePath, MoreDotRules) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // The first component survives "..": "a\\..\\b" gives "a\\b", just as "C:" stays in the row
  // above it. With a leading separator that first component is empty, so "\\a\\..\\b" loses its
  // "a". A single trailing separator is dropped, but a trailing pair stays.
  const Row rows[] = {
      {"C:\\..\\x", "C:\\x"},
      {"a\\..\\b", "a\\b"},
      {"C:\\a\\b\\.", "C:\\a\\b"},
      {"..\\a\\..\\b", "..\\b"},
      {"a\\b\\..\\..", "a"},
      {"\\\\", "\\\\"},
      {"/x//y", "\\x\\y"},
      {"\\a\\..\\b", "\\b"},
      {".", "."},
      {"..", ".."},
      {"C:\\a\\\\", "C:\\a\\\\"},
      {"a/b//", "a\\b\\\\"},
      {"a\\.\\.\\b\\.", "a\\b"},
  };
  for (const Row& row : rows) EXPECT_EQ(normalized(row.input), row.expected) << row.input;

  CharString empty;
  normalizePath(empty, nullptr);
  // Null input gives an empty string that has data, unlike getDirectoryPart, which clears its
  // result to null.
  ASSERT_NE(empty.ptr(), nullptr);
  EXPECT_STREQ(empty.ptr(), "");
  normalizePath(empty, "");
  ASSERT_NE(empty.ptr(), nullptr);

  // The result may be the string whose text is normalised.
  CharString inPlace("C:/a/./b");
  // The input points into the result's own storage, so that text must be read before the result is
  // replaced.
  normalizePath(inPlace, inPlace.ptr());
  EXPECT_EQ(str(inPlace), "C:\\a\\b");
}

TEST(JoinPath, Cases) {
  struct Row {
    const char* directory;
    const char* file;
    const char* expected;
  };
  // An absolute file replaces the directory. Otherwise the joined text is normalised, so "..\\x"
  // climbs out of "C:\\dir" to "C:\\x". A null or empty directory adds no separator.
  const Row rows[] = {
      {"C:\\dir\\", "file.txt", "C:\\dir\\file.txt"},
      {"C:\\dir", "D:\\x.txt", "D:\\x.txt"},
      {"C:\\dir", "..\\x", "C:\\x"},
      {nullptr, "a/b", "a\\b"},
      {"", "a", "a"},
      {"C:/dir/", nullptr, "C:\\dir"},
      {"C:\\dir", "\\\\server\\f", "\\\\server\\f"},
  };
  for (const Row& row : rows) {
    CharString result;
    joinPath(result, row.directory, row.file);
    EXPECT_EQ(str(result), row.expected)
        << (row.directory ? row.directory : "(null)") << " + " << (row.file ? row.file : "(null)");
  }
}

TEST(PathParts, DirectoryAndFileName) {
  CharString result("old");
  getDirectoryPart(result, "file.txt");
  // Without a separator there is no directory, and the earlier "old" must not remain.
  EXPECT_EQ(result.data, nullptr);
  getDirectoryPart(result, "C:\\x");
  EXPECT_EQ(str(result), "C:");
  // Dots are resolved before the split: the path becomes "C:\\a\\c.txt", whose directory is
  // "C:\\a" and not "C:\\a\\b\\..".
  getDirectoryPart(result, "C:/a/b/../c.txt");
  EXPECT_EQ(str(result), "C:\\a");

  getFileNamePart(result, "C:/a/c.txt");
  EXPECT_EQ(str(result), "c.txt");
  getFileNamePart(result, "plain");
  EXPECT_EQ(str(result), "plain");
}

TEST(PathTests, AbsoluteAndRelative) {
  EXPECT_TRUE(isAbsolutePath("C:\\x"));
  EXPECT_TRUE(isAbsolutePath("c:"));
  EXPECT_TRUE(isAbsolutePath("\\\\server"));
  EXPECT_TRUE(isAbsolutePath("//server"));
  // Two leading separators count only when both are the same character.
  EXPECT_FALSE(isAbsolutePath("\\/mixed"));
  EXPECT_FALSE(isAbsolutePath("\\single"));
  EXPECT_FALSE(isAbsolutePath("rel\\x"));
  EXPECT_FALSE(isAbsolutePath(nullptr));
  EXPECT_TRUE(isRelativePath(CharString()));
  EXPECT_TRUE(isRelativePath(CharString("/x")));
  EXPECT_FALSE(isRelativePath(CharString("C:\\x")));
}

TEST(AppendPath, OneSeparatorBetween) {
  struct Row {
    const char* buffer;
    const char* part;
    const char* expected;
  };
  // A separator already at the end of the buffer is kept as written, so "dir/" and "/x" give
  // "dir/x" with no conversion. One at the start of the part is dropped, and none is added if
  // either side is empty.
  const Row rows[] = {
      {"dir", "/file", "dir\\file"}, {"dir\\", "file", "dir\\file"},
      {"", "\\file", "file"},        {"dir", "", "dir"},
      {"dir/", "/x", "dir/x"},       {"dir", "file", "dir\\file"},
  };
  for (const Row& row : rows) {
    char buffer[64];
    strcpy(buffer, row.buffer);
    appendPath(buffer, row.part, sizeof(buffer));
    EXPECT_STREQ(buffer, row.expected) << row.buffer << " + " << row.part;
  }

  char small[8] = "dir";
  // Eight bytes hold "dir", the separator, three more characters and the terminator.
  appendPath(small, "longname", sizeof(small));
  EXPECT_STREQ(small, "dir\\lon");

  // No terminator lies within the given size, so the search for the end must stop at four bytes
  // and leave them alone.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  appendPath(unterminated, "x", sizeof(unterminated));
  EXPECT_EQ(unterminated[3], 'd');
}

}  // namespace
}  // namespace LmUtils
