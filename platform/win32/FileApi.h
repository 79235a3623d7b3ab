// Files and folders through the wide-character calls. Paths are UTF-16 here and UTF-8 at the POSIX boundary.
//
// Path mapping: "\" becomes "/". A drive prefix "X:" maps to a folder under the drive root (the environment
// variable KYX_DRIVE_ROOT, or Win32Test::setDriveRoot, default "/tmp/kyx-drives"): the system drive (named by
// the environment variable SystemDrive, default "C:") is the drive root itself, any other drive X is the
// folder "X" inside it; the root is created on first use, as a Windows drive always exists. Paths without a
// drive (relative, or absolute POSIX paths) pass through. GetFullPathNameW keeps a drive path in Windows form
// and gives other paths in POSIX form; GetCurrentDirectoryW answers the POSIX form.
//
// Left out: case-insensitive names (names must match in case, except FindFirstFileW patterns, which match
// case- insensitively as on Windows), 8.3 names, sharing modes, text-mode translation and encodings in
// _wfopen (the "t" and "ccs=" parts of a mode are dropped), attributes other than directory, read-only and
// normal, and creation times (the status-change time stands in). Errors are reported with SetLastError (and
// errno for the C run-time calls), mapped from errno.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include "platform/win32/WinTypes.h"

// glibc spells these as macros over the timespec fields; the Windows structure below has plain fields.
#undef st_atime
#undef st_mtime
#undef st_ctime

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
// Copies contents, permission bits and the last write time. With bFailIfExists an existing target fails with
// ERROR_FILE_EXISTS; a target that is the source itself fails with ERROR_SHARING_VIOLATION and stays intact.
BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Renames a file or folder, also across folders; an existing target fails with ERROR_ALREADY_EXISTS and stays
// intact. A move across file systems copies and then deletes the source.
BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Without MOVEFILE_REPLACE_EXISTING as MoveFileW. With it, an existing file at the target is replaced in one
// step (a reader opening the target finds the old file or the new one, never neither); a folder at the target
// fails. Both names must lie on one file system (ERROR_NOT_SAME_DEVICE; MOVEFILE_COPY_ALLOWED is left out).
// MOVEFILE_WRITE_THROUGH returns only once the change of name is on disk.
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);

// The last path component may hold '*' and '?' ("*.*" matches every name, as on Windows). Entries come sorted
// by name, "." and ".." included where the folder has them. No match: ERROR_FILE_NOT_FOUND; missing folder:
// ERROR_PATH_NOT_FOUND. The handle is closed with FindClose, not CloseHandle.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName);
// Lexical: "." and ".." are resolved on the text, links are not followed.
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// C run time. struct _stat64 as on Windows (times are seconds since 1970).
struct _stat64 {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  int64_t st_size;
  int64_t st_atime;
  int64_t st_mtime;
  int64_t st_ctime;
};
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
int _wstat64(const WCHAR* path, struct _stat64* buffer);
// Returns absPath (or a malloc'd buffer when absPath is null), null when it does not fit.
WCHAR* _wfullpath(WCHAR* absPath, const WCHAR* relPath, size_t maxLength);

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256
// Both separators split; a drive is "X:" at the start. Null buffers with size 0 skip a part. Returns 0,
// EINVAL on bad arguments, or ERANGE when a part does not fit (all parts are then emptied, as the run time
// does).
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveNumberOfElements, WCHAR* dir,
                      size_t dirNumberOfElements, WCHAR* fname, size_t nameNumberOfElements, WCHAR* ext,
                      size_t extNumberOfElements);
errno_t _wmakepath_s(WCHAR* path, size_t sizeInWords, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext);

#define GetFileAttributes GetFileAttributesW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define DeleteFile DeleteFileW
#define CopyFile CopyFileW
#define MoveFile MoveFileW
#define MoveFileEx MoveFileExW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define GetCurrentDirectory GetCurrentDirectoryW
#define SetCurrentDirectory SetCurrentDirectoryW
#define GetFullPathName GetFullPathNameW
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;
