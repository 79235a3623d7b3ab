/*
 * Allocates heap memory with malloc or calloc and tracks it in one process-wide table keyed by
 * handle. GlobalAlloc enters a record there, the lock, unlock and size calls look it up, and
 * GlobalFree takes it out before releasing the memory. One mutex guards the table and the lock
 * counts. The test hooks make allocations fail or count the live blocks.
 */
#include "platform/win32/GlobalMemory.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinError.h"

namespace {

struct Block {
  void* data;
  SIZE_T size;
  // Stays 0 for a fixed block, since GlobalLock counts movable ones only.
  LONG locks;
  bool movable;
};

struct Blocks {
  std::mutex lock;
  // By handle: a movable block's handle is the address of its record, a fixed block's the data itself.
  std::map<HGLOBAL, std::unique_ptr<Block>> live;
};

Blocks& blocks() {
  static Blocks instance;
  return instance;
}

// Atomic because GlobalAlloc reads it without holding the table's mutex.
std::atomic<bool> failAllocations{false};

constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (uFlags & ~kKnownFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A request for 0 bytes still takes 1, so that null from the allocator can only mean failure;
  // the record keeps the 0, which GlobalSize then answers.
  const size_t bytes = dwBytes ? dwBytes : 1;
  void* data = failAllocations            ? nullptr
               : (uFlags & GMEM_ZEROINIT) ? std::calloc(bytes, 1)
                                          : std::malloc(bytes);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_unique<Block>(Block{data, dwBytes, 0, (uFlags & GMEM_MOVEABLE) != 0});
  // Taken before the record moves into the table; moving the unique_ptr leaves the record's
  // address, and so the handle, unchanged.
  HGLOBAL handle = block->movable ? static_cast<HGLOBAL>(block.get()) : data;
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  all.live.emplace(handle, std::move(block));
  return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.live.find(hMem);
  if (found == all.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Block& block = *found->second;
  if (block.movable) ++block.locks;
  return block.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.live.find(hMem);
  if (found == all.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Block& block = *found->second;
  if (!block.movable || block.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // With two locks held, the first call leaves 1 and answers TRUE; the second leaves 0 and answers
  // FALSE with NO_ERROR, so callers need the last error to tell this from failure.
  if (--block.locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.live.find(hMem);
  if (found == all.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return found->second->size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  // Declared outside the guarded scope so that the record outlives its table entry and the memory
  // is freed after the mutex is released.
  std::unique_ptr<Block> block;
  {
    Blocks& all = blocks();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.live.find(hMem);
    if (found == all.live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    block = std::move(found->second);
    all.live.erase(found);
  }
  std::free(block->data);
  return nullptr;
}

namespace Win32Platform {

bool isGlobalBlock(HGLOBAL handle) {
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  return all.live.count(handle) != 0;
}

}  // namespace Win32Platform

namespace Win32Test {

void failGlobalAlloc(bool fail) {
  failAllocations = fail;
}

size_t globalBlockCount() {
  Blocks& all = blocks();
  std::lock_guard<std::mutex> guard(all.lock);
  return all.live.size();
}

}  // namespace Win32Test
