// Launches of other programs and documents: ShellExecuteW records the owner, verb, file, parameters, folder
// and show command (ScriptedUser.h reads them back) and runs nothing. It answers success (a value above 32)
// for any file, as the shell does when a browser opens an address.
#pragma once

#include "platform/win32/WinUser.h"

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);
