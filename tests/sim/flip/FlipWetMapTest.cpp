// The wet map's drying and re-wetting, the liquid it takes, its wet channel, and the wet particles that join
// the liquid for the viscosity.
#include <gtest/gtest.h>

#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;
using Ch = SimParticleSystemBase;

namespace {

// These tests build a FluidCoreFLIP on a 16-cell cube, place particles by hand and run single
// stages, then read the particle channels back. The first fixture runs each of its tests with 1
// and with 4 jobs and follows wetness, which lives in the wet map's ChSize channel, through
// drying, re-wetting and the share taken from liquid particles. A separate test sums wet particles
// into the wet channel. The second fixture appends the wet particles to the liquid and checks that
// the liquid comes back unchanged, also when memory runs out halfway.
class FlipWetMap : public ::testing::TestWithParam<int> {
 protected:
  // Each test calls this first, because the job count comes from the test's parameter and the jobs
  // must exist before update() runs them.
  void prepare(int threads) {
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.flags |= FluidCoreBase::kWetting;
    solver.dt = 0.1f;
    solver.params.drying = 2.0f;
  }
  int64_t addWet(float x, float y, float z, float wetness) {
    const int64_t i = addAt(solver.wetMap, x, y, z);
    solver.wetMap.setChannelValue(uint32_t(i), Ch::ChSize, &wetness, true);
    return i;
  }
  float wetness(int64_t i) {
    // If the read leaves w untouched, -1 matches none of the expected wetness values.
    float w = -1.0f;
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChSize, &w);
    return w;
  }
  // The liquid at cell resolution set to `value` everywhere.
  void fillLiquid(float value) {
    const int box[6] = {0, 0, 0, 16, 16, 16};
    const float transform[12] = {};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
    float* values = solver.fullResLiquid.getDenseData();
    std::fill(values, values + solver.fullResLiquid.getVoxelCount(), value);
  }
  // The range is split anew from the current count before each run, so particles must be added
  // before this call.
  void update() {
    solver.distributeRange(solver.wetMap.getCount());
    solver.runMTJobProc(&solver.wetMap, &SystemWetMap::updateParticles, nullptr);
  }

  FluidCoreFLIP solver{nullptr};
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipWetMap, ::testing::Values(1, 4));

TEST_P(FlipWetMap, OutsideTheLiquidDryingOfTwoSecondsTakesAFortiethPerTenthOfASecond) {
  prepare(GetParam());
  // Wetness before -> after one step of 0.1 s with drying 2 (0.05 per step), and whether it dies: a result
  // below one step's drying kills, clamped at 0.
  struct Case {
    float before, after;
    bool dies;
  };
  const std::vector<Case> cases = {
      {1.0f, 0.95f, false}, {0.12f, 0.07f, false}, {0.08f, 0.03f, true}, {0.03f, 0.0f, true}};
  // No liquid has been filled in, so all four count as outside it. Particle k belongs to case k.
  for (size_t k = 0; k < cases.size(); ++k) addWet(2.5f + float(k), 3.5f, 4.5f, cases[k].before);
  update();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(wetness(int64_t(k)), cases[k].after, 1e-6f);
    // A killed particle is only marked here and keeps its index, so its wetness can still be read.
    // The third case dies although wetness is left: 0.08 - 0.05 = 0.03, which is below 0.05.
    EXPECT_EQ((flagsOf(solver.wetMap, int64_t(k)) & SystemFLIPBase::kKilled) != 0, cases[k].dies);
  }
  // A second step takes another 0.05 from the survivor.
  update();
  EXPECT_NEAR(wetness(0), 0.9f, 1e-6f);
}

TEST_P(FlipWetMap, InTheLiquidWetnessReturnsToOne) {
  prepare(GetParam());
  fillLiquid(0.8f);
  addWet(5.5f, 5.5f, 5.5f, 0.3f);
  update();
  // Drying would have given 0.3 - 0.05 = 0.25, so 1 shows that the liquid was found at the
  // particle.
  EXPECT_FLOAT_EQ(wetness(0), 1.0f);
  EXPECT_EQ(flagsOf(solver.wetMap, 0) & SystemFLIPBase::kKilled, 0u);
}

TEST_P(FlipWetMap, RewettingTakesItsShareFromTheNearestLiveLiquidParticle) {
  prepare(GetParam());
  solver.params.liquidToWet = 0.5f;
  fillLiquid(1.0f);
  // Two liquid particles within a cell of the wet particle; the nearer one already gave 0.8 of itself.
  addAt(solver.liquid, 5.9f, 5.5f, 5.5f);
  // This one is 0.2 away and the other 0.4, so index 1 is the nearest and must be the giver.
  addAt(solver.liquid, 5.5f, 5.5f, 5.7f);
  ASSERT_EQ(solver.liquid.enableChannel(Ch::ChDensity, true), 1);
  const float given[2] = {0.3f, 0.8f};
  // For liquid particles ChDensity holds the part already given away, counting up to 1.
  for (int i = 0; i < 2; ++i) solver.liquid.setChannelValue(uint32_t(i), Ch::ChDensity, &given[i], false);
  solver.bindCellTable(&solver.liquid);
  ASSERT_TRUE(solver.lockArray.setSize(2));
  // One cleared entry for each liquid particle, set up before the jobs run.
  solver.lockArray.data[0] = solver.lockArray.data[1] = 0;
  addWet(5.5f, 5.5f, 5.5f, 0.6f);     // takes (1 - 0.6) x 0.5 = 0.2
  addWet(12.5f, 12.5f, 12.5f, 0.6f);  // no liquid particle within a cell
  update();
  EXPECT_FLOAT_EQ(wetness(0), 1.0f);
  // With liquid around it but no particle to take from, the wetness neither rises to 1 nor dries
  // to 0.55.
  EXPECT_FLOAT_EQ(wetness(1), 0.6f);
  float share = 0.0f;
  solver.liquid.getChannelValue(1, Ch::ChDensity, &share);
  // 0.8 already given plus the 0.2 taken makes 1, which uses the particle up and kills it.
  EXPECT_NEAR(share, 1.0f, 1e-6f);
  EXPECT_NE(flagsOf(solver.liquid, 1) & SystemFLIPBase::kKilled, 0u);
  solver.liquid.getChannelValue(0, Ch::ChDensity, &share);
  EXPECT_FLOAT_EQ(share, 0.3f);
  // The used-up particle is dead: the next share goes to the other one.
  const float point[3] = {5.5f, 5.5f, 5.5f};
  EXPECT_TRUE(solver.absorbLiquid(point, 0.25f));
  solver.liquid.getChannelValue(0, Ch::ChDensity, &share);
  // 0.3 + 0.25 = 0.55, still below 1, so this giver stays alive.
  EXPECT_NEAR(share, 0.55f, 1e-6f);
  EXPECT_EQ(flagsOf(solver.liquid, 0) & SystemFLIPBase::kKilled, 0u);
}

TEST_P(FlipWetMap, TheSystemStepDriesTheWetMapAndReleasesItsChannel) {
  prepare(GetParam());
  addWet(5.5f, 5.5f, 5.5f, 1.0f);
  solver.runSystemSteps();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_NEAR(wetness(0), 0.95f, 1e-6f);
  EXPECT_FALSE(solver.wetMap.wetChannel.allocated);
  // Without a step's time nothing dries.
  solver.dt = 0.0f;
  // The loss is dt / drying, so a dt of 0 takes 0 / 2 = 0 and the wetness stays at 0.95.
  solver.runSystemSteps();
  EXPECT_NEAR(wetness(0), 0.95f, 1e-6f);
}

TEST(FlipWetMapChannel, WetParticlesAddTheirTrilinearWeightsClampedIntoTheGrid) {
  FluidCoreFLIP solver{nullptr};
  solver.initCore(16, 16, 16, 0);
  const int box[6] = {0, 0, 0, 16, 16, 16};
  const float transform[12] = {};
  ASSERT_TRUE(solver.wetMap.wetChannel.allocate(box, transform));
  float* values = solver.wetMap.wetChannel.getDenseData();
  // The summing adds to what is there, so the channel has to start at zero.
  std::fill(values, values + solver.wetMap.wetChannel.getVoxelCount(), 0.0f);
  addAt(solver.wetMap, 4.25f, 5.0f, 6.0f);
  addAt(solver.wetMap, 15.5f, 0.0f, 0.0f);  // its + x corner lies beyond the grid
  // In two slabs of z layers, the second holding none of the corners.
  solver.wetMap.sumIntoWetChannel(0, 7);
  // The slabs share no layer, so no weight is added twice.
  solver.wetMap.sumIntoWetChannel(7, 16);
  const GridChannelProxy<float>& w = solver.wetMap.wetChannel;
  EXPECT_FLOAT_EQ(w.getValueAt(4, 5, 6), 0.75f);
  EXPECT_FLOAT_EQ(w.getValueAt(5, 5, 6), 0.25f);
  // At x = 15.5 half the weight goes to cell 15 and half to cell 16. The latter is clamped back to
  // 15, giving 0.5 + 0.5 = 1 and leaving cell 14 empty.
  EXPECT_FLOAT_EQ(w.getValueAt(15, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(w.getValueAt(14, 0, 0), 0.0f);
}

// Three liquid particles with viscosities 0.1, 0.2 and 0.3, and two wet ones with 0.4 and 0.6. The
// fallback wetDynamics of 0.7 differs from them all, so each value read later tells where it came
// from.
class FlipWetAnchors : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.initCore(16, 16, 16, 0);
    solver.flags |= FluidCoreBase::kWetting;
    solver.params.wetDynamics = 0.7f;
    for (int i = 0; i < 3; ++i) addAt(solver.liquid, 2.5f + float(i), 3.5f, 4.5f, 1.0f, 2.0f, 3.0f);
    ASSERT_EQ(solver.liquid.enableChannel(Ch::ChViscosity, true), 1);
    for (int i = 0; i < 3; ++i) {
      const float v = 0.1f * float(i + 1);
      solver.liquid.setChannelValue(uint32_t(i), Ch::ChViscosity, &v, false);
    }
    addAt(solver.wetMap, 8.5f, 9.5f, 10.5f);
    addAt(solver.wetMap, 11.5f, 12.5f, 13.5f);
    const float wetViscosity[2] = {0.4f, 0.6f};
    for (int i = 0; i < 2; ++i)
      solver.wetMap.setChannelValue(uint32_t(i), Ch::ChViscosity, &wetViscosity[i], true);
    // Bound here so that a test can see the append drop the binding.
    solver.bindCellTable(&solver.liquid);
  }
  // Checks the length of the single arrays as well as the particle count, since a failed append
  // could leave one array longer than the others. Velocity has three floats a particle, hence 9.
  void expectLiquidAsBefore() {
    ASSERT_EQ(solver.liquid.getCount(), 3);
    EXPECT_EQ(solver.liquid.slots[Ch::ChVelocity].count, 9);
    EXPECT_EQ(solver.liquid.slots[Ch::ChFlag].count, 3);
    EXPECT_EQ(solver.liquid.slots[Ch::ChViscosity].count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(solver.liquid.getPosition(i)[0], 2.5f + float(i));
      EXPECT_FLOAT_EQ(solver.liquid.getVelocity(i)[2], 3.0f);
      EXPECT_FLOAT_EQ(solver.liquid.slots[Ch::ChViscosity].data[i], 0.1f * float(i + 1));
    }
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipWetAnchors, WetParticlesJoinBehindTheLiquidAndLeaveAgain) {
  ASSERT_TRUE(solver.appendWetParticlesToLiquid());
  // The liquid's own count marks where the wet particles begin: 0 to 2 are liquid, 3 and 4 are
  // wet.
  EXPECT_EQ(solver.liquid.ownParticleCount, 3);
  ASSERT_EQ(solver.liquid.getCount(), 5);
  // The cell table was bound for three particles and no longer fits the five.
  EXPECT_EQ(solver.boundSystem.load(), nullptr);
  EXPECT_FLOAT_EQ(solver.liquid.getPosition(3)[0], 8.5f);
  EXPECT_FLOAT_EQ(solver.liquid.getPosition(4)[2], 13.5f);
  // Appended particles are at rest, unlike the liquid's own, which move at (1, 2, 3).
  EXPECT_FLOAT_EQ(solver.liquid.getVelocity(4)[1], 0.0f);
  EXPECT_EQ(flagsOf(solver.liquid, 4), 0u);
  EXPECT_FLOAT_EQ(solver.liquid.slots[Ch::ChViscosity].data[3], 0.4f);
  EXPECT_FLOAT_EQ(solver.liquid.slots[Ch::ChViscosity].data[4], 0.6f);
  solver.removeWetParticlesFromLiquid();
  expectLiquidAsBefore();
  // Without viscosities of their own the appended particles take wetdyn.
  solver.wetMap.slots[Ch::ChViscosity].freeMem();
  ASSERT_TRUE(solver.appendWetParticlesToLiquid());
  EXPECT_FLOAT_EQ(solver.liquid.slots[Ch::ChViscosity].data[3], 0.7f);
  EXPECT_FLOAT_EQ(solver.liquid.slots[Ch::ChViscosity].data[4], 0.7f);
  solver.removeWetParticlesFromLiquid();
  expectLiquidAsBefore();
}

TEST_F(FlipWetAnchors, AFlagArrayThatCannotGrowSendsTheWetParticlesBack) {
  // Every array but the flags has room already, so only the flags need new memory.
  for (int c : {Ch::ChPosition, Ch::ChVelocity, Ch::ChViscosity}) {
    int64_t room = 100;
    ASSERT_TRUE(solver.liquid.slots[c].reserve(room));
  }
  KYXUtils::KyxArray<float, int64_t> exact;
  ASSERT_TRUE(exact.setSize(3, nullptr, true));
  for (int i = 0; i < 3; ++i) exact.data[i] = solver.liquid.slots[Ch::ChFlag].data[i];
  // The flag array now holds just its three entries, so taking two more needs an allocation, which
  // the next block makes fail.
  solver.liquid.slots[Ch::ChFlag] = std::move(exact);
  {
    // A limit of one byte fails every real allocation; the inner scope ends the failures before
    // the liquid is checked.
    FlipTest::FailLargeAllocations fail(1);
    EXPECT_FALSE(solver.appendWetParticlesToLiquid());
  }
  expectLiquidAsBefore();
}

TEST_F(FlipWetAnchors, PositionsThatCannotGrowKeepTheLiquid) {
  {
    // Unlike the test above, no room is reserved beforehand, so the append already fails at the
    // positions.
    FlipTest::FailLargeAllocations fail(1);
    EXPECT_FALSE(solver.appendWetParticlesToLiquid());
  }
  expectLiquidAsBefore();
}

}  // namespace
