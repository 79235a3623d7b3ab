// Modules over dlopen.
//
// "kernel32.dll" and "ntdll.dll" (any case, with or without ".dll") are built in: GetModuleHandle and
// LoadLibrary answer a fixed handle for them, and GetProcAddress serves the topology functions of Topology.h
// and other kernel32 exports of this layer, and RtlGetVersion from ntdll (a test can hide exports to play an
// older system: Win32Test::hideKernelExport). GetModuleHandleW(nullptr) is the executable. Other names:
// "x.dll" is looked for as "libx.so" (then "x.so") beside the module that contains this layer (the plug-in or
// the executable), then beside the executable, then through the dynamic loader's own search. A name with a
// folder keeps its folder (mapped as file paths are, FileApi.h). Load flags are accepted and ignored.
// Failures: ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND. Left out: resources, DllMain notifications, lookups by
// ordinal.
//
// GetModuleHandleExW answers the module containing an address (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) or a
// loaded module by name; it takes a reference unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given. The
// pin flag is accepted and ignored.
#pragma once

#include "platform/win32/WinTypes.h"

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The DLL search directory: a name without folder is looked for there after the module's and the
// executable's folders. Null or "" clears it. GetDllDirectoryW answers the length without the terminator
// (0 while none is set); with a buffer too small, the length needed with the terminator.
BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName);
DWORD WINAPI GetDllDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// The POSIX path of the module's file; nullptr is the executable.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleFileName GetModuleFileNameW
#define SetDllDirectory SetDllDirectoryW
#define GetDllDirectory GetDllDirectoryW
