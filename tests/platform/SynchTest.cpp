/*
 * Drives a Win32-style synchronisation API through its public calls and judges it by return codes,
 * last-error values and thread exit codes. Tests that need a blocked thread start one with
 * startThread, spin in waitUntilWaiting until the object reports enough waiters, and then signal
 * it, so the outcome does not hang on scheduling. Thread bodies are passed by address and capture
 * locals by reference, so a test has to join its threads before those locals go out of scope.
 * Results written by a thread are read after that join, or through atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/win32/MessageWait.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// A bound on waits that must succeed; reaching it means a lost wake-up, not slowness.
constexpr DWORD kLongWait = 20000;

// Owns one handle and closes it at the end of the scope; null is skipped, so a failed creation
// needs no special case. Pass it on as a HANDLE rather than by copy, because each copy would close
// the same value.
struct Handle {
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value) CloseHandle(value);
  }
  // Lets a Handle go straight into API calls and HANDLE arrays; ownership stays here.
  operator HANDLE() const { return value; }
};

// Runs `body` on a new thread (CreateThread) and returns its handle.
template <typename Body>
HANDLE startThread(Body* body) {
  // A lambda without captures converts to a plain thread procedure, so the body travels as the
  // thread parameter. Only its address is passed: the body must outlive the thread. Its return
  // value becomes the thread's exit code.
  return CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return (*static_cast<Body*>(p))(); }, body, 0, nullptr);
}

// Returns once at least `count` threads are registered on the object. There is no time limit, so
// `count` must be a number of waiters that will really arrive.
void waitUntilWaiting(HANDLE object, DWORD count) {
  while (Win32Test::waiterCount(object) < count) SwitchToThread();
}

// Sets and at once resets a manual-reset event 1000 times. The event is signalled only for an
// instant, yet all eight blocked threads must be released in each round.
TEST(Events, ManualResetReleasesEveryWaiterEvenWhenResetAtOnce) {
  constexpr int kWaiters = 8;
  constexpr int kRounds = 1000;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The maximum of eight is one release per waiter and round; the main thread takes all eight back
  // before the next round starts.
  Handle woken(CreateSemaphoreW(nullptr, 0, kWaiters, nullptr));
  // Each waiter goes back to the event only when given its turn, so that no waiter can pass twice in a round.
  struct Waiter {
    // Borrowed handles: `event` and `woken` are shared by all waiters, while `turn` is an
    // auto-reset event of this waiter alone.
    HANDLE event, woken, turn;
    std::atomic<int> wakes{0};
    DWORD operator()() {
      for (int round = 0; round < kRounds; ++round) {
        // Exit code 1 tells the main thread that a wake-up was lost; a full run of rounds ends
        // with 0.
        if (WaitForSingleObject(event, kLongWait) != WAIT_OBJECT_0) return 1;
        // Counted before the semaphore is released, so the count is already up to date when the
        // main thread has collected all eight releases.
        ++wakes;
        ReleaseSemaphore(woken, 1, nullptr);
        WaitForSingleObject(turn, INFINITE);
      }
      return 0;
    }
  };
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<HANDLE> threads;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    waiters.back()->event = event;
    waiters.back()->woken = woken;
    waiters.back()->turn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    threads.push_back(startThread(waiters.back().get()));
  }
  for (int round = 0; round < kRounds; ++round) {
    // A waiter that was not yet blocked would miss the short signal and time out, so all eight
    // must be back on the event first.
    waitUntilWaiting(event, kWaiters);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(ResetEvent(event));
    for (int i = 0; i < kWaiters; ++i)
      ASSERT_EQ(WaitForSingleObject(woken, kLongWait), WAIT_OBJECT_0) << round;
    for (auto& waiter : waiters) {
      // After round 0 each count must be 1, after round 1 it must be 2, and so on; a larger number
      // would mean one waiter passed twice.
      ASSERT_EQ(waiter->wakes.load(), round + 1);
      SetEvent(waiter->turn);
    }
  }
  ASSERT_EQ(WaitForMultipleObjects(kWaiters, threads.data(), TRUE, kLongWait), WAIT_OBJECT_0);
  for (int i = 0; i < kWaiters; ++i) {
    // No waiter returns 9, so an exit code that was never filled in also fails the check.
    DWORD code = 9;
    GetExitCodeThread(threads[i], &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(threads[i]);
    CloseHandle(waiters[i]->turn);
  }
}

TEST(Events, ZeroTimeoutConsumesAutoResetAndLeavesManualResetSet) {
  Handle autoReset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle manualReset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  // The successful wait itself clears an auto-reset event, so the second poll times out. The
  // manual-reset event below stays set until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(manualReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualReset, 0), WAIT_OBJECT_0);
  ResetEvent(manualReset);
  EXPECT_EQ(WaitForSingleObject(manualReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, AutoResetSetWakesExactlyOneWaiter) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> woken{0};
  auto waiter = [&]() -> DWORD {
    if (WaitForSingleObject(event, kLongWait) == WAIT_OBJECT_0) ++woken;
    return 0;
  };
  HANDLE threads[2] = {startThread(&waiter), startThread(&waiter)};
  waitUntilWaiting(event, 2);
  SetEvent(event);
  // WAIT_TIMEOUT and WAIT_FAILED are both larger than WAIT_OBJECT_0 + 2, so one comparison rejects
  // them and accepts either thread finishing first.
  ASSERT_LT(WaitForMultipleObjects(2, threads, FALSE, kLongWait), WAIT_OBJECT_0 + 2);
  // One thread has ended and the other must still be blocked: the first SetEvent was used up by a
  // single waiter.
  EXPECT_EQ(Win32Test::waiterCount(event), 1u);
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(woken.load(), 2);
  // Two sets were matched by two waiters, so no signal is left over.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE thread : threads) CloseHandle(thread);
}

TEST(Events, PulseReleasesPresentWaitersAndLeavesEventClear) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The wait result is returned as the exit code, which lets the main thread check how each wait
  // ended.
  auto waiter = [&]() -> DWORD { return WaitForSingleObject(event, kLongWait); };
  HANDLE threads[3] = {startThread(&waiter), startThread(&waiter), startThread(&waiter)};
  waitUntilWaiting(event, 3);
  // Only threads already waiting are released by a pulse, which is why all three must be
  // registered before it.
  PulseEvent(event);
  ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, kLongWait), WAIT_OBJECT_0);
  for (HANDLE thread : threads) {
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Waits, MultipleObjectsReportsLowestSignalledIndex) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE all[3] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(c);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  // With b and c both set, index 1 wins over index 2, and only b, the reported object, is
  // consumed.
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  // b was consumed by that wait; c (manual) is still set.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);

  // A blocked waiter reports the object that released it.
  ResetEvent(c);
  DWORD result = 0;
  auto waiter = [&]() -> DWORD {
    result = WaitForMultipleObjects(3, all, FALSE, kLongWait);
    return 0;
  };
  Handle thread(startThread(&waiter));
  // The thread waits on all three objects, so seeing it registered on b shows that it has blocked
  // before b is set.
  waitUntilWaiting(b, 1);
  SetEvent(b);
  ASSERT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

TEST(Waits, WaitAllTakesEveryObjectAtOnce) {
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle semaphore(CreateSemaphoreW(nullptr, 0, 5, nullptr));
  HANDLE both[2] = {event, semaphore};
  // The event is set but the semaphore count is 0, so the wait for both fails and must leave the
  // event set. After one release both are taken together, and the two polls that follow time out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing was consumed by the failed attempt.
  EXPECT_EQ(Win32Test::waiterCount(event), 0u);
  ReleaseSemaphore(semaphore, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A wait for all objects refuses a list that names the same object twice.
  HANDLE twice[2] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Waits, TimeoutAndBadHandles) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 5), static_cast<DWORD>(WAIT_TIMEOUT));
  // A wait that timed out must also take its registration off the object.
  EXPECT_EQ(Win32Test::waiterCount(event), 0u);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777770), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x7777770)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The waiter came in through `event`, which is closed under it; the object lives on through
// `copy`, and setting it there still ends the wait.
TEST(Waits, ClosingAHandleDoesNotEndAWaitOnIt) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  DWORD result = 0;
  auto waiter = [&]() -> DWORD {
    result = WaitForSingleObject(event, kLongWait);
    return 0;
  };
  Handle thread(startThread(&waiter));
  // Asking through the copy shows that both handles lead to one object. The original may be closed
  // only after the thread has blocked, since a later wait would start on a closed handle.
  waitUntilWaiting(copy, 1);
  CloseHandle(event);
  SetEvent(copy);
  ASSERT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST(Mutexes, RecursiveOwnershipAndRelease) {
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner enters again
  DWORD otherResult = 0;
  // The last error belongs to the calling thread, so this thread has to return its own as the exit
  // code for the main thread to see it.
  auto other = [&]() -> DWORD {
    otherResult = WaitForSingleObject(mutex, 0);
    BOOL released = ReleaseMutex(mutex);
    return released ? 0 : GetLastError();
  };
  {
    Handle thread(startThread(&other));
    WaitForSingleObject(thread, kLongWait);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(otherResult, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_NOT_OWNER));
  }
  // Created owned and then entered again, the mutex is held twice: two releases succeed and the
  // third finds no owner.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // The same body now finds the mutex free, so its wait succeeds.
  Handle thread(startThread(&other));
  WaitForSingleObject(thread, kLongWait);
  EXPECT_EQ(otherResult, WAIT_OBJECT_0);
}

TEST(Mutexes, NamedObjectsAreSharedWithinTheProcess) {
  // A non-zero error is planted so that the next check proves creating a new named object resets
  // it to success.
  SetLastError(1234);
  Handle first(CreateMutexW(nullptr, FALSE, u"Local\\KestrixTestMutex"));
  ASSERT_NE(first.value, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Handle second(CreateMutexA(nullptr, FALSE, "Local\\KestrixTestMutex"));
  ASSERT_NE(second.value, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Taken through one handle and released through the other, which works only if both name the
  // same mutex.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(second));
  // Names are shared between kinds of object: an event cannot be created under a name that a mutex
  // holds.
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Local\\KestrixTestMutex"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Semaphores, CountsAndLimits) {
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Handle semaphore(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  // The count goes from 1 to 3, the maximum, and the old value 1 is handed back. One more release
  // is refused and adds nothing, so exactly three polls succeed afterwards.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(CriticalSections, AreReentrantAndExcludeOtherThreads) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 2000));
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  // This is the third entry. Two leaves follow, so the section is still held once when the other
  // thread first tries it.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  BOOL otherGot = TRUE;
  auto other = [&]() -> DWORD {
    otherGot = TryEnterCriticalSection(&section);
    if (otherGot) LeaveCriticalSection(&section);
    return 0;
  };
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  {
    Handle thread(startThread(&other));
    WaitForSingleObject(thread, kLongWait);
    EXPECT_FALSE(otherGot);  // still held once
  }
  LeaveCriticalSection(&section);
  Handle thread(startThread(&other));
  WaitForSingleObject(thread, kLongWait);
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&section);
}

TEST(CriticalSections, SerialiseUnsynchronisedData) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  // A plain integer on purpose of the check: only the section keeps the four threads' increments
  // apart, and a lost one would leave the sum below 4 x 20000 = 80000.
  long long total = 0;
  auto worker = [&]() -> DWORD {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section);
      EnterCriticalSection(&section);
      ++total;
      // The inner leave must not open the section, since this thread still holds it once.
      LeaveCriticalSection(&section);
      LeaveCriticalSection(&section);
    }
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(startThread(&worker));
  ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, kLongWait * 3), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(total, 80000);
  DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnValuesFollowWindows) {
  LONG value = 5;
  // Increment and decrement return the new value, while the exchange calls return the old one: 5
  // becomes 6, then 5, then 15 with 5 returned, then 1 with 15 returned.
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
  EXPECT_EQ(InterlockedExchange(&value, 1), 15);
  // The new value comes before the comparand: 1 is not 2, so nothing is stored. The next call
  // compares with 1, matches and stores 7.
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 2), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 1), 1);
  EXPECT_EQ(value, 7);
  // Two to the power of 40 does not fit in 32 bits, so an operation that dropped the upper half
  // would show.
  LONG64 wide = LONG64(1) << 40;
  EXPECT_EQ(InterlockedIncrement64(&wide), (LONG64(1) << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&wide, -1), (LONG64(1) << 40) + 1);
  int a = 0, b = 0;
  PVOID slot = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &a), &a);
  EXPECT_EQ(slot, &b);
  EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &b);
  MemoryBarrier();
  YieldProcessor();
}

TEST(MessageWaits, WaitOnHandlesAndWakeOnQueuedInput) {
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE handles[1] = {event};
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // The first call consumed the auto-reset event and no input is queued, so nothing is left to end
  // this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));

  DWORD waiterId = 0;
  std::atomic<bool> ready{false};
  DWORD result = 0;
  auto waiter = [&]() -> DWORD {
    waiterId = GetCurrentThreadId();
    // Set after waiterId is written, so once the main thread sees true it can read the id.
    ready = true;
    result = MsgWaitForMultipleObjectsEx(1, handles, kLongWait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return 0;
  };
  Handle thread(startThread(&waiter));
  while (!ready) SwitchToThread();
  waitUntilWaiting(event, 1);
  Win32Platform::wakeMessageWait(waiterId);
  ASSERT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
  // An index equal to the number of handles, here 1, means that input rather than a handle ended
  // the wait.
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

}  // namespace
