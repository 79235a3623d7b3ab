/*
 * Checks HashMap with integer keys: a table with a power-of-two number of buckets, in which a key
 * lies within a bounded distance of its home slot. One test compares it with std::unordered_map
 * over random operations, and others pin the counts at which it doubles or halves. CharString
 * values expose their reference counts, which shows whether entries are released exactly once. A
 * slot equal to getBucketCount() means absent, so it has to be compared before the slot is used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"

using LmUtils::HashMap;
using LmUtils::lookup3Hash;

namespace {

using IntMap = HashMap<uint64_t, int>;

// The map holds exactly the reference's pairs, each key fewer than probeLimit slots after its home slot.
void expectSameAs(const IntMap& map, const std::unordered_map<uint64_t, int>& reference) {
  // Equal counts and every reference key found together rule out extra keys in the map. A failed
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(map.getCount(), reference.size());
  const uint32_t mask = map.getBucketCount() - 1;
  for (const auto& [key, value] : reference) {
    const uint32_t slot = map.findSlot(key);
    ASSERT_NE(slot, map.getBucketCount()) << "key " << key;
    EXPECT_EQ(map.getKey(slot), key);
    EXPECT_EQ(map.getValue(slot), value) << "key " << key;
    const uint32_t home = map.homeSlot(lookup3Hash(&key, sizeof(key)));
    // The mask makes the distance right for a run that wraps past the last bucket: slot 1 with
    // home 14 in 16 buckets gives (1 - 14) & 15 = 3.
    EXPECT_LT((slot - home) & mask, uint32_t(map.getProbeLimit())) << "key " << key;
  }
}

}  // namespace

TEST(HashMap, EntriesArePackedKeyValueAndFlag) {
  using Policy = LmUtils::HashDetail::MapPolicy<uint64_t, int, LmUtils::DefaultHash<uint64_t>>;
  // 8 bytes of key, 4 of value and 1 flag without padding, so entries do not stay aligned for
  // their key type.
  EXPECT_EQ(Policy::entrySize, 13u);
  EXPECT_EQ(Policy::flagOffset, 12u);
}

TEST(HashMap, FourteenthInsertionDoublesSixteenBucketsAndKeepsEveryKey) {
  // The arguments are the expected count, the load above which the table grows and the load below
  // which it shrinks. Ten entries at 0.8 need 12.5 buckets, hence 16.
  IntMap map(10, 0.8f, 0.25f);
  ASSERT_EQ(map.getBucketCount(), 16u);
  std::unordered_map<uint64_t, int> reference;
  // A fixed seed gives the same keys on each run.
  std::mt19937_64 random(12);
  for (int i = 0; i < 13; ++i) {
    const uint64_t key = random();
    const auto result = map.insert(key, i);
    EXPECT_EQ(result.map, &map);
    reference[key] = i;
  }
  EXPECT_EQ(map.getBucketCount(), 16u);
  const uint64_t key = random();
  // 13 / 16 = 0.8125 is already above 0.8 when this key arrives, while the thirteenth still met 12
  // / 16 = 0.75.
  map.insert(key, 13);
  reference[key] = 13;
  EXPECT_EQ(map.getBucketCount(), 32u);
  expectSameAs(map, reference);
}

TEST(HashMap, MatchesUnorderedMapThroughRandomInsertsUpdatesAndErases) {
  IntMap map(10, 0.8f, 0.25f);
  std::unordered_map<uint64_t, int> reference;
  std::mt19937_64 random(2024);
  // Few distinct keys in the low range make repeats and erases of present keys frequent; the high range adds
  // keys anywhere in the 64-bit space.
  auto drawKey = [&random]() { return random() % 3 == 0 ? random() % 2000 : random(); };
  for (int step = 0; step < 40000; ++step) {
    const uint64_t key = drawKey();
    const int action = int(random() % 10);
    // Six actions in ten insert and four erase, so the map tends to grow while both paths stay
    // busy.
    if (action < 6) {
      const int value = int(random() % 100000);
      const bool present = reference.count(key) != 0;
      const uint32_t slot = map.insert(key, value).slot;
      ASSERT_NE(slot, map.getBucketCount());
      if (present) {
        EXPECT_EQ(map.getValue(slot), reference[key]);  // an existing key keeps its value
        // One action in ten overwrites, so the other repeated inserts can show that the old value
        // stays.
        if (action == 0) {
          map.setValue(slot, value);
          reference[key] = value;
        }
      } else {
        reference[key] = value;
      }
    } else {
      // Erases from both sides and compares whether the key was there.
      EXPECT_EQ(map.erase(key), reference.erase(key) != 0);
    }
    // The full comparison visits each entry, so it runs only every 4000 steps.
    if (step % 4000 == 0) expectSameAs(map, reference);
  }
  expectSameAs(map, reference);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t key = drawKey();
    if (!reference.count(key)) {
      // Keys that the reference lacks must not turn up, for instance as leftovers of an erase.
      EXPECT_EQ(map.findSlot(key), map.getBucketCount());
    }
  }
}

TEST(HashMap, CollidingHomeSlotsStayFoundAfterErasesInTheRun) {
  IntMap map(10, 0.8f, 0.25f);
  std::unordered_map<uint64_t, int> reference;
  // Keys sharing their home slot in every table of up to 64 buckets.
  std::vector<uint64_t> keys;
  for (uint64_t k = 1; keys.size() < 40; ++k) {
    // Hashes that agree in their low six bits also agree in the fewer bits that a smaller table
    // uses.
    if ((lookup3Hash(&k, sizeof(k)) & 63) == 5) keys.push_back(k);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    map.insert(keys[i], int(i));
    reference[keys[i]] = int(i);
  }
  // Keys crowded around one home slot need more room than the limit of 4 that the tests below see
  // in sparse and cleared tables.
  EXPECT_GT(map.getProbeLimit(), 4);
  expectSameAs(map, reference);
  // Removes every third key, so gaps open inside the run, and checks after each erase that the
  // keys behind the gap are still reachable.
  for (size_t i = 0; i < keys.size(); i += 3) {
    EXPECT_TRUE(map.erase(keys[i]));
    reference.erase(keys[i]);
    expectSameAs(map, reference);
  }
  // Already erased in the first round, so a second attempt reports false.
  EXPECT_FALSE(map.erase(keys[0]));
}

TEST(HashMap, EraseBySlotShrinksOnlyWhileTheExpectedCountFits) {
  IntMap map(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 14; ++k) map.insert(k * 7919, int(k));
  ASSERT_EQ(map.getBucketCount(), 32u);
  // Each slot is looked up anew, because an erase may move entries or rebuild the table.
  for (uint64_t k = 0; k < 6; ++k) map.eraseSlot(map.findSlot(k * 7919));
  EXPECT_EQ(map.getBucketCount(), 32u);  // 8 / 32 is not below 0.25
  map.eraseSlot(map.findSlot(6 * 7919));
  EXPECT_EQ(map.getBucketCount(), 16u);  // 7 / 32 is, and 16 * 0.8 >= 10
  for (uint64_t k = 7; k < 14; ++k) map.eraseSlot(map.findSlot(k * 7919));
  EXPECT_EQ(map.getBucketCount(), 16u);  // 8 * 0.8 < 10
  EXPECT_EQ(map.getCount(), 0u);
  map.eraseSlot(map.getBucketCount());  // "absent" is no slot to erase
  map.eraseSlot(3);                     // nor is an empty one
  EXPECT_EQ(map.getCount(), 0u);
}

TEST(HashMap, UninitialisedMapFindsNothingAndGrowsByTheUsualLoads) {
  IntMap map;
  EXPECT_EQ(map.getBucketCount(), 0u);
  // Without buckets the absent slot is 0, so a result of 0 must not be taken for a valid slot.
  EXPECT_EQ(map.findSlot(42), map.getBucketCount());
  EXPECT_FALSE(map.erase(42));
  for (uint64_t k = 0; k < 100; ++k) map.insert(k, int(k));
  // 100 keys at a grow load of 0.8 need 128 buckets, not one doubling per insert.
  EXPECT_EQ(map.getBucketCount(), 128u);
  for (uint64_t k = 0; k < 100; ++k) EXPECT_EQ(map.getValue(map.findSlot(k)), int(k));
}

TEST(HashMap, RehashRefusesSizesThatCannotHoldTheEntries) {
  IntMap map(10, 0.8f, 0.25f);
  for (uint64_t k = 0; k < 10; ++k) map.insert(k, int(k));
  EXPECT_FALSE(map.rehash(8));   // fewer buckets than entries
  EXPECT_FALSE(map.rehash(24));  // not a power of two
  EXPECT_EQ(map.getBucketCount(), 16u);
  EXPECT_TRUE(map.rehash(64));
  EXPECT_EQ(map.getBucketCount(), 64u);
  // Spreading ten keys over 64 buckets leaves the probe limit at 4.
  EXPECT_EQ(map.getProbeLimit(), 4);
  for (uint64_t k = 0; k < 10; ++k) EXPECT_EQ(map.getValue(map.findSlot(k)), int(k));
}

TEST(HashMap, MapsSurviveTheirArrayGrowing) {
  std::vector<IntMap> maps(1);
  for (uint64_t k = 0; k < 50; ++k) maps[0].insert(k, int(k) * 3);
  maps.resize(40);  // moves the first map
  EXPECT_EQ(maps[0].getCount(), 50u);
  for (uint64_t k = 0; k < 50; ++k) EXPECT_EQ(maps[0].getValue(maps[0].findSlot(k)), int(k) * 3);
  EXPECT_EQ(maps[39].findSlot(1), maps[39].getBucketCount());

  IntMap moved;
  // The target has an entry of its own for key 7, so reading 21 = 7 * 3 afterwards shows that the
  // old contents were replaced and not merged.
  moved.insert(7, 1);
  moved = std::move(maps[0]);
  EXPECT_EQ(moved.getCount(), 50u);
  ASSERT_NE(moved.findSlot(7), moved.getBucketCount());
  EXPECT_EQ(moved.getValue(moved.findSlot(7)), 21);
}

TEST(HashMap, SharesAndReleasesReferenceCountedValues) {
  LmUtils::CharString value("shared");
  {
    HashMap<uint64_t, LmUtils::CharString> map(10, 0.8f, 0.25f);
    for (uint64_t k = 0; k < 40; ++k) map.insert(k, value);  // growth moves the values
    // 40 values in the map plus the local one; copies left behind by a rehash would raise the
    // count.
    EXPECT_EQ(value.data->refCount, 41);
    map.insert(3, LmUtils::CharString("other"));  // present: keeps its value
    EXPECT_EQ(value.data->refCount, 41);
    EXPECT_TRUE(map.erase(3));
    EXPECT_EQ(value.data->refCount, 40);
    // Replacing a value releases the old one, which leaves 38 in the map plus the local.
    map.setValue(map.findSlot(4), LmUtils::CharString("other"));
    EXPECT_EQ(value.data->refCount, 39);
    EXPECT_STREQ(map.getValue(map.findSlot(4)).ptr(), "other");
  }
  EXPECT_EQ(value.data->refCount, 1);
}

TEST(HashMap, CopiesAreIndependent) {
  HashMap<uint64_t, LmUtils::CharString> map(10, 0.8f, 0.25f);
  LmUtils::CharString value("v");
  for (uint64_t k = 0; k < 20; ++k) map.insert(k, value);
  {
    HashMap<uint64_t, LmUtils::CharString> copy(map);
    // 1 local + 20 in the map + 20 in the copy; sharing the table instead of copying it would
    // leave 21.
    EXPECT_EQ(value.data->refCount, 41);
    EXPECT_EQ(copy.getBucketCount(), map.getBucketCount());
    // Erasing from the copy must leave the entry of the source alone.
    EXPECT_TRUE(copy.erase(5));
    EXPECT_TRUE(map.contains(5));
    HashMap<uint64_t, LmUtils::CharString> assigned;
    assigned = copy;
    EXPECT_EQ(assigned.getCount(), 19u);
    EXPECT_FALSE(assigned.contains(5));
  }
  // Both copies are gone, so the 20 values of the source and the local remain.
  EXPECT_EQ(value.data->refCount, 21);
}

// A cleared map keeps its buckets: it finds nothing, its values are released and it fills again without
// growing.
TEST(HashMap, ClearKeepsTheBucketsAndReleasesTheValues) {
  LmUtils::CharString value("kept");
  // No load is below a shrink threshold of 0, so the bucket count cannot fall by that rule.
  HashMap<uint64_t, LmUtils::CharString> map(10, 0.8f, 0.0f);
  for (uint64_t k = 0; k < 100; ++k) map.insert(k * 7919, value);
  const uint32_t buckets = map.getBucketCount();
  EXPECT_EQ(value.data->refCount, 101);
  map.clear();
  EXPECT_EQ(value.data->refCount, 1);
  EXPECT_EQ(map.getCount(), 0u);
  EXPECT_EQ(map.getBucketCount(), buckets);
  EXPECT_EQ(map.getProbeLimit(), 4);
  EXPECT_FALSE(map.contains(7919));
  // Apart from 0 these keys differ from the first hundred, so the cleared slots have to accept new
  // keys without growth.
  for (uint64_t k = 0; k < 100; ++k) map.insert(k * 104729, LmUtils::CharString("again"));
  EXPECT_EQ(map.getBucketCount(), buckets);
  EXPECT_EQ(map.getCount(), 100u);
  EXPECT_STREQ(map.getValue(map.findSlot(104729)).ptr(), "again");

  IntMap empty;
  // Clearing a map that has no buckets must work and leave it without any.
  empty.clear();
  EXPECT_EQ(empty.getBucketCount(), 0u);
  EXPECT_EQ(empty.findSlot(1), empty.getBucketCount());
}

TEST(HashMap, ThirtyTwoBitKeys) {
  // The preview's channel mappings by frame: int keys hashed as one lookup3 word, values that are shared.
  using FrameMap = HashMap<int32_t, LmUtils::CharString>;
  using Policy = LmUtils::HashDetail::MapPolicy<int32_t, LmUtils::CharString, LmUtils::DefaultHash<int32_t>>;
  EXPECT_EQ(Policy::entrySize, 13u);  // key 4, value 8, flag 1
  LmUtils::CharString mapping("1,density;2,temperature;");
  {
    FrameMap frames(10, 0.8f, 0.25f);
    // Compares home slots, not whole hashes, so it checks only the bits that select a slot in this
    // small table.
    EXPECT_EQ(frames.homeSlot(0xa9d55c9au), frames.homeSlot(LmUtils::DefaultHash<int32_t>()(7)));
    // The range crosses zero to cover negative keys: -20 to 79 is 100 frames, plus the local
    // mapping 101.
    for (int32_t frame = -20; frame < 80; ++frame) frames.insert(frame, mapping);
    EXPECT_EQ(mapping.data->refCount, 101);
    EXPECT_EQ(frames.getCount(), 100u);
    for (int32_t frame = -20; frame < 80; ++frame) {
      const uint32_t slot = frames.findSlot(frame);
      ASSERT_NE(slot, frames.getBucketCount()) << frame;
      EXPECT_EQ(frames.getKey(slot), frame);
      const uint32_t home = frames.homeSlot(lookup3Hash(&frame, sizeof(frame)));
      EXPECT_LT((slot - home) & (frames.getBucketCount() - 1), uint32_t(frames.getProbeLimit()));
    }
    EXPECT_EQ(frames.findSlot(80), frames.getBucketCount());
    // Goes by key and not by slot, so the table may shrink during the loop. Fifty even frames
    // leave, and 101 - 50 = 51.
    for (int32_t frame = -20; frame < 80; frame += 2) EXPECT_TRUE(frames.erase(frame));
    EXPECT_EQ(mapping.data->refCount, 51);
  }
  EXPECT_EQ(mapping.data->refCount, 1);
}
