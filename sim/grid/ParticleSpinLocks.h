// The spin locks and shared flag words of the grid solver's particle passes: a 32-bit word exchanged to 1
// until 0 was read and released by storing 0 (per system, per contact record), the same on a cell's float of
// the zero-filled channel (0.0 free, 1.0 held), and particle flag words that other threads set bits in while
// their owner works on the particle.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace GridParticleLocks {

inline void lock(int32_t& word) {
  std::atomic_ref<int32_t> ref(word);
  while (ref.exchange(1, std::memory_order_acquire) != 0) {
    while (ref.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
  }
}

inline void unlock(int32_t& word) {
  std::atomic_ref<int32_t>(word).store(0, std::memory_order_release);
}

inline void lockCell(float& word) {
  std::atomic_ref<float> ref(word);
  float expected = 0.0f;
  while (!ref.compare_exchange_weak(expected, 1.0f, std::memory_order_acquire)) expected = 0.0f;
}

inline void unlockCell(float& word) {
  std::atomic_ref<float>(word).store(0.0f, std::memory_order_release);
}

inline int32_t loadFlags(const int32_t& flags) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(flags)).load(std::memory_order_relaxed);
}

inline void setFlags(int32_t& flags, int32_t bits) {
  std::atomic_ref<int32_t>(flags).fetch_or(bits, std::memory_order_relaxed);
}

inline void clearFlags(int32_t& flags, int32_t bits) {
  std::atomic_ref<int32_t>(flags).fetch_and(~bits, std::memory_order_relaxed);
}

// A cell value that its own thread changes while other threads read it as a neighbour's.
inline float loadShared(const float& value) {
  return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed);
}

inline void storeShared(float& value, float v) {
  std::atomic_ref<float>(value).store(v, std::memory_order_relaxed);
}

// value = max(value, v), with other threads raising the same value.
inline void raiseTo(float& value, float v) {
  std::atomic_ref<float> ref(value);
  float seen = ref.load(std::memory_order_relaxed);
  while (seen < v && !ref.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

}  // namespace GridParticleLocks
