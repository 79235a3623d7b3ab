// A benchmark program's folder of files under /tmp, made on first use and removed when the program ends.
// Every case of the program shares it, so their files carry names of their own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace KyxBench {

inline const std::string& benchFolder() {
  struct Folder {
    Folder() : path("/tmp/kyx-bench-" + std::to_string(getpid())) { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    const std::string path;
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace KyxBench
