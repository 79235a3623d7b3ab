/*
 * Fills Win32 structures with facts about processors, memory, system version and host name, mixing
 * constants with values from the topology, /proc and gethostname. Memory queries look first at an
 * optional injected status, shared under a mutex with the test hooks that set and clear it, and
 * read /proc when there is none. Callers must set the size field of a memory or version structure
 * before the call, because it is checked or decides which layout is written.
 */
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/SysInfo.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinError.h"

namespace {

constexpr DWORDLONG kUserSpace = 0x7FFFFFFE0000ull;  // the user address space of x64 Windows

// Guards injectedMemory, which one thread may replace while another is copying it.
std::mutex memoryLock;
std::optional<MEMORYSTATUSEX> injectedMemory;

// Reads "Name: value kB" lines of a /proc file; the values in bytes, 0 when absent.
DWORDLONG procValue(const char* file, const char* name) {
  FILE* stream = std::fopen(file, "r");
  if (!stream) return 0;
  char line[256];
  size_t length = std::strlen(name);
  DWORDLONG value = 0;
  while (std::fgets(line, sizeof line, stream)) {
    // The colon test makes the name match whole, so a longer name with the same beginning is
    // passed over. Reading line[length] stays inside the string because the first length
    // characters have just matched.
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      unsigned long long kilobytes = 0;
      // The file counts in kB: "MemTotal: 2048 kB" gives 2097152. A line without a number leaves
      // the value 0, the same as an absent one.
      if (std::sscanf(line + length + 1, "%llu", &kilobytes) == 1) value = kilobytes * 1024;
      break;
    }
  }
  std::fclose(stream);
  return value;
}

void fillSystemInfo(LPSYSTEM_INFO info) {
  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  GROUP_AFFINITY affinity{};
  GetThreadGroupAffinity(GetCurrentThread(), &affinity);
  DWORD processors = GetActiveProcessorCount(affinity.Group);
  info->dwNumberOfProcessors = processors;
  // Shifting a 64-bit value by 64 is undefined, so a full group gets its all-ones mask separately.
  // With 8 processors the shift gives 0xFF.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << processors) - 1;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

// A template because the two version structures are unrelated types that share these field names.
// The size field is left as the caller set it.
template <typename Info>
void fillVersion(Info* info) {
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
}

bool fillAnyVersion(OSVERSIONINFOW* info) {
  if (!info) return false;
  // The larger structure is written only when the caller declared its size; writing the extra
  // fields into a plain OSVERSIONINFOW would run past its end. Any other size leaves the memory
  // unchanged.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    fillVersion(extended);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    extended->wProductType = VER_NT_WORKSTATION;
    extended->wReserved = 0;
    return true;
  }
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOW)) {
    fillVersion(info);
    return true;
  }
  return false;
}

}  // namespace

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) fillSystemInfo(lpSystemInfo);
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) fillSystemInfo(lpSystemInfo);
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    // The inner block releases the lock before the /proc files are read.
    std::lock_guard<std::mutex> guard(memoryLock);
    if (injectedMemory) {
      *lpBuffer = *injectedMemory;
      return TRUE;
    }
  }
  DWORDLONG total = procValue("/proc/meminfo", "MemTotal");
  DWORDLONG available = procValue("/proc/meminfo", "MemAvailable");
  // Kernels that do not report MemAvailable give 0 here, so free memory serves as the lower
  // estimate.
  if (available == 0) available = procValue("/proc/meminfo", "MemFree");
  DWORDLONG swapTotal = procValue("/proc/meminfo", "SwapTotal");
  DWORDLONG swapFree = procValue("/proc/meminfo", "SwapFree");
  DWORDLONG mapped = procValue("/proc/self/status", "VmSize");
  // Also covers an unreadable /proc/meminfo. It must come before the load calculation, which
  // divides by total.
  if (total == 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // The fields are read in separate passes over the file and are unsigned, so without this cap
  // total - available could wrap to a huge load.
  if (available > total) available = total;
  // Whole percent, rounded down: 16 GB in total with 4 GB available gives 75.
  lpBuffer->dwMemoryLoad = static_cast<DWORD>((total - available) * 100 / total);
  lpBuffer->ullTotalPhys = total;
  lpBuffer->ullAvailPhys = available;
  lpBuffer->ullTotalPageFile = total + swapTotal;
  lpBuffer->ullAvailPageFile = available + swapFree;
  lpBuffer->ullTotalVirtual = kUserSpace;
  lpBuffer->ullAvailVirtual = mapped < kUserSpace ? kUserSpace - mapped : 0;
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!fillAnyVersion(lpVersionInformation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  return fillAnyVersion(lpVersionInformation) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  // Passing one byte less than the array keeps its last byte zero, so the name stays terminated
  // even if it was cut.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  std::string name(host);
  // Keeps the part before the first dot, so "pc.lan" ends up as "PC". Without a dot, find returns
  // npos and substr takes the whole name.
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::u16string wide = Win32Platform::toUtf16(name).substr(0, MAX_COMPUTERNAME_LENGTH);
  // On failure nSize receives the length with the terminator, on success the length without it:
  // for "PC" 3 and 2. A null buffer therefore works as a size query, though it still returns
  // FALSE.
  if (!lpBuffer || *nSize < wide.size() + 1) {
    *nSize = static_cast<DWORD>(wide.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *nSize = Win32Platform::copyOut(wide, lpBuffer, *nSize);
  return TRUE;
}

namespace Win32Test {

void setMemoryStatus(const MEMORYSTATUSEX& status) {
  std::lock_guard<std::mutex> guard(memoryLock);
  injectedMemory = status;
  // GlobalMemoryStatusEx copies the injected status whole, so this keeps the caller's dwLength
  // valid for its next query.
  injectedMemory->dwLength = sizeof(MEMORYSTATUSEX);
}

void clearMemoryStatus() {
  std::lock_guard<std::mutex> guard(memoryLock);
  injectedMemory.reset();
}

}  // namespace Win32Test
