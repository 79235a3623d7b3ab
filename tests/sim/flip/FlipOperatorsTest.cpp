// The FLIP operator passes: the gravity of the force pass, the operators on particles and the domain pass.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

// Records what the solver hands it.
class RecordingOperator : public FluidCoreOperator {
 public:
  // Operators built here start active, so a test that needs an inactive one has to clear the flag
  // itself.
  explicit RecordingOperator(int passMaskArg) : passMask(passMaskArg) { active = true; }
  int getPassMask() override { return passMask; }
  VoxelBox getDomainBox() override { return box; }
  // applyToParticle reads its value through velocityOffset, so the velocity has to be among the
  // channels this mask asks for.
  int getParticleChannelMask() override { return 0x2; }
  void applyToParticle(FluidCoreBase*, SimParticleSystemBase*, uint32_t index, const float* channels,
                       int velocityOffset, float weight, int) override {
    // The solver runs four jobs, so calls may come from several threads at once and in any order.
    // The lock guards the containers, and the tests compare sets or counts instead of a sequence.
    std::lock_guard<std::mutex> hold(mutex);
    particles.push_back({int(index), channels[velocityOffset], weight});
  }
  void applyToCell(FluidCoreBase*, float, int64_t cell, const LmUtils::Vector& p, int) override {
    std::lock_guard<std::mutex> hold(mutex);
    // The position is cut to whole cells, which identifies a voxel by its lower corner: voxel (1,
    // 0, 2) is recorded as (2, 0, 4).
    cells.insert({int(p.x), int(p.y), int(p.z)});
    cellIndices.insert(cell);
  }

  struct ParticleCall {
    int index;
    float vx;
    float weight;
  };
  int passMask;
  // Unless a test narrows it, the box takes in the whole grid, so only the pass's own limits
  // decide which voxels are visited.
  VoxelBox box = {{INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX}};
  std::mutex mutex;
  std::vector<ParticleCall> particles;
  std::set<std::tuple<int, int, int>> cells;
  std::set<int64_t> cellIndices;
};

class FlipOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 4;
    solver.createJobs(nullptr, 4, nullptr, nullptr);
    solver.initCore(8, 8, 8, 0);
    solver.dt = 0.5f;
    // A cell size other than 1 makes the division by it show up in the expected velocities.
    solver.params.cellSize = 2.0f;
    solver.params.gravity = {0.0f, 0.0f, -8.0f};
  }
  const float* velocity(int64_t i) { return solver.liquid.getVelocity(i); }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipOperators, ForcePassAddsGravityToTheLiquidEvenWithoutOperators) {
  for (int i = 0; i < 10; ++i) addAt(solver.liquid, 1.0f + 0.5f * float(i), 3.0f, 3.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(solver.operators.count, 0);
  // Gravity x dt / cell size = -8 x 0.5 / 2 = -2 cells per second.
  struct Case {
    int mode;
    bool gravityOn;
    float vz;
  };
  for (const Case& c : {Case{1, true, 0.0f}, Case{4, true, 0.0f}, Case{2, false, 0.0f}, Case{2, true, -2.0f}}) {
    // The cases share the same particles, so the z velocity is reset; otherwise one case's gravity
    // would carry over into the next.
    for (int i = 0; i < 10; ++i) solver.liquid.getVelocity(i)[2] = 0.0f;
    if (c.gravityOn) {
      solver.flags |= FluidCoreBase::kGravity;
    } else {
      solver.flags &= ~FluidCoreBase::kGravity;
    }
    solver.applyOperatorsToParticles(c.mode);
    for (int i = 0; i < 10; ++i) {
      EXPECT_FLOAT_EQ(velocity(i)[2], c.vz) << "mode " << c.mode << " particle " << i;
      EXPECT_FLOAT_EQ(velocity(i)[0], 1.0f);
    }
  }
}

TEST_F(FlipOperators, ParticlePassCallsTheOperatorsOfItsModeOnceForEveryParticle) {
  solver.flags &= ~FluidCoreBase::kGravity;
  // The x velocity equals the particle's index, so each recorded call can be checked against its
  // own particle whatever the order.
  for (int i = 0; i < 7; ++i) addAt(solver.liquid, 1.0f + float(i), 3.0f, 3.0f, float(i), 0.0f, 0.0f);
  RecordingOperator forces(FluidCoreOperator::kForcePass);
  RecordingOperator late(FluidCoreOperator::kLatePass);
  RecordingOperator disabled(FluidCoreOperator::kForcePass);
  disabled.active = false;
  RecordingOperator foamOnly(FluidCoreOperator::kForcePass);
  // The list is emptied first so that foam is its sole entry; the particles here are all liquid,
  // so this operator must get no call.
  foamOnly.particleSystemIds.setSize(0);
  foamOnly.particleSystemIds.append(SimParticleSystemBase::kFoam);
  for (FluidCoreOperator* op : {static_cast<FluidCoreOperator*>(&forces), static_cast<FluidCoreOperator*>(&late),
                                static_cast<FluidCoreOperator*>(&disabled), static_cast<FluidCoreOperator*>(&foamOnly)})
    solver.operators.append(op);
  solver.applyOperatorsToParticles(FluidCoreOperator::kForcePass);
  // The operators are locals and go before the fixture's solver does, so the list drops its
  // pointers to them first.
  solver.operators.setSize(0);

  ASSERT_EQ(forces.particles.size(), 7u);
  std::set<int> seen;
  for (const auto& call : forces.particles) {
    seen.insert(call.index);
    // The velocity channel was read into its slot for the operator.
    EXPECT_FLOAT_EQ(call.vx, float(call.index));
    EXPECT_FLOAT_EQ(call.weight, 1.0f);
  }
  // Seven calls with seven different indices mean that no particle was missed or handed over
  // twice.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_TRUE(late.particles.empty());
  EXPECT_TRUE(disabled.particles.empty());
  EXPECT_TRUE(foamOnly.particles.empty());
}

TEST_F(FlipOperators, DomainPassCoversItsBoxLessTheLastLayerAndSkipsSolidVoxels) {
  // 8 cells: 4 voxels per axis.
  RecordingOperator whole(FluidCoreOperator::kCellPass);
  RecordingOperator part(FluidCoreOperator::kCellPass);
  part.box = {{2, 0, 4}, {6, 2, 8}};
  RecordingOperator outside(FluidCoreOperator::kCellPass);
  outside.box = {{20, 20, 20}, {30, 30, 30}};
  RecordingOperator flat(FluidCoreOperator::kCellPass);
  // Lower and upper z are both 4, and the upper end is exclusive, so the box holds no voxel.
  flat.box = {{0, 0, 4}, {8, 8, 4}};
  RecordingOperator forceOnly(FluidCoreOperator::kForcePass);
  for (RecordingOperator* op : {&whole, &part, &outside, &flat, &forceOnly}) solver.operators.append(op);
  // A solid voxel is left out.
  solver.flipGrid.voxels.data[1 + 4 * (1 + 4 * 1)].flags |= 1;
  solver.applyOperatorsInDomains();
  solver.operators.setSize(0);

  std::set<std::tuple<int, int, int>> expected;
  // Each axis has voxels 0 to 3 and loses the last, leaving 27. The solid voxel's index 1 + 4 * (1
  // + 4 * 1) = 21 is voxel (1, 1, 1) with x running fastest, so 26 remain.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        if (!(x == 1 && y == 1 && z == 1)) expected.insert({2 * x, 2 * y, 2 * z});
  EXPECT_EQ(whole.cells, expected);
  EXPECT_EQ(whole.cellIndices.size(), expected.size());
  // The index handed over matches getVoxelIndex for the voxel's lower corner in cells, here voxel
  // (2, 1, 0).
  EXPECT_EQ(whole.cellIndices.count(solver.getVoxelIndex(4, 2, 0)), 1u);
  // Cells 2..6 x 0..2 x 4..8: voxels x 1..2, y 0, z 2..3 (exclusive upper ends).
  const std::set<std::tuple<int, int, int>> partExpected = {{2, 0, 4}, {4, 0, 4}};
  // Voxel layer z 3 is the grid's last and drops out, so only z 2 is left, with x 1 and 2.
  EXPECT_EQ(part.cells, partExpected);
  EXPECT_TRUE(outside.cells.empty());
  EXPECT_TRUE(flat.cells.empty());
  // Its box covers everything, so the pass mask alone keeps it out.
  EXPECT_TRUE(forceOnly.cells.empty());
}

}  // namespace
