// The headless window model: timers run on the pumping thread, failure injection, keyboard hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Atomic because pumpFor also runs on a second thread, where a stray timer call would write these
// while the test's thread exists.
std::atomic<int> timerCalls{0};
std::atomic<DWORD> timerThread{0};
std::atomic<bool> insideDispatch{false};
std::atomic<bool> calledOutsideDispatch{false};

// Runs inside the message pump, so it only notes the thread, the count and whether pumpFor was
// dispatching. The tests assert on those afterwards.
void CALLBACK countTimer(HWND, UINT message, UINT_PTR, DWORD) {
  if (message != WM_TIMER) return;
  if (!insideDispatch) calledOutsideDispatch = true;
  timerThread = GetCurrentThreadId();
  ++timerCalls;
}

// Pumps the calling thread's queue for about `ms` milliseconds.
void pumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  MSG msg;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32.
  while (GetTickCount() - start < ms) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      insideDispatch = true;
      DispatchMessageW(&msg);
      insideDispatch = false;
    }
    // Lets time pass between drains, so a timer can fall due without the loop spinning.
    Sleep(1);
  }
}

TEST(WindowsTest, TimerRunsOnlyInsideDispatchOnThePumpingThreadUntilKilled) {
  HWND main = Win32Platform::mainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(main, nullptr), GetCurrentThreadId());
  timerCalls = 0;
  // With a window given, SetTimer returns the id it was passed. The 1 ms period falls due many
  // times in the sleep below, yet a due timer only waits for its thread to ask for messages.
  UINT_PTR id = SetTimer(main, 7, 1, countTimer);
  ASSERT_EQ(id, 7u);
  Sleep(40);
  EXPECT_EQ(timerCalls.load(), 0) << "nobody pumped, so the procedure must not have run";
  // Another thread pumping its own queue never sees the main window's timer.
  std::thread other([] { pumpFor(40); });
  other.join();
  EXPECT_EQ(timerCalls.load(), 0);
  pumpFor(60);
  // There is no exact count, because ticks that fall due while one is still waiting are merged
  // into a single WM_TIMER.
  EXPECT_GE(timerCalls.load(), 1);
  EXPECT_FALSE(calledOutsideDispatch.load());
  EXPECT_EQ(timerThread.load(), GetCurrentThreadId());
  EXPECT_TRUE(KillTimer(main, 7));
  // Read after the kill, so any later call would show as a difference.
  int afterKill = timerCalls.load();
  pumpFor(40);
  EXPECT_EQ(timerCalls.load(), afterKill);
  EXPECT_FALSE(KillTimer(main, 7));
}

TEST(WindowsTest, GetMessageWaitsForTheTimerAndPostedMessagesComeFirst) {
  HWND main = Win32Platform::mainWindow();
  timerCalls = 0;
  ASSERT_NE(SetTimer(main, 8, 15, countTimer), 0u);
  // Posted after the timer is set but fetched first, since WM_TIMER is produced only when nothing
  // else is waiting.
  ASSERT_TRUE(PostMessageW(main, WM_USER + 1, 11, 22));
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.hwnd, main);
  EXPECT_EQ(msg.wParam, 11u);
  EXPECT_EQ(msg.lParam, 22);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);  // blocks until the timer is due
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, 8u);
  // Fetching the message does not run the procedure. DispatchMessageW does, which takes the count
  // from 0 to 1.
  EXPECT_EQ(timerCalls.load(), 0);
  DispatchMessageW(&msg);
  EXPECT_EQ(timerCalls.load(), 1);
  EXPECT_TRUE(KillTimer(main, 8));
  PostQuitMessage(3);
  // GetMessageW returns 0 for WM_QUIT, with the exit code in wParam. Taking it here also keeps it
  // from ending a GetMessageW loop in a later test.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(WindowsTest, ATimerRunsDownToOneMillisecond) {
  HWND main = Win32Platform::mainWindow();
  MSG msg;
  // Throws away whatever earlier tests left in the queue, so the next message can only come from
  // the timer set below.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Due after 1 ms, not after the desktop's 10: two milliseconds later it is there, and again after the next
  // two.
  ASSERT_EQ(SetTimer(main, 10, 1, countTimer), 10u);
  // Peeking with PM_REMOVE uses up a tick, so the second round shows that the timer comes due
  // again without being set anew.
  for (int round = 0; round < 2; ++round) {
    Sleep(2);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "round " << round;
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 10u);
  }
  // 0 counts as 1 ms.
  ASSERT_EQ(SetTimer(main, 10, 0, countTimer), 10u);
  Sleep(2);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The pumping thread sleeps in GetMessageW until each tick: fifty ticks take far less than fifty of the
  // desktop's 10 ms.
  timerCalls = 0;
  DWORD start = GetTickCount();
  while (timerCalls.load() < 50 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DWORD spent = GetTickCount() - start;
  EXPECT_EQ(timerCalls.load(), 50);
  // Fifty ticks of 10 ms would need about 500 ms and fifty of 1 ms about 50, so 400 separates the
  // two and leaves room for a slow machine.
  EXPECT_LT(spent, 400u);
  EXPECT_TRUE(KillTimer(main, 10));
}

TEST(WindowsTest, AMessageWaitForTimersEndsWhenTheTimerFallsDue) {
  HWND main = Win32Platform::mainWindow();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  ASSERT_EQ(SetTimer(main, 11, 20, countTimer), 11u);
  // A pump that waits for input and then peeks: the wait may end early (setting the timer woke it), but it
  // never sleeps past the timer into its own time-out.
  DWORD start = GetTickCount();
  int waits = 0;
  bool got = false;
  while (!got && waits < 10) {
    ++waits;
    // With no handles to wait for, WAIT_OBJECT_0 means that a message is ready. A time-out leaves
    // the loop with got still false, and the assertion after it fails.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_TIMER) != WAIT_OBJECT_0) break;
    got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
  }
  DWORD spent = GetTickCount() - start;
  ASSERT_TRUE(got);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  // More waits would mean that the call keeps returning with nothing to fetch, so the pump would
  // be spinning instead of sleeping.
  EXPECT_LE(waits, 3);
  // The lower limit allows some slack below the 20 ms period. The upper one is half the 5000 ms
  // time-out, so a wait that slept through the timer fails.
  EXPECT_GE(spent, 15u);
  EXPECT_LT(spent, 2500u);
  EXPECT_TRUE(KillTimer(main, 11));
}

TEST(WindowsTest, InjectedFailureMakesTheNextSetTimerFailOnce) {
  HWND main = Win32Platform::mainWindow();
  Win32Test::failNextSetTimer(ERROR_ALREADY_EXISTS);
  // Cleared first, so the code read below must come from the failing SetTimer.
  SetLastError(0);
  EXPECT_EQ(SetTimer(main, 9, 1, countTimer), 0u);
  EXPECT_EQ(GetLastError(), 183u);
  // The failure is used up by one call, so the same arguments now work.
  EXPECT_EQ(SetTimer(main, 9, 1, countTimer), 9u);
  EXPECT_TRUE(KillTimer(main, 9));
  // A timer on a window that does not exist fails the Windows way.
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x7ff0), 1, 1, countTimer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowsTest, InjectedFailureCountMakesThatManySetTimersFail) {
  HWND main = Win32Platform::mainWindow();
  Win32Test::failSetTimers(ERROR_NO_MORE_USER_HANDLES, 3);
  // Ids 2, 3 and 4 use up the three failures, and id 5 after the loop succeeds.
  for (UINT_PTR id = 2; id < 5; ++id) {
    SetLastError(0);
    EXPECT_EQ(SetTimer(main, id, 1, countTimer), 0u) << id;
    EXPECT_EQ(GetLastError(), 1158u) << id;
  }
  EXPECT_EQ(SetTimer(main, 5, 1, countTimer), 5u);
  EXPECT_TRUE(KillTimer(main, 5));
}

// One hook call, with the fields copied out of the structure that lParam points to, so the test
// can read them after the hook has returned.
struct HookRecord {
  int code;
  WPARAM message;
  DWORD vk;
  DWORD flags;
  DWORD thread;
};
// Needs no lock, because the hook runs on the thread that installed it, which is also the one that
// reads the vector.
std::vector<HookRecord> hookCalls;

LRESULT CALLBACK recordHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* key = reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam);
  hookCalls.push_back({code, wParam, key->vkCode, key->flags, GetCurrentThreadId()});
  // Passes the event on and returns the answer of the rest of the chain. A non-zero result of its
  // own would swallow the key.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(WindowsTest, InjectedEscapeReachesTheHookOnThePumpingThreadAndStaysDownUntilReleased) {
  hookCalls.clear();
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, recordHook, nullptr, 0);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
  // Injected from another thread, as the keyboard would; the hook runs where it was installed.
  std::thread keyboard([] { Win32Test::injectKey(VK_ESCAPE, true); });
  keyboard.join();
  // The high bit means the key is down. The state changes with the injection itself, before the
  // hook has heard of it.
  EXPECT_TRUE(GetAsyncKeyState(27) & 0x8000);
  EXPECT_TRUE(hookCalls.empty()) << "the hook runs only while its thread asks for messages";
  pumpFor(5);
  ASSERT_EQ(hookCalls.size(), 1u);
  EXPECT_EQ(hookCalls[0].code, HC_ACTION);
  EXPECT_EQ(hookCalls[0].message, static_cast<WPARAM>(WM_KEYDOWN));
  EXPECT_EQ(hookCalls[0].vk, 27u);
  EXPECT_EQ(hookCalls[0].thread, GetCurrentThreadId());
  EXPECT_TRUE(GetAsyncKeyState(27) & 0x8000);
  Win32Test::injectKey(VK_ESCAPE, false);
  EXPECT_EQ(GetAsyncKeyState(27), 0);
  pumpFor(5);
  ASSERT_EQ(hookCalls.size(), 2u);
  EXPECT_EQ(hookCalls[1].message, static_cast<WPARAM>(WM_KEYUP));
  // Compared as a whole, so the release carries no other flag, not even the one that marks
  // injected keys.
  EXPECT_EQ(hookCalls[1].flags, static_cast<DWORD>(LLKHF_UP));
  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  Win32Test::injectKey(VK_LSHIFT, true);
  pumpFor(5);
  EXPECT_EQ(hookCalls.size(), 2u);
  // VK_SHIFT answers for either Shift key, so holding the left one is enough.
  EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  // Otherwise Shift would still be down for the tests that follow.
  Win32Test::releaseAllKeys();
  EXPECT_FALSE(UnhookWindowsHookEx(hook));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE));
}

std::vector<UINT> windowsSeen;
LRESULT CALLBACK recordWindowsProc(HWND, UINT message, WPARAM, LPARAM) {
  windowsSeen.push_back(message);
  // The 42 lets the test tell that SendMessageW returns this procedure's own answer and not a
  // default 0.
  return message == WM_USER ? 42 : 0;
}

TEST(WindowsTest, ClassesAndWindowsAreRecordedAndMessagesReachTheirProcedure) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  c.lpfnWndProc = recordWindowsProc;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.lpszClassName = u"KyxTestWindowClass";
  ASSERT_NE(RegisterClassExW(&c), 0);
  EXPECT_EQ(RegisterClassExW(&c), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSEXW back{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"KyxTestWindowClass", &back));
  EXPECT_EQ(back.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_OWNDC));
  EXPECT_EQ(back.lpfnWndProc, recordWindowsProc);
  // CreateWindowExW sends the first messages before it returns, so the record must be emptied
  // ahead of it.
  windowsSeen.clear();
  HWND w = CreateWindowExW(0, u"KyxTestWindowClass", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 42);
  ASSERT_TRUE(PostMessageW(w, WM_COMMAND, 5, 0));
  MSG msg;
  // PM_NOREMOVE leaves the message in the queue, so the second peek finds it again and the third
  // finds nothing.
  ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_FALSE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_EQ(windowsSeen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_USER, WM_COMMAND,
                                            WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  // A class can be unregistered only once its last window is gone, so this follows DestroyWindow.
  // After it the name no longer creates windows.
  EXPECT_TRUE(UnregisterClassW(u"KyxTestWindowClass", nullptr));
  EXPECT_EQ(
      CreateWindowExW(0, u"KyxTestWindowClass", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
      nullptr);
}

TEST(WindowsTest, ForegroundWindowIsTheMainWindowUnlessSet) {
  HWND main = Win32Platform::mainWindow();
  EXPECT_EQ(GetForegroundWindow(), main);
  // Null is a setting of its own, meaning that no window is in front. Only clearForegroundWindow
  // brings back the main window as the default.
  Win32Test::setForegroundWindow(nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  Win32Test::clearForegroundWindow();
  EXPECT_EQ(GetForegroundWindow(), main);
}

TEST(WindowsTest, PostedMessageEndsAMessageWait) {
  HWND main = Win32Platform::mainWindow();  // made here, so this thread owns it when the test runs alone
  std::thread poster([main] {
    Sleep(20);
    PostMessageW(main, WM_USER + 2, 0, 0);
  });
  // The poster sleeps 20 ms, so the wait has normally begun when the message arrives. Without a
  // wake-up it would end after 5000 ms with WAIT_TIMEOUT.
  DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
  poster.join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  MSG msg;
  // The wait only reports the message, so it still has to be taken out of the queue.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
}

}  // namespace
