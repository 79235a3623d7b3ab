/*
 * Checks the file, directory, memory and handle helpers against a simulated Windows environment.
 * The file tests share a fixture that maps drive C: to a fresh temporary folder, so they can
 * create files through std::filesystem and reach them through Windows paths, or the other way
 * round. The memory test feeds in made-up system figures and then clears them, so that the real
 * ones are used again. Failures are judged by return values, error codes and the exact error
 * texts.
 */
#include "lmutils/base/SystemUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lmutils/base/FileList.h"
#include "lmutils/base/Messages.h"
#include "platform/win32/TestHooks.h"

namespace LmUtils {
namespace {

namespace fs = std::filesystem;

// A std::string must not be built from a null pointer, so a null CharString is turned into visible
// text first.
std::string strOf(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "(null)";
}

// Points the system drive C: at a fresh temporary folder and restores the working directory afterwards.
class DriveFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random suffix keeps test runs that overlap from sharing a folder.
    root = fs::temp_directory_path() / ("lmutils-base-" + std::to_string(random()));
    fs::create_directories(root);
    savedCwd = fs::current_path();
    Win32Test::setDriveRoot(root.string());
  }
  void TearDown() override {
    // Some tests make a folder below root the working directory, so it has to be left before root
    // is removed.
    fs::current_path(savedCwd);
    Win32Test::setDriveRoot("");
    fs::remove_all(root);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk when the
  // function returns.
  void writeFile(const fs::path& path, const std::string& content = "x") { std::ofstream(path) << content; }

  fs::path root;
  fs::path savedCwd;
};

TEST_F(DriveFolder, FilesByUtf8Name) {
  writeFile(root / "data.txt", "hello");
  // The escapes spell two non-ASCII letters as UTF-8, two bytes each, whatever the encoding of the
  // source file.
  writeFile(root / "gr\xc3\xbc\xc3\x9f.txt", "umlaut");

  FILE* file = fopenUtf8("C:\\data.txt", "rb");
  ASSERT_NE(file, nullptr);
  char text[8] = {};
  // One byte less than the array is requested, so the zero set at the start remains as terminator.
  EXPECT_EQ(fread(text, 1, sizeof(text) - 1, file), 5u);
  fclose(file);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(fopenUtf8("C:\\missing.txt", "rb"), nullptr);

  EXPECT_TRUE(fileExists("C:\\gr\xc3\xbc\xc3\x9f.txt"));
  EXPECT_FALSE(fileExists("C:\\nothing"));
  EXPECT_FALSE(fileExists(nullptr));

  FileStatus status = {};
  ASSERT_EQ(getFileStat(&status, "C:\\data.txt"), 0);
  EXPECT_EQ(status.size, 5);
  EXPECT_GT(status.modificationTime, 0);
  EXPECT_EQ(getFileModificationTime("C:\\data.txt"), status.modificationTime);
  // The error number is the return value itself, not -1 with errno. The modification time has no
  // such channel and reports failure as 0.
  EXPECT_EQ(getFileStat(&status, "C:\\missing.txt"), ENOENT);
  EXPECT_EQ(getFileModificationTime("C:\\missing.txt"), 0);
  EXPECT_EQ(getFileModificationTime(""), 0);
  EXPECT_EQ(getFileModificationTime(nullptr), 0);

  EXPECT_EQ(isDirectory("C:\\"), 1);
  EXPECT_EQ(isDirectory("C:\\data.txt"), 0);
  EXPECT_EQ(isDirectory("C:\\missing"), 0);
}

TEST_F(DriveFolder, CreatePathMakesEveryLevel) {
  // Forward slashes are accepted, and both missing levels are created in one call.
  ErrorCode error = createPath("C:/x/y");
  EXPECT_EQ(error.head, nullptr) << strOf(error.toString());
  EXPECT_TRUE(fs::is_directory(root / "x" / "y"));

  error = createPath("C:\\x\\y\\");  // all there already
  EXPECT_EQ(error.head, nullptr);

  writeFile(root / "x" / "file");
  error = createPath("C:\\x\\file");
  ASSERT_NE(error.head, nullptr);
  // 183 is the Windows code ERROR_ALREADY_EXISTS. An existing directory is a success, but an
  // existing file of that name is not.
  EXPECT_EQ(error.getErrorCode(0), 183);
  EXPECT_EQ(strOf(error.toString()),
            "[createPathImpl] 183: C:\\x\\file already exists, but is not a valid directory");

  error = createPath("C:\\x\\file\\deeper");  // nothing can be made below a file
  ASSERT_NE(error.head, nullptr);
  EXPECT_NE(error.getErrorCode(0), 0);
  EXPECT_TRUE(fs::is_regular_file(root / "x" / "file"));
}

TEST_F(DriveFolder, CreatePathArguments) {
  EXPECT_EQ(strOf(createPath(nullptr).toString()), "[createPathImpl] -1: Empty string argument");
  EXPECT_EQ(strOf(createPath("").toString()), "[createPathImpl] -1: Empty string argument");
  std::string tooLong = "C:";
  while (tooLong.size() < 260) tooLong += "\\abcdefghi";
  EXPECT_EQ(strOf(createPath(tooLong.c_str()).toString()),
            "[createPathImpl] -1: Path length exceeds MAX_PATH");
  // The length is checked before anything is created, so not even the first level exists.
  EXPECT_FALSE(fs::exists(root / "abcdefghi"));
  // MAX_PATH is 260 including the terminator, so 259 characters is the longest path accepted. The
  // loop above had built 2 + 26 * 10 = 262.
  EXPECT_EQ(createPath(tooLong.substr(0, 259).c_str()).head, nullptr);
  EXPECT_TRUE(fs::is_directory(root / "abcdefghi"));
}

TEST_F(DriveFolder, CreatePathReportsTheFailingComponent) {
  // A relative path below a file cannot be created: the first component that fails is reported.
  writeFile(root / "plain");
  // The path under test is relative, so the working directory must be the folder that holds
  // "plain".
  fs::current_path(root);
  ErrorCode error = createPath("plain/sub/deeper");
  ASSERT_NE(error.head, nullptr);
  const std::string text = strOf(error.toString());
  EXPECT_EQ(text.rfind("[createPathImpl] ", 0), 0u) << text;
  // The message names the path only as far as the failing level, with backslashes and a trailing
  // separator; "deeper" is never reached.
  EXPECT_NE(text.find("plain\\sub\\ ("), std::string::npos) << text;
}

TEST_F(DriveFolder, FileListFindsNamesWithTheDirectoryPart) {
  fs::create_directories(root / "dir");
  writeFile(root / "dir" / "a.txt");
  writeFile(root / "dir" / "b.txt");
  writeFile(root / "dir" / "c.bin");
  // This name matches *.txt but must not be listed: entries that start with two dots are skipped,
  // not just the parent entry "..".
  writeFile(root / "dir" / "..hidden.txt");

  FileList list;
  ASSERT_TRUE(list.find("C:\\dir\\*.txt"));
  ASSERT_EQ(list.getCount(), 2);
  std::vector<std::string> names = {list.getFileName(0), list.getFileName(1)};
  // The order in which a directory lists its files is not fixed, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names[0], "C:\\dir\\a.txt");
  EXPECT_EQ(names[1], "C:\\dir\\b.txt");
  EXPECT_EQ(list.getFileName(2), nullptr);
  EXPECT_EQ(list.getFileName(-1), nullptr);

  // A search without a match returns false and keeps the earlier result, so the count alone does
  // not tell whether the last search succeeded.
  EXPECT_FALSE(list.find("C:\\dir\\*.none"));
  EXPECT_EQ(list.getCount(), 2);  // untouched
  EXPECT_FALSE(list.find("C:\\nodir\\*"));
  EXPECT_EQ(list.getCount(), 2);

  ASSERT_TRUE(list.find("C:/dir/*.bin"));  // the earlier names are released, not lost
  ASSERT_EQ(list.getCount(), 1);
  // The directory part is taken from the pattern as written, forward slashes included.
  EXPECT_STREQ(list.getFileName(0), "C:/dir/c.bin");
  list.freeMem();
  EXPECT_EQ(list.names, nullptr);
  EXPECT_EQ(list.getCount(), 0);
  EXPECT_EQ(list.getFileName(0), nullptr);
}

TEST_F(DriveFolder, CurrentDirectoryFromFile) {
  fs::create_directories(root / "work" / "sub");
  char out[512];
  // Only the directory part is used, with its trailing separator; scene.txt itself does not exist.
  ASSERT_EQ(setCurrentDirectoryFromFile("C:\\work\\sub\\scene.txt", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "C:\\work\\sub\\");
  // Both sides are made canonical because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(root / "work" / "sub"));

  CharString cwd;
  getCurrentDirectory(cwd);
  ASSERT_NE(cwd.ptr(), nullptr);
  EXPECT_EQ(fs::canonical(fs::path(cwd.ptr())), fs::canonical(root / "work" / "sub"));

  char small[6];
  ASSERT_EQ(setCurrentDirectoryFromFile("C:\\work\\x.txt", small, sizeof(small)), 1);
  // A small output buffer gets a shortened but terminated text, five characters in 6 bytes, and
  // the call still returns 1.
  EXPECT_STREQ(small, "C:\\wo");

  strcpy(out, "junk");
  EXPECT_EQ(setCurrentDirectoryFromFile("", out, sizeof(out)), 0);
  // On failure the output is emptied, so "junk" from before cannot be taken for a directory.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(setCurrentDirectoryFromFile(nullptr, out, sizeof(out)), 0);
}

TEST(Memory, RoundedToSixteenMegabytes) {
  MEMORYSTATUSEX status = {};
  status.ullAvailPhys = 1000ull << 20;
  status.ullAvailVirtual = 5000ull << 20;
  status.ullTotalPhys = (8191ull << 20) + 12345;
  Win32Test::setMemoryStatus(status);
  // The smaller of free physical and free virtual memory counts, here 1000 MB. That is 62.5 steps
  // of 16 and becomes 63 * 16 = 1008.
  EXPECT_EQ(getAvailableMemoryMB(), 1008);
  EXPECT_EQ(getTotalPhysicalMemoryMB(), 8192);
  status.ullAvailVirtual = 64ull << 20;
  Win32Test::setMemoryStatus(status);
  // Now the virtual figure is the smaller one, and 64 is already a multiple of 16.
  EXPECT_EQ(getAvailableMemoryMB(), 64);
  Win32Test::clearMemoryStatus();
  EXPECT_GT(getTotalPhysicalMemoryMB(), 0);
  EXPECT_EQ(getTotalPhysicalMemoryMB() % 16, 0);
}

TEST(Wrappers, CloseHandleAndFree) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // The helper takes the variable by reference and sets it to null, which makes the second call
  // harmless.
  closeHandle(event);
  EXPECT_EQ(event, nullptr);
  closeHandle(event);  // nothing held: nothing happens

  int* block = static_cast<int*>(malloc(16));
  freeAndNull(block);
  EXPECT_EQ(block, nullptr);
  // GetCurrentThread returns a constant pseudo handle, so two calls can be compared and nothing
  // needs closing.
  EXPECT_EQ(getCurrentThreadHandle(), GetCurrentThread());
}

}  // namespace
}  // namespace LmUtils
