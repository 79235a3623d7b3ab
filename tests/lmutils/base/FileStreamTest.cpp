/*
 * Drives PFileStream against a Win32 layer whose C: drive is a temporary folder, covering how
 * files are opened, read, written, positioned and closed. Tests prepare and inspect files from
 * outside through put and contents, while the stream sees paths on C:. File contents are compared
 * only after the stream was closed or destroyed. Calls report through ErrorCode, where a null head
 * means success and system failures carry the Win32 error number.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lmutils/base/PFileStream.h"
#include "platform/win32/TestHooks.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;

using LmUtilsTest::text;

// Every test works on its own system drive C:, a fresh temporary folder.
class FileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kyx-pfilestream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    // Keeps a value inherited from the environment from influencing the tests.
    unsetenv("SystemDrive");
  }
  void TearDown() override {
    Win32Test::setDriveRoot("");
    fs::remove_all(root_);
  }

  // A missing file also gives an empty string, so "" alone does not prove that the file exists.
  std::string contents(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test opens the file.
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string root_;
};

constexpr uint32_t kRead = PFileStream::kAccessRead;

TEST_F(FileStream, NewStreamDefaultsAndOpenWithoutAName) {
  PFileStream s;
  EXPECT_EQ(s.access, 0xC0000000u);
  EXPECT_EQ(s.share, 1u);
  EXPECT_EQ(s.flags, 2u);
  EXPECT_EQ(text(s.Open()), "[PFileStream::Open] -1: Empty file name");
  EXPECT_EQ(text(s.Create("", 0)), "[PFileStream::Create] -1: Empty file name");
  EXPECT_EQ(s.IsOpened(), 0);
  EXPECT_EQ(s.handle, nullptr);
}

TEST_F(FileStream, OpeningAMissingFileReportsTheSystemError) {
  // The count covers other open handles too, so only the difference from this starting value
  // matters.
  const size_t handles = Win32Test::openHandleCount();
  {
    PFileStream s;
    const ErrorCode error = s.Open("C:\\missing.bin", kRead, 1, 0);
    ASSERT_NE(error.head, nullptr);
    EXPECT_EQ(error.getErrorCode(0), 2);
    EXPECT_STREQ(error.head->where, "PFileStream::Open");
    // rfind with position 0 matches only at the start, which leaves the text after the system
    // message open.
    EXPECT_EQ(std::string(error.head->message).rfind("(2) The system cannot find the file specified.", 0),
              0u);
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_EQ(s.IsOpened(), 0);
  }
  EXPECT_EQ(Win32Test::openHandleCount(), handles);
}

TEST_F(FileStream, CreateAppendsEmptiesOrRefusesAnExistingFile) {
  put("log.txt", "first ");
  {
    PFileStream s;
    // Appending keeps the contents and starts at the end: 6 is the length of "first ".
    ASSERT_EQ(s.Create("C:\\log.txt", PFileStream::kAppend).head, nullptr);
    EXPECT_EQ(s.GetPosition(), 6);
    ASSERT_EQ(s.WriteBuffer("second").head, nullptr);
  }
  EXPECT_EQ(contents("log.txt"), "first second");
  {
    PFileStream s;
    const ErrorCode error = s.Create("C:\\log.txt", PFileStream::kCreateNew);
    // 80 is ERROR_FILE_EXISTS; the refusal leaves the contents untouched.
    EXPECT_EQ(error.getErrorCode(0), 80);
    EXPECT_EQ(s.IsOpened(), 0);
  }
  EXPECT_EQ(contents("log.txt"), "first second");
  {
    PFileStream s;
    // Without flags Create empties an existing file, whereas Open with 0 fails on a missing one.
    ASSERT_EQ(s.Create("C:\\log.txt", 0).head, nullptr);
    EXPECT_EQ(s.GetSize(), 0);
  }
  EXPECT_EQ(contents("log.txt"), "");
}

TEST_F(FileStream, CreateReadsAndWritesWhateverWasStored) {
  put("data.bin", "abc");
  PFileStream s;
  // Stores read-only access and no sharing, which Create is then expected to override for its own
  // open without changing the stored values.
  s.SetParams("C:\\data.bin", kRead, 0, PFileStream::kOpenExisting);
  // A null name selects the stored one.
  ASSERT_EQ(s.Create(nullptr, PFileStream::kAppend).head, nullptr);
  ASSERT_EQ(s.WriteBuffer("def").head, nullptr);
  // The file is now "abcdef", so five bytes from offset 1 are "bcdef".
  ASSERT_EQ(s.Seek(1).head, nullptr);
  char out[8] = {};
  ASSERT_EQ(s.ReadBuffer(out, 5).head, nullptr);
  EXPECT_EQ(std::string(out, 5), "bcdef");
  EXPECT_EQ(s.access, kRead);
  EXPECT_EQ(s.share, 0u);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_STREQ(s.name, "C:\\data.bin");
}

TEST_F(FileStream, OpenFlagsChooseHowTheFileIsOpened) {
  struct Case {
    uint32_t flags;
    bool exists;
    const char* after;  // the file after opening; null: the open fails
  };
  const Case cases[] = {
      {PFileStream::kOpenExisting, true, "keep"},
      {PFileStream::kOpenExisting, false, nullptr},
      {PFileStream::kAppend, true, "keep"},
      {PFileStream::kOpenAlways, true, "keep"},
      {PFileStream::kOpenAlways, false, ""},
      {PFileStream::kCreateAlways, true, ""},
      {PFileStream::kCreateNew, true, nullptr},
      {PFileStream::kCreateNew | PFileStream::kCreateAlways, false, ""},
      {PFileStream::kOpenExisting | PFileStream::kSequentialScan | PFileStream::kWriteThrough, true, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.exists ? ", existing" : ", missing"));
    // Each case starts from a known state, whatever the previous one left behind.
    fs::remove(root_ + "/f.txt");
    if (c.exists) put("f.txt", "keep");
    PFileStream s;
    const ErrorCode error = s.Open("C:\\f.txt", PFileStream::kAccessReadWrite, 1, c.flags);
    if (c.after == nullptr) {
      EXPECT_NE(error.head, nullptr);
      EXPECT_EQ(s.IsOpened(), 0);
      continue;
    }
    ASSERT_EQ(error.head, nullptr);
    EXPECT_EQ(s.IsOpened(), 1);
    // Open starts at 0 even with kAppend, unlike Create, which moves to the end.
    EXPECT_EQ(s.GetPosition(), 0);
    s.Close();
    EXPECT_EQ(contents("f.txt"), c.after);
  }
}

TEST_F(FileStream, ReadingAtTheEndAndEndOfFile) {
  put("empty.bin", "");
  PFileStream s;
  ASSERT_EQ(s.Open("C:\\empty.bin", kRead, 1, 0).head, nullptr);
  EXPECT_TRUE(s.IsEOF());
  char out[4];
  int32_t read = -1;
  // Read treats the end of the file as success with 0 bytes; ReadBuffer turns the same short read
  // into an error because it promises the full count.
  EXPECT_EQ(s.Read(out, 4, read).head, nullptr);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(text(s.ReadBuffer(out, 4)), "[PStream::ReadBuffer] -1: Expected 4 bytes, got 0");
  EXPECT_EQ(text(s.Read(out, -4, read)), "[PFileStream::Read] -1: Invalid read size (-4)");
  // A stream opened for reading cannot write: the system refuses.
  EXPECT_EQ(s.WriteBuffer("x").getErrorCode(0), 5);
}

TEST_F(FileStream, SeeksSizesAndTruncation) {
  PFileStream s;
  ASSERT_EQ(s.Create("C:\\t.bin", 0).head, nullptr);
  ASSERT_EQ(s.WriteBuffer("0123456789").head, nullptr);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_TRUE(s.IsEOF());
  // Offsets from the end are negative to go back: 10 - 4 = 6, and the relative seek below then
  // gives 6 - 2 = 4.
  ASSERT_EQ(s.SeekEnd(-4).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 6);
  ASSERT_EQ(s.SeekOff(-2).head, nullptr);
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_FALSE(s.IsEOF());
  // Cuts at the current position, 4, so "0123" remains.
  ASSERT_EQ(s.Truncate().head, nullptr);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.Seek(-1).head->where, std::string("PFileStream::Seek"));
  ASSERT_EQ(s.Flush().head, nullptr);
  // Looks the size up by name, here while the stream still has the file open, and gives -1 for a
  // missing file.
  EXPECT_EQ(s.GetFileSize("C:\\t.bin"), 4);
  EXPECT_EQ(s.GetFileSize("C:\\none.bin"), -1);
  ASSERT_EQ(s.Close().head, nullptr);
  EXPECT_EQ(contents("t.bin"), "0123");
}

TEST_F(FileStream, StringFormsReachTheFileAsTheirBytes) {
  {
    PFileStream s;
    ASSERT_EQ(s.Create("C:\\forms.bin", 0).head, nullptr);
    int32_t written = 0;
    ASSERT_EQ(s.WritePascalStr("ab", 2, written).head, nullptr);
    ASSERT_EQ(s.WriteCharString(CharString("xyz")).head, nullptr);
  }
  // A Pascal string has a 2-byte length and a CharString a 4-byte one, low byte first: 2 + 2 + 4 +
  // 3 = 11. The size is passed because the zero bytes would end the text early, and the literal is
  // split because "ab" would otherwise be read as part of the hex escape.
  EXPECT_EQ(contents("forms.bin"), std::string("\x02\x00"
                                               "ab"
                                               "\x03\x00\x00\x00"
                                               "xyz",
                                               11));
  PFileStream s;
  ASSERT_EQ(s.Open("C:\\forms.bin", kRead, 1, 0).head, nullptr);
  char buffer[4];
  // Passes the room in the buffer, which is enough for "ab" and the terminator that the read adds.
  uint16_t length = sizeof buffer;
  int32_t read = 0;
  ASSERT_EQ(s.ReadPascalStr1(buffer, length, read).head, nullptr);
  EXPECT_STREQ(buffer, "ab");
  CharString str;
  ASSERT_EQ(s.ReadCharString(str).head, nullptr);
  EXPECT_STREQ(str.ptr(), "xyz");
}

TEST_F(FileStream, CloseWithoutAHandleAndReopeningKeepsOneHandle) {
  PFileStream s;
  const ErrorCode error = s.Close();
  // 6 is ERROR_INVALID_HANDLE.
  EXPECT_EQ(error.getErrorCode(0), 6);
  EXPECT_STREQ(error.head->where, "PFileStream::Close");
  EXPECT_EQ(s.IsOpened(), 0);

  const size_t handles = Win32Test::openHandleCount();
  ASSERT_EQ(s.Create("C:\\r.bin", 0).head, nullptr);
  ASSERT_EQ(s.Open().head, nullptr);  // the stored parameters, on a stream still open
  EXPECT_EQ(s.IsOpened(), 1);
  // One handle more and not two: reopening must release the handle it replaces.
  EXPECT_EQ(Win32Test::openHandleCount(), handles + 1);
  ASSERT_EQ(s.Close().head, nullptr);
  EXPECT_EQ(s.IsOpened(), 0);
  EXPECT_EQ(Win32Test::openHandleCount(), handles);
}

}  // namespace
}  // namespace LmUtils
