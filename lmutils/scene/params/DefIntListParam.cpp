/*
 * Reads and writes single ints of the list by index and hands out a view of the whole array.
 */
#include "lmutils/scene/params/DefIntListParam.h"

namespace LmUtils {

int DefIntListParam::getInt(int index, double) {
  return index >= 0 && index < values.count ? values[index] : 0;
}

PtrArray<int> DefIntListParam::getIntList(double) {
  PtrArray<int> view;
  view.data = values.data;
  view.count = values.count;
  return view;
}

// With three elements, index 7 stores the value at index 3; a negative index appends too.
void DefIntListParam::setInt(int v, int index, double) {
  if (index >= 0 && index < values.count) {
    values[index] = v;
    return;
  }
  if (values.setCount(values.count + 1, false)) values[values.count - 1] = v;
}

}  // namespace LmUtils
