/*
 * Reads and writes the process's real environment through getenv and setenv, so changes are seen
 * by C code too. The wide and narrow entry points share the name check and the error reporting of
 * two helpers, and differ in how they convert and copy the text.
 */
#include <cstdlib>
#include <cstring>

#include "platform/win32/Internal.h"
#include "platform/win32/ProcessEnv.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

bool validName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos;
}

// The pointer belongs to the environment and a later change may invalidate it, so callers copy at
// once.
const char* lookupVariable(const std::string& name) {
  const char* value = validName(name) ? std::getenv(name.c_str()) : nullptr;
  if (!value) SetLastError(ERROR_ENVVAR_NOT_FOUND);
  return value;
}

BOOL setVariable(const std::string& name, const char* value) {
  if (!validName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null value removes the variable, and removing one that does not exist succeeds.
  int result = value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
  if (result != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  const char* value = lookupVariable(toUtf8(lpName));
  if (!value) return 0;
  // An empty value can give length 0 just like a missing variable; the cleared error tells them
  // apart.
  if (!*value) SetLastError(ERROR_SUCCESS);
  return copyOut(toUtf16(value), lpBuffer, nSize);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  const char* value = lookupVariable(lpName ? lpName : "");
  if (!value) return 0;
  size_t length = std::strlen(value);
  if (!*value) SetLastError(ERROR_SUCCESS);
  // "abc" with nSize 3 answers 4 and writes nothing; with nSize 4 it is copied and the answer is
  // 3.
  if (!lpBuffer || length + 1 > nSize) return static_cast<DWORD>(length + 1);
  std::memcpy(lpBuffer, value, length + 1);
  return static_cast<DWORD>(length);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  // The converted text must outlive the call below, which gets only a pointer into it.
  std::string value = lpValue ? toUtf8(lpValue) : std::string();
  return setVariable(toUtf8(lpName), lpValue ? value.c_str() : nullptr);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  return setVariable(lpName ? lpName : "", lpValue);
}
