// Threads and thread-local storage.
//
// Thread ids are small numbers handed out per thread (multiples of 4, as on Windows), not Linux tids. A
// thread handle becomes signalled when the thread ends; GetExitCodeThread answers STILL_ACTIVE until then.
// Threads not started here (the main thread, std::thread) get an id and a thread object on first use.
//
// Left out and why:
// - Priorities and priority boost are recorded and answered back, never applied (Linux needs privileges
//   to raise them, and lowering them would be one-way).
// - TerminateThread cannot stop a thread safely here. It marks the thread abandoned: its handle becomes
//   signalled with the given exit code, the thread is left running detached (its later end changes
//   nothing), a debugger message reports it, and the call returns FALSE with ERROR_NOT_SUPPORTED.
// - SuspendThread, ExitThread and _endthread(ex) are not provided; ResumeThread only releases a thread
//   created with CREATE_SUSPENDED.
// - _beginthread's handle is closed when the thread ends, as on Windows: do not wait on it.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/WinTypes.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_BASE_PRIORITY_LOWRT 15
#define THREAD_BASE_PRIORITY_MAX 2
#define THREAD_BASE_PRIORITY_MIN (-2)
#define THREAD_BASE_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST THREAD_BASE_PRIORITY_MIN
#define THREAD_PRIORITY_BELOW_NORMAL (THREAD_PRIORITY_LOWEST + 1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_HIGHEST THREAD_BASE_PRIORITY_MAX
#define THREAD_PRIORITY_ABOVE_NORMAL (THREAD_PRIORITY_HIGHEST - 1)
#define THREAD_PRIORITY_TIME_CRITICAL THREAD_BASE_PRIORITY_LOWRT
#define THREAD_PRIORITY_IDLE THREAD_BASE_PRIORITY_IDLE
#define THREAD_PRIORITY_ERROR_RETURN (MAXLONG)

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
// The C run time's thread starts. _beginthread returns (uintptr_t)-1 on failure and its handle closes itself
// when the thread ends; _beginthreadex returns 0 on failure and its handle must be closed by the caller.
uintptr_t _beginthread(void(__cdecl* start_address)(void*), unsigned stack_size, void* arglist);
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr);

HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetThreadId(HANDLE Thread);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI ResumeThread(HANDLE hThread);
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);
BOOL WINAPI SetThreadPriorityBoost(HANDLE hThread, BOOL bDisablePriorityBoost);
BOOL WINAPI GetThreadPriorityBoost(HANDLE hThread, PBOOL pDisablePriorityBoost);

// Names the Linux thread too (pthread_setname_np, first 15 UTF-8 bytes); the full text is kept for
// GetThreadDescription, which returns a LocalAlloc'd copy.
HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);
HRESULT WINAPI GetThreadDescription(HANDLE hThread, PWSTR* ppszThreadDescription);

void WINAPI Sleep(DWORD dwMilliseconds);
BOOL WINAPI SwitchToThread();

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
#define TLS_MINIMUM_AVAILABLE 64

// 1088 slots as on Windows. A slot reads as null in every thread after TlsAlloc, also when it was used
// before.
DWORD WINAPI TlsAlloc();
BOOL WINAPI TlsFree(DWORD dwTlsIndex);
LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
