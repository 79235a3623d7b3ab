#include <gtest/gtest.h>

#include "sim/core/solver/FluidCoreParams.h"

namespace {

TEST(FluidCoreParams, AFreshBlockHoldsTheDefaults) {
  FluidCoreParams p;
  EXPECT_EQ(p.gravity.x, 0.0f);
  EXPECT_EQ(p.gravity.y, 0.0f);
  EXPECT_EQ(p.gravity.z, -9.8f);
  EXPECT_EQ(p.gravityMagnitude, 0.0f);
  EXPECT_EQ(p.stepsPerFrame, 1);
  EXPECT_EQ(p.frameDuration, 1.0f / 30.0f);
  EXPECT_EQ(p.liquidDensity, 1000.0f);
  EXPECT_EQ(p.adaptiveThreshold, 700.0f);
  EXPECT_EQ(p.reserved0, -1);
  EXPECT_EQ(p.reflectionPrecision, 30);
  EXPECT_EQ(p.wallMask, 0u);
  EXPECT_EQ(p.foamSizeDistribution, 100.0f);
  EXPECT_EQ(p.splashBirthThreshold, 40.0f);
  EXPECT_EQ(p.tuningB, 0.001f);
  for (int32_t limit : p.expansionLimits) EXPECT_EQ(limit, 2147483647);
  EXPECT_EQ(p.initialFillLevel, 0.0f);
  EXPECT_FALSE(p.resimulateFoam);
  EXPECT_TRUE(p.reserved2);
}

TEST(FluidCoreParams, KeysStoreTheirConvertedValues) {
  struct {
    const char* key;
    double value;
    double expected;
  } cases[] = {
      {"spf", 0, 1},
      {"spf", 5000, 2000},
      {"spf", 7, 7},
      {"vorticity_low", 1.7, 1},
      {"vorticity_low", -0.2, 0},
      {"fl_ignition", 600, 2},
      {"spshrink", 0, 1},
      {"spshrink", 3, 0.25},
      {"spbthres", 40, 0.4},
      {"lqdens", 997, 997},
      {"limit", 5e9, 5e9},
      {"usefbconfgeom", 1, 1},
  };
  for (const auto& c : cases) {
    FluidCoreParams p;
    ASSERT_TRUE(p.set(c.key, c.value)) << c.key;
    double stored = 0;
    if (std::string(c.key) == "spf") stored = p.stepsPerFrame;
    if (std::string(c.key) == "vorticity_low") stored = p.lowVorticity;
    if (std::string(c.key) == "fl_ignition") stored = p.ignitionTemperature;
    if (std::string(c.key) == "spshrink") stored = p.splashShrinkFactor;
    if (std::string(c.key) == "spbthres") stored = p.splashBirthThreshold;
    if (std::string(c.key) == "lqdens") stored = p.liquidDensity;
    if (std::string(c.key) == "limit") stored = double(p.memoryLimit);
    if (std::string(c.key) == "usefbconfgeom") stored = p.foamBirthByGeometry;
    EXPECT_NEAR(stored, c.expected, 1e-6) << c.key << " " << c.value;
  }
}

TEST(FluidCoreParams, SceneDistancesBecomeCells) {
  FluidCoreParams p;
  p.nodeScale = 2.0f;
  ASSERT_TRUE(p.set("cellsz", 0.5));
  EXPECT_FLOAT_EQ(p.gridScale, 4.0f);
  ASSERT_TRUE(p.set("fsize", 1.5));
  EXPECT_FLOAT_EQ(p.foamSize, 6.0f);
  ASSERT_TRUE(p.set("fstickydst", 0.25));
  EXPECT_FLOAT_EQ(p.foamStickyDistance, 1.0f);
}

// Cells per scene unit = node scale / "cellsz"; metres per cell = "cellsz" x unit x max("scenescale", 1e-4)
// / node scale, written only by the full set-up, as is the frame duration.
TEST(FluidCoreParams, ScaleAndTimeOfTheFullSetUpAndOfARefresh) {
  FluidCoreParams p;
  p.nodeScale = 2.0f;
  ASSERT_TRUE(p.setScale(0.5, 0.0254, 3.0, true));
  EXPECT_FLOAT_EQ(p.gridScale, 4.0f);
  EXPECT_FLOAT_EQ(p.cellSize, 0.5f * 0.0254f * 3.0f / 2.0f);
  p.setFrameDuration(1.5, 2.0, 25.0, true);
  EXPECT_FLOAT_EQ(p.frameDuration, 0.12f);

  // A refresh during the run: the grid scale follows, the cell size and the frame duration stay.
  ASSERT_TRUE(p.setScale(0.25, 1.0, 1.0, false));
  EXPECT_FLOAT_EQ(p.gridScale, 8.0f);
  EXPECT_FLOAT_EQ(p.cellSize, 0.5f * 0.0254f * 3.0f / 2.0f);
  p.setFrameDuration(1.0, 1.0, 30.0, false);
  EXPECT_FLOAT_EQ(p.frameDuration, 0.12f);
  ASSERT_TRUE(p.set("cellsz", 1.0));
  EXPECT_FLOAT_EQ(p.gridScale, 2.0f);
  EXPECT_FLOAT_EQ(p.cellSize, 0.5f * 0.0254f * 3.0f / 2.0f);

  // A scene scale of 0 counts as 0.0001; a bad cell size changes nothing.
  ASSERT_TRUE(p.setScale(4.0, 1.0, 0.0, true));
  EXPECT_FLOAT_EQ(p.cellSize, 4.0f * 0.0001f / 2.0f);
  EXPECT_FALSE(p.setScale(0.0, 1.0, 1.0, true));
  EXPECT_FLOAT_EQ(p.gridScale, 0.5f);
  EXPECT_FLOAT_EQ(p.cellSize, 4.0f * 0.0001f / 2.0f);
}

TEST(FluidCoreParams, InitialFillExpansionLimitsAndLiquidColour) {
  FluidCoreParams p;
  p.setInitialFill(true, 40.0, 50.0, false);
  EXPECT_FLOAT_EQ(p.initialFillLevel, 20.0f);
  EXPECT_FALSE(p.fillAsOcean);
  p.setInitialFill(true, 10.0, 30.0, true);
  EXPECT_FLOAT_EQ(p.initialFillLevel, 3.0f);
  EXPECT_TRUE(p.fillAsOcean);
  p.setInitialFill(false, 40.0, 50.0, true);
  EXPECT_EQ(p.initialFillLevel, -1e9f);
  EXPECT_FALSE(p.fillAsOcean);

  const int32_t derived[6] = {1, 2, 3, 4, 5, 6};
  const struct {
    bool adaptive, maxExpansion, gridResimulation, limited;
  } cases[] = {{true, true, false, true},
               {false, true, false, false},
               {true, false, false, false},
               {true, true, true, false}};
  for (const auto& c : cases) {
    p.setExpansionLimits(c.adaptive, c.maxExpansion, c.gridResimulation, derived);
    for (int side = 0; side < 6; ++side) {
      EXPECT_EQ(p.expansionLimits[side], c.limited ? derived[side] : 2147483647)
          << c.adaptive << c.maxExpansion << c.gridResimulation;
    }
  }

  p.setDefaultLiquidColour({0.1f, 0.5f, 0.9f});
  EXPECT_EQ(p.defaultLiquidColour.x, 0.1f);
  EXPECT_EQ(p.defaultLiquidColour.y, 0.5f);
  EXPECT_EQ(p.defaultLiquidColour.z, 0.9f);
}

TEST(FluidCoreParams, BadKeysAndValuesLeaveTheBlockAlone) {
  FluidCoreParams p;
  EXPECT_FALSE(p.set("no such key", 1));
  EXPECT_FALSE(p.set(nullptr, 1));
  EXPECT_FALSE(p.set("cellsz", 0));
  EXPECT_FALSE(p.set("cellsz", -1));
  EXPECT_EQ(p.gridScale, 1.0f);
  EXPECT_FALSE(p.set("spshrink", -1));
  EXPECT_EQ(p.splashShrinkFactor, 0.0f);
  ASSERT_TRUE(p.set("lqsteps", 1e12));  // out of range for an int: clamped, not wrapped
  EXPECT_EQ(p.liquidSteps, 2147483647);
}

}  // namespace
