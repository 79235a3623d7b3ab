// The string forms and exact reads every stream shares, shown on the memory-buffer stream, and the memory-
// buffer stream itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/PBufStream.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

using LmUtilsTest::text;

// A memory-buffer stream over its own bytes, opened.
class Buffer {
 public:
  // The vector is moved into the member before its address goes to the stream. The stream then
  // works directly on these bytes, which is why written() can see what it stored, so bytes_ must
  // not be resized while the stream is in use.
  explicit Buffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    stream.setBuffer(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    stream.Open();
  }
  // The 0xEE filler differs from the zeros a length prefix contains, so a byte the stream failed
  // to write cannot pass for a written zero.
  explicit Buffer(size_t size) : Buffer(std::vector<uint8_t>(size, 0xEE)) {}

  // The result ends at the stream's current position, not at the furthest byte ever written.
  // Seeking back before the call therefore shortens it.
  std::vector<uint8_t> written() const {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + stream.position);
  }

  PBufStream stream;

 private:
  std::vector<uint8_t> bytes_;
};

TEST(StreamForms, ShortStringsWriteTheirLengthFirst) {
  Buffer out(16);
  // Starting at -1 proves that the call sets the count even when the string is empty.
  int32_t written = -1;
  EXPECT_EQ(out.stream.WritePascalStr("", 0, written).head, nullptr);
  // The count includes the two-byte length, so an empty string gives 2 and "abc" gives 2 + 3 = 5.
  // The low byte of the length comes first.
  EXPECT_EQ(written, 2);
  EXPECT_EQ(out.stream.WritePascalStr("abc", 3, written).head, nullptr);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(out.written(), (std::vector<uint8_t>{0, 0, 3, 0, 'a', 'b', 'c'}));

  Buffer in(out.written());
  // The filler shows which bytes a read touched. After "abc" arrives, buffer[3] must still be 'x'.
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  uint16_t length = 99;
  int32_t read = -1;
  EXPECT_EQ(in.stream.ReadPascalStr(buffer, length, read, sizeof buffer).head, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(in.stream.GetPosition(), 2);  // an empty string reads nothing else
  EXPECT_EQ(in.stream.ReadPascalStr(buffer, length, read, sizeof buffer).head, nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(read, 5);
  EXPECT_EQ(std::string(buffer, 4), "abcx");  // no terminator
}

TEST(StreamForms, ShortStringNeverOverrunsTheCallersBuffer) {
  Buffer in(std::vector<uint8_t>{5, 0, 'h', 'e', 'l', 'l', 'o'});
  char buffer[6] = {'.', '.', '.', '.', '.', '#'};
  uint16_t length = 0;
  int32_t read = 0;
  // The capacity of 4 is passed separately from the real array size, so a wrong write would land
  // in the dots and be seen instead of corrupting the stack.
  const ErrorCode error = in.stream.ReadPascalStr(buffer, length, read, 4);
  EXPECT_EQ(text(error), "[PStream::ReadPascalStr] -1: Buffer length = 4 too short for 5 characters");
  EXPECT_EQ(std::string(buffer, 6), ".....#");
  EXPECT_EQ(in.stream.GetPosition(), 2);  // the length was consumed, the characters were not

  // Rewinding makes the length readable again. A capacity of exactly 5 is enough for five
  // characters because this form adds no terminator, and the '#' behind them must survive.
  in.stream.Seek(0);
  EXPECT_EQ(in.stream.ReadPascalStr(buffer, length, read, 5).head, nullptr);
  EXPECT_EQ(std::string(buffer, 6), "hello#");
}

// Unlike ReadPascalStr, this form adds a terminator, so the capacity must exceed the stored
// length: 4 characters fit in 5 bytes, 5 do not.
TEST(StreamForms, TerminatedShortStringChecksTheCapacity) {
  struct Case {
    uint8_t stored;
    uint16_t capacity;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {4, 5, nullptr},
      {5, 5, "[PStream::ReadPascalStr1] -1: Buffer length = 5 too short for 5 characters"},
      {0, 1, nullptr},
      // A buffer of no bytes cannot even take the terminator.
      {0, 0, "[PStream::ReadPascalStr1] -1: Buffer length = 0 too short for 0 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << int(c.stored) << ", capacity " << c.capacity);
    // The second byte is the high half of the length. It stays zero because each case stores fewer
    // than 256 characters.
    std::vector<uint8_t> bytes = {c.stored, 0};
    for (int i = 0; i < c.stored; ++i) bytes.push_back(static_cast<uint8_t>('a' + i));
    Buffer in(bytes);
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // This argument works both ways: it carries the capacity in and the stored length out, so it
    // has to be set again before every call.
    uint16_t length = c.capacity;
    int32_t read = 0;
    const ErrorCode error = in.stream.ReadPascalStr1(buffer, length, read);
    if (c.error == nullptr) {
      EXPECT_EQ(error.head, nullptr);
      EXPECT_EQ(length, c.stored);
      EXPECT_EQ(read, 2 + c.stored);
      EXPECT_EQ(buffer[c.stored], 0);
      // The byte after the terminator is still filler, so exactly stored + 1 bytes were written.
      EXPECT_EQ(buffer[c.stored + 1], '#');
    } else {
      EXPECT_EQ(text(error), c.error);
      EXPECT_EQ(in.stream.GetPosition(), 2);
      // A refused string leaves the buffer alone, without even a terminator.
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

TEST(StreamForms, ShortStringWithoutItsLength) {
  Buffer in(std::vector<uint8_t>{7});
  char buffer[4];
  uint16_t length = 4;
  int32_t read = 0;
  // The single byte is consumed by this failing read, which is why the next call finds 0 bytes and
  // not 1.
  EXPECT_EQ(text(in.stream.ReadPascalStr1(buffer, length, read)),
            "[PStream::ReadPascalStr1] -1: expected 2 bytes, got 1");
  EXPECT_EQ(text(in.stream.ReadPascalStr(buffer, length, read, 4)),
            "[PStream::ReadPascalStr] -1: expected 2 bytes, got 0");
}

TEST(StreamForms, CharStringRoundTripsAndNullIsFourZeros) {
  Buffer out(32);
  // CharString lengths take four bytes, against two for the Pascal forms. A null string is stored
  // as length 0 with no characters after it.
  EXPECT_EQ(out.stream.WriteCharString(CharString()).head, nullptr);
  EXPECT_EQ(out.stream.WriteCharString(CharString("hello")).head, nullptr);
  EXPECT_EQ(out.written(), (std::vector<uint8_t>{0, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

  Buffer in(out.written());
  // The old content matters: a stored length of 0 must reset the target to null, not leave
  // "former" in place.
  CharString s("former");
  EXPECT_EQ(in.stream.ReadCharString(s).head, nullptr);
  EXPECT_EQ(s.ptr(), nullptr);
  EXPECT_EQ(in.stream.ReadCharString(s).head, nullptr);
  EXPECT_STREQ(s.ptr(), "hello");
}

TEST(StreamForms, CharStringReadDoesNotShowInSharedCopies) {
  Buffer in(std::vector<uint8_t>{3, 0, 0, 0, 'n', 'e', 'w'});
  // Old and new text are equally long, so overwriting the characters in place would fit and would
  // change the copy as well.
  CharString s("old");
  CharString copy(s);
  EXPECT_EQ(in.stream.ReadCharString(s).head, nullptr);
  EXPECT_STREQ(s.ptr(), "new");
  EXPECT_STREQ(copy.ptr(), "old");
}

TEST(StreamForms, ShortCharStringKeepsTheStoredLength) {
  Buffer in(std::vector<uint8_t>{10, 0, 0, 0, 'a', 'b', 'c', 'd'});
  CharString s("0123456");
  EXPECT_EQ(text(in.stream.ReadCharString(s)), "[PStream::ReadCharString] -1: expected 10 bytes, got 4");
  // The string gets the stored length of 10 although only 4 characters arrived: "abcd" from the
  // stream, "456" left over from the old text, and three spaces as padding.
  EXPECT_STREQ(s.ptr(), "abcd456   ");
}

TEST(StreamForms, NegativeCharStringLengthIsAFormatError) {
  // These four bytes are 0xFFFFFFFB with the low byte first, which is -5 as a signed 32-bit
  // number.
  Buffer in(std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF, 'x', 'y'});
  CharString s("former");
  EXPECT_EQ(text(in.stream.ReadCharString(s)), "[PStream::ReadCharString] -1: Invalid string length -5");
  EXPECT_EQ(s.ptr(), nullptr);
  EXPECT_EQ(in.stream.GetPosition(), 4);  // nothing read past the length
}

TEST(StreamForms, HugeCharStringLengthDoesNotAllocateBeforeTheDataEnds) {
  // The length is 0x7FFFFFFF, the largest signed 32-bit value. Reserving it up front would ask for
  // 2 GB to hold three characters, so the string may grow to at most 1 MB here.
  Buffer in(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'});
  CharString s;
  EXPECT_EQ(text(in.stream.ReadCharString(s)),
            "[PStream::ReadCharString] -1: expected 2147483647 bytes, got 3");
  ASSERT_NE(s.ptr(), nullptr);
  EXPECT_EQ(std::string(s.ptr(), 3), "abc");
  EXPECT_LE(s.length(), 1 << 20);
}

TEST(StreamForms, LongCharStringGrowsWithItsData) {
  // The extra 17 bytes make the last step a partial one if the data is read in blocks of 1 MB. The
  // 26-letter pattern does not divide such a block evenly, so swapped or repeated blocks would
  // show.
  const int32_t length = 3 * (1 << 20) + 17;
  std::vector<uint8_t> bytes(4 + length);
  memcpy(bytes.data(), &length, 4);
  for (int32_t i = 0; i < length; ++i) bytes[4 + i] = static_cast<uint8_t>('a' + i % 26);
  Buffer in(bytes);
  CharString s("xyz");
  // The length must be confirmed before memcmp, which reads that many bytes from the string.
  ASSERT_EQ(in.stream.ReadCharString(s).head, nullptr);
  ASSERT_EQ(s.length(), length);
  EXPECT_EQ(memcmp(s.ptr(), bytes.data() + 4, length), 0);
}

TEST(StreamForms, ExactReadsAndWritesReportShortCounts) {
  Buffer in(std::vector<uint8_t>{1, 2});
  uint8_t four[4];
  // ReadBuffer turns a short count into an error but still consumes the two bytes, so the plain
  // Read below starts at the end and reports 0 without an error.
  EXPECT_EQ(text(in.stream.ReadBuffer(four, 4)), "[PStream::ReadBuffer] -1: Expected 4 bytes, got 2");
  int32_t read = -1;
  EXPECT_EQ(in.stream.Read(four, 4, read).head, nullptr);  // at the end: no error
  EXPECT_EQ(read, 0);
  EXPECT_EQ(text(in.stream.ReadBuffer(four, 4)), "[PStream::ReadBuffer] -1: Expected 4 bytes, got 0");
  EXPECT_EQ(text(in.stream.Truncate()), "[PStream::Truncate] -1: Not implemented");
}

TEST(PBufStream, SeeksStayInsideTheBuffer) {
  Buffer b(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'});
  PBufStream& s = b.stream;
  // The position may equal the size, which is the end-of-file state; one further is refused and
  // leaves the position where it was.
  EXPECT_EQ(s.Seek(5).head, nullptr);
  EXPECT_TRUE(s.IsEOF());
  EXPECT_EQ(text(s.Seek(6)), "[PBufStream::Seek] -1: Seek position=6, buffer size=5");
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_EQ(text(s.Seek(-1)), "[PBufStream::Seek] -1: Seek position=-1, buffer size=5");
  EXPECT_EQ(s.SeekEnd(0).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 5);
  // SeekEnd counts backwards from the end, so 5 lands on 5 - 5 = 0 and 6 would fall before the
  // start.
  EXPECT_EQ(s.SeekEnd(5).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(text(s.SeekEnd(6)), "[PBufStream::SeekEnd] -1: Seek position=6, buffer size=5");
  EXPECT_EQ(s.SeekOff(2).head, nullptr);
  EXPECT_EQ(s.SeekOff(-1).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 1);
  EXPECT_EQ(s.GetSize(), 5);
}

TEST(PBufStream, ReadsAndWritesStopAtTheEnd) {
  Buffer b(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'});
  PBufStream& s = b.stream;
  s.Seek(3);
  uint8_t out[8] = {};
  int32_t read = 0;
  EXPECT_EQ(s.Read(out, 8, read).head, nullptr);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "de");
  EXPECT_EQ(s.Read(out, 8, read).head, nullptr);
  EXPECT_EQ(read, 0);
  s.Seek(1);
  EXPECT_EQ(text(s.Read(out, -1, read)), "[PBufStream::Read] -1: Invalid read size (-1)");
  EXPECT_EQ(read, 0);

  s.Seek(3);
  // The two bytes that fit are stored despite the error: 'W' and 'X' replace "de" and show up in
  // the final read.
  EXPECT_EQ(text(s.WriteBuffer("WXYZ", 4)), "[PStream::WriteBuffer] -1: 2 of 4 bytes written");
  s.Seek(0);
  // Without a size the text's own length is used, and no terminator is written, so the 'c' behind
  // "AB" survives.
  EXPECT_EQ(s.WriteBuffer("AB").head, nullptr);
  EXPECT_EQ(b.written(), (std::vector<uint8_t>{'A', 'B'}));
  s.Seek(0);
  EXPECT_EQ(s.ReadBuffer(out, 5).head, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "ABcWX");
}

TEST(PBufStream, OpenCountsAndRewinds) {
  Buffer b(4);
  PBufStream& s = b.stream;
  // The count is already 1 because the Buffer constructor opened the stream.
  EXPECT_EQ(s.IsOpened(), 1);
  s.Seek(3);
  EXPECT_EQ(s.Open().head, nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.IsOpened(), 2);
  s.Close();
  s.Close();
  // One Close more than there were opens: the count stops at 0 and does not go negative.
  s.Close();
  EXPECT_EQ(s.IsOpened(), 0);
  EXPECT_EQ(s.Flush().head, nullptr);
}

}  // namespace
}  // namespace LmUtils
