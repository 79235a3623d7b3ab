/*
 * Hands out fixed-size blocks and takes them back, so that repeated gatherings reuse memory
 * instead of allocating it. A block moves from the free list to the caller, through pushFilled()
 * to the filled list, and through reset() back to the free list, while the batch list alone owns
 * the memory. The flat array is sized from the thread counters, so it must be rebuilt before
 * reset() or setThreadCount() zeroes them.
 */
#include "max/viewport/PreviewBlockPool.h"

#include <cstring>
#include <new>

#include "kyxutils/Log.h"

PreviewBlockPool::PreviewBlockPool(size_t blockBytes) : blockBytes(blockBytes) {}

// Blocks lie inside the batches, so freeing the batches ends every block, whichever list holds it.
PreviewBlockPool::~PreviewBlockPool() {
  while (void* batch = batches.pop()) ::operator delete[](batch, std::nothrow);
  delete[] flatBlocks;
  delete[] counters;
}

void* PreviewBlockPool::acquireBlock() {
  if (void* block = free.pop()) return block;
  allocLock.enter();
  // Another thread may have filled the free list while this one waited for the lock.
  void* block = free.pop();
  if (!block) {
    auto* batch = static_cast<char*>(::operator new[](blockBytes* kBlocksPerBatch, std::nothrow));
    if (!batch) {
      KYXUtils::logMessage(2, "newArray failed to allocate %.0f\n", double(blockBytes * kBlocksPerBatch));
    } else if (!batches.push(batch)) {
      ::operator delete[](batch, std::nothrow);
    } else {
      blockCount += kBlocksPerBatch;
      for (int32_t i = 0; i < kBlocksPerBatch; ++i) *reinterpret_cast<int32_t*>(batch + i * blockBytes) = 0;
      // The first block goes to the caller, so only the other 15 become free.
      for (int32_t i = 1; i < kBlocksPerBatch; ++i) free.push(batch + i * blockBytes);
      block = batch;
    }
  }
  allocLock.leave();
  if (block) *static_cast<int32_t*>(block) = 0;
  return block;
}

bool PreviewBlockPool::pushFilled(void* block, int thread) {
  if (!filled.push(block)) return false;
  if (thread >= 0 && thread < counterCount) ++counters[thread].blocksFilled;
  return true;
}

void PreviewBlockPool::reset() {
  while (void* block = filled.pop()) {
    *static_cast<int32_t*>(block) = 0;
    free.push(block);
  }
  for (int32_t i = 0; i < counterCount; ++i) counters[i].blocksFilled = 0;
}

bool PreviewBlockPool::setThreadCount(int n) {
  if (n == counterCount) {
    for (int32_t i = 0; i < counterCount; ++i) counters[i].blocksFilled = 0;
    return true;
  }
  delete[] counters;
  counters = nullptr;
  counterCount = 0;
  if (n <= 0) return n == 0;
  counters = new (std::nothrow) ThreadCounter[size_t(n)];
  if (!counters) return false;
  counterCount = n;
  return true;
}

int64_t PreviewBlockPool::filledCount() const {
  int64_t total = 0;
  for (int32_t i = 0; i < counterCount; ++i) total += counters[i].blocksFilled;
  return total;
}

void PreviewBlockPool::rebuildFlatArray() {
  const int64_t total = filledCount();
  if (flatCapacity < total) {
    delete[] flatBlocks;
    flatCapacity = 0;
    flatBlocks = new (std::nothrow) void*[size_t(total)];
    if (!flatBlocks) return;
    flatCapacity = total;
  }
  // Clearing the whole capacity leaves nulls behind the blocks: with room for 10 and 6 filled, the
  // last 4 entries are null, not stale pointers from an earlier gathering.
  if (flatCapacity > 0) std::memset(flatBlocks, 0, sizeof(void*) * size_t(flatCapacity));
  filled.usedLock.enter();
  int64_t i = 0;
  for (LockedPointerList::Node* node = filled.usedHead; node && i < total; node = node->next)
    flatBlocks[i++] = node->value;
  filled.usedLock.leave();
}
