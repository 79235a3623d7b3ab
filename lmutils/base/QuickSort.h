// In-place sort of value/key pairs by ascending key (not stable).
#pragma once

#include <cstdint>

namespace LmUtils {

struct ValueKeyPair {
  int64_t value;
  double key;
};

// Sorts the inclusive index range [first, last].
void quickSortByKey(ValueKeyPair* pairs, int first, int last);

}  // namespace LmUtils
