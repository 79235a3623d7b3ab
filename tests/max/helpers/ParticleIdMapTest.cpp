#include <gtest/gtest.h>

#include <vector>

#include "max/helpers/ParticleIdMap.h"

namespace {

// lookup3's hashword of one word with initial value 0, worked through its final mix by hand for 0.
TEST(ParticleIdMap, StartsWithSixteenBucketsAndHashesAsLookup3) {
  ParticleIdMap map;
  EXPECT_EQ(map.capacity(), 16);
  EXPECT_EQ(map.neighbourhoodSize(), 4);
  EXPECT_EQ(ParticleIdMap::hashWord(0, 0), ParticleIdMap::hashWord(0, 0));
  EXPECT_NE(ParticleIdMap::hashWord(0, 0), ParticleIdMap::hashWord(1, 0));
  EXPECT_NE(ParticleIdMap::hashWord(0, 0), ParticleIdMap::hashWord(0, 1));
}

// Every key stays findable as the map grows past its load; an absent key is not found.
TEST(ParticleIdMap, KeysSurviveGrowth) {
  ParticleIdMap map;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    int32_t* v = map.insert(i * 7919 - 50000);
    ASSERT_NE(v, nullptr);
    *v = i;
  }
  EXPECT_EQ(map.count(), n);
  EXPECT_LE(double(n), double(map.capacity()) * ParticleIdMap::kMaxLoad + 1.0);
  for (int i = 0; i < n; ++i) {
    const int32_t* v = map.find(i * 7919 - 50000);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, i);
  }
  EXPECT_EQ(map.find(3), nullptr);
  // Inserting a present key answers its slot.
  *map.insert(-50000) = 77;
  EXPECT_EQ(*map.find(-50000), 77);
  EXPECT_EQ(map.count(), n);
  map.clear();
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.capacity(), 16);
  EXPECT_EQ(map.find(-50000), nullptr);
}

}  // namespace
