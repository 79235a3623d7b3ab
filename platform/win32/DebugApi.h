// Debugger output. There is no debugger: the texts are kept in a capture that tests read and clear
// (Win32Test::debugOutput in TestHooks.h; the newest 1 MiB is kept), and are also written to standard error
// when the environment variable KYX_DEBUG_OUTPUT is set to a value other than "0". Wide texts are kept as
// UTF-8.
#pragma once

#include "platform/win32/WinTypes.h"

void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
BOOL WINAPI IsDebuggerPresent();

#define OutputDebugString OutputDebugStringW
