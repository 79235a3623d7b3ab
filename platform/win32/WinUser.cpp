// The headless window model; see WinUser.h for what it does and leaves out.
#include "platform/win32/WinUser.h"
#include "platform/win32/Gdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Internal.h"
#include "platform/win32/MessageWait.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/Synch.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/ThreadEventLoop.h"
#include "platform/win32/Threads.h"
#include "platform/win32/TimeApi.h"
#include "platform/win32/WinError.h"

namespace {

using Clock = std::chrono::steady_clock;

struct WindowClass {
  WNDCLASSEXW info{};
  std::u16string name;
  std::u16string menuName;
};

// One window's state, guarded by WindowSystem::lock and alive from CreateWindowExW until the end
// of DestroyWindow. The window belongs to the thread that created it: posted messages, timers and
// paint requests for it are taken from that thread's queue.
struct Window {
  std::u16string className;
  std::u16string title;
  // Starts as the class procedure and may be replaced through GWLP_WNDPROC. SendMessageW reads it
  // afresh for each message, so a replacement takes effect with the next one.
  WNDPROC proc = nullptr;
  DWORD threadId = 0;
  HWND parent = nullptr;  // the parent of a child window, the owner of a top-level one
  // A child window's control id and the style words.
  LONG_PTR id = 0;
  // The WS_VISIBLE and WS_DISABLED bits in here are the window's live state, not just creation
  // flags: ShowWindow, EnableWindow and DestroyWindow work by changing them.
  DWORD style = 0;
  DWORD exStyle = 0;
  // The window rectangle: in the parent's client coordinates for a child, on the screen otherwise.
  RECT rect{};
  // Higher is nearer the viewer among siblings.
  int64_t z = 0;
  LONG_PTR userData = 0;
  LONG_PTR dialogUser = 0;
  HINSTANCE instance = nullptr;
  // The class style and the background brush are copied from the class at creation, so they stay
  // usable after the class is unregistered.
  UINT classStyle = 0;
  HBRUSH background = nullptr;
  // The part of the client area to paint; erase: the background is to be erased first.
  bool hasUpdate = false;
  bool erase = false;
  // The frame is to be redrawn. This alone brings no WM_PAINT, since windowToPaintLocked looks at
  // hasUpdate; it is handed over and cleared by takeUpdate.
  bool framePending = false;
  // A single bounding rectangle in client coordinates, meaningful only while hasUpdate is true.
  RECT update{};
};

// A key on its way to one low-level keyboard hook. injectKey queues one of these per hook, and
// runHooks delivers it on the thread that installed the hook.
struct KeyEvent {
  HHOOK hook;
  HOOKPROC proc;
  WPARAM message;
  KBDLLHOOKSTRUCT data;
};

// What one thread is waiting for. Paint and timer messages are not stored here: takeMessage makes
// them up from the window and timer state when nothing posted comes first.
struct Queue {
  std::deque<MSG> posted;
  std::deque<KeyEvent> keys;
  // A flag and not a queued message, so that WM_QUIT comes after the messages already posted,
  // however early PostQuitMessage was called.
  bool quit = false;
  int quitCode = 0;
  // Waited on with WindowSystem::lock, so a change made under that lock cannot slip in between a
  // thread's last look at its queue and its wait.
  std::condition_variable changed;
};

// hwnd is null for a timer that belongs to a thread and not to a window. threadId names the thread
// whose message loop reports it, which for a window timer is the window's thread and not
// necessarily the caller of SetTimer.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD threadId;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

// For WH_KEYBOARD_LL threadId is the installing thread, where the procedure runs; for
// WH_GETMESSAGE it is the thread whose messages are watched.
struct Hook {
  HOOKPROC proc;
  DWORD threadId;  // for WH_GETMESSAGE 0 means every thread
  int kind = WH_KEYBOARD_LL;
};

// The state shared by all threads, under one lock. The lock is not recursive, and window
// procedures, hooks and enumeration callbacks call back into these functions, so it must be
// released before any of them is called. Functions whose names end in Locked expect the caller to
// hold it.
struct WindowSystem {
  std::mutex lock;
  std::map<std::u16string, WindowClass> classes;
  std::map<HWND, Window> windows;
  // Handles are this counter shifted left by 4: the first window is 0x10, the second 0x20. The
  // counter only rises, so the handle of a destroyed window is not given to a later one.
  uintptr_t nextWindow = 1;
  // Entries are made on first use and not removed, so a Queue reference stays good while the lock
  // is released. runHooks and waitForInput depend on that.
  std::map<DWORD, std::unique_ptr<Queue>> queues;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  std::map<HHOOK, Hook> hooks;
  uintptr_t nextHook = 1;
  HWND mainWindow = nullptr;
  // Empty means no choice was made and GetForegroundWindow falls back to mainWindow; a stored null
  // means that no window is in the foreground.
  std::optional<HWND> foreground;
  // Taken by new and raised windows. As it only grows, the latest window to take a value lies
  // above those before it.
  int64_t nextZ = 1;
  // Per thread: the keyboard focus, the active window and the mouse capture.
  std::map<DWORD, HWND> focus;
  // Keyed by thread so that GetCapture can answer per thread, but SetCapture clears the map before
  // adding its entry, so there is at most one holder.
  std::map<DWORD, HWND> capture;
};

// Function-local, so it is constructed on the first call, whichever thread or static initialiser
// makes it.
WindowSystem& windowSystem() {
  static WindowSystem* instance = new WindowSystem;  // outlives every thread still pumping at exit
  return *instance;
}

// The error code that SetTimer reports while failTimerCount is above zero.
std::atomic<DWORD> failNextTimer{0};
// How many SetTimer calls still fail with failNextTimer.
std::atomic<int> failTimerCount{0};

// Milliseconds until a due time; on the test clock a time not yet due never comes by waiting.
DWORD delayUntil(Clock::time_point due) {
  // Rounded up: with 0.2 ms left the answer is 1, not 0. Rounding down would end waits before the
  // timer is due and make the callers spin.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Win32Platform::clockNow()).count();
  if (left <= 0) return 0;
  // With the test clock running, real time brings nothing closer; advanceClock wakes the waiting
  // threads instead.
  return Win32Platform::testClockRunning() ? INFINITE : static_cast<DWORD>(left);
}
// Indexed by virtual key code, mouse buttons included. Atomic and outside WindowSystem::lock, so
// key state can be read whether or not that lock is held.
std::array<std::atomic<bool>, 256> keysDown{};

// Creates the queue when the thread has none yet, so messages can be posted to a thread before it
// first asks for one.
Queue& queueLocked(WindowSystem& s, DWORD threadId) {
  std::unique_ptr<Queue>& q = s.queues[threadId];
  if (!q) q = std::make_unique<Queue>();
  return *q;
}

// Reaches only threads blocked in waitForInput. The callers also call
// Win32Platform::wakeMessageWait once the lock is released, for a thread waiting elsewhere.
void wake(WindowSystem& s, DWORD threadId) {
  queueLocked(s, threadId).changed.notify_all();
}

// A null filter accepts each window and also thread messages; a set filter accepts that exact
// window, not its children. The range 0 to 0 means no range at all, otherwise both ends are
// included.
bool matches(HWND filter, UINT min, UINT max, HWND hwnd, UINT message) {
  if (filter && filter != hwnd) return false;
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// Class names are compared without regard to case, as Windows compares them ("Button" is "BUTTON").
std::u16string classKey(LPCWSTR name) {
  // Integer names become text, so both kinds share one map: the id 32770 gives the key "#32770".
  if (IS_INTRESOURCE(name)) return u"#" + Win32Platform::toUtf16(std::to_string((ULONG_PTR)name));
  std::u16string key = name;
  // Folds the ASCII letters only; other characters have to match exactly.
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return key;
}

// Runs the hook procedures queued for this thread; called with the lock held, released around the calls.
void runHooks(WindowSystem& s, std::unique_lock<std::mutex>& held, DWORD threadId) {
  // The reference stays valid across the unlocked calls below, because queues are not removed from
  // the map.
  Queue& q = queueLocked(s, threadId);
  while (!q.keys.empty()) {
    // Copied and popped before the call: the procedure may itself pump messages and re-enter this
    // function, which must not deliver the same key twice. The copy also keeps the data behind
    // LPARAM alive during the call.
    KeyEvent event = q.keys.front();
    q.keys.pop_front();
    if (!s.hooks.count(event.hook)) continue;  // unhooked after the key was injected
    held.unlock();
    event.proc(HC_ACTION, event.message, reinterpret_cast<LPARAM>(&event.data));
    held.lock();
  }
}

// A child is visible only if it and each parent up to the first window without WS_CHILD have
// WS_VISIBLE. A chain that ends in a missing parent counts as hidden.
bool visibleLocked(WindowSystem& s, HWND hwnd) {
  for (auto found = s.windows.find(hwnd); found != s.windows.end();) {
    if (!(found->second.style & WS_VISIBLE)) return false;
    if (!(found->second.style & WS_CHILD)) return true;
    found = s.windows.find(found->second.parent);
  }
  return false;
}

// A visible window of the thread with something to paint, parents before their children; null when none.
HWND windowToPaintLocked(WindowSystem& s, DWORD threadId) {
  HWND best = nullptr;
  size_t bestDepth = 0;
  for (const auto& [hwnd, w] : s.windows) {
    // Hidden windows keep their update area but get no WM_PAINT until they are shown.
    if (w.threadId != threadId || !w.hasUpdate || !visibleLocked(s, hwnd)) continue;
    // Counts the ancestors that are children themselves, so a top-level window and its direct
    // child both have depth 0, and a grandchild has 1.
    size_t depth = 0;
    for (auto up = s.windows.find(w.parent); up != s.windows.end() && (up->second.style & WS_CHILD);
         up = s.windows.find(up->second.parent))
      ++depth;
    // The strict comparison keeps the first of equals in handle order. That puts a top-level
    // window before its direct child, since a parent is created first and so has the lower handle.
    if (!best || depth < bestDepth) {
      best = hwnd;
      bestDepth = depth;
    }
  }
  return best;
}

// One message for the thread by the Windows order (posted, then quit, then due timers); false when none.
bool takeMessage(WindowSystem& s, DWORD threadId, MSG* out, HWND filter, UINT min, UINT max, bool remove,
                 Clock::time_point now) {
  // Called with the lock held. With remove false nothing changes, and the next call can return the
  // same message.
  Queue& q = queueLocked(s, threadId);
  // Takes the oldest message that passes the filter; those that do not pass keep their place for a
  // later call.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(filter, min, max, it->hwnd, it->message)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // The filter is not applied to WM_QUIT, so a loop that asks for one window's messages still
  // learns that it should end.
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
    if (remove) q.quit = false;
    return true;
  }
  // WM_PAINT is not used up by being taken, even with remove set. It comes back until the update
  // area is cleared by takeUpdate or ValidateRect, so a procedure that does neither gets it again
  // and again.
  if (HWND painted = windowToPaintLocked(s, threadId); painted && matches(filter, min, max, painted, WM_PAINT)) {
    *out = MSG{painted, WM_PAINT, 0, 0, GetTickCount(), {}};
    return true;
  }
  // Of the timers that are due and pass the filter, the one that has waited longest goes first, so
  // a fast timer cannot starve a slower one.
  Timer* next = nullptr;
  for (Timer& t : s.timers) {
    if (t.threadId != threadId || t.due > now || !matches(filter, min, max, t.hwnd, WM_TIMER)) continue;
    if (!next || t.due < next->due) next = &t;
  }
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->proc), GetTickCount(), {}};
  // The next period counts from now and not from the old due time, so missed periods collapse into
  // one message: a 10 ms timer due at 100 and taken at 135 is next due at 145.
  if (remove) next->due = now + std::chrono::milliseconds(next->elapse);
  return true;
}

// The earliest due time among the thread's timers, which may already lie in the past; empty when
// the thread has none.
std::optional<Clock::time_point> nextTimerDue(WindowSystem& s, DWORD threadId) {
  std::optional<Clock::time_point> due;
  for (const Timer& t : s.timers)
    if (t.threadId == threadId && (!due || t.due < *due)) due = t.due;
  return due;
}

// The probe by which the platform's message waits ask whether a thread has input of the kinds in
// wakeMask.
bool hasInput(DWORD threadId, DWORD wakeMask, DWORD) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = queueLocked(s, threadId);
  // Counts whatever the mask says: queued hook calls are made only when this thread enters a
  // message function, so it has to wake for them.
  if (!q.keys.empty()) return true;
  // A pending quit counts as a posted message here, since it is kept as a flag and leaves the
  // posted queue empty.
  if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
  if ((wakeMask & QS_PAINT) && windowToPaintLocked(s, threadId)) return true;
  if (wakeMask & QS_TIMER) {
    std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
    if (due && *due <= Win32Platform::clockNow()) return true;
  }
  return false;
}

// Exists for its initialiser, which installs the probe during static initialisation; the comma
// expression makes the value true.
const bool probeInstalled = (Win32Platform::setMessageInputProbe(&hasInput), true);

// Puts the message into the queue of any thread id, without checking that such a thread exists or
// pumps messages.
bool postTo(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowSystem& s = windowSystem();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Queue& q = queueLocked(s, threadId);
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {}});
    q.changed.notify_all();
  }
  // Called after the lock is released, because hasInput, the probe for message waits, takes the
  // same lock.
  Win32Platform::wakeMessageWait(threadId);
  return true;
}

// The shared end of the RegisterClass forms. The strings are copied, so the caller's may go away
// as soon as this returns; RegisterClassExA passes a local one.
ATOM registerClass(const WNDCLASSEXW& info) {
  if (!info.lpszClassName || !info.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::u16string key = classKey(info.lpszClassName);
  // Checked before the map is touched, so a second registration under the same name, in whatever
  // case, leaves the first as it was.
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& c = s.classes[key];
  c.info = info;
  // The name keeps its original spelling for GetClassNameW, while the map key is in lower case. An
  // integer name is stored in its "#" form.
  c.name = IS_INTRESOURCE(info.lpszClassName) ? key : std::u16string(info.lpszClassName);
  c.menuName = info.lpszMenuName && !IS_INTRESOURCE(info.lpszMenuName) ? info.lpszMenuName : u"";
  // Points the stored info at the strings owned by the map entry. An integer menu name leaves
  // menuName empty and stays in info as it was given.
  c.info.lpszClassName = c.name.c_str();
  if (!c.menuName.empty()) c.info.lpszMenuName = c.menuName.c_str();
  // Atoms of registered classes lie in 0xC000..0xFFFF.
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

// The WH_GETMESSAGE chain being run on this thread, newest hook first; CallNextHookEx walks it.
struct GetMessageChain {
  // A snapshot taken before the first call. Hooks added or removed while the chain runs do not
  // change it, so a hook removed meanwhile can still be reached through CallNextHookEx.
  std::vector<std::pair<HHOOK, HOOKPROC>> hooks;
};
// Null while no chain runs on this thread; callNextGetMessageHook then returns 0.
thread_local GetMessageChain* runningChain = nullptr;

// Runs the thread's WH_GETMESSAGE hooks on a message about to be returned; they may rewrite it in place.
void runGetMessageHooks(DWORD threadId, MSG* msg) {
  GetMessageChain chain;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    // Hook handles rise with each installation, so walking the map backwards gives the newest hook
    // first.
    for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it)
      if (it->second.kind == WH_GETMESSAGE && (it->second.threadId == 0 || it->second.threadId == threadId))
        chain.hooks.emplace_back(it->first, it->second.proc);
  }
  if (chain.hooks.empty()) return;
  // A hook procedure may pump messages and so start a chain inside this one. The outer chain is
  // put back afterwards, so that its own CallNextHookEx calls still find their place.
  GetMessageChain* outer = runningChain;
  runningChain = &chain;
  // Only the newest hook is called from here. The older ones run if it passes the message on
  // through CallNextHookEx, and so on down the chain.
  chain.hooks.front().second(HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
  runningChain = outer;
}

// Finds the calling hook in the running chain and calls the one after it; the last hook, or one
// not in the chain, gets 0. Keyboard hooks need no chain, since injectKey queues the key for each
// of them separately.
LRESULT callNextGetMessageHook(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  if (!runningChain) return 0;
  const auto& hooks = runningChain->hooks;
  for (size_t i = 0; i + 1 < hooks.size(); ++i)
    if (hooks[i].first == hook) return hooks[i + 1].second(code, wParam, lParam);
  return 0;
}

// The scripted person's next action on this thread, run where the thread would block for a message.
thread_local std::deque<std::function<void()>> waitingActions;

// Runs the next action with the lock released; false when none is queued. Called and returns with the lock held.
bool runWaitingAction(std::unique_lock<std::mutex>& held) {
  // No lock is needed for this list, which is thread-local; the caller's lock is released only for
  // the action itself.
  if (waitingActions.empty()) return false;
  // Taken off the list before it runs, because the action may queue another one or pump messages
  // and arrive here again.
  std::function<void()> action = std::move(waitingActions.front());
  waitingActions.pop_front();
  held.unlock();
  action();
  held.lock();
  return true;
}

// Blocks until something reaches the thread's queue or its next timer is due; on the test clock only a
// change (a message, or the clock advanced) ends it. Called and returns with the lock held.
void waitForInput(WindowSystem& s, std::unique_lock<std::mutex>& held, DWORD threadId) {
  Queue& q = queueLocked(s, threadId);
  // Read once before the wait. A timer set later by another thread notifies the queue through
  // wake; the wait then ends and the caller's loop comes back with the new due time. Waking for no
  // reason is harmless for the same reason: the callers look again.
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (due && !Win32Platform::testClockRunning())
    q.changed.wait_until(held, *due);
  else
    q.changed.wait(held);
}

// A mouse message taken from the queue is first announced to its window with WM_SETCURSOR, as Windows does;
// the wheel goes to the focus window and sets no cursor.
void announceMouse(const MSG& msg) {
  // Sent directly, so the window can set its cursor before the caller of GetMessageW or
  // PeekMessageW even sees the mouse message. The high word of lParam tells it which mouse message
  // is coming.
  if (msg.hwnd && msg.message >= WM_MOUSEFIRST && msg.message < WM_MOUSEWHEEL)
    SendMessageW(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd), MAKELPARAM(HTCLIENT, msg.message));
}

// Hands the thread's wait for messages to its other event loop, if it has one, up to the next due timer;
// false when the thread has none. Called and returns with the lock held.
bool waitInEventLoop(WindowSystem& s, std::unique_lock<std::mutex>& held, DWORD threadId) {
  // True means only that the caller should look at its queue again, not that a message has
  // arrived.
  Win32Platform::ThreadEventLoop* loop = Win32Platform::threadEventLoop();
  if (!loop) return false;
  DWORD delay = INFINITE;
  if (std::optional<Clock::time_point> due = nextTimerDue(s, threadId)) {
    delay = delayUntil(*due);
  }
  held.unlock();
  // With a delay of 0 a timer is already due, so the loop is not entered and the caller goes
  // straight back to take it.
  if (delay != 0) loop->wait(delay);
  held.lock();
  return true;
}

// The window's title as the text messages read and write it.
LRESULT windowText(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Serves WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH for DefWindowProcW. A window procedure that
  // answers these itself does not reach the stored title.
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) return 0;
  std::u16string& title = found->second.title;
  if (message == WM_SETTEXT) {
    title = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
    return TRUE;
  }
  if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(title.size());
  auto* buffer = reinterpret_cast<LPWSTR>(lParam);
  if (!buffer || wParam == 0) return 0;
  // wParam counts the terminating zero as well. The title "Window" read with wParam 4 gives "Win"
  // and the result 3.
  size_t n = std::min(title.size(), static_cast<size_t>(wParam) - 1);
  title.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

// Compares the parent field alone, so owned top-level windows are included. Returns a copy, so the
// caller can destroy the windows without holding the lock.
std::vector<HWND> childrenOf(HWND parent) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<HWND> children;
  for (const auto& [hwnd, w] : s.windows)
    if (w.parent == parent) children.push_back(hwnd);
  return children;
}

// Because childrenOf includes owned windows, destroying an owner takes its owned top-level windows
// along.
void destroyChildren(HWND parent) {
  for (HWND child : childrenOf(parent)) DestroyWindow(child);
}

// The desktop has a handle but no entry in the windows map. Functions that accept it test for it
// before looking a window up.
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
// The sizes below are fixed figures in pixels. Layout computed from them is the same on every run,
// whatever display the machine has.
constexpr LONG kScreenWidth = 1280;
constexpr LONG kScreenHeight = 1024;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr LONG kSizeFrame = 4;
constexpr LONG kFixedFrame = 3;
constexpr LONG kBorder = 1;
constexpr LONG kEdge = 2;
constexpr LONG kCaption = 20;
constexpr LONG kSmallCaption = 16;
constexpr LONG kMenuBar = 20;

// The thickness of the non-client area on each side for the styles.
RECT frameInsets(DWORD style, DWORD exStyle, bool menu) {
  // The frame kinds exclude one another and the thickest wins; the client edge is added on top of
  // whichever applies.
  LONG frame = 0;
  if (style & WS_THICKFRAME)
    frame = kSizeFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    frame = kFixedFrame;
  else if (style & WS_BORDER)
    frame = kBorder;
  if (exStyle & WS_EX_CLIENTEDGE) frame += kEdge;
  LONG top = frame;
  // WS_CAPTION is made of two bits that also mean plain borders on their own, so both must be set.
  // A sizing frame with a normal caption gives 4 left, 24 top, 4 right and 4 bottom; a menu would
  // raise the top to 44.
  if ((style & WS_CAPTION) == WS_CAPTION) top += (exStyle & WS_EX_TOOLWINDOW) ? kSmallCaption : kCaption;
  if (menu) top += kMenuBar;
  return RECT{frame, top, frame, frame};
}

// The window's rectangle on the screen; called with the lock held.
RECT screenRectLocked(WindowSystem& s, HWND hwnd);

// The screen position of the window's client corner. A null handle stands for the screen, as
// MapWindowPoints needs. This function and screenRectLocked call each other up the parent chain
// until a top-level window ends it.
POINT clientOriginLocked(WindowSystem& s, HWND hwnd) {
  if (hwnd == kDesktop || !hwnd) return POINT{0, 0};
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return POINT{0, 0};
  RECT r = screenRectLocked(s, hwnd);
  RECT in = frameInsets(found->second.style, found->second.exStyle, false);
  return POINT{r.left + in.left, r.top + in.top};
}

RECT screenRectLocked(WindowSystem& s, HWND hwnd) {
  if (hwnd == kDesktop) return RECT{0, 0, kScreenWidth, kScreenHeight};
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return RECT{};
  RECT r = found->second.rect;
  // A child's rectangle is stored relative to its parent's client area. With a parent at (100, 50)
  // that has a sizing frame and caption, the client origin is (104, 74), so a child stored at (10,
  // 10) is at (114, 84) on the screen.
  if ((found->second.style & WS_CHILD) && found->second.parent) {
    POINT origin = clientOriginLocked(s, found->second.parent);
    r.left += origin.x;
    r.right += origin.x;
    r.top += origin.y;
    r.bottom += origin.y;
  }
  return r;
}

RECT clientRectLocked(WindowSystem& s, HWND hwnd) {
  if (hwnd == kDesktop) return RECT{0, 0, kScreenWidth, kScreenHeight};
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return RECT{};
  const Window& w = found->second;
  RECT in = frameInsets(w.style, w.exStyle, false);
  // The client area is what the frame leaves over: a 640 by 480 window with sizing frame and
  // caption has 632 by 452. A window smaller than its frame gets 0, not a negative size.
  LONG width = w.rect.right - w.rect.left - in.left - in.right;
  LONG height = w.rect.bottom - w.rect.top - in.top - in.bottom;
  return RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

// WM_SIZE with the client size and WM_MOVE with the client origin in the parent's client coordinates (on
// the screen for a top-level window).
void sendSizeAndMove(HWND hwnd, bool size, bool move) {
  // Both values are read under the lock and sent after it is released, so the window procedure may
  // move or resize the window again from inside these messages.
  RECT client;
  POINT origin;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hwnd);
    if (found == s.windows.end()) return;
    client = clientRectLocked(s, hwnd);
    RECT in = frameInsets(found->second.style, found->second.exStyle, false);
    origin = POINT{found->second.rect.left + in.left, found->second.rect.top + in.top};
  }
  // If the procedure destroys the window during WM_SIZE, the WM_MOVE below finds no window and
  // does nothing.
  if (size) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if (move) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

}  // namespace

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  // The size field must match exactly; it is how a caller shows which layout of the structure it
  // filled in.
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return registerClass(*lpwcx);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* c) {
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), c->style,        c->lpfnWndProc,   c->cbClsExtra,
                 c->cbWndExtra,       c->hInstance,    c->hIcon,         c->hCursor,
                 c->hbrBackground,    c->lpszMenuName, c->lpszClassName, nullptr};
  return registerClass(ex);
}

// The instance is ignored, as there is one set of classes for the process. Windows of the class
// live on with the procedure, style and brush they copied, but classCursor no longer finds a
// cursor for them.
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!lpClassName || !s.classes.erase(classKey(lpClassName))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

// The structure is copied out, but its name pointers lead into the stored class and last only
// until the class is unregistered.
BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = lpszClass ? s.classes.find(classKey(lpszClass)) : s.classes.end();
  if (found == s.classes.end() || !lpwcx) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *lpwcx = found->second.info;
  return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  WindowSystem& s = windowSystem();
  HWND hwnd;
  std::u16string className;
  // A window on the desktop is an ordinary top-level window, so the desktop is not kept as a
  // parent.
  if (hWndParent == kDesktop) hWndParent = nullptr;
  if ((dwStyle & WS_CHILD) && !IsWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The default for X decides Y too, and the default for nWidth decides the height: whatever was
  // passed for the other one is dropped.
  if (X == CW_USEDEFAULT) X = Y = 0;
  if (nWidth == CW_USEDEFAULT) {
    nWidth = kDefaultWidth;
    nHeight = kDefaultHeight;
  }
  {
    // The window is entered in the map before a message is sent, since SendMessageW finds the
    // procedure there. The lock ends with this block because the procedures called below take it
    // themselves.
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = lpClassName ? s.classes.find(classKey(lpClassName)) : s.classes.end();
    if (found == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(s.nextWindow++ << 4);
    Window& w = s.windows[hwnd];
    // Also kept in a local string: the creation structure below points at it after the lock is
    // gone, when the map entry could already have been removed.
    w.className = className = found->second.name;
    w.title = lpWindowName ? lpWindowName : u"";
    w.proc = found->second.info.lpfnWndProc;
    w.threadId = GetCurrentThreadId();
    w.parent = hWndParent;
    w.style = dwStyle;
    w.exStyle = dwExStyle;
    // Negative sizes become 0, so right and bottom do not lie before left and top.
    w.rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w.z = s.nextZ++;
    w.instance = hInstance;
    w.classStyle = found->second.info.style;
    w.background = found->second.info.hbrBackground;
    w.framePending = true;
    // For a child window the menu parameter carries the control id that GetDlgItem looks for.
    if (dwStyle & WS_CHILD) w.id = reinterpret_cast<LONG_PTR>(hMenu);
  }
  // The fields run opposite to the parameters: height before width and Y before X. They hold the
  // position and size after the defaults were filled in.
  CREATESTRUCTW create{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                       lpWindowName, className.c_str(), dwExStyle};
  SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
  // The procedure may have destroyed the window while handling a message, so its existence is
  // checked again after each creation step.
  if (!IsWindow(hwnd)) return nullptr;
  // A result of -1 is the procedure's refusal. The window is then destroyed in the regular way, so
  // the procedure still gets WM_DESTROY and WM_NCDESTROY.
  if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  sendSizeAndMove(hwnd, true, true);
  // A window created hidden gets its update area later, when SetWindowPos shows it.
  if (dwStyle & WS_VISIBLE) InvalidateRect(hwnd, nullptr, TRUE);
  return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  WindowSystem& s = windowSystem();
  HWND lostCapture = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Hidden first, so that a message loop run from one of the handlers below is not given a
    // WM_PAINT for a window on its way out.
    found->second.style &= ~static_cast<DWORD>(WS_VISIBLE);
    for (auto it = s.capture.begin(); it != s.capture.end(); ++it)
      if (it->second == hWnd) {
        lostCapture = hWnd;
        s.capture.erase(it);
        break;
      }
  }
  if (lostCapture) SendMessageW(hWnd, WM_CAPTURECHANGED, 0, 0);
  // The order matters to the procedures: WM_DESTROY arrives while the children still exist,
  // WM_NCDESTROY after they are gone. The window stays in the map through both, so its handle
  // still works inside the handlers.
  SendMessageW(hWnd, WM_DESTROY, 0, 0);
  destroyChildren(hWnd);
  SendMessageW(hWnd, WM_NCDESTROY, 0, 0);
  Win32Platform::forgetSurface(hWnd);
  // The lock was released for the messages, so the window is looked up again; the earlier iterator
  // may no longer be valid.
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) return TRUE;  // the procedure destroyed it itself
  // Timers and posted messages go with the window, so the thread's loop does not go on to report
  // them for a handle that no longer exists.
  std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hWnd; });
  Queue& q = queueLocked(s, found->second.threadId);
  std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == hWnd; });
  if (s.mainWindow == hWnd) s.mainWindow = nullptr;
  if (s.foreground && *s.foreground == hWnd) s.foreground.reset();
  // Looks at every thread's focus, not just the owner's, and removes the entry without sending
  // WM_KILLFOCUS.
  for (auto it = s.focus.begin(); it != s.focus.end();)
    it = it->second == hWnd ? s.focus.erase(it) : std::next(it);
  s.windows.erase(found);
  return TRUE;
}

// The desktop handle gives FALSE, since it has no entry. The answer can be out of date at once if
// another thread destroys the window.
BOOL WINAPI IsWindow(HWND hWnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.windows.count(hWnd) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return found->second.threadId;
}

HWND WINAPI GetForegroundWindow() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.foreground ? *s.foreground : s.mainWindow;
}

// The fallback for window procedures, and the whole procedure of the host window that mainWindow
// creates. Returning 0 for messages not named here also lets WM_CREATE succeed.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // TRUE is the answer that lets creation go on.
  if (Msg == WM_NCCREATE) return TRUE;
  if (Msg == WM_PAINT) {
    // Nothing to draw, but the frame and the background are painted and the update area validated.
    PAINTSTRUCT ps;
    if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
    return 0;
  }
  if (Msg == WM_ERASEBKGND) return Win32Platform::eraseBackground(hWnd, reinterpret_cast<HDC>(wParam));
  if (Msg == WM_NCPAINT) {
    Win32Platform::paintFrame(hWnd);
    return 0;
  }
  // TRUE tells the sender that the cursor has been set. That happens only over the client area and
  // only if the class has a cursor; otherwise the current one stays.
  if (Msg == WM_SETCURSOR) {
    HCURSOR cursor = Win32Platform::classCursor(hWnd);
    if (LOWORD(lParam) == HTCLIENT && cursor) {
      SetCursor(cursor);
      return TRUE;
    }
    return FALSE;
  }
  if (Msg == WM_SETTEXT || Msg == WM_GETTEXT || Msg == WM_GETTEXTLENGTH)
    return windowText(hWnd, Msg, wParam, lParam);
  return 0;
}

// Calls the procedure directly on the calling thread, whichever thread owns the window. The lock
// covers just the lookup, since the procedure may call any function of the window model, this one
// included.
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  WindowSystem& s = windowSystem();
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = found->second.proc;
  }
  return proc(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread itself, and DispatchMessageW will not
  // pass it to a procedure.
  if (!hWnd) return postTo(GetCurrentThreadId(), nullptr, Msg, wParam, lParam);
  DWORD threadId;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    threadId = found->second.threadId;
  }
  return postTo(threadId, hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return postTo(idThread, nullptr, Msg, wParam, lParam);
}

// Sets the flag for the calling thread. A second call before WM_QUIT is taken replaces the exit
// code and does not add a second WM_QUIT.
void WINAPI PostQuitMessage(int nExitCode) {
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Queue& q = queueLocked(s, threadId);
    q.quit = true;
    q.quitCode = nExitCode;
  }
  Win32Platform::wakeMessageWait(threadId);
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> held(s.lock);
  // Hook calls are made here even when there turns out to be no message: entering a message
  // function is what gives a thread's keyboard hooks their chance to run.
  runHooks(s, held, threadId);
  bool remove = (wRemoveMsg & PM_REMOVE) != 0;
  if (!takeMessage(s, threadId, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove, Win32Platform::clockNow())) return FALSE;
  held.unlock();
  // Done only when the message is taken for good; otherwise a peek followed by the real removal
  // would set the cursor and run the hooks twice for one message.
  if (remove) {
    announceMouse(*lpMsg);
    runGetMessageHooks(threadId, lpMsg);
  }
  return TRUE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> held(s.lock);
  // Each round tries the sources in order: hook calls, a message, a scripted action, the thread's
  // other event loop, and finally the blocking wait. The later ones only give time for something
  // to arrive, so control comes back to the top to look again.
  for (;;) {
    runHooks(s, held, threadId);
    if (takeMessage(s, threadId, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, Win32Platform::clockNow())) {
      held.unlock();
      announceMouse(*lpMsg);
      runGetMessageHooks(threadId, lpMsg);
      // Judged after the hooks have run, since a hook may have rewritten the message.
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (runWaitingAction(held)) continue;
    if (waitInEventLoop(s, held, threadId)) continue;
    waitForInput(s, held, threadId);
  }
}

BOOL WINAPI WaitMessage() {
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> held(s.lock);
  for (;;) {
    runHooks(s, held, threadId);
    MSG peeked;
    // Looks without removing, so the message stays for the next GetMessageW or PeekMessageW. It
    // returns at once if one is already there.
    if (takeMessage(s, threadId, &peeked, nullptr, 0, 0, false, Win32Platform::clockNow())) return TRUE;
    if (runWaitingAction(held)) continue;
    if (waitInEventLoop(s, held, threadId)) continue;
    waitForInput(s, held, threadId);
  }
}

// Reports which of the asked kinds are present now, by the same tests as hasInput but without the
// queued hook calls.
DWORD WINAPI GetQueueStatus(UINT flags) {
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = queueLocked(s, threadId);
  DWORD present = 0;
  if (!q.posted.empty() || q.quit) present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (windowToPaintLocked(s, threadId)) present |= QS_PAINT;
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (due && *due <= Win32Platform::clockNow()) present |= QS_TIMER;
  present &= flags;
  // The high word holds what is in the queue and the low word what is new. Newness is not tracked,
  // so both get the same bits: a due timer asked for with QS_TIMER (0x10) gives 0x00100010.
  return (present << 16) | present;
}

namespace {

// The character a key gives, 0 for none: letters (small unless Shift is down), digits, space, Enter, Tab,
// Backspace and Esc; VK_PACKET carries its character in the high word of wParam.
char16_t keyCharacter(WPARAM wParam) {
  UINT vk = LOWORD(wParam);
  if (vk == VK_PACKET) return static_cast<char16_t>(HIWORD(wParam));
  bool shift = GetKeyState(VK_SHIFT) & 0x8000;
  // Letter key codes equal the capital letters, so 0x41 is "A" with Shift and 0x41 + 32 = 0x61,
  // "a", without.
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk + 32);
  if ((vk >= '0' && vk <= '9') || vk == VK_SPACE) return static_cast<char16_t>(vk);
  if (vk == VK_RETURN) return u'\r';
  if (vk == VK_TAB) return u'\t';
  if (vk == VK_BACK) return u'\b';
  if (vk == VK_ESCAPE) return 0x1B;
  return 0;
}

}  // namespace

// TRUE means that the message was a key message, not that a character was produced; releases and
// system keys give TRUE without adding one.
BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  UINT m = lpMsg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  if (m != WM_KEYDOWN || !lpMsg->hwnd) return TRUE;
  char16_t c = keyCharacter(lpMsg->wParam);
  if (!c) return TRUE;
  // The character is the next message the thread takes, before the key's release already queued.
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(lpMsg->hwnd);
  if (found != s.windows.end())
    queueLocked(s, found->second.threadId).posted.push_front(MSG{lpMsg->hwnd, WM_CHAR, c, lpMsg->lParam, GetTickCount(), {}});
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // A timer with its own procedure carries it in lParam. That procedure is called in place of the
  // window's, so it also works for timers without a window.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  return SendMessageW(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  // fetch_sub returns the count before the decrement. With a count of 2, two calls see 2 and 1 and
  // fail, and the third sees 0 and goes on.
  if (failTimerCount.fetch_sub(1) > 0) {
    SetLastError(failNextTimer.load());
    return 0;
  }
  // Puts back the decrement just made, so the count does not sink below zero call by call.
  failTimerCount.store(0);
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  // Down to 1 ms: the desktop platform's 10 ms floor (USER_TIMER_MINIMUM) would be the latency of every
  // hand-over that a 1 ms timer makes between the simulation threads and the main thread.
  UINT elapse = uElapse < 1 ? 1 : uElapse;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (hWnd) {
      auto found = s.windows.find(hWnd);
      if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      // The timer reports in the message loop of the window's thread, even if another thread sets
      // it.
      threadId = found->second.threadId;
    }
    UINT_PTR id = nIDEvent;
    // A window timer is matched by window and id, 0 included. A thread timer is matched only by a
    // nonzero id, so setting one with id 0 makes a new timer each time.
    Timer* existing = nullptr;
    for (Timer& t : s.timers)
      if (t.hwnd == hWnd && t.threadId == threadId && t.id == id && (hWnd || id)) existing = &t;
    // A new thread timer gets an id from the counter and the requested one is ignored; the caller
    // has to use the returned id with KillTimer.
    if (!hWnd && !existing) id = s.nextTimerId++;
    Clock::time_point due = Win32Platform::clockNow() + std::chrono::milliseconds(elapse);
    if (existing) {
      // Setting an existing timer again restarts its period from now with the new interval and
      // procedure.
      existing->elapse = elapse;
      existing->proc = lpTimerFunc;
      existing->due = due;
    } else {
      s.timers.push_back(Timer{hWnd, id, threadId, elapse, lpTimerFunc, due});
    }
    // The thread may be blocked until an older due time, or with none at all. Waking it makes it
    // work out its wait again with this timer.
    wake(s, threadId);
    nIDEvent = id;
  }
  Win32Platform::wakeMessageWait(threadId);
  // A window timer with id 0 is stored under 0 but reported as 1, because a result of 0 means
  // failure.
  return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
}

// A window's timer can be removed from any thread, a thread timer only by its own thread. No
// queued messages need clearing, because WM_TIMER is made up only when it is taken.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  DWORD threadId = GetCurrentThreadId();
  size_t removed = std::erase_if(s.timers, [&](const Timer& t) {
    return t.hwnd == hWnd && t.id == uIDEvent && (hWnd || t.threadId == threadId);
  });
  if (!removed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
  // A low-level keyboard hook must be asked for with thread 0, yet its procedure runs on the
  // installing thread. If that thread stops calling message functions, its hook calls wait in the
  // queue.
  bool keyboard = idHook == WH_KEYBOARD_LL && dwThreadId == 0;
  if (!(keyboard || idHook == WH_GETMESSAGE) || !lpfn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  HHOOK hook = reinterpret_cast<HHOOK>(s.nextHook++ << 4);
  s.hooks[hook] = Hook{lpfn, keyboard ? GetCurrentThreadId() : dwThreadId, idHook};
  return hook;
}

// Keys already queued for the hook are dropped later, when runHooks finds the handle gone.
BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.hooks.erase(hhk)) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
  return callNextGetMessageHook(hhk, nCode, wParam, lParam);
}

// Reports just the top bit, for a key that is down now. VK_SHIFT is also down when either of the
// two sided Shift keys is.
SHORT WINAPI GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  bool down = keysDown[vKey].load(std::memory_order_acquire);
  if (!down && (vKey == VK_SHIFT))
    down = keysDown[VK_LSHIFT].load(std::memory_order_acquire) || keysDown[VK_RSHIFT].load();
  return down ? static_cast<SHORT>(0x8000) : 0;
}

HICON WINAPI LoadIconW(HINSTANCE, LPCWSTR lpIconName) {
  // The handle is a token made from the id and refers to no image: id 32512 (0x7F00) gives
  // 0x17F000. Named icons and a null name share one fixed token.
  if (lpIconName && IS_INTRESOURCE(lpIconName))
    return reinterpret_cast<HICON>((0x10000 + reinterpret_cast<uintptr_t>(lpIconName)) << 4);
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1c0));
}

// Each standard cursor id gives a token of its own, so the cursor a window set can be told apart.
HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR lpCursorName) {
  // The base differs from that of the icons, so the tokens of the two kinds do not overlap: id
  // 32512 gives 0x27F000 here. Named cursors share one token.
  if (lpCursorName && IS_INTRESOURCE(lpCursorName))
    return reinterpret_cast<HCURSOR>((0x20000 + reinterpret_cast<uintptr_t>(lpCursorName)) << 4);
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x1d0));
}

namespace {

// For changes of the clock, which concern every thread that may be waiting for a timer. The ids
// are collected under the lock and the other waits woken after it is released.
void wakeEveryThread() {
  WindowSystem& s = windowSystem();
  std::vector<DWORD> threads;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& [threadId, q] : s.queues) {
      q->changed.notify_all();
      threads.push_back(threadId);
    }
  }
  for (DWORD threadId : threads) Win32Platform::wakeMessageWait(threadId);
}

}  // namespace

namespace Win32Platform {

// Concerns the calling thread alone, as the list of actions is thread-local.
bool waitingActionPending() {
  return !waitingActions.empty();
}

// How long a wait outside this file may last before the thread has to look at its timers: 0 when
// one is already due, INFINITE when there is none.
DWORD timerDelay(DWORD threadId) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (!due) return INFINITE;
  return delayUntil(*due);
}

HWND mainWindow() {
  // Held through the whole creation so that two threads cannot each make a host window.
  // WindowSystem::lock cannot serve for this, because CreateWindowExW takes it.
  static std::mutex once;
  std::lock_guard<std::mutex> guard(once);
  WindowSystem& s = windowSystem();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.mainWindow) return s.mainWindow;
  }
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = u"KyxHeadlessHostWindow";
  WNDCLASSEXW known;
  // The class may remain from an earlier host window: DestroyWindow resets mainWindow, and the
  // next call here then creates a new one.
  if (!GetClassInfoExW(nullptr, c.lpszClassName, &known)) RegisterClassExW(&c);
  // The window belongs to the thread that happens to call first, so messages posted to it are seen
  // only if that thread pumps messages.
  HWND hwnd = CreateWindowExW(0, c.lpszClassName, u"Kestrix headless host", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  std::lock_guard<std::mutex> g(s.lock);
  s.mainWindow = hwnd;
  return hwnd;
}

}  // namespace Win32Platform

namespace {

// The focus window that keyboard input reaches: the calling thread's, else any thread's.
HWND keyboardFocus() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto own = s.focus.find(GetCurrentThreadId());
  if (own != s.focus.end()) return own->second;
  return s.focus.empty() ? nullptr : s.focus.begin()->second;
}

void postKeyToFocus(DWORD virtualKey, bool down, bool systemKey) {
  HWND focus = keyboardFocus();
  if (!focus || !IsWindowEnabled(focus)) return;
  // injectKey has updated the key state already, so pressing Alt itself counts as Alt held and is
  // sent as WM_SYSKEYDOWN.
  bool alt = systemKey || (GetAsyncKeyState(VK_MENU) & 0x8000);
  UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low part is a repeat count of 1, bit 29 marks Alt, and bits 30 and 31 mark a release: a
  // key pressed with Alt gives 0x20000001, one released without it 0xC0000001.
  LPARAM lParam = 1 | (alt ? (1 << 29) : 0) | (down ? 0 : static_cast<LPARAM>(0xC0000000u));
  PostMessageW(focus, message, virtualKey & 0xFFFF, lParam);
}

}  // namespace

namespace Win32Test {

// An error of 0 cancels a failure that was asked for earlier.
void failNextSetTimer(DWORD error) {
  failSetTimers(error, error != 0 ? 1 : 0);
}

void failSetTimers(DWORD error, int count) {
  // The error is stored before the count, so a SetTimer call that sees the new count also reads
  // the matching error.
  failNextTimer.store(error);
  failTimerCount.store(error != 0 && count > 0 ? count : 0);
}

// Follows one key event through the model: first the key state, then a queued call for each
// keyboard hook, then a message to the focus window. The hooks' results are not used, so the
// window gets the key whatever they return.
void injectKey(DWORD virtualKey, bool down, bool systemKey) {
  if (virtualKey > 255) return;
  // Set before anything is queued, so that a hook or window handling the event already finds the
  // new state.
  keysDown[virtualKey].store(down, std::memory_order_release);
  WindowSystem& s = windowSystem();
  std::vector<DWORD> woken;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    WPARAM message = systemKey ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    KBDLLHOOKSTRUCT data{virtualKey, 0, down ? 0u : static_cast<DWORD>(LLKHF_UP), GetTickCount(), 0};
    for (const auto& [hook, h] : s.hooks) {
      if (h.kind != WH_KEYBOARD_LL) continue;
      Queue& q = queueLocked(s, h.threadId);
      q.keys.push_back(KeyEvent{hook, h.proc, message, data});
      q.changed.notify_all();
      woken.push_back(h.threadId);
    }
  }
  for (DWORD threadId : woken) Win32Platform::wakeMessageWait(threadId);
  postKeyToFocus(virtualKey, down, systemKey);
}

// Queued for the calling thread. An action runs when GetMessageW or WaitMessage on that thread
// finds nothing to take, one action per round.
void whenWaiting(std::function<void()> action) {
  waitingActions.push_back(std::move(action));
}

// The threads are woken because their current waits were worked out on the other clock.
void useTestClock(bool on) {
  Win32Platform::runTestClock(on);
  wakeEveryThread();
}

// Timers do not fire from here: the woken threads find them due and take them in their own message
// loops.
void advanceClock(DWORD milliseconds) {
  Win32Platform::advanceTestClock(milliseconds);
  wakeEveryThread();
}

// Clears the state alone; no release messages are posted and no hooks run.
void releaseAllKeys() {
  for (auto& key : keysDown) key.store(false);
}

// The handle is not checked, and null is kept as "no foreground window". clearForegroundWindow is
// the way back to the default.
void setForegroundWindow(HWND hwnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  s.foreground = hwnd;
}

void clearForegroundWindow() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  s.foreground.reset();
}

size_t timerCount() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.timers.size();
}

}  // namespace Win32Test

// Searches direct children only. If two have the same id, the one with the lower handle, created
// earlier, is returned.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const auto& [hwnd, w] : s.windows)
    if (w.parent == hDlg && (w.style & WS_CHILD) && w.id == nIDDlgItem) return hwnd;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(found->second.id);
}

// For a top-level window this is its owner, or null; the desktop is not returned.
HWND WINAPI GetParent(HWND hWnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found->second.parent;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled;
  bool changed;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    DWORD& style = found->second.style;
    wasDisabled = (style & WS_DISABLED) != 0;
    // True when the request differs from the present state: a disabled window being enabled, or an
    // enabled one being disabled. Only then is WM_ENABLE sent.
    changed = wasDisabled == (bEnable != FALSE);
    if (bEnable)
      style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      style |= WS_DISABLED;
  }
  if (changed) SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own flag; a disabled parent does not make its children disabled here.
BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) return FALSE;
  return (found->second.style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure and does not write the title directly, so a control can take
  // the text or refuse it.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Leaves an empty string in the buffer in case the window procedure writes nothing.
  lpString[0] = 0;
  return static_cast<int>(
      SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
  return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end() || !lpClassName || nMaxCount <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::u16string& name = found->second.className;
  // One place is kept for the terminating zero, so a longer name is cut to nMaxCount - 1
  // characters.
  size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount) - 1);
  name.copy(lpClassName, n);
  lpClassName[n] = 0;
  return static_cast<int>(n);
}

SHORT WINAPI GetKeyState(int nVirtKey) {
  // There is one key state for the process. It is not tied to the messages a thread has taken, so
  // it can run ahead of them.
  return GetAsyncKeyState(nVirtKey);
}

namespace {
// Guards the cursor position and the clip rectangle. It is separate from WindowSystem::lock, and
// the functions that take it here do not take the other while holding it.
std::mutex cursorLock;
POINT cursorPos{};
// Means no clipping. It reaches well beyond the 1280 by 1024 screen, so positions outside the
// screen can be set as well.
constexpr RECT kWholeScreen{0, 0, 65536, 65536};
RECT cursorClip = kWholeScreen;
}  // namespace

// Stores the rectangle for later moves; a cursor already outside stays there until the next
// SetCursorPos.
BOOL WINAPI ClipCursor(const RECT* lpRect) {
  std::lock_guard<std::mutex> guard(cursorLock);
  cursorClip = lpRect ? *lpRect : kWholeScreen;
  return TRUE;
}

BOOL WINAPI GetClipCursor(LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(cursorLock);
  *lpRect = cursorClip;
  return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(cursorLock);
  *lpPoint = cursorPos;
  return TRUE;
}

// Changes the point in place, and only after both arguments are checked. The desktop's client
// origin is (0, 0), so its points stay the same.
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if ((hWnd != kDesktop && !s.windows.count(hWnd)) || !lpPoint) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT origin = clientOriginLocked(s, hWnd);
  lpPoint->x -= origin.x;
  lpPoint->y -= origin.y;
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if ((hWnd != kDesktop && !s.windows.count(hWnd)) || !lpPoint) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT origin = clientOriginLocked(s, hWnd);
  lpPoint->x += origin.x;
  lpPoint->y += origin.y;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  // Both windows are checked before a point is changed. Null and the desktop stand for the screen.
  for (HWND h : {hWndFrom, hWndTo})
    if (h && h != kDesktop && !s.windows.count(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  POINT from = clientOriginLocked(s, hWndFrom);
  POINT to = clientOriginLocked(s, hWndTo);
  // One shift serves all points. From a client area at (104, 74) to the screen it is 104 and 74,
  // returned packed as 0x004A0068 with the vertical part in the high word.
  LONG dx = from.x - to.x, dy = from.y - to.y;
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if ((hWnd != kDesktop && !s.windows.count(hWnd)) || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = screenRectLocked(s, hWnd);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if ((hWnd != kDesktop && !s.windows.count(hWnd)) || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = clientRectLocked(s, hWnd);
  return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The opposite of clientRectLocked for a window without a menu: a client area of 632 by 452 with
  // sizing frame and caption grows to 640 by 480, from (-4, -24) to (636, 456).
  RECT in = frameInsets(dwStyle, dwExStyle, bMenu != FALSE);
  lpRect->left -= in.left;
  lpRect->top -= in.top;
  lpRect->right += in.right;
  lpRect->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  WindowSystem& s = windowSystem();
  bool moved = false, sized = false, shown = false, hidden = false;
  // Only windows with a sizing frame are asked for their limits. This happens before the lock is
  // taken, since both the style lookup and the message need it.
  if (!(uFlags & SWP_NOSIZE) && IsWindow(hWnd) && (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_THICKFRAME)) {
    MINMAXINFO limits{};
    limits.ptMaxSize = POINT{1280, 1024};
    limits.ptMaxTrackSize = POINT{32767, 32767};
    SendMessageW(hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The upper bound is raised to the lower one if needed, because std::clamp requires them in
    // order. With a minimum of 300 and a maximum of 200 the size becomes 300.
    cx = std::clamp<int>(cx, limits.ptMinTrackSize.x,
                         std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
    cy = std::clamp<int>(cy, limits.ptMinTrackSize.y,
                         std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
  }
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    Window& w = found->second;
    RECT r = w.rect;
    if (!(uFlags & SWP_NOMOVE)) {
      moved = r.left != X || r.top != Y;
      // Moving keeps the old size; a new size is applied afterwards from the new corner.
      r = RECT{X, Y, X + (r.right - r.left), Y + (r.bottom - r.top)};
    }
    if (!(uFlags & SWP_NOSIZE)) {
      sized = r.right - r.left != cx || r.bottom - r.top != cy;
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    w.rect = r;
    if (!(uFlags & SWP_NOZORDER)) {
      if (hWndInsertAfter == HWND_BOTTOM) {
        // The search covers the whole window map and starts at 0, so the new value is below every
        // other window and not just below the siblings.
        int64_t lowest = 0;
        for (const auto& [h, other] : s.windows) lowest = std::min(lowest, other.z);
        w.z = lowest - 1;
      } else {
        // Whatever else is given as the place to insert after, the window goes to the top.
        w.z = s.nextZ++;
      }
    }
    if ((uFlags & SWP_SHOWWINDOW) && !(w.style & WS_VISIBLE)) {
      w.style |= WS_VISIBLE;
      shown = true;
    }
    if ((uFlags & SWP_HIDEWINDOW) && (w.style & WS_VISIBLE)) {
      w.style &= ~static_cast<DWORD>(WS_VISIBLE);
      hidden = true;
    }
    // Moving alone leaves the frame as it is; a new size, showing the window or an explicit
    // request has it painted again.
    if (sized || shown || (uFlags & SWP_FRAMECHANGED)) w.framePending = true;
  }
  // The messages follow the stored change and come in a fixed order: WM_SHOWWINDOW, WM_SIZE,
  // WM_MOVE. The update area is set last, so that it covers the final client size.
  if (shown || hidden) SendMessageW(hWnd, WM_SHOWWINDOW, shown ? TRUE : FALSE, 0);
  if (moved || sized) sendSizeAndMove(hWnd, sized, moved);
  if (!(uFlags & SWP_NOREDRAW) && (sized || shown || (uFlags & SWP_FRAMECHANGED)))
    InvalidateRect(hWnd, nullptr, TRUE);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  // Read before the change, since the result tells what the window was before. It is the window's
  // own flag; parents are not considered.
  BOOL wasVisible = IsWindow(hWnd) && (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_VISIBLE) ? TRUE : FALSE;
  if (!IsWindow(hWnd)) return FALSE;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  // Only SW_HIDE hides; the other commands show the window without changing its size or position.
  SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, flags | (nCmdShow == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
  return wasVisible;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  // The same walk as visibleLocked, except that the desktop, which has no entry in the map, counts
  // as visible.
  if (hWnd == kDesktop) return TRUE;
  for (auto found = s.windows.find(hWnd); found != s.windows.end();) {
    if (!(found->second.style & WS_VISIBLE)) return FALSE;
    if (!(found->second.style & WS_CHILD)) return TRUE;
    found = s.windows.find(found->second.parent);
  }
  return FALSE;
}

HWND WINAPI GetDesktopWindow() {
  return kDesktop;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return nullptr;
  switch (gaFlags) {
    case GA_PARENT:
      // A top-level window has the desktop as its parent here, where GetParent gives its owner.
      return (found->second.style & WS_CHILD) ? found->second.parent : kDesktop;
    case GA_ROOT:
      // Follows child links only, so it stops at the top-level window and does not go on to the
      // owner.
      while ((found->second.style & WS_CHILD) && s.windows.count(found->second.parent)) {
        hwnd = found->second.parent;
        found = s.windows.find(hwnd);
      }
      return hwnd;
    case GA_ROOTOWNER:
      // Follows both parents and owners, so a dialog leads to the window that owns it.
      while (s.windows.count(found->second.parent)) {
        hwnd = found->second.parent;
        found = s.windows.find(hwnd);
      }
      return hwnd;
    default:
      return nullptr;
  }
}

namespace {

// The child windows of a window, nearest the viewer first (top-level windows for null); with the lock held.
std::vector<HWND> childrenInZOrderLocked(WindowSystem& s, HWND parent) {
  std::vector<std::pair<int64_t, HWND>> found;
  for (const auto& [hwnd, w] : s.windows) {
    bool child = (w.style & WS_CHILD) != 0;
    // With a null parent this selects every window without WS_CHILD, owned ones included.
    if (parent ? (child && w.parent == parent) : !child) found.emplace_back(w.z, hwnd);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<HWND> out;
  for (const auto& entry : found) out.push_back(entry.second);
  return out;
}

void descendantsLocked(WindowSystem& s, HWND parent, std::vector<HWND>* out) {
  // Depth first: a child is followed at once by its own descendants, before the next sibling.
  for (HWND child : childrenInZOrderLocked(s, parent)) {
    out->push_back(child);
    descendantsLocked(s, child, out);
  }
}

}  // namespace

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  // The list is complete before the first call, so the callback may create or destroy windows
  // without disturbing the walk.
  std::vector<HWND> all;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    // For the desktop or null only the top-level windows are listed, without their children; for a
    // window its descendants at every depth are.
    if (hWndParent == kDesktop) hWndParent = nullptr;
    if (hWndParent)
      descendantsLocked(s, hWndParent, &all);
    else
      all = childrenInZOrderLocked(s, nullptr);
  }
  // Windows destroyed by an earlier callback are skipped. A callback that returns FALSE ends the
  // walk, and the function still returns TRUE.
  for (HWND child : all)
    if (IsWindow(child) && !lpEnumFunc(child, lParam)) break;
  return TRUE;
}

// For a procedure that replaced another through SetWindowLongPtrW and passes messages on to the
// old one. A null procedure gives 0.
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(lpPrevWndFunc, hWnd, Msg, wParam, lParam);
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  WCHAR wide[256];
  if (!GetClassNameW(hWnd, wide, 256) || !lpClassName || nMaxCount <= 0) return 0;
  std::string name = Win32Platform::toUtf8(wide);
  // The limit counts bytes of UTF-8, including the terminating zero, not characters.
  size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount) - 1);
  name.copy(lpClassName, n);
  lpClassName[n] = 0;
  return static_cast<int>(n);
}

namespace Win32Test {

// Sets the position as given, ignoring the clip rectangle that SetCursorPos obeys.
void setCursorPos(POINT screen) {
  std::lock_guard<std::mutex> guard(cursorLock);
  cursorPos = screen;
}

void setClientOrigin(HWND hwnd, POINT screen) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return;
  // Shifts the window by the distance between the wanted and the present client origin. The same
  // shift is right for a child, although its rectangle is relative to the parent. No WM_MOVE is
  // sent.
  POINT origin = clientOriginLocked(s, hwnd);
  RECT& r = found->second.rect;
  r.left += screen.x - origin.x;
  r.right += screen.x - origin.x;
  r.top += screen.y - origin.y;
  r.bottom += screen.y - origin.y;
}

// Changes the state alone; injectMouse calls it before it posts the button message.
void setButtonDown(DWORD virtualKey, bool down) {
  if (virtualKey <= 255) keysDown[virtualKey].store(down, std::memory_order_release);
}

}  // namespace Win32Test

namespace {

// The pointer leads into the map entry, so it may be used only while the caller holds the lock.
LONG_PTR* windowWord(Window& w, int index) {
  switch (index) {
    case GWLP_ID:
      return &w.id;
    case GWLP_USERDATA:
      return &w.userData;
    case DWLP_USER:
      return &w.dialogUser;
    default:
      return nullptr;
  }
}

}  // namespace

// A result of 0 can be a real value as well as an error; the error code is set only in the failing
// cases.
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Window& w = found->second;
  if (nIndex == GWL_STYLE) return static_cast<LONG_PTR>(w.style);
  if (nIndex == GWL_EXSTYLE) return static_cast<LONG_PTR>(w.exStyle);
  if (nIndex == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w.proc);
  if (nIndex == GWLP_HINSTANCE) return reinterpret_cast<LONG_PTR>(w.instance);
  if (LONG_PTR* word = windowWord(w, nIndex)) return *word;
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Window& w = found->second;
  LONG_PTR old;
  if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) {
    // Writes the bits and nothing else: no message is sent and no repaint requested. SetWindowPos
    // with SWP_FRAMECHANGED makes a new frame show.
    DWORD& word = nIndex == GWL_STYLE ? w.style : w.exStyle;
    old = static_cast<LONG_PTR>(word);
    word = static_cast<DWORD>(dwNewLong);
  } else if (nIndex == GWLP_WNDPROC) {
    // Refused because SendMessageW calls the stored procedure without checking it.
    if (!dwNewLong) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    old = reinterpret_cast<LONG_PTR>(w.proc);
    w.proc = reinterpret_cast<WNDPROC>(dwNewLong);
  } else if (nIndex == GWLP_HINSTANCE) {
    old = reinterpret_cast<LONG_PTR>(w.instance);
    w.instance = reinterpret_cast<HINSTANCE>(dwNewLong);
  } else if (LONG_PTR* word = windowWord(w, nIndex)) {
    old = *word;
    *word = dwNewLong;
  } else {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return old;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  return GetWindowLongPtrW(hWnd, nIndex);
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  return SetWindowLongPtrW(hWnd, nIndex, dwNewLong);
}

namespace Win32Platform {

bool windowHasTimer(HWND hwnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const Timer& t : s.timers)
    if (t.hwnd == hwnd) return true;
  return false;
}

}  // namespace Win32Platform

namespace Win32Test {

UINT timerInterval(HWND hwnd, UINT_PTR id) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const Timer& t : s.timers)
    if (t.hwnd == hwnd && t.id == id) return t.elapse;
  return 0;
}

// Moves the due time to now, so the timer fires through the normal path in its thread's loop. The
// timer must exist already; otherwise the result is false.
bool makeTimerDue(HWND hwnd, UINT_PTR id) {
  WindowSystem& s = windowSystem();
  DWORD threadId = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (Timer& t : s.timers) {
      if (t.hwnd != hwnd || t.id != id) continue;
      t.due = Win32Platform::clockNow();
      threadId = t.threadId;
      wake(s, threadId);
    }
  }
  if (threadId == 0) return false;
  Win32Platform::wakeMessageWait(threadId);
  return true;
}

}  // namespace Win32Test

// Focus, capture, cursor.

HWND WINAPI SetFocus(HWND hWnd) {
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (hWnd && !s.windows.count(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto found = s.focus.find(threadId);
    previous = found == s.focus.end() ? nullptr : found->second;
    // Setting the same focus again sends no messages, so a handler that sets the focus it already
    // has does not start a loop.
    if (previous == hWnd) return previous;
    if (hWnd)
      s.focus[threadId] = hWnd;
    else
      s.focus.erase(threadId);
  }
  // The old window hears of the loss before the new one hears of the gain. The focus is already
  // changed by then, so GetFocus on this thread gives the new window in both handlers unless one
  // changes it.
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND WINAPI GetFocus() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.focus.find(GetCurrentThreadId());
  return found == s.focus.end() ? nullptr : found->second;
}

namespace {

// The one holder of the mouse capture in the process, whatever thread set it; with the lock held.
HWND captureLocked(WindowSystem& s) {
  return s.capture.empty() ? nullptr : s.capture.begin()->second;
}

}  // namespace

HWND WINAPI SetCapture(HWND hWnd) {
  WindowSystem& s = windowSystem();
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // An unknown window, null included, leaves the capture where it is; ReleaseCapture is the way
    // to end it.
    if (!s.windows.count(hWnd)) return captureLocked(s);
    previous = captureLocked(s);
    s.capture.clear();
    s.capture[GetCurrentThreadId()] = hWnd;
  }
  if (previous && previous != hWnd) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return previous;
}

BOOL WINAPI ReleaseCapture() {
  WindowSystem& s = windowSystem();
  HWND previous;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    previous = captureLocked(s);
    // Ends the capture whichever thread holds it. The loser is told afterwards, so its handler
    // already finds it gone.
    s.capture.clear();
  }
  if (previous) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  // The window is reported only to the thread that called SetCapture; other threads get null
  // although a holder exists.
  auto found = s.capture.find(GetCurrentThreadId());
  return found == s.capture.end() ? nullptr : found->second;
}

namespace {
// One cursor for the process, shared by all windows and threads.
std::atomic<HCURSOR> currentCursor{nullptr};
}  // namespace

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  return currentCursor.exchange(hCursor);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  if (IS_INTRESOURCE(lpCursorName)) return LoadCursorW(hInstance, reinterpret_cast<LPCWSTR>(lpCursorName));
  return LoadCursorW(hInstance, u"named");
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  std::lock_guard<std::mutex> guard(cursorLock);
  // The clip rectangle's right and bottom edges lie outside it: with a clip from 0 to 100, X = 250
  // becomes 99. For an empty clip the upper bound is raised to the left edge, as std::clamp needs
  // its bounds in order.
  cursorPos.x = std::clamp<LONG>(X, cursorClip.left, std::max(cursorClip.left, cursorClip.right - 1));
  cursorPos.y = std::clamp<LONG>(Y, cursorClip.top, std::max(cursorClip.top, cursorClip.bottom - 1));
  return TRUE;
}

// Painting.

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  WindowSystem& s = windowSystem();
  DWORD threadId;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    Window& w = found->second;
    RECT client = clientRectLocked(s, hWnd);
    RECT r = lpRect ? *lpRect : client;
    // Cut to the client area; a rectangle that lies wholly outside it, or is empty, succeeds
    // without asking for a repaint.
    r.left = std::max(r.left, client.left);
    r.top = std::max(r.top, client.top);
    r.right = std::min(r.right, client.right);
    r.bottom = std::min(r.bottom, client.bottom);
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    if (w.hasUpdate) {
      // The area grows to the rectangle around both parts: (0, 0, 10, 10) and (50, 50, 60, 60)
      // give (0, 0, 60, 60), so more may be painted than was asked for.
      w.update.left = std::min(w.update.left, r.left);
      w.update.top = std::min(w.update.top, r.top);
      w.update.right = std::max(w.update.right, r.right);
      w.update.bottom = std::max(w.update.bottom, r.bottom);
    } else {
      w.update = r;
      w.hasUpdate = true;
    }
    // Once asked for, erasing stays asked for until the area is painted or validated; a later call
    // without bErase does not take it back.
    if (bErase) w.erase = true;
    threadId = w.threadId;
    wake(s, threadId);
  }
  Win32Platform::wakeMessageWait(threadId);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Window& w = found->second;
  if (!w.hasUpdate) return TRUE;
  // A single rectangle cannot have a part cut out, so validation counts only if it covers the
  // whole area. With (0, 0, 100, 100) pending, validating the left half changes nothing.
  const RECT& u = w.update;
  if (!lpRect ||
      (lpRect->left <= u.left && lpRect->top <= u.top && lpRect->right >= u.right && lpRect->bottom >= u.bottom)) {
    w.hasUpdate = false;
    w.erase = false;
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end() || !found->second.hasUpdate) {
    if (lpRect) *lpRect = RECT{};
    return FALSE;
  }
  if (lpRect) *lpRect = found->second.update;
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT pending;
  // Sends WM_PAINT straight to the procedure, ahead of posted messages, and only when the window
  // is visible and has an update area.
  if (IsWindowVisible(hWnd) && GetUpdateRect(hWnd, &pending, FALSE)) SendMessageW(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  if (hrgnUpdate || !IsWindow(hWnd)) {
    SetLastError(hrgnUpdate ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (flags & RDW_FRAME) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    s.windows[hWnd].framePending = true;
  }
  if (flags & RDW_INVALIDATE) InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) ? TRUE : FALSE);
  // After the invalidation, so with both flags set the validation has the last word.
  if (flags & RDW_VALIDATE) ValidateRect(hWnd, lprcUpdate);
  if (flags & RDW_ALLCHILDREN) {
    std::vector<HWND> children;
    {
      WindowSystem& s = windowSystem();
      std::lock_guard<std::mutex> guard(s.lock);
      children = childrenInZOrderLocked(s, hWnd);
    }
    // The rectangle is in this window's coordinates and is not passed on; the children are redrawn
    // whole.
    for (HWND child : children) RedrawWindow(child, nullptr, nullptr, flags);
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(hWnd);
  return TRUE;
}

namespace Win32Platform {

// For the painting code: reads the pending state and clears it in one step under the lock, so an
// InvalidateRect during painting starts a new update area and is not lost. The update rectangle is
// empty when only the frame is pending.
bool takeUpdate(HWND hwnd, RECT* update, bool* erase, bool* frame) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return false;
  Window& w = found->second;
  *update = w.hasUpdate ? w.update : RECT{};
  *erase = w.hasUpdate && w.erase;
  *frame = w.framePending;
  w.hasUpdate = w.erase = w.framePending = false;
  return true;
}

HBRUSH classBackground(HWND hwnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  return found == s.windows.end() ? nullptr : found->second.background;
}

HCURSOR classCursor(HWND hwnd) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return nullptr;
  // Looked up in the class each time, unlike the brush, which the window copied; after the class
  // is unregistered the result is null.
  auto c = s.classes.find(classKey(found->second.className.c_str()));
  return c == s.classes.end() ? nullptr : c->second.info.hCursor;
}

// The frame and client rectangles of a window on the screen, its styles and whether it is visible.
bool windowPlacement(HWND hwnd, RECT* window, RECT* client, DWORD* style, DWORD* exStyle) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found == s.windows.end()) return false;
  *window = screenRectLocked(s, hwnd);
  POINT origin = clientOriginLocked(s, hwnd);
  // The client rectangle starts at (0, 0), so its right and bottom are the width and height to add
  // to the screen origin.
  RECT c = clientRectLocked(s, hwnd);
  *client = RECT{origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  *style = found->second.style;
  *exStyle = found->second.exStyle;
  return true;
}

std::vector<HWND> childWindows(HWND parent) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return childrenInZOrderLocked(s, parent);
}

}  // namespace Win32Platform

// Injected mouse input.

namespace {

// The last button press, kept to recognise a double click and guarded by pressLock.
struct LastPress {
  HWND hwnd = nullptr;
  UINT message = 0;
  DWORD time = 0;
  POINT pt{};
};
std::mutex pressLock;
LastPress lastPress;

// The visible window under a screen point, children before their parents and nearer siblings before farther
// ones; null when nothing is there.
HWND windowAtLocked(WindowSystem& s, HWND parent, POINT pt) {
  for (HWND hwnd : childrenInZOrderLocked(s, parent)) {
    const Window& w = s.windows[hwnd];
    // Skipping a hidden window skips its children too, as they are not searched.
    if (!(w.style & WS_VISIBLE)) continue;
    RECT r = screenRectLocked(s, hwnd);
    // The right and bottom edges are outside the window. Parts of a child beyond its parent's
    // rectangle cannot be hit, because the parent is tested first.
    if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) continue;
    HWND inner = windowAtLocked(s, hwnd, pt);
    return inner ? inner : hwnd;
  }
  return nullptr;
}

// Gives 0 for moves, the wheel and other messages, which change no button.
UINT buttonOf(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return VK_MBUTTON;
    default:
      return 0;
  }
}

WPARAM mouseKeys() {
  WPARAM keys = 0;
  if (GetKeyState(VK_LBUTTON) & 0x8000) keys |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) & 0x8000) keys |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) & 0x8000) keys |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
  return keys;
}

constexpr DWORD kDoubleClickTime = 500;
constexpr LONG kDoubleClickDistance = 4;

}  // namespace

namespace Win32Test {

bool injectMouse(UINT message, POINT screen, short wheelDelta) {
  // Set and read back so that the clip rectangle applies to the point used from here on.
  SetCursorPos(screen.x, screen.y);
  GetCursorPos(&screen);
  WindowSystem& s = windowSystem();
  HWND target;
  UINT classStyle = 0;
  POINT origin{};
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // The capture holder gets the input wherever the pointer is; otherwise the window under it
    // does.
    target = captureLocked(s);
    if (!target) target = windowAtLocked(s, nullptr, screen);
    if (message == WM_MOUSEWHEEL) {
      // The wheel goes to the focus window of the thread that owns the window found, or failing
      // that to the first focus window of another thread.
      auto own = target ? s.focus.find(s.windows[target].threadId) : s.focus.end();
      target = own != s.focus.end() ? own->second : (s.focus.empty() ? nullptr : s.focus.begin()->second);
    }
    // Returns before the button state is changed, so a press that reaches no enabled window leaves
    // no button down.
    if (!target || (s.windows[target].style & WS_DISABLED)) return false;
    classStyle = s.windows[target].classStyle;
    origin = clientOriginLocked(s, target);
  }
  if (UINT button = buttonOf(message)) {
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    // Done before mouseKeys is called below, so a press carries its own button flag and a release
    // does not.
    setButtonDown(button, down);
    if (down) {
      std::lock_guard<std::mutex> guard(pressLock);
      DWORD now = GetTickCount();
      // A double click needs the same window, button and nearly the same place within the time
      // limit, and a class that asked for it. The unsigned subtraction of the times stays right
      // when the tick count wraps around.
      bool doubled = lastPress.hwnd == target && lastPress.message == message &&
                     now - lastPress.time <= kDoubleClickTime &&
                     std::abs(screen.x - lastPress.pt.x) <= kDoubleClickDistance &&
                     std::abs(screen.y - lastPress.pt.y) <= kDoubleClickDistance && (classStyle & CS_DBLCLKS);
      if (doubled) {
        // The distance from press to double click is the same 2 for the three buttons, for example
        // 0x204 to 0x206 for the right one.
        message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
        // Forgotten after a double click, so a third quick press counts as a first one again.
        lastPress = LastPress{};
      } else {
        lastPress = LastPress{target, message, now, screen};
      }
    }
  }
  // The wheel message carries screen coordinates, with the wheel movement in the high word of
  // wParam; the others carry the target's client coordinates.
  if (message == WM_MOUSEWHEEL)
    return PostMessageW(target, message, MAKEWPARAM(mouseKeys(), static_cast<WORD>(wheelDelta)),
                        MAKELPARAM(screen.x, screen.y));
  return PostMessageW(target, message, mouseKeys(), MAKELPARAM(screen.x - origin.x, screen.y - origin.y));
}

bool injectMouseAt(HWND hwnd, UINT message, POINT client, short wheelDelta) {
  if (!ClientToScreen(hwnd, &client)) return false;
  return injectMouse(message, client, wheelDelta);
}

// Posts to the focus window directly: no keyboard hook runs and the key state does not change. The
// WM_CHAR messages come from TranslateMessage in the receiving loop.
void typeKeys(const std::u16string& text) {
  HWND focus = keyboardFocus();
  if (!focus) return;
  for (char16_t c : text) {
    // These are the characters keyCharacter returns from a plain key with Shift up: "a" is sent as
    // key 0x41 and comes back as "a". The rest, capitals included, travel inside VK_PACKET, which
    // needs no Shift state.
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ';
    WPARAM vk = plain ? (c >= u'a' ? c - 32 : c) : MAKEWPARAM(VK_PACKET, c);
    if (c == u'\r') vk = VK_RETURN;
    if (c == u'\t') vk = VK_TAB;
    if (c == u'\b') vk = VK_BACK;
    if (c == 0x1B) vk = VK_ESCAPE;
    PostMessageW(focus, WM_KEYDOWN, vk, 1);
    PostMessageW(focus, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
  }
}

HCURSOR cursor() {
  return currentCursor.load();
}

}  // namespace Win32Test

// The ANSI forms.

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpwcx) {
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXA) || !lpwcx->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Lives until registerClass has copied it, so the pointer set below is good for long enough.
  std::u16string name = IS_INTRESOURCE(lpwcx->lpszClassName)
                            ? std::u16string()
                            : Win32Platform::toUtf16(lpwcx->lpszClassName);
  WNDCLASSEXW wide{sizeof(WNDCLASSEXW), lpwcx->style,         lpwcx->lpfnWndProc, lpwcx->cbClsExtra,
                   lpwcx->cbWndExtra,   lpwcx->hInstance,     lpwcx->hIcon,       lpwcx->hCursor,
                   lpwcx->hbrBackground, nullptr,             nullptr,            lpwcx->hIconSm};
  wide.lpszClassName = IS_INTRESOURCE(lpwcx->lpszClassName) ? reinterpret_cast<LPCWSTR>(lpwcx->lpszClassName)
                                                            : name.c_str();
  return registerClass(wide);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  if (!lpClassName || IS_INTRESOURCE(lpClassName))
    return UnregisterClassW(reinterpret_cast<LPCWSTR>(lpClassName), hInstance);
  return UnregisterClassW(Win32Platform::toUtf16(lpClassName).c_str(), hInstance);
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  // The converted strings are locals that outlive the call, including the creation messages sent
  // during it. A null class name or title is passed on as null and not as an empty string.
  std::u16string name = lpClassName && !IS_INTRESOURCE(lpClassName) ? Win32Platform::toUtf16(lpClassName) : u"";
  std::u16string title = lpWindowName ? Win32Platform::toUtf16(lpWindowName) : u"";
  LPCWSTR className = lpClassName && IS_INTRESOURCE(lpClassName) ? reinterpret_cast<LPCWSTR>(lpClassName)
                                                                  : (lpClassName ? name.c_str() : nullptr);
  return CreateWindowExW(dwExStyle, className, lpWindowName ? title.c_str() : nullptr, dwStyle, X, Y, nWidth,
                         nHeight, hWndParent, hMenu, hInstance, lpParam);
}

// Messages are sent through the wide calls here, so their texts are UTF-16 whichever procedure takes them.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hWnd, Msg, wParam, lParam);
}
