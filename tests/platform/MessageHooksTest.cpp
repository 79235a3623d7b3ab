// The window model's message hooks, queue status and the seam that lets another library's event loop run
// while a thread waits for its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/ThreadEventLoop.h"
#include "platform/win32/Windows.h"

namespace {

// Checks message hooks, queue status and waits that run through an installed event loop. The two
// hook procedures log into global vectors, as a hook procedure gets no context argument, and
// HookPair clears the logs and installs both. The tests share one thread's message queue, so each
// starts with drain to drop what an earlier one left. In the loop tests a helper thread posts or
// signals only once RecordingLoop is inside its wait, which makes the wake the thing under test.
HHOOK olderHook = nullptr;
HHOOK newerHook = nullptr;
std::vector<UINT> seenByOlder;
std::vector<UINT> seenByNewer;

LRESULT CALLBACK olderProc(int code, WPARAM wParam, LPARAM lParam) {
  seenByOlder.push_back(reinterpret_cast<MSG*>(lParam)->message);
  return CallNextHookEx(olderHook, code, wParam, lParam);
}

// Passes the message on, then swallows odd WM_APP messages the way a toolkit consumes what it pre-processed.
LRESULT CALLBACK newerProc(int code, WPARAM wParam, LPARAM lParam) {
  // For WH_GETMESSAGE this is the very message the caller is about to receive, so writing to it
  // changes what GetMessageW or PeekMessageW returns.
  MSG* msg = reinterpret_cast<MSG*>(lParam);
  seenByNewer.push_back(msg->message);
  LRESULT result = CallNextHookEx(newerHook, code, wParam, lParam);
  // WM_APP is even, so WM_APP + 1 and + 3 become WM_NULL and + 2 passes. The caller still receives
  // a message, only an empty one.
  if (msg->message >= WM_APP && (msg->message & 1)) msg->message = WM_NULL;
  return result;
}

// The hook installed last runs first, so the order here decides which procedure is newer. The
// procedures read their handles from the globals, so only one pair may exist at a time.
struct HookPair {
  HookPair(DWORD thread) {
    seenByOlder.clear();
    seenByNewer.clear();
    olderHook = SetWindowsHookExW(WH_GETMESSAGE, olderProc, nullptr, thread);
    newerHook = SetWindowsHookExW(WH_GETMESSAGE, newerProc, nullptr, thread);
  }
  ~HookPair() {
    UnhookWindowsHookEx(newerHook);
    UnhookWindowsHookEx(olderHook);
  }
};

// Removing a message runs the hooks, so call this before a HookPair is made or the logs will hold
// old messages. It doesn't block: the peek fails once the queue is empty.
void drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(MessageHooks, NewestHookFirstRewritesWhatGetAndRemovingPeekReturn) {
  drain();
  HookPair hooks(GetCurrentThreadId());
  ASSERT_NE(olderHook, nullptr);
  ASSERT_NE(newerHook, nullptr);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 3, 0, 0);
  MSG msg;
  // Looking without removing runs no hook.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 1));
  EXPECT_TRUE(seenByNewer.empty());
  // GetMessageW returns zero only for WM_QUIT, so a message rewritten to WM_NULL still counts as
  // success.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 2));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  const std::vector<UINT> expected{WM_APP + 1, WM_APP + 2, WM_APP + 3};
  EXPECT_EQ(seenByNewer, expected);
  // The older hook got each message from the newer one before it was rewritten.
  EXPECT_EQ(seenByOlder, expected);
}

TEST(MessageHooks, HookOfAnotherThreadDoesNotRun) {
  drain();
  DWORD elsewhere = 0;
  // Only an id other than this thread's is wanted. The join makes sure it is written before
  // HookPair reads it.
  std::thread other([&] { elsewhere = GetCurrentThreadId(); });
  other.join();
  HookPair hooks(elsewhere);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 1));
  EXPECT_TRUE(seenByNewer.empty());
  EXPECT_TRUE(seenByOlder.empty());
}

// Dispatching WM_TIMER is what would call this; the tests only look at the message.
void CALLBACK noTimer(HWND, UINT, UINT_PTR, DWORD) {}

TEST(MessageHooks, QueueStatusReportsPostedMessagesAndDueTimersAmongTheFlags) {
  drain();
  EXPECT_EQ(GetQueueStatus(0x5FF), 0u);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  const DWORD posted = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  // The high word tells what is in the queue now, the low word what arrived since the last call; a
  // fresh post shows in both.
  EXPECT_EQ(GetQueueStatus(0x5FF), (posted << 16) | posted);
  // The message is still queued, but the mask leaves out its flags.
  EXPECT_EQ(GetQueueStatus(QS_TIMER | QS_KEY), 0u);
  drain();
  EXPECT_EQ(GetQueueStatus(0x5FF), 0u);
  // Without a window the system picks the timer's id, so the returned one must go to KillTimer.
  UINT_PTR timer = SetTimer(nullptr, 0, 20, noTimer);
  EXPECT_EQ(GetQueueStatus(QS_TIMER), 0u) << "not due yet";
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));  // waits for the timer to fall due
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  KillTimer(nullptr, timer);
  EXPECT_EQ(GetQueueStatus(0x5FF), 0u);
}

// An event loop that only sleeps until it is woken or its time is up, and records how it was asked to wait.
struct RecordingLoop : Win32Platform::ThreadEventLoop {
  std::mutex lock;
  std::condition_variable changed;
  // Guarded by lock. It keeps a wake that comes before the wait, which then returns at once.
  bool woken = false;
  std::atomic<int> waits{0};
  std::atomic<DWORD> longest{0};
  // Atomic because whenWaiting's thread polls it without the lock.
  std::atomic<bool> waiting{false};

  void wait(DWORD milliseconds) override {
    ++waits;
    // INFINITE is the largest DWORD, so a single unlimited wait shows up here.
    longest = std::max(longest.load(), milliseconds);
    std::unique_lock<std::mutex> held(lock);
    // Set while the lock is held: a helper that sees it and calls wake blocks until the wait below
    // lets go of the lock, so the notification can't fall in between.
    waiting = true;
    // As a plain number of milliseconds INFINITE would be a limit of about 49.7 days, so it takes
    // the wait without one.
    if (milliseconds == INFINITE)
      changed.wait(held, [&] { return woken; });
    else
      changed.wait_for(held, std::chrono::milliseconds(milliseconds), [&] { return woken; });
    waiting = false;
    // One wake ends one wait; left set, it would cut the next one short.
    woken = false;
  }
  void wake() override {
    std::lock_guard<std::mutex> held(lock);
    woken = true;
    changed.notify_all();
  }
};

// Runs `act` on another thread once the loop is waiting.
std::thread whenWaiting(RecordingLoop& loop, std::function<void()> act) {
  // The thread spins until the loop waits, so the caller must next make a call that sleeps in it,
  // and join before the loop is destroyed. act is copied since the parameter is gone once this
  // returns.
  return std::thread([&loop, act] {
    while (!loop.waiting) std::this_thread::yield();
    act();
  });
}

TEST(ThreadEventLoop, GetMessageAndWaitMessageRunTheLoopUntilAMessageIsPosted) {
  drain();
  RecordingLoop loop;
  ASSERT_EQ(Win32Platform::setThreadEventLoop(&loop), nullptr);
  // Taken here because inside the lambda the call would give the helper's id.
  DWORD self = GetCurrentThreadId();
  std::thread poster = whenWaiting(loop, [&] { PostThreadMessageW(self, WM_APP + 5, 0, 0); });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  poster.join();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 5));
  EXPECT_GE(loop.waits.load(), 1);
  EXPECT_EQ(loop.longest.load(), INFINITE) << "no timer: nothing limits the loop's wait";

  poster = whenWaiting(loop, [&] { PostThreadMessageW(self, WM_APP + 6, 0, 0); });
  // WaitMessage leaves the message in the queue, so the peek below still finds it.
  EXPECT_TRUE(WaitMessage());
  poster.join();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 6));
  // The call hands back the loop it replaces. It must come before the local loop goes out of
  // scope.
  EXPECT_EQ(Win32Platform::setThreadEventLoop(nullptr), &loop);
}

TEST(ThreadEventLoop, LoopWaitEndsAtTheNextTimer) {
  drain();
  RecordingLoop loop;
  Win32Platform::setThreadEventLoop(&loop);
  UINT_PTR timer = SetTimer(nullptr, 0, 30, noTimer);
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_GE(loop.waits.load(), 1);
  EXPECT_LE(loop.longest.load(), 30u);
  // A message wait that watches timers ends when one falls due, and reports input.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  // Still at most 30 after a wait allowed 5000: the repeating timer set the limit, not the
  // timeout.
  EXPECT_LE(loop.longest.load(), 30u);
  KillTimer(nullptr, timer);
  Win32Platform::setThreadEventLoop(nullptr);
}

TEST(ThreadEventLoop, SignalledObjectWakesTheLoopOfAMessageWait) {
  drain();
  RecordingLoop loop;
  Win32Platform::setThreadEventLoop(&loop);
  // Auto-reset and unsignalled, so a successful wait resets it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter = whenWaiting(loop, [&] { SetEvent(event); });
  // Without the wake the loop would sleep its whole time and the wait would time out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the wait consumed it";
  DWORD self = GetCurrentThreadId();
  std::thread poster = whenWaiting(loop, [&] { PostThreadMessageW(self, WM_APP, 0, 0); });
  // The index after the last handle means a message: with one handle that is 1, with none, as in
  // the timer test, 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  CloseHandle(event);
  Win32Platform::setThreadEventLoop(nullptr);
  // The wait reported the posted WM_APP but did not remove it.
  drain();
}

}  // namespace
