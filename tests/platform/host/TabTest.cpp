/*
 * Checks the basic containers and maths the host offers: tables that grow, shrink and refuse bad
 * indices, time intervals, matrices and boxes. Each test builds its own values and shares nothing
 * with the others.
 */
#include <gtest/gtest.h>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/Tab.h"

TEST(Tab, IndexOutsideTheTableRaisesTheInvalidIndexError) {
  Tab<int> tab;
  int v[3] = {4, 5, 6};
  EXPECT_EQ(tab.Append(3, v), 0);
  ASSERT_EQ(tab.Count(), 3);
  EXPECT_EQ(tab[2], 6);
  // With three elements the valid indices are 0 to 2, so 3 is the first one past the end.
  for (int bad : {5, 3, -1}) {
    try {
      (void)tab[bad];
      FAIL() << "index " << bad << " of 3 elements was accepted";
    } catch (const MAXException& e) {
      EXPECT_EQ(e.message, std::u16string(u"Invalid index"));
      EXPECT_EQ(e.error_code, kInvalidIndexCode);
    }
  }
}

TEST(Tab, AppendInsertDeleteAndSetCount) {
  Tab<int> tab;
  int a[2] = {1, 2}, b[1] = {9};
  tab.Append(2, a);
  EXPECT_EQ(tab.Insert(1, 1, b), 1);
  // Position 7 lies beyond the three elements: -1, and nothing is inserted.
  EXPECT_EQ(tab.Insert(7, 1, b), -1);
  ASSERT_EQ(tab.Count(), 3);
  EXPECT_EQ(tab[0], 1);
  EXPECT_EQ(tab[1], 9);
  EXPECT_EQ(tab[2], 2);
  // A delete that runs past the end is clipped; one that starts outside deletes nothing.
  EXPECT_EQ(tab.Delete(1, 10), 1);
  // Delete returns the number of elements left, not the number removed.
  EXPECT_EQ(tab.Delete(4, 1), 1);
  tab.SetCount(3);
  // Elements added by growing are zero.
  EXPECT_EQ(tab[2], 0);
  // A negative count acts as 0.
  tab.SetCount(-2);
  EXPECT_EQ(tab.Count(), 0);
}

TEST(Time, TicksAndIntervals) {
  EXPECT_EQ(TIME_TICKSPERSEC, 4800);
  EXPECT_EQ(SecToTicks(2), 9600);
  // Whole seconds only: the remainder is dropped.
  EXPECT_EQ(TicksToSec(4799), 0);
  Interval empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_FALSE(empty.InInterval(0));
  Interval a(0, 160), b(80, 4800);
  // The later start and the earlier end.
  EXPECT_EQ(a & b, Interval(80, 160));
  EXPECT_TRUE((a & Interval(200, 300)).Empty());
  EXPECT_TRUE(FOREVER.InInterval(123456));
}

TEST(Math, MatrixInverseAndBox) {
  Matrix3 m;
  m.Scale(Point3(2.0f, 4.0f, 0.5f));
  m.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  Point3 p(1.0f, 1.0f, 2.0f);
  Point3 q = p * m;
  // Scaled first, then moved: (1 * 2 + 1, 1 * 4 + 2, 2 * 0.5 + 3).
  EXPECT_EQ(q, Point3(3.0f, 6.0f, 4.0f));
  Point3 back = q * Inverse(m);
  EXPECT_FLOAT_EQ(back.x, 1.0f);
  EXPECT_FLOAT_EQ(back.y, 1.0f);
  EXPECT_FLOAT_EQ(back.z, 2.0f);
  Box3 box;
  EXPECT_TRUE(box.IsEmpty());
  box += Point3(1.0f, -1.0f, 0.0f);
  box += Point3(-1.0f, 3.0f, 2.0f);
  EXPECT_EQ(box.Width(), Point3(2.0f, 4.0f, 2.0f));
  EXPECT_EQ(box.Center(), Point3(0.0f, 1.0f, 1.0f));
  EXPECT_EQ(CrossProd(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f)), Point3(0.0f, 0.0f, 1.0f));
}
