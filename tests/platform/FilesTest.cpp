/*
 * Tests the path side of the Win32 layer: mapping drive paths to POSIX ones, creating and listing
 * folders, copying and deleting files, the wide CRT calls, splitting and joining paths, and the
 * environment. The Files tests work in a temporary directory set as the drive root, preparing or
 * checking files there directly while the calls under test use the C: form. The current directory
 * and the environment belong to the whole process, so tests that change them put them back or
 * remove what they set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

namespace fs = std::filesystem;

// Returns an empty string for a file that cannot be opened.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on disk when the
// function returns.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own drive root; the system drive is C: unless a test says otherwise.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyx-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    unsetenv("SystemDrive");
  }
  void TearDown() override {
    Win32Test::setDriveRoot("");
    // The mapping test sets this variable; left in place, it would change what C: means in later
    // tests.
    unsetenv("SystemDrive");
    // The error_code overload reports failures without throwing, so cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string root_;
};

// The system drive is the root itself and another drive becomes a folder named by its letter.
// Paths without a drive keep their place and only have backslashes turned into slashes.
TEST_F(Files, DrivePathsMapUnderTheDriveRoot) {
  struct Case {
    const char16_t* path;
    std::string expected;
  };
  const Case cases[] = {
      {u"C:\\x\\y", root_ + "/x/y"},
      {u"c:/x\\y.txt", root_ + "/x/y.txt"},
      {u"C:", root_},
      {u"D:\\data", root_ + "/D/data"},
      {u"relative\\file.txt", "relative/file.txt"},
      {u"/usr/share", "/usr/share"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Win32Test::posixPath(c.path), c.expected) << Win32Test::posixPath(c.path);

  // With D: as system drive the roles swap: D: is now the root and C: a folder below it.
  setenv("SystemDrive", "D:", 1);
  EXPECT_EQ(Win32Test::posixPath(u"D:\\data"), root_ + "/data");
  EXPECT_EQ(Win32Test::posixPath(u"C:\\x"), root_ + "/C/x");
}

TEST_F(Files, SystemDriveFolderCanBeCreatedAndFound) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\TavixKestrix", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\TavixKestrix", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last component is created, so a missing parent is an error.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\missing\\child", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(fs::is_directory(root_ + "/TavixKestrix"));
  // A trailing backslash still finds the folder.
  EXPECT_EQ(GetFileAttributesW(u"C:\\TavixKestrix\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  writeFile(root_ + "/TavixKestrix/log.txt", "abc");
  EXPECT_EQ(GetFileAttributesW(u"C:\\TavixKestrix\\log.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\TavixKestrix\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"C:\\nowhere\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FindFirstFileMatchesWildcardsSortedAndCaseInsensitively) {
  fs::create_directory(root_ + "/scan");
  for (const char* name : {"frame_0001.vdb", "frame_0002.vdb", "Frame_0010.VDB", "frame_0003.txt", "notes"}) {
    writeFile(root_ + "/scan/" + name, "12345");
  }
  fs::create_directory(root_ + "/scan/sub");
  // Collects the names in the order found. The first entry arrives with FindFirstFileW itself,
  // hence the do loop; the last error is read before FindClose can alter it. No match gives an
  // empty list.
  auto find = [](const char16_t* pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE handle = FindFirstFileW(pattern, &data);
    if (handle == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileW(handle, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(handle));
    return names;
  };
  using Names = std::vector<std::u16string>;
  // Sorting ignores case too: by plain character codes "Frame_0010.VDB" would come first.
  EXPECT_EQ(find(u"C:\\scan\\*.vdb"), (Names{u"frame_0001.vdb", u"frame_0002.vdb", u"Frame_0010.VDB"}));
  // The question mark stands for one character after "frame_000", so "Frame_0010.VDB" drops out at
  // its 1.
  EXPECT_EQ(find(u"C:\\scan\\frame_000?.*"),
            (Names{u"frame_0001.vdb", u"frame_0002.vdb", u"frame_0003.txt"}));
  // A pattern ending in ".*" also matches a name without a dot, as on Windows.
  EXPECT_EQ(find(u"C:\\scan\\notes.*"), (Names{u"notes"}));
  EXPECT_EQ(find(u"C:\\scan\\*.*").size(), 8u);  // five files, the folder, "." and ".."
  // The result carries the name as stored on disk, not as spelled in the pattern.
  EXPECT_EQ(find(u"C:\\scan\\FRAME_0002.VDB"), (Names{u"frame_0002.vdb"}));

  WIN32_FIND_DATAW data;
  // Without a wildcard the folder itself is the match, not its contents.
  HANDLE handle = FindFirstFileW(u"C:\\scan\\sub", &data);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(handle);
  handle = FindFirstFileW(u"C:\\scan\\frame_0001.vdb", &data);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_FALSE(CloseHandle(handle));  // find handles close with FindClose only
  EXPECT_TRUE(FindClose(handle));

  // An existing folder with no match and a missing folder give different errors.
  EXPECT_EQ(FindFirstFileW(u"C:\\scan\\*.abc", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, CopyFileHonoursFailIfExistsAndNeverCopiesOntoItself) {
  writeFile(root_ + "/source.bin", "payload");
  writeFile(root_ + "/target.bin", "old");
  EXPECT_FALSE(CopyFileW(u"C:\\source.bin", u"C:\\target.bin", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(readWholeFile(root_ + "/target.bin"), "old");
  EXPECT_TRUE(CopyFileW(u"C:\\source.bin", u"C:\\target.bin", FALSE));
  EXPECT_EQ(readWholeFile(root_ + "/target.bin"), "payload");
  EXPECT_TRUE(CopyFileW(u"C:\\source.bin", u"C:\\fresh.bin", TRUE));
  EXPECT_EQ(readWholeFile(root_ + "/fresh.bin"), "payload");
  // The copy takes over the modification time of its source.
  EXPECT_EQ(fs::last_write_time(root_ + "/fresh.bin"), fs::last_write_time(root_ + "/source.bin"));

  // The second path is the same file spelled differently, so comparing the texts would not detect
  // it. The content check below shows that the source was not emptied by being opened as its own
  // target.
  EXPECT_FALSE(CopyFileW(u"C:\\source.bin", u"C:\\.\\source.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(readWholeFile(root_ + "/source.bin"), "payload");
  EXPECT_FALSE(CopyFileW(u"C:\\absent.bin", u"C:\\other.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"C:\\source.bin", u"C:\\nowhere\\other.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_TRUE(DeleteFileW(u"C:\\fresh.bin"));
  EXPECT_FALSE(DeleteFileW(u"C:\\fresh.bin"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, CrtCallsTakeWidePaths) {
  // The ccs part is a Microsoft extension to the mode string. The ten ASCII digits take ten bytes,
  // and the size below shows that nothing was added to them.
  FILE* file = _wfopen(u"C:\\data.txt", u"wt, ccs=UTF-8");
  ASSERT_NE(file, nullptr);
  std::fputs("0123456789", file);
  std::fclose(file);
  struct _stat64 info;
  ASSERT_EQ(_wstat64(u"C:\\data.txt", &info), 0);
  EXPECT_EQ(info.st_size, 10);
  EXPECT_EQ(info.st_mode & _S_IFMT, _S_IFREG);
  EXPECT_GT(info.st_mtime, 1600000000);
  ASSERT_EQ(_wstat64(u"C:\\", &info), 0);
  EXPECT_EQ(info.st_mode & _S_IFMT, _S_IFDIR);
  EXPECT_EQ(_wstat64(u"C:\\none.txt", &info), -1);
  EXPECT_EQ(errno, ENOENT);

  // A failed open sets the Win32 last error, besides the errno checked for the folder below.
  EXPECT_EQ(_wfopen(u"C:\\none.txt", u"rb"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A folder is not a file, as on Windows.
  EXPECT_EQ(_wfopen(u"C:\\", u"r"), nullptr);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(Files, FullPathsAndCurrentDirectory) {
  WCHAR buffer[MAX_PATH];
  LPWSTR filePart = nullptr;
  // "." vanishes and "b\.." cancels out, leaving C:\a\c.txt. On success the length of 10 excludes
  // the terminator, and filePart points at the last component inside buffer.
  DWORD length = GetFullPathNameW(u"C:\\a\\.\\b\\..\\c.txt", MAX_PATH, buffer, &filePart);
  EXPECT_EQ(std::u16string(buffer), u"C:\\a\\c.txt");
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::u16string(filePart), u"c.txt");
  EXPECT_EQ(GetFullPathNameW(u"C:\\a\\c.txt", 5, buffer, nullptr), 11u);  // size needed, terminator included

  // Widening byte by byte is enough because the temporary path is plain ASCII.
  std::u16string rootWide(root_.begin(), root_.end());
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  // A call without a buffer returns the size with terminator; the successful call below returns
  // one less.
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  EXPECT_EQ(needed, rootWide.size() + 1);
  std::vector<WCHAR> cwd(needed);
  EXPECT_EQ(GetCurrentDirectoryW(needed, cwd.data()), needed - 1);
  EXPECT_EQ(std::u16string(cwd.data()), rootWide);
  // A relative path is resolved against the current directory, which is a POSIX path here, so the
  // result has forward slashes and no drive.
  GetFullPathNameW(u"sub\\..\\x.txt", MAX_PATH, buffer, nullptr);
  EXPECT_EQ(std::u16string(buffer), rootWide + u"/x.txt");
  // Given no buffer, _wfullpath allocates one that the caller must free.
  WCHAR* allocated = _wfullpath(nullptr, u"y", 0);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated), rootWide + u"/y");
  std::free(allocated);
  EXPECT_EQ(_wfullpath(buffer, u"y", 3), nullptr);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Leaves the drive root before TearDown deletes it, so that later tests do not run in a removed
  // directory.
  ASSERT_EQ(chdir("/"), 0);
}

TEST(PathParts, SplitAndMake) {
  WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
  // The extension starts at the last dot, so the frame number stays in the name.
  ASSERT_EQ(_wsplitpath_s(u"C:\\cache\\fluid.0001.vdb", drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME,
                          ext, _MAX_EXT),
            0);
  EXPECT_EQ(std::u16string(drive), u"C:");
  EXPECT_EQ(std::u16string(dir), u"\\cache\\");
  EXPECT_EQ(std::u16string(name), u"fluid.0001");
  EXPECT_EQ(std::u16string(ext), u".vdb");
  // A null pointer with size 0 skips a part that is not wanted.
  ASSERT_EQ(_wsplitpath_s(u"/tmp/noext", nullptr, 0, dir, _MAX_DIR, name, _MAX_FNAME, ext, _MAX_EXT), 0);
  EXPECT_EQ(std::u16string(dir), u"/tmp/");
  EXPECT_EQ(std::u16string(name), u"noext");
  EXPECT_EQ(std::u16string(ext), u"");
  WCHAR small[3];
  // The directory "\long\" needs 7 characters with its terminator; instead of a cut-off piece the
  // buffer gets an empty string.
  EXPECT_EQ(_wsplitpath_s(u"C:\\long\\x.y", nullptr, 0, small, 3, nullptr, 0, nullptr, 0), ERANGE);
  EXPECT_EQ(small[0], 0);

  WCHAR path[MAX_PATH];
  // The missing colon, the backslash after the directory and the dot before the extension are
  // filled in.
  ASSERT_EQ(_wmakepath_s(path, MAX_PATH, u"C", u"\\cache", u"fluid", u"vdb"), 0);
  EXPECT_EQ(std::u16string(path), u"C:\\cache\\fluid.vdb");
  // Four characters cannot hold the joined path, so it is emptied as well.
  EXPECT_EQ(_wmakepath_s(path, 4, u"C:", u"\\cache\\", u"fluid", u".vdb"), ERANGE);
  EXPECT_EQ(path[0], 0);
}

TEST(Environment, WideCallsShareTheProcessEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"KYX_TEST_VARIABLE", u"Gr\u00fc\u00dfe"));
  // The environment holds UTF-8: c3 bc and c3 9f are the two non-ASCII letters. The literal is
  // split because "e" is a hex digit and would otherwise be read as part of the \x9f escape.
  EXPECT_STREQ(std::getenv("KYX_TEST_VARIABLE"),
               "Gr\xc3\xbc\xc3\x9f"
               "e");
  WCHAR buffer[16];
  // Too small a buffer returns the size needed, 5 characters plus terminator; success returns 5
  // without it.
  EXPECT_EQ(GetEnvironmentVariableW(u"KYX_TEST_VARIABLE", buffer, 3), 6u);
  EXPECT_EQ(GetEnvironmentVariableW(u"KYX_TEST_VARIABLE", buffer, 16), 5u);
  EXPECT_EQ(std::u16string(buffer), u"Gr\u00fc\u00dfe");
  // A null value removes the variable instead of setting it to empty.
  ASSERT_TRUE(SetEnvironmentVariableW(u"KYX_TEST_VARIABLE", nullptr));
  EXPECT_EQ(std::getenv("KYX_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(GetEnvironmentVariableW(u"KYX_TEST_VARIABLE", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

}  // namespace
