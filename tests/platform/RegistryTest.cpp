// The registry kept in memory: keys made and opened without regard to case, DWORD and text values, the
// default value of a key, and the answers for what is missing.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Win32Test::resetRegistry(); }
  void TearDown() override { Win32Test::resetRegistry(); }
};

constexpr const char* kDiagramKey = "software\\zidiradavu\\MP\\DiagramControl";

TEST_F(RegistryTest, DwordWrittenUnderOneClassKeyReadsBackThereOnly) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDiagramKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  DWORD size = 50;
  ASSERT_EQ(RegSetValueExA(key, "Mark size", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Opened again with other letter cases, the value reads back as 4 bytes.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zidiradavu\\mp\\diagramcontrol", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  DWORD value = 0, type = 0, bytes = 4;
  EXPECT_EQ(RegQueryValueExA(key, "mark SIZE", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 50u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\zidiradavu\\MP\\ColorGradientControl", 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // The other roots are separate trees.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDiagramKey, 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DefaultValueOfAClassesRootKeyReadsBackThroughTheAnsiQuery) {
  Win32Test::preloadRegistryText(HKEY_CLASSES_ROOT, ".htm", "", "htmlfile");
  char text[32] = {};
  LONG size = sizeof text;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".htm", text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "htmlfile");
  EXPECT_EQ(size, 9);  // eight characters and the terminator
  size = sizeof text;
  EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".html", text, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TextValuesCrossTheWideAndAnsiCallsAndShortBuffersAskForMore) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kyx", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t wide[] = u"caf\u00e9";
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide),
            ERROR_SUCCESS);
  // "café" is five bytes in UTF-8, six with the terminator.
  char narrow[6] = {};
  DWORD bytes = 3;
  EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &bytes),
            ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "caf\xc3\xa9");
  // A DWORD of the wrong length is refused; an unknown handle fails.
  BYTE two[2] = {1, 2};
  EXPECT_EQ(RegSetValueExA(key, "Bad", 0, REG_DWORD, two, 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, nullptr, nullptr, &bytes), ERROR_INVALID_HANDLE);
}

}  // namespace
