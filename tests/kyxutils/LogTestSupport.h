// Starting the product log in a temporary drive folder and reading it back, for the tests of this folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kyxutils/Log.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace KyxTest {

// A folder made for the life of the test program and removed with everything in it when the program ends.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::filesystem::path& pathArg) : path(pathArg.string()) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
  }
  ~ProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string path;
};

// The system drive of this test program: a fresh temporary folder, made once and gone when the program ends.
inline const std::string& testDriveRoot() {
  static const ProgramFolder root(std::filesystem::temp_directory_path() /
                                  ("kyx-log-test-" + std::to_string(getpid())));
  return root.path;
}

inline std::string logFilePath() {
  return Win32Test::posixPath(u"C:\\TavixKestrix\\TavixKestrix 3ds Max 2022.log");
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Begins the log on the test drive (SystemDrive unset, so "C:").
inline void startTestLog() {
  Win32Test::setDriveRoot(testDriveRoot());
  SetEnvironmentVariableW(u"SystemDrive", nullptr);
  KYXUtils::verboseLogging = 1;
  KYXUtils::initLogFile();
}

inline std::string readLog() {
  return readFile(logFilePath());
}

// Starts the log once for this program and answers what was logged since the given mark.
inline size_t logMark() {
  static const bool started = [] {
    startTestLog();
    return true;
  }();
  (void)started;
  // A test that mapped the drive elsewhere and back leaves the log without its folder: start it again.
  if (!std::filesystem::exists(logFilePath())) startTestLog();
  return readLog().size();
}
inline std::string logSince(size_t mark) {
  const std::string text = readLog();
  return mark < text.size() ? text.substr(mark) : std::string();
}

}  // namespace KyxTest
