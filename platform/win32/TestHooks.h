// Test hooks: the places where tests steer or read the Windows stand-in. Not for product code.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/SysInfo.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinTypes.h"

namespace Win32Test {

// Memory status answered by GlobalMemoryStatusEx instead of /proc/meminfo (dwLength is filled in).
void setMemoryStatus(const MEMORYSTATUSEX& status);
void clearMemoryStatus();

// Debugger output captured so far (UTF-8), and clearing it.
std::string debugOutput();
void clearDebugOutput();

// The folder the system drive maps to (overrides KYX_DRIVE_ROOT; the empty text clears the override), the
// root in use, and the POSIX path a Windows path maps to.
void setDriveRoot(const std::string& root);
std::string driveRoot();
std::string posixPath(const WCHAR* path);

// An injected processor topology: groups in order, each a list of NUMA nodes given by their processor counts
// (nodes are numbered across groups in order; a group holds at most 64 processors). An empty list restores
// this machine's topology. Affinity records are kept.
struct TopologyGroup {
  std::vector<DWORD> nodeProcessors;
};
void setTopology(const std::vector<TopologyGroup>& groups);
void clearTopology();

// The last affinity set for a thread (by thread id) through SetThreadAffinityMask or SetThreadGroupAffinity;
// false when none was set.
bool lastThreadAffinity(DWORD threadId, GROUP_AFFINITY* affinity);
// The description and priority recorded for a thread, also after it ended.
std::u16string threadDescription(DWORD threadId);
int threadPriority(DWORD threadId);
// Whether TerminateThread abandoned the thread.
bool threadAbandoned(DWORD threadId);

// Kernel32/ntdll exports that GetProcAddress should report missing, as on an older system.
void hideKernelExport(const char* name);
void clearHiddenKernelExports();

// Threads blocked right now in a wait that includes the object (0 for an unknown handle).
DWORD waiterCount(HANDLE object);
// Handles open in the process-wide table (kernel objects and find handles).
size_t openHandleCount();

// GlobalAlloc fails (ERROR_NOT_ENOUGH_MEMORY) while set; and the blocks of GlobalAlloc not yet freed.
void failGlobalAlloc(bool fail);
size_t globalBlockCount();

// SetClipboardData fails (ERROR_NOT_ENOUGH_MEMORY) while set. Resetting frees the clipboard's data and closes
// it whichever thread has it open; clipboardOpen tells whether some thread has.
void failClipboardSetData(bool fail);
void resetClipboard();
bool clipboardOpen();

// The next SetTimer fails with this last error (0 clears the injection).
void failNextSetTimer(DWORD error);
// A key event from the keyboard: every low-level keyboard hook gets it on its own thread's next message call
// (systemKey: WM_SYSKEYDOWN/UP instead of WM_KEYDOWN/UP); GetAsyncKeyState follows it at once.
void injectKey(DWORD virtualKey, bool down, bool systemKey = false);
void releaseAllKeys();
// GetForegroundWindow answers this window (the main window when cleared, the default).
void setForegroundWindow(HWND hwnd);
void clearForegroundWindow();
// Timers set and not killed, in the whole process.
size_t timerCount();

}  // namespace Win32Test
