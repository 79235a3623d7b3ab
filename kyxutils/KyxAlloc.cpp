#include "kyxutils/KyxAlloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace KYXUtils {

namespace {
std::atomic<AllocFailureHook> failureHook{nullptr};

bool injectedFailure(size_t bytes) {
  AllocFailureHook hook = failureHook.load(std::memory_order_acquire);
  return hook && hook(bytes);
}
}  // namespace

void* allocNoThrow(size_t bytes) {
  if (injectedFailure(bytes)) return nullptr;
  return malloc(bytes);
}

void* callocNoThrow(size_t bytes) {
  if (injectedFailure(bytes)) return nullptr;
  errno = 0;
  void* p = calloc(1, bytes);
  if (errno == ENOMEM) {
    free(p);
    return nullptr;
  }
  return p;
}

void setAllocFailureHook(AllocFailureHook hook) {
  failureHook.store(hook, std::memory_order_release);
}

}  // namespace KYXUtils
