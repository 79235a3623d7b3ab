/*
 * Checks how a colour ramp is sampled and edited. The sampling tests build keys with addKey, set
 * the mode member directly and compare what evaluate returns with figures worked out by hand. The
 * editing test follows one ramp through selecting, moving and deleting, so each step relies on the
 * state left by the step before. A key's position, its colour channels and its selection flag sit
 * in parallel lists under one index, and the tests read those lists directly.
 */
#include <gtest/gtest.h>

#include "kyxutils/ramps/EkvRamps.h"

namespace {

using EkvRamps::ColorRamp;

void blackToWhite(ColorRamp& ramp) {
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  ramp.addKey(0.2f, black);
  ramp.addKey(0.8f, white);
}

// 0.5 lies at (0.5 - 0.2) / (0.8 - 0.2) = 0.5 of the way. With black below and white above, the
// grey is the upper key's weight itself: 0.25 is 0.5 squared and 0.75 is 1 - 0.25, while 0.7071 is
// the root of 0.5 and 0.2929 is 1 - 0.7071. Modes 1 and 4 cannot be told apart at this point. Mode
// 8, beyond the 0 to 7 looped over below, gives the lower key's colour as mode 0 does.
TEST(ColorRamp, ModesBetweenBlackAndWhite) {
  // Halfway between the keys B = 0.5: the upper weight of each mode.
  const struct {
    int mode;
    float grey;
  } cases[] = {{0, 0.0f}, {1, 0.5f}, {2, 0.25f}, {3, 0.75f}, {4, 0.5f}, {5, 0.7071f}, {6, 0.2929f}, {8, 0.0f}};
  for (const auto& k : cases) {
    ColorRamp ramp;
    blackToWhite(ramp);
    ramp.mode = k.mode;
    const LmUtils::Color c = ramp.evaluate(0.5f);
    EXPECT_NEAR(c.r, k.grey, 1e-4f) << "mode " << k.mode;
    EXPECT_NEAR(c.g, k.grey, 1e-4f) << "mode " << k.mode;
    EXPECT_NEAR(c.b, k.grey, 1e-4f) << "mode " << k.mode;
  }
}

TEST(ColorRamp, OutsideTheKeysEveryModeHoldsTheEndColours) {
  for (int mode = 0; mode <= 7; ++mode) {
    ColorRamp ramp;
    blackToWhite(ramp);
    ramp.mode = mode;
    EXPECT_NEAR(ramp.evaluate(0.1f).r, 0.0f, 1e-5f) << "mode " << mode;
    EXPECT_NEAR(ramp.evaluate(0.9f).g, 1.0f, 1e-5f) << "mode " << mode;
  }
}

TEST(ColorRamp, SingleKeyIsItsClampedColourEverywhere) {
  for (int mode = 0; mode <= 7; ++mode) {
    ColorRamp ramp;
    const float rgb[3] = {1.5f, 0.25f, -0.5f};
    ramp.addKey(0.4f, rgb);
    ramp.mode = mode;
    for (float at : {0.0f, 0.4f, 0.7f, 1.0f}) {
      const LmUtils::Color c = ramp.evaluate(at);
      EXPECT_NEAR(c.r, 1.0f, 1e-5f) << mode << " " << at;
      EXPECT_NEAR(c.g, 0.25f, 1e-5f) << mode << " " << at;
      EXPECT_NEAR(c.b, 0.0f, 1e-5f) << mode << " " << at;
    }
  }
}

TEST(ColorRamp, EqualsWithinATenThousandth) {
  const struct {
    float difference;
    bool equal;
  } cases[] = {{0.0f, true}, {1e-4f, true}, {2e-4f, false}};
  for (const auto& k : cases) {
    ColorRamp a, b;
    const float ka[3] = {0, 0.5f, 1}, kb[3] = {k.difference, 0.5f, 1};
    a.addKey(0.5f, ka);
    b.addKey(0.5f, kb);
    // Mode and selection differ in each case, so the expected equality also shows that equals
    // ignores both.
    b.mode = 1;
    b.selected[0] = true;
    EXPECT_EQ(a.equals(b), k.equal) << k.difference;
  }
  ColorRamp one, two;
  blackToWhite(two);
  EXPECT_FALSE(one.equals(two));
}

TEST(ColorRamp, SelectionMovesAndDeletes) {
  ColorRamp ramp;
  const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
  ramp.addKey(0.2f, red);
  ramp.addKey(0.5f, green);
  ramp.addKey(0.8f, blue);
  EXPECT_FALSE(ramp.hasSelection());
  EXPECT_TRUE(ramp.isValidIndex(2));
  EXPECT_FALSE(ramp.isValidIndex(3));
  EXPECT_FALSE(ramp.isValidIndex(-1));
  ramp.selected[0] = true;
  EXPECT_TRUE(ramp.hasSelection());
  // The red key passes the green one and is tracked to its new place.
  EXPECT_EQ(ramp.moveSelected(0.4f, 0), 1);
  // 0.2 + 0.4 = 0.6 passes green's 0.5, so the keys are reordered; position, colour and selection
  // flag have to travel together.
  EXPECT_FLOAT_EQ(ramp.positions.segments[0].d, 0.5f);
  EXPECT_FLOAT_EQ(ramp.positions.segments[1].d, 0.6f);
  EXPECT_FLOAT_EQ(ramp.red.segments[1].d, 1.0f);
  EXPECT_TRUE(ramp.selected[1]);
  EXPECT_FALSE(ramp.selected[0]);
  ramp.selected[2] = true;
  ramp.deleteSelected();
  ASSERT_EQ(ramp.count(), 1);
  // Red at index 1 and blue at index 2 were selected, so green alone is left, and the selection
  // list has to shrink with the keys.
  EXPECT_EQ(ramp.selected.count, 1);
  EXPECT_FLOAT_EQ(ramp.green.segments[0].d, 1.0f);
  EXPECT_NEAR(ramp.evaluate(0.9f).g, 1.0f, 1e-5f);
  ramp.selected[0] = true;
  ramp.clearSelection();
  EXPECT_FALSE(ramp.hasSelection());
  ramp.selected[0] = true;
  ramp.deleteSelected();
  EXPECT_EQ(ramp.count(), 0);
}

}  // namespace
