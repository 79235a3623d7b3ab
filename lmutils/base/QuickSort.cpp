#include "lmutils/base/QuickSort.h"

#include <utility>

namespace LmUtils {

namespace {

// Ranges of at most this many elements (last - first below it) are finished by selection sort.
constexpr int kSmallRange = 10;

void selectionSort(ValueKeyPair* pairs, int first, int last) {
  for (int i = first; i < last; ++i) {
    int smallest = i;
    for (int j = i + 1; j <= last; ++j)
      if (pairs[j].key < pairs[smallest].key) smallest = j;
    if (smallest != i) std::swap(pairs[i], pairs[smallest]);
  }
}

}  // namespace

void quickSortByKey(ValueKeyPair* pairs, int first, int last) {
  if (pairs == nullptr) return;
  while (last - first >= kSmallRange) {
    std::swap(pairs[(first + last) / 2], pairs[last]);
    const double pivot = pairs[last].key;
    int i = first;
    int j = last - 1;
    for (;;) {
      while (pairs[i].key < pivot) ++i;  // stops at the pivot itself at the latest
      while (j > i && pairs[j].key > pivot) --j;
      if (i >= j) break;
      std::swap(pairs[i], pairs[j]);
      ++i;
      --j;
    }
    std::swap(pairs[i], pairs[last]);
    // The smaller side recursively keeps the stack depth logarithmic; the larger side loops.
    if (i - first < last - i) {
      quickSortByKey(pairs, first, i - 1);
      first = i + 1;
    } else {
      quickSortByKey(pairs, i + 1, last);
      last = i - 1;
    }
  }
  selectionSort(pairs, first, last);
}

}  // namespace LmUtils
