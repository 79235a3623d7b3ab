// Critical sections: a three-state lock word (0 free, 1 held, 2 held with sleepers) with a futex for
// sleeping, an optional spin before sleeping, and the owner's id for recursion.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/win32/Interlocked.h"
#include "platform/win32/Synch.h"
#include "platform/win32/Threads.h"

namespace {

// Spinning only pays where another processor can release the lock meanwhile.
const bool kMultiprocessor = sysconf(_SC_NPROCESSORS_ONLN) > 1;

std::atomic_ref<LONG> lockWord(LPCRITICAL_SECTION section) {
  return std::atomic_ref<LONG>(section->LockCount);
}

std::atomic_ref<HANDLE> owner(LPCRITICAL_SECTION section) {
  return std::atomic_ref<HANDLE>(section->OwningThread);
}

HANDLE selfToken() {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

void futexWait(LONG* word, LONG expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(LONG* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void lockSlow(LPCRITICAL_SECTION section) {
  std::atomic_ref<LONG> word = lockWord(section);
  ULONG_PTR spins = kMultiprocessor ? section->SpinCount : 0;
  for (ULONG_PTR i = 0; i < spins; ++i) {
    LONG expected = 0;
    if (word.load(std::memory_order_relaxed) == 0 &&
        word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    YieldProcessor();
  }
  // From here on the lock word says "held with sleepers" whenever this thread may sleep, so that the holder's
  // release always wakes one.
  while (word.exchange(2, std::memory_order_acquire) != 0) {
    futexWait(&section->LockCount, 2);
  }
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  std::memset(static_cast<void*>(lpCriticalSection), 0, sizeof(CRITICAL_SECTION));
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  InitializeCriticalSection(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount & 0x00FFFFFF;
  return TRUE;
}

BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD) {
  return InitializeCriticalSectionAndSpinCount(lpCriticalSection, dwSpinCount);
}

DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  DWORD previous = static_cast<DWORD>(lpCriticalSection->SpinCount);
  lpCriticalSection->SpinCount = dwSpinCount & 0x00FFFFFF;
  return previous;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  HANDLE self = selfToken();
  if (owner(lpCriticalSection).load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->RecursionCount;
    return;
  }
  LONG expected = 0;
  if (!lockWord(lpCriticalSection)
           .compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    lockSlow(lpCriticalSection);
  }
  owner(lpCriticalSection).store(self, std::memory_order_relaxed);
  lpCriticalSection->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  HANDLE self = selfToken();
  if (owner(lpCriticalSection).load(std::memory_order_relaxed) == self) {
    ++lpCriticalSection->RecursionCount;
    return TRUE;
  }
  LONG expected = 0;
  if (!lockWord(lpCriticalSection)
           .compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    return FALSE;
  }
  owner(lpCriticalSection).store(self, std::memory_order_relaxed);
  lpCriticalSection->RecursionCount = 1;
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // A leave by a thread that does not hold the section would release someone else's lock; it is ignored.
  if (owner(lpCriticalSection).load(std::memory_order_relaxed) != selfToken()) return;
  if (--lpCriticalSection->RecursionCount > 0) return;
  owner(lpCriticalSection).store(nullptr, std::memory_order_relaxed);
  if (lockWord(lpCriticalSection).exchange(0, std::memory_order_release) == 2) {
    futexWakeOne(&lpCriticalSection->LockCount);
  }
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION) {}
