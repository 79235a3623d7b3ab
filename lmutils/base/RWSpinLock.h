// Reader-writer lock that spins instead of sleeping, for sections of a few instructions read by many threads.
// 0: free; n > 0: n readers; a writer adds -10000, so fewer than 10,000 threads may use one lock at once.
// Not re-entrant; a steady stream of readers can starve a writer.
#pragma once

#include "platform/win32/Windows.h"

namespace LmUtils {

class RWSpinLock {
 public:
  static constexpr LONG kWriter = 10000;

  RWSpinLock() {
    word = 0;
    MemoryBarrier();
  }
  RWSpinLock(const RWSpinLock&) = delete;
  RWSpinLock& operator=(const RWSpinLock&) = delete;

  void lockRead() {
    if (InterlockedIncrement(&word) < 0) waitRead();
  }
  void unlockRead() { InterlockedDecrement(&word); }
  void lockWrite() {
    if (InterlockedExchangeAdd(&word, -kWriter) != 0) waitWrite();
  }
  void unlockWrite() { InterlockedExchangeAdd(&word, kWriter); }

  volatile LONG word;

 private:
  void waitRead();
  void waitWrite();
};

}  // namespace LmUtils
