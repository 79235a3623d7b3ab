// The product layer's growable array.
//
// KyxArray<T, Index, ZeroAlloc, Relocatable> owns one block of elements:
// - Index is the type of counts and indices (int, int64_t, uint64_t);
// - ZeroAlloc = 1 takes storage from a zero-filling allocation, so plain elements of a fresh block read as 0;
// - Relocatable = 1 moves elements to a new block by one memory copy; 0 is for elements that own memory
//   through pointers into themselves or must hand ownership over explicitly (allocator pools, hash maps):
//   they are move-constructed into the new block and the old ones destroyed.
//
// Allocation never throws. To hold n elements an array whose capacity is below n allocates n + extra,
// where extra is 0 with the exact flag and otherwise max(8, n / divisor). A growth that cannot allocate
// empties the array (count and capacity 0) and the operation answers false (null for the element-returning
// append). The block never shrinks except on destruction, freeMem or failure.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/Log.h"

namespace KYXUtils {

template <class T, class Index, int Relocatable>
class KyxArrayBase {
  static_assert(std::is_integral_v<Index>, "the index type is an integer");

 public:
  KyxArrayBase() = default;
  // Destroys the elements and frees the block.
  virtual ~KyxArrayBase() { freeMem(); }
  // Ordering hook of arrays that sort: whether a belongs after b. Plain arrays have no order.
  virtual bool compare(const T& /*a*/, const T& /*b*/) const { return false; }

  T& operator[](Index i) { return data[i]; }
  const T& operator[](Index i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + count; }
  const T* begin() const { return data; }
  const T* end() const { return data + count; }

  // Destroys the elements and frees the block, leaving a usable empty array.
  void freeMem() {
    destroyElements(0, count);
    free(data);
    data = nullptr;
    count = 0;
    capacity = 0;
  }

  T* data = nullptr;
  Index count = 0;
  Index capacity = 0;
  Index divisor = 4;

 protected:
  static constexpr Index kMaxIndex = std::numeric_limits<Index>::max();

  KyxArrayBase(const KyxArrayBase&) = delete;
  KyxArrayBase& operator=(const KyxArrayBase&) = delete;

  void destroyElements(Index from, Index to) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (Index i = from; i < to; ++i) data[i].~T();
    }
  }

  // Whether p points at a live element: such a value must be copied before the block moves or shifts.
  bool holds(const T* p) const {
    std::less<const T*> before;
    return data && !before(p, data) && before(p, data + count);
  }

  // Moves the live elements into a new block; the old one is freed by the caller.
  void relocate(T* to) {
    if constexpr (Relocatable != 0 || std::is_trivially_copyable_v<T>) {
      if (count > 0)
        memcpy(static_cast<void*>(to), static_cast<const void*>(data), size_t(count) * sizeof(T));
    } else {
      for (Index i = 0; i < count; ++i) {
        new (to + i) T(std::move(data[i]));
        data[i].~T();
      }
    }
  }
};

template <class T, class Index = int, int ZeroAlloc = 0, int Relocatable = 1>
class KyxArray : public KyxArrayBase<T, Index, Relocatable> {
  using Base = KyxArrayBase<T, Index, Relocatable>;
  using Base::kMaxIndex;

 public:
  using Base::capacity;
  using Base::count;
  using Base::data;
  using Base::divisor;

  KyxArray() = default;

  KyxArray(const T& a, const T& b, const T& c, const T& d, const T& e) {
    append(a);
    append(b);
    append(c);
    append(d);
    append(e);
  }

  // The copy is sized exactly to the source's count and keeps its own divisor; it is empty when the
  // storage cannot be allocated.
  KyxArray(const KyxArray& other) { copyFrom(other); }

  KyxArray(KyxArray&& other) noexcept { take(other); }

  KyxArray& operator=(const KyxArray& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }

  // Frees this array's block and takes the other's block, count and capacity; the other is left empty.
  KyxArray& operator=(KyxArray&& other) noexcept {
    if (this != &other) {
      this->freeMem();
      take(other);
    }
    return *this;
  }

  // Sets the count. Shrinking destroys the elements beyond newsz and keeps the capacity. Growing beyond the
  // capacity reallocates by the growth rule; new elements are copies of *fill when given, else default-
  // constructed (plain types keep what the storage holds: zero with ZeroAlloc). A negative size is refused
  // and logged; the array is unchanged then.
  bool setSize(Index newsz, const T* fill = nullptr, bool exact = false) {
    if constexpr (std::is_signed_v<Index>) {
      if (newsz < 0) {
        logMessage(2, "KyxArray setSize() with a negative newsz!\n");
        return false;
      }
    }
    if (newsz < count) {
      this->destroyElements(newsz, count);
      count = newsz;
      return true;
    }
    if (newsz == count) return true;
    if (newsz > capacity) {
      if (fill && this->holds(fill)) {
        const T keep(*fill);
        return setSize(newsz, &keep, exact);
      }
      Index n = newsz;
      if (!reserve(n, exact)) return false;
    }
    T* p = data + count;
    T* const stop = data + newsz;
    if (fill) {
      for (; p != stop; ++p) new (p) T(*fill);
    } else if constexpr (!std::is_trivially_default_constructible_v<T>) {
      for (; p != stop; ++p) new (p) T;
    }
    count = newsz;
    return true;
  }

  // Makes room for n + extra elements (extra 0 when exact). Nothing happens when the capacity already
  // reaches that. On failure the array is emptied, n is set to 0 and the answer is false.
  bool reserve(Index& n, bool exact = false) {
    Index target = n;
    if (!exact) {
      Index extra = divisor > 0 ? n / divisor : 0;
      if (extra < 8) extra = 8;
      target = n > kMaxIndex - extra ? kMaxIndex : n + extra;
    }
    if (capacity >= target) return true;
    T* block = nullptr;
    if (size_t(target) <= std::numeric_limits<size_t>::max() / sizeof(T)) {
      const size_t bytes = size_t(target) * sizeof(T);
      block = static_cast<T*>(ZeroAlloc ? callocNoThrow(bytes) : allocNoThrow(bytes));
    }
    if (!block) {
      this->freeMem();
      n = 0;
      return false;
    }
    this->relocate(block);
    free(data);
    data = block;
    capacity = target;
    return true;
  }
  bool reserve(Index&& n, bool exact = false) {
    Index m = n;
    return reserve(m, exact);
  }

  // Adds a copy of value at the end (the value may be an element of this array).
  bool append(const T& value) {
    if (count == capacity && this->holds(&value)) {
      const T keep(value);
      return append(keep);
    }
    if (!roomForOneMore()) return false;
    new (data + count) T(value);
    ++count;
    return true;
  }

  // Adds one element at the end and answers it, for the caller to fill at once; null when the array cannot
  // grow. Plain types are left as the storage holds them, class types are default-constructed.
  T* append() {
    if (!roomForOneMore()) return nullptr;
    T* p = data + count;
    new (p) T;
    ++count;
    return p;
  }

  // Inserts a copy of value before the element at index (index = count appends). False for an index outside
  // 0 .. count or when the array cannot grow.
  bool insert(Index index, const T& value) {
    if constexpr (std::is_signed_v<Index>) {
      if (index < 0) return false;
    }
    if (index > count) return false;
    if (this->holds(&value)) {
      const T keep(value);
      return insert(index, keep);
    }
    if (!roomForOneMore()) return false;
    if constexpr (Relocatable != 0 || std::is_trivially_copyable_v<T>) {
      T* at = data + index;
      memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), size_t(count - index) * sizeof(T));
      new (at) T(value);
      ++count;
    } else {
      new (data + count) T;
      ++count;
      for (Index i = count - 1; i > index; --i) data[i] = std::move(data[i - 1]);
      data[index] = value;
    }
    return true;
  }

 private:
  // Makes sure one more element fits. An array at the largest count its Index can hold is refused like a
  // negative size.
  bool roomForOneMore() {
    if (count == kMaxIndex) {
      logMessage(2, "KyxArray setSize() with a negative newsz!\n");
      return false;
    }
    if (count < capacity) return true;
    Index n = count + 1;
    return reserve(n, false);
  }

  void copyFrom(const KyxArray& other) {
    if (!setSize(0) || !setSize(other.count, nullptr, true)) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (count > 0)
        memcpy(static_cast<void*>(data), static_cast<const void*>(other.data), size_t(count) * sizeof(T));
    } else {
      for (Index i = 0; i < count; ++i) data[i] = other.data[i];
    }
  }

  void take(KyxArray& other) {
    data = other.data;
    count = other.count;
    capacity = other.capacity;
    other.data = nullptr;
    other.count = 0;
    other.capacity = 0;
  }

 public:
  // Sorts n elements from start (n 0: to the end) by the compare hook (a belongs after b): up to 6 elements by
  // exchanging every pair out of order, more by sorting both halves and merging them through `scratch` (room
  // for n elements; made for the call when null), the left one first where neither belongs after the other.
  // Elements move as bytes, as in every relocation of the array. Nothing happens when no scratch can be had.
  void sort(Index start = 0, Index n = 0, T* scratch = nullptr) {
    static_assert(Relocatable == 1, "sorting moves elements as bytes");
    if (n == 0) n = count - start;
    if constexpr (std::is_signed_v<Index>) {
      if (start < 0) return;
    }
    if (n <= 1 || start + n > count) return;
    T* const first = data + start;
    if (n <= 6) {
      alignas(T) unsigned char held[sizeof(T)];
      for (Index i = 0; i + 1 < n; ++i)
        for (Index j = i + 1; j < n; ++j) {
          if (!this->compare(first[i], first[j])) continue;
          memcpy(held, static_cast<void*>(first + i), sizeof(T));
          memcpy(static_cast<void*>(first + i), static_cast<const void*>(first + j), sizeof(T));
          memcpy(static_cast<void*>(first + j), held, sizeof(T));
        }
      return;
    }
    T* own = nullptr;
    if (scratch == nullptr) {
      if (size_t(n) > std::numeric_limits<size_t>::max() / sizeof(T)) return;
      own = static_cast<T*>(allocNoThrow(sizeof(T) * size_t(n)));
      if (own == nullptr) return;
      scratch = own;
    }
    const Index half = n / 2;
    sort(start, half, scratch);
    sort(start + half, n - half, scratch);
    Index left = 0, right = half, out = 0;
    while (left < half && right < n) {
      const Index from = this->compare(first[left], first[right]) ? right++ : left++;
      memcpy(static_cast<void*>(scratch + out++), static_cast<const void*>(first + from), sizeof(T));
    }
    if (left < half) memcpy(static_cast<void*>(scratch + out), static_cast<const void*>(first + left), sizeof(T) * size_t(half - left));
    out += half - left;
    if (right < n) memcpy(static_cast<void*>(scratch + out), static_cast<const void*>(first + right), sizeof(T) * size_t(n - right));
    memcpy(static_cast<void*>(first), static_cast<const void*>(scratch), sizeof(T) * size_t(n));
    free(own);
  }
};

// An array that sort puts in ascending order: an element belongs after any smaller one.
template <class T, class Index = int, int ZeroAlloc = 0>
class KyxArrayAscending : public KyxArray<T, Index, ZeroAlloc, 1> {
 public:
  bool compare(const T& a, const T& b) const override { return b < a; }
};

}  // namespace KYXUtils
