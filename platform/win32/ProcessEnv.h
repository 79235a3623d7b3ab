// Environment variables: the process environment itself, so getenv/setenv see the same values (narrow values
// are UTF-8). As with setenv, changing the environment while another thread reads it is not safe.
#pragma once

#include <cstdlib>

#include "platform/win32/WinTypes.h"

// Returns the length without the terminator, or the size needed with it when the buffer is too small;
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A null value removes the variable.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);

#define GetEnvironmentVariable GetEnvironmentVariableW
#define SetEnvironmentVariable SetEnvironmentVariableW
