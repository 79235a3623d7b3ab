#include "lmutils/base/HashMultiMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lmutils/base/ExceptionMsg.h"

using LmUtils::HashMultiMap;
using LmUtils::lookup3Hash;
using LmUtils::StringHashMultiMap;
using LmUtils::StringKeys;

namespace {

using IndexMap = HashMultiMap<uint64_t, uint64_t>;

// The values of a key in visiting order.
template <class Map, class Key>
std::vector<uint64_t> valuesOf(const Map& map, const Key& key) {
  std::vector<uint64_t> values;
  for (auto p = map.find(key); !map.isEnd(p); p = map.next(p)) values.push_back(uint64_t(map.getValue(p)));
  return values;
}

// The position of the i-th value of a key.
template <class Map, class Key>
typename Map::Position nthValue(const Map& map, const Key& key, size_t i) {
  auto p = map.find(key);
  while (i-- > 0) p = map.next(p);
  return p;
}

// Fails every allocation while `fail` is set.
struct SwitchableAllocator {
  static inline bool fail = false;
  static void* allocate(size_t bytes) { return fail ? nullptr : malloc(bytes); }
  static void release(void* p) { free(p); }
};

struct FailureGuard {
  FailureGuard() { SwitchableAllocator::fail = true; }
  ~FailureGuard() { SwitchableAllocator::fail = false; }
};

}  // namespace

TEST(HashMultiMap, EntriesArePacked) {
  using Fixed = LmUtils::HashDetail::MultiMapPolicy<uint64_t, uint64_t, LmUtils::DefaultHash<uint64_t>>;
  EXPECT_EQ(Fixed::entrySize, 25u);  // key, first value, chain head, empty flag
  EXPECT_EQ(Fixed::recordSize, 16u);
  using Copied = LmUtils::HashDetail::StringMultiMapPolicy<void*, StringKeys::kCopied>;
  EXPECT_EQ(Copied::entrySize, 28u);  // key pointer, hash, record {value, next}
  using CallerOwned = LmUtils::HashDetail::StringMultiMapPolicy<void*, StringKeys::kCallerOwned>;
  EXPECT_EQ(CallerOwned::entrySize, 36u);  // key pointer, hash, record {key pointer, next, value}
}

TEST(HashMultiMap, CreationSizesTheTable) {
  IndexMap map(10, 0.8f, 0.25f);
  EXPECT_EQ(map.getBucketCount(), 16u);
  EXPECT_EQ(map.getProbeLimit(), 4);
  IndexMap big(1000, 0.9f, 0.5f);
  EXPECT_EQ(big.getBucketCount(), 2048u);
  EXPECT_FLOAT_EQ(big.getGrowLoad(), 0.85f);
  EXPECT_FLOAT_EQ(big.getShrinkLoad(), 0.36f);
  EXPECT_TRUE(map.isEnd(map.find(1)));
  EXPECT_FALSE(map.erase(1));
}

TEST(HashMultiMap, ValuesAreVisitedFirstThenNewestFirst) {
  IndexMap map(10, 0.8f, 0.25f);
  const auto first = map.insert(7, 1);
  EXPECT_EQ(first.record, nullptr);  // a new key holds its value in its entry
  const auto second = map.insert(7, 2);
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_NE(second.record, nullptr);
  EXPECT_EQ(map.getValue(map.insert(7, 3)), 3u);
  EXPECT_EQ(valuesOf(map, uint64_t(7)), (std::vector<uint64_t>{1, 3, 2}));
  EXPECT_EQ(map.getCount(), 3u);
  EXPECT_EQ(map.getKeyCount(), 1u);
  EXPECT_EQ(map.valueCountAt(first.slot), 3u);

  // Erasing the entry's own value moves the newest chained value into the entry.
  map.erase(map.find(7));
  EXPECT_EQ(valuesOf(map, uint64_t(7)), (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(map.find(7).record, nullptr);
  EXPECT_EQ(map.getValue(map.find(7)), 3u);
  EXPECT_EQ(map.getCount(), 2u);

  // A chained value with a successor takes the successor's contents.
  map.insert(7, 4);
  map.insert(7, 5);
  ASSERT_EQ(valuesOf(map, uint64_t(7)), (std::vector<uint64_t>{3, 5, 4, 2}));
  map.erase(nthValue(map, uint64_t(7), 2));
  EXPECT_EQ(valuesOf(map, uint64_t(7)), (std::vector<uint64_t>{3, 5, 2}));
  // The last chained value is unlinked from its predecessor.
  map.erase(nthValue(map, uint64_t(7), 2));
  EXPECT_EQ(valuesOf(map, uint64_t(7)), (std::vector<uint64_t>{3, 5}));

  // Erasing the last value erases the key.
  map.erase(map.find(7));
  map.erase(map.find(7));
  EXPECT_TRUE(map.isEnd(map.find(7)));
  EXPECT_EQ(map.getCount(), 0u);
  EXPECT_EQ(map.getKeyCount(), 0u);
  map.erase(map.end());  // no value: ignored
  EXPECT_EQ(map.getCount(), 0u);
}

TEST(HashMultiMap, RecordsComeFromBlocksOfAThousandAndAreReused) {
  IndexMap map(10, 0.8f, 0.25f);
  map.insert(1, 100);
  EXPECT_EQ(map.getPoolMemory(), 0);  // first values need no record
  const auto chained = map.insert(1, 101);
  EXPECT_EQ(map.getPoolMemory(), 1000 * 16 + 32);  // record size x records + 32 per block
  uint8_t* record = chained.record;
  map.erase(chained);
  // The freed record is taken again before the block's next one.
  EXPECT_EQ(map.insert(1, 102).record, record);
  for (uint64_t v = 0; v < 999; ++v) map.insert(1, v);
  EXPECT_EQ(map.getPoolMemory(), 1000 * 16 + 32);
  map.insert(1, 5000);
  EXPECT_EQ(map.getPoolMemory(), 2 * (1000 * 16 + 32));
  EXPECT_EQ(map.getCount(), 1002u);
  EXPECT_TRUE(map.erase(1));  // the key with all its values
  EXPECT_EQ(map.getCount(), 0u);
  // Every record is on the free list: a thousand new values take no new block.
  for (uint64_t v = 0; v < 1001; ++v) map.insert(2, v);
  EXPECT_EQ(map.getPoolMemory(), 2 * (1000 * 16 + 32));
}

TEST(HashMultiMap, LoadAndShrinkCountDistinctKeys) {
  IndexMap map(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 12; ++k) map.insert(k, k);
  for (uint64_t v = 0; v < 100; ++v) map.insert(3, v);
  EXPECT_EQ(map.getBucketCount(), 16u);  // 12 keys / 16 buckets, whatever the 112 values
  map.insert(12, 12);
  map.insert(13, 13);  // 13 / 16 > 0.8: doubles first
  EXPECT_EQ(map.getBucketCount(), 32u);
  EXPECT_EQ(map.getKeyCount(), 14u);
  EXPECT_TRUE(map.erase(3));
  for (uint64_t v = 0; v < 30; ++v) map.insert(12, 100 + v);
  map.insert(13, 200);
  map.insert(13, 201);
  for (uint64_t k = 0; k < 6; ++k) map.erase(k);
  ASSERT_EQ(map.getKeyCount(), 8u);  // 6, 7, ..., 13; 8 / 32 is not below 0.25
  EXPECT_EQ(map.getBucketCount(), 32u);
  // Two values of key 13 go, the key stays: still 8 keys.
  map.erase(map.find(13));
  map.erase(map.find(13));
  EXPECT_EQ(map.getBucketCount(), 32u);
  // Its last value takes the key: 7 keys / 32 < 0.25 and 16 x 0.8 >= 10, although 37 values remain.
  map.erase(map.find(13));
  EXPECT_EQ(map.getKeyCount(), 7u);
  EXPECT_EQ(map.getCount(), 37u);
  EXPECT_EQ(map.getBucketCount(), 16u);
  EXPECT_EQ(valuesOf(map, uint64_t(12)).size(), 31u);
}

TEST(HashMultiMap, AgreesWithUnorderedMultimapOnKeysWithSharedHomeSlots) {
  IndexMap map(10, 0.8f, 0.25f);
  std::unordered_multimap<uint64_t, uint64_t> reference;
  std::map<uint64_t, std::vector<uint64_t>> order;  // first value, then the others newest first
  // Twenty keys sharing their home slot in every table of up to 64 buckets, and twenty ordinary ones.
  std::vector<uint64_t> keys;
  for (uint64_t k = 1; keys.size() < 20; ++k) {
    if ((lookup3Hash(&k, sizeof(k)) & 63) == 9) keys.push_back(k);
  }
  for (uint64_t k = 0; k < 20; ++k) keys.push_back(1000000 + k * 7);
  std::mt19937_64 random(79);
  uint64_t nextValue = 1;
  auto check = [&]() {
    ASSERT_EQ(map.getCount(), reference.size());
    ASSERT_EQ(map.getKeyCount(), order.size());
    const uint32_t mask = map.getBucketCount() - 1;
    for (uint64_t key : keys) {
      std::vector<uint64_t> expected;
      auto [from, to] = reference.equal_range(key);
      for (auto it = from; it != to; ++it) expected.push_back(it->second);
      std::vector<uint64_t> got = valuesOf(map, key);
      const auto it = order.find(key);
      EXPECT_EQ(got, it == order.end() ? std::vector<uint64_t>{} : it->second) << "key " << key;
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "key " << key;
      const auto p = map.find(key);
      if (!map.isEnd(p)) {
        EXPECT_EQ(map.getKey(p), key);
        EXPECT_LT((p.slot - map.homeSlot(lookup3Hash(&key, sizeof(key)))) & mask,
                  uint32_t(map.getProbeLimit()));
      }
    }
  };
  for (int step = 0; step < 30000; ++step) {
    const uint64_t key = keys[random() % keys.size()];
    const int action = int(random() % 10);
    auto it = order.find(key);
    if (action < 5) {
      const uint64_t value = nextValue++;
      map.insert(key, value);
      reference.emplace(key, value);
      auto& values = order[key];
      values.insert(values.empty() ? values.end() : values.begin() + 1, value);
    } else if (action < 9) {
      if (it == order.end()) {
        EXPECT_TRUE(map.isEnd(map.find(key)));
        continue;
      }
      const size_t i = random() % it->second.size();
      const uint64_t value = it->second[i];
      map.erase(nthValue(map, key, i));
      auto [from, to] = reference.equal_range(key);
      reference.erase(std::find_if(from, to, [&](const auto& pair) { return pair.second == value; }));
      it->second.erase(it->second.begin() + long(i));
      if (it->second.empty()) order.erase(it);
    } else {
      EXPECT_EQ(map.erase(key), it != order.end());
      reference.erase(key);
      if (it != order.end()) order.erase(it);
    }
    if (step % 1000 == 0) check();
  }
  check();
}

TEST(HashMultiMap, FailedRecordBlockThrowsAndLeavesTheMap) {
  HashMultiMap<uint64_t, uint64_t, LmUtils::DefaultHash<uint64_t>, LmUtils::DefaultKeyCompare<uint64_t>,
               SwitchableAllocator>
      map(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 13; ++k) map.insert(k, 10 + k);  // 13 / 16 > 0.8: the next insert would double
  {
    FailureGuard failing;
    try {
      map.insert(1, 99);
      FAIL() << "expected ExceptionMsg";
    } catch (const LmUtils::ExceptionMsg& e) {
      EXPECT_STREQ(e.getMessage(), "[SequenceDetail::Block] Could not allocate memory");
    }
    EXPECT_EQ(map.getBucketCount(), 16u);
    EXPECT_EQ(map.getCount(), 13u);
    EXPECT_EQ(map.getKeyCount(), 13u);
    EXPECT_EQ(map.getPoolMemory(), 0);
    for (uint64_t k = 0; k < 13; ++k) EXPECT_EQ(valuesOf(map, k), std::vector<uint64_t>{10 + k});
  }
  map.insert(1, 99);
  EXPECT_EQ(map.getBucketCount(), 32u);
  EXPECT_EQ(valuesOf(map, uint64_t(1)), (std::vector<uint64_t>{11, 99}));
}

TEST(StringHashMultiMap, CopiedKeysAreFreedWithTheirKey) {
  // The address sanitizer's leak check reports a copy that is not freed.
  StringHashMultiMap<void*> names(10, 0.8f, 0.25f);
  int a = 0, b = 0, c = 0;
  char key[] = "box";
  names.insert(key, &a);
  names.insert(key, &b);
  key[0] = 'f';  // the map holds its own copy
  const auto p = names.find("box");
  ASSERT_FALSE(names.isEnd(p));
  EXPECT_NE(names.getKey(p), key);
  EXPECT_STREQ(names.getKey(p), "box");
  EXPECT_TRUE(names.isEnd(names.find("fox")));
  EXPECT_EQ(valuesOf(names, "box"), (std::vector<uint64_t>{uint64_t(&a), uint64_t(&b)}));
  names.insert("sphere", &c);
  EXPECT_EQ(names.getKeyCount(), 2u);
  EXPECT_EQ(names.getCount(), 3u);
  names.erase(names.find("sphere"));  // its only value takes the copy with it
  EXPECT_TRUE(names.isEnd(names.find("sphere")));
  for (int i = 0; i < 60; ++i) names.insert(("plugin" + std::to_string(i)).c_str(), &c);
  for (int i = 0; i < 60; i += 2) EXPECT_TRUE(names.erase(("plugin" + std::to_string(i)).c_str()));
  EXPECT_FALSE(names.erase("plugin0"));
  EXPECT_TRUE(names.isEnd(names.insert(nullptr, &a)));
  EXPECT_TRUE(names.isEnd(names.find(nullptr)));
}

TEST(StringHashMultiMap, CallerOwnedKeysAreNeverFreedAndFollowTheFirstValue) {
  using BitmapCache = StringHashMultiMap<void*, StringKeys::kCallerOwned>;
  // Each value's holder owns its own copy of the file name. A map that freed one, or read one after its
  // holder freed it, would be reported by the address sanitizer.
  char* first = strdup("D:\\maps\\wood.png");
  char* second = strdup("D:\\maps\\wood.png");
  char* third = strdup("D:\\maps\\wood.png");
  int a = 0, b = 0, c = 0;
  {
    BitmapCache cache(10, 0.8f, 0.25f);
    cache.insert(first, &a);
    cache.insert(second, &b);
    cache.insert(third, &c);
    auto p = cache.find("D:\\maps\\wood.png");
    EXPECT_EQ(cache.getKey(p), first);  // the caller's pointer, not a copy
    EXPECT_EQ(valuesOf(cache, "D:\\maps\\wood.png"),
              (std::vector<uint64_t>{uint64_t(&a), uint64_t(&c), uint64_t(&b)}));
    EXPECT_EQ(cache.getValueKey(cache.next(p)), third);

    // The first value goes with its holder: the entry now names the key by the next value's text.
    cache.erase(p);
    free(first);
    first = nullptr;
    p = cache.find("D:\\maps\\wood.png");
    ASSERT_FALSE(cache.isEnd(p));
    EXPECT_EQ(cache.getKey(p), third);
    EXPECT_EQ(cache.getValueKey(p), third);
    EXPECT_EQ(cache.getValueKey(cache.next(p)), second);

    // A chained value's text goes with it.
    cache.erase(cache.next(p));
    free(second);
    second = nullptr;
    for (int i = 0; i < 40; ++i) cache.insert(third, &b);  // rehashes read the stored hash only
    EXPECT_EQ(cache.getKey(cache.find("D:\\maps\\wood.png")), third);
    EXPECT_EQ(cache.getCount(), 41u);
  }
  free(third);
}

TEST(StringHashMultiMap, FailedRecordBlockThrowsAndLeavesTheMap) {
  StringHashMultiMap<void*, StringKeys::kCopied, SwitchableAllocator> names(10, 0.8f, 0.25f);
  int a = 0, b = 0;
  names.insert("box", &a);
  {
    FailureGuard failing;
    EXPECT_THROW(names.insert("box", &b), LmUtils::ExceptionMsg);
  }
  EXPECT_EQ(names.getCount(), 1u);
  EXPECT_EQ(valuesOf(names, "box"), std::vector<uint64_t>{uint64_t(&a)});
  names.insert("box", &b);
  EXPECT_EQ(valuesOf(names, "box"), (std::vector<uint64_t>{uint64_t(&a), uint64_t(&b)}));
}
