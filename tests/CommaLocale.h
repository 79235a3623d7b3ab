// A numeric locale whose decimal point is a comma, for tests of number reading and writing that must not
// depend on the locale: an installed one, else one built with localedef into a temporary folder (LOCPATH
// points there while it is in use). The fixture skips its test when neither can be had.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class CommaNumericLocale {
 public:
  CommaNumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
      if (trySet(name)) {
        active_ = true;
        return;
      }
    }
    active_ = buildLocale() && trySet("kyxcomma");
  }

  ~CommaNumericLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (!folder_.empty()) {
      if (hadLocPath_) {
        setenv("LOCPATH", previousLocPath_.c_str(), 1);
      } else {
        unsetenv("LOCPATH");
      }
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  CommaNumericLocale(const CommaNumericLocale&) = delete;
  CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool trySet(const char* name) {
    const char* set = std::setlocale(LC_NUMERIC, name);
    if (set && std::strcmp(std::localeconv()->decimal_point, ",") == 0) return true;
    std::setlocale(LC_NUMERIC, saved_.c_str());
    return false;
  }

  // A locale that defines the numeric conventions only.
  bool buildLocale() {
    folder_ = std::filesystem::temp_directory_path() / ("kyx_comma_locale_" + std::to_string(getpid()));
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) return false;
    const std::filesystem::path source = folder_ / "kyxcomma.src";
    std::ofstream(source)
        << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    const std::string command = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                                (folder_ / "kyxcomma").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return false;
    if (!std::filesystem::exists(folder_ / "kyxcomma" / "LC_NUMERIC")) return false;
    const char* locPath = std::getenv("LOCPATH");
    hadLocPath_ = locPath != nullptr;
    if (locPath) previousLocPath_ = locPath;
    setenv("LOCPATH", folder_.c_str(), 1);
    return true;
  }

  std::string saved_;
  std::filesystem::path folder_;
  bool hadLocPath_ = false;
  std::string previousLocPath_;
  bool active_ = false;
};

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_ = std::make_unique<CommaNumericLocale>();
    if (!locale_->active()) {
      GTEST_SKIP()
          << "no locale with a comma as decimal point is installed, and localedef could not build one";
    }
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::unique_ptr<CommaNumericLocale> locale_;
};
