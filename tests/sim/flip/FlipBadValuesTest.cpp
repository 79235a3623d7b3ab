// Settings past any sensible value reach the liquid solver without undefined behaviour: a grid of 2^30 cells
// a side is refused before anything is sized, a viscosity that is not a number (or is infinite or huge)
// counts as none (or as the top of its range) before it becomes sub-step and level counts, and a fill level
// that is infinite or huge fills the whole grid. The conversions are checked by the undefined-behaviour
// sanitizer with float-cast-overflow (which GCC's "undefined" leaves out).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FlipTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using Ch = SimParticleSystemBase;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool finiteVelocities(SystemFLIPBase& system) {
  for (int64_t i = 0; i < 3 * system.getCount(); ++i)
    if (!std::isfinite(system.slots[Ch::ChVelocity].data[i])) return false;
  return true;
}

TEST(FlipBadValues, AGridOfTwoToTheThirtyCellsASideIsRefusedBeforeItIsSized) {
  const size_t mark = KyxTest::logMark();
  FluidCoreFLIP solver(nullptr);
  solver.threadCount = 2;
  solver.initCore(1 << 30, 1 << 30, 1 << 30, 0);
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_FALSE(solver.flipGrid.isAllocated());
  EXPECT_NE(KyxTest::logSince(mark).find("Invalid FLIP grid size"), std::string::npos);
  // The voxel grid itself refuses a count past the 64-bit range, and keeps its size.
  EXPECT_FALSE(solver.flipGrid.setGridSize(1 << 29, 1 << 29, 1 << 29));
  EXPECT_EQ(solver.flipGrid.getVoxelCount(), 0);
  // A slice of more voxels than the neighbour offsets hold is refused as well.
  FluidCoreFLIP wide(nullptr);
  wide.initCore(1 << 17, 1 << 17, 2, 0);
  EXPECT_NE(wide.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_FALSE(wide.flipGrid.isAllocated());
}

class FlipBadViscosity : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override {
    solver.threadCount = 2;
    solver.createJobs(nullptr, 2, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
    // A block of particles moving apart in layers.
    for (int i = 0; i < 64; ++i)
      addAt(solver.liquid, 6.0f + 0.9f * float(i % 4), 6.0f + 0.9f * float((i / 4) % 4),
            6.0f + 0.9f * float(i / 16), (i / 16) % 2 ? 4.0f : -4.0f);
  }
  std::vector<float> velocities() {
    return {solver.liquid.slots[Ch::ChVelocity].data,
            solver.liquid.slots[Ch::ChVelocity].data + 3 * solver.liquid.getCount()};
  }
  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipBadViscosity, TheLiquidsViscosityCountsAsNoneOrAsTheTopOfItsRange) {
  const float bad = GetParam();
  // What viscosity 1 gives.
  FluidCoreFLIP top(nullptr);
  top.threadCount = 2;
  top.createJobs(nullptr, 2, nullptr, nullptr);
  top.initCore(16, 16, 16, 0);
  top.dt = 0.1f;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float* p = solver.liquid.getPosition(i);
    const float* v = solver.liquid.getVelocity(i);
    addAt(top.liquid, p[0], p[1], p[2], v[0], v[1], v[2]);
  }
  top.params.viscosity = 1.0f;
  top.computeViscosityAndWetMap();

  const std::vector<float> before = velocities();
  solver.params.viscosity = bad;
  solver.computeViscosityAndWetMap();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_TRUE(finiteVelocities(solver.liquid));
  if (std::isnan(bad)) {
    EXPECT_EQ(velocities(), before);
  } else {
    EXPECT_EQ(velocities(),
              std::vector<float>(top.liquid.slots[Ch::ChVelocity].data,
                                 top.liquid.slots[Ch::ChVelocity].data + 3 * top.liquid.getCount()));
  }
}

TEST_P(FlipBadViscosity, AParticlesViscosityCountsAsNoneOrAsTheTopOfItsRange) {
  const float bad = GetParam();
  ASSERT_EQ(solver.liquid.enableChannel(Ch::ChViscosity, true), 1);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float v = i % 3 == 0 ? bad : 0.2f;
    solver.liquid.setChannelValue(uint32_t(i), Ch::ChViscosity, &v, false);
  }
  solver.params.viscosity = 0.0f;
  solver.computeViscosityAndWetMap();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_TRUE(finiteVelocities(solver.liquid));
}

INSTANTIATE_TEST_SUITE_P(Values, FlipBadViscosity, ::testing::Values(kNaN, kInf, 1e30f));

class FlipBadFillLevel : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override {
    solver.threadCount = 2;
    solver.createJobs(nullptr, 2, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.04f;
    solver.gravityAxis = 2;
    solver.params.cellSize = 1.0f;
    solver.params.gravity = {0.0f, 0.0f, -9.8f};
    solver.params.liquid = 1;
    solver.params.fillAsOcean = true;
    solver.params.wallMask = 0x20;
    solver.params.initialFillLevel = GetParam();
  }
  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipBadFillLevel, AnInfiniteOrHugeLevelFillsTheWholeGrid) {
  EXPECT_EQ(solver.fillLevelCells(), FluidCoreFLIP::kMaxFillLevel);
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.liquid.getCount(), 16 * 16 * 16);
  // The ocean's passes over that liquid: the fill-up of the open faces, the liquid at cell resolution, the
  // transfer with the inflow, and an expansion's new cells.
  solver.liquid.enableChannel(Ch::ChWallCell, true);
  solver.boundSystem.store(nullptr);
  solver.fillUpBoundary();
  solver.buildFullResLiquid();
  solver.preConservation();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  const int64_t filled = solver.liquid.getCount();
  const int32_t grow[6] = {2, 0, 0, 0, 0, 0};
  solver.expandGrid(grow);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.liquid.getCount(), filled + 2 * 16 * 16);
}

INSTANTIATE_TEST_SUITE_P(Values, FlipBadFillLevel, ::testing::Values(kInf, 1e30f, 3e9f));

}  // namespace
