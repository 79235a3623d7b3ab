// The product layer's seed hash and Poisson-distributed counts. Both step the ANSI C generator
// s' = s * 1103515245 + 12345 on unsigned 32-bit values, so their results are the same on every machine.
#pragma once

#include <cstdint>

namespace KYXUtils {

// Mixes n bytes (whole 32-bit little-endian words, then the trailing bytes) into *seed. With fromConstant the
// hash starts from a fixed value and ignores the incoming seed; otherwise it starts from two generator steps
// of it.
void hashSeed(uint32_t* seed, const void* data, int64_t n, bool fromConstant);
// The same, answering the seed: for callers that start from a value rather than keep one.
inline uint32_t hashSeed(const void* data, int64_t n, bool fromConstant, uint32_t seed = 0) {
  hashSeed(&seed, data, n, fromConstant);
  return seed;
}

// A count drawn from the Poisson distribution of mean rate * time, advancing *seed. A mean that is not above
// 0 answers -1 and leaves the seed.
int poissonRandom(uint32_t* seed, float rate, float time);

}  // namespace KYXUtils
