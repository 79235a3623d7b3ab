#include "kyxutils/KyxAlloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace KYXUtils {

namespace {
std::atomic<AllocFailureHook> failureHook{nullptr};

bool injectedFailure(size_t bytes) {
  AllocFailureHook hook = failureHook.load(std::memory_order_acquire);
  return hook && hook(bytes);
}

// Big blocks (grid channels, mesher scratch) are filled right after they are taken, and their first touch
// in 4 KB pages costs a page fault each: more than decoding or computing the values that go there. They ask
// for 2 MB pages over the whole 2 MB spans they hold; the advice changes no byte and is dropped where the
// system does not follow it.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeAdviceBytes = size_t(8) << 20;

void* adviseHugePages(void* block, size_t bytes) {
  if (block && bytes >= kHugeAdviceBytes) {
    const uintptr_t begin = (uintptr_t(block) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (uintptr_t(block) + bytes) & ~uintptr_t(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return block;
}
}  // namespace

void* allocNoThrow(size_t bytes) {
  if (injectedFailure(bytes)) return nullptr;
  return adviseHugePages(malloc(bytes), bytes);
}

void* callocNoThrow(size_t bytes) {
  if (injectedFailure(bytes)) return nullptr;
  // Only a null block is a failure: the C library may report ENOMEM in errno from a call that succeeded (a
  // heap that could not grow in place, then grown by mapping), and a 117 x 117 x 90 grid was refused so.
  return adviseHugePages(calloc(1, bytes), bytes);
}

void setAllocFailureHook(AllocFailureHook hook) {
  failureHook.store(hook, std::memory_order_release);
}

}  // namespace KYXUtils
