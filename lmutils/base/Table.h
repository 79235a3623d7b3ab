// Growable array of the renderer SDK with a fixed growth step (or doubling when the step is not positive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace LmUtils {

template <typename T, int stepSize = 100>
class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { freeMem(); }

  // Sets the number of elements in use. Shrinking frees nothing; growing past the capacity reallocates
  // (exactly to n with exact, else by the step) and moves the elements over. Answers false, leaving the
  // table as it was, for a negative n or when the new slots cannot be allocated.
  bool setCount(int n, bool exact);

  // Makes room for n elements without changing the count.
  bool reserve(int n, bool exact) {
    const int kept = count;
    if (!setCount(n > kept ? n : kept, exact)) return false;
    count = kept;
    return true;
  }

  void freeMem() {
    delete[] data;
    data = nullptr;
    count = 0;
    capacity = 0;
  }

  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }

  int32_t count = 0;
  int32_t step = stepSize;
  int32_t capacity = 0;
  T* data = nullptr;
};

template <typename T, int stepSize>
bool Table<T, stepSize>::setCount(int n, bool exact) {
  if (n < 0) return false;
  if (n <= capacity) {
    count = n;
    return true;
  }
  int64_t newCapacity;
  if (exact) {
    newCapacity = n;
  } else if (step > 0) {
    newCapacity = static_cast<int64_t>(n) + step - n % step;
  } else if (capacity <= 0) {
    newCapacity = n;
  } else {
    newCapacity = capacity;
    while (newCapacity < n) newCapacity *= 2;
  }
  if (newCapacity > INT32_MAX) newCapacity = n;
  T* slots = new (std::nothrow) T[static_cast<size_t>(newCapacity)];
  if (slots == nullptr) return false;
  for (int i = 0; i < count; ++i) slots[i] = std::move(data[i]);
  delete[] data;
  data = slots;
  capacity = static_cast<int32_t>(newCapacity);
  count = n;
  return true;
}

}  // namespace LmUtils
