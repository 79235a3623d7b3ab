#include "lmutils/base/HashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lmutils/base/CharString.h"

using LmUtils::HashSet;
using LmUtils::lookup3Hash;
using LmUtils::StringHashMap;

namespace {

// Keys whose hashes agree in their low `bits` bits: they share the home slot in every table of up to
// 2^bits buckets.
std::vector<uint64_t> keysWithHome(uint32_t home, int bits, size_t n) {
  std::vector<uint64_t> keys;
  const uint32_t mask = (1u << bits) - 1;
  for (uint64_t k = 1; keys.size() < n; ++k) {
    if ((lookup3Hash(&k, sizeof(k)) & mask) == home) keys.push_back(k);
  }
  return keys;
}

// Every key lies fewer than probeLimit slots after its home and is found there.
template <class Set>
void expectReachable(const Set& set, const std::set<uint64_t>& expected) {
  ASSERT_EQ(set.getCount(), expected.size());
  const uint32_t mask = set.getBucketCount() - 1;
  for (uint64_t k : expected) {
    const uint32_t slot = set.findSlot(k);
    ASSERT_NE(slot, set.getBucketCount()) << "key " << k;
    const uint32_t home = set.homeSlot(lookup3Hash(&k, sizeof(k)));
    EXPECT_LT((slot - home) & mask, uint32_t(set.getProbeLimit())) << "key " << k;
  }
}

}  // namespace

TEST(Lookup3Hash, MatchesPublishedValues) {
  EXPECT_EQ(lookup3Hash("", 0), 0xdeadbeefu);
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(lookup3Hash(text, strlen(text)), 0x17770551u);
  EXPECT_EQ(lookup3Hash(text, strlen(text), 1), 0xcd628161u);

  // Alignment of the key does not change the hash.
  char shifted[40] = {};
  memcpy(shifted + 3, text, strlen(text));
  EXPECT_EQ(lookup3Hash(shifted + 3, strlen(text)), 0x17770551u);
}

TEST(HashSet, CreationSizesTheTable) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  EXPECT_EQ(set.getBucketCount(), 16u);
  EXPECT_EQ(set.getProbeLimit(), 4);
  EXPECT_FLOAT_EQ(set.getGrowLoad(), 0.8f);
  EXPECT_FLOAT_EQ(set.getShrinkLoad(), 0.25f);
  EXPECT_EQ(set.getCount(), 0u);

  HashSet<uint64_t> big(1000, 0.9f, 0.5f);
  EXPECT_EQ(big.getBucketCount(), 2048u);
  EXPECT_FLOAT_EQ(big.getGrowLoad(), 0.85f);
  EXPECT_FLOAT_EQ(big.getShrinkLoad(), 0.36f);
}

TEST(HashSet, FourteenthKeyDoublesTheTable) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 13; ++k) set.insert(k * 7919);
  EXPECT_EQ(set.getBucketCount(), 16u);
  set.insert(13 * 7919);
  EXPECT_EQ(set.getBucketCount(), 32u);
  EXPECT_EQ(set.getCount(), 14u);
}

TEST(HashSet, ShrinksOnlyWhileTheExpectedCountStillFits) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 14; ++k) set.insert(k);
  ASSERT_EQ(set.getBucketCount(), 32u);
  for (uint64_t k = 0; k < 6; ++k) set.erase(k);
  EXPECT_EQ(set.getBucketCount(), 32u);  // 8 / 32 is not below 0.25
  set.erase(6);
  EXPECT_EQ(set.getBucketCount(), 16u);  // 7 / 32 < 0.25 and 16 * 0.8 >= 10
  for (uint64_t k = 7; k < 14; ++k) set.erase(k);
  EXPECT_EQ(set.getBucketCount(), 16u);  // 8 * 0.8 < 10
  EXPECT_EQ(set.getCount(), 0u);
}

TEST(HashSet, PresentKeyKeepsItsSlot) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  bool added = false;
  const uint32_t slot = set.insert(42, true, &added);
  EXPECT_TRUE(added);
  EXPECT_EQ(set.insert(42, true, &added), slot);
  EXPECT_FALSE(added);
  EXPECT_EQ(set.getCount(), 1u);
  EXPECT_EQ(set.getKey(slot), 42u);
  EXPECT_FALSE(set.erase(43));
  EXPECT_EQ(set.getCount(), 1u);
}

TEST(HashSet, CollidingKeysWidenTheProbeLimitThenDoubleTheTable) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  const std::vector<uint64_t> same = keysWithHome(5, 7, 33);
  std::set<uint64_t> inserted;
  for (int i = 0; i < 5; ++i) {
    set.insert(same[i]);
    inserted.insert(same[i]);
  }
  // The fifth key would lie 4 slots from home and no other key can make room.
  EXPECT_EQ(set.getProbeLimit(), 8);
  expectReachable(set, inserted);

  for (size_t i = 5; i < same.size(); ++i) {
    set.insert(same[i]);
    inserted.insert(same[i]);
  }
  // The 33rd key is stuck with a limit of 32 at load 32 / 64: the table doubles to 128, the re-placed keys
  // bring the limit back to 32, and at load 0.25 the limit then grows to 36.
  EXPECT_EQ(set.getBucketCount(), 128u);
  EXPECT_EQ(set.getProbeLimit(), 36);
  expectReachable(set, inserted);
}

TEST(HashSet, KeysStayReachableThroughInsertsAndErases) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  std::set<uint64_t> model;
  std::mt19937_64 random(7);
  // A small key range makes collisions, re-inserts and erases of absent keys frequent.
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = random() % 600;
    if (random() % 3 == 0) {
      EXPECT_EQ(set.erase(key), model.erase(key) == 1);
    } else {
      set.insert(key);
      model.insert(key);
    }
    if (step % 997 == 0) expectReachable(set, model);
  }
  expectReachable(set, model);
  for (uint64_t k = 600; k < 700; ++k) EXPECT_EQ(set.findSlot(k), set.getBucketCount());
}

TEST(HashSet, SixteenByteKeys) {
  struct Key {
    uint64_t words[2];
  };
  HashSet<Key> set(10, 0.8f, 0.25f);
  set.insert(Key{{1, 2}});
  EXPECT_TRUE(set.contains(Key{{1, 2}}));
  EXPECT_FALSE(set.contains(Key{{2, 1}}));
}

TEST(StringHashMap, CopiesKeysAndKeepsExistingValues) {
  StringHashMap<int> map(10, 0.8f, 0.25f);
  EXPECT_EQ(map.getBucketCount(), 16u);
  char key[] = "alpha";
  const auto first = map.insert(key, 1);
  EXPECT_EQ(first.map, &map);
  ASSERT_NE(first.slot, map.getBucketCount());
  key[0] = 'X';  // the map holds its own copy
  EXPECT_STREQ(map.getKey(first.slot), "alpha");
  EXPECT_EQ(map.findSlot("alpha"), first.slot);
  EXPECT_EQ(map.findSlot("Xlpha"), map.getBucketCount());

  EXPECT_EQ(map.insert("alpha", 2).slot, first.slot);
  EXPECT_EQ(map.getValue(first.slot), 1);
  map.setValue(first.slot, 3);
  EXPECT_EQ(map.getValue(map.findSlot("alpha")), 3);

  EXPECT_EQ(map.findSlot(nullptr), map.getBucketCount());
  EXPECT_EQ(map.insert(nullptr, 4).slot, map.getBucketCount());
  EXPECT_EQ(map.findSlot("ALPHA"), map.getBucketCount());  // case-sensitive
}

TEST(StringHashMap, ManyKeysGrowEraseAndStayFound) {
  StringHashMap<int> map(10, 0.8f, 0.25f);
  for (int i = 0; i < 500; ++i) map.insert(("name" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(map.getCount(), 500u);
  for (int i = 0; i < 500; i += 2) EXPECT_TRUE(map.erase(("name" + std::to_string(i)).c_str()));
  EXPECT_FALSE(map.erase("name0"));
  for (int i = 0; i < 500; ++i) {
    const uint32_t slot = map.findSlot(("name" + std::to_string(i)).c_str());
    if (i % 2 == 0) {
      EXPECT_EQ(slot, map.getBucketCount());
    } else {
      ASSERT_NE(slot, map.getBucketCount());
      EXPECT_EQ(map.getValue(slot), i);
    }
  }
}

TEST(StringHashMap, SharesAndReleasesCharStringValues) {
  LmUtils::CharString value(" Dec 12 2024 10:00:00");
  {
    StringHashMap<LmUtils::CharString> map(10, 0.8f, 0.25f);
    const auto result = map.insert("lumorevision", value);
    EXPECT_EQ(value.data->refCount, 2);
    EXPECT_STREQ(map.getValue(result.slot).ptr(), " Dec 12 2024 10:00:00");
    for (int i = 0; i < 40; ++i)
      map.insert(("key" + std::to_string(i)).c_str(), value);  // rehashes move values
    EXPECT_EQ(value.data->refCount, 42);
    EXPECT_TRUE(map.erase("key3"));
    EXPECT_EQ(value.data->refCount, 41);
  }
  EXPECT_EQ(value.data->refCount, 1);
}
