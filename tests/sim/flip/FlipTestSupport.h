// Shared set-up of the FLIP solver tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyxutils/KyxAlloc.h"
#include "sim/flip/FluidCoreFLIP.h"

inline bool operator==(const Vec3i& a, const Vec3i& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

namespace FlipTest {

// Adds a particle at (x, y, z) with velocity v to the system itself; its index.
inline int64_t addAt(SystemFLIPBase& system, float x, float y, float z, float vx = 0.0f, float vy = 0.0f,
                     float vz = 0.0f) {
  const float p[3] = {x, y, z};
  const float v[3] = {vx, vy, vz};
  uint32_t seed = 1;
  return system.createParticle(p, v, &seed, nullptr);
}

inline uint32_t flagsOf(SystemFLIPBase& system, int64_t i) {
  uint32_t word = 0;
  system.getChannelValue(uint32_t(i), SimParticleSystemBase::ChFlag, &word);
  return word;
}

// While it lives, every allocation of at least `bytes` fails.
class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(size_t bytes) {
    limit = bytes;
    KYXUtils::setAllocFailureHook([](size_t n) { return n >= limit; });
  }
  ~FailLargeAllocations() { KYXUtils::setAllocFailureHook(nullptr); }
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;

 private:
  static inline size_t limit = 0;
};

}  // namespace FlipTest
