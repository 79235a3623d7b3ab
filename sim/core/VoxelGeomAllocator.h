// Block pools of the rigid-body code's per-voxel records. A pool belongs to one simulation thread (pools live
// in per-thread arrays), so taking a record needs no lock. Records are never returned one by one; the pool
// frees its blocks when it is destroyed.
//
// Block k holds 64 << min(k, 8) records: 64, 128, ... 16384, then 16384 for every further block, so small
// bodies use little memory and large ones few allocations.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/Log.h"
#include "sim/core/BaseGrid3D.h"

template <class T>
class VoxelGeomAllocator {
 public:
  VoxelGeomAllocator() = default;
  // Blocks belong to one pool: a copy (which the arrays of pools require of their elements) starts empty.
  VoxelGeomAllocator(const VoxelGeomAllocator&) {}
  VoxelGeomAllocator& operator=(const VoxelGeomAllocator&) { return *this; }
  // Pools sit in arrays that move their elements on growth: a move hands the blocks over.
  VoxelGeomAllocator(VoxelGeomAllocator&& other) noexcept
      : blocks(std::move(other.blocks)), used(std::move(other.used)) {}
  VoxelGeomAllocator& operator=(VoxelGeomAllocator&& other) noexcept {
    if (this != &other) {
      freeBlocks();
      blocks = std::move(other.blocks);
      used = std::move(other.used);
    }
    return *this;
  }
  ~VoxelGeomAllocator() { freeBlocks(); }

  static int blockCapacity(int k) { return 64 << (k < 8 ? k : 8); }

  // Appends a block for the next records. False (logged) when it cannot be allocated; the pool then keeps a
  // null block whose records count as used, and the caller must not take a record.
  bool addBlock() {
    const int k = blocks.count;
    if (!blocks.append(nullptr) || !used.append(0)) return false;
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
    const int k = blocks.count - 1;
    if (k < 0 || used.data[k] >= blockCapacity(k)) {
      if (!addBlock()) return nullptr;
      return take();
    }
    return static_cast<T*>(blocks.data[k]) + used.data[k]++;
  }

  KYXUtils::KyxArray<void*, int, 0, 1> blocks;
  KYXUtils::KyxArray<int, int, 0, 1> used;

 private:
  void freeBlocks() {
    for (int k = 0; k < blocks.count; ++k) free(blocks.data[k]);
    blocks.freeMem();
    used.freeMem();
  }
};

using VoxelGeomListAllocator = VoxelGeomAllocator<VoxelGeomList>;
