#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/CoreTestSupport.h"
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
  ASSERT_TRUE(p.setFrameDuration(1.5, 2.0, 25.0, true));
  EXPECT_FLOAT_EQ(p.frameDuration, 0.12f);

  // A refresh during the run: the grid scale follows, the cell size and the frame duration stay.
  ASSERT_TRUE(p.setScale(0.25, 1.0, 1.0, false));
  EXPECT_FLOAT_EQ(p.gridScale, 8.0f);
  EXPECT_FLOAT_EQ(p.cellSize, 0.5f * 0.0254f * 3.0f / 2.0f);
  ASSERT_TRUE(p.setFrameDuration(1.0, 1.0, 30.0, false));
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every key of the block's key table.
std::vector<std::string> allKeys() {
  std::istringstream keys(
      "cellsz strongsurf refltype reflprec spf velvort vorticity vorticitySurfSm vorticitySurfT "
      "vorticity_low pressdec adaptive grid_treshold cooling smoke_bcy fuel_bcy fl_energy fl_propg "
      "fl_ignition fl_fueldepletion fl_smokeamount fl_smokethres liquid lqsteps lqad lqsharpness "
      "lqsurft lqstdropbreak lqstdroprad dsurf lqdens advtype limitby limit rand rndfrq zmr lqvisc "
      "fbirth fbthres usefbconfgeom fbconfgeomfade fhlf foutlife fsize fsizevar fshrink fszdstrb "
      "fcycles frise ffall fsticky fstickydst fptrn fptrnsz hlvary spbirth spbthres usespbconfgeom "
      "spbconfgeomfade spsplit spmistmult usemistbconfgeom mistbconfgeomfade spsize spsizevar spshrink "
      "spszdstrb airfr sp2foam timeout spvmult spvrand spstick spfohminage affectlq fohdepth "
      "spfreefall mistdrag mist2air objvox inert_mul adapt_margin REYNOLDS nonnewt smdiss fsrflock "
      "simair rgbdiff viscdiff texuvw_interpol_influence texuvw_interpol_step "
      "texuvw_antitear_influence texuvw_antitear_iterations drying lq2wet wetdyn resim_foam "
      "resim_splash resim_wet");
  return {std::istream_iterator<std::string>(keys), std::istream_iterator<std::string>()};
}

bool sameBlock(const FluidCoreParams& a, const FluidCoreParams& b) {
  return memcmp(&a, &b, sizeof(FluidCoreParams)) == 0;
}

// A NaN surface tension (or density, droplet break, surfing) once turned every liquid particle NaN in the
// first frame and emptied the liquid from the second on, with every save reporting success: the set-up
// refuses it, and any other value that is not a finite number, for every key, whatever its conversion.
TEST(FluidCoreParams, NonFiniteValuesAreRefusedForEveryKey) {
  const FluidCoreParams fresh;
  for (const std::string& key : allKeys()) {
    FluidCoreParams known;
    ASSERT_TRUE(known.set(key.c_str(), 1.0)) << key;  // the key is known and takes 1
    for (double value : {kNaN, kInf, -kInf}) {
      FluidCoreParams p;
      EXPECT_FALSE(p.set(key.c_str(), value)) << key << " " << value;
      EXPECT_TRUE(sameBlock(p, fresh)) << key << " " << value;
    }
  }
  // The scale of the full set-up, from "cellsz", the host's system unit and "scenescale".
  const struct {
    double cellSize, unit, sceneScale;
  } scales[] = {{kNaN, 1, 1}, {kInf, 1, 1}, {1, kNaN, 1}, {1, kInf, 1},
                {1, 0, 1},    {1, 1, kNaN}, {1, 1, kInf}, {1, 1, 2e6}};
  for (const auto& c : scales) {
    FluidCoreParams p;
    EXPECT_FALSE(p.setScale(c.cellSize, c.unit, c.sceneScale, true))
        << c.cellSize << " " << c.unit << " " << c.sceneScale;
    EXPECT_TRUE(sameBlock(p, fresh));
  }
}

TEST(FluidCoreParams, ALiquidSetUpWithANaNSurfaceTensionIsRefusedWithAnError) {
  const size_t mark = CoreTest::logMark();
  FluidCoreParams p;
  ASSERT_TRUE(p.set("liquid", 1));
  ASSERT_TRUE(p.set("advtype", 4));
  ASSERT_TRUE(p.set("lqsurft", 0.5));
  EXPECT_FALSE(p.set("lqsurft", kNaN));
  EXPECT_EQ(p.surfaceTension, 0.5f);
  const std::string logged = CoreTest::logSince(mark);
  EXPECT_NE(logged.find("[ERROR] Solver parameter \"lqsurft\" must be a finite number"), std::string::npos)
      << logged;
}

// The ranges of the simulator's parameter block hold at the set-up too, ends
// included; "lqdens" has none there but must be above 0.
TEST(FluidCoreParams, ValuesOutsideTheBlocksRangesAreRefused) {
  const struct {
    const char* key;
    double value;
    bool accepted;
  } cases[] = {
      {"lqsurft", 0, true},
      {"lqsurft", 10, true},
      {"lqsurft", 10.01, false},
      {"lqsurft", -0.01, false},
      {"dsurf", 1, true},
      {"dsurf", 1.5, false},
      {"dsurf", -1, false},
      {"lqdens", 1e-3, true},
      {"lqdens", 1e9, true},
      {"lqdens", 0, false},
      {"lqdens", -1, false},
      {"lqstdropbreak", 1, true},
      {"lqstdropbreak", 2, false},
      {"lqstdroprad", 10.5, false},
      {"lqvisc", 1.5, false},
      {"fszdstrb", 1, true},
      {"fszdstrb", 0.5, false},
      {"fszdstrb", 3e38, true},
      {"spmistmult", 0.9, false},
      {"inert_mul", -1, true},
      {"inert_mul", -1.1, false},
      {"adapt_margin", -1000, true},
      {"adapt_margin", 1001, false},
      {"texuvw_interpol_step", 0, false},
      {"reflprec", 2001, false},
      {"smoke_bcy", -100, true},
      {"smoke_bcy", -101, false},
      {"fl_ignition", 10001, false},
      {"spbthres", 100, true},
      {"spbthres", 101, false},
      {"cellsz", 1e-5, true},
      // The ends as the block stores them, in floats: 1e-05 becomes 9.99999975e-06.
      {"cellsz", double(1e-5f), true},
      {"cellsz", double(std::nextafter(1e-5f, 0.0f)), false},
      {"cellsz", double(1000.0f), true},
      {"cellsz", 1001, false},
      {"cellsz", 0, false},
      // Clamped by their conversion instead.
      {"spf", 5000, true},
      {"vorticity_low", 1.7, true},
      // Not ranged: no range in the block, or a value of another unit than the block's.
      {"lqsharpness", 1e6, true},
      {"limit", 5e9, true},
      {"grid_treshold", 5000, true},
      // Beyond a float once converted.
      {"REYNOLDS", 1e39, false},
      {"spsize", 1e300, false},
  };
  const FluidCoreParams fresh;
  for (const auto& c : cases) {
    FluidCoreParams p;
    EXPECT_EQ(p.set(c.key, c.value), c.accepted) << c.key << " " << c.value;
    if (!c.accepted) {
      EXPECT_TRUE(sameBlock(p, fresh)) << c.key << " " << c.value;
    }
  }
}

// A time bend or duration that is no number, infinite or not above 0 once let the grid step's frame-end test
// never hold: the run stepped forever without a frame. The set-up refuses it and keeps the duration.
TEST(FluidCoreParams, FrameDurationsThatCannotEndAFrameAreRefused) {
  const struct {
    double timeBend, timeScale, frameRate;
  } refused[] = {
      {kNaN, 1, 30}, {kInf, 1, 30},  {-kInf, 1, 30},  {0, 1, 30},         {-1, 1, 30},  {1, kNaN, 30},
      {1, kInf, 30}, {1, -kInf, 30}, {1, 0, 30},      {1, 10.5, 30},      {1, 1, kNaN}, {1, 1, kInf},
      {1, 1, 0},     {1, 1, -30},    {1e-300, 1, 30}, {1e300, 1, 1e-300},
  };
  for (const auto& c : refused) {
    FluidCoreParams p;
    p.frameDuration = 0.25f;
    EXPECT_FALSE(p.setFrameDuration(c.timeBend, c.timeScale, c.frameRate, true))
        << c.timeBend << " " << c.timeScale << " " << c.frameRate;
    EXPECT_EQ(p.frameDuration, 0.25f);
  }
  // A refresh keeps the duration, but a bad time bend is still an error.
  FluidCoreParams p;
  EXPECT_FALSE(p.setFrameDuration(kNaN, 1, 30, false));
  EXPECT_TRUE(p.setFrameDuration(1, 1, 0, false));
  EXPECT_EQ(p.frameDuration, 1.0f / 30.0f);
  // The defaults: time bend 1, "timescale" 1, 30 frames per second.
  ASSERT_TRUE(p.setFrameDuration(1, 1, 30, true));
  EXPECT_FLOAT_EQ(p.frameDuration, 1.0f / 30.0f);
  ASSERT_TRUE(p.setFrameDuration(0.5, 10, 24, true));
  EXPECT_FLOAT_EQ(p.frameDuration, 5.0f / 24.0f);
}

}  // namespace
