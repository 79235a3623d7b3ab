// The network-connection service (mpr). This machine maps no drive letter to a network share, so every path
// is answered as "not a network path"; the plug-in then keeps the path as it stands.
//
// Left out: remote names (REMOTE_NAME_INFO_LEVEL), connections, enumeration and provider calls.
#pragma once

#include "platform/win32/WinError.h"
#include "platform/win32/WinTypes.h"

#define UNIVERSAL_NAME_INFO_LEVEL 0x00000001
#define REMOTE_NAME_INFO_LEVEL 0x00000002

typedef struct _UNIVERSAL_NAME_INFOW {
  LPWSTR lpUniversalName;
} UNIVERSAL_NAME_INFOW, *LPUNIVERSAL_NAME_INFOW;

// ERROR_INVALID_PARAMETER without a path, a buffer or a size, or for another info level; otherwise
// ERROR_NOT_CONNECTED (the buffer untouched).
DWORD WINAPI WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                                   LPDWORD lpBufferSize);

#define WNetGetUniversalName WNetGetUniversalNameW
typedef UNIVERSAL_NAME_INFOW UNIVERSAL_NAME_INFO;
