#include "kyxutils/RandomSeed.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace KYXUtils {

namespace {

constexpr uint32_t kHashStart = 0x4FA7218Au;
constexpr uint32_t kHashAdd = 0x3453AC46u;

inline uint32_t lcg(uint32_t s) {
  return s * 1103515245u + 12345u;
}
inline double uniform(uint32_t s) {
  return double(s) / 4294967296.0;
}

inline uint32_t mixStep(uint32_t h) {
  return h ^ ((((h >> 8) ^ h) >> 15) ^ (((h << 16) ^ h) << 6));
}

}  // namespace

void hashSeed(uint32_t* seed, const void* data, int64_t n, bool fromConstant) {
  uint32_t h;
  if (fromConstant) {
    h = kHashStart;
  } else {
    const uint32_t s1 = lcg(*seed);
    const uint32_t s2 = lcg(s1);
    *seed = s2;
    h = (s2 & 0xFFFF0000u) + (s1 >> 16);
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || n < 0) n = 0;
  const int64_t words = n / 4;
  for (int64_t i = 0; i < words; ++i) {
    uint32_t w;
    memcpy(&w, bytes + 4 * i, 4);
    h ^= ((((w >> 16) ^ w) >> 7) ^ (((w << 3) ^ w) << 10) ^ w) + kHashAdd;
    h = mixStep(h);
  }
  for (int64_t i = words * 4; i < n; ++i) {
    const uint32_t b = bytes[i];
    h ^= ((((((b << 7) ^ b) << 3) ^ b) << 10) ^ b) + kHashAdd;
    h = mixStep(h);
  }
  *seed = ((((h >> 16) ^ h) >> 7) ^ (((h << 3) ^ h) << 10) ^ h) + 7u;
}

int poissonRandom(uint32_t* seed, float rate, float time) {
  const float mean = rate * time;
  // Not above 0 covers NaN as well: there is nothing to draw.
  if (!(mean > 0.0f)) return -1;
  uint32_t s = *seed;
  if (mean < 15.0f) {
    // Multiply uniforms until their product falls to exp(-mean), summing logarithms instead.
    const double limit = -double(mean);
    double sum = 0.0;
    int steps = 0;
    do {
      s = lcg(s);
      sum += std::log(uniform(s));
      ++steps;
    } while (sum > limit);
    *seed = s;
    return steps - 1;
  }
  // Normal approximation from a sum of 24 uniforms.
  s = lcg(s);
  const double u1 = uniform(s);
  double g = 0.0;
  for (int k = 2; k <= 25; ++k) {
    s = lcg(s);
    g += uniform(s) - 0.5;
  }
  *seed = s;
  const double m = double(mean);
  const double e = std::sqrt(m) * 0.65 * g;
  const double whole = std::trunc(m);
  const double count = std::trunc(e + 0.5) + whole + (m - whole > u1 ? 1.0 : 0.0);
  const double magnitude = std::fabs(count);
  // An infinite or huge mean has no count an int can hold.
  return magnitude < double(INT_MAX) ? int(magnitude) : INT_MAX;
}

}  // namespace KYXUtils
