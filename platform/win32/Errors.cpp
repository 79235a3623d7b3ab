/*
 * Keeps the calling thread's last-error code, turns codes into their English system texts and
 * translates POSIX errno values into Windows codes. Both FormatMessage variants take the same
 * path: messageText checks flags and language and finds the text, then deliver copies it into the
 * caller's buffer or into a block from LocalAlloc, which the receiver gives back through
 * LocalFree. The step that fails sets the last error itself, so the outer function just returns 0.
 * The errno helpers at the end store their result through the same SetLastError.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32/Internal.h"
#include "platform/win32/LocalMemory.h"
#include "platform/win32/WinError.h"

namespace {

// One value per thread, so a failure on one thread cannot overwrite the code another thread is
// about to read. Success does not reset it: the value is meaningful just after a call that
// reported failure.
thread_local DWORD lastError = ERROR_SUCCESS;

struct SystemText {
  DWORD code;
  const char16_t* text;
};

// The US-English system texts of the codes this system meets, with the line end the system gives them.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, u"Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, u"The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_INVALID_DRIVE, u"The system cannot find the drive specified.\r\n"},
    {ERROR_NO_MORE_FILES, u"There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, u"The media is write protected.\r\n"},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_HANDLE_EOF, u"Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, u"The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long.\r\n"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found.\r\n"},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid.\r\n"},
    {ERROR_BUSY, u"The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, u"The system could not find the environment option that was entered.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, u"No more data is available.\r\n"},
    {ERROR_DIRECTORY, u"The directory name is invalid.\r\n"},
    {ERROR_NOT_OWNER, u"Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_TOO_MANY_POSTS, u"Too many posts were made to a semaphore.\r\n"},
    {ERROR_NOACCESS, u"Invalid access to memory location.\r\n"},
    {ERROR_INVALID_FLAGS, u"Invalid flags.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {ERROR_CLIPBOARD_NOT_OPEN, u"Thread does not have a clipboard open.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES,
     u"Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired.\r\n"},
};

// Linear search in which the first entry with the code wins. Null means the table has no text,
// which messageText reports as ERROR_MR_MID_NOT_FOUND. The result points to a string literal, so
// nobody frees it.
const char16_t* systemText(DWORD code) {
  for (const SystemText& entry : kSystemTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

// The table holds one language, so 0 (no preference) and the two default ids are answered with the
// US English texts. Another id is refused rather than answered in the wrong language.
bool servedLanguage(DWORD language) {
  return language == 0 || language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT ||
         language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// The text for a FormatMessage call, or null with the last error set.
const char16_t* messageText(DWORD flags, DWORD messageId, DWORD languageId) {
  // The built-in table is the one source served. The system flag must be set, and a request that
  // adds a string or module source is refused even though the system flag is there too.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!servedLanguage(languageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  const char16_t* text = systemText(messageId);
  if (!text) SetLastError(ERROR_MR_MID_NOT_FOUND);
  return text;
}

// Places `length` units (plus a terminator) either in a LocalAlloc'd buffer or in the caller's.
template <typename Char>
DWORD deliver(DWORD flags, const Char* text, size_t length, Char* buffer, DWORD size) {
  // With this flag `buffer` is really the address of the caller's pointer, cast to Char*, and
  // `size` is the least number of units to allocate instead of a capacity.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The terminator is counted in: a 20-unit text gets 21 units when size is 0, and 64 when size
    // is 64.
    size_t room = length + 1 > size ? length + 1 : size;
    auto* out = static_cast<Char*>(LocalAlloc(LMEM_FIXED, room * sizeof(Char)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(out, text, length * sizeof(Char));
    out[length] = 0;
    *reinterpret_cast<Char**>(buffer) = out;
    return static_cast<DWORD>(length);
  }
  // Here `size` is the capacity in units, terminator included, so a 20-unit text needs 21. A
  // smaller buffer is left untouched instead of receiving a cut text.
  if (!buffer || length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length * sizeof(Char));
  buffer[length] = 0;
  // The count leaves out the terminator. Since 0 also stands for failure, a text added to the
  // table must not be empty.
  return static_cast<DWORD>(length);
}

}  // namespace

DWORD WINAPI GetLastError() {
  return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
  lastError = dwErrCode;
}

// The unnamed source and argument parameters are ignored, so inserts such as %1 in a text would
// come out as they stand.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list*) {
  const char16_t* text = messageText(dwFlags, dwMessageId, dwLanguageId);
  if (!text) return 0;
  return deliver(dwFlags, text, Win32Platform::wideLength(text), lpBuffer, nSize);
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list*) {
  const char16_t* text = messageText(dwFlags, dwMessageId, dwLanguageId);
  if (!text) return 0;
  // The narrow text is UTF-8, so the size and the returned count are in bytes. The string has to
  // live until deliver has copied from it.
  std::string narrow = Win32Platform::toUtf8(text);
  return deliver(dwFlags, narrow.c_str(), narrow.size(), lpBuffer, nSize);
}

// A request for 0 bytes still allocates one, because malloc(0) may return null and would then look
// like a lack of memory. The handle is the plain pointer, and flags other than LMEM_ZEROINIT have
// no effect.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* memory =
      (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

// Null is the success answer of LocalFree, and a null handle is harmless because free ignores it.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

namespace Win32Platform {

// Works from the number alone, so ENOENT becomes "file not found" even when a folder on the way is
// missing. Callers that hold the path use setLastErrorForMissing to tell the two apart.
DWORD errorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, and ENOTSUP the same as EOPNOTSUPP below;
    // adding them as further cases would not compile.
    case EAGAIN:
      return ERROR_NO_SYSTEM_RESOURCES;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EILSEQ:
      return ERROR_NO_UNICODE_TRANSLATION;
    case EFAULT:
      return ERROR_NOACCESS;
    // An unlisted errno still has to read as a failure, so it must not fall through to
    // ERROR_SUCCESS.
    default:
      return ERROR_GEN_FAILURE;
  }
}

void setLastErrorFromErrno(int error) {
  SetLastError(errorFromErrno(error));
}

// Decides between a missing file and a missing folder by looking at the parent. For "/a/b/c.txt"
// it tests "/a/b": if that is no directory the answer is ERROR_PATH_NOT_FOUND, otherwise
// ERROR_FILE_NOT_FOUND. The stat call may change errno, so callers that need it must save it
// first.
void setLastErrorForMissing(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "c.txt" and "/c.txt" skip the test, since the current directory or the root is their parent.
  if (slash != std::string::npos && slash > 0) {
    struct stat info;
    std::string parent = path.substr(0, slash);
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
}

}  // namespace Win32Platform
