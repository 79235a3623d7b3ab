#pragma once
// A script file run through the headless host with the plug-in, as a user runs it: its printed lines, its
// standard error and its exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace HostScript {

struct HostOutput {
  // Standard output, and standard error apart.
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  int status = -1;
};

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The "NAME=value" words that make the host, under whichever sanitizer it was built with, answer an
// impossible allocation with null as a normal build does (as the test programs do,
// tests/SanitizerOptions.cpp), each after the options the caller's environment already gives that sanitizer.
inline std::string allocatorMayReturnNull() {
  std::string words;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS", "HWASAN_OPTIONS"})
    words += std::string(" ") + name + "=\"${" + name + ":+$" + name + ":}allocator_may_return_null=1\"";
  return words;
}

// The script through the host, with the system drive mapped to root; TMPDIR keeps the host's settings folder,
// which scripts may write, inside root too. Under a sanitizer an impossible allocation answers null
// (allocatorMayReturnNull), so a script that asks for too large a grid fails the way a user sees it fail.
// environment: further "NAME=value" words the host starts with.
inline HostOutput run(const std::filesystem::path& script, const std::filesystem::path& root,
                      const std::string& environment = "") {
  const std::filesystem::path errorFile = root / "host-stderr.txt";
  const std::string cmd = environment + allocatorMayReturnNull() + " KYX_DRIVE_ROOT='" + root.string() +
                          "' TMPDIR='" + root.string() + "' " + KYX_HOST_BIN_DIR +
                          "/kestrix-host -p kestrix.dll '" + script.string() + "' 2>'" + errorFile.string() +
                          "'";
  HostOutput r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.lines = linesOf(out);
  std::ifstream errors(errorFile, std::ios::binary);
  r.errors = linesOf(std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()));
  errors.close();
  std::filesystem::remove(errorFile);
  return r;
}

// As run, with a watchdog: a host still running after the given seconds (a script that waits forever) is
// killed, and its status is then never 0.
inline HostOutput runWithin(int seconds, const std::filesystem::path& script,
                            const std::filesystem::path& root) {
  return run(script, root, "timeout -s KILL " + std::to_string(seconds) + " env");
}

// The scene's script written into a drive of its own, root / name, and run there.
inline HostOutput runInDrive(const std::filesystem::path& root, const std::string& name,
                             const std::string& scene) {
  const std::filesystem::path drive = root / name;
  std::filesystem::create_directories(drive);
  const std::filesystem::path script = drive / "scene.ms";
  std::ofstream(script) << scene;
  return run(script, drive);
}

// A fresh folder of the test process, removed with the object: the drive and settings folder of its runs.
struct TempRoot {
  explicit TempRoot(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempRoot() { std::filesystem::remove_all(path); }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path path;
};

// A cache frame's file name as a "Name_####.ekv" pattern makes it.
inline std::string frameFile(const std::filesystem::path& folder, const char* name, int frame) {
  char file[64];
  std::snprintf(file, sizeof file, "%s_%04d.ekv", name, frame);
  return (folder / file).string();
}

#ifdef KYX_EXAMPLES_DIR
// The text of one of the product's example scripts, as a user would load it.
inline std::string example(const char* name) {
  std::ifstream in(std::filesystem::path(KYX_EXAMPLES_DIR) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An example with the user's own lines placed before its run starts; an example that starts no run gets
// them at its end.
inline std::string exampleWith(const char* name, const std::string& before) {
  std::string text = example(name);
  const size_t start = text.find("A_StartSim");
  text.insert(start == std::string::npos ? text.size() : start, before);
  return text;
}
#endif

}  // namespace HostScript
