/*
 * Answers from its arguments alone, handing the error code back as the result instead of through
 * SetLastError.
 */
#include "platform/win32/NetApi.h"

DWORD WINAPI WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                                   LPDWORD lpBufferSize) {
  if (!lpLocalPath || !lpBuffer || !lpBufferSize || dwInfoLevel != UNIVERSAL_NAME_INFO_LEVEL) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_NOT_CONNECTED;
}
