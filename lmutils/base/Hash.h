// The renderer SDK's one hash function and the default hash and key comparison of its hash tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lmutils/base/CharString.h"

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

// The key hash of a parsed object, from its type name and instance name: lookup3 over the text type, a tab,
// name and the terminating zero (strlen(type) + strlen(name) + 2 bytes); a missing (null) text counts as
// empty. The joined text is never built, so any length is hashed without allocating.
uint32_t objectKeyHash(const char* typeName, const char* instanceName);

// Two object keys are equal when their type names and their instance names are equal byte for byte; a
// missing (null) text equals only a missing text, and an empty text only an empty one.
bool objectKeyEquals(const char* typeA, const char* nameA, const char* typeB, const char* nameB);

// The hash of a CharString key: the low 32 bits of farmHash64 of its text (a null string hashes as the empty
// text). The values never leave memory.
uint32_t charStringHash(const CharString& key);

template <>
struct DefaultHash<CharString> {
  uint32_t operator()(const CharString& key) const { return charStringHash(key); }
};

// CharString keys are equal when their texts are (case-sensitive; the null string is the empty text).
template <>
struct DefaultKeyCompare<CharString> {
  bool operator()(const CharString& a, const CharString& b) const {
    const char* x = a.ptr();
    const char* y = b.ptr();
    return strcmp(x ? x : "", y ? y : "") == 0;
  }
};

}  // namespace LmUtils
