// A spin lock on a 32-bit word shared by parallel jobs: exchanged to 1 until 0 was read, released by storing
// 0.
#pragma once

#include <atomic>
#include <cstdint>

class FlipSpinLock {
 public:
  explicit FlipSpinLock(int32_t& wordArg) : word(wordArg) {
    while (word.exchange(1, std::memory_order_acquire) != 0) {
    }
  }
  ~FlipSpinLock() { word.store(0, std::memory_order_release); }
  FlipSpinLock(const FlipSpinLock&) = delete;
  FlipSpinLock& operator=(const FlipSpinLock&) = delete;

 private:
  std::atomic_ref<int32_t> word;
};
