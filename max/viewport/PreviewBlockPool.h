// The blocks in which the voxel preview keeps its points and arrows: 4096 entries after a 32-bit count,
// allocated 16 at a time and recycled between gatherings (never freed before the pool). Gathering jobs take
// free blocks and hand filled ones over through LockedPointerList stacks; each job counts its filled blocks
// in a counter of its own cache line; after a gathering the filled blocks are laid out in a flat array for
// drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/LockedPointerList.h"

// A voxel point and an arrow: position (object space) and packed colour, and the arrow's vector.
using PreviewPoint = PreviewParticle;
using PreviewVector = PreviewVelocityStreak;

constexpr int32_t kPreviewBlockEntries = 4096;

struct PreviewPointBlock {
  int32_t count;
  PreviewPoint entries[kPreviewBlockEntries];
};
struct PreviewVectorBlock {
  int32_t count;
  PreviewVector entries[kPreviewBlockEntries];
};

class PreviewBlockPool {
 public:
  static constexpr int32_t kBlocksPerBatch = 16;
  static constexpr int32_t kNodeChunk = 2048;
  // One gathering thread's count of filled blocks, alone on its cache line.
  struct alignas(64) ThreadCounter {
    int32_t blocksFilled = 0;
  };

  // blockBytes: sizeof PreviewPointBlock or PreviewVectorBlock.
  explicit PreviewBlockPool(size_t blockBytes);
  ~PreviewBlockPool();
  PreviewBlockPool(const PreviewBlockPool&) = delete;
  PreviewBlockPool& operator=(const PreviewBlockPool&) = delete;

  // A free block with count 0; a batch of 16 is allocated when none is free. Null when memory runs out.
  void* acquireBlock();
  // Puts a block (its count set by the caller) on the filled list and counts it for the thread; false when
  // memory runs out.
  bool pushFilled(void* block, int thread);
  // Every filled block back to the free list with count 0; the thread counters to 0.
  void reset();
  // Exactly n counter records (unchanged when already n), zeroed; false on allocation failure.
  bool setThreadCount(int n);
  // The sum of the thread counters.
  int64_t filledCount() const;
  // Lays the filled blocks out in the flat array, the most recently filled first; on allocation failure the
  // flat array is empty and the pool draws nothing.
  void rebuildFlatArray();

  int64_t blockCount = 0;
  LockedPointerList batches{kNodeChunk};
  LockedPointerList filled{kNodeChunk};
  LockedPointerList free{kNodeChunk};
  LmUtils::CriticalSection allocLock;
  void** flatBlocks = nullptr;
  int64_t flatCapacity = 0;
  ThreadCounter* counters = nullptr;
  int32_t counterCount = 0;
  size_t blockBytes;
};
