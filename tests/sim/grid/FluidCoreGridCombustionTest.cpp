// Burning and cooling of single cells, checked against values worked out by hand, and a fuel source that
// burns into a rising fire.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"

namespace {

constexpr int kCombustionSmoke = 2;
constexpr int kCombustionFuel = 10;
constexpr uint32_t kMask = (1u << kCombustionSmoke) | (1u << kCombustionFuel);

// A 3 x 3 x 3 fire/smoke grid with smoke and fuel, everything at ambient; the cell under test is the centre.
struct CombustionCell : ::testing::Test {
  void SetUp() override {
    s = h.solver;
    s->params.ignitionTemperature = 1.5f;
    s->params.burningEnergy = 10.0f;
    s->params.burningPropagation = 0.5f;
    s->params.fuelDepletion = 1.0f;
    s->params.smokeAmount = 1.0f;
    s->params.smokeThreshold = 0.2f;
    s->params.pressureDecay = 0.0f;
    ASSERT_TRUE(s->initCore(3, 3, 3, kMask));
    s->flags &= ~(FluidCoreBase::kBurning | FluidCoreBase::kCooling);
  }
  float& t() { return s->voxelGrid.floatA.data[kCell]; }
  float& discharge() { return s->voxelGrid.floatB.data[kCell]; }
  float& smoke() { return s->channels[kCombustionSmoke].data[kCell]; }
  float& fuel() { return s->channels[kCombustionFuel].data[kCell]; }
  void run(float dt, float expansionRate, float coolingRate, bool noSources = false) {
    s->burnAndCoolCell(GridVoxelRef{&s->voxelGrid, kCell}, dt, expansionRate, coolingRate, 100.0f, noSources);
  }

  static constexpr int64_t kCell = 13;
  GridTest::Harness h{1};
  FluidCoreGrid* s = nullptr;
};

TEST_F(CombustionCell, AFuelCellBurnsHeatsAndAsksForExpansion) {
  s->flags |= FluidCoreBase::kBurning;
  t() = 2.0f;
  fuel() = 0.4f;
  smoke() = 0.1f;
  run(0.01f, 0.0f, 0.0f);
  // room 0.5; p = min(0.4 - 0.2 * 0.5, 0.5) * 1.2 * 0.01 * 30 = 0.108, smoke + 2p; b = 0.4 * 0.3 = 0.12;
  // q = 0.12 * 10 / 2 = 0.6, so t = 2 * 1.6 and the discharge is 0.6 * 0.5 * 12.
  EXPECT_NEAR(smoke(), 0.316f, 1e-6f);
  EXPECT_NEAR(fuel(), 0.28f, 1e-6f);
  EXPECT_NEAR(t(), 3.2f, 1e-6f);
  EXPECT_NEAR(discharge(), 3.6f, 1e-5f);
}

TEST_F(CombustionCell, NothingBurnsWithoutRoomHeatOrSources) {
  s->flags |= FluidCoreBase::kBurning;
  struct Case {
    float t, fuel, smoke;
    bool noSources;
  };
  // No room (fuel + smoke = 1), below ignition, no fuel, the resimulation that adds no sources.
  const Case cases[] = {{2.0f, 0.6f, 0.4f, false},
                        {1.4f, 0.4f, 0.1f, false},
                        {2.0f, 0.0f, 0.1f, false},
                        {2.0f, 0.4f, 0.1f, true}};
  for (const Case& c : cases) {
    t() = c.t;
    fuel() = c.fuel;
    smoke() = c.smoke;
    discharge() = 0.0f;
    run(0.01f, 0.0f, 0.0f, c.noSources);
    EXPECT_EQ(t(), c.t);
    EXPECT_EQ(fuel(), c.fuel);
    EXPECT_EQ(smoke(), c.smoke);
    EXPECT_EQ(discharge(), 0.0f);
  }
}

TEST_F(CombustionCell, ACellAtAbsoluteZeroTakesTheHeatWithoutAnInfiniteDischarge) {
  s->flags |= FluidCoreBase::kBurning;
  s->params.ignitionTemperature = -1.0f;
  t() = 0.0f;
  fuel() = 0.4f;
  smoke() = 0.1f;
  run(0.01f, 0.0f, 0.0f);
  EXPECT_NEAR(t(), 1.2f, 1e-6f);
  EXPECT_TRUE(std::isfinite(discharge()));
}

TEST_F(CombustionCell, RadiationCoolsTowardsAmbientAndNeverBelow) {
  s->flags |= FluidCoreBase::kCooling;
  // At 600 K: e = 1/300^3 - 1/600^3 = 3.2407407e-8, and (Y - 1) / (Y e) is 1/e to float precision. This
  // rate makes r = 1/2, so T' = (e/2 + 1/600^3)^(-1/3) = (1/4.8e7)^(-1/3) = cbrt(4.8e7).
  const float rate = std::log(2.0f) * 3.2407407e-8f;
  t() = 2.0f;
  run(0.01f, 0.0f, rate);
  const float expected = std::cbrt(4.8e7f) / 300.0f;
  EXPECT_NEAR(t(), expected, 1e-4f);
  EXPECT_NEAR(discharge(), (expected / 2.0f - 1.0f) * 100.0f, 2e-2f);

  // A huge rate gives r = 0: exactly ambient, never below; ambient and colder cells do not cool.
  for (float start : {5.0f, 1.0f, 0.5f}) {
    t() = start;
    run(0.01f, 0.0f, 1e3f);
    EXPECT_GE(t(), start > 1.0f ? 1.0f : start);
    EXPECT_NEAR(t(), start > 1.0f ? 1.0f : start, 1e-6f);
  }

  // Without sources the cell still cools but asks for nothing.
  t() = 2.0f;
  discharge() = 0.0f;
  run(0.01f, 0.0f, rate, true);
  EXPECT_NEAR(t(), expected, 1e-4f);
  EXPECT_EQ(discharge(), 0.0f);
}

TEST_F(CombustionCell, RisingGasExpandsWithThePressureDecay) {
  s->params.pressureDecay = 1.0f;
  s->voxelGrid.voxels.data[kCell].vz = 2.0f;
  run(0.01f, 0.05f, 0.0f);
  EXPECT_NEAR(discharge(), (std::exp(0.1f) - 1.0f) * 100.0f, 1e-4f);
  s->voxelGrid.voxels.data[kCell].flags |= 1;  // a solid is left alone
  discharge() = 0.0f;
  run(0.01f, 0.05f, 0.0f);
  EXPECT_EQ(discharge(), 0.0f);
}

}  // namespace
