// The property lister's selection: node representations by identity, in the renderer SDK's neighbourhood
// hash set (the key is the pointer's 8 bytes, hashed with lookup3 from 0; the set never dereferences it).
// Iterate with `for (uint32_t slot : set.slots())` and `getKey(slot)`, in ascending bucket order.
#pragma once

#include "lmutils/base/HashMap.h"

using PointerHashSet = LmUtils::HashSet<const void*>;
