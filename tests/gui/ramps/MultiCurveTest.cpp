/*
 * Checks how a MultiCurve evaluates linear and Bezier keys: points go in by index, updateSplines
 * prepares the curve, and evaluate is read between the keys and beyond them, where its second
 * argument picks extending or holding.
 */
#include <gtest/gtest.h>

#include "gui/ramps/EkvRamps.h"

namespace {

TEST(MultiCurve, LinearKeysExtendOrHoldOutsideTheCurve) {
  EkvRamps::MultiCurve c;
  c.insertPoint(0, EkvRamps::Linear, 0.0f, 0.0f, false);
  c.insertPoint(1, EkvRamps::Linear, 1.0f, 1.0f, false);
  c.updateSplines();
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
  // The handles are level with their keys, so the curve leaves the first key flat: a cubic through
  // these points is only at about 0.11 here, below the diagonal.
  EXPECT_LT(c.evaluate(0.2f, 0), 0.2f);
  EXPECT_NEAR(c.evaluate(2.0f, 0), 1.0f, 1e-6f);
}

}  // namespace
