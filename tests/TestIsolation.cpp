// Every test program runs in a temporary folder of its own: the host's settings file, its scene and plug-in
// configuration folders (under TMPDIR) and the folder the system drive maps to (KYX_DRIVE_ROOT) would otherwise
// be shared by every program CTest runs at the same time, so one test's setting could reach another's reading.
// Programs the tests start (the host program) inherit the folder.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string& privateFolder() {
  static std::string folder;
  return folder;
}

pid_t owner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void removePrivateFolder() {
  // Only the process that made the folder removes it: a child started with fork() keeps the atexit entry.
  if (getpid() != owner || privateFolder().empty()) return;
  nftw(privateFolder().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

__attribute__((constructor(101))) void usePrivateFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kyx-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;  // The shared folders still work, only without isolation.
  privateFolder() = pattern;
  const std::string drives = pattern + "/drives";
  setenv("TMPDIR", pattern.c_str(), 1);
  setenv("KYX_DRIVE_ROOT", drives.c_str(), 1);
  owner = getpid();
  std::atexit(removePrivateFolder);
}

}  // namespace
