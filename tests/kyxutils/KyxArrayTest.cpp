/*
 * Exercises the growable array template KyxArray and its ascending variant by calling their
 * methods and then reading count, capacity and data directly. AllocProbe hooks the allocator, so a
 * test can count requests or make them fail, and Counted keeps a tally of live elements, so lost
 * or doubly destroyed ones show up as a wrong number. Both helpers keep their state in static
 * members: a new probe resets its own, while Counted::live depends on each test destroying its
 * arrays before the next one starts.
 */
#include "kyxutils/KyxArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxString.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

// Counts allocations through the product allocator and fails them while `failing` is set.
struct AllocProbe {
  // The hook is a plain function pointer with no context argument, so its state has to be static.
  static inline int calls = 0;
  static inline bool failing = false;
  static bool hook(size_t) {
    ++calls;
    // True makes the allocation fail. The request has been counted by then, so calls includes
    // refused ones.
    return failing;
  }
  AllocProbe() {
    calls = 0;
    failing = false;
    KYXUtils::setAllocFailureHook(&hook);
  }
  ~AllocProbe() { KYXUtils::setAllocFailureHook(nullptr); }
};

// Counts live instances so that tests see every element destroyed exactly once.
struct Counted {
  static inline int live = 0;
  // The -1 tells a constructed element from zeroed memory, which AppendReturningTheElement relies
  // on.
  Counted() : value(-1) { ++live; }
  Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  int value;
};

// An element that points at itself: it cannot be moved by a byte copy.
struct SelfLinked {
  SelfLinked() : self(this) {}
  explicit SelfLinked(int v) : self(this), value(v) {}
  // Each constructor sets self to the new object's own address, so self == this holds for
  // constructed elements. After a byte copy it would still name the old slot.
  SelfLinked(const SelfLinked& other) : self(this), value(other.value) {}
  SelfLinked(SelfLinked&& other) noexcept : self(this), value(other.value) { other.value = -1; }
  // Only the value is carried over. The target stays where it is, so its self must not change.
  SelfLinked& operator=(const SelfLinked& other) {
    value = other.value;
    return *this;
  }
  SelfLinked& operator=(SelfLinked&& other) noexcept {
    value = other.value;
    return *this;
  }
  SelfLinked* self;
  int value = 0;
};

template <class Array>
std::vector<int> valuesOf(const Array& a) {
  std::vector<int> v;
  for (const auto& e : a) v.push_back(int(e));
  return v;
}

}  // namespace

TEST(KyxArray, NewArrayIsEmpty) {
  KyxArray<int> a;
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.divisor, 4);
  EXPECT_FALSE(a.compare(1, 2));

  AllocProbe probe;
  EXPECT_TRUE(a.setSize(0));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(probe.calls, 0);
}

// The slack is the size divided by the divisor 4, but at least 8: 10 / 4 = 2 is raised to 8 and
// gives 18, while 100 / 4 = 25 gives 125. An exact request gets no slack.
TEST(KyxArray, GrowthAddsAQuarterAndAtLeastEight) {
  struct Case {
    int size;
    bool exact;
    int capacity;
  };
  for (const Case& c : {Case{1, false, 9}, Case{10, false, 18}, Case{100, false, 125},
                        Case{1000, false, 1250}, Case{1, true, 1}, Case{1000, true, 1000}}) {
    KyxArray<float> a;
    ASSERT_TRUE(a.setSize(c.size, nullptr, c.exact));
    EXPECT_EQ(a.count, c.size);
    EXPECT_EQ(a.capacity, c.capacity) << "size " << c.size << " exact " << c.exact;
  }
}

TEST(KyxArray, ShrinkingKeepsCapacityAndGrowingWithinItDoesNotAllocate) {
  KyxArray<int> a;
  const int fill = 7;
  ASSERT_TRUE(a.setSize(10, &fill));
  for (int i = 0; i < 10; ++i) a[i] = i;
  int* block = a.data;
  // Installed after the first allocation, so calls counts only what follows. Ten elements gave
  // capacity 18, so every size used below fits the block.
  AllocProbe probe;
  ASSERT_TRUE(a.setSize(3));
  EXPECT_EQ(a.capacity, 18);
  EXPECT_EQ(valuesOf(a), (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(a.setSize(18, &fill));
  EXPECT_EQ(a.data, block);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(a[2], 2);
  // Slot 3 held 3 before the shrink. Growing over it writes the fill value again instead of
  // bringing the old content back.
  EXPECT_EQ(a[3], 7);
  EXPECT_EQ(a[17], 7);
}

TEST(KyxArray, NegativeSizeIsRefusedAndLogged) {
  KyxTest::startTestLog();
  KyxArray<int> a(1, 2, 3, 4, 5);
  const int capacity = a.capacity;
  // A refused size leaves elements and capacity alone, unlike a failed allocation, which empties
  // the array.
  EXPECT_FALSE(a.setSize(-1));
  EXPECT_EQ(valuesOf(a), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a.capacity, capacity);
  EXPECT_NE(KyxTest::readLog().find("[ERROR] KyxArray setSize() with a negative newsz!\n"),
            std::string::npos);
}

TEST(KyxArray, ZeroAllocatingArraysGrowIntoZeros) {
  KyxArray<int64_t, int64_t, 1, 1> a;
  const int64_t fill = -1;
  ASSERT_TRUE(a.setSize(5, &fill));
  ASSERT_TRUE(a.setSize(40));  // a new block: the five values are copied, the rest is zero
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], -1);
  // Reads data directly because the check runs past count, up to capacity: the slack slots must be
  // zero too.
  for (int64_t i = 5; i < a.capacity; ++i) ASSERT_EQ(a.data[i], 0) << i;
}

TEST(KyxArray, FailedGrowthEmptiesTheArray) {
  AllocProbe probe;
  {
    KyxArray<Counted> a;
    // The exact size leaves no slack, so the tenth element below has to ask for memory.
    ASSERT_TRUE(a.setSize(9, nullptr, true));
    EXPECT_EQ(Counted::live, 9);
    probe.failing = true;

    EXPECT_FALSE(a.setSize(10));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(Counted::live, 0);

    EXPECT_FALSE(a.append(Counted(1)));
    EXPECT_EQ(a.append(), nullptr);
    EXPECT_FALSE(a.insert(0, Counted(2)));
    int n = 50;
    // The size is passed in a variable that also carries the answer: 50 goes in and 0 comes back
    // when nothing was reserved.
    EXPECT_FALSE(a.reserve(n, true));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Counted::live, 0);

    // A constructor cannot return failure, so a count of 0 is the sign that its elements were not
    // stored.
    KyxArray<Counted> source(Counted(1), Counted(2), Counted(3), Counted(4), Counted(5));
    EXPECT_EQ(source.count, 0);  // its own growth failed too
    probe.failing = false;
    ASSERT_TRUE(source.setSize(2));
    probe.failing = true;
    KyxArray<Counted> copy(source);
    EXPECT_EQ(copy.count, 0);
    EXPECT_EQ(copy.data, nullptr);
  }
  EXPECT_EQ(Counted::live, 0);

  // A size whose bytes cannot be counted fails the same way, without an allocation.
  probe.failing = false;
  KyxArray<double, uint64_t> huge;
  // The count is 2^62 - 1, and at 8 bytes each that makes 2^65 - 8 bytes, more than a 64-bit size
  // can express.
  EXPECT_FALSE(huge.setSize(~uint64_t(0) / 4, nullptr, true));
  EXPECT_EQ(huge.capacity, 0u);
}

TEST(KyxArray, InsertShiftsUp) {
  KyxArray<int> a(1, 2, 3, 4, 5);
  EXPECT_TRUE(a.insert(5, 6));  // at count: appends
  EXPECT_TRUE(a.insert(0, 0));
  EXPECT_TRUE(a.insert(3, 9));
  EXPECT_EQ(valuesOf(a), (std::vector<int>{0, 1, 2, 9, 3, 4, 5, 6}));
  // Valid positions run from 0 to count inclusive. Count is 8 here, so 9 is the first one refused.
  EXPECT_FALSE(a.insert(9, 1));
  EXPECT_FALSE(a.insert(-1, 1));
  EXPECT_EQ(a.count, 8);

  KyxArray<Counted> c;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.append(Counted(i)));
  // The first append gave capacity 9, so this insert shifts within the block. Five live instances
  // afterwards mean that the shift neither leaked an element nor destroyed one twice.
  ASSERT_TRUE(c.insert(1, Counted(10)));
  std::vector<int> values;
  for (const Counted& e : c) values.push_back(e.value);
  EXPECT_EQ(values, (std::vector<int>{0, 10, 1, 2, 3}));
  EXPECT_EQ(Counted::live, 5);
}

TEST(KyxArray, ValuesFromTheArrayItselfSurviveItsGrowth) {
  KyxArray<KyxString> a;
  a.append(KyxString("first"));
  for (int i = 1; i < 9; ++i) a.append(KyxString(std::to_string(i).c_str()));
  ASSERT_EQ(a.count, a.capacity);
  ASSERT_TRUE(a.append(a[0]));  // the block moves while the value is read
  // There is room now, with 10 elements in 18 slots, so the risk is the shift itself: it puts
  // another string into slot 4 while the argument still refers to that slot.
  ASSERT_TRUE(a.insert(0, a[4]));
  EXPECT_TRUE(a[0] == "4");
  EXPECT_TRUE(a[1] == "first");
  EXPECT_TRUE(a[10] == "first");
  // The insert moved each string up by one, so a[8] is "7" and becomes the last element. Growing
  // to 30 exceeds the capacity of 18 and replaces the block.
  ASSERT_TRUE(a.setSize(9));
  ASSERT_TRUE(a.setSize(30, &a[8]));  // the fill value lives in the block that the growth replaces
  EXPECT_TRUE(a[8] == "7");
  EXPECT_TRUE(a[29] == "7");
}

TEST(KyxArray, CopyIsExactAndKeepsItsOwnDivisor) {
  KyxArray<KyxString> a;
  a.divisor = 2;
  for (int i = 0; i < 11; ++i) a.append(KyxString(std::to_string(i).c_str()));
  EXPECT_GT(a.capacity, a.count);

  KyxArray<KyxString> copy(a);
  EXPECT_EQ(copy.count, 11);
  EXPECT_EQ(copy.capacity, 11);
  EXPECT_EQ(copy.divisor, 4);
  EXPECT_TRUE(copy[10] == "10");
  EXPECT_NE(copy[10].c_str(), a[10].c_str());

  KyxArray<KyxString> assigned(KyxString("x"), KyxString("y"), KyxString("z"), KyxString("v"),
                               KyxString("w"));
  assigned = a;
  EXPECT_EQ(assigned.count, 11);
  EXPECT_TRUE(assigned[4] == "4");
  // Self-assignment must keep the elements. Emptying the target first would empty the source as
  // well.
  assigned = assigned;
  EXPECT_EQ(assigned.count, 11);

  // Moving hands the block over and leaves the source empty.
  KyxArray<KyxString> moved;
  moved = std::move(assigned);
  EXPECT_EQ(moved.count, 11);
  EXPECT_EQ(assigned.count, 0);
  EXPECT_EQ(assigned.capacity, 0);
  EXPECT_EQ(assigned.data, nullptr);
  moved = std::move(copy);  // frees what it held
  EXPECT_TRUE(moved[0] == "0");
}

TEST(KyxArray, ElementsThatCannotBeByteCopiedAreMoved) {
  KyxArray<SelfLinked, int, 0, 0> a;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.append(SelfLinked(i)));
  ASSERT_TRUE(a.insert(50, SelfLinked(-7)));
  for (int i = 0; i < a.count; ++i) {
    // Growth and the insert both relocate elements, and self must name the slot where each one
    // lives now.
    EXPECT_EQ(a[i].self, &a[i]);
    EXPECT_EQ(a[i].value, i < 50 ? i : (i == 50 ? -7 : i - 1));
  }
}

TEST(KyxArray, AppendReturningTheElement) {
  KyxArray<int, int64_t> a;
  for (int i = 0; i < 20; ++i) {
    // The pointer is used before the next append(), which may replace the block it points into.
    int* e = a.append();
    ASSERT_NE(e, nullptr);
    *e = i * i;
  }
  EXPECT_EQ(a.count, 20);
  EXPECT_EQ(a[19], 361);

  KyxArray<Counted> c;
  Counted* e = c.append();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, -1);  // class types are constructed
}

TEST(KyxArray, TheLargestCountOfTheIndexTypeIsTheLimit) {
  KyxTest::startTestLog();
  KyxArray<char, int8_t> a;
  // By the growth rule a size of 117 would ask for 117 + 29 = 146 slots, more than int8_t can
  // count, so the capacity stops at 127.
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(a.append(char(i)));
  EXPECT_EQ(a.capacity, 127);
  // The next size, 128, turns into -128 as int8_t, which is why the refusal is logged as a
  // negative size. The 127 elements stay.
  EXPECT_FALSE(a.append('x'));
  EXPECT_EQ(a.append(), nullptr);
  EXPECT_FALSE(a.insert(0, 'x'));
  EXPECT_EQ(a.count, 127);
  EXPECT_EQ(a[126], 126);
  EXPECT_NE(KyxTest::readLog().find("[ERROR] KyxArray setSize() with a negative newsz!\n"),
            std::string::npos);
}

TEST(KyxArray, FreeMemLeavesAUsableArray) {
  KyxArray<Counted> a;
  a.setSize(12);
  a.freeMem();
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_TRUE(a.append(Counted(3)));
  EXPECT_EQ(a[0].value, 3);
}

namespace {

// Records ordered by their key alone; the tag tells equal keys apart.
struct Keyed {
  int64_t key;
  int64_t tag;
  bool operator<(const Keyed& other) const { return key < other.key; }
};

TEST(KyxArraySort, AscendingArraysSortShortRangesByExchangeAndLongOnesStably) {
  struct Case {
    std::vector<int64_t> keys;
    bool stable;
  };
  // Up to 6 elements exchange pairs, which may reorder equal keys; from 7 on the merge keeps their order.
  const Case cases[] = {{{3, 1, 2, 1, 0, 5}, false}, {{3, 1, 2, 1, 0, 5, 1}, true}, {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 9}, true}};
  for (const Case& c : cases) {
    KYXUtils::KyxArrayAscending<Keyed> a;
    // The tag records the position at insertion, so among equal keys ascending tags mean that
    // their order was kept.
    for (size_t i = 0; i < c.keys.size(); ++i) a.append({c.keys[i], int64_t(i)});
    a.sort();
    for (int i = 1; i < a.count; ++i) {
      ASSERT_LE(a[i - 1].key, a[i].key) << c.keys.size();
      if (c.stable && a[i - 1].key == a[i].key) {
        EXPECT_LT(a[i - 1].tag, a[i].tag) << c.keys.size();
      }
    }
  }
  // The exchanges bring the second 1 (tag 3) before the first (tag 1).
  KYXUtils::KyxArrayAscending<Keyed> six;
  for (int64_t k : {3, 1, 2, 1, 0, 5}) six.append({k, six.count});
  six.sort();
  EXPECT_EQ(six[0].tag, 4);
  EXPECT_EQ(six[1].tag, 3);
  EXPECT_EQ(six[2].tag, 1);
}

TEST(KyxArraySort, ARangeWithAGivenScratch) {
  KYXUtils::KyxArrayAscending<int, int64_t> a;
  for (int v : {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}) a.append(v);
  // Both bounds of the range are inclusive: 1 to 8 covers eight elements, and the buffer holds as
  // many. The 9 and the 0 at the ends must not move.
  int scratch[8];
  a.sort(1, 8, scratch);
  const int expected[10] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], expected[i]);
  // A plain array has no order: nothing moves.
  KyxArray<int> plain;
  for (int v : {3, 2, 1, 0, 5, 4, 7, 6}) plain.append(v);
  plain.sort();
  EXPECT_EQ(plain[0], 3);
}

}  // namespace
