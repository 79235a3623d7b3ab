/*
 * Checks the voxel grids and the pool that hands out geometry list records, mostly through their
 * public fields. A grid gets its dimensions first and its storage second, so the grid tests follow
 * that order and then look at offsets, counts, array contents and storage addresses. The pool
 * tests take records one by one and compare the block list with the used counts beside it.
 * Allocation failures are staged with a hook that picks requests by their size in bytes; it stays
 * installed until it is set back to null, which each test does before its first check on the
 * outcome.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kyxutils/KyxAlloc.h"
#include "sim/core/grid/Grid3D.h"
#include "sim/core/grid/Grid3DFLIP.h"
#include "sim/core/bodies/VoxelGeomAllocator.h"

namespace {

// Grids receive the addresses of these two, and TakeOverMovesTheStorageAndKeepsOwnPreallocation
// compares such an address, so they need to outlive the grids.
int jammed = 0, wrap = 0;

TEST(BaseGrid3D, RefusesNonPositiveSizesAndKeepsTheOldOne) {
  BaseGrid3D grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(3, 4, 5));
  const int bad[][3] = {{0, 4, 5}, {3, 0, 5}, {3, 4, 0}, {-1, 4, 5}, {3, -2, 5}, {3, 4, -7}};
  for (const auto& size : bad) {
    EXPECT_FALSE(grid.setGridSize(size[0], size[1], size[2]));
    EXPECT_EQ(grid.nx, 3);
    EXPECT_EQ(grid.ny, 4);
    EXPECT_EQ(grid.nz, 5);
  }
  // The order is -x, -y, -z, +x, +y, +z. With size 3 x 4 x 5 a row is 3 voxels and a slice 3 * 4 =
  // 12, and the refused sizes above must not have disturbed these values.
  const int64_t expected[6] = {-1, -3, -12, 1, 3, 12};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grid.neighbourOffset[i], expected[i]);
  EXPECT_EQ(grid.strideY, 3);
  EXPECT_EQ(grid.strideZ, 12);
}

TEST(BaseGrid3D, OffsetsAndStridesStay64BitForHugeSlices) {
  BaseGrid3D grid(&jammed, &wrap);
  // One slice is 60000 * 50000 = 3000000000 voxels, more than a signed 32-bit integer holds
  // (2147483647), so a product formed in int would break the offsets. Setting the size reserves no
  // voxel storage, which keeps this test cheap.
  ASSERT_TRUE(grid.setGridSize(60000, 50000, 2));
  EXPECT_EQ(grid.neighbourOffset[2], -3000000000LL);
  EXPECT_EQ(grid.neighbourOffset[5], 3000000000LL);
  EXPECT_EQ(grid.strideZ, 3000000000LL);
  EXPECT_EQ(grid.getVoxelCount(), 6000000000LL);
}

TEST(BaseGrid3D, ResizingAnAllocatedGridNeedsPreallocationOrAFree) {
  BaseGrid3D grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(4, 4, 4));
  // A request of 0 still allocates the 4 * 4 * 4 = 64 voxels of the current size, but records no
  // preallocation. The grid therefore has no spare room to be resized into, and needs
  // freeVoxelData() first.
  ASSERT_TRUE(grid.preallocate(0));
  EXPECT_EQ(grid.voxels.count, 64);
  EXPECT_EQ(grid.preallocatedCount, 0u);
  EXPECT_FALSE(grid.preallocate(100));
  EXPECT_FALSE(grid.setGridSize(5, 5, 5));
  grid.freeVoxelData();
  EXPECT_EQ(grid.voxels.data, nullptr);
  EXPECT_EQ(grid.floatA.capacity, 0);
  EXPECT_TRUE(grid.setGridSize(5, 5, 5));

  BaseGrid3D big(&jammed, &wrap);
  ASSERT_TRUE(big.setGridSize(2, 2, 2));
  ASSERT_TRUE(big.preallocate(1000));
  EXPECT_EQ(big.preallocatedCount, 1000u);
  // 10 * 10 * 10 = 1000 voxels exactly fill the preallocation, so the limit is inclusive. The next
  // size needs 1100 and is refused, with nz left at 10.
  EXPECT_TRUE(big.setGridSize(10, 10, 10));
  EXPECT_FALSE(big.setGridSize(10, 10, 11));
  EXPECT_EQ(big.nz, 10);
  EXPECT_FALSE(big.preallocate(2000));
  BaseGrid3D small(&jammed, &wrap);
  ASSERT_TRUE(small.setGridSize(10, 10, 10));
  // A preallocation smaller than the current size is refused: 999 records cannot hold 1000 voxels.
  EXPECT_FALSE(small.preallocate(999));
}

TEST(BaseGrid3D, AllocVoxelsFillsFieldAWithOneAndTheRestWithZero) {
  Grid3DFLIP grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(5, 6, 7));
  ASSERT_TRUE(grid.allocVoxels(210));
  EXPECT_TRUE(grid.isAllocated());
  for (int64_t i = 0; i < 210; ++i) {
    ASSERT_EQ(grid.floatA.data[i], 1.0f);
    ASSERT_EQ(grid.floatB.data[i], 0.0f);
    ASSERT_EQ(grid.voxels.data[i].flags, 0u);
    ASSERT_EQ(grid.voxels.data[i].vz, 0.0f);
    ASSERT_EQ(grid.geomLists.data[i], nullptr);
    ASSERT_EQ(grid.vectors.data[i].y, 0.0f);
    // This field is the exception to the zero fill: an untouched half cell has -1 as its first
    // entry, since 0 is itself a valid index.
    ASSERT_EQ(grid.halfCells.data[i].first, -1);
    ASSERT_EQ(grid.halfCells.data[i].count, 0);
    ASSERT_EQ(grid.halfCells.data[i].lock, 0);
  }
  EXPECT_EQ(grid.voxels.capacity, 210);
}

TEST(BaseGrid3D, FailedAllocationLeavesNoStorageInAnyArray) {
  Grid3D grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(10, 10, 10));
  // The last array of the subclass (the second block of 16000 bytes, after the voxel records) cannot be had.
  static int bigBlocks = 0;
  // The size test comes first in the condition, so bigBlocks counts just the requests of 1000
  // voxel-sized records: the first succeeds, the second fails. The counter is static because the
  // lambda captures nothing.
  KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes == 1000 * sizeof(VT) && ++bigBlocks == 2; });
  const bool ok = grid.allocVoxels(1000);
  KYXUtils::setAllocFailureHook(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(grid.isAllocated());
  EXPECT_EQ(grid.voxels.data, nullptr);
  EXPECT_EQ(grid.floatA.data, nullptr);
  EXPECT_EQ(grid.floatB.data, nullptr);
  EXPECT_EQ(grid.geomLists.data, nullptr);
  EXPECT_EQ(grid.extraFloat.data, nullptr);
  EXPECT_EQ(grid.destinations.data, nullptr);
}

TEST(BaseGrid3D, MemoryUsagePerGridKind) {
  std::unique_ptr<BaseGrid3D> grids[] = {std::make_unique<BaseGrid3D>(&jammed, &wrap),
                                         std::make_unique<Grid3D>(&jammed, &wrap),
                                         std::make_unique<Grid3DFLIP>(&jammed, &wrap)};
  // Bytes for 1000 voxels: 24 per voxel in the base grid, 44 in Grid3D and 48 in Grid3DFLIP. A new
  // per-voxel array that is counted changes these totals.
  const int64_t expected[] = {24000, 44000, 48000};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(grids[k]->setGridSize(10, 10, 10));
    EXPECT_EQ(grids[k]->getMemoryUsage(), 0);
    ASSERT_TRUE(grids[k]->allocVoxels(1000));
    EXPECT_EQ(grids[k]->getMemoryUsage(), expected[k]) << "grid kind " << k;
  }
  // With a preallocation the preallocated count is what is counted.
  BaseGrid3D grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(2, 2, 2));
  ASSERT_TRUE(grid.preallocate(100));
  // 100 preallocated voxels * 24 bytes, although the grid itself has just 2 * 2 * 2 = 8 voxels.
  EXPECT_EQ(grid.getMemoryUsage(), 2400);
}

TEST(BaseGrid3D, CopyVoxelCopiesEveryArrayButLeavesTheGeometryListEmpty) {
  Grid3D grid(&jammed, &wrap);
  ASSERT_TRUE(grid.setGridSize(2, 1, 1));
  ASSERT_TRUE(grid.allocVoxels(2));
  VoxelGeomList node{nullptr, nullptr};
  grid.voxels.data[0] = {7u, 1.0f, 2.0f, 3.0f};
  grid.floatA.data[0] = 4.0f;
  grid.floatB.data[0] = 5.0f;
  grid.geomLists.data[0] = &node;
  // The destination starts with a non-null list so that the null found later proves copyVoxel
  // clears the entry and does not merely skip it.
  grid.geomLists.data[1] = &node;
  grid.extraFloat.data[0] = 6.0f;
  grid.destinations.data[0] = {8.0f, 9.0f, 10.0f, 11.0f};
  // The destination index comes first, the source index second.
  grid.copyVoxel(1, 0);
  EXPECT_EQ(grid.voxels.data[1].flags, 7u);
  EXPECT_EQ(grid.voxels.data[1].vz, 3.0f);
  EXPECT_EQ(grid.floatA.data[1], 4.0f);
  EXPECT_EQ(grid.floatB.data[1], 5.0f);
  EXPECT_EQ(grid.geomLists.data[1], nullptr);
  EXPECT_EQ(grid.extraFloat.data[1], 6.0f);
  EXPECT_EQ(grid.destinations.data[1].t, 11.0f);
}

TEST(Grid3D, TakeOverMovesTheStorageAndKeepsOwnPreallocation) {
  int otherJammed = 0;
  Grid3D target(&jammed, &wrap), source(&otherJammed, &wrap);
  ASSERT_TRUE(target.setGridSize(1, 1, 1));
  ASSERT_TRUE(target.preallocate(50));
  ASSERT_TRUE(source.setGridSize(3, 2, 2));
  ASSERT_TRUE(source.allocVoxels(12));
  source.floatB.data[11] = 42.0f;
  // Remembered to tell a move from a copy: the target must end up with this very block, and the
  // source with none.
  const float* block = source.floatB.data;
  target.takeOver(source);
  EXPECT_EQ(target.nx, 3);
  EXPECT_EQ(target.neighbourOffset[5], 6);
  EXPECT_EQ(target.strideZ, 6);
  EXPECT_EQ(target.floatB.data, block);
  EXPECT_EQ(target.floatB.data[11], 42.0f);
  EXPECT_EQ(target.destinations.count, 12);
  // The target keeps its own figure of 50, although the arrays it took over hold 12 voxels.
  EXPECT_EQ(target.preallocatedCount, 50u);
  EXPECT_EQ(target.jammedFaces, &jammed);
  EXPECT_EQ(source.floatB.data, nullptr);
  EXPECT_EQ(source.destinations.count, 0);
  EXPECT_FALSE(source.isAllocated());
}

TEST(VoxelGeomAllocator, BlocksGrowTo16384AndStayThere) {
  VoxelGeomListAllocator pool;
  int64_t taken = 0;
  // Block k holds 64 << k records up to the cap of 16384, reached at k = 8. The sum fills ten
  // blocks and puts 5 records in the eleventh; more than one is needed there, because the last
  // record is compared with its predecessor in the same block.
  const int64_t total = 64 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 8192 + 16384 + 16384 + 5;
  VoxelGeomList* previous = nullptr;
  for (int64_t i = 0; i < total; ++i) {
    VoxelGeomList* node = pool.take();
    ASSERT_NE(node, nullptr);
    node->data = nullptr;
    node->next = previous;
    previous = node;
    ++taken;
  }
  ASSERT_EQ(pool.blocks.count, 11);
  EXPECT_EQ(pool.used.data[0], 64);
  EXPECT_EQ(pool.used.data[7], 16384 / 2);
  EXPECT_EQ(pool.used.data[8], 16384);
  EXPECT_EQ(pool.used.data[9], 16384);
  EXPECT_EQ(pool.used.data[10], 5);
  EXPECT_EQ(VoxelGeomListAllocator::blockCapacity(20), 16384);
  // Records of one block are consecutive.
  EXPECT_EQ(previous->next, previous - 1);

  // Pools move between array slots without losing their blocks.
  KYXUtils::KyxArray<VoxelGeomListAllocator, int, 0, 0> perThread;
  ASSERT_TRUE(perThread.setSize(1));
  ASSERT_NE(perThread.data[0].take(), nullptr);
  // Records already handed out live inside this block, so its address must survive the growth of
  // the array around the pool.
  void* block = perThread.data[0].blocks.data[0];
  ASSERT_TRUE(perThread.setSize(40));
  EXPECT_EQ(perThread.data[0].blocks.data[0], block);
  EXPECT_EQ(perThread.data[0].used.data[0], 1);
}

TEST(VoxelGeomAllocator, AFailedBlockIsNeverHandedOut) {
  VoxelGeomAllocator<VoxelGeomList> pool;
  // A record takes 16 bytes, so these are the first block (64 records) and the second (128).
  // addBlock() meets the first failure and take() the second.
  KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes == 64 * 16 || bytes == 128 * 16; });
  const bool added = pool.addBlock();
  VoxelGeomList* none = pool.take();
  KYXUtils::setAllocFailureHook(nullptr);
  EXPECT_FALSE(added);
  EXPECT_EQ(pool.blocks.data[0], nullptr);
  EXPECT_EQ(none, nullptr);
  // The next block is tried afresh.
  EXPECT_NE(pool.take(), nullptr);
  // Failed blocks keep their null slots and still count towards the size of the next one: two
  // empty slots, then a block of 256 records.
  EXPECT_EQ(pool.blocks.count, 3);
}

// The block list and the used-count list grow together: when either cannot grow, no record is handed out, the
// blocks already held stay (and are still handed out after a reset), and the next take grows both.
TEST(VoxelGeomAllocator, AListThatCannotGrowLeavesThePoolAsItWas) {
  static size_t failingBytes;
  struct Case {
    int blocksBefore;
    size_t failingBytes;  // the growth of one list: 9 and 18 entries of 8 (blocks) or 4 (used) bytes
  };
  // 9 * 8 and 18 * 4 are both 72 bytes, so the size alone does not tell which list is meant. The
  // number of blocks held beforehand decides it, and the hook goes in after those blocks are
  // filled.
  const Case cases[] = {{0, 9 * 4}, {0, 9 * 8}, {9, 18 * 4}, {9, 18 * 8}};
  for (const Case& c : cases) {
    VoxelGeomListAllocator pool;
    int64_t records = 0;
    // Filling the blocks to the last record forces the next take() to ask for a new block. For 9
    // blocks that is 16320 + 16384 = 32704 records.
    for (int k = 0; k < c.blocksBefore; ++k) records += VoxelGeomListAllocator::blockCapacity(k);
    for (int64_t i = 0; i < records; ++i) ASSERT_NE(pool.take(), nullptr);
    ASSERT_EQ(pool.blocks.count, c.blocksBefore);
    // Copies the block addresses, since the pool's own list may be reallocated when it grows.
    std::vector<void*> held(pool.blocks.data, pool.blocks.data + pool.blocks.count);
    failingBytes = c.failingBytes;
    KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes == failingBytes; });
    VoxelGeomList* none = pool.take();
    KYXUtils::setAllocFailureHook(nullptr);
    EXPECT_EQ(none, nullptr) << c.failingBytes;
    // The two lists are indexed together, so a failure in either one must leave both at the old
    // length.
    ASSERT_EQ(pool.blocks.count, c.blocksBefore) << c.failingBytes;
    ASSERT_EQ(pool.used.count, c.blocksBefore) << c.failingBytes;
    EXPECT_EQ(pool.takenCount(), records);
    for (int k = 0; k < c.blocksBefore; ++k) EXPECT_EQ(pool.blocks.data[k], held[size_t(k)]) << k;
    ASSERT_NE(pool.take(), nullptr) << c.failingBytes;
    EXPECT_EQ(pool.blocks.count, c.blocksBefore + 1);
    EXPECT_EQ(pool.takenCount(), records + 1);
    pool.reset();
    if (c.blocksBefore > 0) {
      EXPECT_EQ(static_cast<void*>(pool.take()), held[0]);
    }
  }
}

// A reset pool hands its blocks out again from the first record on and allocates only beyond them; a pool
// with a failed block starts over, so that the block is tried afresh.
TEST(VoxelGeomAllocator, ResetHandsTheBlocksOutAgain) {
  VoxelGeomListAllocator pool;
  VoxelGeomList* first = pool.take();
  // Counting the record taken above, this makes 74: the first block's 64 and 10 of the second
  // block's 128.
  for (int i = 1; i < 64 + 10; ++i) ASSERT_NE(pool.take(), nullptr);
  ASSERT_EQ(pool.blocks.count, 2);
  EXPECT_EQ(pool.takenCount(), 74);
  void* second = pool.blocks.data[1];

  pool.reset();
  EXPECT_EQ(pool.takenCount(), 0);
  EXPECT_EQ(pool.take(), first);
  // Starts at 1 because the check above already took one record; after 64 in total the next one
  // must open the second block.
  for (int i = 1; i < 64; ++i) pool.take();
  EXPECT_EQ(static_cast<void*>(pool.take()), second);
  for (int i = 1; i < 128; ++i) pool.take();
  EXPECT_EQ(pool.blocks.count, 2);
  EXPECT_NE(pool.take(), nullptr);
  EXPECT_EQ(pool.blocks.count, 3);
  EXPECT_EQ(pool.used.data[0], 64);
  EXPECT_EQ(pool.used.data[2], 1);

  VoxelGeomListAllocator failed;
  KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes == 64 * 16; });
  EXPECT_FALSE(failed.addBlock());
  KYXUtils::setAllocFailureHook(nullptr);
  // The null slot 0 is passed over and the record comes from the second block, whose 128 records
  // the hook's size did not match.
  ASSERT_NE(failed.take(), nullptr);
  EXPECT_EQ(failed.takenCount(), 1);
  failed.reset();
  // A reset with a null slot drops the whole list, so sizes start again at 64 and slot 0 gets a
  // real block on the next take().
  EXPECT_EQ(failed.blocks.count, 0);
  ASSERT_NE(failed.take(), nullptr);
  EXPECT_NE(failed.blocks.data[0], nullptr);
}

}  // namespace
