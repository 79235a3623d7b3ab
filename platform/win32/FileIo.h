// File handles: CreateFileW and the synchronous calls on its handles.
//
// A file handle lives in the same handle table as the kernel objects and is closed with CloseHandle; a wait
// on it is satisfied at once, as on a handle with no I/O pending. DuplicateHandle shares the file position,
// as duplicates of one open file do on Windows.
//
// Left out: overlapped I/O (lpOverlapped must be null), template files, attributes given at creation, sharing
// modes (the share argument is accepted and ignored: every open succeeds as far as sharing goes), and the
// distinct error of a move before the start of a file (ERROR_NEGATIVE_SEEK on Windows,
// ERROR_INVALID_PARAMETER here). FILE_FLAG_WRITE_THROUGH makes every write synchronous with the disk;
// FILE_FLAG_SEQUENTIAL_SCAN is passed to the system as a read-ahead hint. Reads and writes move all the bytes
// asked for unless the end of the file is reached or the system reports an error.
//
// File locks (LockFileEx, UnlockFileEx) are whole-file locks of the system (flock): the range and the offset
// in the OVERLAPPED record are accepted and ignored, so any range locks the whole file. They are advisory:
// they keep out other lockers (other handles of this process included, as on Windows), not reads or writes.
// A handle holds one lock at a time; locking it again fails with ERROR_LOCK_VIOLATION (Windows stacks shared
// locks of one handle). Closing the last handle of an open file releases its lock.
#pragma once

#include "platform/win32/FileApi.h"
#include "platform/win32/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002

// Only the file locks read it (Offset and OffsetHigh, ignored there); every other call takes null.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed and leave
// ERROR_ALREADY_EXISTS as the last error (ERROR_SUCCESS otherwise); CREATE_NEW on an existing file fails with
// ERROR_FILE_EXISTS. A folder cannot be opened (ERROR_ACCESS_DENIED).
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reading at the end of the file succeeds with 0 bytes. Reading needs GENERIC_READ, writing, flushing and
// SetEndOfFile need GENERIC_WRITE (ERROR_ACCESS_DENIED otherwise).
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
// Cuts or extends the file at the current position.
BOOL WINAPI SetEndOfFile(HANDLE hFile);
// Shared, or exclusive with LOCKFILE_EXCLUSIVE_LOCK. A lock held elsewhere fails at once with
// ERROR_LOCK_VIOLATION under LOCKFILE_FAIL_IMMEDIATELY, else the call waits for it. lpOverlapped must not be
// null (ERROR_INVALID_PARAMETER), as on Windows.
BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
// ERROR_NOT_LOCKED when the handle holds no lock.
BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);

#define CreateFile CreateFileW
