/*
 * Checks a reference-counted string whose copies share one record until one of them changes, along
 * with two bounded C string helpers. The tests look at the record pointer and its refCount
 * directly to tell sharing from copying. A null string has no record, while an empty one has a
 * record with an empty text, and several operations turn one kind into the other. A record also
 * carries its own reallocate function, which lets one test make allocation fail for a single
 * string.
 */
#include "lmutils/base/CharString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lmutils/base/StringUtils.h"

namespace LmUtils {
namespace {

void* failingRealloc(void*, size_t) {
  return nullptr;
}

TEST(CharString, NullAndEmptyStrings) {
  CharString null(nullptr);
  EXPECT_EQ(null.data, nullptr);
  EXPECT_EQ(null.ptr(), nullptr);
  EXPECT_EQ(null.length(), 0);

  CharString empty("");
  ASSERT_NE(empty.data, nullptr);
  ASSERT_NE(empty.ptr(), nullptr);
  EXPECT_STREQ(empty.ptr(), "");
  EXPECT_EQ(empty.data->refCount, 1);
}

TEST(CharString, AppendToCopyLeavesOriginal) {
  CharString a("abc");
  CharString b(a);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data->refCount, 2);
  // Appending to a shared record must first give b its own copy. Each side then holds a count of 1
  // and a keeps its text.
  b.append("def");
  EXPECT_STREQ(a.ptr(), "abc");
  EXPECT_STREQ(b.ptr(), "abcdef");
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(a.data->refCount, 1);
  EXPECT_EQ(b.data->refCount, 1);
}

TEST(CharString, AssignmentsAndRelease) {
  CharString s("hello");
  CharStringData* record = s.data;
  s = s.ptr();  // its own text: nothing changes
  EXPECT_EQ(s.data, record);
  EXPECT_STREQ(s.ptr(), "hello");

  // The source lies inside the buffer being replaced, so its characters must be taken over before
  // that buffer is given up.
  s = s.ptr() + 2;  // a part of its own text survives the reallocation
  EXPECT_STREQ(s.ptr(), "llo");

  s.assign("abcdef", 3);
  EXPECT_STREQ(s.ptr(), "abc");
  // The count is an upper limit: copying stops at the terminator after "xy". A count of 0 below
  // gives the null string, not an empty one.
  s.assign("xy", 10);
  EXPECT_STREQ(s.ptr(), "xy");
  s.assign("abc", 0);
  EXPECT_EQ(s.data, nullptr);

  s = "text";
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.data, nullptr);
}

TEST(CharString, MoveAssignment) {
  CharString a("shared");
  CharString b(a);
  b = std::move(a);  // the same record: both stay as they were
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(b.data->refCount, 2);

  CharString c("other");
  // The reference passes from a to c, so the count stays at 2 (b and c) and a is left null.
  c = std::move(a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(c.data, b.data);
  EXPECT_STREQ(c.ptr(), "shared");
  EXPECT_EQ(c.data->refCount, 2);
}

TEST(CharString, CopyAssignmentSharesAndSelfAssignmentIsHarmless) {
  CharString a("x");
  CharString b("y");
  b = a;
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data->refCount, 2);
  const CharString& same = b;
  b = same;
  EXPECT_EQ(b.data->refCount, 2);
  EXPECT_STREQ(b.ptr(), "x");
}

TEST(CharString, ResizeCases) {
  struct Case {
    const char* text;
    int n;
    char fill;
    const char* expected;  // null: the string becomes null
  };
  // Growing pads with the fill character, and a null string grows from nothing. A fill of 0 adds
  // only terminators, so "ab" still reads as "ab". Size 0 drops the record.
  const Case cases[] = {
      {"a", 3, 'x', "axx"}, {"abc", 1, 'x', "a"},    {"abc", 0, 'x', nullptr},
      {"ab", 5, 0, "ab"},   {nullptr, 2, 'z', "zz"}, {"abc", 3, 'x', "abc"},
  };
  for (const Case& c : cases) {
    CharString s(c.text);
    s.resize(c.n, c.fill);
    if (c.expected == nullptr) {
      EXPECT_EQ(s.data, nullptr) << c.text << " " << c.n;
    } else {
      EXPECT_STREQ(s.ptr(), c.expected) << (c.text ? c.text : "(null)") << " " << c.n;
    }
  }
}

TEST(CharString, ResizeOfSharedStringCopiesFirst) {
  CharString a("abcdef");
  CharString b(a);
  b.resize(2, 0);
  EXPECT_STREQ(a.ptr(), "abcdef");
  EXPECT_STREQ(b.ptr(), "ab");
}

TEST(CharString, ConcatAndAppend) {
  CharString a("foo");
  CharString b("bar");
  CharString c = a + b;
  EXPECT_STREQ(c.ptr(), "foobar");
  EXPECT_STREQ(a.ptr(), "foo");
  EXPECT_EQ(a.data->refCount, 1);

  CharString n;
  n.append(CharString());
  EXPECT_EQ(n.data, nullptr);
  n.append("x");
  EXPECT_STREQ(n.ptr(), "x");

  CharString self("ab");
  self.append(self);
  EXPECT_STREQ(self.ptr(), "abab");
  // The argument points at the last character of the string's own text, which growing may move:
  // "abab" + 3 is "b", giving "ababb".
  self.append(self.ptr() + 3);
  EXPECT_STREQ(self.ptr(), "ababb");
}

TEST(CharString, ReserveAllocatesExactly) {
  CharString s("abc");
  ASSERT_TRUE(s.reserve(10, true));
  EXPECT_STREQ(s.ptr(), "abc");
  // The size counts characters without the terminator: reserving 1 cuts "abc" to "a", and passing
  // false drops the old text.
  ASSERT_TRUE(s.reserve(1, true));
  EXPECT_STREQ(s.ptr(), "a");
  ASSERT_TRUE(s.reserve(5, false));
  EXPECT_STREQ(s.ptr(), "");
}

TEST(CharString, FailedTextAllocationLeavesRecordWithoutText) {
  CharString s("abc");
  // The failing function stays in this record, so the later append, resize and assignment find no
  // text buffer either and must cope with a null one.
  s.data->reallocate = failingRealloc;
  EXPECT_FALSE(s.reserve(100, true));
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.ptr(), nullptr);
  EXPECT_EQ(s.length(), 0);
  s.append("more");  // copies nothing, crashes nothing
  s.resize(4, 'x');
  s = "again";
  EXPECT_EQ(s.ptr(), nullptr);
}

TEST(SafeStrCopy, Bounds) {
  char buffer[10];
  memset(buffer, '#', sizeof(buffer));
  // The result counts the terminator: size 1 has room for nothing else, and "abc" in 10 bytes
  // returns 4. Size 0 writes nothing at all.
  EXPECT_EQ(safeStrCopy(buffer, "abc", 1), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], '#');

  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(safeStrCopy(buffer, "abc", 0), 0);
  EXPECT_EQ(buffer[0], '#');

  EXPECT_EQ(safeStrCopy(buffer, "abc", 10), 4);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(safeStrCopy(buffer, "abcdef", 4), 4);
  EXPECT_STREQ(buffer, "abc");
}

TEST(StrcatSafe, AppendsWithinTheBuffer) {
  char buffer[8] = "ab";
  EXPECT_EQ(strcatSafe(buffer, "cd", sizeof(buffer)), 3);
  EXPECT_STREQ(buffer, "abcd");
  // Four of the 8 bytes hold "abcd", which leaves room for "efg" and the terminator: 4 bytes
  // written, the rest cut.
  EXPECT_EQ(strcatSafe(buffer, "efghij", sizeof(buffer)), 4);
  EXPECT_STREQ(buffer, "abcdefg");

  // No terminator within the given size means there is no end to append at, so the result is 0 and
  // the buffer stays as it is.
  char full[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(strcatSafe(full, "a", sizeof(full)), 0);
  EXPECT_EQ(full[3], 'w');
}

}  // namespace
}  // namespace LmUtils
