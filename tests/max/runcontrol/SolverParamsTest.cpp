/*
 * Checks how setSolverParams turns a simulator's named parameters into the values and flags of its
 * core. Each test calls start to get a simulator of the wanted class with a fresh core attached,
 * writes parameters by name, calls setSolverParams and reads core->params or core->flags. Tests
 * with a table of cases reuse one core, so each call also has to replace what the case before it
 * stored.
 */
#include <gtest/gtest.h>

#include <memory>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/win32/TestHooks.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

class SolverParams : public SimulatorObject {
 protected:
  void TearDown() override {
    // sim is still null when a test ends before start has set it. Otherwise the component's plain
    // pointer is cleared before the core it points to is destroyed.
    if (sim != nullptr) sim->solver = nullptr;
    core.reset();
    SimulatorObject::TearDown();
  }
  // T cannot be deduced from an argument, so callers name it; the type of the null pointer passed
  // to addSimulator then selects the simulator class.
  template <class T>
  SimComponentMax* start() {
    T* object = nullptr;
    addSimulator(object);
    sim = object->simComp();
    core = std::make_unique<FluidCoreGrid>(nullptr);
    sim->solver = core.get();
    return sim;
  }

  SimComponentMax* sim = nullptr;
  std::unique_ptr<FluidCoreGrid> core;
};

TEST_F(SolverParams, StepsPerFrameAndLowVorticityAreClamped) {
  start<FireSimObjMax>();
  // Steps per frame are held to 1..2000, so 0 becomes 1 and 5000 becomes 2000. Low vorticity is
  // held to 0..1, so 1.5 becomes 1 and -0.5 becomes 0. The 7 and the 0.25 lie inside and pass
  // unchanged.
  const struct {
    int spf;
    float vorticityLow;
    int steps;
    float stored;
  } cases[] = {{0, 0.25f, 1, 0.25f}, {5000, 1.5f, 2000, 1.0f}, {7, -0.5f, 7, 0.0f}};
  for (const auto& c : cases) {
    sim->setInt("spf", 0, c.spf, 0);
    sim->setFloat("vorticity_low", 0, c.vorticityLow, 0);
    sim->setSolverParams(true);
    EXPECT_EQ(core->params.stepsPerFrame, c.steps) << c.spf;
    EXPECT_FLOAT_EQ(core->params.lowVorticity, c.stored) << c.vorticityLow;
  }
}

TEST_F(SolverParams, NoExternalGravityFallsDownWorldZTimesTheMultiplier) {
  start<FireSimObjMax>();
  sim->setInt("grav", 0, 1, 0);
  // A zero external vector with gravity switched on selects the default pull, which gmul then
  // scales.
  sim->setPoint3("extgrav", 0, LmUtils::Vector{0, 0, 0}, 0);
  sim->setFloat("gmul", 0, 2.0f, 0);
  sim->setSolverParams(true);
  // -9.8 x 2 along z of an unrotated grid.
  EXPECT_NEAR(core->params.gravity.x, 0.0f, 1e-6f);
  EXPECT_NEAR(core->params.gravity.y, 0.0f, 1e-6f);
  EXPECT_NEAR(core->params.gravity.z, -19.6f, 1e-5f);
  EXPECT_NEAR(core->params.gravityMagnitude, 19.6f, 1e-5f);
  EXPECT_NE(core->flags & FluidCoreBase::kGravity, 0u);
}

TEST_F(SolverParams, DefaultGravityIsTurnedIntoGridSpace) {
  start<FireSimObjMax>();
  // A grid placed so that the world's z axis runs along the grid's +y.
  core->transforms[1].matrix.col[0] = {1.0f, 0.0f, 0.0f};
  core->transforms[1].matrix.col[1] = {0.0f, 0.0f, -1.0f};
  // A vector is turned by summing the columns weighted by its components, so the world pull (0, 0,
  // -19.6) becomes -19.6 times this column, which is (0, -19.6, 0).
  core->transforms[1].matrix.col[2] = {0.0f, 1.0f, 0.0f};
  sim->setInt("grav", 0, 1, 0);
  sim->setPoint3("extgrav", 0, LmUtils::Vector{0, 0, 0}, 0);
  sim->setFloat("gmul", 0, 2.0f, 0);
  sim->setSolverParams(false);
  // -9.8 x 2 along the grid's y.
  EXPECT_NEAR(core->params.gravity.x, 0.0f, 1e-6f);
  EXPECT_NEAR(core->params.gravity.y, -19.6f, 1e-5f);
  EXPECT_NEAR(core->params.gravity.z, 0.0f, 1e-6f);
  // The magnitude is a positive length, so turning the vector does not change it.
  EXPECT_NEAR(core->params.gravityMagnitude, 19.6f, 1e-5f);
}

TEST_F(SolverParams, CoolingSwitchesOnInTheStepItRises) {
  start<FireSimObjMax>();
  sim->setFloat("cooling", 0, 0.0f, 0);
  sim->setSolverParams(true);
  EXPECT_EQ(core->flags & FluidCoreBase::kCooling, 0u);
  sim->setFloat("cooling", 0, 0.5f, 0);
  // The second call passes false and must still notice that cooling went from 0 to 0.5: both the
  // flag and the value have to follow.
  sim->setSolverParams(false);
  EXPECT_NE(core->flags & FluidCoreBase::kCooling, 0u);
  EXPECT_FLOAT_EQ(core->params.cooling, 0.5f);
}

TEST_F(SolverParams, BackupFramesFollowTheInterval) {
  start<FireSimObjMax>();
  // Frame 0: a multiple of every interval of at least 1; interval 0 makes no backup frame.
  const struct {
    int backup;
    bool backupFrame;
  } cases[] = {{0, false}, {1, true}, {5, true}};
  for (const auto& c : cases) {
    sim->setInt("backup", 0, c.backup, 0);
    sim->setSolverParams(true);
    EXPECT_EQ((core->flags & FluidCoreBase::kBackupFrame) != 0, c.backupFrame) << c.backup;
    // The interval is stored as given, even the 0 that never marks a frame.
    EXPECT_EQ(core->backupInterval, c.backup);
  }
}

TEST_F(SolverParams, PreallocationNeedsAnAdaptiveGridUnlessForced) {
  start<FireSimObjMax>();
  const struct {
    int prealloc;
    int adaptive;
    bool preallocates;
  } cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}, {2, 0, true}};
  // Setting 0 does not preallocate even on an adaptive grid, 1 does so only together with
  // adaptive, and 2 does so without it.
  for (const auto& c : cases) {
    sim->setInt("prealloc_mem", 0, c.prealloc, 0);
    sim->setInt("adaptive", 0, c.adaptive, 0);
    sim->setSolverParams(true);
    EXPECT_EQ((core->flags & FluidCoreBase::kPreallocate) != 0, c.preallocates) << c.prealloc << c.adaptive;
  }
}

TEST_F(SolverParams, SplashShrinkBecomesAFactor) {
  start<LiquidSimObjMax>();
  // 1 / (value + 1).
  const struct {
    float shrink;
    float factor;
  } cases[] = {{0.0f, 1.0f}, {1.0f, 0.5f}, {3.0f, 0.25f}};
  // The added 1 keeps the divisor off zero at a shrink of 0, where the factor is 1; a shrink of 3
  // gives 1 / 4 = 0.25.
  for (const auto& c : cases) {
    sim->setFloat("spshrink", 0, c.shrink, 0);
    sim->setSolverParams(false);
    EXPECT_FLOAT_EQ(core->params.splashShrinkFactor, c.factor) << c.shrink;
  }
}

TEST_F(SolverParams, InitialFillIsAShareOfTheGridHeight) {
  start<LiquidSimObjMax>();
  sim->setInt("zc", 0, 30, 0);
  sim->setInt("initfill", 0, 1, 0);
  sim->setFloat("flevel", 0, 50.0f, 0);
  sim->setSolverParams(true);
  // 50 % of 30 cells.
  EXPECT_FLOAT_EQ(core->params.initialFillLevel, 15.0f);
  // flevel still holds 50, so the switch alone decides here. Off is stored as -1e9, far below any
  // level a percentage of the height gives, and not as 0.
  sim->setInt("initfill", 0, 0, 0);
  sim->setSolverParams(false);
  EXPECT_FLOAT_EQ(core->params.initialFillLevel, -1e9f);
}

}  // namespace

namespace {

TEST_F(SolverParams, KeyboardCancelIsArmedOnlyWithTheHostInFront) {
  start<FireSimObjMax>();
  HWND other = CreateWindowExW(0, u"STATIC", u"other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The override stays until it is cleared, and the flag is worked out anew in each
  // setSolverParams call, so the same core goes from clear to set.
  Win32Test::setForegroundWindow(other);
  sim->setSolverParams(false);
  EXPECT_EQ(core->flags & FluidCoreBase::kHostInFront, 0u);
  Win32Test::clearForegroundWindow();
  sim->setSolverParams(false);
  EXPECT_NE(core->flags & FluidCoreBase::kHostInFront, 0u);
  // Esc alone stops unless the settings say otherwise.
  EXPECT_NE(core->flags & FluidCoreBase::kEscStops, 0u);
  // Destroyed only after the override is lifted, so the reported foreground window is never one
  // that no longer exists.
  DestroyWindow(other);
}

}  // namespace
