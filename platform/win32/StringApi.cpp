/*
 * Converts strings between UTF-8 and UTF-16 for callers of the two Win32 conversion functions.
 * Both follow one sequence: check the arguments, check the flags, convert the whole input into a
 * local string, then report its size or copy it out. Since the caller's buffer is written last, a
 * failed call leaves it untouched. Failures return 0 with the last error set.
 */
#include <cstring>

#include "platform/win32/Internal.h"
#include "platform/win32/StringApi.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

bool knownCodePage(UINT codePage) {
  return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP;
}

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (!knownCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (!lpWideCharStr && cchWideChar != 0)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
  if (dwFlags & ~allowed) return fail(ERROR_INVALID_FLAGS);
  // With -1 the terminator counts as input, so it is converted and included in the result: "abc"
  // gives 4. An explicit length adds no terminator.
  size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string wide;
  // The conversion stands first in the condition because it must run whatever the flags are. Even
  // when it reports invalid input, wide holds the full text with replacements.
  if (!toUtf16Strict(std::string_view(lpMultiByteStr, length), &wide) && (dwFlags & MB_ERR_INVALID_CHARS)) {
    return fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  if (cchWideChar == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(cchWideChar)) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
  return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  if (!knownCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (!lpMultiByteStr && cbMultiByte != 0) || lpDefaultChar || lpUsedDefaultChar) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
  size_t length = cchWideChar == -1 ? wideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string narrow;
  if (!toUtf8Strict(std::u16string_view(lpWideCharStr, length), &narrow) &&
      (dwFlags & WC_ERR_INVALID_CHARS)) {
    return fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  // The size is in bytes, not characters: a lone U+00E9 passed with length -1 gives 3, two bytes
  // plus the terminator.
  if (cbMultiByte == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}
