/*
 * Checks the plain force and the body force one call at a time, with positions, velocities and
 * parameters chosen so that each result can be worked out by hand. The core of both is forceAt,
 * which returns how the solver is to apply the result and writes the vector; the voxel and
 * particle passes are checked through a ChannelSolver that records what it receives. The body
 * force asks a distance measurer for the step to the body's surface, so most of its tests plug in
 * a fake with a preset answer. The last test uses a real measurer from the library, which must be
 * loaded before and unloaded after the force's lifetime.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "OperatorTestSupport.h"
#include "kyxutils/DistanceMeasurer.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "sim/operators/BodyForce.h"
#include "sim/operators/PlainForce.h"

namespace {

using LmUtils::Vector;
using OperatorTest::ChannelSolver;
using OperatorTest::Particles;

// No expected result equals this, so an output that was left alone can be told from one that was
// set to zero.
constexpr Vector kUntouched = {7.0f, 7.0f, 7.0f};

void expectVector(const Vector& v, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// A plane at the origin with its normal along +z, pushing with 3 cells/s^2 up to 10 cells, fading from 6.
PlainForce& upwardPlane(PlainForce& f) {
  // Origin, normal and force are what prepareStep derives from the node; setting them by hand lets
  // the tests call forceAt without a preparation.
  f.origin = {0.0f, 0.0f, 0.0f};
  f.normal = {0.0f, 0.0f, 1.0f};
  f.force = {0.0f, 0.0f, 3.0f};
  f.maxDistance = 10.0f;
  f.fadeStart = 6.0f;
  return f;
}

TEST(PlainForce, FreshForceIsInactiveAndReachesEverywhere) {
  PlainForce f;
  EXPECT_FALSE(f.active);
  EXPECT_FLOAT_EQ(f.maxDistance, 1e6f);
  EXPECT_FLOAT_EQ(f.fadeStart, 1e6f);
  EXPECT_EQ(f.getPassMask(), FluidCoreOperator::kForcePass);
  // Bits 4 to 6 are the velocity channels of the grid, the ones the drag test fills through
  // channels[4] and channels[6]. For particles the velocity is channel 1, hence 0x2.
  EXPECT_EQ(f.getGridChannelMask(), 0x70);
  EXPECT_EQ(f.getParticleChannelMask(), 0x2);
}

TEST(PlainForce, PrepareTakesThePlaneFromTheNodeInGridSpace) {
  PlainForce f;
  f.strength = 3.0f;
  f.drag = 0.5f;
  LmUtils::Transform node = OperatorTest::identity();
  // A z axis of length 2 shows that the node's scale does not reach the normal or the force.
  node.matrix.col[2] = {0.0f, 0.0f, 2.0f};
  node.offset = {1.0f, 2.0f, 3.0f};
  LmUtils::Transform worldToGrid = OperatorTest::identity();
  for (auto& c : worldToGrid.matrix.col) c = {c.x * 2, c.y * 2, c.z * 2};
  worldToGrid.offset = {10.0f, 10.0f, 10.0f};
  const int size[3] = {32, 32, 32};
  EXPECT_TRUE(f.prepareStep(nullptr, 0.0, 0.25f, 0, 2.0f, size, worldToGrid, worldToGrid, node, nullptr));
  expectVector(f.normal, 0, 0, 1);
  // The node's offset goes through the whole transform: (1, 2, 3) x 2 + 10. The force below is the
  // unit normal times the strength 3, without the grid's scale.
  expectVector(f.origin, 12, 14, 16);
  expectVector(f.force, 0, 0, 3);
  // 1 - (1 - 0.5)^0.25.
  EXPECT_NEAR(f.dragPerStep, 0.1591036f, 1e-6f);
  // Full drag leaves nothing of the velocity, so the share per step is 1 however short the step
  // is.
  f.drag = 1.0f;
  f.prepareStep(nullptr, 0.0, 0.25f, 0, 2.0f, size, worldToGrid, worldToGrid, node, nullptr);
  EXPECT_FLOAT_EQ(f.dragPerStep, 1.0f);
}

TEST(PlainForce, ActsInFrontOfThePlaneAndFadesOut) {
  // Only the distance along the normal counts: the second case lies 5 and -1 cells to the side and
  // still fades by its height of 8 alone.
  struct {
    Vector position;
    bool behind;
    float fadeStart;
    // The value forceAt returns: 0 where no force acts, 1 where one does. The vector is compared
    // only in the second case.
    int mode;
    float z;
  } cases[] = {
      {{0, 0, 2}, false, 6, 1, 3.0f},     // inside the fade start: the whole force
      {{5, -1, 8}, false, 6, 1, 1.5f},    // (10 - 8) / (10 - 6) of it
      {{0, 0, 11}, false, 6, 0, 0.0f},    // beyond the reach
      {{0, 0, -2}, false, 6, 0, 0.0f},    // behind the plane
      {{0, 0, -2}, true, 6, 1, 3.0f},     // behind, applied symmetrically
      {{0, 0, -8}, true, 6, 1, 1.5f},     // and faded symmetrically
      {{0, 0, 10}, false, 10, 1, 3.0f},   // fade start at the reach: a step, still whole at the reach
      {{0, 0, 10.01f}, false, 10, 0, 0},  // and nothing past it
  };
  for (const auto& c : cases) {
    PlainForce f;
    upwardPlane(f);
    f.applyBehind = c.behind;
    f.fadeStart = c.fadeStart;
    Vector out = kUntouched;
    EXPECT_EQ(f.forceAt(c.position, {0, 0, 0}, 1.0f, 0.1f, &out), c.mode) << c.position.z;
    if (c.mode != 0) expectVector(out, 0, 0, c.z);
  }
  PlainForce f;
  upwardPlane(f);
  Vector out;
  // The drag part is a velocity change divided by the time step, so a step of zero must give no
  // force at all.
  EXPECT_EQ(f.forceAt({0, 0, 1}, {0, 0, 0}, 1.0f, 0.0f, &out), FluidCoreOperator::kApplyNothing);
  f.forceAt({0, 0, 1}, {0, 0, 0}, 0.5f, 0.1f, &out);
  expectVector(out, 0, 0, 1.5f);
}

TEST(PlainForce, FullDragRemovesTheRelativeVelocityInOneStep) {
  ChannelSolver solver;
  PlainForce f;
  upwardPlane(f);
  // With no push left, the result is the drag alone.
  f.force = {0, 0, 0};
  f.dragPerStep = 1.0f;
  float channels[26] = {};
  // Channels 4 and 6 hold the x and z velocity. With the solver's dt of 0.1 the drag is -4 / 0.1 =
  // -40 along x and 2 / 0.1 = 20 along z.
  channels[4] = 4.0f;
  channels[6] = -2.0f;
  f.applyToVoxel(&solver, {1, 1, 1}, 9, channels, 1.0f, 0);
  ASSERT_EQ(solver.voxelForces.size(), 1u);
  // velocity + out x dt = 0.
  expectVector(solver.voxelForces[0].value, -40.0f, 0.0f, 20.0f);
  EXPECT_EQ(solver.voxelForces[0].mode, FluidCoreOperator::kApplyAdd);
  EXPECT_EQ(solver.voxelForces[0].mask, 6u);

  // With moving-grid wind the grid frame's own velocity (here 1 cell/s along x, times "inert_mul" 2) is
  // not dragged away.
  solver.flags |= FluidCoreBase::kExternalWind;
  // Index 9 is the voxel passed to applyToVoxel. The frame moves at 1 x 2 = 2 along x, so only 4 -
  // 2 = 2 is dragged away, giving -2 / 0.1 = -20; z has no frame motion and stays at 20.
  solver.gridMotion[0][9] = 1.0f;
  solver.params.inertiaMultiplier = 2.0f;
  f.applyToVoxel(&solver, {1, 1, 1}, 9, channels, 1.0f, 0);
  expectVector(solver.voxelForces[1].value, -20.0f, 0.0f, 20.0f);

  Particles particles("liquid", SimParticleSystemBase::kLiquid);
  particles.positions = {{0, 0, 1}};
  float slots[18 * 4] = {};
  // Float 4 is the particle's x velocity, the first component of channel 1.
  slots[4] = 4.0f;
  // An inactive particle system must get no force, so the solver records nothing for the first
  // call.
  particles.active = false;
  f.applyToParticle(&solver, &particles, 0, slots, 4, 1.0f, 0);
  EXPECT_TRUE(solver.particleForces.empty());
  particles.active = true;
  f.applyToParticle(&solver, &particles, 0, slots, 4, 1.0f, 0);
  ASSERT_EQ(solver.particleForces.size(), 1u);
  expectVector(solver.particleForces[0].value, -20.0f, 0.0f, 0.0f);
}

// A measurer that answers what the test sets.
class FakeMeasurer : public MeshDistanceMeasurer {
 public:
  bool isReady() const override { return ready; }
  void begin(int, int) override {}
  void setVertex(int, const float*) override {}
  void setFace(int, int, int, int) override {}
  void build() override {}
  // The answer ignores the queried position. The distance is computed from the step, so the two
  // cannot disagree.
  int query(const float*, float, int, float vector[3], float* distance) const override {
    for (int k = 0; k < 3; ++k) vector[k] = step[k];
    *distance = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
    return code;
  }
  bool isInside(const float*) const override { return inside; }
  void getBoundingBox(float b[6]) const override {
    for (int k = 0; k < 6; ++k) b[k] = box[k];
  }

  bool ready = true;
  // What query reports, and so which branch forceAt takes: outside, inside or nothing found.
  int code = MeshDistanceMeasurer::kOutside;
  // The vector from the queried point to the body's surface; outside the body the force pulls
  // along it.
  float step[3] = {0, 0, 0};
  // Answers isInside, which decides about the spreading in applyToCell. It is independent of code,
  // so a test must set both if it needs them to agree.
  bool inside = true;
  // The minimum corner in the first three values, the maximum corner in the last three.
  float box[6] = {0, 0, 0, 0, 0, 0};
};

class BodyForceFake : public ::testing::Test {
 protected:
  void SetUp() override {
    force.bodyMeasurer = &measurer;
    force.strength = 2.0f;
    force.maxDistance = 10.0f;
    force.fadeStart = 4.0f;
  }
  // The fake is not the library's to free.
  void TearDown() override { force.bodyMeasurer = nullptr; }

  FakeMeasurer measurer;
  BodyForce force;
};

TEST_F(BodyForceFake, NoForceWithoutAUsableDistance) {
  Vector out = kUntouched;
  // A surface this close counts as having no usable direction, and the output is not even cleared.
  measurer.step[2] = 0.0005f;
  EXPECT_EQ(force.forceAt({1, 1, 1}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  expectVector(out, 7, 7, 7);
  // A valid distance again, so that each refusal below has a single cause; whatever a case changes
  // is put back before the next.
  measurer.step[2] = 1.0f;
  measurer.code = MeshDistanceMeasurer::kNothing;
  EXPECT_EQ(force.forceAt({1, 1, 1}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  measurer.code = MeshDistanceMeasurer::kOutside;
  EXPECT_EQ(force.forceAt({1, 1, 1}, {0, 0, 0}, 1.0f, 0.0f, &out), FluidCoreOperator::kApplyNothing);
  measurer.ready = false;
  EXPECT_EQ(force.forceAt({1, 1, 1}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  measurer.ready = true;
  force.maxDistance = 1e-7f;
  EXPECT_EQ(force.forceAt({1, 1, 1}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyNothing);
  expectVector(out, 7, 7, 7);
}

TEST_F(BodyForceFake, OutsideAttractsAndSuppressesTheOrbit) {
  // The step (0, 3, 4) has length 5. The velocity used below is n itself plus (1, 0, 0), so the
  // parts along and across n can be read off directly.
  measurer.step[1] = 3.0f;
  measurer.step[2] = 4.0f;
  Vector out;
  // d = 5: falloff (10 - 5) / (10 - 4) = 5/6, times the strength 2, along n = (0, 0.6, 0.8).
  EXPECT_EQ(force.forceAt({0, 0, 0}, {1.0f, 0.6f, 0.8f}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyMasked);
  expectVector(out, 0.0f, 1.0f, 4.0f / 3.0f);
  // The part of the velocity across n, (1, 0, 0), comes off with w = 25 / 125 and the suppression 0.5.
  force.orbitSuppression = 0.5f;
  force.forceAt({0, 0, 0}, {1.0f, 0.6f, 0.8f}, 1.0f, 0.1f, &out);
  // 1 x 0.2 x 0.5 = 0.1 comes off along x, without a division by the time step. The speed along n
  // is left alone, so y and z keep their values.
  expectVector(out, -0.1f, 1.0f, 4.0f / 3.0f);
}

TEST_F(BodyForceFake, InsideDampsTowardsTheBodyAndPushesInFromTheSurface) {
  measurer.code = MeshDistanceMeasurer::kInside;
  measurer.step[2] = 1.0f;
  // This is a squared speed, compared with |D|^2. With 9 against 1 the damped share is (9 - 1) /
  // 9, the 8/9 used below.
  force.dampStartSq = 1.0f;
  force.velocityDamping = 0.5f;
  Vector out;
  // D = (-3, 0, 0), |D|^2 = 9: D x 8/9 x 0.5 / 0.1; d / 2 - 1 = -0.5 of F = (0, 0, 2).
  EXPECT_EQ(force.forceAt({0, 0, 0}, {3.0f, 0.0f, 0.0f}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyAdd);
  // Along x this is -13.33. The z part, -0.5 x 2 = -1, points against the step and so away from
  // the surface, deeper into the body.
  expectVector(out, -3.0f * 8.0f / 9.0f * 5.0f, 0.0f, -1.0f, 1e-4f);
  // A difference below the damping start is left alone.
  force.forceAt({0, 0, 0}, {0.5f, 0.0f, 0.0f}, 1.0f, 0.1f, &out);
  // |D|^2 is 0.25 here, under the start of 1, so only the push from the surface remains.
  expectVector(out, 0.0f, 0.0f, -1.0f);
}

TEST_F(BodyForceFake, DomainPassesAndInsideSpreading) {
  const float box[6] = {1.2f, -3.5f, 0.0f, 4.0f, 5.1f, 6.9f};
  for (int k = 0; k < 6; ++k) measurer.box[k] = box[k];
  // Minimum corners are rounded down and maximum corners up, so the box covers every cell the body
  // touches: -3.5 becomes -4, 5.1 becomes 6, and whole numbers stay.
  VoxelBox b = force.getDomainBox();
  EXPECT_EQ(b.pmin.x, 1);
  EXPECT_EQ(b.pmin.y, -4);
  EXPECT_EQ(b.pmin.z, 0);
  EXPECT_EQ(b.pmax.x, 4);
  EXPECT_EQ(b.pmax.y, 6);
  EXPECT_EQ(b.pmax.z, 7);
  // 1e10 does not fit into an int, and the bound comes out as INT_MIN.
  measurer.box[3] = 1e10f;
  EXPECT_EQ(force.getDomainBox().pmax.x, INT_MIN);
  EXPECT_EQ(force.getPassMask(), FluidCoreOperator::kForcePass);
  // Spreading adds work per cell, which shows in the pass mask. The channel mask 0x76 joins the
  // velocity bits 0x70 with temperature (bit 1) and smoke (bit 2).
  force.insideSpreading = 2.0f;
  EXPECT_EQ(force.getPassMask(), 10);
  EXPECT_EQ(force.getGridChannelMask(), 0x76);

  ChannelSolver solver({4, 4, 4});
  force.channelMask = 0x6;
  const int64_t cell = solver.getVoxelIndex(1, 1, 1);
  auto at = [&](int channel, int x, int y, int z) -> float& {
    return solver.values[channel][size_t(solver.getVoxelIndex(x, y, z))];
  };
  // Smoke: 1 against a neighbour mean of 0.1, q = 0.9 / 1.1 x 2 x 0.1. Temperature: 0 against a mean of 2,
  // q = -1 x 0.2, the larger one, which channel 12 takes.
  at(2, 1, 1, 1) = 1.0f;
  // One neighbour of 0.6 and five of 0 give the mean of 0.1.
  at(2, 2, 1, 1) = 0.6f;
  for (int s = 0; s < 6; ++s) solver.values[1][size_t(solver.getNeighbourIndex(cell, s))] = 2.0f;
  at(12, 1, 1, 1) = 0.5f;
  force.applyToCell(&solver, 0.1f, cell, {1, 1, 1}, 0);
  // The amounts are +0.164 from smoke and -0.2 from temperature. The one with the larger magnitude
  // wins and keeps its sign, and they are not summed: 0.5 - 0.2 = 0.3.
  EXPECT_NEAR(at(12, 1, 1, 1), 0.3f, 1e-6f);
  // Smoke alone.
  force.channelMask = 0x4;
  // The call before changed channel 12, so it is reset to give the smoke amount a known start.
  at(12, 1, 1, 1) = 0.5f;
  force.applyToCell(&solver, 0.1f, cell, {1, 1, 1}, 0);
  EXPECT_NEAR(at(12, 1, 1, 1), 0.5f + 0.9f / 1.1f * 0.2f, 1e-6f);
  // The cell is not reset this time: outside the body it must keep the value of the previous call.
  measurer.inside = false;
  force.applyToCell(&solver, 0.1f, cell, {1, 1, 1}, 0);
  EXPECT_NEAR(at(12, 1, 1, 1), 0.5f + 0.9f / 1.1f * 0.2f, 1e-6f);

  // Without a measurer there is no box to take, and the bounds are INT_MIN.
  force.bodyMeasurer = nullptr;
  b = force.getDomainBox();
  EXPECT_EQ(b.pmin.x, INT_MIN);
  EXPECT_EQ(b.pmax.z, INT_MIN);
}

// The body force on a measurer of the distance-measurer library, as a force object fills it: a cube from 2
// to 6 on every axis. The force gives the measurer back to the library.
TEST(BodyForce, AttractsTowardsALibraryMeasuredCube) {
  KYXUtils::MeshDistanceMeasurerDll::load();
  {
    // The inner scope destroys the force, and gives the measurer back, while the library is still
    // loaded.
    BodyForce force;
    // Here the force owns the measurer, unlike the fake, so the pointer is not cleared at the end.
    force.bodyMeasurer = KYXUtils::MeshDistanceMeasurerDll::create();
    ASSERT_NE(force.bodyMeasurer, nullptr);
    MeshDistanceMeasurer& m = *force.bodyMeasurer;
    // The counts come first, then the 8 vertices and 12 faces, then build; queries are valid only
    // after that.
    m.begin(8, 12);
    for (int i = 0; i < 8; ++i) {
      // Bits 0, 1 and 2 of the index choose x, y and z: vertex 5 is (6, 2, 6).
      const float p[3] = {i & 1 ? 6.0f : 2.0f, i & 2 ? 6.0f : 2.0f, i & 4 ? 6.0f : 2.0f};
      m.setVertex(i, p);
    }
    // Two triangles per side, each wound so that its normal points out of the cube. Keep that
    // order when changing a face.
    const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (int f = 0; f < 12; ++f) m.setFace(f, faces[f][0], faces[f][1], faces[f][2]);
    m.build();
    force.strength = 1.0f;
    force.maxDistance = 20.0f;
    force.fadeStart = 20.0f;
    Vector out;
    // The nearest surface is the side x = 6, 4 cells away. The fade starts at the reach, so the
    // full strength of 1 pulls along -x.
    EXPECT_EQ(force.forceAt({10.0f, 4.0f, 4.0f}, {0, 0, 0}, 1.0f, 0.1f, &out),
              FluidCoreOperator::kApplyMasked);
    expectVector(out, -1.0f, 0.0f, 0.0f, 1e-4f);
    // This point is inside the cube, 1 cell above its bottom, so the mode changes from
    // kApplyMasked to kApplyAdd.
    EXPECT_EQ(force.forceAt({4.0f, 4.0f, 3.0f}, {0, 0, 0}, 1.0f, 0.1f, &out), FluidCoreOperator::kApplyAdd);
    const VoxelBox b = force.getDomainBox();
    EXPECT_EQ(b.pmin.x, 2);
    EXPECT_EQ(b.pmax.z, 6);
  }
  KYXUtils::MeshDistanceMeasurerDll::unload();
}

}  // namespace
