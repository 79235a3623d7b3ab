// Every test of this folder gets a configuration folder of its own, so the settings file starts missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/Interface.h"

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SystemDrive");
    const char* old = std::getenv("TMPDIR");
    savedTmp = old ? old : "";
    // An unset TMPDIR and one set to an empty text both leave savedTmp empty, so this flag tells
    // TearDown whether to restore the variable or to remove it.
    hadTmp = old != nullptr;
    std::string pattern = (std::filesystem::temp_directory_path() / "kyx-ui-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, which is why the folder name is
    // read from pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    setenv("TMPDIR", folder.c_str(), 1);
    HostTest::resetScene();
  }
  void TearDown() override {
    if (hadTmp)
      setenv("TMPDIR", savedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(folder);
    HostTest::resetScene();
  }
  std::string iniPath() const { return folder + "/KestrixHost/plugcfg/redodarev.ini"; }

  std::string folder;
  std::string savedTmp;
  bool hadTmp = false;
};
