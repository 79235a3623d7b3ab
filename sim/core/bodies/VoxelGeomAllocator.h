// Block pools of the rigid-body code's per-voxel records. A pool belongs to one simulation thread (pools live
// in per-thread arrays), so taking a record needs no lock. Records are never returned one by one: a pool is
// reset as a whole and hands its blocks out again, so that a body voxelised every step does not allocate (and
// fault in) its records anew; the pool frees its blocks when it is destroyed.
//
// Block k holds 64 << min(k, 8) records: 64, 128, ... 16384, then 16384 for every further block, so small
// bodies use little memory and large ones few allocations.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/Log.h"
#include "sim/core/grid/BaseGrid3D.h"

template <class T>
class VoxelGeomAllocator {
 public:
  VoxelGeomAllocator() = default;
  // Blocks belong to one pool: a copy (which the arrays of pools require of their elements) starts empty.
  VoxelGeomAllocator(const VoxelGeomAllocator&) {}
  VoxelGeomAllocator& operator=(const VoxelGeomAllocator&) { return *this; }
  // Pools sit in arrays that move their elements on growth: a move hands the blocks over.
  VoxelGeomAllocator(VoxelGeomAllocator&& other) noexcept
      : blocks(std::move(other.blocks)), used(std::move(other.used)), current(other.current) {
    other.current = 0;
  }
  VoxelGeomAllocator& operator=(VoxelGeomAllocator&& other) noexcept {
    if (this != &other) {
      freeBlocks();
      blocks = std::move(other.blocks);
      used = std::move(other.used);
      current = other.current;
      other.current = 0;
    }
    return *this;
  }
  ~VoxelGeomAllocator() { freeBlocks(); }

  static int blockCapacity(int k) { return 64 << (k < 8 ? k : 8); }

  // Appends a block for the next records. False (logged) when it cannot be allocated; the pool then keeps a
  // null block whose records count as used, and the caller must not take a record. When the lists themselves
  // cannot grow, the pool stays as it was.
  bool addBlock() {
    const int k = blocks.count;
    // Both lists grow or neither: a list that fails to grow empties itself, which would drop the blocks (or
    // their counts) while the other list still names them.
    if (!roomForOneMore(blocks) || !roomForOneMore(used)) {
      KYXUtils::logMessage(2, "VoxelGeomAllocator failed to allocate ENOMEM %.0f\n", double(k + 1) * sizeof(void*));
      return false;
    }
    blocks.append(nullptr);
    used.append(0);
    const double bytes = double(blockCapacity(k)) * double(sizeof(T));
    errno = 0;
    void* block = KYXUtils::allocNoThrow(size_t(blockCapacity(k)) * sizeof(T));
    if (!block || errno == ENOMEM) {
      free(block);
      KYXUtils::logMessage(2, "VoxelGeomAllocator failed to allocate ENOMEM %.0f\n", bytes);
      used.data[k] = blockCapacity(k);
      return false;
    }
    blocks.data[k] = block;
    return true;
  }

  // The next free record, not initialised (the caller fills it at once); null when no block could be had.
  T* take() {
    while (current < blocks.count) {
      if (used.data[current] < blockCapacity(current)) {
        return static_cast<T*>(blocks.data[current]) + used.data[current]++;
      }
      ++current;
    }
    if (!addBlock()) return nullptr;
    return take();
  }

  // Gives every record up at once (none may be in use any more) and keeps the blocks for the records to
  // come. A pool holding a block that could not be allocated starts over without blocks, so that the block
  // is tried afresh.
  void reset() {
    for (int k = 0; k < blocks.count; ++k) {
      if (blocks.data[k] == nullptr) {
        freeBlocks();
        return;
      }
    }
    for (int k = 0; k < used.count; ++k) used.data[k] = 0;
    current = 0;
  }

  // Records handed out since the last reset.
  int64_t takenCount() const {
    int64_t n = 0;
    for (int k = 0; k < blocks.count; ++k) {
      if (blocks.data[k] != nullptr) n += used.data[k];
    }
    return n;
  }

  KYXUtils::KyxArray<void*, int, 0, 1> blocks;
  KYXUtils::KyxArray<int, int, 0, 1> used;
  // The block records are taken from; the blocks before it are full, those after it unused.
  int current = 0;

 private:
  // Makes sure one more entry fits without touching the list on failure: the entries move to a larger block
  // only once that block is had.
  template <class E>
  static bool roomForOneMore(KYXUtils::KyxArray<E, int, 0, 1>& list) {
    if (list.count < list.capacity) return true;
    KYXUtils::KyxArray<E, int, 0, 1> grown;
    if (!grown.reserve(list.count + 1)) return false;
    for (int i = 0; i < list.count; ++i) grown.append(list.data[i]);
    list = std::move(grown);
    return true;
  }

  void freeBlocks() {
    for (int k = 0; k < blocks.count; ++k) free(blocks.data[k]);
    blocks.freeMem();
    used.freeMem();
    current = 0;
  }
};

using VoxelGeomListAllocator = VoxelGeomAllocator<VoxelGeomList>;
