// Windows paths to POSIX paths (see FileApi.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"

namespace {

constexpr const char* kDefaultDriveRoot = "/tmp/kyx-drives";

std::mutex rootLock;
// Empty means that no override is set; guarded by rootLock.
std::string rootOverride;

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Accepts exactly a letter and a colon; "D:\" or an unset variable falls back to C.
char systemDriveLetter() {
  const char* drive = std::getenv("SystemDrive");
  if (drive && isLetter(drive[0]) && drive[1] == ':' && drive[2] == 0) return upper(drive[0]);
  return 'C';
}

// A drive exists on Windows before anybody writes to it; here its folder is made on first use.
void ensureFolder(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) return;
  // Creates "/a", then "/a/b" for "/a/b". Results of mkdir are ignored, since a parent that
  // already exists fails harmlessly.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty()) mkdir(part.c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

namespace Win32Platform {

std::string posixPath(std::u16string_view path) {
  std::string text = toUtf8(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Paths without a drive only get their slashes turned.
  if (text.size() < 2 || !isLetter(text[0]) || text[1] != ':') return text;
  char letter = upper(text[0]);
  std::string folder = Win32Test::driveRoot();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The system drive is the root folder itself and others are subfolders. With root "/r" and
  // system drive C, "c:\x" becomes "/r/x" and "d:\x" becomes "/r/D/x".
  if (letter != systemDriveLetter()) folder += std::string("/") + letter;
  ensureFolder(folder);
  std::string rest = text.substr(2);
  if (rest.empty()) return folder;
  if (rest[0] == '/') return folder + rest;
  // A drive-relative path such as "C:x" is taken from the drive's top, as no current folder per
  // drive is kept.
  return folder + "/" + rest;
}

}  // namespace Win32Platform

namespace Win32Test {

void setDriveRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(rootLock);
  rootOverride = root;
}

// Looked up at each call, the override before the environment, so a change applies to the next
// path mapped.
std::string driveRoot() {
  {
    std::lock_guard<std::mutex> guard(rootLock);
    if (!rootOverride.empty()) return rootOverride;
  }
  const char* root = std::getenv("KYX_DRIVE_ROOT");
  return root && *root ? root : kDefaultDriveRoot;
}

std::string posixPath(const WCHAR* path) {
  return Win32Platform::posixPath(path ? path : u"");
}

}  // namespace Win32Test
