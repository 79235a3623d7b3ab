// The shell's open command, recorded; see Shell.h.
#include "platform/win32/Shell.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"

namespace {

// Calls to open a file or create a process are written to two separate lists, each with its own
// lock, and nothing is started. The A and W forms turn their arguments into the same UTF-8 record
// and pass it to record or recordProcess, which reject an empty request before storing anything.
// Tests read copies of the lists in call order and clear them between cases.
constexpr uintptr_t kLaunched = 42;

struct Launches {
  std::mutex lock;
  std::vector<Win32Test::ShellLaunch> list;
};

// The list is not destroyed, so it can still be used while other static objects are being torn
// down.
Launches& launches() {
  static Launches* instance = new Launches;
  return *instance;
}

// A null argument is recorded as the empty text, so a test cannot tell the two apart.
std::string text(LPCSTR s) {
  return s ? s : "";
}

// A failure is told twice: as the last error and as the returned value itself, which is a small
// number and not a real handle. Only the file is required; the other fields may be empty.
HINSTANCE record(Win32Test::ShellLaunch launch) {
  if (launch.file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(ERROR_FILE_NOT_FOUND));
  }
  Launches& l = launches();
  std::lock_guard<std::mutex> guard(l.lock);
  l.list.push_back(std::move(launch));
  // Callers test for a value above 32, so the constant has to stay above that.
  return reinterpret_cast<HINSTANCE>(kLaunched);
}

}  // namespace

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd) {
  return record({hwnd, text(lpOperation), text(lpFile), text(lpParameters), text(lpDirectory), nShowCmd});
}

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd) {
  auto narrow = [](LPCWSTR s) { return s ? Win32Platform::toUtf8(s) : std::string(); };
  return record(
      {hwnd, narrow(lpOperation), narrow(lpFile), narrow(lpParameters), narrow(lpDirectory), nShowCmd});
}

namespace Win32Test {

std::vector<ShellLaunch> shellLaunches() {
  Launches& l = launches();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.list;
}

void clearShellLaunches() {
  Launches& l = launches();
  std::lock_guard<std::mutex> guard(l.lock);
  l.list.clear();
}

}  // namespace Win32Test

namespace {

struct ProcessLaunches {
  std::mutex lock;
  std::vector<Win32Test::ProcessLaunch> list;
};

// Shares its name with the function in Win32Test, which therefore has to call this one with a
// leading "::".
ProcessLaunches& processLaunches() {
  static ProcessLaunches* instance = new ProcessLaunches;
  return *instance;
}

// Either name is enough: a command line without an application name is recorded. On failure the
// caller's structure is left as it was.
BOOL recordProcess(Win32Test::ProcessLaunch launch, LPPROCESS_INFORMATION info) {
  if (launch.application.empty() && launch.commandLine.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Clears what the caller passed in, so both handles are null and both ids are 0.
  if (info) *info = PROCESS_INFORMATION{};
  ProcessLaunches& l = processLaunches();
  std::lock_guard<std::mutex> guard(l.lock);
  l.list.push_back(std::move(launch));
  return TRUE;
}

}  // namespace

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation) {
  // The braces fill the record by position, so their order must match its fields. The comparison
  // turns any non-zero BOOL into true; a plain BOOL would not be accepted there as a bool.
  return recordProcess({text(lpApplicationName), text(lpCommandLine), dwCreationFlags, bInheritHandles != FALSE,
                        text(lpCurrentDirectory)},
                       lpProcessInformation);
}

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation) {
  auto narrow = [](LPCWSTR s) { return s ? Win32Platform::toUtf8(s) : std::string(); };
  return recordProcess({narrow(lpApplicationName), narrow(lpCommandLine), dwCreationFlags, bInheritHandles != FALSE,
                        narrow(lpCurrentDirectory)},
                       lpProcessInformation);
}

namespace Win32Test {

std::vector<ProcessLaunch> processLaunches() {
  // Without the "::" the name would mean this function itself, which returns a copied list and not
  // the shared one with its lock.
  ProcessLaunches& l = ::processLaunches();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.list;
}

void clearProcessLaunches() {
  ProcessLaunches& l = ::processLaunches();
  std::lock_guard<std::mutex> guard(l.lock);
  l.list.clear();
}

}  // namespace Win32Test
