// The block sequence behind the parser's node pools, its handle pools and its scratch lists: elements are
// handed out from large blocks and never freed one by one.
//
// Unlike the raw SequenceST underneath, every element of a block is constructed when the block is made and
// destroyed only when the block is freed, so an element handed out is always a live object of its class;
// clear keeps the blocks (with their constructed elements) for the next requests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "lmutils/base/SequenceST.h"

namespace LmUtils {

namespace SequenceDetail {

// Frees a chain of blocks: the elements of each block are destroyed (the last one first), then its element
// array and header are freed and its bytes are taken off the memory counter.
template <typename T>
void freeBlocks(Block<T>* first, int64_t& memoryCounter) {
  for (Block<T>* block = first; block != nullptr;) {
    Block<T>* next = block->next;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (block->slots != nullptr)
        for (int32_t i = block->capacity - 1; i >= 0; --i) block->slots[i].~T();
    }
    memoryCounter -= static_cast<int64_t>(block->capacity) * static_cast<int64_t>(sizeof(T)) +
                     static_cast<int64_t>(sizeof(Block<T>));
    free(block->slots);
    free(block);
    block = next;
  }
}

}  // namespace SequenceDetail

template <typename T, int blockSizeArg = 1000>
class Sequence : public SequenceST<T, blockSizeArg> {
  using Base = SequenceST<T, blockSizeArg>;

 public:
  using Block = SequenceDetail::Block<T>;

  // Walks the elements handed out, block by block; a block with nothing handed out ends the walk.
  class Iterator {
   public:
    explicit Iterator(Block* first) { enter(first); }
    bool atEnd() const { return current == nullptr; }
    T& operator*() const { return *current; }
    T* operator->() const { return current; }
    Iterator& operator++() {
      if (++current == end) enter(block->next);
      return *this;
    }

    Block* block = nullptr;
    T* current = nullptr;
    T* end = nullptr;
    T* start = nullptr;

   private:
    void enter(Block* next) {
      block = next;
      if (block == nullptr || block->used <= 0 || block->slots == nullptr) {
        current = end = start = nullptr;
        return;
      }
      start = current = block->slots;
      end = block->slots + block->used;
    }
  };

  Sequence() = default;
  ~Sequence() { freeMem(); }

  // n consecutive elements of one block. Throws ExceptionMsg when a new block cannot be allocated; the
  // sequence is then unchanged.
  T* allocate(int n) {
    const int64_t before = this->memoryInUse;
    T* result = this->newElements(n);
    if (this->memoryInUse != before) {
      // A new block: its elements come to life now, all of them.
      Block* block = this->last;
      for (int32_t i = 0; i < block->capacity; ++i) new (block->slots + i) T();
    }
    return result;
  }

  // Forgets the elements handed out; the blocks go to the front of the spare chain, elements alive.
  void clear() {
    if (this->first != nullptr) {
      for (Block* block = this->first; block != nullptr; block = block->next) block->used = 0;
      this->last->next = this->freeBlocks;
      if (this->freeBlocks != nullptr) this->freeBlocks->prev = this->last;
      this->freeBlocks = this->first;
    }
    this->first = nullptr;
    this->last = nullptr;
    this->total = 0;
  }

  void freeMem() {
    SequenceDetail::freeBlocks(this->first, this->memoryInUse);
    SequenceDetail::freeBlocks(this->freeBlocks, this->memoryInUse);
    this->first = nullptr;
    this->last = nullptr;
    this->freeBlocks = nullptr;
    this->total = 0;
    this->memoryInUse = 0;
  }

  Iterator begin() const { return Iterator(this->first); }

  int32_t getCount() const { return this->total; }
  int64_t getMemory() const { return this->memoryInUse; }
  static constexpr int64_t kBlockHeaderSize = sizeof(Block);
};

}  // namespace LmUtils
