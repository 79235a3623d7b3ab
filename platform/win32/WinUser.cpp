// The headless window model; see WinUser.h for what it does and leaves out.
#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"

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

struct Window {
  std::u16string className;
  std::u16string title;
  WNDPROC proc = nullptr;
  DWORD threadId = 0;
  HWND parent = nullptr;
  // A child window's control id, the style word and where the client area's origin lies on the screen.
  LONG_PTR id = 0;
  DWORD style = 0;
  POINT screenOrigin{};
  LONG_PTR userData = 0;
};

struct KeyEvent {
  HHOOK hook;
  HOOKPROC proc;
  WPARAM message;
  KBDLLHOOKSTRUCT data;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<KeyEvent> keys;
  bool quit = false;
  int quitCode = 0;
  std::condition_variable changed;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD threadId;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

struct Hook {
  HOOKPROC proc;
  DWORD threadId;  // for WH_GETMESSAGE 0 means every thread
  int kind = WH_KEYBOARD_LL;
};

struct WindowSystem {
  std::mutex lock;
  std::map<std::u16string, WindowClass> classes;
  std::map<HWND, Window> windows;
  uintptr_t nextWindow = 1;
  std::map<DWORD, std::unique_ptr<Queue>> queues;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  std::map<HHOOK, Hook> hooks;
  uintptr_t nextHook = 1;
  HWND mainWindow = nullptr;
  std::optional<HWND> foreground;
};

WindowSystem& windowSystem() {
  static WindowSystem* instance = new WindowSystem;  // outlives every thread still pumping at exit
  return *instance;
}

std::atomic<DWORD> failNextTimer{0};

// Milliseconds until a due time; on the test clock a time not yet due never comes by waiting.
DWORD delayUntil(Clock::time_point due) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Win32Platform::clockNow()).count();
  if (left <= 0) return 0;
  return Win32Platform::testClockRunning() ? INFINITE : static_cast<DWORD>(left);
}
std::array<std::atomic<bool>, 256> keysDown{};

Queue& queueLocked(WindowSystem& s, DWORD threadId) {
  std::unique_ptr<Queue>& q = s.queues[threadId];
  if (!q) q = std::make_unique<Queue>();
  return *q;
}

void wake(WindowSystem& s, DWORD threadId) {
  queueLocked(s, threadId).changed.notify_all();
}

bool matches(HWND filter, UINT min, UINT max, HWND hwnd, UINT message) {
  if (filter && filter != hwnd) return false;
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// Class names are compared without regard to case, as Windows compares them ("Button" is "BUTTON").
std::u16string classKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return u"#" + Win32Platform::toUtf16(std::to_string((ULONG_PTR)name));
  std::u16string key = name;
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return key;
}

// Runs the hook procedures queued for this thread; called with the lock held, released around the calls.
void runHooks(WindowSystem& s, std::unique_lock<std::mutex>& held, DWORD threadId) {
  Queue& q = queueLocked(s, threadId);
  while (!q.keys.empty()) {
    KeyEvent event = q.keys.front();
    q.keys.pop_front();
    if (!s.hooks.count(event.hook)) continue;  // unhooked after the key was injected
    held.unlock();
    event.proc(HC_ACTION, event.message, reinterpret_cast<LPARAM>(&event.data));
    held.lock();
  }
}

// One message for the thread by the Windows order (posted, then quit, then due timers); false when none.
bool takeMessage(WindowSystem& s, DWORD threadId, MSG* out, HWND filter, UINT min, UINT max, bool remove,
                 Clock::time_point now) {
  Queue& q = queueLocked(s, threadId);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(filter, min, max, it->hwnd, it->message)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
    if (remove) q.quit = false;
    return true;
  }
  Timer* next = nullptr;
  for (Timer& t : s.timers) {
    if (t.threadId != threadId || t.due > now || !matches(filter, min, max, t.hwnd, WM_TIMER)) continue;
    if (!next || t.due < next->due) next = &t;
  }
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->proc), GetTickCount(), {}};
  if (remove) next->due = now + std::chrono::milliseconds(next->elapse);
  return true;
}

std::optional<Clock::time_point> nextTimerDue(WindowSystem& s, DWORD threadId) {
  std::optional<Clock::time_point> due;
  for (const Timer& t : s.timers)
    if (t.threadId == threadId && (!due || t.due < *due)) due = t.due;
  return due;
}

bool hasInput(DWORD threadId, DWORD wakeMask, DWORD) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = queueLocked(s, threadId);
  if (!q.keys.empty()) return true;
  if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
  if (wakeMask & QS_TIMER) {
    std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
    if (due && *due <= Win32Platform::clockNow()) return true;
  }
  return false;
}

const bool probeInstalled = (Win32Platform::setMessageInputProbe(&hasInput), true);

bool postTo(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowSystem& s = windowSystem();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Queue& q = queueLocked(s, threadId);
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {}});
    q.changed.notify_all();
  }
  Win32Platform::wakeMessageWait(threadId);
  return true;
}

ATOM registerClass(const WNDCLASSEXW& info) {
  if (!info.lpszClassName || !info.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::u16string key = classKey(info.lpszClassName);
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& c = s.classes[key];
  c.info = info;
  c.name = IS_INTRESOURCE(info.lpszClassName) ? key : std::u16string(info.lpszClassName);
  c.menuName = info.lpszMenuName && !IS_INTRESOURCE(info.lpszMenuName) ? info.lpszMenuName : u"";
  c.info.lpszClassName = c.name.c_str();
  if (!c.menuName.empty()) c.info.lpszMenuName = c.menuName.c_str();
  // Atoms of registered classes lie in 0xC000..0xFFFF.
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

// The WH_GETMESSAGE chain being run on this thread, newest hook first; CallNextHookEx walks it.
struct GetMessageChain {
  std::vector<std::pair<HHOOK, HOOKPROC>> hooks;
};
thread_local GetMessageChain* runningChain = nullptr;

// Runs the thread's WH_GETMESSAGE hooks on a message about to be returned; they may rewrite it in place.
void runGetMessageHooks(DWORD threadId, MSG* msg) {
  GetMessageChain chain;
  {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it)
      if (it->second.kind == WH_GETMESSAGE && (it->second.threadId == 0 || it->second.threadId == threadId))
        chain.hooks.emplace_back(it->first, it->second.proc);
  }
  if (chain.hooks.empty()) return;
  GetMessageChain* outer = runningChain;
  runningChain = &chain;
  chain.hooks.front().second(HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
  runningChain = outer;
}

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
  if (waitingActions.empty()) return false;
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
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (due && !Win32Platform::testClockRunning())
    q.changed.wait_until(held, *due);
  else
    q.changed.wait(held);
}

// Hands the thread's wait for messages to its other event loop, if it has one, up to the next due timer;
// false when the thread has none. Called and returns with the lock held.
bool waitInEventLoop(WindowSystem& s, std::unique_lock<std::mutex>& held, DWORD threadId) {
  Win32Platform::ThreadEventLoop* loop = Win32Platform::threadEventLoop();
  if (!loop) return false;
  DWORD delay = INFINITE;
  if (std::optional<Clock::time_point> due = nextTimerDue(s, threadId)) {
    delay = delayUntil(*due);
  }
  held.unlock();
  if (delay != 0) loop->wait(delay);
  held.lock();
  return true;
}

// The window's title as the text messages read and write it.
LRESULT windowText(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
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
  size_t n = std::min(title.size(), static_cast<size_t>(wParam) - 1);
  title.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

std::vector<HWND> childrenOf(HWND parent) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<HWND> children;
  for (const auto& [hwnd, w] : s.windows)
    if (w.parent == parent) children.push_back(hwnd);
  return children;
}

void destroyChildren(HWND parent) {
  for (HWND child : childrenOf(parent)) DestroyWindow(child);
}

}  // namespace

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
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

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!lpClassName || !s.classes.erase(classKey(lpClassName))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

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

HWND WINAPI CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int, int, int,
                            int, HWND hWndParent, HMENU hMenu, HINSTANCE, LPVOID lpParam) {
  WindowSystem& s = windowSystem();
  WNDPROC proc;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = lpClassName ? s.classes.find(classKey(lpClassName)) : s.classes.end();
    if (found == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(s.nextWindow++ << 4);
    Window& w = s.windows[hwnd];
    w.className = found->second.name;
    w.title = lpWindowName ? lpWindowName : u"";
    w.proc = proc = found->second.info.lpfnWndProc;
    w.threadId = GetCurrentThreadId();
    w.parent = hWndParent;
    w.style = dwStyle;
    if (dwStyle & WS_CHILD) w.id = reinterpret_cast<LONG_PTR>(hMenu);
  }
  proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpParam));
  return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  WindowSystem& s = windowSystem();
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.windows.find(hWnd);
    if (found == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    proc = found->second.proc;
  }
  proc(hWnd, WM_DESTROY, 0, 0);
  destroyChildren(hWnd);
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) return TRUE;  // the procedure destroyed it itself
  std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hWnd; });
  Queue& q = queueLocked(s, found->second.threadId);
  std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == hWnd; });
  if (s.mainWindow == hWnd) s.mainWindow = nullptr;
  if (s.foreground && *s.foreground == hWnd) s.foreground.reset();
  s.windows.erase(found);
  return TRUE;
}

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

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == WM_SETTEXT || Msg == WM_GETTEXT || Msg == WM_GETTEXTLENGTH)
    return windowText(hWnd, Msg, wParam, lParam);
  return 0;
}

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
  runHooks(s, held, threadId);
  bool remove = (wRemoveMsg & PM_REMOVE) != 0;
  if (!takeMessage(s, threadId, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove, Win32Platform::clockNow())) return FALSE;
  held.unlock();
  if (remove) runGetMessageHooks(threadId, lpMsg);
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
  for (;;) {
    runHooks(s, held, threadId);
    if (takeMessage(s, threadId, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, Win32Platform::clockNow())) {
      held.unlock();
      runGetMessageHooks(threadId, lpMsg);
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
    if (takeMessage(s, threadId, &peeked, nullptr, 0, 0, false, Win32Platform::clockNow())) return TRUE;
    if (runWaitingAction(held)) continue;
    if (waitInEventLoop(s, held, threadId)) continue;
    waitForInput(s, held, threadId);
  }
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  WindowSystem& s = windowSystem();
  DWORD threadId = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = queueLocked(s, threadId);
  DWORD present = 0;
  if (!q.posted.empty() || q.quit) present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (due && *due <= Win32Platform::clockNow()) present |= QS_TIMER;
  present &= flags;
  return (present << 16) | present;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  UINT m = lpMsg->message;
  return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ? TRUE : FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  return SendMessageW(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (DWORD error = failNextTimer.exchange(0)) {
    SetLastError(error);
    return 0;
  }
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
      threadId = found->second.threadId;
    }
    UINT_PTR id = nIDEvent;
    Timer* existing = nullptr;
    for (Timer& t : s.timers)
      if (t.hwnd == hWnd && t.threadId == threadId && t.id == id && (hWnd || id)) existing = &t;
    if (!hWnd && !existing) id = s.nextTimerId++;
    Clock::time_point due = Win32Platform::clockNow() + std::chrono::milliseconds(elapse);
    if (existing) {
      existing->elapse = elapse;
      existing->proc = lpTimerFunc;
      existing->due = due;
    } else {
      s.timers.push_back(Timer{hWnd, id, threadId, elapse, lpTimerFunc, due});
    }
    wake(s, threadId);
    nIDEvent = id;
  }
  Win32Platform::wakeMessageWait(threadId);
  return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
}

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

SHORT WINAPI GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  bool down = keysDown[vKey].load(std::memory_order_acquire);
  if (!down && (vKey == VK_SHIFT))
    down = keysDown[VK_LSHIFT].load(std::memory_order_acquire) || keysDown[VK_RSHIFT].load();
  return down ? static_cast<SHORT>(0x8000) : 0;
}

HICON WINAPI LoadIconW(HINSTANCE, LPCWSTR lpIconName) {
  if (lpIconName && IS_INTRESOURCE(lpIconName))
    return reinterpret_cast<HICON>((0x10000 + reinterpret_cast<uintptr_t>(lpIconName)) << 4);
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1c0));
}

HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR) {
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x1d0));
}

namespace {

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

DWORD timerDelay(DWORD threadId) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  std::optional<Clock::time_point> due = nextTimerDue(s, threadId);
  if (!due) return INFINITE;
  return delayUntil(*due);
}

HWND mainWindow() {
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
  if (!GetClassInfoExW(nullptr, c.lpszClassName, &known)) RegisterClassExW(&c);
  HWND hwnd = CreateWindowExW(0, c.lpszClassName, u"Kestrix headless host", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  std::lock_guard<std::mutex> g(s.lock);
  s.mainWindow = hwnd;
  return hwnd;
}

}  // namespace Win32Platform

namespace Win32Test {

void failNextSetTimer(DWORD error) {
  failNextTimer.store(error);
}

void injectKey(DWORD virtualKey, bool down, bool systemKey) {
  if (virtualKey > 255) return;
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
}

void whenWaiting(std::function<void()> action) {
  waitingActions.push_back(std::move(action));
}

void useTestClock(bool on) {
  Win32Platform::runTestClock(on);
  wakeEveryThread();
}

void advanceClock(DWORD milliseconds) {
  Win32Platform::advanceTestClock(milliseconds);
  wakeEveryThread();
}

void releaseAllKeys() {
  for (auto& key : keysDown) key.store(false);
}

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
    changed = wasDisabled == (bEnable != FALSE);
    if (bEnable)
      style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      style |= WS_DISABLED;
  }
  if (changed) SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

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
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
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
  size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount) - 1);
  name.copy(lpClassName, n);
  lpClassName[n] = 0;
  return static_cast<int>(n);
}

SHORT WINAPI GetKeyState(int nVirtKey) {
  return GetAsyncKeyState(nVirtKey);
}

namespace {
std::mutex cursorLock;
POINT cursorPos{};
constexpr RECT kWholeScreen{0, 0, 65536, 65536};
RECT cursorClip = kWholeScreen;
}  // namespace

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

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end() || !lpPoint) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  lpPoint->x -= found->second.screenOrigin.x;
  lpPoint->y -= found->second.screenOrigin.y;
  return TRUE;
}

namespace Win32Test {

void setCursorPos(POINT screen) {
  std::lock_guard<std::mutex> guard(cursorLock);
  cursorPos = screen;
}

void setClientOrigin(HWND hwnd, POINT screen) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hwnd);
  if (found != s.windows.end()) found->second.screenOrigin = screen;
}

void setButtonDown(DWORD virtualKey, bool down) {
  if (virtualKey <= 255) keysDown[virtualKey].store(down, std::memory_order_release);
}

}  // namespace Win32Test

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  WindowSystem& s = windowSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.windows.find(hWnd);
  if (found == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (nIndex == GWL_STYLE) return static_cast<LONG_PTR>(found->second.style);
  if (nIndex == GWLP_ID) return found->second.id;
  if (nIndex == GWLP_USERDATA) return found->second.userData;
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
  if (nIndex == GWL_STYLE) {
    old = static_cast<LONG_PTR>(w.style);
    w.style = static_cast<DWORD>(dwNewLong);
  } else if (nIndex == GWLP_ID) {
    old = w.id;
    w.id = dwNewLong;
  } else if (nIndex == GWLP_USERDATA) {
    old = w.userData;
    w.userData = dwNewLong;
  } else {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return old;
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
