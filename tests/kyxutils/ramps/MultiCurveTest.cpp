/*
 * Checks a curve made of ordered points, where a plain key stands alone and a Bezier key sits
 * between an in-handle and an out-handle stored as its neighbours. The tests build curves with
 * insertPoint or the fill helper, call updateSplines before evaluating, and compare the result of
 * edits through expectPoints. Edits such as addPoint and moveSelectedPoints are expected to refuse
 * what would break the rules that isValid tests. In contrast, insertPoint and direct writes to the
 * point lists can build broken curves on purpose, which shows how evaluation and editing behave
 * when handles are missing.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "kyxutils/ramps/EkvRamps.h"

namespace {

TEST(MultiCurve, LinearKeysExtendOrHoldOutsideTheCurve) {
  EkvRamps::MultiCurve c;
  c.insertPoint(0, EkvRamps::Linear, 0.0f, 0.0f, false);
  c.insertPoint(1, EkvRamps::Linear, 1.0f, 1.0f, false);
  c.updateSplines();
  // The second argument of evaluate decides what happens outside the keys: 0 goes on along the
  // line, so x = 2 gives 2, while 2 holds the end key's value, so the same x gives 1.
  EXPECT_FLOAT_EQ(c.evaluate(2.0f, 0), 2.0f);
  EXPECT_FLOAT_EQ(c.evaluate(2.0f, 2), 1.0f);
  EXPECT_FLOAT_EQ(c.evaluate(-1.0f, 0), -1.0f);
  EXPECT_FLOAT_EQ(c.evaluate(-1.0f, 2), 0.0f);
  EXPECT_FLOAT_EQ(c.evaluate(0.25f, 0), 0.25f);
  c.insertPoint(0, EkvRamps::MultiCurvePointType(2), -1.0f, 0.0f, false);
  EXPECT_EQ(c.types[0], EkvRamps::Spline);
}

TEST(MultiCurve, BezierKeysWithTheirHandles) {
  EkvRamps::MultiCurve c;
  const struct {
    EkvRamps::MultiCurvePointType type;
    float x, y;
  } points[] = {{EkvRamps::BezierInHandle, -0.3f, 0.0f}, {EkvRamps::BezierFree, 0.0f, 0.0f},
                {EkvRamps::BezierOutHandle, 0.3f, 0.0f}, {EkvRamps::BezierInHandle, 0.7f, 1.0f},
                {EkvRamps::BezierFree, 1.0f, 1.0f},      {EkvRamps::BezierOutHandle, 1.3f, 1.0f}};
  for (int i = 0; i < 6; ++i) c.insertPoint(i, points[i].type, points[i].x, points[i].y, false);
  c.updateSplines();
  // Symmetric S between the keys; past the last key along its out-handle.
  EXPECT_NEAR(c.evaluate(0.5f, 0), 0.5f, 1e-4f);
  // The handles at (0.3, 0) and (0.7, 1) make the curve leave and reach its keys flat, so it runs
  // below the diagonal in the first half and crosses it at the middle.
  EXPECT_LT(c.evaluate(0.2f, 0), 0.2f);
  EXPECT_NEAR(c.evaluate(2.0f, 0), 1.0f, 1e-6f);
}

}  // namespace

namespace {

using EkvRamps::MultiCurve;
using EkvRamps::MultiCurvePointType;

struct P {
  MultiCurvePointType type;
  float x, y;
};

// Expects an empty curve, since the indices start at 0. insertPoint checks neither order nor
// handles, so a list that isValid would refuse can be stored too. The points end up unselected.
void fill(MultiCurve& c, std::initializer_list<P> points) {
  int i = 0;
  for (const P& p : points) c.insertPoint(i++, p.type, p.x, p.y);
}

// The count is asserted first, because a mismatch then leaves the helper before the loop can index
// past the end of the curve. It leaves only the helper: the calling test goes on.
void expectPoints(const MultiCurve& c, std::initializer_list<P> points) {
  ASSERT_EQ(c.count(), int(points.size()));
  int i = 0;
  for (const P& p : points) {
    EXPECT_EQ(c.types[i], p.type) << "point " << i;
    EXPECT_NEAR(c.x[i], p.x, 1e-5f) << "point " << i;
    EXPECT_NEAR(c.y[i], p.y, 1e-5f) << "point " << i;
    ++i;
  }
}

constexpr auto L = EkvRamps::Linear;
constexpr auto S = EkvRamps::Spline;
constexpr auto BF = EkvRamps::BezierFree;
constexpr auto BS = EkvRamps::BezierSmooth;
constexpr auto H6 = EkvRamps::BezierInHandle;
constexpr auto H7 = EkvRamps::BezierOutHandle;

// One key gives no second point to take a slope from, so extending and holding come to the same
// value.
TEST(MultiCurve, SingleLinearKeyIsConstant) {
  MultiCurve c;
  fill(c, {{L, 0.5f, 0.3f}});
  c.updateSplines();
  for (float at : {-10.0f, 0.0f, 0.5f, 0.7f, 100.0f})
    for (int mode : {0, 2}) EXPECT_FLOAT_EQ(c.evaluate(at, mode), 0.3f) << at << " mode " << mode;
}

TEST(MultiCurve, LastBezierKeyContinuesAlongItsOutHandle) {
  MultiCurve c;
  fill(c, {{L, -1.0f, 0.0f}, {H6, 0.7f, 0.4f}, {BF, 1.0f, 1.0f}, {H7, 1.3f, 1.6f}});
  c.updateSplines();
  // Slope 0.6 / 0.3 = 2 past the key.
  EXPECT_NEAR(c.evaluate(2.0f, 0), 3.0f, 1e-5f);
  // Starting from the key at (1, 1), the check above is 1 + 2 * 1 = 3 and this one is 1 + 2 * 0.5
  // = 2.
  EXPECT_NEAR(c.evaluate(1.5f, 0), 2.0f, 1e-5f);
}

TEST(MultiCurve, KeyAtTheQueriedXIsTheRightNeighbour) {
  // The Bezier key lacks its out-handle: as a left neighbour it gives 0, as a right neighbour its own y.
  MultiCurve c;
  fill(c, {{L, 0.0f, 0.0f}, {H6, 0.5f, 1.0f}, {BF, 1.0f, 1.0f}, {L, 2.0f, 2.0f}});
  c.updateSplines();
  EXPECT_FLOAT_EQ(c.evaluate(1.0f, 0), 1.0f);
  EXPECT_FLOAT_EQ(c.evaluate(1.001f, 0), 0.0f);
}

TEST(MultiCurve, BezierKeyWithoutItsHandleEvaluatesToZero) {
  MultiCurve c;
  fill(c, {{L, 0.0f, 0.0f}, {BF, 1.0f, 1.0f}});
  c.updateSplines();
  EXPECT_FALSE(c.isValid());
  // x = 2 lies past the key and needs its out-handle, while x = 0.5 lies before it and needs its
  // in-handle; neither exists, and both queries give 0 rather than a straight-line value.
  EXPECT_FLOAT_EQ(c.evaluate(2.0f, 0), 0.0f);
  EXPECT_FLOAT_EQ(c.evaluate(0.5f, 0), 0.0f);
}

TEST(MultiCurve, InsertStoresTypesZeroAndTwoAsSpline) {
  const struct {
    int given;
    MultiCurvePointType stored;
  } cases[] = {{0, S}, {1, L}, {2, S}, {3, S}, {4, BF}, {7, H7}};
  for (const auto& k : cases) {
    MultiCurve c;
    c.insertPoint(0, MultiCurvePointType(k.given), 0.0f, 0.0f);
    EXPECT_EQ(c.types[0], k.stored) << k.given;
    EXPECT_FALSE(c.selected[0]);
  }
}

TEST(MultiCurve, AddPointKeepsTheInvariants) {
  const struct {
    MultiCurvePointType existing, added;
    float addedX;
    int expected;
  } cases[] = {
      {L, L, 1.0f, -1},  // the same x as a Linear key
      {S, S, 1.0f, 2},   // two Spline keys may share an x; the new one goes after
      {S, L, 1.0f, -1},  // but not a Linear one
      {L, L, 1.5f, 2},   {L, L, -1.0f, 0},
  };
  for (const auto& k : cases) {
    MultiCurve c;
    fill(c, {{k.existing, 0.0f, 0.0f}, {k.existing, 1.0f, 1.0f}});
    EXPECT_EQ(c.addPoint(k.addedX, 5.0f, k.added), k.expected) << k.existing << " " << k.added << " " << k.addedX;
    // A refused add returns -1 and must leave the two existing points alone; otherwise the result
    // is the index at which the new point was placed.
    EXPECT_EQ(c.count(), k.expected < 0 ? 2 : 3);
    if (k.expected >= 0) {
      EXPECT_FLOAT_EQ(c.y[k.expected], 5.0f);
    }
  }
  MultiCurve bounded;
  // bounds[3] is the upper y limit. The point's y of 2 exceeds it, so the add is refused even
  // though the curve is empty and no neighbour is in the way.
  bounded.bounds[3] = 1.0f;
  EXPECT_EQ(bounded.addPoint(0.0f, 2.0f, L), -1);
  EXPECT_EQ(bounded.count(), 0);
}

TEST(MultiCurve, IsValidChecksEveryInvariant) {
  const struct {
    std::vector<P> points;
    bool valid;
  } cases[] = {
      {{{L, 0, 0}, {L, 1, 0}}, true},
      {{{L, 1, 0}, {L, 0, 0}}, false},
      {{{L, 0, 0}, {L, 0, 1}}, false},
      {{{S, 0, 0}, {S, 0, 1}}, true},
      {{{H6, -1, 0}, {BF, 0, 0}, {H7, 1, 0}}, true},
      {{{H6, 0, 0}, {H7, 0, 0}, {BS, 1, 0}, {H7, 2, 0}}, false},  // the 7 follows no key
      {{{BF, 0, 0}, {H7, 1, 0}}, false},                          // no in-handle
      {{{H6, -1, 0}, {L, 0, 0}}, false},                          // a 6 before a plain key
      {{{L, 0, 0}, {H7, 1, 0}}, false},
      {{{H6, -1, 0}, {BF, 0, 0}}, false},
  };
  for (const auto& k : cases) {
    MultiCurve c;
    // fill takes a brace list and not a vector, so the points go in one at a time. The invalid
    // rows can be built because insertPoint does not check these rules. On a mismatch the message
    // gives the row's index in the table.
    for (size_t i = 0; i < k.points.size(); ++i) c.insertPoint(int(i), k.points[i].type, k.points[i].x, k.points[i].y);
    EXPECT_EQ(c.isValid(), k.valid) << &k - cases;
  }
  MultiCurve out;
  fill(out, {{L, 2.0f, 0.0f}});
  // bounds[2] is the upper x limit. Lowering it after the key at x = 2 was inserted makes the
  // curve invalid, so validity depends on the current bounds and not just on the points.
  out.bounds[2] = 1.0f;
  EXPECT_FALSE(out.isValid());
}

TEST(MultiCurve, RemoveAndSetSize) {
  MultiCurve c;
  fill(c, {{L, 0, 0}, {S, 1, 1}, {L, 2, 2}});
  c.removePoint(1);
  expectPoints(c, {{L, 0, 0}, {L, 2, 2}});
  // Growing from 2 to 4 leaves the existing points as they are and fills the new places with the
  // given values. The type is stored unchanged, so the raw 2 stays 2 here, where insertPoint turns
  // it into Spline.
  c.setSize(4, 3.0f, 4.0f, MultiCurvePointType(2), true);
  expectPoints(c, {{L, 0, 0}, {L, 2, 2}, {MultiCurvePointType(2), 3, 4}, {MultiCurvePointType(2), 3, 4}});
  EXPECT_TRUE(c.selected[3]);
  // Shrinking drops points from the end, and the one that stays keeps its own values: the fill
  // values apply to new points alone.
  c.setSize(1, 0, 0, L, false);
  expectPoints(c, {{L, 0, 0}});
}

TEST(MultiCurve, HandleLookupsAndSelection) {
  MultiCurve c;
  fill(c, {{L, -1, 0}, {H6, -0.5f, 0}, {BS, 0, 0}, {H7, 0.5f, 0}, {L, 1, 3}});
  EXPECT_EQ(c.getHandleOwner(1), 2);
  EXPECT_EQ(c.getHandleOwner(3), 2);
  // Point 2 is a key and not a handle, so it has no owner; -1 is the answer for "none" in the
  // three lookups.
  EXPECT_EQ(c.getHandleOwner(2), -1);
  EXPECT_EQ(c.getInHandle(2), 1);
  EXPECT_EQ(c.getOutHandle(2), 3);
  EXPECT_EQ(c.getInHandle(0), -1);
  float lo[2], hi[2];
  EXPECT_EQ(c.getSelectionBounds(lo, hi), 0);
  // With nothing selected the box stays inverted, lo at FLT_MAX and hi at -FLT_MAX, so a caller
  // has to look at the returned count before using it.
  EXPECT_EQ(lo[0], FLT_MAX);
  EXPECT_EQ(hi[1], -FLT_MAX);
  EXPECT_FALSE(c.hasSelection());
  c.selected[1] = c.selected[4] = true;
  EXPECT_EQ(c.countSelected(), 2);
  EXPECT_EQ(c.getSelectionBounds(lo, hi), 2);
  // Points 1 at (-0.5, 0) and 4 at (1, 3) are selected; handles count towards the box just as keys
  // do.
  EXPECT_FLOAT_EQ(lo[0], -0.5f);
  EXPECT_FLOAT_EQ(lo[1], 0.0f);
  EXPECT_FLOAT_EQ(hi[0], 1.0f);
  EXPECT_FLOAT_EQ(hi[1], 3.0f);
  c.clearSelection();
  EXPECT_FALSE(c.hasSelection());
}

TEST(MultiCurve, EqualsComparesTypesAndPositionsOnly) {
  MultiCurve a, b;
  fill(a, {{L, 0, 0}, {S, 1, 1}});
  fill(b, {{L, 0, 0}, {S, 1, 1}});
  b.selected[0] = true;
  b.bounds[0] = 0.0f;
  EXPECT_TRUE(a.equals(b));
  // A NaN counts as equal to 1 here: ordered comparisons with NaN are false, so a check that looks
  // for too large a difference finds none.
  b.y[1] = std::nanf("");
  EXPECT_TRUE(a.equals(b));
  b.y[1] = 1.5f;
  EXPECT_FALSE(a.equals(b));
  b.y[1] = 1.0f;
  b.types[1] = L;
  EXPECT_FALSE(a.equals(b));
  b.removePoint(1);
  EXPECT_FALSE(a.equals(b));
}

TEST(MultiCurve, SetPointTypeBetweenPlainAndBezierKeys) {
  MultiCurve c;
  fill(c, {{L, 0, 0}, {L, 1, 1}, {L, 3, 3}});
  // Nearer neighbour 1 away: handles 0.45 to either side along the previous slope.
  EXPECT_TRUE(c.setPointType(1, BF, 1.0f, 0));
  expectPoints(c, {{L, 0, 0}, {H6, 0.55f, 0.55f}, {BF, 1, 1}, {H7, 1.45f, 1.45f}, {L, 3, 3}});
  EXPECT_TRUE(c.isValid());
  // Smooth to free changes only the type.
  EXPECT_TRUE(c.setPointType(2, BS, 1.0f, 0));
  // The result is false although the type does become BezierFree, as the next check shows. False
  // therefore does not prove that the curve was left unchanged.
  EXPECT_FALSE(c.setPointType(2, BF, 1.0f, 0));
  expectPoints(c, {{L, 0, 0}, {H6, 0.55f, 0.55f}, {BF, 1, 1}, {H7, 1.45f, 1.45f}, {L, 3, 3}});
  EXPECT_FALSE(c.setPointType(2, BF, 1.0f, 0));  // unchanged
  EXPECT_FALSE(c.setPointType(1, L, 1.0f, 0));   // a handle
  EXPECT_FALSE(c.setPointType(0, H7, 1.0f, 0));
  EXPECT_TRUE(c.setPointType(2, S, 1.0f, 0));
  expectPoints(c, {{L, 0, 0}, {S, 1, 1}, {L, 3, 3}});
}

TEST(MultiCurve, IsolatedKeyGetsHandlesFromTheViewWidth) {
  MultiCurve c;
  fill(c, {{L, 2.0f, 0.5f}});
  EXPECT_TRUE(c.setPointType(0, BS, 1.0f, 0));
  // Without a neighbour to measure from, the handles go 0.09 to either side for a view width of 1,
  // at the key's own y: 2 - 0.09 = 1.91 and 2 + 0.09 = 2.09.
  expectPoints(c, {{H6, 1.91f, 0.5f}, {BS, 2.0f, 0.5f}, {H7, 2.09f, 0.5f}});
}

TEST(MultiCurve, SetPointTypeRefusedWhenHandlesAreMissing) {
  MultiCurve c;
  fill(c, {{H6, -1, 0}, {BF, 0, 0}, {L, 1, 1}});
  // Turning a Bezier key into a plain one removes both its handles. Here the out-handle is
  // missing, so the call is refused and must not remove the in-handle either.
  EXPECT_FALSE(c.setPointType(1, L, 1.0f, 0));
  expectPoints(c, {{H6, -1, 0}, {BF, 0, 0}, {L, 1, 1}});
}

TEST(MultiCurve, SmoothHandlesMirrorEachOther) {
  MultiCurve c;
  fill(c, {{H6, -0.3f, 0}, {BS, 0, 0}, {H7, 0.3f, 0}});
  const bool onlyOut[3] = {false, false, true};
  // The out-handle goes from (0.3, 0) to (1.3, 2), and the in-handle is set to its reflection
  // through the key at (0, 0), which is (-1.3, -2), although it was not selected.
  EXPECT_EQ(c.moveSelected(1.0f, 2.0f, 2, onlyOut, 0), 2);
  expectPoints(c, {{H6, -1.3f, -2.0f}, {BS, 0, 0}, {H7, 1.3f, 2.0f}});
  // A free key's handle moves alone; the key takes its handles along.
  c.types[1] = BF;
  EXPECT_EQ(c.moveSelected(0.1f, 0.0f, 2, onlyOut, 0), 2);
  expectPoints(c, {{H6, -1.3f, -2.0f}, {BF, 0, 0}, {H7, 1.4f, 2.0f}});
  const bool key[3] = {false, true, false};
  c.moveSelected(1.0f, 1.0f, 1, key, 0);
  expectPoints(c, {{H6, -0.3f, -1.0f}, {BF, 1, 1}, {H7, 2.4f, 3.0f}});
}

TEST(MultiCurve, RefusedMovesFallBackToVerticalThenHorizontal) {
  const struct {
    float dx, dy, maxY;
    float x, y;  // where the moved key ends
  } cases[] = {
      {0.2f, 0.5f, 10.0f, 0.2f, 0.5f},   // free to move
      {0.8f, 0.5f, 10.0f, 0.0f, 0.5f},   // would pass the in-handle at 0.7: vertical only
      {0.2f, 20.0f, 10.0f, 0.2f, 0.0f},  // above the bounds: horizontal only
      {0.8f, 20.0f, 10.0f, 0.0f, 0.0f},  // neither
  };
  // In the second case x = 0.8 would put the Linear key between the in-handle at 0.7 and its owner
  // at 1, which would part the two. In the last case the vertical try breaks the y limit and the
  // horizontal try passes the handle, so the key stays at (0, 0).
  for (const auto& k : cases) {
    MultiCurve c;
    fill(c, {{L, 0, 0}, {H6, 0.7f, 1}, {BF, 1, 1}, {H7, 1.3f, 1}});
    c.bounds[3] = k.maxY;
    c.selected[0] = true;
    EXPECT_EQ(c.moveSelectedPoints(k.dx, k.dy, 0, 0), 0);
    EXPECT_NEAR(c.x[0], k.x, 1e-6f) << k.dx << " " << k.dy;
    EXPECT_NEAR(c.y[0], k.y, 1e-6f) << k.dx << " " << k.dy;
    EXPECT_EQ(c.types[0], L);
  }
}

TEST(MultiCurve, MovedPointIsTrackedThroughTheSort) {
  MultiCurve c;
  fill(c, {{L, 0, 0}, {L, 1, 1}, {L, 2, 2}});
  c.selected[0] = true;
  // The result is the new index of the point named by the third argument, so a caller that is
  // dragging it can go on with the right point after the reordering.
  EXPECT_EQ(c.moveSelectedPoints(1.5f, 0.0f, 0, 0), 1);
  expectPoints(c, {{L, 1, 1}, {L, 1.5f, 0}, {L, 2, 2}});
  EXPECT_TRUE(c.selected[1]);
}

TEST(MultiCurve, DeleteSelectedTakesBezierKeysWithTheirHandles) {
  MultiCurve c;
  fill(c, {{L, -1, 0}, {H6, -0.5f, 0}, {BS, 0, 0}, {H7, 0.5f, 0}, {H6, 0.7f, 0}, {BF, 1, 1}, {H7, 1.3f, 1}, {L, 2, 2}});
  c.selected[2] = true;  // a key
  c.selected[4] = true;  // a handle on its own stays
  c.deleteSelected();
  expectPoints(c, {{L, -1, 0}, {H6, 0.7f, 0}, {BF, 1, 1}, {H7, 1.3f, 1}, {L, 2, 2}});
  EXPECT_TRUE(c.isValid());
  // Three points went with the first deletion, so index 4 is now the Linear key at x = 2 and no
  // longer a handle.
  c.selected[0] = c.selected[4] = true;
  c.deleteSelected();
  expectPoints(c, {{H6, 0.7f, 0}, {BF, 1, 1}, {H7, 1.3f, 1}});
}

TEST(MultiCurve, DeleteOnABrokenCurveEnds) {
  // Every removal leaves the curve invalid, so each is undone; the scan still comes to an end.
  MultiCurve c;
  // The middle key has no handles, so taking away a Linear neighbour cannot make the curve valid.
  fill(c, {{L, 0, 0}, {BF, 1, 1}, {L, 2, 2}});
  c.selected[0] = c.selected[2] = true;
  c.deleteSelected();
  expectPoints(c, {{L, 0, 0}, {BF, 1, 1}, {L, 2, 2}});
}

}  // namespace
