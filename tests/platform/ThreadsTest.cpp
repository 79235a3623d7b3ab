/*
 * Checks the Win32 thread calls on small worker threads: last error, exit codes, suspended start,
 * handles, priority, names, termination and thread-local slots. A worker gets a pointer to one of
 * the test's locals or an event handle, and its results are read after a wait on its thread
 * handle, which puts the worker's writes before the test's reads. Where a worker must still be
 * running while it is examined, a manual-reset event holds it until the test sets that event.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// In milliseconds, so 20 seconds: a worker that hangs fails its test instead of blocking the whole
// run.
constexpr DWORD kThreadsLongWait = 20000;

TEST(LastError, IsPerThread) {
  SetLastError(1234);
  DWORD seenByOther = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Read before the worker sets an error of its own, so this is what a new thread starts
        // with. It travels back as the exit code and must be 0, not the creating thread's 1234.
        DWORD before = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        *static_cast<DWORD*>(p) = GetLastError();
        return before;
      },
      &seenByOther, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kThreadsLongWait), WAIT_OBJECT_0);
  // Starts at 99 so that a call that writes nothing cannot pass for the expected 0.
  DWORD before = 99;
  GetExitCodeThread(thread, &before);
  CloseHandle(thread);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Threads, HandleIsSignalledWithExitCodeWhenThreadEnds) {
  // Manual reset and not signalled: the worker stays in its wait while the running state is
  // checked, and SetEvent then lets it return 42.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 64 * 1024,
      [](LPVOID p) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
        return 42;
      },
      gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(gate);
  ASSERT_EQ(WaitForSingleObject(thread, kThreadsLongWait), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
  CloseHandle(gate);
}

TEST(Threads, SuspendedStartRunsOnlyAfterResume) {
  std::atomic<int> ran{0};
  unsigned id = 0;
  auto handle = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void* p) -> unsigned {
        ++*static_cast<std::atomic<int>*>(p);
        return 7;
      },
      &ran, CREATE_SUSPENDED, &id));
  ASSERT_NE(handle, nullptr);
  // Gives a thread that started too early 20 milliseconds to show itself in ran.
  EXPECT_EQ(WaitForSingleObject(handle, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ran.load(), 0);
  // The result is the suspend count from before the call, which is 1 for a thread created
  // suspended.
  EXPECT_EQ(ResumeThread(handle), 1u);
  ASSERT_EQ(WaitForSingleObject(handle, kThreadsLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  DWORD code = 0;
  GetExitCodeThread(handle, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(handle);
}

TEST(Threads, BeginThreadHandleClosesItselfAtExit) {
  // Taken before the event is created, so the count to reach is before + 1: the event is still
  // open and the thread's handle is gone.
  size_t before = Win32Test::openHandleCount();
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uintptr_t handle = _beginthread([](void* p) { SetEvent(static_cast<HANDLE>(p)); }, 0, done);
  ASSERT_NE(handle, static_cast<uintptr_t>(-1));
  // The worker sets the event before it ends, so its handle may still be open here; the loop below
  // yields until the count has dropped.
  ASSERT_EQ(WaitForSingleObject(done, kThreadsLongWait), WAIT_OBJECT_0);
  while (Win32Test::openHandleCount() != before + 1) SwitchToThread();
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(handle)));
  CloseHandle(done);
}

TEST(Threads, DuplicatedCurrentThreadHandleIsWaitable) {
  HANDLE real = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it. Duplicating it
  // inside the worker yields a real handle that the test's thread can wait on.
  auto body = [](LPVOID p) -> DWORD {
    HANDLE* out = static_cast<HANDLE*>(p);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), out, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return 3;
  };
  HANDLE thread = CreateThread(nullptr, 0, body, &real, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kThreadsLongWait), WAIT_OBJECT_0);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(GetThreadId(real), GetThreadId(thread));
  EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_OBJECT_0);
  CloseHandle(real);
  CloseHandle(thread);

  // The same for the test's own thread, which is still running, so the wait on its handle times
  // out.
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(self, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(self);
}

TEST(Threads, PriorityAndDescriptionAreRecorded) {
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 5));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Put back because later tests run on this same thread.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));

  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); },
      gate, 0, &id);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(SetThreadDescription(thread, u"Simulation worker thread 12"), S_OK);
  PWSTR description = nullptr;
  ASSERT_EQ(GetThreadDescription(thread, &description), S_OK);
  EXPECT_EQ(std::u16string(description), u"Simulation worker thread 12");
  // The caller owns the returned string and frees it with LocalFree, once its text has been
  // compared.
  LocalFree(description);
  SetEvent(gate);
  WaitForSingleObject(thread, kThreadsLongWait);
  CloseHandle(thread);
  CloseHandle(gate);
  // Asked by id after the thread has ended and its handle is closed: the record outlives both.
  EXPECT_EQ(Win32Test::threadPriority(id), THREAD_PRIORITY_IDLE);
  EXPECT_EQ(Win32Test::threadDescription(id), u"Simulation worker thread 12");
}

TEST(Threads, LinuxThreadNameIsTheDescriptionCutTo15Bytes) {
  char name[32] = {};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        SetThreadDescription(GetCurrentThread(), u"KyxWorker\u00e9\u00e9\u00e9\u00e9 tail");
        return static_cast<DWORD>(pthread_getname_np(pthread_self(), static_cast<char*>(p), 32));
      },
      name, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kThreadsLongWait), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  // 9 ASCII bytes and three two-byte characters; the fourth would straddle byte 15.
  EXPECT_STREQ(name, "KyxWorker\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(Threads, TerminateThreadAbandonsAndReports) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
        return 5;
      },
      gate, 0, &id);
  Win32Test::clearDebugOutput();
  // The call reports failure, yet it marks the thread as abandoned and makes its handle answer -1.
  // The thread itself goes on waiting at the gate.
  EXPECT_FALSE(TerminateThread(thread, static_cast<DWORD>(-1)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(Win32Test::threadAbandoned(id));
  EXPECT_NE(Win32Test::debugOutput().find("TerminateThread: thread " + std::to_string(id)),
            std::string::npos);
  // The handle reads as ended with the given code, also after the abandoned thread really ends.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(-1));
  // A second handle to the same thread, so that the exit code can still be read after the first is
  // closed.
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // Now the abandoned worker leaves its wait and goes on to return 5, but the copy must keep
  // answering -1.
  SetEvent(gate);
  CloseHandle(thread);
  while (Win32Test::waiterCount(gate) > 0) SwitchToThread();
  GetExitCodeThread(copy, &code);
  EXPECT_EQ(code, static_cast<DWORD>(-1));
  CloseHandle(copy);
  CloseHandle(gate);
}

TEST(ThreadLocalStorage, ValuesArePerThreadAndFreshAfterReallocation) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  // A slot may hold null, so TlsGetValue clears the last error on success to tell that from a
  // failure. Setting 77 first makes the clearing visible.
  SetLastError(77);
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  int mine = 1;
  EXPECT_TRUE(TlsSetValue(slot, &mine));
  // Not null at the start, so a null found later must have been written by the worker.
  LPVOID seenByOther = &mine;
  struct Args {
    DWORD slot;
    LPVOID* seen;
  } args{slot, &seenByOther};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        *a->seen = TlsGetValue(a->slot);
        int local = 2;
        TlsSetValue(a->slot, &local);
        return TlsGetValue(a->slot) == &local ? 0 : 1;
      },
      &args, 0, nullptr);
  WaitForSingleObject(thread, kThreadsLongWait);
  DWORD code = 9;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  // The freed index is handed out again, and the pointer stored before the free must not show
  // through.
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, slot);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
}

}  // namespace
