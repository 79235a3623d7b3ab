// Test hooks: the places where tests steer or read the Windows stand-in. Not for product code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Registry.h"
#include "platform/win32/SysInfo.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinUser.h"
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
// The next count SetTimer calls fail with this last error (0 or a count of 0 clears the injection).
void failSetTimers(DWORD error, int count);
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

namespace Win32Test {

// A timer's interval in milliseconds (0 when the window has no timer of that id), and making it due at once:
// the next message call of its thread takes its WM_TIMER, and it runs on from there. False when unknown.
UINT timerInterval(HWND hwnd, UINT_PTR id);
bool makeTimerDue(HWND hwnd, UINT_PTR id);

// Modal dialogs (Dialogs.h): the scripted responder that answers them. It is called on the dialog's thread
// with WM_INITDIALOG once the dialog procedure has seen it, and with every message the dialog's loop
// dispatches to the dialog window. Null (the default) leaves every dialog to the Esc it gets when nobody
// answers.
using DialogResponder = std::function<void(HWND dialog, UINT message)>;
void setDialogResponder(DialogResponder responder);

// An open dialog as its template made it: the frame, and its controls in template order (text as it is now).
struct DialogFrame {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  HWND owner;
  HINSTANCE instance;
};
struct DialogControl {
  std::u16string className;
  DWORD id;
  DWORD style;
  short x, y, cx, cy;
  std::u16string text;
};
bool dialogFrame(HWND dialog, DialogFrame* frame);
std::vector<DialogControl> dialogControls(HWND dialog);
// Modal dialogs opened so far in the process.
size_t dialogsOpened();

// Calls of the shell's open command (Shell.h), in order, with their texts as UTF-8; and forgetting them.
struct ShellLaunch {
  HWND hwnd;
  std::string operation;
  std::string file;
  std::string parameters;
  std::string directory;
  int show;
};
std::vector<ShellLaunch> shellLaunches();
void clearShellLaunches();

}  // namespace Win32Test

namespace Win32Test {

// The registry (Registry.h): emptied of every key and value (open handles become invalid), and a text value
// stored under root\subKey, the key made when missing ("" names the key's default value).
void resetRegistry();
void preloadRegistryText(HKEY root, const std::string& subKey, const std::string& name, const std::string& text);

}  // namespace Win32Test

namespace Win32Test {

// The test clock: while it runs, GetTickCount(64) and the due times of timers move only by advanceClock, and a
// thread waiting for a timer waits until the clock is advanced past its due time.
void useTestClock(bool on);
void advanceClock(DWORD milliseconds);
// A scripted person: the action runs on the calling thread the next time that thread would block in
// GetMessageW or WaitMessage with nothing queued (the loop of a modal dialog or an input window included).
// Actions run one per wait, in the order given.
void whenWaiting(std::function<void()> action);

}  // namespace Win32Test

namespace Win32Test {

// Mouse input from a person: the position is kept inside the ClipCursor rectangle and becomes the cursor
// position; the message goes to the capture holder, else to the enabled visible window under the point
// (children before parents, nearer siblings first), as WM_SETCURSOR and then the message in the window's
// client coordinates with the MK_ flags of the buttons and keys held. A press repeated on the same window
// within 500 ms (on the test clock when it runs) and 4 pixels becomes a double click on CS_DBLCLKS classes.
// WM_MOUSEWHEEL goes to the focus window with screen coordinates and the delta in the high word of wParam.
// False when no window takes it (a disabled one is under the point, or nothing is).
bool injectMouse(UINT message, POINT screen, short wheelDelta = 0);
bool injectMouseAt(HWND hwnd, UINT message, POINT client, short wheelDelta = 0);
// Key presses of a text to the focus window: WM_KEYDOWN and WM_KEYUP per character; TranslateMessage gives
// each character back as WM_CHAR (others than small letters, digits and space come as VK_PACKET).
void typeKeys(const std::u16string& text);
// The cursor last set with SetCursor.
HCURSOR cursor();

}  // namespace Win32Test

namespace Win32Test {

// A window's picture: the pending paints of it and its visible children are run first, then the window (its
// frame and caption too when withFrame) and its visible children in z-order are composed; pixels are COLORREF
// values in rows from the top. writePng stores it as an 8-bit RGB PNG; writeRgbaPng stores width x height
// RGBA samples (4 bytes a pixel, rows from the top) as an 8-bit RGBA PNG the same way (false: a size that
// does not match, or the file could not be written).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const;  // CLR_INVALID outside
};
Picture captureWindow(HWND window, bool withFrame);
bool writePng(const Picture& picture, const std::string& path);
bool writeRgbaPng(int width, int height, const std::vector<uint8_t>& rgba, const std::string& path);

}  // namespace Win32Test

namespace Win32Test {

// Process creations (Shell.h), in order, with their texts as UTF-8; and forgetting them.
struct ProcessLaunch {
  std::string application;
  std::string commandLine;
  DWORD creationFlags;
  bool inheritHandles;
  std::string directory;
};
std::vector<ProcessLaunch> processLaunches();
void clearProcessLaunches();

// Resources of a module (Resources.h): a bitmap of width x height COLORREF pixels in rows from the top (the
// call does nothing when the sizes do not match), and a dialog template's bytes.
void registerBitmapResource(HINSTANCE module, int id, int width, int height, const std::vector<COLORREF>& pixels);
void registerDialogResource(HINSTANCE module, int id, const std::vector<uint8_t>& templateBytes);

}  // namespace Win32Test
