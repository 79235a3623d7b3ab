// The shell's open command. Nothing is launched: every call is recorded (Win32Test::shellLaunches) and
// answers success, as the platform's stand-in never runs other programs.
// What it leaves out: the verbs' meanings, file associations and the SHELLEXECUTEINFO forms.
#pragma once

#include "platform/win32/WinTypes.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

// A value above 32 (success); 2 (ERROR_FILE_NOT_FOUND, as the platform answers) for a null or empty file.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);

#define ShellExecute ShellExecuteW
