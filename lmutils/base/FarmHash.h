// The 64-bit string hash of the renderer SDK's string-keyed tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LmUtils {

// FarmHash 1.1's Hash64 in the form it takes on x86-64 with SSE4.1 and SSE4.2 (farmhashte): inputs shorter
// than 512 bytes by farmhashxo, longer ones by farmhashte's long-input function with the seeds k2 and k1.
// Tables store and compare these values, so every input length must give FarmHash's result exactly, on
// any processor.
uint64_t farmHash64(const char* data, size_t len);

namespace detail {
// The same hash without the processor's vector unit, so that tests can hold both forms to the same values.
uint64_t farmHash64Portable(const char* data, size_t len);
}  // namespace detail

}  // namespace LmUtils
