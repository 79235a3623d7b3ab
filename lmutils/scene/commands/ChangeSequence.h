// The command queue's append-only array of {record, change index} items, in blocks of fixed capacity, with
// cheap removal at the front. Indices are the sequence's running count and never repeat over its life:
// clearing keeps the next index and the block counter.
#pragma once

#include <cstdint>

namespace LmUtils {

namespace ChangeSequenceDetail {

struct Item {
  uint8_t* record;
  uint64_t index;
};

struct Block {
  Block* next;
  Block* previous;
  int32_t used;
  int32_t capacity;
  Item* items;
  uint64_t number;
};

// A position in a sequence; no block stands for the start.
struct Cursor {
  Block* block;
  int32_t position;
};

}  // namespace ChangeSequenceDetail

class ChangeSequence {
 public:
  static constexpr int32_t kBlockCapacity = 10000;

  // emptyItems: the items of a new block start as {no record, index -1}.
  explicit ChangeSequence(bool emptyItems) : emptyItems(emptyItems) {}
  ChangeSequence(const ChangeSequence&) = delete;
  ChangeSequence& operator=(const ChangeSequence&) = delete;
  ~ChangeSequence() { freeBlocks(); }

  // Throws ExceptionMsg when a new block's items cannot be allocated.
  ChangeSequenceDetail::Item& append(uint8_t* record);
  // The oldest item's record, removed; null when empty. The last block is kept for reuse.
  uint8_t* take();
  // The first stored item whose index is not below index; {null, 0} when there is none.
  ChangeSequenceDetail::Cursor lowerBound(uint64_t index) const;
  // The item of that index, or null.
  ChangeSequenceDetail::Item* find(uint64_t index) const;
  // Frees every block (not the records); next index and block counter stay.
  void freeBlocks();
  // Removes the items without a record from the lower bound of index on, keeping order and indices; the
  // blocks after the last item are freed. pending moves with the item it stood after.
  void compact(uint64_t fromIndex, ChangeSequenceDetail::Cursor& pending);

  bool empty() const { return size == 0; }
  uint64_t count() const { return size; }
  int32_t numBlocks() const;
  // The record of the i-th item present, oldest first (i below count()).
  uint8_t* operator[](uint64_t i) const;

  // Calls f(item) for every item present from the cursor on, until f answers false.
  template <class F>
  void walk(ChangeSequenceDetail::Cursor from, F&& f) const {
    for (ChangeSequenceDetail::Block* b = from.block; b != nullptr; b = b->next) {
      for (int32_t p = (b == from.block ? from.position : 0); p < b->used; ++p)
        if (!f(b->items[p])) return;
    }
  }

  ChangeSequenceDetail::Block* first = nullptr;
  ChangeSequenceDetail::Block* current = nullptr;
  uint64_t nextIndex = 0;
  uint64_t nextBlockNumber = 0;
  uint64_t size = 0;
  int32_t readPosition = 0;
  int32_t blockCapacity = kBlockCapacity;

 private:
  bool emptyItems;
};

}  // namespace LmUtils
