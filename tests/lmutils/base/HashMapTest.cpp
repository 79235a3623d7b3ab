#include "lmutils/base/HashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lmutils/base/CharString.h"
#include "lmutils/base/FarmHash.h"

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

  // Fixed-size keys, hashed over their bytes. The expected values come from a separate implementation of
  // the published hashlittle, not from this code.
  const uint8_t zeros[8] = {};
  EXPECT_EQ(lookup3Hash(zeros, sizeof(zeros)), 0x58c184bfu);
  EXPECT_EQ(LmUtils::DefaultHash<uint64_t>()(0), 0x58c184bfu);
  EXPECT_EQ(LmUtils::DefaultHash<uint64_t>()(1), 0x5543253fu);
  EXPECT_EQ(LmUtils::DefaultHash<int32_t>()(7), 0xa9d55c9au);
  EXPECT_EQ(LmUtils::DefaultHash<uint32_t>()(7u), 0xa9d55c9au);
}

TEST(ObjectKeyHash, IsLookup3OfTypeTabNameAndZero) {
  struct Case {
    const char* type;
    const char* name;
    uint32_t expected;  // hashlittle of type "\t" name "\0", from a separate implementation
  };
  const Case cases[] = {
      {"Node", "box", 0x391cd30eu},
      {"Light", "box", 0xe2b8637eu},
      {"Node", "", 0xeb2684acu},
      {"Node", nullptr, 0xeb2684acu},  // a missing name hashes as the empty one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.name ? c.name : "(missing)"));
    EXPECT_EQ(LmUtils::objectKeyHash(c.type, c.name), c.expected);
  }
  EXPECT_EQ(lookup3Hash("Node\tbox", 9), 0x391cd30eu);  // the 9 bytes with the terminating zero

  // Keys longer than one 12-byte block: the same as lookup3 over the joined text.
  std::string type, name;
  for (int i = 0; i < 40; ++i) {
    type += "Type";
    name += "name";
  }
  const std::string joined = type + "\t" + name;
  EXPECT_EQ(lookup3Hash(joined.c_str(), joined.size() + 1), 0x176ef45cu);
  EXPECT_EQ(LmUtils::objectKeyHash(type.c_str(), name.c_str()), 0x176ef45cu);
  for (size_t length = 0; length < 30; ++length) {
    const std::string t = type.substr(0, length), n = name.substr(0, 29 - length);
    const std::string j = t + "\t" + n;
    EXPECT_EQ(LmUtils::objectKeyHash(t.c_str(), n.c_str()), lookup3Hash(j.c_str(), j.size() + 1)) << length;
  }
}

TEST(ObjectKeyEquals, MissingNamesEqualOnlyMissingNames) {
  struct Case {
    const char *typeA, *nameA, *typeB, *nameB;
    bool equal;
  };
  const Case cases[] = {
      {"Node", "box", "Node", "box", true},  {"Node", "box", "Light", "box", false},
      {"Node", "box", "Node", "Box", false}, {"Node", nullptr, "Node", nullptr, true},
      {"Node", "", "Node", "", true},        {"Node", nullptr, "Node", "", false},
      {"Node", "", "Node", nullptr, false},  {"Node", "box", "Node", "box2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LmUtils::objectKeyEquals(c.typeA, c.nameA, c.typeB, c.nameB), c.equal)
        << c.typeA << " " << (c.nameA ? c.nameA : "(missing)") << " / " << c.typeB << " "
        << (c.nameB ? c.nameB : "(missing)");
  }
}

TEST(CharStringHash, IsTheLowHalfOfFarmHash64) {
  // The low 32 bits of FarmHash64("box") = 0xCC542934DEEA9D83 and of FarmHash64("") = 0x9AE16A3B2F90404F,
  // computed with a separate implementation of FarmHash's short-input hash.
  EXPECT_EQ(LmUtils::charStringHash(LmUtils::CharString("box")), 0xdeea9d83u);
  EXPECT_EQ(LmUtils::DefaultHash<LmUtils::CharString>()(LmUtils::CharString("box")), 0xdeea9d83u);
  EXPECT_EQ(LmUtils::charStringHash(LmUtils::CharString("")), 0x2f90404fu);
  EXPECT_EQ(LmUtils::charStringHash(LmUtils::CharString()), 0x2f90404fu);  // the null string is empty text
  EXPECT_EQ(uint64_t(LmUtils::charStringHash(LmUtils::CharString("box"))),
            LmUtils::farmHash64("box", 3) & 0xffffffffu);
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

TEST(HashSet, CharStringKeysAreSharedAndComparedByText) {
  using Set = HashSet<LmUtils::CharString>;
  using Policy =
      LmUtils::HashDetail::SetPolicy<LmUtils::CharString, LmUtils::DefaultHash<LmUtils::CharString>>;
  EXPECT_EQ(Policy::entrySize, 9u);  // the string's pointer and the empty flag

  LmUtils::CharString box("box");
  {
    Set names(10, 0.8f, 0.25f);
    bool added = false;
    const uint32_t slot = names.insert(box, true, &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(box.data->refCount, 2);
    EXPECT_EQ(names.homeSlot(0xdeea9d83u), names.homeSlot(LmUtils::charStringHash(box)));
    // Another buffer with the same text is the same key.
    EXPECT_EQ(names.insert(LmUtils::CharString("box"), true, &added), slot);
    EXPECT_FALSE(added);
    EXPECT_TRUE(names.contains(LmUtils::CharString("box")));
    EXPECT_FALSE(names.contains(LmUtils::CharString("Box")));
    EXPECT_EQ(names.getKey(slot).data, box.data);

    // The null string and the empty text are one key.
    names.insert(LmUtils::CharString());
    EXPECT_TRUE(names.contains(LmUtils::CharString("")));

    for (int i = 0; i < 100; ++i) names.insert(LmUtils::CharString(("name" + std::to_string(i)).c_str()));
    EXPECT_EQ(names.getCount(), 102u);
    EXPECT_EQ(box.data->refCount, 2);  // rehashes move keys without copies
    EXPECT_TRUE(names.erase(LmUtils::CharString("box")));
    EXPECT_EQ(box.data->refCount, 1);
    names.insert(box);
    EXPECT_EQ(box.data->refCount, 2);
  }
  EXPECT_EQ(box.data->refCount, 1);  // destruction releases the keys (the sanitizer checks the others)
}

TEST(StringHashMap, CallerOwnedKeysAreNeverCopiedOrFreed) {
  using NameIndex = StringHashMap<int, LmUtils::StringKeys::kCallerOwned>;
  // The texts belong to the test; a map that freed them would free them a second time below, which the
  // address sanitizer reports.
  std::vector<char*> names;
  for (int i = 0; i < 40; ++i) names.push_back(strdup(("object" + std::to_string(i)).c_str()));
  {
    NameIndex index(10, 0.8f, 0.25f);
    for (int i = 0; i < 40; ++i) index.insert(names[i], i);
    for (int i = 0; i < 40; ++i) {
      const uint32_t slot = index.find(names[i]);
      ASSERT_NE(slot, index.getBucketCount());
      EXPECT_EQ(index.getKey(slot), names[i]);  // the caller's pointer itself
      EXPECT_EQ(index.getHash(slot), lookup3Hash(names[i], strlen(names[i])));
    }
    // A present name keeps its entry (the first object filed under it).
    char* again = strdup("object3");
    EXPECT_EQ(index.insert(again, 99).slot, index.find("object3"));
    EXPECT_EQ(index.getKey(index.find("object3")), names[3]);
    free(again);
    for (int i = 0; i < 40; i += 2) EXPECT_TRUE(index.erase(names[i]));
    EXPECT_EQ(index.getCount(), 20u);
  }
  for (char* name : names) free(name);
}

TEST(StringHashMap, OneByteValues) {
  using Policy = LmUtils::HashDetail::StringMapPolicy<uint8_t>;
  EXPECT_EQ(Policy::entrySize, 13u);  // key pointer, hash, byte
  StringHashMap<uint8_t> parameters(10, 0.8f, 0.25f);
  const auto result = parameters.insert("visible");
  EXPECT_EQ(parameters.getValue(result.slot), 0);
  parameters.setValue(result.slot, 1);
  parameters.insert("enabled", 1);
  EXPECT_EQ(parameters.getValue(parameters.find("visible")), 1);
  EXPECT_EQ(parameters.getValue(parameters.find("enabled")), 1);
  EXPECT_EQ(parameters.find("hidden"), parameters.getBucketCount());
}

TEST(HashTables, WalkVisitsTheOccupiedSlotsInAscendingOrder) {
  HashSet<uint64_t> set(10, 0.8f, 0.25f);
  StringHashMap<int> map(10, 0.8f, 0.25f);
  EXPECT_EQ(set.firstSlot(), set.getBucketCount());
  for (uint64_t k = 0; k < 50; ++k) {
    set.insert(k * 31);
    map.insert(("key" + std::to_string(k)).c_str(), int(k));
  }
  for (uint64_t k = 0; k < 50; k += 3) {
    set.erase(k * 31);
    map.erase(("key" + std::to_string(k)).c_str());
  }
  auto expectWalk = [](const auto& table) {
    std::vector<uint32_t> occupied, walked, ranged;
    for (uint32_t slot = 0; slot < table.getBucketCount(); ++slot) {
      if (!table.isEmptySlot(slot)) occupied.push_back(slot);
    }
    for (uint32_t slot = table.firstSlot(); slot != table.getBucketCount(); slot = table.nextSlot(slot))
      walked.push_back(slot);
    for (uint32_t slot : table.slots()) ranged.push_back(slot);
    EXPECT_EQ(walked, occupied);
    EXPECT_EQ(ranged, occupied);
    EXPECT_EQ(occupied.size(), table.getCount());
  };
  expectWalk(set);
  expectWalk(map);
}

namespace {

struct ParsedObject {
  const char* type;
  const char* name;
  const char* getType() const { return type; }
  const char* getName() const { return name; }
};

}  // namespace

TEST(ObjectSet, KeepsTypesApartAndMissingNamesApartFromEmptyOnes) {
  LmUtils::ObjectSet<ParsedObject> objects(10, 0.8f, 0.25f);
  ParsedObject nodeBox{"Node", "box"}, lightBox{"Light", "box"}, secondNodeBox{"Node", "box"};
  ParsedObject anonymous{"Node", ""}, unnamed{"Node", nullptr};
  bool added = false;
  objects.insert(&nodeBox, true, &added);
  EXPECT_TRUE(added);
  objects.insert(&lightBox, true, &added);
  EXPECT_TRUE(added);
  // An object with the same type and name leaves the set unchanged.
  const uint32_t slot = objects.insert(&secondNodeBox, true, &added);
  EXPECT_FALSE(added);
  EXPECT_EQ(objects.getKey(slot), &nodeBox);
  objects.insert(&anonymous, true, &added);
  EXPECT_TRUE(added);
  objects.insert(&unnamed, true, &added);
  EXPECT_TRUE(added);
  EXPECT_EQ(objects.getCount(), 4u);

  EXPECT_EQ(objects.find("Node", "box"), &nodeBox);
  EXPECT_EQ(objects.find("Light", "box"), &lightBox);
  EXPECT_EQ(objects.find("Node", ""), &anonymous);
  EXPECT_EQ(objects.find("Node", nullptr), &unnamed);
  EXPECT_EQ(objects.find("Camera", "box"), nullptr);
  EXPECT_EQ(objects.homeSlot(0x391cd30eu), objects.homeSlot(LmUtils::objectKeyHash("Node", "box")));

  // Erasing removes this very object only.
  EXPECT_FALSE(objects.erase(&secondNodeBox));
  EXPECT_EQ(objects.find("Node", "box"), &nodeBox);
  EXPECT_TRUE(objects.erase(&nodeBox));
  EXPECT_EQ(objects.find("Node", "box"), nullptr);
  EXPECT_EQ(objects.find("Light", "box"), &lightBox);
  EXPECT_TRUE(objects.erase(&unnamed));
  EXPECT_EQ(objects.find("Node", ""), &anonymous);
  EXPECT_EQ(objects.getCount(), 2u);
}
