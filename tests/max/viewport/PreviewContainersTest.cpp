// The containers of the preview code: the channel-mapping hash map's hash and growth, the growable table's
// step, and the stable merge sort of the arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache/CacheIO.h"
#include "kyxutils/KyxArray.h"
#include "lmutils/base/Table.h"
#include "max/simulator/PreviewGlobals.h"

namespace {

uint32_t rotateLeft(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// lookup3's word hash of one word with initial value 0, written out from its definition: a = b = c =
// 0xdeadbeef + 4, a += key, then the final mix; the hash is c.
uint32_t oneWordLookup3(uint32_t key) {
  uint32_t a = 0xdeadbef3u, b = 0xdeadbef3u, c = 0xdeadbef3u;
  a += key;
  c ^= b, c -= rotateLeft(b, 14);
  a ^= c, a -= rotateLeft(c, 11);
  b ^= a, b -= rotateLeft(a, 25);
  c ^= b, c -= rotateLeft(b, 16);
  a ^= c, a -= rotateLeft(c, 4);
  b ^= a, b -= rotateLeft(a, 14);
  c ^= b, c -= rotateLeft(b, 24);
  return c;
}

TEST(PreviewContainers, TheChannelMappingMapHashesAKeyAsOneLookup3Word) {
  LmUtils::DefaultHash<uint32_t> hash;
  for (uint32_t key : {0u, 1u, 7u, 0x12345678u, 0xFFFFFFFFu}) EXPECT_EQ(hash(key), oneWordLookup3(key)) << key;
  // A default mapping names nothing: no name, channel -1, scale 1.
  const CacheIO::GridMapping none;
  EXPECT_EQ(none.name.length(), 0);
  EXPECT_EQ(none.channel, -1);
  EXPECT_EQ(none.scale, 1.0f);
}

struct OneSlot {
  uint32_t operator()(const uint32_t&) const { return 5; }
};

TEST(PreviewContainers, KeysOfOneSlotGrowTheNeighbourhoodInStepsOfFourUntilAllAreFound) {
  LmUtils::HashMap<uint32_t, KYXUtils::KyxArray<CacheIO::GridMapping>, OneSlot> map(64, 0.8f, 0.25f);
  ASSERT_EQ(map.getProbeLimit(), 4);
  KYXUtils::KyxArray<CacheIO::GridMapping> mappings;
  CacheIO::GridMapping m;
  m.name = "density";
  m.channel = 2;
  mappings.append(m);
  std::vector<int32_t> limits;
  for (uint32_t key = 0; key < 10; ++key) {
    map.insert(key, mappings);
    limits.push_back(map.getProbeLimit());
  }
  // Four keys fit the first neighbourhood; each later one needs the next step of 4.
  EXPECT_EQ(limits, (std::vector<int32_t>{4, 4, 4, 4, 8, 8, 8, 8, 12, 12}));
  for (uint32_t key = 0; key < 10; ++key) {
    const uint32_t slot = map.findSlot(key);
    ASSERT_NE(slot, map.getBucketCount()) << key;
  }
  // A rehash into the same size keeps every key findable.
  ASSERT_TRUE(map.rehash(map.getBucketCount()));
  for (uint32_t key = 0; key < 10; ++key) EXPECT_NE(map.findSlot(key), map.getBucketCount()) << key;
}

TEST(PreviewContainers, ATableGrowsByItsStepOrExactly) {
  LmUtils::Table<int, 4> stepped;
  ASSERT_TRUE(stepped.setCount(8, false));
  EXPECT_EQ(stepped.capacity, 12);
  EXPECT_EQ(stepped.count, 8);
  LmUtils::Table<int, 4> exact;
  ASSERT_TRUE(exact.setCount(8, true));
  EXPECT_EQ(exact.capacity, 8);
  // A negative count is refused and changes nothing.
  EXPECT_FALSE(exact.setCount(-1, false));
  EXPECT_EQ(exact.count, 8);
}

struct Keyed {
  int key;
  int order;
};

class ByKey : public KYXUtils::KyxArray<Keyed> {
 public:
  bool compare(const Keyed& a, const Keyed& b) const override { return a.key > b.key; }
};

TEST(PreviewContainers, TheMergeSortKeepsTheOrderOfEqualElements) {
  ByKey array;
  const int keys[7] = {3, 1, 3, 2, 1, 3, 2};
  for (int i = 0; i < 7; ++i) array.append(Keyed{keys[i], i});
  array.sort();
  const int expectedKeys[7] = {1, 1, 2, 2, 3, 3, 3};
  const int expectedOrder[7] = {1, 4, 3, 6, 0, 2, 5};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(array[i].key, expectedKeys[i]) << i;
    EXPECT_EQ(array[i].order, expectedOrder[i]) << i;
  }
  // A negative size is refused and leaves the array as it was.
  EXPECT_FALSE(array.setSize(-1));
  EXPECT_EQ(array.count, 7);
}

}  // namespace
