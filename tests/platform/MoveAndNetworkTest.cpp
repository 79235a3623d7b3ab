// MoveFileW never replaces a file, MoveFileExW does when asked, and the network service knows no network paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/Windows.h"

namespace {

namespace fs = std::filesystem;

// Checks file moves against real files, with the error each refusal leaves, and then the answers
// for network names. Each MovingFiles test gets its own new directory, removed with its contents
// in TearDown. Its file helper builds a path there and, given text, writes the file. The wide
// helper turns such a path into UTF-16 by widening one char at a time, which is right for ASCII,
// as the paths here are.
std::u16string wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

class MovingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/kyx-move-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  std::string file(const std::string& name, const char* text = nullptr) {
    const std::string path = root + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // move. With null text only the path is built.
    if (text) std::ofstream(path) << text;
    return path;
  }

  std::string root;
};

TEST_F(MovingFiles, RenamesAndNeverReplaces) {
  const std::string a = file("a.ekv", "A");
  const std::string b = file("b.ekv", "B");
  fs::create_directories(root + "/sub");
  EXPECT_FALSE(MoveFileW(wide(a).c_str(), wide(b).c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(fs::exists(a));

  const std::string moved = root + "/sub/a2.ekv";
  ASSERT_TRUE(MoveFileW(wide(a).c_str(), wide(moved).c_str()));
  EXPECT_FALSE(fs::exists(a));
  std::ifstream in(moved);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "A");

  EXPECT_FALSE(MoveFileW(wide(root + "/missing.ekv").c_str(), wide(root + "/x.ekv").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // The source exists and the target's folder doesn't, which gives a different error from the
  // missing source above.
  EXPECT_FALSE(MoveFileW(wide(b).c_str(), wide(root + "/no/such/folder/b.ekv").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(MoveFileW(nullptr, wide(b).c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(MovingFiles, MoveExReplacesAnExistingFileInOneStep) {
  const std::string a = file("a.ekv", "A");
  const std::string b = file("b.ekv", "B");
  // A reader that holds the old file keeps reading it after the replacement.
  std::ifstream held(b);
  // With no flags an existing target is refused, as by MoveFileW.
  EXPECT_FALSE(MoveFileExW(wide(a).c_str(), wide(b).c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileExW(wide(a).c_str(), wide(b).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(fs::exists(a));
  std::string text, old;
  std::ifstream(b) >> text;
  // Reading "B" shows the name was pointed at another file; overwriting the old file's contents
  // would have shown here.
  held >> old;
  EXPECT_EQ(text, "A");
  EXPECT_EQ(old, "B");

  const std::string c = file("c.ekv", "C");
  fs::create_directories(root + "/folder");
  // The replace flag covers files only: a folder at the target is refused and the source stays.
  EXPECT_FALSE(MoveFileExW(wide(c).c_str(), wide(root + "/folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(MoveFileExW(wide(root + "/missing.ekv").c_str(), wide(c).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(fs::exists(c));
  // Without a file at the target it is a plain move.
  ASSERT_TRUE(MoveFileExW(wide(c).c_str(), wide(root + "/d.ekv").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(fs::exists(root + "/d.ekv"));
}

// A level or path that is not accepted fails as a bad parameter; a drive path and a server path
// both pass that check and end in ERROR_NOT_CONNECTED.
TEST(NetworkNames, NoPathHasAUniversalName) {
  unsigned char buffer[1024];
  DWORD size = sizeof(buffer);
  EXPECT_EQ(WNetGetUniversalNameW(u"Z:\\cache\\a.ekv", UNIVERSAL_NAME_INFO_LEVEL, buffer, &size),
            DWORD(ERROR_NOT_CONNECTED));
  EXPECT_EQ(WNetGetUniversalNameW(u"\\\\server\\share", UNIVERSAL_NAME_INFO_LEVEL, buffer, &size),
            DWORD(ERROR_NOT_CONNECTED));
  EXPECT_EQ(WNetGetUniversalNameW(u"Z:\\a", REMOTE_NAME_INFO_LEVEL, buffer, &size),
            DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WNetGetUniversalNameW(nullptr, UNIVERSAL_NAME_INFO_LEVEL, buffer, &size),
            DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
