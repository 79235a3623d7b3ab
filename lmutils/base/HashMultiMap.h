// Multimaps of the renderer SDK: the open-addressing tables of HashMap.h with several values per key.
//
// A key's first value lives in its entry, together with the head of a chain of further values; the further
// values live in records taken from a pool of blocks of 1000 records (a SequenceST) and the chain holds them
// newest first, so the values of a key are visited as: first value, then the others newest first. Freed
// records go on a free list and are reused before the pool grows. The table's load counts distinct keys;
// getCount counts values.
//
// A value is named by a Position {slot, record}: record null is the entry's own value. find, insert and
// next answer positions; getValue and erase(Position) use them. Any insert or erase ends the validity of the
// positions taken before it.
//
// A pool block that cannot be allocated throws ExceptionMsg "[SequenceDetail::Block] Could not allocate
// memory"; the map is then left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/SequenceST.h"

namespace LmUtils {

namespace HashDetail {

constexpr size_t kMultiMapBlockSize = 1000;

// A chain record of the pool: `Size` packed bytes laid out by the multimap (the value and the next record,
// and for caller-owned string keys the key pointer too), padded to whole words.
template <size_t Size>
struct ChainRecord {
  alignas(8) uint8_t bytes[(Size + 7) / 8 * 8];
};

// The chain logic shared by the multimaps. The Layout gives, besides the HopscotchTable policy:
//   recordOffset: where the entry's own record (its first value and the chain head) starts in the entry;
//   recordSize, valueOffset, nextOffset: the packed record {value, next} or {key, next, value};
//   static void firstRecordChanged(uint8_t* entry): called after another record moved into the entry;
//   static void releaseKey(uint8_t* entry): called when the key leaves the table.
template <class Layout, class V, class Allocator>
class MultiMapCore : public HopscotchTable<Layout> {
  using Base = HopscotchTable<Layout>;
  using Record = ChainRecord<Layout::recordSize>;

 public:
  struct Position {
    uint32_t slot;
    uint8_t* record;  // null: the entry's own value
  };

  MultiMapCore() = default;
  ~MultiMapCore() { releaseAll(); }

  // Distinct keys.
  uint32_t getKeyCount() const { return this->count; }
  // Stored values.
  uint32_t getCount() const { return valueCount; }
  // Memory of the record pool: record size x records + 32 per block.
  int64_t getPoolMemory() const { return pool.memoryInUse; }

  Position end() const { return {this->bucketCount, nullptr}; }
  bool isEnd(const Position& p) const { return p.slot >= this->bucketCount; }

  // The key's next value after p, or end.
  Position next(const Position& p) const {
    if (isEnd(p)) return end();
    uint8_t* chained = readNext(recordAt(p));
    return chained ? Position{p.slot, chained} : end();
  }

  V getValue(const Position& p) const { return Packed<V>::get(recordAt(p) + Layout::valueOffset); }
  // Number of values of the key at this slot.
  uint32_t valueCountAt(uint32_t slot) const {
    uint32_t n = 0;
    for (Position p{slot, nullptr}; !isEnd(p); p = next(p)) ++n;
    return n;
  }

  // Erases one value. A chained value's record takes its successor's contents (that record returns to the
  // pool), or is unlinked when it is the last; the entry's own value is replaced by the first chained value,
  // whose record returns to the pool; a key's only value takes the key with it. The shrink test (on distinct
  // keys) runs in the last two cases. Positions that do not name a value are ignored.
  void erase(const Position& p) {
    if (isEnd(p) || this->isEmptySlot(p.slot)) return;
    uint8_t* e = this->entry(p.slot);
    uint8_t* own = e + Layout::recordOffset;
    if (p.record) {
      Packed<V>::destroy(p.record + Layout::valueOffset);
      if (uint8_t* successor = readNext(p.record)) {
        memcpy(p.record, successor, Layout::recordSize);
        giveRecord(successor);
      } else {
        uint8_t* before = own;
        while (readNext(before) != p.record) before = readNext(before);
        writeNext(before, nullptr);
        giveRecord(p.record);
      }
      --valueCount;
      return;
    }
    Packed<V>::destroy(own + Layout::valueOffset);
    --valueCount;
    if (uint8_t* first = readNext(own)) {
      memcpy(own, first, Layout::recordSize);
      Layout::firstRecordChanged(e);
      giveRecord(first);
      this->shrinkIfSparse();
      return;
    }
    Layout::releaseKey(e);
    Base::eraseSlot(p.slot);
  }

  // Erases the key at an occupied slot with all its values.
  void eraseKeyAt(uint32_t slot) {
    if (slot >= this->bucketCount || this->isEmptySlot(slot)) return;
    uint8_t* e = this->entry(slot);
    valueCount -= releaseValues(e);
    Layout::releaseKey(e);
    Base::eraseSlot(slot);
  }

 protected:
  uint8_t* recordAt(const Position& p) const {
    return p.record ? p.record : this->entry(p.slot) + Layout::recordOffset;
  }
  static uint8_t* readNext(const uint8_t* record) {
    uint8_t* next;
    memcpy(&next, record + Layout::nextOffset, sizeof(next));
    return next;
  }
  static void writeNext(uint8_t* record, uint8_t* next) {
    memcpy(record + Layout::nextOffset, &next, sizeof(next));
  }

  // A record for a further value, taken before anything changes: throws when a block cannot be allocated.
  uint8_t* takeRecord() {
    if (freeRecords) {
      uint8_t* record = freeRecords;
      freeRecords = readNext(record);
      return record;
    }
    return pool.newElements(1)->bytes;
  }
  void giveRecord(uint8_t* record) {
    writeNext(record, freeRecords);
    freeRecords = record;
  }

  // Puts a taken record, whose value (and key) the caller has written, at the head of the slot's chain.
  void linkRecord(uint32_t slot, uint8_t* record) {
    uint8_t* own = this->entry(slot) + Layout::recordOffset;
    writeNext(record, readNext(own));
    writeNext(own, record);
    ++valueCount;
  }

  // Finds the key by (hash, match) or enters it through fill. A present key gets the value in a new chain
  // record: the record is taken first, so a failed block leaves the map as it was; then the load test of an
  // insert runs as it would for a new key.
  template <class Match, class Fill, class FillRecord>
  Position insertValue(uint32_t hash, Match match, Fill fill, FillRecord fillRecord) {
    uint32_t slot = this->findSlotByHash(hash, match);
    if (slot != this->bucketCount) {
      uint8_t* record = takeRecord();
      fillRecord(record);
      if (float(this->count) / float(this->bucketCount) > this->growLoad &&
          this->bucketCount < Base::kMaxBuckets && this->rehash(this->bucketCount * 2)) {
        slot = this->findSlotByHash(hash, match);
      }
      linkRecord(slot, record);
      return {slot, record};
    }
    slot = this->insertByHash(hash, match, false, fill, nullptr);
    if (slot == this->bucketCount) return end();
    ++valueCount;
    return {slot, nullptr};
  }

  void releaseAll() {
    for (uint32_t slot : this->slots()) {
      uint8_t* e = this->entry(slot);
      releaseValues(e);
      Layout::releaseKey(e);
      Layout::markEmpty(e);
    }
    valueCount = 0;
  }

  uint32_t valueCount = 0;

 private:
  // Releases the values of an entry and returns its chain records to the pool; answers how many values.
  uint32_t releaseValues(uint8_t* e) {
    uint8_t* own = e + Layout::recordOffset;
    Packed<V>::destroy(own + Layout::valueOffset);
    uint32_t n = 1;
    uint8_t* record = readNext(own);
    writeNext(own, nullptr);
    while (record) {
      uint8_t* following = readNext(record);
      Packed<V>::destroy(record + Layout::valueOffset);
      giveRecord(record);
      record = following;
      ++n;
    }
    return n;
  }

  SequenceST<Record, int(kMultiMapBlockSize), 0, Allocator> pool;
  uint8_t* freeRecords = nullptr;
};

// Entry {key (K), first value (V), chain head (8), empty flag (1)}; records {value, next}.
template <class K, class V, class Hash>
struct MultiMapPolicy {
  static constexpr size_t recordOffset = sizeof(K);
  static constexpr size_t valueOffset = 0;
  static constexpr size_t nextOffset = sizeof(V);
  static constexpr size_t recordSize = sizeof(V) + sizeof(void*);
  static constexpr size_t flagOffset = recordOffset + recordSize;
  static constexpr size_t entrySize = flagOffset + 1;
  // Every chain cleared, every flag set.
  static void initEmpty(uint8_t* e, uint32_t n) {
    memset(e, 0, size_t(n) * entrySize);
    for (uint32_t i = 0; i < n; ++i) e[size_t(i) * entrySize + flagOffset] = 1;
  }
  static bool isEmpty(const uint8_t* e) { return e[flagOffset] == 1; }
  // A slot that an entry leaves keeps no chain.
  static void markEmpty(uint8_t* e) {
    memset(e + recordOffset + nextOffset, 0, sizeof(void*));
    e[flagOffset] = 1;
  }
  static uint32_t entryHash(const uint8_t* e) {
    return Packed<K>::visit(e, [](const K& key) { return Hash()(key); });
  }
  static void firstRecordChanged(uint8_t*) {}
  static void releaseKey(uint8_t*) {}
};

// Entry {key pointer (8, null while empty), stored hash (4), first record}. With copied keys the records are
// {value, next} and the entry's key is the table's copy; with caller-owned keys they are {key pointer, next,
// value}: every value keeps the pointer it was entered with, and the entry names the key by its first
// value's pointer, so the key's text needs to live only as long as some value of it.
template <class V, StringKeys Keys>
struct StringMultiMapPolicy {
  static constexpr bool kCallerKeys = Keys == StringKeys::kCallerOwned;
  static constexpr size_t keyOffset = 0;
  static constexpr size_t hashOffset = sizeof(char*);
  static constexpr size_t recordOffset = hashOffset + sizeof(uint32_t);
  static constexpr size_t recordKeyOffset = 0;  // caller-owned keys only
  static constexpr size_t nextOffset = kCallerKeys ? sizeof(char*) : sizeof(V);
  static constexpr size_t valueOffset = kCallerKeys ? 2 * sizeof(void*) : 0;
  static constexpr size_t recordSize = sizeof(V) + (kCallerKeys ? 2 * sizeof(void*) : sizeof(void*));
  static constexpr size_t entrySize = recordOffset + recordSize;

  static void initEmpty(uint8_t* e, uint32_t n) { memset(e, 0, size_t(n) * entrySize); }
  static const char* key(const uint8_t* e) {
    const char* k;
    memcpy(&k, e + keyOffset, sizeof(k));
    return k;
  }
  static bool isEmpty(const uint8_t* e) { return key(e) == nullptr; }
  static void markEmpty(uint8_t* e) {
    memset(e + keyOffset, 0, sizeof(char*));
    memset(e + recordOffset + nextOffset, 0, sizeof(void*));
  }
  static uint32_t entryHash(const uint8_t* e) {
    uint32_t h;
    memcpy(&h, e + hashOffset, sizeof(h));
    return h;
  }
  static void firstRecordChanged(uint8_t* e) {
    if constexpr (kCallerKeys) memcpy(e + keyOffset, e + recordOffset + recordKeyOffset, sizeof(char*));
  }
  static void releaseKey(uint8_t* e) {
    if constexpr (!kCallerKeys) free(const_cast<char*>(key(e)));
  }
};

}  // namespace HashDetail

// A multimap from fixed-size keys (integers, pointers or records of them) to values: the scene's indexes
// and a parse's reference index. Entry (25 bytes for 8-byte keys and values): key, first value, chain head,
// empty flag.
template <class K, class V, class Hash = DefaultHash<K>, class Compare = DefaultKeyCompare<K>,
          class Allocator = DefaultAllocator<uint8_t, IntCounter>>
class HashMultiMap : public HashDetail::MultiMapCore<HashDetail::MultiMapPolicy<K, V, Hash>, V, Allocator> {
  static_assert(std::is_trivially_copyable_v<K>, "multimap keys are stored as their bytes");
  using Policy = HashDetail::MultiMapPolicy<K, V, Hash>;
  using Core = HashDetail::MultiMapCore<Policy, V, Allocator>;

 public:
  using Position = typename Core::Position;

  HashMultiMap() = default;
  HashMultiMap(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }

  // Empty map for `expected` distinct keys, with the rules of HashSet::init; values held before are released.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    this->releaseAll();
    this->initTable(expected, maxLoad, minLoad);
  }

  // The key's first value, or end.
  Position find(const K& key) const {
    const uint32_t slot =
        this->findSlotByHash(Hash()(key), [&](const uint8_t* e) { return matches(e, key); });
    return {slot, nullptr};
  }

  // Adds the value to the key: a new key holds it in its entry; a present key gets it at the head of its
  // chain. Answers the value's position (end when the table is full and cannot grow).
  Position insert(const K& key, const V& value) {
    return this->insertValue(
        Hash()(key), [&](const uint8_t* e) { return matches(e, key); },
        [&](uint8_t* e) {
          memcpy(e, &key, sizeof(K));
          HashDetail::Packed<V>::construct(e + Policy::recordOffset + Policy::valueOffset, value);
          this->writeNext(e + Policy::recordOffset, nullptr);
          e[Policy::flagOffset] = 0;
        },
        [&](uint8_t* record) { HashDetail::Packed<V>::construct(record + Policy::valueOffset, value); });
  }

  using Core::erase;
  // Erases the key with all its values; whether it was present.
  bool erase(const K& key) {
    const Position p = find(key);
    if (this->isEnd(p)) return false;
    this->eraseKeyAt(p.slot);
    return true;
  }

  K getKey(const Position& p) const { return HashDetail::Packed<K>::get(this->entry(p.slot)); }

 private:
  static bool matches(const uint8_t* e, const K& key) {
    return HashDetail::Packed<K>::visit(e, [&](const K& stored) { return Compare()(stored, key); });
  }
};

// A multimap from C-string keys to values: the registry's name map (copied keys, 28-byte entries for 8-byte
// values) and the bitmap cache (caller-owned keys, 36-byte entries). Keys are hashed with lookup3Hash and
// compared by the stored hash, then by text.
template <class V, StringKeys Keys = StringKeys::kCopied,
          class Allocator = DefaultAllocator<uint8_t, IntCounter>>
class StringHashMultiMap
    : public HashDetail::MultiMapCore<HashDetail::StringMultiMapPolicy<V, Keys>, V, Allocator> {
  using Policy = HashDetail::StringMultiMapPolicy<V, Keys>;
  using Core = HashDetail::MultiMapCore<Policy, V, Allocator>;

 public:
  using Position = typename Core::Position;

  StringHashMultiMap() = default;
  StringHashMultiMap(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }

  // Empty map for `expected` distinct keys, with the rules of HashSet::init; values held before are released.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    this->releaseAll();
    this->initTable(expected, maxLoad, minLoad);
  }

  // The key's first value, or end (a null key is absent).
  Position find(const char* key) const {
    if (!key) return this->end();
    const uint32_t hash = lookup3Hash(key, strlen(key));
    return {this->findSlotByHash(hash, [&](const uint8_t* e) { return matches(e, key, hash); }), nullptr};
  }

  // Adds the value to the key, as HashMultiMap::insert. A new key's text is copied (copied keys) or its
  // pointer kept; with caller-owned keys every value keeps the pointer it was given. End for a null key or
  // when memory ran out.
  Position insert(const char* key, const V& value) {
    if (!key) return this->end();
    const size_t length = strlen(key);
    const uint32_t hash = lookup3Hash(key, length);
    auto match = [&](const uint8_t* e) { return matches(e, key, hash); };
    const char* stored = key;
    if constexpr (!Policy::kCallerKeys) {
      // Copied only for a new key, and before the table changes, so that a failed copy changes nothing.
      if (this->findSlotByHash(hash, match) == this->bucketCount) {
        char* copy = static_cast<char*>(malloc(length + 1));
        if (!copy) return this->end();
        memcpy(copy, key, length + 1);
        stored = copy;
      }
    }
    const Position p = this->insertValue(
        hash, match,
        [&](uint8_t* e) {
          memcpy(e + Policy::keyOffset, &stored, sizeof(stored));
          memcpy(e + Policy::hashOffset, &hash, sizeof(hash));
          uint8_t* own = e + Policy::recordOffset;
          if constexpr (Policy::kCallerKeys) memcpy(own + Policy::recordKeyOffset, &stored, sizeof(stored));
          HashDetail::Packed<V>::construct(own + Policy::valueOffset, value);
          this->writeNext(own, nullptr);
        },
        [&](uint8_t* record) {
          if constexpr (Policy::kCallerKeys) memcpy(record + Policy::recordKeyOffset, &key, sizeof(key));
          HashDetail::Packed<V>::construct(record + Policy::valueOffset, value);
        });
    if constexpr (!Policy::kCallerKeys) {
      if (stored != key && this->isEnd(p)) free(const_cast<char*>(stored));
    }
    return p;
  }

  using Core::erase;
  // Erases the key with all its values; whether it was present.
  bool erase(const char* key) {
    const Position p = find(key);
    if (this->isEnd(p)) return false;
    this->eraseKeyAt(p.slot);
    return true;
  }

  // The key text of the entry (with caller-owned keys: the pointer of its first value).
  const char* getKey(const Position& p) const { return Policy::key(this->entry(p.slot)); }
  // With caller-owned keys, the pointer that this value was entered with; else the entry's key.
  const char* getValueKey(const Position& p) const {
    if constexpr (Policy::kCallerKeys) {
      const char* k;
      memcpy(&k, this->recordAt(p) + Policy::recordKeyOffset, sizeof(k));
      return k;
    } else {
      return getKey(p);
    }
  }

 private:
  static bool matches(const uint8_t* e, const char* key, uint32_t hash) {
    return Policy::entryHash(e) == hash && strcmp(Policy::key(e), key) == 0;
  }
};

}  // namespace LmUtils
