// Shared set-up of the scene-file input tests: a fresh system drive C: for files, memory sources, and a
// progress callback that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lmutils/base/PBufStream.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scenefile/SourceStack.h"
#include "platform/win32/TestHooks.h"

namespace LmUtils {
namespace testing {

class RecordingProgress : public ProgressCallback {
 public:
  void setProgress(int n) override { events.push_back("progress " + std::to_string(n)); }
  int getProgress() override { return 0; }
  void setText(const char* t) override { events.push_back(std::string("title ") + (t ? t : "")); }
  int getAbort() override { return 0; }
  bool needsUpdates() override { return false; }
  void update() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void beginProgress() override { events.push_back("begin"); }
  void endProgress() override { events.push_back("end"); }
  int setTotal(int n) override {
    events.push_back("total " + std::to_string(n));
    return ProgressCallback::setTotal(n);
  }
  void vprint(int level, const char* format, va_list args) override {
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    events.push_back("message " + std::to_string(level) + " " + text);
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> result;
    for (const std::string& e : events)
      if (e.rfind("title ", 0) == 0) result.push_back(e.substr(6));
    return result;
  }

  std::vector<std::string> events;
};

// Each test gets its own drive root; files are written under it by their drive path's POSIX form.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyx-scenefile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Win32Test::setDriveRoot(root_);
    unsetenv("SystemDrive");
    unsetenv("LUMO_NO_ERROR_ON_MISSING_INCLUDE");
    unsetenv("LUMO_CHDIR_ON_INCLUDE");
    detail::resetSourceEnvironmentForTests();
  }
  void TearDown() override {
    Win32Test::setDriveRoot("");
    std::filesystem::remove_all(root_);
    unsetenv("LUMO_NO_ERROR_ON_MISSING_INCLUDE");
    unsetenv("LUMO_CHDIR_ON_INCLUDE");
    detail::resetSourceEnvironmentForTests();
  }

  // name: a path on C: with "\" separators, such as "C:\d\a.lmscene".
  void put(const std::string& name, const std::string& bytes) {
    std::string path = root_ + "/" + name.substr(3);
    for (char& c : path)
      if (c == '\\') c = '/';
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // A memory source over the text, which must outlive the stack's reading.
  static void pushMemory(SourceStack& stack, const std::string& text) {
    auto* stream = new PBufStream();
    stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
    ASSERT_EQ(stack.pushStream(stream), 1);
  }

  static std::string readAll(SourceStack& stack) {
    std::string out;
    for (int c = stack.getChar(); c != -1; c = stack.getChar()) out.push_back(static_cast<char>(c));
    return out;
  }

  std::string root_;
};

}  // namespace testing
}  // namespace LmUtils
