// The test clock: ticks and timers move only when a test advances them; and the scripted person who acts
// where the thread would wait for a message.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Counts callbacks for several tests, because a timer callback is a plain function with no data
// pointer. A test sets it to 0 before its timer starts.
int fired = 0;
void CALLBACK countFiring(HWND, UINT, UINT_PTR, DWORD) {
  ++fired;
}

// Takes messages until the queue is empty and never waits for one. Dispatching the WM_TIMER is
// what calls countFiring, so a due timer shows in fired only after this has run.
int drainClock() {
  MSG msg;
  int n = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

// The destructor also runs when an ASSERT leaves the test early, so the next test starts on real
// time.
struct TestClock {
  TestClock() { Win32Test::useTestClock(true); }
  ~TestClock() { Win32Test::useTestClock(false); }
};

TEST(TestClockTest, TicksAndASecondTimerMoveOnlyByWhatWasAdvanced) {
  TestClock clock;
  DWORD start = GetTickCount();
  ULONGLONG start64 = GetTickCount64();
  Sleep(30);
  EXPECT_EQ(GetTickCount(), start);
  fired = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 1000, countFiring);
  ASSERT_NE(id, 0u);
  Sleep(30);
  drainClock();
  EXPECT_EQ(fired, 0) << "real time passing must not make the timer due";
  Win32Test::advanceClock(999);
  drainClock();
  EXPECT_EQ(fired, 0);
  Win32Test::advanceClock(1);
  drainClock();
  EXPECT_EQ(fired, 1);
  drainClock();
  EXPECT_EQ(fired, 1) << "once per advance of its interval";
  Win32Test::advanceClock(1000);
  drainClock();
  EXPECT_EQ(fired, 2);
  // 999 + 1 + 1000 were advanced; the two Sleep calls of 30 add nothing.
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_EQ(GetTickCount64() - start64, 2000u);
  KillTimer(nullptr, id);
}

TEST(TestClockTest, AWaitingThreadRunsTheScriptedActionsInOrderAndGetsWhatTheyPost) {
  std::vector<int> order;
  Win32Test::whenWaiting([&] { order.push_back(1); });
  // The last action has to post something, as GetMessageW returns only when there is a message to
  // take.
  Win32Test::whenWaiting([&] {
    order.push_back(2);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 5, 42, 0);
  });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 5));
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TestClockTest, AGetMessageWaitingForATimerOnTheTestClockEndsWhenTheActionAdvancesIt) {
  TestClock clock;
  fired = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 500, countFiring);
  // Registered before the wait, since nothing else moves the clock once GetMessageW blocks.
  Win32Test::whenWaiting([] { Win32Test::advanceClock(500); });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  DispatchMessageW(&msg);
  EXPECT_EQ(fired, 1);
  KillTimer(nullptr, id);
}

}  // namespace
