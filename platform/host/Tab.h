// The host's table of plain elements: a count, an array and checked indexing. Elements are copied as values
// and never constructed or destroyed one by one, so Tab holds only trivially copyable types, as on the host.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/host/MaxException.h"

template <class T>
class Tab {
  static_assert(std::is_trivially_copyable_v<T>, "Tab holds plain elements only");

 public:
  int Count() const { return static_cast<int>(items.size()); }
  bool empty() const { return items.empty(); }
  void ZeroCount() { items.clear(); }
  // Grows with zeroed elements (the host's uninitialised elements are made deterministic here).
  void SetCount(int n) {
    if (n < 0) n = 0;
    size_t old = items.size();
    items.resize(static_cast<size_t>(n));
    if (items.size() > old)
      std::memset(static_cast<void*>(items.data() + old), 0, (items.size() - old) * sizeof(T));
  }
  void Resize(int n) {
    if (n > 0) items.reserve(static_cast<size_t>(n));
  }
  void Shrink() { items.shrink_to_fit(); }
  T* Addr(int i) { return &(*this)[i]; }
  // Appends num elements and returns the index of the first; allocExtra only reserves room.
  int Append(int num, const T* el, int allocExtra = 0) {
    int at = Count();
    if (num <= 0 || !el) return at;
    items.reserve(items.size() + static_cast<size_t>(num) +
                  static_cast<size_t>(allocExtra > 0 ? allocExtra : 0));
    items.insert(items.end(), el, el + num);
    return at;
  }
  // Inserts num elements before index at (0..Count()); answers at or -1 for a position outside the table.
  int Insert(int at, int num, const T* el) {
    if (at < 0 || at > Count()) return -1;
    if (num <= 0 || !el) return at;
    items.insert(items.begin() + at, el, el + num);
    return at;
  }
  // Deletes num elements from start; answers the count left. Positions outside the table delete nothing.
  int Delete(int start, int num) {
    if (start < 0 || start >= Count() || num <= 0) return Count();
    if (num > Count() - start) num = Count() - start;
    items.erase(items.begin() + start, items.begin() + start + num);
    return Count();
  }
  void Init() { items.clear(); }
  T& operator[](int i) {
    check(i);
    return items[static_cast<size_t>(i)];
  }
  const T& operator[](int i) const {
    check(i);
    return items[static_cast<size_t>(i)];
  }
  T* begin() { return items.data(); }
  T* end() { return items.data() + items.size(); }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + items.size(); }

 private:
  void check(int i) const {
    if (i < 0 || i >= Count()) throw MAXException(kInvalidIndexMessage, kInvalidIndexCode);
  }
  std::vector<T> items;
};
