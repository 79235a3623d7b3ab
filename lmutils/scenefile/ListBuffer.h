// New counted list buffers for evaluated values.
#pragma once

#include "lmutils/base/PtrArray.h"

namespace LmUtils {

// Makes out a new counted array of n value-initialised elements (no storage for n of 0). False, with out
// empty, when the storage cannot be had.
template <typename T>
bool allocateList(PtrArray<T>& out, int n) {
  out.freeMem();
  if (n < 0) return false;
  return n == 0 || makeHeapArray(out, n);
}

}  // namespace LmUtils
