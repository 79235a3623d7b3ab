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
DWORD WINAPI GetCurrentProcessId();
