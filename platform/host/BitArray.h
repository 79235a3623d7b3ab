// The host's array of bits: a size, and each bit set or clear. Reads and writes past the size answer false
// and change nothing.
#pragma once

#include <vector>

class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }
  int GetSize() const { return int(bits.size()); }
  // Grows with clear bits, or drops the bits past n; a negative size is taken as 0.
  void SetSize(int n) { bits.resize(n > 0 ? size_t(n) : 0, false); }
  void Set(int i) { assign(i, true); }
  void Clear(int i) { assign(i, false); }
  void Set(int i, int on) { assign(i, on != 0); }
  void SetAll() { bits.assign(bits.size(), true); }
  void ClearAll() { bits.assign(bits.size(), false); }
  bool operator[](int i) const { return i >= 0 && i < GetSize() && bits[size_t(i)]; }
  int NumberSet() const {
    int n = 0;
    for (bool b : bits) n += b ? 1 : 0;
    return n;
  }

 private:
  void assign(int i, bool on) {
    if (i >= 0 && i < GetSize()) bits[size_t(i)] = on;
  }
  std::vector<bool> bits;
};
