/*
 * The syntax tree's nodes come from one pool per class, and each pool takes its memory in blocks
 * from a Sequence. The tests check both layers: how blocks are filled, chained and reused, and how
 * released nodes return to the free list of their class. Releasing a tree has to give back its
 * nested nodes as well, which is checked by comparing the live counts of the pools before and
 * after. Nodes point into their pools, so the pools must outlive the use of them.
 */
#include <gtest/gtest.h>

#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/Sequence.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {
namespace {

using Element = PoolElement<NumberExpressionAST>;
constexpr int64_t kHeader = Sequence<Element>::kBlockHeaderSize;

// Serves for the blocks in use and for the free ones, as both chains are linked through next.
int blockCount(SequenceDetail::Block<Element>* block) {
  int n = 0;
  for (; block != nullptr; block = block->next) ++n;
  return n;
}

TEST(ASTPoolsTest, ThousandAndOneNodesTakeTwoBlocksOfAThousand) {
  ASTPools pools;
  for (int i = 0; i < 1001; ++i) pools.newNumber(i);
  auto& sequence = pools.numberPool.sequence;
  ASSERT_EQ(blockCount(sequence.first), 2);
  EXPECT_EQ(sequence.first->capacity, 1000);
  EXPECT_EQ(sequence.first->next->capacity, 1000);
  EXPECT_EQ(sequence.first->next->used, 1);
  // Memory is counted by capacity, not by use: two headers and 2000 slots, though 999 slots of the
  // second block are still unused.
  EXPECT_EQ(sequence.getMemory(), 2 * kHeader + 2000 * static_cast<int64_t>(sizeof(Element)));
  EXPECT_EQ(pools.numberPool.liveCount, 1001);
}

TEST(ASTPoolsTest, AReleasedNodeIsTheNextOneTakenOfItsClass) {
  ASTPools pools;
  NumberExpressionAST* a = pools.newNumber(1);
  NumberExpressionAST* b = pools.newNumber(2);
  a->release();
  b->release();
  EXPECT_EQ(pools.numberPool.liveCount, 0);
  // The free list is last in, first out: b was released last and is handed out first, then a.
  EXPECT_EQ(pools.newNumber(3), b);
  EXPECT_EQ(pools.newNumber(4), a);
  // Another class is not served from this free list.
  EXPECT_NE(static_cast<void*>(pools.newNegated(nullptr)), static_cast<void*>(a));
}

TEST(ASTPoolsTest, FreshNodesAreConstructedAndEmpty) {
  ASTPools pools;
  InterpolateExpressionAST* node = pools.newInterpolate();
  // release() is given no pool, so a node carries a pointer to the one it belongs to.
  EXPECT_EQ(node->owner, &pools);
  EXPECT_EQ(node->keyTimes.step, -1);
  EXPECT_EQ(node->isInterpolation(), 1);
  ObjectAST* object = pools.newObject();
  EXPECT_EQ(object->firstProperty, nullptr);
  EXPECT_EQ(object->flags, 0);
}

TEST(SequenceTest, ALargeRequestMakesOneBlockOfExactlyThatSize) {
  Sequence<Element> sequence;
  // 1500 elements exceed the usual block of 1000. The run has to lie in one piece, so it gets a
  // block of its own size instead of two ordinary ones.
  Element* run = sequence.allocate(1500);
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(blockCount(sequence.first), 1);
  EXPECT_EQ(sequence.first->capacity, 1500);
  EXPECT_EQ(sequence.getCount(), 1500);
  EXPECT_EQ(sequence.getMemory(), kHeader + 1500 * static_cast<int64_t>(sizeof(Element)));
}

TEST(SequenceTest, AfterClearTheFormerFirstBlockServesAgain) {
  Sequence<Element> sequence;
  sequence.allocate(600);
  SequenceDetail::Block<Element>* first = sequence.first;
  sequence.allocate(600);  // does not fit the first block: a second one
  ASSERT_EQ(blockCount(sequence.first), 2);
  const int64_t memory = sequence.getMemory();
  // clear() gives no memory back: both blocks move to the free chain and the element count drops
  // to 0.
  sequence.clear();
  EXPECT_EQ(sequence.first, nullptr);
  EXPECT_EQ(sequence.getCount(), 0);
  EXPECT_EQ(blockCount(sequence.freeBlocks), 2);
  Element* again = sequence.allocate(10);
  EXPECT_EQ(sequence.first, first);
  EXPECT_EQ(again, first->slots);
  EXPECT_EQ(blockCount(sequence.freeBlocks), 1);
  // The total includes free blocks, so it is the same as before clear().
  EXPECT_EQ(sequence.getMemory(), memory);
}

TEST(SequenceTest, BeginWalksTheElementsHandedOut) {
  // With blocks of 4, the run of 2 does not fit behind the run of 3. The walk has to go by each
  // block's used count, or it would also visit the unused slot.
  Sequence<int, 4> sequence;
  int* a = sequence.allocate(3);
  int* b = sequence.allocate(2);  // a new block; the fourth slot of the first stays unused
  for (int i = 0; i < 3; ++i) a[i] = i;
  for (int i = 0; i < 2; ++i) b[i] = 10 + i;
  std::vector<int> seen;
  for (auto it = sequence.begin(); !it.atEnd(); ++it) seen.push_back(*it);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 10, 11}));
  sequence.clear();
  EXPECT_TRUE(sequence.begin().atEnd());
}

TEST(SequenceTest, FreeMemAndResetOnEmptyOnesLeaveEveryCounterAtZero) {
  Sequence<Element> sequence;
  sequence.freeMem();
  EXPECT_EQ(sequence.getCount(), 0);
  EXPECT_EQ(sequence.getMemory(), 0);
  ASTPools pools;
  pools.reset();
  EXPECT_EQ(pools.objectPool.liveCount, 0);
  EXPECT_EQ(pools.stringPool.sequence.getMemory(), 0);
  // After use, reset frees everything.
  pools.newString(CharString("x"), CharString());
  pools.newObject();
  // Neither node was released before this. reset() drops the live ones too and, unlike
  // Sequence::clear(), frees the blocks.
  pools.reset();
  EXPECT_EQ(pools.stringPool.liveCount, 0);
  EXPECT_EQ(pools.stringPool.sequence.getMemory(), 0);
  EXPECT_EQ(pools.objectPool.sequence.getMemory(), 0);
  // A free list that was kept would point into freed blocks.
  EXPECT_EQ(pools.objectPool.freeHead, nullptr);
}

// Counts every live node of every pool.
std::vector<int> liveCounts(const ASTPools& p) {
  // A pool that is not listed here escapes the release test below, so a new one has to be added.
  return {p.stringPool.liveCount,      p.numberPool.liveCount,     p.acolorPool.liveCount,
          p.vectorPool.liveCount,      p.matrixPool.liveCount,     p.negatedPool.liveCount,
          p.objectIDPool.liveCount,    p.objectReferencePool.liveCount, p.transformPool.liveCount,
          p.transformHexPool.liveCount, p.interpolatePool.liveCount, p.keyListPool.liveCount,
          p.propertyPool.liveCount,    p.objectPool.liveCount};
}

TEST(ASTPoolsTest, ReleasingAnObjectReturnsEveryPoolToItsFormerCount) {
  ASTPools pools;
  // Makes the starting count differ from zero, so the test tells "back to the former count" from
  // "everything emptied".
  pools.newNumber(99);  // stays taken
  const std::vector<int> before = liveCounts(pools);

  ObjectAST* object = pools.newObject();
  // This node is made with new and appears in no live count; what counts is that its pooled
  // operands are given back through it.
  auto* sum = new BinaryExpressionAST;
  sum->op = token_plus;
  sum->left = pools.newNegated(pools.newNumber(1));
  sum->right = pools.newVector(3, pools.newNumber(1), pools.newNumber(2), pools.newNumber(3));
  PropertyAST* a = pools.newProperty(CharString("a"), sum, CharString("f"), 1);
  InterpolateExpressionAST* animated = pools.newInterpolate();
  KeyList* k0 = pools.newKeyList();
  KeyList* k1 = pools.newKeyList();
  k0->time = pools.newNumber(0);
  k0->value = pools.newString(CharString("x"), CharString());
  k1->time = pools.newNumber(1);
  k1->value = pools.newTransform(
      pools.newMatrix(pools.newVector(3, pools.newNumber(1), pools.newNumber(0), pools.newNumber(0)), nullptr,
                      nullptr),
      pools.newObjectReference(CharString("o")));
  k0->next = k1;
  // The key chain is linked by hand, so first key, last key and count have to be kept in step.
  animated->firstKey = k0;
  animated->lastKey = k1;
  animated->keyCount = 2;
  PropertyAST* b = pools.newProperty(CharString("b"), animated, CharString("f"), 2);
  auto* references = new ReferenceRecord;
  b->references = references;
  PropertyAST* c = pools.newProperty(
      CharString("c"), pools.newAColor(pools.newNumber(1), pools.newNumber(1), pools.newNumber(1), pools.newObjectID(5)),
      CharString("f"), 3);
  TransformHexExpressionAST* hex = pools.newTransformHex(SourcePosition(), 0);
  PropertyAST* d = pools.newProperty(CharString("d"), hex, CharString("f"), 4);
  // The chain runs d, c, b, a, so the release has to follow next through four properties with
  // different kinds of value.
  object->firstProperty = d;
  d->next = c;
  c->next = b;
  b->next = a;
  // Guards the comparison after the release, which would also hold if none of the nodes had been
  // counted.
  EXPECT_NE(liveCounts(pools), before);

  object->release();
  EXPECT_EQ(liveCounts(pools), before);
  // The object may still be read here because its slot stays in the pool's block; release has
  // emptied its fields for the next user.
  EXPECT_EQ(object->firstProperty, nullptr);
  EXPECT_EQ(hex->textFlag, 0);
}

}  // namespace
}  // namespace LmUtils

namespace LmUtils {
namespace {

TEST(ASTPoolsTest, ReleasingAProgramReleasesEveryObject) {
  ASTPools pools;
  auto* program = new ProgramAST;
  ObjectAST* older = pools.newObject();
  ObjectAST* newer = pools.newObject();
  newer->firstProperty = pools.newProperty(CharString("p"), pools.newNumber(1), CharString("f"), 1);
  // The newer object comes first in the list; next leads to the older one and previous leads back.
  newer->next = older;
  older->previous = newer;
  program->head = newer;
  program->objectCount = 2;
  program->release();
  EXPECT_EQ(pools.objectPool.liveCount, 0);
  EXPECT_EQ(pools.propertyPool.liveCount, 0);
  EXPECT_EQ(pools.numberPool.liveCount, 0);
}

}  // namespace
}  // namespace LmUtils
