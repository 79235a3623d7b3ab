/*
 * Implements the Windows file calls and a few wide-character runtime functions on top of POSIX. A
 * typical call checks its pointers, converts the name with posixPath, makes the system call and,
 * on failure, turns errno into a last error through failOn or setLastErrorFromErrno. A directory
 * search reads and sorts its matches up front into a FindObject, and the handle then walks that
 * snapshot until FindClose. The full-path, split and make-path functions work on the text alone
 * and do not ask whether the file exists.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win32/FileApi.h"
#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

// Counts 100-ns ticks from 1601 and splits them into the low and high halves, in that order. One
// second and 250 ns after the Unix epoch gives the epoch constant plus 10000002; the last 50 ns
// are dropped.
FILETIME fileTime(const timespec& time) {
  int64_t ticks = kUnixEpochFileTime + static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100;
  return {static_cast<DWORD>(static_cast<uint64_t>(ticks)),
          static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// A directory is reported as such whatever its write permission. For anything else the owner's
// write bit alone decides between normal and read-only.
DWORD attributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (info.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// SetLastError for a failed call on `path`.
void failOn(const std::string& path, int error) {
  // ENOENT does not say which part of the path is missing, so the parent is examined. The error
  // comes in as a value because that check can overwrite errno.
  if (error == ENOENT) {
    setLastErrorForMissing(path);
  } else {
    setLastErrorFromErrno(error);
  }
}

// Upper-cases ASCII letters and leaves other characters alone, so names that differ in the case of
// an accented letter count as different.
char16_t fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Matches without recursion by remembering the latest star. For "a*c" against "abcc" the star
// first takes nothing, then "b"; the "c" then matches too early with one character left, so the
// star is widened to "bc" and the last "c" ends the match. Going back to the latest star is
// enough, because an earlier one can gain nothing by taking more.
bool globMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      // The star swallows one more character and the rest of the pattern is tried again from just
      // behind it.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Windows' reading of a pattern: "*.*" is every name, and "name.*" also matches "name" without extension.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*") return true;
  if (globMatch(pattern, name)) return true;
  // Drops the final ".*" and tries again, so "readme.*" finds "readme" as well as "readme.txt".
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         globMatch(pattern.substr(0, pattern.size() - 2), name);
}

// Orders names without regard to ASCII case and puts a prefix before the longer name. Names equal
// but for case fall back to the exact comparison, so "README" comes before "readme" and the result
// does not depend on the order in which the directory was read.
bool lessByName(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

struct FindEntry {
  std::u16string name;
  DWORD attributes;
  FILETIME created, accessed, written;
  uint64_t size;
};

// The state behind a search handle: all matches, collected before the handle exists, and the index
// of the one to hand out next. Files created or deleted later do not change the list.
struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::Find) {}
  std::vector<FindEntry> entries;
  size_t next = 0;
};

// The caller must pass a name shorter than MAX_PATH, as the copy includes the terminator and has
// no length check; FindFirstFileW filters longer names out. The size is split into halves:
// 5368709120 bytes gives high 1 and low 1073741824.
void fillFindData(const FindEntry& entry, LPWIN32_FIND_DATAW data) {
  std::memset(static_cast<void*>(data), 0, sizeof *data);
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = entry.created;
  data->ftLastAccessTime = entry.accessed;
  data->ftLastWriteTime = entry.written;
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  std::memcpy(data->cFileName, entry.name.c_str(), (entry.name.size() + 1) * sizeof(WCHAR));
}

// The kind is checked before the downcast because a handle of another object type would otherwise
// be read as a search. The returned shared pointer keeps the search alive even if another thread
// closes the handle meanwhile.
std::shared_ptr<FindObject> lookupFind(HANDLE handle) {
  std::shared_ptr<KernelObject> object = lookup(handle);
  if (!object || object->kind != ObjectKind::Find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<FindObject>(object);
}

bool isDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// The full form of a path: a drive path stays in Windows form, anything else becomes an absolute POSIX path.
// "." and ".." are resolved on the text; a trailing separator is kept.
bool fullPath(std::u16string_view path, std::u16string* out) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string prefix;
  char16_t separator;
  std::u16string_view rest;
  // Declared out here because `rest` and the parts are views into it and are still read when the
  // result is put together.
  std::u16string absolute;
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':') {
    prefix = std::u16string(path.substr(0, 2)) + u"\\";
    separator = u'\\';
    rest = path.substr(2);
  } else {
    separator = u'/';
    prefix = u"/";
    if (isSeparator(path[0])) {
      rest = path;
    } else {
      // With a null buffer getcwd allocates the string itself, hence the free once it has been
      // converted.
      char* cwd = getcwd(nullptr, 0);
      if (!cwd) {
        setLastErrorFromErrno(errno);
        return false;
      }
      absolute = toUtf16(cwd) + u"/" + std::u16string(path);
      std::free(cwd);
      rest = absolute;
    }
  }
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The bound is inclusive so that an empty rest or a trailing separator yields one last empty
  // part, which is skipped. After it `start` is one past the size and the loop ends.
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a" and
      // "/a/./b/../c" becomes "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string result = prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += separator;
    result += parts[i];
  }
  // With no parts left the prefix already ends in a separator, and adding one would double it.
  if (!parts.empty() && isSeparator(rest.back())) result += separator;
  *out = std::move(result);
  return true;
}

}  // namespace

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = posixPath(lpFileName);
  struct stat info;
  // stat follows symbolic links, so a link reports its target's attributes and a dangling link
  // counts as missing.
  if (stat(path.c_str(), &info) != 0) {
    failOn(path, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(info);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = posixPath(lpPathName);
  if (mkdir(path.c_str(), 0777) != 0) {
    // When mkdir reports ENOENT it is the parent that is missing, so the code is steered to
    // ERROR_PATH_NOT_FOUND instead of "file not found".
    setLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = posixPath(lpPathName);
  if (rmdir(path.c_str()) != 0) {
    // The general mapping would turn ENOTDIR into "path not found"; here it is reported as an
    // invalid directory name.
    if (errno == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      failOn(path, errno);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = posixPath(lpFileName);
  struct stat info;
  // lstat looks at the link itself, so a symbolic link to a folder is not refused and unlink
  // removes just the link.
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    failOn(path, errno);
    return FALSE;
  }
  return TRUE;
}

// Copies the contents in blocks, then the permissions and times. The source is opened first and
// compared with the target before anything is truncated; once the target is open, an error in
// reading, writing or closing removes it again.
BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string source = posixPath(lpExistingFileName);
  std::string target = posixPath(lpNewFileName);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failOn(source, errno);
    return FALSE;
  }
  struct stat sourceInfo;
  struct stat targetInfo;
  // Opening a directory read-only succeeds on POSIX, so folders have to be turned away here.
  if (fstat(in, &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (stat(target.c_str(), &targetInfo) == 0) {
    // Truncating the target would destroy the source first.
    if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
      close(in);
      SetLastError(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (S_ISDIR(targetInfo.st_mode)) {
      close(in);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // O_EXCL makes the existence test part of the open itself, so a file that appears after the stat
  // above still fails with EEXIST.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (bFailIfExists ? O_EXCL : O_TRUNC);
  int out = open(target.c_str(), flags, sourceInfo.st_mode & 07777);
  if (out < 0) {
    // errno is saved first because close may change it.
    int error = errno;
    close(in);
    if (error == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      setLastErrorFromErrno(error == ENOENT ? ENOTDIR : error);
    }
    return FALSE;
  }
  std::vector<char> buffer(1 << 16);
  int error = 0;
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    // write may take less than it was given. If it takes 40000 of 65536 bytes, the next round
    // writes the other 25536 from offset 40000. An interrupted call is repeated without moving on.
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = errno;
      } else {
        done += put;
      }
    }
    if (error) break;
  }
  if (!error) {
    // The mode given to open is reduced by the umask and ignored for a file that already existed,
    // so it is set again here. The times come last because each write would renew the modification
    // time.
    fchmod(out, sourceInfo.st_mode & 07777);
    timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    futimens(out, times);
  }
  // Some file systems report a failed write as late as close, so its result counts too. An earlier
  // error is kept, being the cause.
  if (close(out) != 0 && !error) error = errno;
  close(in);
  if (error) {
    // A half-written copy is not left behind.
    unlink(target.c_str());
    setLastErrorFromErrno(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  namespace fs = std::filesystem;
  const fs::path source = posixPath(lpExistingFileName);
  const fs::path target = posixPath(lpNewFileName);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link can be moved, and one at the target
  // counts as an existing name.
  if (!fs::exists(fs::symlink_status(source, error))) {
    failOn(source.string(), ENOENT);
    return FALSE;
  }
  // rename would replace an existing file; a move on Windows never does.
  if (fs::exists(fs::symlink_status(target, error))) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  fs::rename(source, target, error);
  // rename cannot cross file systems. The move then becomes a recursive copy that keeps links as
  // links, followed by removal of the source. If the copy fails, the partial target is removed and
  // the source stays.
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) {
      fs::remove_all(source, error);
    } else {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
  }
  if (error) {
    // The source was found above, so a missing entry at this point is taken as the target's folder
    // and reported as "path not found".
    if (error == std::errc::no_such_file_or_directory) {
      setLastErrorFromErrno(ENOTDIR);
    } else {
      setLastErrorFromErrno(error.value());
    }
    return FALSE;
  }
  return TRUE;
}

// Without the replace flag the work goes to MoveFileW, which refuses an existing target and can
// cross file systems. With the flag a single rename swaps the target in, and a move to another
// file system fails with ERROR_NOT_SAME_DEVICE.
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
    if (!MoveFileW(lpExistingFileName, lpNewFileName)) return FALSE;
  } else {
    if (!lpExistingFileName || !lpNewFileName) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::string source = posixPath(lpExistingFileName);
    const std::string target = posixPath(lpNewFileName);
    struct stat info;
    if (lstat(source.c_str(), &info) != 0) {
      failOn(source, errno);
      return FALSE;
    }
    // rename replaces an empty folder as well; Windows never replaces a folder.
    if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (rename(source.c_str(), target.c_str()) != 0) {
      if (errno == EXDEV) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
      } else {
        failOn(target, errno);
      }
      return FALSE;
    }
  }
  // Syncs the folder that holds the new name, so that the changed directory entry reaches the
  // disk. This runs after the move, so a FALSE from here does not mean that the file is still in
  // its old place.
  if (dwFlags & MOVEFILE_WRITE_THROUGH) {
    const std::string parent = std::filesystem::path(posixPath(lpNewFileName)).parent_path().string();
    const int handle = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = handle >= 0 && fsync(handle) == 0;
    // Taken before close, which could replace the errno of the failed open or fsync.
    const int error = errno;
    if (handle >= 0) close(handle);
    if (!synced) {
      setLastErrorFromErrno(error);
      return FALSE;
    }
  }
  return TRUE;
}

// Splits the path at its last slash into folder and pattern, collects the matching entries, sorts
// them and returns the first with a handle for the others. A name without wildcards takes the same
// route, so it is found whatever its ASCII case.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = posixPath(lpFileName);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::u16string pattern = toUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    setLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  while (dirent* entry = readdir(dir)) {
    std::u16string name = toUtf16(entry->d_name);
    if (name.size() >= MAX_PATH || !wildcardMatch(pattern, name)) continue;
    std::string full = folder + "/" + entry->d_name;
    struct stat info;
    // The second try with lstat lets a dangling link appear with its own data. An entry that fails
    // both, perhaps deleted since it was read, is left out.
    if (stat(full.c_str(), &info) != 0 && lstat(full.c_str(), &info) != 0) continue;
    FindEntry found;
    found.name = std::move(name);
    found.attributes = attributesOf(info);
    // POSIX stat has no creation time, so the time of the last status change fills that field.
    found.created = fileTime(info.st_ctim);
    found.accessed = fileTime(info.st_atim);
    found.written = fileTime(info.st_mtim);
    found.size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    find->entries.push_back(std::move(found));
  }
  closedir(dir);
  // No handle is made for an empty result, which also guarantees that entries[0] exists below.
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(find->entries.begin(), find->entries.end(),
            [](const FindEntry& a, const FindEntry& b) { return lessByName(a.name, b.name); });
  fillFindData(find->entries[0], lpFindFileData);
  // The first entry has already been handed out, so FindNextFileW goes on with the second.
  find->next = 1;
  std::lock_guard<std::mutex> guard(dispatcherLock());
  return insertHandleLocked(std::move(find));
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  std::shared_ptr<FindObject> find = lookupFind(hFindFile);
  if (!find) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lock covers both the test and the increment of `next`, so two threads sharing a handle do
  // not receive the same entry.
  std::lock_guard<std::mutex> guard(dispatcherLock());
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fillFindData(find->entries[find->next++], lpFindFileData);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  // Declared before the guard so that it is destroyed after it: if this was the last reference,
  // the search object is freed once the lock has been released.
  std::shared_ptr<KernelObject> released;
  std::lock_guard<std::mutex> guard(dispatcherLock());
  released = removeHandleLocked(hFindFile, ObjectKind::Find);
  return released ? TRUE : FALSE;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    setLastErrorFromErrno(errno);
    return 0;
  }
  std::u16string wide = toUtf16(cwd);
  std::free(cwd);
  return copyOut(wide, lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // chdir changes the directory of the whole process, so relative paths used on other threads are
  // affected as well.
  std::string path = posixPath(lpPathName);
  if (chdir(path.c_str()) != 0) {
    if (errno == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      failOn(path, errno);
    }
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string full;
  if (!fullPath(lpFileName, &full)) return 0;
  DWORD result = copyOut(full, lpBuffer, nBufferLength);
  // A result below the buffer length means that the text fitted. The file part then points into
  // the caller's buffer, or is null when the path ends in a separator and has no last name.
  if (lpFilePart && result < nBufferLength) {
    size_t last = full.find_last_of(u"\\/");
    *lpFilePart = last == std::u16string::npos || last + 1 == full.size() ? nullptr : lpBuffer + last + 1;
  }
  return result;
}

// A null or empty path stands for the current directory. Without a buffer the result is allocated
// with malloc and belongs to the caller; otherwise maxLength must cover the terminator, so "/tmp"
// needs 5. Errors are reported through errno.
WCHAR* _wfullpath(WCHAR* absPath, const WCHAR* relPath, size_t maxLength) {
  std::u16string full;
  if (!fullPath(relPath && *relPath ? relPath : u".", &full)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!absPath) {
    absPath = static_cast<WCHAR*>(std::malloc((full.size() + 1) * sizeof(WCHAR)));
    if (!absPath) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (full.size() + 1 > maxLength) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(absPath, full.c_str(), (full.size() + 1) * sizeof(WCHAR));
  return absPath;
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  if (!filename || !mode) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string posixMode;
  // Keeps the letters that fopen understands and stops at a comma, so "rt, ccs=UTF-8" becomes "r".
  // The text flag has no counterpart and is dropped.
  for (const WCHAR* m = mode; *m && *m != u','; ++m) {
    if (*m == u'r' || *m == u'w' || *m == u'a' || *m == u'+' || *m == u'b' || *m == u'x') {
      posixMode += static_cast<char>(*m);
    }
  }
  if (posixMode.empty() || (posixMode[0] != 'r' && posixMode[0] != 'w' && posixMode[0] != 'a')) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // In glibc "e" sets close-on-exec, so child programs do not inherit the file.
  posixMode += 'e';
  std::string path = posixPath(filename);
  FILE* file = std::fopen(path.c_str(), posixMode.c_str());
  if (!file) {
    failOn(path, errno);
    return nullptr;
  }
  // Windows refuses to open a folder as a file.
  struct stat info;
  // fopen can open a folder for reading on POSIX, so the check is made on the open file.
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

int _wstat64(const WCHAR* path, struct _stat64* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  std::string posix = posixPath(path);
  struct stat info;
  if (stat(posix.c_str(), &info) != 0) {
    // failOn may call stat again, so errno is saved and put back for the caller.
    int error = errno;
    failOn(posix, error);
    errno = error;
    return -1;
  }
  std::memset(buffer, 0, sizeof *buffer);
  unsigned short type = S_ISDIR(info.st_mode) ? _S_IFDIR : S_ISCHR(info.st_mode) ? _S_IFCHR : _S_IFREG;
  // Permissions are built from the owner's bits and repeated for group and others. Everything
  // counts as readable: an owner-writable file without the execute bit gets 0666, a read-only one
  // 0444.
  unsigned short access = 0444;
  if (info.st_mode & S_IWUSR) access |= 0222;
  if (S_ISDIR(info.st_mode) || (info.st_mode & S_IXUSR)) access |= 0111;
  buffer->st_dev = static_cast<unsigned int>(info.st_dev);
  buffer->st_ino = static_cast<unsigned short>(info.st_ino);
  buffer->st_mode = static_cast<unsigned short>(type | access);
  buffer->st_nlink = static_cast<short>(info.st_nlink);
  buffer->st_rdev = static_cast<unsigned int>(info.st_dev);
  buffer->st_size = static_cast<int64_t>(info.st_size);
  buffer->st_atime = static_cast<int64_t>(info.st_atim.tv_sec);
  buffer->st_mtime = static_cast<int64_t>(info.st_mtim.tv_sec);
  buffer->st_ctime = static_cast<int64_t>(info.st_ctim.tv_sec);
  return 0;
}

namespace {

// Copies a part into a caller's buffer; false when it does not fit.
bool putPart(std::u16string_view part, WCHAR* buffer, size_t size) {
  // A null buffer means that the caller does not want this part, which counts as success.
  if (!buffer) return true;
  if (part.size() + 1 > size) return false;
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!part.empty()) std::memcpy(buffer, part.data(), part.size() * sizeof(WCHAR));
  buffer[part.size()] = 0;
  return true;
}

}  // namespace

// Cuts the path into four views and copies out those asked for. "C:\dir\a.tar.gz" gives "C:",
// "\dir\", "a.tar" and ".gz"; joined again, the parts give the original text.
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveNumberOfElements, WCHAR* dir,
                      size_t dirNumberOfElements, WCHAR* fname, size_t nameNumberOfElements, WCHAR* ext,
                      size_t extNumberOfElements) {
  // A buffer and its size must be given together or left out together. This also ensures that each
  // buffer present has room for the single terminator written on failure.
  auto badPair = [](const WCHAR* buffer, size_t size) { return (buffer == nullptr) != (size == 0); };
  if (!path || badPair(drive, driveNumberOfElements) || badPair(dir, dirNumberOfElements) ||
      badPair(fname, nameNumberOfElements) || badPair(ext, extNumberOfElements)) {
    errno = EINVAL;
    return EINVAL;
  }
  std::u16string_view rest(path);
  std::u16string_view drivePart;
  if (rest.size() >= 2 && rest[1] == u':') {
    drivePart = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  size_t lastSeparator = rest.find_last_of(u"\\/");
  std::u16string_view dirPart =
      lastSeparator == std::u16string_view::npos ? std::u16string_view() : rest.substr(0, lastSeparator + 1);
  std::u16string_view file = rest.substr(dirPart.size());
  // The dot is looked for behind the last separator, so a dot in a folder name does not start an
  // extension. ".profile" has an empty name and is all extension.
  size_t dot = file.find_last_of(u'.');
  std::u16string_view namePart = dot == std::u16string_view::npos ? file : file.substr(0, dot);
  std::u16string_view extPart = dot == std::u16string_view::npos ? std::u16string_view() : file.substr(dot);
  if (!putPart(drivePart, drive, driveNumberOfElements) || !putPart(dirPart, dir, dirNumberOfElements) ||
      !putPart(namePart, fname, nameNumberOfElements) || !putPart(extPart, ext, extNumberOfElements)) {
    // One part that does not fit empties all the buffers, so the caller cannot mistake a partial
    // split for a complete one.
    for (WCHAR* buffer : {drive, dir, fname, ext}) {
      if (buffer) buffer[0] = 0;
    }
    errno = ERANGE;
    return ERANGE;
  }
  return 0;
}

// Joins the parts and supplies missing punctuation: "C", "\tmp", "a" and "txt" give
// "C:\tmp\a.txt". Null or empty parts are skipped together with their punctuation.
errno_t _wmakepath_s(WCHAR* path, size_t sizeInWords, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext) {
  if (!path || sizeInWords == 0) {
    errno = EINVAL;
    return EINVAL;
  }
  std::u16string result;
  if (drive && *drive) {
    // Just the first character is used, so "C" and "C:" give the same drive.
    result += drive[0];
    result += u':';
  }
  if (dir && *dir) {
    result += dir;
    if (!isSeparator(result.back())) result += u'\\';
  }
  if (fname) result += fname;
  if (ext && *ext) {
    if (ext[0] != u'.') result += u'.';
    result += ext;
  }
  if (!putPart(result, path, sizeInWords)) {
    // The size was checked to be at least 1, so there is room for the terminator that leaves an
    // empty string behind.
    path[0] = 0;
    errno = ERANGE;
    return ERANGE;
  }
  return 0;
}
