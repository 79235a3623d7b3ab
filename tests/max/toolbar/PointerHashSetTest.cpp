// The property lister's selection set: its growth and shrinking from (10, 0.8, 0.25), presence and absence,
// and every key within reach of its home after random inserts and erases.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "max/toolbar/PointerHashSet.h"

namespace {

const void* selectionKey(uintptr_t i) {
  return reinterpret_cast<const void*>(0x10000 + i * 48);
}

// Every occupied bucket lies fewer than the neighbourhood after its key's home.
void expectKeysWithinReach(const PointerHashSet& set) {
  const uint32_t mask = set.getBucketCount() - 1;
  for (uint32_t slot : set.slots()) {
    const uint32_t home = set.homeSlot(LmUtils::DefaultHash<const void*>()(set.getKey(slot)));
    EXPECT_LT((slot - home) & mask, uint32_t(set.getProbeLimit())) << "slot " << slot;
  }
}

TEST(PointerHashSet, GrowsOnTheFourteenthKeyAndShrinksBackToSixteenButNoFurther) {
  PointerHashSet set;
  set.init(10, 0.8f, 0.25f);
  EXPECT_EQ(set.getBucketCount(), 16u);
  for (uintptr_t i = 0; i < 13; ++i) set.insert(selectionKey(i));
  EXPECT_EQ(set.getBucketCount(), 16u);
  // 13 / 16 exceeds 0.8.
  set.insert(selectionKey(13));
  EXPECT_EQ(set.getBucketCount(), 32u);
  EXPECT_EQ(set.getCount(), 14u);
  // 8 / 32 is not below 0.25; 7 / 32 is, and 16 buckets at 0.8 still hold 10.
  for (uintptr_t i = 13; i >= 8; --i) EXPECT_TRUE(set.erase(selectionKey(i)));
  EXPECT_EQ(set.getCount(), 8u);
  EXPECT_EQ(set.getBucketCount(), 32u);
  EXPECT_TRUE(set.erase(selectionKey(7)));
  EXPECT_EQ(set.getBucketCount(), 16u);
  // 8 buckets at 0.8 hold fewer than 10: the table stays at 16 down to empty.
  for (uintptr_t i = 0; i < 7; ++i) EXPECT_TRUE(set.erase(selectionKey(i)));
  EXPECT_EQ(set.getCount(), 0u);
  EXPECT_EQ(set.getBucketCount(), 16u);
}

TEST(PointerHashSet, APresentKeyIsNotAddedTwiceAndAnAbsentOneIsNotRemoved) {
  PointerHashSet set(10, 0.8f, 0.25f);
  bool added = false;
  set.insert(selectionKey(1), true, &added);
  EXPECT_TRUE(added);
  set.insert(selectionKey(1), true, &added);
  EXPECT_FALSE(added);
  EXPECT_EQ(set.getCount(), 1u);
  EXPECT_FALSE(set.erase(selectionKey(2)));
  EXPECT_EQ(set.getCount(), 1u);
  EXPECT_TRUE(set.contains(selectionKey(1)));
}

TEST(PointerHashSet, RandomInsertsAndErasesMatchAStandardSetWithEveryKeyInReach) {
  PointerHashSet set(10, 0.8f, 0.25f);
  std::unordered_set<const void*> reference;
  std::mt19937 random(145);
  for (int step = 0; step < 4000; ++step) {
    const void* key = selectionKey(random() % 300);
    if (random() % 3 != 0) {
      set.insert(key);
      reference.insert(key);
    } else {
      EXPECT_EQ(set.erase(key), reference.erase(key) == 1);
    }
    if (step % 250 == 0) expectKeysWithinReach(set);
  }
  expectKeysWithinReach(set);
  EXPECT_EQ(set.getCount(), reference.size());
  std::vector<const void*> walked;
  for (uint32_t slot : set.slots()) walked.push_back(set.getKey(slot));
  EXPECT_EQ(walked.size(), reference.size());
  for (const void* key : walked) EXPECT_EQ(reference.count(key), 1u);
  for (const void* key : reference) EXPECT_TRUE(set.erase(key));
}

}  // namespace
