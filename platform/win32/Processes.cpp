#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/Handles.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// A process as /proc shows it: its state letter and its start time (clock ticks after boot), which tells it
// from a later process that was given the same id.
struct ProcessStat {
  char state = 0;
  unsigned long long startTime = 0;
};

bool readProcessStat(DWORD id, ProcessStat* out) {
  const std::string path = "/proc/" + std::to_string(id) + "/stat";
  FILE* file = fopen(path.c_str(), "re");
  if (!file) return false;
  char text[1024];
  const size_t length = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[length] = 0;
  // "id (name) state ppid ...": the name may hold blanks and parentheses, so the fields start after the last
  // ')'; the start time is field 22, the 20th after the state.
  const char* close = strrchr(text, ')');
  if (!close || close[1] != ' ') return false;
  const char* at = close + 2;
  out->state = *at;
  for (int field = 3; field < 22; ++field) {
    at = strchr(at, ' ');
    if (!at) return false;
    ++at;
  }
  return sscanf(at, "%llu", &out->startTime) == 1;
}

struct ProcessObject : KernelObject {
  ProcessObject(DWORD idArg, unsigned long long startTimeArg)
      : KernelObject(ObjectKind::Process), id(idArg), startTime(startTimeArg) {}

  bool running() const {
    if (id == DWORD(getpid())) return true;
    ProcessStat stat;
    if (!readProcessStat(id, &stat) || stat.startTime != startTime) return false;
    // Z: ended, not waited for yet; X: being taken away.
    return stat.state != 'Z' && stat.state != 'X';
  }

  const DWORD id;
  const unsigned long long startTime;
};

// What an ended process answers; Linux keeps the real code for the parent that waits.
constexpr DWORD kUnknownExitCode = 1;

}  // namespace

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  ProcessStat stat;
  if (dwProcessId == 0 || !readProcessStat(dwProcessId, &stat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ProcessObject>(dwProcessId, stat.startTime);
  std::lock_guard<std::mutex> guard(dispatcherLock());
  return insertHandleLocked(std::move(object));
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::shared_ptr<KernelObject> object = lookup(hProcess);
  if (!object) return FALSE;
  if (object->kind != ObjectKind::Process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = static_cast<const ProcessObject&>(*object).running() ? STILL_ACTIVE : kUnknownExitCode;
  return TRUE;
}
