// Code-page conversion. Only UTF-8 exists here: CP_UTF8, and CP_ACP/CP_OEMCP/CP_THREAD_ACP, which name UTF-8
// too (the narrow code page of this system). Invalid input becomes U+FFFD unless the flag asks for failure
// (MB_ERR_INVALID_CHARS, WC_ERR_INVALID_CHARS: 0 with ERROR_NO_UNICODE_TRANSLATION). A too small buffer gives
// 0 with ERROR_INSUFFICIENT_BUFFER; a size of 0 asks for the size needed. Default characters are not
// supported (for UTF-8 Windows demands null there too).
#pragma once

#include "platform/win32/WinTypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
