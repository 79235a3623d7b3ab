// The renderer SDK's one hash function and the default hash and key comparison of its hash tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace LmUtils {

// Bob Jenkins' lookup3 byte hash (hashlittle). Hashes are stored in tables and compared across runs,
// so the result must be hashlittle's exactly; on a little-endian machine it also equals lookup3's word hash
// (hashword) over whole 32-bit words, which is how the fixed-size keys are specified.
uint32_t lookup3Hash(const void* key, size_t length, uint32_t initval = 0);

// The hash of a fixed-size key: lookup3 over its bytes in memory order.
template <class K>
struct DefaultHash {
  uint32_t operator()(const K& key) const { return lookup3Hash(&key, sizeof(K)); }
};

// Fixed-size keys are equal when their bytes are.
template <class K>
struct DefaultKeyCompare {
  bool operator()(const K& a, const K& b) const { return memcmp(&a, &b, sizeof(K)) == 0; }
};

}  // namespace LmUtils
