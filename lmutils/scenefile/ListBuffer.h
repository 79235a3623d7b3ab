// New counted list buffers for evaluated values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "lmutils/base/PtrArray.h"

namespace LmUtils {

// Makes out a new counted array of n value-initialised elements (no storage for n of 0). False, with out
// empty, when the storage cannot be had.
template <typename T>
bool allocateList(PtrArray<T>& out, int n) {
  out.freeMem();
  if (n < 0) return false;
  if (n == 0) return true;
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  T* data = static_cast<T*>(malloc(static_cast<size_t>(n) * sizeof(T)));
  if (owner == nullptr || data == nullptr) {
    free(owner);
    free(data);
    return false;
  }
  for (int i = 0; i < n; ++i) new (data + i) T();
  *owner = PtrArrayHeapOwner{malloc, free, 1};
  out.data = data;
  out.owner = owner;
  out.count = n;
  out.ownership = PtrArray<T>::kHeapOwner;
  return true;
}

}  // namespace LmUtils
