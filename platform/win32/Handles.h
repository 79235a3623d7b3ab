// Handles of kernel objects. Every waitable object (event, mutex, semaphore, thread) lives behind a HANDLE
// taken from one process-wide table; CloseHandle drops one handle, the object lives while a handle or a wait
// holds it. Handles are never inherited and DuplicateHandle works within this process only (both process
// handles must be GetCurrentProcess()). Pseudo-handles: GetCurrentProcess() is (HANDLE)-1, GetCurrentThread()
// is (HANDLE)-2, as on Windows; DuplicateHandle of GetCurrentThread() gives a real, waitable handle of the
// calling thread.
#pragma once

#include "platform/win32/WinTypes.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1)
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define EVENT_MODIFY_STATE 0x0002

BOOL WINAPI CloseHandle(HANDLE hObject);
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                            DWORD dwOptions);
HANDLE WINAPI GetCurrentProcess();
// Process ids are Linux process ids.
DWORD WINAPI GetCurrentProcessId();

// Other processes, for asking whether they still run. OpenProcess gives a handle of the process with that id
// while Linux knows it (a process that has ended but was not waited for yet counts, as an ended process whose
// handle is still open does on Windows); NULL with ERROR_INVALID_PARAMETER for id 0 or an unknown id. The
// handle is tied to that process, not to the id: once the process has ended its id may be taken by a new
// one, and the handle still answers for the old. GetExitCodeProcess answers STILL_ACTIVE while the process
// runs (always for GetCurrentProcess() and the own id).
//
// Left out: access rights are not checked (any process may be asked about), a process handle cannot be waited
// on (the waits fail with ERROR_INVALID_HANDLE), and the exit code of an ended process is not known here
// (Linux gives it only to the parent that waits for it): it answers 1.
#define STILL_ACTIVE 259L
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
