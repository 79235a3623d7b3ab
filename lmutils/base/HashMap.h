// Open-addressing hash tables of the renderer SDK: linear probing with a bounded probe distance.
//
// A key always lies fewer than `probeLimit` slots after its home slot (hash & (bucketCount - 1)), so a lookup
// reads at most that many slots and stops at the first empty one. An insert that would place a key farther
// away first moves other keys closer to their own homes, then widens the bound by 4, and beyond 31 doubles a
// half-full table instead. An erase shifts later keys back into the gap, so there are no tombstones.
//
// Entries are packed byte records (no padding between key, hash and value) to keep the tables small; keys and
// values are read and written through copies, never through references into an entry. Every type stored in
// an entry (integers, pointers, records of them, CharString) may be moved by a plain byte copy.
//
// Allocation failures of the entry array are not reported by the specified operations: a table that cannot
// grow keeps working at its present size, and an insert into a full table that cannot grow answers "end"
// (the bucket count).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "lmutils/base/Hash.h"

namespace LmUtils {

namespace HashDetail {

// Access to a value kept unaligned inside an entry, through an aligned view of its bytes.
template <class V>
struct Packed {
  static V get(const uint8_t* at) {
    alignas(V) unsigned char view[sizeof(V)];
    memcpy(view, at, sizeof(V));
    return V(*std::launder(reinterpret_cast<const V*>(view)));
  }
  static void construct(uint8_t* at, const V& value) {
    alignas(V) unsigned char view[sizeof(V)];
    new (view) V(value);
    memcpy(at, view, sizeof(V));
  }
  static void assign(uint8_t* at, const V& value) {
    alignas(V) unsigned char view[sizeof(V)];
    memcpy(view, at, sizeof(V));
    *std::launder(reinterpret_cast<V*>(view)) = value;
    memcpy(at, view, sizeof(V));
  }
  static void destroy(uint8_t* at) {
    if constexpr (!std::is_trivially_destructible_v<V>) {
      alignas(V) unsigned char view[sizeof(V)];
      memcpy(view, at, sizeof(V));
      std::launder(reinterpret_cast<V*>(view))->~V();
    }
  }
  // Calls f with the stored value in place of a copy (no reference count changes for shared values).
  template <class F>
  static decltype(auto) visit(const uint8_t* at, F&& f) {
    alignas(V) unsigned char view[sizeof(V)];
    memcpy(view, at, sizeof(V));
    return f(*std::launder(reinterpret_cast<const V*>(view)));
  }
};

// The probing core shared by every table. The Policy describes the entry:
//   static constexpr size_t entrySize;
//   static void initEmpty(uint8_t* entries, uint32_t n);  marks n entries empty
//   static bool isEmpty(const uint8_t* e);
//   static void markEmpty(uint8_t* e);
//   static uint32_t entryHash(const uint8_t* e);           hash of the key stored in an occupied entry
template <class Policy>
class HopscotchTable {
 public:
  HopscotchTable() = default;
  HopscotchTable(const HopscotchTable&) = delete;
  HopscotchTable& operator=(const HopscotchTable&) = delete;

  uint32_t getBucketCount() const { return bucketCount; }
  uint32_t getCount() const { return count; }
  int32_t getProbeLimit() const { return probeLimit; }
  float getShrinkLoad() const { return shrinkLoad; }
  float getGrowLoad() const { return growLoad; }
  uint32_t getExpectedCount() const { return expectedCount; }

  // The slot a key with this hash would start from.
  uint32_t homeSlot(uint32_t hash) const { return bucketCount ? (hash & (bucketCount - 1)) : 0; }
  bool isEmptySlot(uint32_t slot) const { return Policy::isEmpty(entry(slot)); }

  // The walk over the occupied entries in ascending slot order: firstSlot, then nextSlot until the bucket
  // count; or `for (uint32_t slot : table.slots())`. Any insert or erase ends a walk (entries may move).
  uint32_t firstSlot() const { return occupiedFrom(0); }
  uint32_t nextSlot(uint32_t slot) const { return occupiedFrom(slot + 1); }

  class SlotIterator {
   public:
    SlotIterator(const HopscotchTable* table, uint32_t slot) : table(table), slot(slot) {}
    uint32_t operator*() const { return slot; }
    SlotIterator& operator++() {
      slot = table->nextSlot(slot);
      return *this;
    }
    bool operator!=(const SlotIterator& other) const { return slot != other.slot; }

   private:
    const HopscotchTable* table;
    uint32_t slot;
  };
  struct SlotRange {
    const HopscotchTable* table;
    SlotIterator begin() const { return {table, table->firstSlot()}; }
    SlotIterator end() const { return {table, table->bucketCount}; }
  };
  SlotRange slots() const { return {this}; }

 protected:
  static constexpr uint32_t kNoSlot = 0xffffffffu;
  static constexpr uint32_t kMaxBuckets = 0x80000000u;

  ~HopscotchTable() { free(entries); }

  uint8_t* entry(uint32_t slot) const { return entries + size_t(slot) * Policy::entrySize; }

  // Sets the table up empty; the caller has released the previous entries' contents.
  void initTable(uint32_t expected, float maxLoad, float minLoad) {
    free(entries);
    entries = nullptr;
    bucketCount = 0;
    count = 0;
    probeLimit = 4;
    growLoad = maxLoad < 0.85f ? maxLoad : 0.85f;
    shrinkLoad = 0.4f * maxLoad < minLoad ? 0.4f * maxLoad : minLoad;
    expectedCount = expected;
    uint32_t buckets = 8;
    while (buckets<kMaxBuckets&& float(expected)> float(buckets) * maxLoad) buckets *= 2;
    uint8_t* fresh = static_cast<uint8_t*>(malloc(size_t(buckets) * Policy::entrySize));
    if (!fresh) return;
    Policy::initEmpty(fresh, buckets);
    entries = fresh;
    bucketCount = buckets;
  }

  template <class Match>
  uint32_t findSlotByHash(uint32_t hash, Match match) const {
    if (bucketCount == 0) return 0;
    const uint32_t mask = bucketCount - 1;
    uint32_t slot = hash & mask;
    for (int32_t k = 0; k < probeLimit; ++k, slot = (slot + 1) & mask) {
      const uint8_t* e = entry(slot);
      if (Policy::isEmpty(e)) break;
      if (match(e)) return slot;
    }
    return bucketCount;
  }

  // Finds the key (when checkDuplicates) or places a new entry written by fill(entry). Answers the slot and
  // whether the entry was added; the bucket count when the table is full and cannot grow.
  template <class Match, class Fill>
  uint32_t insertByHash(uint32_t hash, Match match, bool checkDuplicates, Fill fill, bool* added) {
    if (added) *added = false;
    for (;;) {
      if (bucketCount == 0 || float(count) / float(bucketCount) > growLoad) {
        if (bucketCount < kMaxBuckets) rehash(bucketCount ? bucketCount * 2 : 8);
      }
      if (count >= bucketCount) return bucketCount;
      const uint32_t mask = bucketCount - 1;
      const uint32_t home = hash & mask;
      if (checkDuplicates) {
        const uint32_t found = findSlotByHash(hash, match);
        if (found != bucketCount) return found;
      }
      uint32_t d = distanceToEmpty(home);
      bool restart = false;
      while (d >= uint32_t(probeLimit)) {
        const uint32_t freed = displace((home + d) & mask);
        if (freed != kNoSlot) {
          d = (freed - home) & mask;
          continue;
        }
        if (probeLimit > 31 && float(count) / float(bucketCount) >= 0.5f && bucketCount < kMaxBuckets &&
            rehash(bucketCount * 2)) {
          restart = true;
          break;
        }
        probeLimit += 4;
      }
      if (restart) continue;
      const uint32_t slot = (home + d) & mask;
      fill(entry(slot));
      ++count;
      if (added) *added = true;
      return slot;
    }
  }

  // Empties an occupied slot whose contents the caller has released, closes the gap and shrinks when the
  // table has become sparse.
  void eraseSlot(uint32_t slot) {
    const uint32_t mask = bucketCount - 1;
    Policy::markEmpty(entry(slot));
    uint32_t gap = slot;
    for (bool moved = true; moved;) {
      moved = false;
      for (uint32_t k = 1; k < uint32_t(probeLimit); ++k) {
        const uint32_t b = (gap + k) & mask;
        if (Policy::isEmpty(entry(b))) break;
        const uint32_t home = Policy::entryHash(entry(b)) & mask;
        // The entry may fill the gap when its home lies at or before the gap.
        if (((b - home) & mask) >= k) {
          moveEntry(gap, b);
          gap = b;
          moved = true;
          break;
        }
      }
    }
    --count;
    shrinkIfSparse();
  }

  // Halves the table when its load fell below the shrink load and half the buckets still hold the expected
  // count; never below the creation minimum of 8 buckets.
  void shrinkIfSparse() {
    if (float(count) / float(bucketCount) < shrinkLoad && bucketCount > 8 &&
        float(bucketCount / 2) * growLoad >= float(expectedCount)) {
      rehash(bucketCount / 2);
    }
  }

  // Re-places every entry into a new array of n buckets; false (table unchanged) when it cannot be allocated.
  bool rehash(uint32_t n) {
    uint8_t* fresh = static_cast<uint8_t*>(malloc(size_t(n) * Policy::entrySize));
    if (!fresh) return false;
    Policy::initEmpty(fresh, n);
    uint8_t* old = entries;
    const uint32_t oldBuckets = bucketCount;
    entries = fresh;
    bucketCount = n;
    probeLimit = 4;
    const uint32_t mask = n - 1;
    for (uint32_t i = 0; i < oldBuckets; ++i) {
      const uint8_t* e = old + size_t(i) * Policy::entrySize;
      if (Policy::isEmpty(e)) continue;
      const uint32_t home = Policy::entryHash(e) & mask;
      uint32_t d = distanceToEmpty(home);
      while (d >= uint32_t(probeLimit)) {
        const uint32_t freed = displace((home + d) & mask);
        if (freed != kNoSlot) {
          d = (freed - home) & mask;
        } else {
          probeLimit += 4;
        }
      }
      memcpy(entry((home + d) & mask), e, Policy::entrySize);
    }
    free(old);
    return true;
  }

  // Hands the whole table over; tables that move (arrays of per-thread maps) use it.
  void swapTable(HopscotchTable& other) noexcept {
    std::swap(entries, other.entries);
    std::swap(bucketCount, other.bucketCount);
    std::swap(count, other.count);
    std::swap(probeLimit, other.probeLimit);
    std::swap(shrinkLoad, other.shrinkLoad);
    std::swap(growLoad, other.growLoad);
    std::swap(expectedCount, other.expectedCount);
  }

  uint8_t* entries = nullptr;
  uint32_t bucketCount = 0;
  uint32_t count = 0;
  int32_t probeLimit = 4;
  // A table used without init gets the SDK's usual loads; with a grow load of 0 every insert would double it.
  float shrinkLoad = 0.25f;
  float growLoad = 0.8f;
  uint32_t expectedCount = 0;

 private:
  uint32_t occupiedFrom(uint32_t slot) const {
    while (slot < bucketCount && Policy::isEmpty(entry(slot))) ++slot;
    return slot < bucketCount ? slot : bucketCount;
  }

  uint32_t distanceToEmpty(uint32_t home) const {
    const uint32_t mask = bucketCount - 1;
    uint32_t d = 0;
    while (!Policy::isEmpty(entry((home + d) & mask))) ++d;
    return d;
  }

  void moveEntry(uint32_t to, uint32_t from) {
    memcpy(entry(to), entry(from), Policy::entrySize);
    Policy::markEmpty(entry(from));
  }

  // Moves into the free slot f the farthest of the probeLimit entries before it that stays within reach of
  // its home; answers the slot it freed, or kNoSlot. The caller guarantees that those entries are occupied.
  uint32_t displace(uint32_t f) {
    const uint32_t mask = bucketCount - 1;
    const uint32_t reach = uint32_t(probeLimit);
    for (uint32_t j = reach; j > 0; --j) {
      const uint32_t s = (f - j) & mask;
      const uint32_t home = Policy::entryHash(entry(s)) & mask;
      const uint32_t distance = (f - home) & mask;
      if (distance != 0 && distance < reach) {
        moveEntry(f, s);
        return s;
      }
    }
    return kNoSlot;
  }
};

template <class K, class Hash>
struct SetPolicy {
  static constexpr size_t entrySize = sizeof(K) + 1;
  static void initEmpty(uint8_t* e, uint32_t n) {
    memset(e, 0, size_t(n) * entrySize);
    for (uint32_t i = 0; i < n; ++i) e[size_t(i) * entrySize + sizeof(K)] = 1;
  }
  static bool isEmpty(const uint8_t* e) { return e[sizeof(K)] == 1; }
  static void markEmpty(uint8_t* e) { e[sizeof(K)] = 1; }
  static uint32_t entryHash(const uint8_t* e) {
    return Packed<K>::visit(e, [](const K& key) { return Hash()(key); });
  }
};

template <class V>
struct StringMapPolicy {
  static constexpr size_t keyOffset = 0;
  static constexpr size_t hashOffset = sizeof(char*);
  static constexpr size_t valueOffset = sizeof(char*) + sizeof(uint32_t);
  static constexpr size_t entrySize = valueOffset + sizeof(V);
  static void initEmpty(uint8_t* e, uint32_t n) { memset(e, 0, size_t(n) * entrySize); }
  static const char* key(const uint8_t* e) {
    const char* k;
    memcpy(&k, e + keyOffset, sizeof(k));
    return k;
  }
  static bool isEmpty(const uint8_t* e) { return key(e) == nullptr; }
  static void markEmpty(uint8_t* e) { memset(e + keyOffset, 0, sizeof(char*)); }
  static uint32_t entryHash(const uint8_t* e) {
    uint32_t h;
    memcpy(&h, e + hashOffset, sizeof(h));
    return h;
  }
};

template <class K, class V, class Hash>
struct MapPolicy {
  static constexpr size_t valueOffset = sizeof(K);
  static constexpr size_t flagOffset = sizeof(K) + sizeof(V);
  static constexpr size_t entrySize = flagOffset + 1;
  static void initEmpty(uint8_t* e, uint32_t n) {
    memset(e, 0, size_t(n) * entrySize);
    for (uint32_t i = 0; i < n; ++i) e[size_t(i) * entrySize + flagOffset] = 1;
  }
  static bool isEmpty(const uint8_t* e) { return e[flagOffset] == 1; }
  static void markEmpty(uint8_t* e) { e[flagOffset] = 1; }
  static uint32_t entryHash(const uint8_t* e) {
    return Packed<K>::visit(e, [](const K& key) { return Hash()(key); });
  }
};

}  // namespace HashDetail

// A set of fixed-size keys (integers, pointers or records of them) or of CharString keys (the writer's name
// set: hashed by charStringHash, compared by text). Entry: the key's bytes and one byte that is 1 while the
// entry is empty. A reference-counted key is shared on insert and released on erase and destruction.
template <class K, class Hash = DefaultHash<K>, class Compare = DefaultKeyCompare<K>>
class HashSet : public HashDetail::HopscotchTable<HashDetail::SetPolicy<K, Hash>> {
  using Base = HashDetail::HopscotchTable<HashDetail::SetPolicy<K, Hash>>;

 public:
  HashSet() = default;
  HashSet(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }
  ~HashSet() { releaseKeys(); }

  // Empty set for `expected` keys: probe limit 4, grow load min(maxLoad, 0.85), shrink load
  // min(0.4 * maxLoad, minLoad), bucket count the smallest power of two from 8 with expected <= buckets *
  // maxLoad. Keys held before are released.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    releaseKeys();
    this->initTable(expected, maxLoad, minLoad);
  }

  // The slot of the key, or the bucket count when it is absent.
  uint32_t findSlot(const K& key) const {
    return this->findSlotByHash(Hash()(key), [&](const uint8_t* e) { return matches(e, key); });
  }
  bool contains(const K& key) const { return findSlot(key) != this->bucketCount; }

  // The slot of the key, present or just added (`added` tells which); skipping the presence check is for
  // callers that know the key is absent. The bucket count when the set is full and cannot grow.
  uint32_t insert(const K& key, bool checkDuplicates = true, bool* added = nullptr) {
    return this->insertByHash(
        Hash()(key), [&](const uint8_t* e) { return matches(e, key); }, checkDuplicates,
        [&](uint8_t* e) {
          HashDetail::Packed<K>::construct(e, key);
          e[sizeof(K)] = 0;
        },
        added);
  }

  // Whether the key was present; the stored key is released.
  bool erase(const K& key) {
    const uint32_t slot = findSlot(key);
    if (slot == this->bucketCount) return false;
    eraseSlot(slot);
    return true;
  }

  // Erases the key of an occupied slot (as findSlot or insert gave it); other slots are ignored.
  void eraseSlot(uint32_t slot) {
    if (slot >= this->bucketCount || this->isEmptySlot(slot)) return;
    HashDetail::Packed<K>::destroy(this->entry(slot));
    Base::eraseSlot(slot);
  }

  K getKey(uint32_t slot) const { return HashDetail::Packed<K>::get(this->entry(slot)); }

 private:
  static bool matches(const uint8_t* e, const K& key) {
    return HashDetail::Packed<K>::visit(e, [&](const K& stored) { return Compare()(stored, key); });
  }

  void releaseKeys() {
    if constexpr (!std::is_trivially_destructible_v<K>) {
      for (uint32_t slot : this->slots()) HashDetail::Packed<K>::destroy(this->entry(slot));
    }
  }
};

// A map from fixed-size keys (integers, pointers or records of them) to values. Entry: the key's bytes, the
// value's bytes and one byte that is 1 while the entry is empty. Values are copied in on insert and released
// on erase and destruction; they are read and written through copies, since an entry keeps them unaligned.
//
// Slots are the map's positions: findSlot and insert answer them, getValue and setValue use them, and a slot
// stays valid until the next insert or erase (either may move entries).
template <class K, class V, class Hash = DefaultHash<K>, class Compare = DefaultKeyCompare<K>>
class HashMap : public HashDetail::HopscotchTable<HashDetail::MapPolicy<K, V, Hash>> {
  static_assert(std::is_trivially_copyable_v<K>, "map keys are stored as their bytes");
  using Policy = HashDetail::MapPolicy<K, V, Hash>;
  using Base = HashDetail::HopscotchTable<Policy>;

 public:
  struct InsertResult {
    HashMap* map;
    uint32_t slot;
  };

  HashMap() = default;
  HashMap(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }
  // A copy holds the same entries in the same slots; it is empty (no buckets) when memory ran out.
  HashMap(const HashMap& other) { copyFrom(other); }
  HashMap(HashMap&& other) noexcept { this->swapTable(other); }
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      HashMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  HashMap& operator=(HashMap&& other) noexcept {
    if (this != &other) {
      releaseTable();
      this->swapTable(other);
    }
    return *this;
  }
  ~HashMap() { releaseEntries(); }

  // Empty map for `expected` keys, with the same rules as HashSet::init; entries held before are released.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    releaseEntries();
    this->initTable(expected, maxLoad, minLoad);
  }

  // The slot of the key, or the bucket count when it is absent (always so in a map that holds nothing yet).
  uint32_t findSlot(const K& key) const {
    return this->findSlotByHash(Hash()(key), [&](const uint8_t* e) { return matches(e, key); });
  }
  uint32_t find(const K& key) const { return findSlot(key); }
  bool contains(const K& key) const { return findSlot(key) != this->bucketCount; }

  // The key's slot: an existing key keeps its slot and its value, a new key is stored with the value. The
  // slot is the bucket count when the map is full and cannot grow.
  InsertResult insert(const K& key, const V& value) {
    const uint32_t slot = this->insertByHash(
        Hash()(key), [&](const uint8_t* e) { return matches(e, key); }, true,
        [&](uint8_t* e) {
          memcpy(e, &key, sizeof(K));
          HashDetail::Packed<V>::construct(e + Policy::valueOffset, value);
          e[Policy::flagOffset] = 0;
        },
        nullptr);
    return {this, slot};
  }

  // Whether the key was present; its value is released.
  bool erase(const K& key) {
    const uint32_t slot = findSlot(key);
    if (slot == this->bucketCount) return false;
    eraseSlot(slot);
    return true;
  }

  // Erases the entry of an occupied slot (as findSlot or insert gave it); other slots are ignored.
  void eraseSlot(uint32_t slot) {
    if (slot >= this->bucketCount || Policy::isEmpty(this->entry(slot))) return;
    HashDetail::Packed<V>::destroy(this->entry(slot) + Policy::valueOffset);
    Base::eraseSlot(slot);
  }

  // Re-places every entry into n buckets. Refused (false, map unchanged) unless n is a power of two that
  // holds every entry, or when the new array cannot be allocated.
  bool rehash(uint32_t n) {
    if (n == 0 || (n & (n - 1)) != 0 || n < this->count) return false;
    return Base::rehash(n);
  }

  // Releases every entry and keeps the buckets, the loads and the expected count: a map filled again and
  // again (once per simulation step) neither shrinks nor grows on the way, nor allocates its table anew.
  void clear() {
    releaseEntries();
    if (this->bucketCount != 0) Policy::initEmpty(this->entries, this->bucketCount);
    this->count = 0;
    this->probeLimit = 4;
  }

  K getKey(uint32_t slot) const { return HashDetail::Packed<K>::get(this->entry(slot)); }
  V getValue(uint32_t slot) const {
    return HashDetail::Packed<V>::get(this->entry(slot) + Policy::valueOffset);
  }
  void setValue(uint32_t slot, const V& value) {
    HashDetail::Packed<V>::assign(this->entry(slot) + Policy::valueOffset, value);
  }

 private:
  static bool matches(const uint8_t* e, const K& key) {
    return HashDetail::Packed<K>::visit(e, [&](const K& stored) { return Compare()(stored, key); });
  }

  void releaseEntries() {
    if constexpr (!std::is_trivially_destructible_v<V>) {
      for (uint32_t i = 0; i < this->bucketCount; ++i) {
        uint8_t* e = this->entry(i);
        if (!Policy::isEmpty(e)) HashDetail::Packed<V>::destroy(e + Policy::valueOffset);
      }
    }
  }

  // Leaves no buckets; the loads stay.
  void releaseTable() {
    releaseEntries();
    free(this->entries);
    this->entries = nullptr;
    this->bucketCount = 0;
    this->count = 0;
    this->probeLimit = 4;
  }

  void copyFrom(const HashMap& other) {
    this->shrinkLoad = other.shrinkLoad;
    this->growLoad = other.growLoad;
    this->expectedCount = other.expectedCount;
    if (other.bucketCount == 0) return;
    const size_t bytes = size_t(other.bucketCount) * Policy::entrySize;
    uint8_t* fresh = static_cast<uint8_t*>(malloc(bytes));
    if (!fresh) return;
    if constexpr (std::is_trivially_copyable_v<V>) {
      memcpy(fresh, other.entries, bytes);
    } else {
      Policy::initEmpty(fresh, other.bucketCount);
      for (uint32_t i = 0; i < other.bucketCount; ++i) {
        const uint8_t* from = other.entry(i);
        if (Policy::isEmpty(from)) continue;
        uint8_t* to = fresh + size_t(i) * Policy::entrySize;
        memcpy(to, from, sizeof(K));
        HashDetail::Packed<V>::construct(to + Policy::valueOffset, getValueOf(from));
        to[Policy::flagOffset] = 0;
      }
    }
    this->entries = fresh;
    this->bucketCount = other.bucketCount;
    this->count = other.count;
    this->probeLimit = other.probeLimit;
  }

  static V getValueOf(const uint8_t* e) { return HashDetail::Packed<V>::get(e + Policy::valueOffset); }
};

// Who owns the texts of a string-keyed table's keys.
enum class StringKeys {
  // insert copies the text into a buffer of the table's own; erase and destruction free it.
  kCopied,
  // the table stores the caller's pointer (the name indexes of a parsed program and of a scene: the text
  // belongs to the object that is filed under it and must outlive its entry); erase only clears it.
  kCallerOwned,
};

// A map from C-string keys to values. Entry: the key pointer (null while empty), the key's lookup3 hash and
// the value. Keys are compared by the stored hash, then by text (case-sensitive). Values are copied in on
// insert and released on erase and destruction.
template <class V, StringKeys Keys = StringKeys::kCopied>
class StringHashMap : public HashDetail::HopscotchTable<HashDetail::StringMapPolicy<V>> {
  using Policy = HashDetail::StringMapPolicy<V>;
  using Base = HashDetail::HopscotchTable<Policy>;

 public:
  struct InsertResult {
    StringHashMap* map;
    uint32_t slot;
  };

  StringHashMap() = default;
  StringHashMap(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }
  ~StringHashMap() { releaseEntries(); }

  // Empty map for `expected` keys, with the same rules as HashSet::init; entries held before are released.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    releaseEntries();
    this->initTable(expected, maxLoad, minLoad);
  }

  // The slot of the key, or the bucket count when it is absent (a null key is absent).
  uint32_t findSlot(const char* key) const {
    if (!key) return this->bucketCount;
    const size_t length = strlen(key);
    const uint32_t hash = lookup3Hash(key, length);
    return this->findSlotByHash(hash, [&](const uint8_t* e) { return matches(e, key, hash); });
  }
  uint32_t find(const char* key) const { return findSlot(key); }

  // The key's slot: an existing key keeps its value; a new key is entered (its text copied, or the caller's
  // pointer kept) with the value. The slot is the bucket count when the key is null or memory ran out.
  InsertResult insert(const char* key, const V& value) {
    if (!key) return {this, this->bucketCount};
    const size_t length = strlen(key);
    const uint32_t hash = lookup3Hash(key, length);
    const uint32_t found =
        this->findSlotByHash(hash, [&](const uint8_t* e) { return matches(e, key, hash); });
    if (found != this->bucketCount) return {this, found};
    const char* stored = key;
    if constexpr (Keys == StringKeys::kCopied) {
      char* copy = static_cast<char*>(malloc(length + 1));
      if (!copy) return {this, this->bucketCount};
      memcpy(copy, key, length + 1);
      stored = copy;
    }
    const uint32_t slot = this->insertByHash(
        hash, [](const uint8_t*) { return false; }, false,
        [&](uint8_t* e) {
          memcpy(e + Policy::keyOffset, &stored, sizeof(stored));
          memcpy(e + Policy::hashOffset, &hash, sizeof(hash));
          HashDetail::Packed<V>::construct(e + Policy::valueOffset, value);
        },
        nullptr);
    if (slot == this->bucketCount) releaseKey(stored);
    return {this, slot};
  }
  // The key entered with an empty (value-initialised) value, or found.
  InsertResult insert(const char* key) { return insert(key, V()); }

  // Whether the key was present; its value is released, and its text when the map copied it.
  bool erase(const char* key) {
    const uint32_t slot = findSlot(key);
    if (slot == this->bucketCount) return false;
    eraseSlot(slot);
    return true;
  }

  // Erases the entry of an occupied slot (as findSlot or insert gave it); other slots are ignored.
  void eraseSlot(uint32_t slot) {
    if (slot >= this->bucketCount || this->isEmptySlot(slot)) return;
    releaseEntry(this->entry(slot));
    Base::eraseSlot(slot);
  }

  const char* getKey(uint32_t slot) const { return Policy::key(this->entry(slot)); }
  uint32_t getHash(uint32_t slot) const { return Policy::entryHash(this->entry(slot)); }
  V getValue(uint32_t slot) const {
    return HashDetail::Packed<V>::get(this->entry(slot) + Policy::valueOffset);
  }
  void setValue(uint32_t slot, const V& value) {
    HashDetail::Packed<V>::assign(this->entry(slot) + Policy::valueOffset, value);
  }

 private:
  static bool matches(const uint8_t* e, const char* key, uint32_t hash) {
    return Policy::entryHash(e) == hash && strcmp(Policy::key(e), key) == 0;
  }

  static void releaseKey(const char* key) {
    if constexpr (Keys == StringKeys::kCopied) free(const_cast<char*>(key));
  }

  static void releaseEntry(uint8_t* e) {
    releaseKey(Policy::key(e));
    HashDetail::Packed<V>::destroy(e + Policy::valueOffset);
  }

  void releaseEntries() {
    for (uint32_t i = 0; i < this->bucketCount; ++i) {
      uint8_t* e = this->entry(i);
      if (!Policy::isEmpty(e)) {
        releaseEntry(e);
        Policy::markEmpty(e);
      }
    }
  }
};

// How an object set reads the key of a stored object: its type name and its instance name as C texts (null
// for a missing name). The default asks the object's getType and getName.
template <class Node>
struct ObjectKeyOf {
  static const char* typeName(const Node* node) { return node->getType(); }
  static const char* instanceName(const Node* node) { return node->getName(); }
};

template <class Node, class KeyOf = ObjectKeyOf<Node>>
struct ObjectKeyHash {
  uint32_t operator()(Node* const& node) const {
    return objectKeyHash(KeyOf::typeName(node), KeyOf::instanceName(node));
  }
};

template <class Node, class KeyOf = ObjectKeyOf<Node>>
struct ObjectKeyEquals {
  bool operator()(Node* const& a, Node* const& b) const {
    return objectKeyEquals(KeyOf::typeName(a), KeyOf::instanceName(a), KeyOf::typeName(b),
                           KeyOf::instanceName(b));
  }
};

// A parsed program's set of objects by (type name, instance name). Entry: the object pointer and the empty
// flag; the key hash is recomputed from the stored object whenever a step needs its home slot. Inserting an
// object whose type and name are there already leaves the set unchanged and answers that entry's slot.
template <class Node, class KeyOf = ObjectKeyOf<Node>>
class ObjectSet : public HashSet<Node*, ObjectKeyHash<Node, KeyOf>, ObjectKeyEquals<Node, KeyOf>> {
  using Base = HashSet<Node*, ObjectKeyHash<Node, KeyOf>, ObjectKeyEquals<Node, KeyOf>>;

 public:
  ObjectSet() = default;
  ObjectSet(uint32_t expected, float maxLoad, float minLoad) : Base(expected, maxLoad, minLoad) {}

  using Base::findSlot;
  // The slot of the object with this type and name, or the bucket count.
  uint32_t findSlot(const char* typeName, const char* instanceName) const {
    return this->findSlotByHash(objectKeyHash(typeName, instanceName), [&](const uint8_t* e) {
      Node* stored = HashDetail::Packed<Node*>::get(e);
      return objectKeyEquals(KeyOf::typeName(stored), KeyOf::instanceName(stored), typeName, instanceName);
    });
  }
  // The object with this type and name, or null.
  Node* find(const char* typeName, const char* instanceName) const {
    const uint32_t slot = findSlot(typeName, instanceName);
    return slot == this->bucketCount ? nullptr : this->getKey(slot);
  }

  // Erases this very object; another object with the same type and name (one that was renamed onto a key
  // already taken stays out of the set) is left alone. Whether it was there.
  bool erase(Node* node) {
    const uint32_t slot = findSlot(node);
    if (slot == this->bucketCount || this->getKey(slot) != node) return false;
    this->eraseSlot(slot);
    return true;
  }
};

}  // namespace LmUtils
