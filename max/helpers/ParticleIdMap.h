// A map from 32-bit particle ids to particle indices, by open addressing with neighbourhoods (hopscotch): a
// key lies within `neighbourhood` buckets of its home bucket, so a look-up probes no further. Buckets hold a
// key, a value and an empty mark; the capacity is a power of two, at least 8, kept at or under the maximum
// load, and the home of a key is Bob Jenkins' lookup3 hashword of the key (initial value 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ParticleIdMap {
 public:
  static constexpr float kMaxLoad = 0.85f;

  // Room for the expected count at the maximum load (10 keys: 16 buckets).
  explicit ParticleIdMap(int expected = 10);

  // The value of the key, made (0) when absent; null only when memory runs out.
  int32_t* insert(int32_t key);
  // The key's value, or null.
  const int32_t* find(int32_t key) const;
  // Empty again at the first capacity.
  void clear();
  int count() const { return keys; }
  int capacity() const { return int(buckets.size()); }
  int neighbourhoodSize() const { return neighbourhood; }

  // lookup3's hashword of one word.
  static uint32_t hashWord(uint32_t key, uint32_t initial);

 private:
  struct Bucket {
    int32_t key = 0;
    int32_t value = 0;
    uint8_t empty = 1;
  };
  size_t home(int32_t key) const { return hashWord(uint32_t(key), 0) & (buckets.size() - 1); }
  // Places a key known to be absent; null when the table must grow first.
  Bucket* place(int32_t key);
  bool rehash(size_t newCapacity);

  std::vector<Bucket> buckets;
  int keys = 0;
  int neighbourhood = 4;
  size_t firstCapacity = 16;
};
