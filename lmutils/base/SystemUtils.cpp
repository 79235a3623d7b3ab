/*
 * Wraps Windows and C run-time calls for memory status, files and directories so that callers can
 * work with UTF-8 names. Names pass through Utf8ToWide before a wide call, and paths come back
 * through WideToUtf8. The existence and directory checks and createPathImpl share attributesOf, in
 * which a null name and a failed lookup look the same. The current directory belongs to the whole
 * process, so changing it affects every thread that uses relative paths.
 */
#include "lmutils/base/SystemUtils.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "lmutils/base/Messages.h"
#include "lmutils/base/StringUtils.h"
#include "lmutils/base/Utf.h"

namespace LmUtils {

namespace {

constexpr int kPathBufferSize = 1024;
constexpr int kMaxPath = 260;
constexpr int kFullPathSize = 1000;

// The shift drops the part below a whole MB, then the count goes up to a multiple of 16: 1000
// becomes 1008.
int64_t roundedMegabytes(uint64_t bytes) {
  return static_cast<int64_t>(((bytes >> 20) + 15) & ~uint64_t(15));
}

bool readMemoryStatus(MEMORYSTATUSEX* status) {
  memset(status, 0, sizeof(*status));
  // GlobalMemoryStatusEx fails unless the structure's size is set beforehand.
  status->dwLength = sizeof(*status);
  return GlobalMemoryStatusEx(status) != FALSE;
}

DWORD attributesOf(const char* path) {
  if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
  Utf8ToWide wide(path);
  return wide.get() != nullptr ? GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int64_t getAvailableMemoryMB() {
  MEMORYSTATUSEX status;
  if (!readMemoryStatus(&status)) return 0;
  // An allocation needs both address space and memory, so the scarcer one sets the limit.
  const uint64_t available =
      status.ullAvailVirtual < status.ullAvailPhys ? status.ullAvailVirtual : status.ullAvailPhys;
  return roundedMegabytes(available);
}

int64_t getTotalPhysicalMemoryMB() {
  MEMORYSTATUSEX status;
  if (!readMemoryStatus(&status)) return 0;
  return roundedMegabytes(status.ullTotalPhys);
}

FILE* fopenUtf8(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  Utf8ToWide wideName(name);
  Utf8ToWide wideMode(mode);
  return _wfopen(wideName.get(), wideMode.get());
}

int getFileStat(FileStatus* status, const char* name) {
  if (status == nullptr || name == nullptr) return EINVAL;
  Utf8ToWide wide(name);
  struct _stat64 st;
  // Cleared so that an old error is not reported for this call; the EINVAL fallback keeps a
  // failure from answering 0.
  errno = 0;
  if (_wstat64(wide.get(), &st) != 0) return errno != 0 ? errno : EINVAL;
  status->size = st.st_size;
  status->modificationTime = st.st_mtime;
  status->accessTime = st.st_atime;
  status->creationTime = st.st_ctime;
  return 0;
}

int64_t getFileModificationTime(const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  FileStatus status;
  return getFileStat(&status, name) == 0 ? status.modificationTime : 0;
}

bool fileExists(const char* name) {
  return attributesOf(name) != INVALID_FILE_ATTRIBUTES;
}

int isDirectory(const char* path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

void getCurrentDirectory(CharString& result) {
  // Released first, so each early return leaves a null string.
  result.release();
  std::vector<WCHAR> buffer;
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  // The directory may change between the two calls: ask again until it fits.
  while (needed > 0) {
    buffer.assign(needed, 0);
    const DWORD written = GetCurrentDirectoryW(needed, buffer.data());
    if (written == 0) return;
    // On success the answer leaves out the terminator and is below needed; for a buffer that is
    // too small it is the size required.
    if (written < needed) break;
    needed = written;
  }
  if (needed == 0 || buffer.empty() || buffer[0] == 0) return;
  WideToUtf8 utf8(buffer.data());
  result = utf8.get();
}

int setCurrentDirectoryFromFile(const char* file, char* out, int size) {
  if (out != nullptr && size > 0) out[0] = 0;
  if (file == nullptr || file[0] == 0) return 0;
  Utf8ToWide wideFile(file);
  WCHAR full[kFullPathSize];
  // A relative name is resolved against the current directory, so this must come before the change
  // below.
  if (wideFile.get() == nullptr || _wfullpath(full, wideFile.get(), kFullPathSize) == nullptr) return 0;
  WCHAR drive[_MAX_DRIVE];
  WCHAR dir[_MAX_DIR];
  if (_wsplitpath_s(full, drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr, 0) != 0) return 0;
  // Drive and folder are joined without the file name: "C:\a\b.txt" gives "C:\a\". Windows limits
  // this to MAX_PATH, so a longer folder answers 0.
  WCHAR joined[kMaxPath];
  if (_wmakepath_s(joined, kMaxPath, drive, dir, nullptr, nullptr) != 0) return 0;
  WCHAR directory[kMaxPath + 1];
  if (_wfullpath(directory, joined, kMaxPath + 1) == nullptr) return 0;
  // The change itself may fail (a folder removed meanwhile); the caller still learns the folder.
  SetCurrentDirectoryW(directory);
  if (out != nullptr && size > 0) {
    WideToUtf8 utf8(directory);
    safeStrCopy(out, utf8.get(), size);
  }
  return 1;
}

ErrorCode createPath(const char* path) {
  return createPathImpl(path);
}

ErrorCode createPathImpl(const char* path) {
  if (path == nullptr || path[0] == 0) return ErrorCode("createPathImpl", -1, "Empty string argument");
  char buffer[kPathBufferSize];
  // A path too long for the buffer is cut to 1023 characters, which the length check still
  // rejects, so no shortened path is created.
  safeStrCopy(buffer, path, kPathBufferSize);
  const int length = static_cast<int>(strlen(buffer));
  if (length >= kMaxPath) return ErrorCode("createPathImpl", -1, "Path length exceeds MAX_PATH");
  for (int i = 0; i < length; ++i)
    if (buffer[i] == '/') buffer[i] = '\\';

  // start skips what cannot be created: the drive or the server name. It is 3 for "C:\a" and 9 for
  // "\\server\share", so the share is the first component tested.
  int start = 0;
  if (length >= 3 && buffer[1] == ':' && buffer[2] == '\\') {
    start = 2;
  } else if (length >= 2 && buffer[0] == '\\' && buffer[1] == '\\') {
    const char* next = strchr(buffer + 2, '\\');
    start = next != nullptr ? static_cast<int>(next - buffer) : length;
  }
  while (start < length && buffer[start] == '\\') ++start;

  DWORD failure = 0;
  int failureEnd = 0;
  // Each pass cuts the text after a backslash or the last character, handles that prefix and
  // restores the character. "C:\a\b" gives "C:\a\" and then "C:\a\b", so parents come before
  // children.
  for (int i = start; i < length; ++i) {
    if (buffer[i] != '\\' && i != length - 1) continue;
    const char saved = buffer[i + 1];
    buffer[i + 1] = 0;
    const DWORD attributes = attributesOf(buffer);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // buffer still ends after the offending prefix, so the message names just that part.
        ErrorCode error("createPathImpl", ERROR_ALREADY_EXISTS,
                        "%s already exists, but is not a valid directory", buffer);
        return error;
      }
      // A parent that could not be read or created does not matter once a deeper folder exists, so
      // the earlier failure is dropped.
      failure = 0;
    } else {
      Utf8ToWide wide(buffer);
      DWORD error = 0;
      if (!CreateDirectoryW(wide.get(), nullptr)) error = GetLastError();
      // Someone else may create the folder between the lookup and this call; that counts as
      // success.
      if (error == 0 || error == ERROR_ALREADY_EXISTS) {
        failure = 0;
      } else if (failure == 0) {
        // Only the first failure of a run is kept, since the deeper ones usually follow from it.
        failure = error;
        failureEnd = i + 1;
      }
    }
    buffer[i + 1] = saved;
  }
  if (failure == 0) return ErrorCode();
  buffer[failureEnd] = 0;
  CharString text = getSystemErrorText(failure);
  return ErrorCode("createPathImpl", static_cast<int>(failure), "%s %s", buffer,
                   text.ptr() != nullptr ? text.ptr() : "");
}

}  // namespace LmUtils
