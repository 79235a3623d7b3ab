/*
 * Checks the lookup tables used in volume rendering for emission, fire opacity, transparency and
 * diffuse colour, then the readers that turn parameter lists into curves and colour ramps. The
 * table tests feed constant samplers into the holder's build functions and compare entries with
 * values worked out by hand, so variation along a table comes from the builder alone. Before a
 * test builds the same table again, it releases the earlier one with freeTables. The reader tests
 * fill a MapParams with lists, read them and evaluate the result.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "kyxutils/BlackbodyTable.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "shading/CurveReaders.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using ShadingTest::MapParams;

// The empty overrides build nothing, so a table exists only once a test calls the matching build
// function with its own samplers.
class Holder : public KestrixVolumeRenderLUTholder {
 public:
  void buildEmissionTablesAt(double) override {}
  void buildDiffuseColorTableAt(double) override {}
  void buildTransparencyTableAt(double) override {}
};

// Ignores the integer argument of evaluate and reports a fixed channel code, 1 unless given.
class Power : public IRenderDiagramSampler {
 public:
  Power(std::function<float(float)> f, int c = 1) : curve(std::move(f)), code(c) {}
  bool prepare() override { return true; }
  float evaluate(float x, int) override { return curve(x); }
  int channel() const override { return code; }
  std::function<float(float)> curve;
  int code;
};

class Gradient : public IRenderGradientSampler {
 public:
  explicit Gradient(LmUtils::Color c) : colour(c) {}
  bool prepare() override { return true; }
  LmUtils::Color evaluate(float) override { return colour; }
  LmUtils::Color colour;
};

TEST(RenderTables, EmissionTable) {
  Holder h;
  h.emissionRange[0] = 0.0f;
  h.emissionRange[1] = 4000.0f;
  Power negative([](float) { return -1.0f; });
  Gradient white({1.0f, 1.0f, 1.0f});
  h.buildEmissionTables(negative, white, false, 0, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  ASSERT_NE(h.emissionColorTable, nullptr);
  // Negative power must clamp to 0 in all 8000 RGB entries. ASSERT stops at the first mismatch
  // instead of reporting up to 24000.
  for (int i = 0; i < 8000 * 3; ++i) ASSERT_EQ(h.emissionColorTable[i], 0.0f);

  // blackbody 0: A = 1, so entry = colour * power * emult.
  h.freeTables();
  Power half([](float) { return 0.5f; });
  Gradient orange({1.0f, 0.5f, 0.0f});
  h.buildEmissionTables(half, orange, false, 0, 0.0f, 1.0f, 1.0f, 2.0f, 1.0f);
  // Red is 1 * 0.5 * 2 = 1, green 0.5 * 0.5 * 2 = 0.5.
  EXPECT_FLOAT_EQ(h.emissionColorTable[3 * 100], 1.0f);
  EXPECT_FLOAT_EQ(h.emissionColorTable[3 * 100 + 1], 0.5f);
  // blackbody 1: A = Y(T) * 683 * lightScale, T the entry's temperature (clamped to 150 .. 9999 K).
  h.freeTables();
  h.emissionRange[1] = 20000.0f;
  h.buildEmissionTables(half, orange, false, 0, 1.0f, 0.001f, 1.0f, 1.0f, 1.0f);
  const KYXUtils::BlackbodyTable& bb = KYXUtils::getBlackbodyTable();
  // Entry 1000 stands for 2500 K, entry 6000 for 15000 K (beyond the table), entry 0 for 0 K.
  EXPECT_FLOAT_EQ(h.emissionColorTable[3 * 1000], bb.xyz[2500].y * 683.0f * 0.001f * 0.5f);
  EXPECT_FLOAT_EQ(h.emissionColorTable[3 * 6000], bb.xyz[9999].y * 683.0f * 0.001f * 0.5f);
  EXPECT_FLOAT_EQ(h.emissionColorTable[0], bb.xyz[150].y * 683.0f * 0.001f * 0.5f);
}

TEST(RenderTables, FireOpacityModeZeroesThePowerAtTheRangesZeroCrossing) {
  Holder h;
  h.emissionRange[0] = -1.0f;
  // The second element is the width of the range, not its upper end: entry 4000 stands for -1 +
  // 4000 * 2 / 8000 = 0.
  h.emissionRange[1] = 2.0f;
  Power one([](float) { return 0.5f; });
  Gradient white({1.0f, 1.0f, 1.0f});
  h.buildEmissionTables(one, white, false, 2, -1.0f, 1.0f, 2.0f, 1.0f, 1.0f);
  ASSERT_NE(h.fireOpacityTable, nullptr);
  // Value 0 is entry 4000: it and its neighbours see power 0, so opacity ln(1) = 0.
  EXPECT_EQ(h.fireOpacityTable[4000], 0.0f);
  EXPECT_EQ(h.fireOpacityTable[3999], 0.0f);
  // Away from the crossing the power stays 0.5, giving ln(1 - 0.5) times the opacity scale 2,
  // about -1.386.
  EXPECT_FLOAT_EQ(h.fireOpacityTable[100], std::log(0.5f) * 2.0f);
  EXPECT_FLOAT_EQ(h.emissionColorTable[300], 3.5f);
}

TEST(RenderTables, TransparencyAndDiffuseTables) {
  Holder h;
  h.transparencyRange[1] = 1.0f;
  Power full([](float) { return 1.0f; });
  h.buildTransparencyTable(full, false, 3.0f, true);
  // Full power would give ln(1 - 1), minus infinity; the 1e-6 floor keeps the entry finite.
  EXPECT_FLOAT_EQ(h.transparencyTable[7], std::log(1e-6f) * 3.0f);
  h.freeTables();
  Power nan([](float) { return std::nanf(""); });
  h.buildTransparencyTable(nan, false, 1.0f, false);
  // A NaN power ends at the same floor as full power, so no NaN reaches the table.
  EXPECT_FLOAT_EQ(h.transparencyTable[7], std::log(1e-6f));
  Gradient g({-1.0f, 0.25f, 2.0f});
  h.buildDiffuseColorTable(g, true);
  // Only the lower bound is clamped: -1 becomes 0, while 2 passes unchanged.
  EXPECT_EQ(h.diffuseColorTable[0], 0.0f);
  EXPECT_EQ(h.diffuseColorTable[1], 0.25f);
  EXPECT_EQ(h.diffuseColorTable[2], 2.0f);
}

TEST(RenderTables, GridAndRanges) {
  Holder h;
  EXPECT_EQ(h.gridSize[0], 100);
  // Sizes below 1 are raised to 1, and the 0.0f must still yield a finite gridTransform.
  h.setGrid(0, -5, 3, 0.0f, 2);
  EXPECT_EQ(h.gridSize[0], 1);
  EXPECT_EQ(h.gridSize[1], 1);
  EXPECT_EQ(h.gridSize[2], 3);
  EXPECT_FLOAT_EQ(h.gridTransform[0], 1000.0f);

  MapParams p;
  p.set("earg", 5).set("darg", 0).set("targ", 2);
  int codes[3];
  readShaderChannelArgs(p, codes);
  // Parameter values are not channel codes: 5 maps to -2 and 0 to -1, while 2 stays 2.
  EXPECT_EQ(codes[0], -2);
  EXPECT_EQ(codes[1], -1);
  EXPECT_EQ(codes[2], 2);
  h.updateLutRange(0, p, nullptr, false);
  EXPECT_EQ(h.emissionRange[1], 1.0f);
  h.updateLutRange(2, p, nullptr, false);
  EXPECT_EQ(h.transparencyRange[0], 0.0f);
  EXPECT_EQ(h.transparencyRange[1], 0.0f);
}

// ---- Curve and gradient readers.

TEST(CurveReaders, PowerCurveWithoutTypesReadsSplinePoints) {
  MapParams p;
  p.setList("epower_t.epower_t_p", {0, 1, 2, 3}).setList("epower_t.epower_t_v", {0, 2, 4, 6});
  EkvRamps::MultiCurve curve;
  ASSERT_TRUE(readPowerCurve(p, curve, 0.0, 0, 1));
  ASSERT_EQ(curve.count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(curve.types[i], EkvRamps::Spline);
  // The test supplied no types, so the reader stores the default ones back into the parameters.
  EXPECT_EQ(p.values["epower_t.epower_t_i"], std::vector<double>(4, 3.0));
  EXPECT_EQ(curve.y[3], 6.0f);
  curve.updateSplines();
  // The points lie on y = 2x, so the spline must give 2 at x = 1. The splines are updated before
  // evaluating.
  EXPECT_NEAR(curve.evaluate(1.0f, 2), 2.0f, 1e-5f);

  // Lists of different lengths: false and an empty curve.
  p.setList("tpower_s.tpower_s_p", {0, 1, 2, 3}).setList("tpower_s.tpower_s_v", {0, 1, 2});
  EXPECT_FALSE(readPowerCurve(p, curve, 0.0, 2, 2));
  // The curve held four points from the first read, so 0 shows that a failed read clears it.
  EXPECT_EQ(curve.count(), 0);
  EXPECT_FALSE(readPowerCurve(p, curve, 0.0, 0, 5));
  EXPECT_FALSE(readPowerCurve(p, curve, 0.0, 1, 1));
}

TEST(CurveReaders, GradientsReadInPositionOrder) {
  MapParams p;
  p.setList("dcolor_f.dcolor_fp", {0.8, 0.2});
  p.colours["dcolor_f.dcolor_fc"] = {{1, 1, 1}, {0, 0, 0}};
  EkvRamps::ColorRamp ramp;
  ASSERT_TRUE(readColorCurve(p, ramp, 0.0, 1, 10));
  ASSERT_EQ(ramp.count(), 2);
  // Sorting moves each colour with its position: black at 0.2 now comes before white at 0.8.
  EXPECT_FLOAT_EQ(ramp.positions.segments[0].d, 0.2f);
  EXPECT_EQ(ramp.red.segments[0].d, 0.0f);
  EXPECT_EQ(ramp.evaluate(0.1f).r, 0.0f);
  EXPECT_EQ(ramp.evaluate(0.9f).g, 1.0f);
  ramp.mode = 1;
  // Mode 1 interpolates linearly: (0.5 - 0.2) / (0.8 - 0.2) = 0.5.
  EXPECT_NEAR(ramp.evaluate(0.5f).b, 0.5f, 1e-5f);
  ramp.mode = 0;
  // Mode 0 holds the colour of the key to the left, here black, until the next position.
  EXPECT_NEAR(ramp.evaluate(0.5f).b, 0.0f, 1e-5f);

  // A colour list shorter than the positions is refused, not read past its end.
  p.setList("ecolor_t.ecolor_tp", {0.0, 0.5, 1.0});
  p.colours["ecolor_t.ecolor_tc"] = {{1, 0, 0}};
  EXPECT_FALSE(readColorCurve(p, ramp, 0.0, 0, 1));
  EXPECT_EQ(ramp.count(), 0);
}

TEST(CurveReaders, ListNames) {
  EXPECT_STREQ(powerCurveListName(0, 2), "epower_s");
  EXPECT_STREQ(powerCurveListName(2, 3), "transp_v");
  EXPECT_EQ(powerCurveListName(1, 1), nullptr);
  // The flag picks the y or x variant of the name, and the last argument its suffix: 10 gives f, 1
  // gives t.
  EXPECT_STREQ(gradientListName(1, true, 10), "dcolory_f");
  EXPECT_STREQ(gradientListName(0, false, 1), "ecolorx_t");
  EXPECT_EQ(gradientListName(0, false, 4), nullptr);
}

}  // namespace
