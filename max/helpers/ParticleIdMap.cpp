/*
 * Maps 32-bit particle ids to 32-bit values by hopscotch hashing: a key lies fewer than
 * neighbourhood buckets from its home bucket, so find looks at no more than that many. insert has
 * place find or free a bucket, and has rehash double the table when place gives up. An insert can
 * move entries, so a pointer from find or insert holds only until the next one.
 */
#include "max/helpers/ParticleIdMap.h"

#include <new>

#include "lmutils/base/Hash.h"

namespace {

constexpr int kFirstNeighbourhood = 4;
constexpr int kNeighbourhoodGrowth = 4;
// Past this neighbourhood a table at least half full grows instead.
constexpr int kLargestNeighbourhood = 31;

}  // namespace

uint32_t ParticleIdMap::hashWord(uint32_t key, uint32_t initial) {
  // lookup3's word hash of one word, which the byte hash equals over a key's four bytes in memory order.
  return LmUtils::lookup3Hash(&key, sizeof key, initial);
}

ParticleIdMap::ParticleIdMap(int expected) {
  size_t n = 8;
  while (double(expected) > double(n) * double(kMaxLoad)) n *= 2;
  firstCapacity = n;
  buckets.assign(n, Bucket());
}

void ParticleIdMap::clear() {
  buckets.assign(firstCapacity, Bucket());
  keys = 0;
  neighbourhood = kFirstNeighbourhood;
}

const int32_t* ParticleIdMap::find(int32_t key) const {
  const size_t mask = buckets.size() - 1, h = home(key);
  for (int d = 0; d < neighbourhood; ++d) {
    const Bucket& b = buckets[(h + size_t(d)) & mask];
    // place fills the first empty bucket after a key's home or moves it closer, so no gap lies
    // before a stored key and an empty bucket ends the search.
    if (b.empty) return nullptr;
    if (b.key == key) return &b.value;
  }
  return nullptr;
}

int32_t* ParticleIdMap::insert(int32_t key) {
  if (double(keys) / double(buckets.size()) > double(kMaxLoad) && !rehash(buckets.size() * 2)) return nullptr;
  if (const int32_t* found = find(key)) return const_cast<int32_t*>(found);
  for (;;) {
    if (Bucket* b = place(key)) return &b->value;
    if (!rehash(buckets.size() * 2)) return nullptr;
  }
}

// The key must not be in the table yet. With a neighbourhood of 4, home 10 and the first empty
// bucket at 16, the distance is 6: if the key in 13 has its home there, it may move to 16, 3 from
// home, and the new key takes 13.
ParticleIdMap::Bucket* ParticleIdMap::place(int32_t key) {
  const size_t cap = buckets.size(), mask = cap - 1, h = home(key);
  size_t distance = 0;
  while (distance < cap && !buckets[(h + distance) & mask].empty) ++distance;
  if (distance == cap) return nullptr;
  size_t empty = (h + distance) & mask;
  while (distance >= size_t(neighbourhood)) {
    bool moved = false;
    // The farthest key before the empty bucket that may move there and stay near its own home.
    for (size_t j = size_t(neighbourhood) - 1; j >= 1 && !moved; --j) {
      const size_t c = (empty - j) & mask;
      if (buckets[c].empty) continue;
      const size_t fromHome = (empty - home(buckets[c].key)) & mask;
      if (fromHome >= size_t(neighbourhood)) continue;
      buckets[empty] = buckets[c];
      buckets[c].empty = 1;
      empty = c;
      distance -= j;
      moved = true;
    }
    if (moved) continue;
    // In a table under half full the neighbourhood goes on growing instead, and the loop ends once
    // it exceeds the distance.
    if (neighbourhood > kLargestNeighbourhood && double(keys) / double(cap) >= 0.5) return nullptr;
    neighbourhood += kNeighbourhoodGrowth;
  }
  Bucket& b = buckets[empty];
  b.key = key;
  b.value = 0;
  b.empty = 0;
  ++keys;
  return &b;
}

bool ParticleIdMap::rehash(size_t newCapacity) {
  std::vector<Bucket> old;
  old.swap(buckets);
  const int oldKeys = keys, oldNeighbourhood = neighbourhood;
  for (size_t cap = newCapacity;; cap *= 2) {
    try {
      buckets.assign(cap, Bucket());
    } catch (const std::bad_alloc&) {
      // The old table goes back with its counts, so a failed growth loses no entry.
      buckets.swap(old);
      keys = oldKeys;
      neighbourhood = oldNeighbourhood;
      return false;
    }
    keys = 0;
    neighbourhood = kFirstNeighbourhood;
    bool placed = true;
    for (const Bucket& b : old) {
      if (b.empty) continue;
      Bucket* to = place(b.key);
      if (!to) {
        placed = false;
        break;
      }
      to->value = b.value;
    }
    if (placed) return true;
  }
}
