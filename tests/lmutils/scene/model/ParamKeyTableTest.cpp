/*
 * Checks the key table behind animated parameters by inserting timed values of one kind and
 * reading them back at, between and beyond their keys. Each test first gives its table a kind with
 * reset, since insert and the typed lookups work on records of that kind. The helpers timesOf and
 * numbersOf copy the table out in index order, so expectations cover order as well as content.
 * Numbers, colours and equally long lists blend between keys, while strings and lists of unequal
 * length are taken whole. Storage is checked too: growth, which calls keep the block, and how long
 * a list key holds its elements.
 */
#include "lmutils/scene/model/ParamKeyTable.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ParamValueDoubles.h"

using namespace LmUtils;
using ParamValueDoubles::makeList;
using ParamValueDoubles::text;

namespace {

int countedFrees = 0;
// Does the real release as well as counting it, so a list that uses it leaks nothing. The counter
// is shared by the whole file, and a test must zero it first.
void countingFree(void* p) {
  ++countedFrees;
  free(p);
}

// A float list whose buffer and header are freed through countingFree.
PtrArray<float> countedList(const std::vector<float>& elements) {
  PtrArray<float> list = makeList(elements);
  // The cast relies on makeList having built the list with a heap owner. The function is swapped
  // before the list is shared, so whichever reference goes last frees through the counter.
  static_cast<PtrArrayHeapOwner*>(list.owner)->freeFn = countingFree;
  return list;
}

std::vector<double> timesOf(const ParamKeyTable& table) {
  std::vector<double> times;
  for (int i = 0; i < table.count; ++i) times.push_back(table.timeAt(i));
  return times;
}

std::vector<double> numbersOf(const ParamKeyTable& table) {
  std::vector<double> values;
  for (int i = 0; i < table.count; ++i) values.push_back(table.records<double>()[i].value);
  return values;
}

// The tolerance is one-sided. Inserting at 0.9999995 takes over the key at 1.0 and moves its time,
// but inserting at 1.0000005 adds a second key.
TEST(ParamKeyTable, InsertKeepsKeysSortedAndReplacesWithinTheSameTime) {
  struct Case {
    const char* what;
    std::vector<double> times;  // inserted in this order, values 1, 2, 3, ...
    std::vector<double> expectedTimes;
    std::vector<double> expectedValues;
  };
  const Case cases[] = {
      {"out of order", {2.0, 1.0, 3.0}, {1.0, 2.0, 3.0}, {2.0, 1.0, 3.0}},
      {"just before replaces", {1.0, 0.9999995}, {0.9999995}, {2.0}},
      {"just after adds", {1.0, 1.0000005}, {1.0, 1.0000005}, {1.0, 2.0}},
      {"the same time replaces", {1.0, 2.0, 1.0}, {1.0, 2.0}, {3.0, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamKeyTable table;
    table.reset(keyNumber);
    // Values follow insertion order, not time: for 2.0, 1.0, 3.0 the key at 1.0 holds 2. The
    // expected values therefore show which insertion won after a replacement.
    for (size_t i = 0; i < c.times.size(); ++i) table.insert(double(i + 1), c.times[i]);
    EXPECT_EQ(timesOf(table), c.expectedTimes);
    EXPECT_EQ(numbersOf(table), c.expectedValues);
  }
}

TEST(ParamKeyTable, GrowsByTwoRecordsEverySecondInsertion) {
  ParamKeyTable table;
  table.reset(keyNumber);
  // Keys one and two fit in the first two records, the third raises the capacity to 4 and the
  // fifth to 6.
  const int expected[] = {2, 2, 4, 4, 6};
  for (int i = 0; i < 5; ++i) {
    // The times differ on each pass because a repeated time would replace a key and never fill the
    // table.
    table.insert(1.0, double(i));
    EXPECT_EQ(table.capacity, expected[i]) << "after " << i + 1 << " keys";
  }
}

TEST(ParamKeyTable, EraseUpToRemovesKeysAtOrBeforeTheTime) {
  struct Case {
    double time;
    std::vector<double> expected;
  };
  // The bound is inclusive: 2.0 removes the keys at 1.0 and 2.0, and 3.0 empties the table. A time
  // before the first key removes nothing.
  const Case cases[] = {{2.0, {3.0}}, {0.5, {1.0, 2.0, 3.0}}, {3.0, {}}, {9.0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ParamKeyTable table;
    table.reset(keyString);
    for (double t : {1.0, 2.0, 3.0}) table.insert(CharString("k"), t);
    // Erasing has to work inside the existing block, even when no key is left, so address and
    // capacity are noted beforehand.
    void* storage = table.keys;
    const int capacity = table.capacity;
    table.eraseUpTo(c.time);
    EXPECT_EQ(timesOf(table), c.expected);
    EXPECT_EQ(table.kind, keyString);
    EXPECT_EQ(table.keys, storage);
    EXPECT_EQ(table.capacity, capacity);
  }
}

TEST(ParamKeyTable, DropAllKeepsAHeaderOnlyBlockAndTheKind) {
  ParamKeyTable table;
  table.reset(keyNumber);
  table.insert(1.0, 0.0);
  table.dropAll();
  // The pointer stays non-null with room for no record, so a null test on keys does not tell
  // whether the table is empty; count does.
  EXPECT_NE(table.keys, nullptr);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.capacity, 0);
  EXPECT_EQ(table.kind, keyNumber);
  // No reset is needed here because the kind survived, but the insertion has to grow the block
  // from zero capacity. After clear the kind is gone as well.
  table.insert(5.0, 2.0);
  EXPECT_EQ(numbersOf(table), std::vector<double>{5.0});
  table.clear();
  EXPECT_EQ(table.keys, nullptr);
  EXPECT_EQ(table.kind, keyNone);
}

TEST(ParamKeyTable, NumbersInterpolateOrTakeTheNearerKeyAndHoldBeyondTheEnds) {
  ParamKeyTable table;
  table.reset(keyNumber);
  table.insert(10.0, 0.0);
  table.insert(20.0, 2.0);
  struct Case {
    double time;
    double interpolated;
    double nearest;
  };
  // Time 1.0 lies exactly half way, and the tie goes to the later key. At 0.999 the blend is 10 +
  // 0.4995 * 10 = 14.995, while the nearer key is still the first.
  const Case cases[] = {{1.0, 15.0, 20.0}, {0.999, 14.995, 10.0}, {-5.0, 10.0, 10.0}, {7.0, 20.0, 20.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_DOUBLE_EQ(table.numberAt(c.time), c.interpolated);
    EXPECT_EQ(table.nearestNumberAt(c.time), c.nearest);
  }
}

// A time that is no number (a logged change can carry one) takes the first key instead of reading before the table.
TEST(ParamKeyTable, ATimeThatIsNoNumberTakesTheFirstKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ParamKeyTable numbers;
  numbers.reset(keyNumber);
  numbers.insert(10.0, 0.0);
  numbers.insert(20.0, 2.0);
  numbers.insert(30.0, 4.0);
  // An ordered comparison with NaN is false whichever way round it is written, so range tests
  // alone do not catch such a time.
  EXPECT_EQ(numbers.numberAt(nan), 10.0);
  EXPECT_EQ(numbers.nearestNumberAt(nan), 10.0);
  ParamKeyTable strings;
  strings.reset(keyString);
  strings.insert(CharString("a"), 0.0);
  strings.insert(CharString("b"), 2.0);
  strings.insert(CharString("c"), 4.0);
  EXPECT_EQ(text(strings.stringAt(nan)), "a");
}

TEST(ParamKeyTable, StringsAreHeldFromTheirKeyOn) {
  ParamKeyTable table;
  table.reset(keyString);
  table.insert(CharString("a"), 0.0);
  table.insert(CharString("b"), 2.0);
  // At 1.9 the key at 2.0 is far nearer, yet the earlier text still holds. Before the first key
  // its text is used.
  EXPECT_EQ(text(table.stringAt(1.9)), "a");
  EXPECT_EQ(text(table.stringAt(2.0)), "b");
  EXPECT_EQ(text(table.stringAt(-1.0)), "a");
}

TEST(ParamKeyTable, ColoursBlendPerChannel) {
  ParamKeyTable table;
  table.reset(keyColor);
  table.insert(AColor{0.0f, 1.0f, 0.5f, 1.0f}, 0.0);
  table.insert(AColor{1.0f, 0.0f, 0.5f, 0.0f}, 4.0);
  // One quarter of the way from 0.0 to 4.0, so red rises to 0.25 and alpha falls to 0.75.
  const AColor c = table.colorAt(1.0);
  EXPECT_FLOAT_EQ(c.r, 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.75f);
  EXPECT_FLOAT_EQ(c.b, 0.5f);
  EXPECT_FLOAT_EQ(c.a, 0.75f);
}

TEST(ParamKeyTable, ListsOfDifferentLengthsArePickedWholeAndEqualOnesBlend) {
  ParamKeyTable table;
  table.reset(keyFloatList);
  table.insert(makeList<float>({1, 2, 3}), 1.0);
  table.insert(makeList<float>({9, 9, 9, 9}), 2.0);
  // Both start at values no pick should give, so a result left unwritten would show.
  int blending = -1;
  float fraction = -1.0f;
  EXPECT_EQ(table.pickList<float>(1.4, 0, &blending, &fraction).value.count, 3);
  EXPECT_EQ(blending, 0);
  // Half way between the keys the tie goes to the later list, as it does for numbers.
  EXPECT_EQ(table.pickList<float>(1.5, 0, &blending, &fraction).value.count, 4);
  EXPECT_EQ(blending, 0);

  ParamKeyTable equal;
  equal.reset(keyFloatList);
  equal.insert(makeList<float>({1, 2, 3}), 1.0);
  equal.insert(makeList<float>({11, 12, 13}), 2.0);
  // With equal lengths the pick returns the earlier list and leaves the mixing to the caller, who
  // gets blending 1 and the fraction (1.4 - 1.0) / 1.0 = 0.4.
  EXPECT_EQ(equal.pickList<float>(1.4, 0, &blending, &fraction).value.count, 3);
  EXPECT_EQ(blending, 1);
  EXPECT_FLOAT_EQ(fraction, 0.4f);
  const PtrArray<float> blended = equal.blendedList<float>(1.4, false);
  ASSERT_EQ(blended.count, 3);
  // 0.6 of the first list and 0.4 of the second.
  EXPECT_FLOAT_EQ(blended.data[0], 5.0f);
  EXPECT_FLOAT_EQ(blended.data[1], 6.0f);
  EXPECT_FLOAT_EQ(blended.data[2], 7.0f);
  // A stepped pick takes the nearer key.
  EXPECT_EQ(equal.pickList<float>(1.4, 1, &blending, &fraction).value.data[0], 1.0f);
  EXPECT_EQ(blending, 0);
}

TEST(ParamKeyTable, ElementLookupsFollowTheLongerListAndReadNothingPastIt) {
  struct Case {
    std::vector<float> earlier;
    std::vector<float> later;
    double time;
    int index;
    double expected;
  };
  const std::vector<float> five{10, 11, 12, 13, 14};
  const std::vector<float> two{20, 21};
  const std::vector<float> laterFive{30, 31, 32, 33, 34};
  // Exactly on a key only that key's list counts: index 2 at 10.0 gives 0 although the earlier
  // list has a third element. Between keys, an index past both lists is clamped to the last
  // element of the longer one instead.
  const Case cases[] = {
      {five, two, 5.0, 1, 16.0},       // both lists hold it: blended half way
      {five, two, 5.0, 3, 13.0},       // only the earlier list holds it
      {five, two, 5.0, 9, 14.0},       // past both: the earlier, longer list's last
      {two, laterFive, 5.0, 3, 33.0},  // only the later list holds it
      {two, laterFive, 5.0, 9, 34.0},  // past both: the later, longer list's last
      {five, five, 5.0, 9, 14.0},      // equal lengths: both last elements blended
      {five, two, 0.0, 7, 0.0},        // at the first key, past its list
      {five, two, 10.0, 2, 0.0},       // at the last key, past its list
      {five, two, -3.0, -4, 10.0},     // a negative index reads element 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.earlier.size() << "/" << c.later.size() << " t " << c.time << " i " << c.index);
    ParamKeyTable table;
    table.reset(keyFloatList);
    table.insert(makeList(c.earlier), 0.0);
    table.insert(makeList(c.later), 10.0);
    EXPECT_DOUBLE_EQ(table.numberElementAt(c.index, c.time), c.expected);
  }
}

TEST(ParamKeyTable, ValueListElementsConvertPerElement) {
  ParamKeyTable table;
  table.reset(keyValueList);
  table.insert(makeList<PropertyValue>({PropertyValue(1.0), PropertyValue(TracePoint{2, 4, 6})}), 0.0);
  table.insert(makeList<PropertyValue>({PropertyValue(3.0), PropertyValue(TracePoint{4, 8, 12})}), 2.0);
  // Each element blends by its own kind: the numbers 1 and 3 give 2 half way, and the points give
  // their midpoint 3, 6, 9.
  EXPECT_DOUBLE_EQ(table.numberElementAt(0, 1.0), 2.0);
  const Vector v = table.vectorElementAt(1, 1.0);
  EXPECT_FLOAT_EQ(v.x, 3.0f);
  EXPECT_FLOAT_EQ(v.y, 6.0f);
  EXPECT_FLOAT_EQ(v.z, 9.0f);
}

TEST(ParamKeyTable, AListKeyKeepsTheCallersListAliveUntilTheTableLetsGo) {
  countedFrees = 0;
  ParamKeyTable table;
  table.reset(keyFloatList);
  {
    // The inner scope ends the caller's reference before the count is checked, so only the table's
    // own reference can keep the elements alive.
    PtrArray<float> list = countedList({1, 2, 3});
    table.insert(list, 1.0);
  }
  EXPECT_EQ(countedFrees, 0);
  EXPECT_EQ(table.records<PtrArray<float>>()[0].value.data[2], 3.0f);
  table.clear();
  // The element buffer and its header.
  EXPECT_EQ(countedFrees, 2);
}

}  // namespace
