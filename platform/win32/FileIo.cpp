/*
 * Implements synchronous Windows-style file handles on top of POSIX descriptors. CreateFileW turns
 * access and disposition into open flags, wraps the descriptor in a FileObject and puts it in the
 * shared handle table. The other calls find that object again through fileFor, which also checks
 * the access recorded at creation, and then make the matching system call. Each call holds a
 * shared pointer while it works, so the descriptor stays open until the call returns. Failures are
 * reported through SetLastError, with errno mapped to a Windows code.
 */
#include "platform/win32/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// Owns the descriptor: it is closed when the last shared pointer goes, which also drops a flock
// held through it.
struct FileObject : KernelObject {
  FileObject(int fd, DWORD access) : KernelObject(ObjectKind::File), fd(fd), access(access) {}
  ~FileObject() override { close(fd); }

  const int fd;
  // The access asked for at creation, which may be narrower than the mode the descriptor was
  // opened with.
  const DWORD access;
  // Whether the handle holds its file lock (LockFileEx); duplicates share it, as they share the open file.
  std::mutex lockGuard;
  // Guarded by lockGuard.
  bool locked = false;
};

bool canRead(DWORD access) {
  return (access & (GENERIC_READ | GENERIC_ALL)) != 0;
}

bool canWrite(DWORD access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
}

// The kind check is what makes the static cast valid, since the handle table also holds objects of
// other kinds.
std::shared_ptr<FileObject> lookupFile(HANDLE handle) {
  std::shared_ptr<KernelObject> object = lookup(handle);
  if (!object || object->kind != ObjectKind::File) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<FileObject>(object);
}

// The file of a read, write or size call; fails the Windows way when the handle is not a file or the access
// it was opened with does not allow the call.
std::shared_ptr<FileObject> fileFor(HANDLE handle, bool needsRead, bool needsWrite) {
  // With neither need set, a handle opened with no access rights at all still passes, which the
  // seek, size and lock calls rely on.
  std::shared_ptr<FileObject> file = lookupFile(handle);
  if (!file) return nullptr;
  if ((needsRead && !canRead(file->access)) || (needsWrite && !canWrite(file->access))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool reading = canRead(dwDesiredAccess);
  const bool writing = canWrite(dwDesiredAccess);
  // Without close-on-exec a program started by this process would inherit the descriptor and could
  // keep the file lock alive after the handle is closed.
  int flags = O_CLOEXEC;
  bool truncates = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      // O_EXCL makes the existence test and the creation one step; the resulting EEXIST becomes
      // ERROR_FILE_EXISTS below.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;
      truncates = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!writing) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      truncates = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Truncation is a write even for a handle that is only read afterwards, as on Windows.
  if (writing && !reading && !truncates) {
    flags |= O_WRONLY;
  } else if (writing || truncates) {
    // GENERIC_WRITE with CREATE_ALWAYS also lands here and opens O_RDWR, yet ReadFile still
    // refuses the handle because the recorded access lacks reading.
    flags |= O_RDWR;
  } else {
    flags |= O_RDONLY;
  }
  if (truncates) flags |= O_TRUNC;
  if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

  const std::string path = posixPath(std::u16string_view(lpFileName, wideLength(lpFileName)));
  struct stat before;
  // Looked up before the open, because a successful open with O_CREAT does not tell whether the
  // file was already there. The folder test is needed too, as POSIX lets a folder be opened for
  // reading.
  const bool existed = stat(path.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // ENOENT alone does not tell a missing file from a missing parent folder, so the path goes
    // along to choose the error.
    if (error == ENOENT) {
      setLastErrorForMissing(path);
    } else if (error == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      setLastErrorFromErrno(error);
    }
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto file = std::make_shared<FileObject>(fd, dwDesiredAccess);
  HANDLE handle;
  {
    // insertHandleLocked expects the dispatcher lock to be held by its caller.
    std::lock_guard<std::mutex> guard(dispatcherLock());
    handle = insertHandleLocked(std::move(file));
  }
  const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  // Set on success too, and last, so that a caller can tell an opened file from a created one:
  // OPEN_ALWAYS gives ERROR_ALREADY_EXISTS for the first and ERROR_SUCCESS for the second.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  // Zeroed before any check, so a call that fails early reports 0 bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (lpOverlapped || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, true, false);
  if (!file) return FALSE;
  char* to = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  // One read may return less than asked, so the loop goes on until the count is met or the file
  // ends. With 100 bytes asked and 40 left, the first read gives 40, the second 0, and the call
  // succeeds with 40. After an error the bytes already moved are still reported.
  while (total < nNumberOfBytesToRead) {
    const ssize_t got = read(file->fd, to + total, nNumberOfBytesToRead - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno(errno);
      *lpNumberOfBytesRead = total;
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  *lpNumberOfBytesRead = total;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped || !lpNumberOfBytesWritten || (!lpBuffer && nNumberOfBytesToWrite > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, false, true);
  if (!file) return FALSE;
  const char* from = static_cast<const char*>(lpBuffer);
  DWORD total = 0;
  // Repeats after a short write, continuing behind the bytes already taken; on an error the count
  // tells how much was written before it.
  while (total < nNumberOfBytesToWrite) {
    const ssize_t put = write(file->fd, from + total, nNumberOfBytesToWrite - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno(errno);
      *lpNumberOfBytesWritten = total;
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  *lpNumberOfBytesWritten = total;
  return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
  int whence;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, false, false);
  if (!file) return FALSE;
  // The distance is signed: -10 from FILE_END in a 100-byte file gives position 90. A position
  // past the end is accepted and does not by itself grow the file.
  const off_t position = lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (position < 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, false, false);
  if (!file) return FALSE;
  struct stat info;
  // Asks the descriptor instead of seeking to the end, so the shared file position is left alone.
  if (fstat(file->fd, &info) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file = fileFor(hFile, false, true);
  if (!file) return FALSE;
  if (fsync(file->fd) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = fileFor(hFile, false, true);
  if (!file) return FALSE;
  const off_t position = lseek(file->fd, 0, SEEK_CUR);
  // The position itself does not move. At position 100 a 40-byte file grows to 100 bytes, the new
  // part reading as zeros; at position 10 it is cut to 10.
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD, DWORD, LPOVERLAPPED lpOverlapped) {
  if (!lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, false, false);
  if (!file) return FALSE;
  const bool waits = (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) == 0;
  const int operation = ((dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) | (waits ? 0 : LOCK_NB);
  std::unique_lock<std::mutex> guard(file->lockGuard);
  // The flag is needed because flock on a file already locked through the same open file would
  // convert the lock instead of refusing it.
  if (file->locked) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  // A waiting lock must not hold the guard, or an unlock through a duplicate could never get in.
  if (waits) guard.unlock();
  int result;
  do {
    // In the non-waiting case the guard stays held across this call, which cannot block then
    // because of LOCK_NB.
    result = flock(file->fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // EWOULDBLOCK comes only with LOCK_NB, when another open file holds a conflicting lock.
    SetLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : errorFromErrno(errno));
    return FALSE;
  }
  if (waits) guard.lock();
  file->locked = true;
  return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD, DWORD, DWORD, LPOVERLAPPED lpOverlapped) {
  if (!lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = fileFor(hFile, false, false);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> guard(file->lockGuard);
  // flock would accept unlocking a file that is not locked, so ERROR_NOT_LOCKED has to come from
  // the flag.
  if (!file->locked) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (flock(file->fd, LOCK_UN) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  // Cleared only after flock succeeded, so a failed unlock leaves the handle marked as locked.
  file->locked = false;
  return TRUE;
}
