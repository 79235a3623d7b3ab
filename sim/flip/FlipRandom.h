// The small random-number tools of the FLIP particle passes: a bit mix that turns a counter (slice, particle
// index, step) into a well-spread state, and the linear congruential step that draws from the state. Every
// draw comes from such a state, so that a pass gives the same particles whatever job runs it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace FlipRandom {

// The most particles one draw gives (the births of a cell, a point or a voxel in a step): a larger or
// infinite expected count is held to it before it becomes an int, and one that is not a number is none.
constexpr double kMaxDrawCount = 10000.0;
inline double boundedCount(double expected) {
  return expected > 0.0 ? std::min(expected, kMaxDrawCount) : 0.0;
}

// The mixed state of a counter: ((e >> 7) ^ (e >> 23) ^ (((e << 3) ^ e) << 10) ^ e) + 7.
inline uint32_t hash(uint32_t e) {
  return ((e >> 7) ^ (e >> 23) ^ (((e << 3) ^ e) << 10) ^ e) + 7u;
}

// One step of the generator (mod 2^32).
inline uint32_t next(uint32_t s) {
  return s * 1103515245u + 12345u;
}

// Advances the state and answers it as a fraction of 2^32, in [0, 1).
inline float draw(uint32_t& s) {
  s = next(s);
  return float(double(s) / 4294967296.0);
}

}  // namespace FlipRandom
