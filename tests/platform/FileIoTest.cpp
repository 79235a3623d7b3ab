/*
 * Exercises the Win32 file handle calls against real files in a temporary directory that stands
 * for drive C:. Each test writes or opens through a drive path and then checks the outcome twice
 * where it can: through the return value and GetLastError, and by reading the file directly from
 * the POSIX side. The fixture sets the drive root before a test and clears it before deleting the
 * directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also gives an empty string, so a caller expecting "" has to know by
// other means that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the directory's path.
    char pattern[] = "/tmp/kyx-fileio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    // With the variable unset, C: is the system drive and maps straight to root_.
    unsetenv("SystemDrive");
  }
  void TearDown() override {
    Win32Test::setDriveRoot("");
    fs::remove_all(root_);
  }
  std::string root_;
};

TEST_F(FileIo, WritesReadsSeeksAndTruncatesThroughADrivePath) {
  HANDLE file = CreateFileW(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "abcdefgh", 8, &done, nullptr));
  EXPECT_EQ(done, 8u);

  LARGE_INTEGER to, at;
  // Three bytes back from the end of 8 is offset 5, which leaves "fgh" to read.
  to.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(file, to, &at, FILE_END));
  EXPECT_EQ(at.QuadPart, 5);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, 3), "fgh");
  ASSERT_TRUE(ReadFile(file, buffer, 8, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);

  // SetEndOfFile cuts at the current position, so the seek to 4 decides the new size.
  to.QuadPart = 4;
  ASSERT_TRUE(SetFilePointerEx(file, to, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 4);
  // From position 4 this would land at -1, before the start of the file.
  to.QuadPart = -5;
  EXPECT_FALSE(SetFilePointerEx(file, to, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(FlushFileBuffers(file));
  EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(readFile(root_ + "/data.bin"), "abcd");
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileIo, DispositionsAndTheirErrors) {
  const std::string path = root_ + "/d.txt";
  const std::u16string name = u"C:\\d.txt";
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the folder is missing rather than the file, which gives a different error code.
  EXPECT_EQ(CreateFileW(u"C:\\missing\\d.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // OPEN_ALWAYS succeeds either way and tells the cases apart through the last error:
  // ERROR_SUCCESS for a new file, ERROR_ALREADY_EXISTS for one that was there. Read it before
  // another call can change it.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "xyz", 3, &done, nullptr));
  char byte;
  EXPECT_FALSE(ReadFile(file, &byte, 1, &done, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);

  file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(WriteFile(file, "a", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);
  EXPECT_EQ(readFile(path), "xyz");

  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  // CREATE_ALWAYS empties the existing file even though only read access is asked for.
  file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(file);
  EXPECT_EQ(readFile(path), "");

  EXPECT_EQ(CreateFileW(u"C:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
