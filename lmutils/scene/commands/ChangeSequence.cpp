/*
 * Keeps records in a chain of fixed-size blocks that grows at the back and is emptied at the
 * front. Indices rise along the chain, and lowerBound, find and compact depend on that order.
 * Items before readPosition in the first block are already taken and no longer count as present.
 * The records themselves are not freed here; their owner does that.
 */
#include "lmutils/scene/commands/ChangeSequence.h"

#include <cstddef>
#include <new>

#include "lmutils/base/ExceptionMsg.h"

namespace LmUtils {

using ChangeSequenceDetail::Block;
using ChangeSequenceDetail::Cursor;
using ChangeSequenceDetail::Item;

Item& ChangeSequence::append(uint8_t* record) {
  // A new block is made when the next item needs it, so a cursor at the end of a full block stays
  // valid: a walk from it goes on into the next.
  if (current == nullptr || current->used == current->capacity) {
    if (current != nullptr && current->next != nullptr) {
      current = current->next;
    } else {
      auto* items = new (std::nothrow) Item[static_cast<size_t>(blockCapacity)];
      if (items == nullptr) throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      for (int32_t i = 0; i < blockCapacity; ++i) items[i] = {nullptr, emptyItems ? ~uint64_t(0) : 0};
      auto* block = new (std::nothrow) Block{nullptr, current, 0, blockCapacity, items, nextBlockNumber++};
      if (block == nullptr) {
        delete[] items;
        throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
      }
      if (current != nullptr)
        current->next = block;
      else
        first = block;
      current = block;
    }
  }
  Item& item = current->items[current->used++];
  item = {record, nextIndex++};
  ++size;
  return item;
}

uint8_t* ChangeSequence::take() {
  while (first != nullptr) {
    if (readPosition < first->used) {
      --size;
      // A stored null record would look like the end to a caller that loops until null.
      return first->items[readPosition++].record;
    }
    readPosition = 0;
    first->used = 0;
    if (first == current) return nullptr;
    Block* next = first->next;
    delete[] first->items;
    delete first;
    first = next;
    first->previous = nullptr;
  }
  return nullptr;
}

Cursor ChangeSequence::lowerBound(uint64_t index) const {
  for (Block* b = first; b != nullptr; b = b->next) {
    const int32_t from = (b == first ? readPosition : 0);
    // The last index decides for the whole block, then a binary search finds the place: among 5, 7
    // and 9, asking for 6 gives position 1.
    if (b->used <= from || b->items[b->used - 1].index < index) continue;
    int32_t lo = from;
    int32_t hi = b->used - 1;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (b->items[mid].index < index)
        lo = mid + 1;
      else
        hi = mid;
    }
    return {b, lo};
  }
  return {nullptr, 0};
}

Item* ChangeSequence::find(uint64_t index) const {
  const Cursor c = lowerBound(index);
  if (c.block == nullptr || c.block->items[c.position].index != index) return nullptr;
  return &c.block->items[c.position];
}

void ChangeSequence::freeBlocks() {
  while (first != nullptr) {
    Block* next = first->next;
    delete[] first->items;
    delete first;
    first = next;
  }
  current = nullptr;
  size = 0;
  readPosition = 0;
}

// Moves the remaining items forward in place. Writing cannot overtake reading, so nothing is
// overwritten before it has been read.
void ChangeSequence::compact(uint64_t fromIndex, Cursor& pending) {
  const Cursor start = lowerBound(fromIndex);
  if (start.block == nullptr) return;
  Block* writeBlock = start.block;
  int32_t write = start.position;
  for (Block* b = start.block; b != nullptr; b = b->next) {
    for (int32_t p = (b == start.block ? start.position : 0); p < b->used; ++p) {
      const Item item = b->items[p];
      if (item.record == nullptr) {
        --size;
        continue;
      }
      // The step to the next block waits until there is an item to store, so write may end equal
      // to the capacity.
      if (write == writeBlock->capacity) {
        writeBlock = writeBlock->next;
        write = 0;
      }
      writeBlock->items[write++] = item;
    }
  }
  for (int32_t p = write; p < writeBlock->used; ++p) writeBlock->items[p] = {nullptr, ~uint64_t(0)};
  Block* rest = writeBlock->next;
  while (rest != nullptr) {
    Block* next = rest->next;
    delete[] rest->items;
    delete rest;
    rest = next;
  }
  writeBlock->next = nullptr;
  writeBlock->used = write;
  current = writeBlock;
  // The queue's pending cursor always stands at the end of the history when a flush compacts it.
  pending = {writeBlock, write};
}

int32_t ChangeSequence::numBlocks() const {
  int32_t n = 0;
  for (Block* b = first; b != nullptr; b = b->next) ++n;
  return n;
}

uint8_t* ChangeSequence::operator[](uint64_t i) const {
  for (Block* b = first; b != nullptr; b = b->next) {
    const int32_t from = (b == first ? readPosition : 0);
    // i counts from readPosition in the first block; a block passed over takes off what it holds.
    const uint64_t here = static_cast<uint64_t>(b->used - from);
    if (i < here) return b->items[from + static_cast<int32_t>(i)].record;
    i -= here;
  }
  return nullptr;
}

}  // namespace LmUtils
