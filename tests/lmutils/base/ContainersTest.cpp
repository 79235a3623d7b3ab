/*
 * Checks how Table chooses its capacity, how PtrArray releases shared elements through its owner,
 * how SequenceST picks a block for a request, and how ExceptionMsg cuts its text. The tests read
 * the containers' fields after each call, so they pin the allocation decisions as well as the
 * stored values. Some owners and blocks are built by hand, which works only when their memory and
 * counts match what the container will later release.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lmutils/base/CharString.h"
#include "lmutils/base/ExceptionMsg.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/base/SequenceST.h"
#include "lmutils/base/Table.h"

namespace LmUtils {
namespace {

TEST(Table, GrowthByStep) {
  Table<int, 100> table;
  ASSERT_TRUE(table.setCount(250, false));
  EXPECT_EQ(table.count, 250);
  EXPECT_EQ(table.capacity, 300);
  ASSERT_TRUE(table.setCount(300, false));
  EXPECT_EQ(table.capacity, 300);
  // One element past the capacity: 301 moves on to 400, while the 300 before it fitted without
  // growing.
  ASSERT_TRUE(table.setCount(301, false));
  EXPECT_EQ(table.capacity, 400);

  Table<int, 100> exactly;
  ASSERT_TRUE(exactly.setCount(200, false));
  EXPECT_EQ(exactly.capacity, 300);  // the next multiple strictly above n
  // With the second argument true the capacity becomes the count itself, 333, instead of being
  // rounded to 400.
  ASSERT_TRUE(exactly.setCount(333, true));
  EXPECT_EQ(exactly.capacity, 333);
}

TEST(Table, GrowthByDoublingWithoutStep) {
  Table<int, 0> table;
  ASSERT_TRUE(table.setCount(8, false));
  EXPECT_EQ(table.capacity, 8);
  // A step of 0 doubles until the request fits: 8, 16, 32 for a count of 20.
  ASSERT_TRUE(table.setCount(20, false));
  EXPECT_EQ(table.capacity, 32);

  // A step of -1 behaves like 0: the first request is taken as it is, and the next doubles 3 to 6.
  Table<int, -1> dump;
  ASSERT_TRUE(dump.setCount(3, false));
  EXPECT_EQ(dump.capacity, 3);
  ASSERT_TRUE(dump.setCount(4, false));
  EXPECT_EQ(dump.capacity, 6);
}

TEST(Table, ShrinkKeepsSlotsAndGrowthKeepsElements) {
  Table<CharString, 2> table;
  ASSERT_TRUE(table.setCount(3, false));
  table[0] = "a";
  table[1] = "b";
  table[2] = "c";
  ASSERT_TRUE(table.setCount(1, false));
  EXPECT_EQ(table.capacity, 4);
  EXPECT_STREQ(table.data[2].ptr(), "c");  // beyond count, still there
  // The count is 1 here, so growing past the capacity of 4 carries over slot 0 alone and slot 1
  // comes back as a null string.
  ASSERT_TRUE(table.setCount(9, false));
  EXPECT_STREQ(table[0].ptr(), "a");
  EXPECT_EQ(table[1].ptr(), nullptr);  // only the elements in use are moved
  table.freeMem();
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.capacity, 0);
  EXPECT_EQ(table.data, nullptr);
  EXPECT_EQ(table.step, 2);
}

TEST(Table, NegativeCountIsRefused) {
  Table<int> table;
  ASSERT_TRUE(table.setCount(5, false));
  EXPECT_FALSE(table.setCount(-1, false));
  EXPECT_EQ(table.count, 5);
}

struct ExternalRelease {
  void* data = nullptr;
  size_t bytes = 0;
  int destroyed = 0;
};

TEST(PtrArray, HeapOwnerFreesAtTheLastRelease) {
  // The test frees neither the owner nor the elements. Both come from malloc to match the free
  // stored in the owner.
  auto* owner = static_cast<PtrArrayHeapOwner*>(malloc(sizeof(PtrArrayHeapOwner)));
  *owner = {malloc, free, 1};
  PtrArray<CharString> a;
  a.data = static_cast<CharString*>(malloc(2 * sizeof(CharString)));
  // The memory is raw, so the strings are constructed in place; a plain assignment would first
  // treat the garbage there as an old string.
  new (&a.data[0]) CharString("x");
  new (&a.data[1]) CharString("y");
  a.owner = owner;
  a.count = 2;
  a.ownership = 1;

  // Shares the string of element 0, so a count of 1 at the end shows that the element was
  // destroyed, not just its memory dropped.
  CharString outside(a.data[0]);
  {
    PtrArray<CharString> b(a);
    EXPECT_EQ(owner->refCount, 2);
    EXPECT_EQ(b.data, a.data);
  }
  EXPECT_EQ(owner->refCount, 1);
  a.freeMem();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.owner, nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.ownership, 0);
  EXPECT_EQ(outside.data->refCount, 1);  // the element's string was released
}

TEST(PtrArray, ExternalOwnerCallsBackWithTheByteSize) {
  // The destroy lambda captures nothing, as it has to convert to a plain function pointer, so it
  // can reach the record only if that is static.
  static ExternalRelease seen;
  seen = {};
  float values[3] = {1, 2, 3};
  // Declared outside the inner scope, since the arrays still use the owner while they are
  // destroyed there.
  PtrArrayExternalOwner owner = {[](PtrArrayExternalOwner*) { ++seen.destroyed; }, 1,
                                 [](void* data, size_t bytes, void* user) {
                                   static_cast<ExternalRelease*>(user)->data = data;
                                   static_cast<ExternalRelease*>(user)->bytes = bytes;
                                 },
                                 &seen};
  {
    PtrArray<float> a;
    // The elements live on the stack, so the release has to go through the callback and must not
    // call free.
    a.data = values;
    a.owner = &owner;
    a.count = 3;
    a.ownership = 2;
    PtrArray<float> b;
    b = a;
    EXPECT_EQ(owner.refCount, 2);
  }
  EXPECT_EQ(seen.data, values);
  EXPECT_EQ(seen.bytes, 3 * sizeof(float));
  EXPECT_EQ(seen.destroyed, 1);
}

using Sequence = SequenceST<int, 10>;

TEST(SequenceST, BlocksAreSizedByTheRequest) {
  Sequence seq;
  const int64_t blockRecord = sizeof(SequenceDetail::Block<int>);
  int* big = seq.newElements(25);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(seq.first, seq.last);
  EXPECT_EQ(seq.last->capacity, 25);
  EXPECT_EQ(seq.memoryInUse, 25 * 4 + blockRecord);

  // The block of 25 is full, so a request for one element opens a new block of the minimum size,
  // 10.
  int* one = seq.newElements(1);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(seq.first, seq.last);
  EXPECT_EQ(seq.last->capacity, 10);
  EXPECT_EQ(seq.last->used, 1);
  EXPECT_EQ(seq.total, 26);
  EXPECT_EQ(seq.memoryInUse, 35 * 4 + 2 * blockRecord);

  // 1 + 9 fills the block of 10 exactly, which sends the next single element to a third block.
  int* next = seq.newElements(9);
  EXPECT_EQ(next, one + 1);  // served by the last block while it has room
  seq.newElements(1);
  EXPECT_EQ(seq.last->prev->prev, seq.first);

  seq.freeMem();
  EXPECT_EQ(seq.first, nullptr);
  EXPECT_EQ(seq.last, nullptr);
  EXPECT_EQ(seq.total, 0);
  EXPECT_EQ(seq.memoryInUse, 0);
}

TEST(SequenceST, ReusesAFreeBlockWithRoom) {
  Sequence seq;
  // Opens a block of 10 and leaves room for 7 in it.
  seq.newElements(3);
  // Park an emptied block of 4 and one of 20 on the free list, as the owner of the sequence does.
  auto makeFree = [&](int capacity) {
    auto* block = static_cast<SequenceDetail::Block<int>*>(malloc(sizeof(SequenceDetail::Block<int>)));
    *block = {seq.freeBlocks, nullptr, 0, capacity, static_cast<int*>(malloc(capacity * sizeof(int)))};
    if (seq.freeBlocks != nullptr) seq.freeBlocks->prev = block;
    seq.freeBlocks = block;
    // The hand-made block is counted as the sequence counts its own, slots plus record, so that
    // the total still balances when blocks are released.
    seq.memoryInUse += capacity * 4 + sizeof(*block);
    return block;
  };
  auto* large = makeFree(20);
  auto* small = makeFree(4);
  ASSERT_EQ(seq.freeBlocks, small);

  // 12 fits neither the 7 left in the last block nor the parked 4, so the search passes the head
  // of the free list and unlinks the block behind it.
  int* got = seq.newElements(12);
  EXPECT_EQ(got, large->slots);
  EXPECT_EQ(seq.last, large);
  EXPECT_EQ(seq.freeBlocks, small);
  EXPECT_EQ(small->next, nullptr);
  EXPECT_EQ(seq.first->next, large);

  // The large block has 12 of its 20 slots in use, and the remaining 8 are one too few.
  got = seq.newElements(9);  // neither the last nor the parked block has room: a new block
  EXPECT_NE(seq.last, large);
  EXPECT_EQ(seq.last->capacity, 10);
  EXPECT_EQ(seq.freeBlocks, small);
  // The last block has a single slot left after 9 of 10, while the parked block holds exactly 4.
  got = seq.newElements(4);  // fits the parked block, which leaves the free list
  EXPECT_EQ(got, small->slots);
  EXPECT_EQ(seq.last, small);
  EXPECT_EQ(seq.freeBlocks, nullptr);
}

struct FailingAllocator {
  static void* allocate(size_t) { return nullptr; }
  static void release(void* p) { free(p); }
};

TEST(SequenceST, FailedBlockThrowsAndLeavesTheSequence) {
  SequenceST<double, 10, 0, FailingAllocator> seq;
  try {
    seq.newElements(1);
    // Reached only if the call returns, which would mean that the failed allocation went
    // unreported.
    FAIL() << "expected ExceptionMsg";
  } catch (const ExceptionMsg& e) {
    EXPECT_STREQ(e.getMessage(), "[SequenceDetail::Block] Could not allocate memory");
  }
  EXPECT_EQ(seq.first, nullptr);
  EXPECT_EQ(seq.total, 0);
  EXPECT_EQ(seq.memoryInUse, 0);
}

TEST(ExceptionMsg, FormatsIntoItsBuffer) {
  ExceptionMsg e("%s %d", "value", 42);
  EXPECT_STREQ(e.getMessage(), "value 42");
  // Long enough to overflow the message buffer: 1023 characters survive, which with the terminator
  // makes 1024 bytes.
  std::string longText(2000, 'q');
  ExceptionMsg cut("%s", longText.c_str());
  EXPECT_EQ(strlen(cut.getMessage()), 1023u);
}

}  // namespace
}  // namespace LmUtils
