// Block-allocated sequence: hands out runs of element slots from blocks and reuses emptied blocks.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "lmutils/base/ExceptionMsg.h"

namespace LmUtils {

namespace SequenceDetail {

// A run of capacity slots, the first used of them handed out. Header and slots are two separate
// allocations, so both have to be released.
template <typename T>
struct Block {
  Block* next;
  Block* prev;
  int32_t used;
  int32_t capacity;
  T* slots;
};

}  // namespace SequenceDetail

// Element counter of the default allocator: a plain 32-bit count.
struct IntCounter {
  using Type = int32_t;
};

// The SDK allocator: the C heap, null on failure.
template <typename T, typename Counter>
struct DefaultAllocator {
  using CounterType = typename Counter::Type;
  static void* allocate(size_t bytes) { return malloc(bytes); }
  static void release(void* p) { free(p); }
};

// Elements are not constructed or destroyed here: the owner of the sequence does that.
template <typename T, int blockSizeArg, int flags = 0, typename Allocator = DefaultAllocator<T, IntCounter>>
class SequenceST {
 public:
  using Block = SequenceDetail::Block<T>;

  SequenceST() = default;
  SequenceST(const SequenceST&) = delete;
  SequenceST& operator=(const SequenceST&) = delete;
  ~SequenceST() { freeMem(); }

  // n contiguous slots; throws ExceptionMsg when a new block cannot be allocated (the sequence is then
  // unchanged). Null for n <= 0.
  T* newElements(int n);
  void freeMem();

  Block* first = nullptr;
  Block* last = nullptr;
  // Blocks waiting for reuse. newElements appends after their used count, so a block offers its
  // full capacity only if used was reset before it came here.
  Block* freeBlocks = nullptr;
  void* reserved[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t total = 0;
  int32_t blockSize = blockSizeArg;
  // Bytes of headers and slots in both chains, so taking a block from the free chain does not
  // change it.
  int64_t memoryInUse = 0;

 private:
  static int64_t blockBytes(const Block* block) {
    return static_cast<int64_t>(block->capacity) * static_cast<int64_t>(sizeof(T)) +
           static_cast<int64_t>(sizeof(Block));
  }
  static bool hasRoom(const Block* block, int n) {
    // Written as a subtraction because used + n could overflow for a large n.
    return block->slots != nullptr && block->capacity - block->used >= n;
  }
  void freeChain(Block* block) {
    while (block != nullptr) {
      Block* next = block->next;
      memoryInUse -= blockBytes(block);
      Allocator::release(block->slots);
      Allocator::release(block);
      block = next;
    }
  }
};

template <typename T, int blockSizeArg, int flags, typename Allocator>
T* SequenceST<T, blockSizeArg, flags, Allocator>::newElements(int n) {
  if (n <= 0) return nullptr;
  Block* block = last;
  // Of the blocks in use only the last is tried, so slots left in earlier ones stay unused: with
  // 90 of 100 used, a request for 20 moves to another block and leaves 10.
  if (block == nullptr || !hasRoom(block, n)) {
    block = freeBlocks;
    while (block != nullptr && !hasRoom(block, n)) block = block->next;
    if (block != nullptr) {
      if (block->prev != nullptr) block->prev->next = block->next;
      if (block->next != nullptr) block->next->prev = block->prev;
      if (freeBlocks == block) freeBlocks = block->next;
    } else {
      // A request above blockSize gets a block of its own size: 250 slots for n = 250 when
      // blockSize is 100.
      const int32_t capacity = blockSize > n ? blockSize : n;
      const size_t slotBytes = static_cast<size_t>(capacity) * sizeof(T);
      // Dividing back detects a wrapped product where size_t has 32 bits: 0x40000000 slots of 8
      // bytes would come out as 0.
      if (slotBytes / sizeof(T) != static_cast<size_t>(capacity))
        throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      T* slots = static_cast<T*>(Allocator::allocate(slotBytes));
      if (slots == nullptr) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      block = static_cast<Block*>(Allocator::allocate(sizeof(Block)));
      if (block == nullptr) {
        Allocator::release(slots);
        throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      }
      // Neither the chains nor the counters have changed up to here, so the throws above leave the
      // sequence as it was.
      block->used = 0;
      block->capacity = capacity;
      block->slots = slots;
      memoryInUse += blockBytes(block);
    }
    block->next = nullptr;
    block->prev = last;
    if (last != nullptr)
      last->next = block;
    else
      first = block;
    last = block;
  }
  T* result = block->slots + block->used;
  block->used += n;
  total += n;
  return result;
}

template <typename T, int blockSizeArg, int flags, typename Allocator>
void SequenceST<T, blockSizeArg, flags, Allocator>::freeMem() {
  // Pointers that newElements gave out end here and no destructor runs, so the owner must destroy
  // its elements first. The sequence can be used again afterwards, with blockSize kept.
  freeChain(first);
  freeChain(freeBlocks);
  first = nullptr;
  last = nullptr;
  freeBlocks = nullptr;
  total = 0;
  memoryInUse = 0;
}

}  // namespace LmUtils
