/*
 * Checks the system side of a Win32 API that runs on a POSIX host: processes, modules, message
 * texts, memory, processor topology, clocks, floating-point control, C runtime formatting and code
 * pages. Some answers are compared with the host's own, others are injected or recorded through
 * the Win32Test hooks. What a test injects has to be cleared again, by the test itself or by the
 * Topology fixture, so that later tests see the machine's values. Failure checks read GetLastError
 * straight after the call they judge, because another call could replace it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Limit in milliseconds for joining the worker thread of the topology test.
constexpr DWORD kSystemLongWait = 20000;

// Whether another process still runs, as a writer of temporary files asks before it removes the files of a
// writer that is gone.
TEST(Processes, AHandleAnswersWhetherItsProcessStillRuns) {
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // Opens a real handle by id, unlike the pseudo-handle of GetCurrentProcess above, so this one
  // has to be closed.
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // Not waitable here.
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(self));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // pause returns after a handled signal, so the loop keeps the child alive until it is killed.
    for (;;) pause();
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(child));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // Ended but not waited for yet: no longer running.
  siginfo_t info{};
  // WNOWAIT waits for the child's end without reaping it. The id stays reserved, and the state
  // between ending and being reaped can be checked.
  ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_NE(code, DWORD(STILL_ACTIVE));
  int status = 0;
  // This reaps the child and frees its id; the handle opened earlier must go on reporting that the
  // process has ended.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_NE(code, DWORD(STILL_ACTIVE));
  EXPECT_TRUE(CloseHandle(process));
  // Gone: no handle for its id.
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(child)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Id 0 is refused in the same way as the id of a process that is gone.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Not a process handle.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST(FormatMessage, SystemTextsEndWithLineBreak) {
  struct Case {
    DWORD code;
    const char16_t* text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
      {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n"},
      {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
      {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists.\r\n"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[256];
    // The buffer size counts characters, and the returned length leaves out the terminator, which
    // is why it is compared with the string's size.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code,
                                  0x409, buffer, 256, nullptr);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(length, std::u16string(c.text).size());
  }
  LPWSTR allocated = nullptr;
  // With the allocate flag the buffer argument is really the address of a pointer, hence the cast.
  // The caller owns the text and frees it with LocalFree, which returns null on success.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  // The sentence has 42 characters and the line break adds two.
  EXPECT_EQ(length, 44u);
  EXPECT_EQ(std::u16string(allocated), u"The system cannot find the file specified.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);

  LPSTR narrow = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, ERROR_MOD_NOT_FOUND, 0x400, reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "The specified module could not be found.\r\n");
  LocalFree(narrow);

  WCHAR small[8];
  // Eight characters cannot hold the 44 of this text, so the call fails and returns 0.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, 8, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // An unknown code and a known code in a language without texts are told apart by their errors;
  // the buffer is too small in neither report.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0x407, small, 8, nullptr),
      0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(DebugOutput, IsCapturedForTests) {
  // The capture adds up over calls, so anything written earlier in the process has to be dropped
  // first.
  Win32Test::clearDebugOutput();
  OutputDebugStringA("[WinThreadManager] Constructor.\n");
  OutputDebugStringW(u"wide \u00e9\n");
  // Both texts are joined in call order, and wide output is stored as UTF-8: U+00E9 becomes the
  // two bytes C3 A9.
  EXPECT_EQ(Win32Test::debugOutput(), "[WinThreadManager] Constructor.\nwide \xc3\xa9\n");
  Win32Test::clearDebugOutput();
  EXPECT_EQ(Win32Test::debugOutput(), "");
}

TEST(MemoryStatus, ComesFromTheMachineUnlessInjected) {
  MEMORYSTATUSEX status{};
  // dwLength is still 0 here. The caller must fill in the structure's size before the call, as is
  // done next.
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);

  MEMORYSTATUSEX injected{};
  injected.dwMemoryLoad = 97;
  injected.ullTotalPhys = 8ull << 30;
  // 256 MiB available of 8 GiB, which fits the load of 97 percent.
  injected.ullAvailPhys = 256ull << 20;
  Win32Test::setMemoryStatus(injected);
  MEMORYSTATUSEX seen{};
  seen.dwLength = sizeof seen;
  ASSERT_TRUE(GlobalMemoryStatusEx(&seen));
  EXPECT_EQ(seen.dwMemoryLoad, 97u);
  EXPECT_EQ(seen.ullAvailPhys, 256ull << 20);
  Win32Test::clearMemoryStatus();
  ASSERT_TRUE(GlobalMemoryStatusEx(&seen));
  // Only the total is compared with the first reading, because the available amount may change
  // between the calls.
  EXPECT_EQ(seen.ullTotalPhys, status.ullTotalPhys);
}

TEST(SystemInfo, FixedVersionAndMachineProcessors) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // The extended structure begins with the fields of the plain one, so it can be passed under that
  // type; the size field tells the call which of the two it got.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwMinorVersion, 0u);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  // Fetched by name and cast to its signature, the way a program reaches a function it does not
  // link against. It must report the same build as GetVersionExW.
  auto rtlGetVersion = reinterpret_cast<NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW)>(
      GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "RtlGetVersion"));
  ASSERT_NE(rtlGetVersion, nullptr);
  RTL_OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_EQ(rtlGetVersion(&plain), STATUS_SUCCESS);
  EXPECT_EQ(plain.dwBuildNumber, 19045u);

  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(info.dwNumberOfProcessors, GetActiveProcessorCount(0));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);

  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  // Goes in as the capacity including the terminator and comes back as the length without it, so
  // the result is at most MAX_COMPUTERNAME_LENGTH.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH));
}

TEST(Clocks, PerformanceCounterIsNanosecondsAndMonotonic) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // At a billion ticks a second, one tick is one nanosecond.
  EXPECT_EQ(frequency.QuadPart, 1000000000LL);
  QueryPerformanceCounter(&first);
  Sleep(2);
  QueryPerformanceCounter(&second);
  EXPECT_GT(second.QuadPart, first.QuadPart);
  // The 32-bit count wraps and can then only be the smaller one; the 1 allows for a tick passing
  // between the two reads.
  EXPECT_GE(GetTickCount64(), static_cast<ULONGLONG>(GetTickCount()) - 1);

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME parts;
  ASSERT_TRUE(FileTimeToSystemTime(&now, &parts));
  EXPECT_GE(parts.wYear, 2024);
  FILETIME back;
  ASSERT_TRUE(SystemTimeToFileTime(&parts, &back));
  // A FILETIME is a 64-bit count of 100-nanosecond units split into two halves. SYSTEMTIME keeps
  // whole milliseconds, so less than 10000 units may be lost. The subtraction is unsigned: a
  // result later than the start would wrap to a huge number and fail too.
  ULONGLONG a = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  ULONGLONG b = (ULONGLONG(back.dwHighDateTime) << 32) | back.dwLowDateTime;
  EXPECT_LT(a - b, 10000u);  // only the sub-millisecond part is lost
}

// The topology as the thread manager reads it: entry points from kernel32 and node records stepped by size.
class Topology : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so an injected topology or a hidden export does not reach
  // the next test.
  void TearDown() override {
    Win32Test::clearTopology();
    Win32Test::clearHiddenKernelExports();
  }
};

TEST_F(Topology, InjectedGroupsAndNodesAnswerThroughKernel32) {
  // Group 0 gets two nodes of 16 processors and group 1 one node of 8, which makes nodes 0 to 2
  // and 40 processors in all.
  Win32Test::setTopology({{{16, 16}}, {{8}}});
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  // The lookup ignores case and accepts the name without its extension.
  EXPECT_EQ(LoadLibraryW(u"KERNEL32"), kernel32);

  auto highest =
      reinterpret_cast<BOOL(WINAPI*)(PULONG)>(GetProcAddress(kernel32, "GetNumaHighestNodeNumber"));
  auto nodeMask = reinterpret_cast<BOOL(WINAPI*)(UCHAR, PULONGLONG)>(
      GetProcAddress(kernel32, "GetNumaNodeProcessorMask"));
  auto information =
      reinterpret_cast<BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                     PDWORD)>(GetProcAddress(kernel32, "GetLogicalProcessorInformationEx"));
  auto groupAffinity = reinterpret_cast<BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY)>(
      GetProcAddress(kernel32, "SetThreadGroupAffinity"));
  ASSERT_TRUE(highest && nodeMask && information && groupAffinity);

  ULONG node = 0;
  ASSERT_TRUE(highest(&node));
  EXPECT_EQ(node, 2u);
  ULONGLONG mask = 0;
  ASSERT_TRUE(nodeMask(1, &mask));
  // Node 1 follows the 16 processors of node 0, so its mask covers bits 16 to 31.
  EXPECT_EQ(mask, 0xFFFF0000ull);
  EXPECT_FALSE(nodeMask(3, &mask));

  DWORD length = 0;
  // A call without a buffer fails but reports the size needed, which is then used for the
  // allocation.
  EXPECT_FALSE(information(RelationNumaNode, nullptr, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<unsigned char> buffer(length);
  auto* first = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
  ASSERT_TRUE(information(RelationNumaNode, first, &length));
  ASSERT_EQ(length % first->Size, 0u);
  struct Seen {
    WORD group;
    KAFFINITY mask;
  };
  std::vector<Seen> seen;
  // Records are stepped by their own Size field rather than by sizeof; the check above made sure
  // that the total is a multiple of it.
  for (DWORD offset = 0; offset < length; offset += first->Size) {
    auto* record = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data() + offset);
    EXPECT_EQ(record->Relationship, RelationNumaNode);
    seen.push_back({record->NumaNode.GroupMask.Group, record->NumaNode.GroupMask.Mask});
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].group, 0);
  EXPECT_EQ(seen[0].mask, 0xFFFFull);
  EXPECT_EQ(seen[1].mask, 0xFFFF0000ull);
  EXPECT_EQ(seen[2].group, 1);
  // Masks count from bit 0 within each group, so the eight processors of node 2 are 0xFF in group
  // 1 and not shifted past those of group 0.
  EXPECT_EQ(seen[2].mask, 0xFFull);
  EXPECT_EQ(GetActiveProcessorGroupCount(), 2);
  EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 40u);

  // Placement of a worker is recorded for the test to read; nothing is applied to the machine.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  // The gate handle is itself the thread parameter. The worker blocks on it, so it is still alive
  // while its placement is set and read.
  HANDLE worker = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); },
      gate, 0, &id);
  GROUP_AFFINITY wanted{};
  wanted.Group = 1;
  wanted.Mask = 0xF0;
  GROUP_AFFINITY previous{};
  ASSERT_TRUE(groupAffinity(worker, &wanted, &previous));
  EXPECT_EQ(previous.Group, 0);
  // Before any placement the thread belongs to group 0 with all 32 of that group's processors.
  EXPECT_EQ(previous.Mask, 0xFFFFFFFFull);
  GROUP_AFFINITY recorded{};
  ASSERT_TRUE(Win32Test::lastThreadAffinity(id, &recorded));
  EXPECT_EQ(recorded.Group, 1);
  EXPECT_EQ(recorded.Mask, 0xF0ull);
  // Returns the mask it replaces, here the 0xF0 set through the group call.
  EXPECT_EQ(SetThreadAffinityMask(worker, 0x3), 0xF0ull);  // within the thread's group (1)
  ASSERT_TRUE(Win32Test::lastThreadAffinity(id, &recorded));
  EXPECT_EQ(recorded.Group, 1);
  EXPECT_EQ(recorded.Mask, 0x3ull);
  wanted.Mask = 0x100;  // group 1 has 8 processors
  EXPECT_FALSE(groupAffinity(worker, &wanted, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The worker waits without a limit, so the gate has to open before the join.
  SetEvent(gate);
  WaitForSingleObject(worker, kSystemLongWait);
  CloseHandle(worker);
  CloseHandle(gate);
}

TEST_F(Topology, HiddenExportsPlayAnOlderSystem) {
  // A hidden export must look like a function that does not exist, while the other exports stay
  // reachable.
  Win32Test::hideKernelExport("GetLogicalProcessorInformationEx");
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  EXPECT_EQ(GetProcAddress(kernel32, "GetLogicalProcessorInformationEx"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(kernel32, "GetNumaHighestNodeNumber"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
}

TEST_F(Topology, MachineDefaultIsOneGroupWithOneNode) {
  ULONG highest = 9;
  ASSERT_TRUE(GetNumaHighestNodeNumber(&highest));
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The process mask has one bit per processor, so its bit count must match the reported number.
  EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(process)), info.dwNumberOfProcessors);
  // A group holds at most 64 processors, so a single group with node 0 is expected only up to that
  // size.
  if (info.dwNumberOfProcessors <= 64) {
    EXPECT_EQ(highest, 0u);
    // Pinning the calling thread to all of its processors is a real, harmless placement.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), process), process);
  }
}

TEST(Modules, MissingLibrariesReportModNotFound) {
  EXPECT_EQ(LoadLibraryExW(u"kyx_no_such_companion.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(u"kyx_no_such_companion.dll"), nullptr);
  WCHAR path[4096];
  // A null module means the running program, whose path is an absolute one in the host's form.
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(path[0], u'/');
}

TEST(FloatControl, FlushToZeroAndMaskedExceptions) {
  // The control word belongs to the thread that runs all the tests, so it is saved here and put
  // back at the end.
  unsigned saved = _mm_getcsr();
  unsigned control = 0;
  // The second argument holds the new bits and the third says which bits may change, so denormal
  // handling and exception masks are set one after the other without disturbing each other.
  ASSERT_EQ(_controlfp_s(&control, _DN_FLUSH, _MCW_DN), 0);
  ASSERT_EQ(_controlfp_s(&control, _MCW_EM, _MCW_EM), 0);
  EXPECT_EQ(control & _MCW_DN, static_cast<unsigned>(_DN_FLUSH));
  EXPECT_EQ(control & _MCW_EM, static_cast<unsigned>(_MCW_EM));
  // 0x8000 for flush-to-zero, 0x1F80 for the six exception masks and 0x40 for denormals-are-zero
  // add up to 0x9FC0. The 0xFFC0 mask leaves out the six low status flags, which arithmetic may
  // set.
  EXPECT_EQ(_mm_getcsr() & 0xFFC0, 0x9FC0u);  // FZ, DAZ and all six masks, nearest rounding
  volatile float tiny = 1e-39f;               // a denormal
  // The volatile operands keep the multiplication from being folded at compile time, so it really
  // runs under the control word set above.
  volatile float product = tiny * 1.0f;
  EXPECT_EQ(product, 0.0f);
  // Changing the precision control is refused.
  EXPECT_EQ(_controlfp_s(&control, 0, _MCW_PC), EINVAL);
  ASSERT_EQ(_controlfp_s(&control, _RC_CHOP, _MCW_RC), 0);
  EXPECT_EQ(control & _MCW_RC, static_cast<unsigned>(_RC_CHOP));
  _mm_setcsr(saved);
}

TEST(Crt, LegacySnprintfSemantics) {
  _locale_t c = _create_locale(LC_ALL, "C");
  ASSERT_NE(c, nullptr);
  // A locale other than "C" is refused here, and the caller gets null.
  EXPECT_EQ(_create_locale(LC_ALL, "de_DE"), nullptr);
  char buffer[8];
  // Filled with a marker so that the checks below can tell a written terminator from an untouched
  // byte.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(_snprintf_l(buffer, sizeof buffer, "%.2f", c, 3.14159), 4);
  EXPECT_STREQ(buffer, "3.14");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(_snprintf_l(buffer, 4, "%d", c, 1234), 4);  // exactly fits: no terminator
  EXPECT_EQ(std::string(buffer, 5), "1234#");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(_snprintf_l(buffer, 4, "%d", c, 123456), -1);  // too long: cut, no terminator
  EXPECT_EQ(std::string(buffer, 5), "1234#");
  // With no buffer and size 0 the call only counts: "count me" has 8 characters.
  EXPECT_EQ(_snprintf_l(nullptr, 0, "%s", c, "count me"), 8);
  _free_locale(c);
  EXPECT_EQ(_stricmp("Frame.VDB", "frame.vdb"), 0);
  // Case is ignored, so the order is decided by c against d.
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
}

TEST(CodePages, Utf8RoundTripAndFailures) {
  const char* text = "Gr\xc3\xbc\xc3\x9f\xf0\x9f\x98\x80";  // "Grüß" and one character beyond the BMP
  // The length of -1 means the text runs up to and including its terminator, and an output size of
  // 0 asks only for the size needed.
  int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  EXPECT_EQ(needed, 7);  // G r ü ß, a surrogate pair, terminator
  std::vector<WCHAR> wide(needed);
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), needed), needed);
  // The fifth unit is the first half of the surrogate pair for U+1F600, D83D followed by DE00.
  EXPECT_EQ(wide[4], 0xD83D);
  char back[32];
  // Two plain letters, two characters of two bytes, one of four and the terminator make 2 + 4 + 4
  // + 1 = 11 bytes.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, back, sizeof back, nullptr, nullptr), 11);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The byte FF cannot occur in UTF-8. With the strict flag the call fails; without it, the byte
  // becomes U+FFFD. The explicit length of 2 leaves out the terminator, so two units come back.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, wide.data(), needed), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xff", 2, wide.data(), needed), 2);
  EXPECT_EQ(wide[1], 0xFFFD);
}

// Only the address is used, as a place inside the test program.
int moduleProbe() {
  return 7;
}

// Its body differs from the one above, so the two cannot be folded into one function with a single
// address.
int secondModuleProbe() {
  return 8;
}

// The module of an address is the one that holds it, the same for every address inside it; an address in no
// module, or nowhere to put the answer, fails with the platform's error.
TEST(Modules, HandleOfAnAddressOrAName) {
  HMODULE fromProbe = nullptr;
  HMODULE fromTest = nullptr;
  // The first flag makes the name argument an address, hence the casts below; the second takes no
  // reference, so there is nothing to free afterwards.
  const DWORD byAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  ASSERT_TRUE(GetModuleHandleExW(byAddress, reinterpret_cast<LPCWSTR>(&moduleProbe), &fromProbe));
  ASSERT_TRUE(GetModuleHandleExW(byAddress, reinterpret_cast<LPCWSTR>(&secondModuleProbe), &fromTest));
  EXPECT_NE(fromProbe, nullptr);
  EXPECT_EQ(fromProbe, fromTest);
  // The platform library is a shared library of its own, as the system's libraries are.
  HMODULE fromPlatform = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExW(byAddress, reinterpret_cast<LPCWSTR>(&Win32Test::clearDebugOutput), &fromPlatform));
  EXPECT_NE(fromPlatform, nullptr);
  EXPECT_NE(fromPlatform, fromProbe);

  // Heap storage lies in no loaded module, so its address must not be found.
  std::vector<char> heap(64);
  // Starts with a non-null value so that the check shows the failing call writes null.
  HMODULE none = reinterpret_cast<HMODULE>(1);
  SetLastError(0);
  EXPECT_FALSE(GetModuleHandleExW(byAddress, reinterpret_cast<LPCWSTR>(heap.data()), &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

  HMODULE kernel32 = nullptr;
  // Without flags the argument is a name again, and the result must be the same handle that
  // GetModuleHandleA gives.
  ASSERT_TRUE(GetModuleHandleExW(0, u"kernel32.dll", &kernel32));
  EXPECT_EQ(kernel32, GetModuleHandleA("kernel32.dll"));

  SetLastError(0);
  EXPECT_FALSE(GetModuleHandleExW(0, u"kernel32.dll", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
