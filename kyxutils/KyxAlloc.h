// The product layer's allocations that never throw: they back the storage of every KyxArray.
#pragma once

#include <cstddef>

namespace KYXUtils {

// n bytes from the C heap, or null when memory runs out.
void* allocNoThrow(size_t bytes);
// n zero-filled bytes from the C heap, or null when the C library reports that memory ran out.
void* callocNoThrow(size_t bytes);

// Test hook: while set, every allocation above first asks it and fails when it answers true. Lets tests
// reach the out-of-memory paths of the containers without exhausting the machine.
typedef bool (*AllocFailureHook)(size_t bytes);
void setAllocFailureHook(AllocFailureHook hook);

}  // namespace KYXUtils
