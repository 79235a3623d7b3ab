// Mass properties and the forces of gravity and ocean buoyancy on active bodies.
#include <gtest/gtest.h>

#include <cmath>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

// Concrete body for these tests with the voxel hooks stubbed out. voxelize reports 1 without
// building anything, so a test that needs voxels fills voxelBox and voxelFlags by hand, as the
// drag test does.
class TestFlipBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

// Runs each test with 1 and with 4 jobs against the same expected values, so a result that depends
// on how the work is split shows up as a failure.
class FlipBodies : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.04f;
  }
  // Body keeps to a scene that lives on the test's stack, so use it only within the test that
  // attached it.
  TestFlipBody* attach(CoreTest::BoxBody& scene) {
    body.attach(&scene, &solver);
    return &body;
  }

  FluidCoreFLIP solver{nullptr};
  // Declared after the solver it gets attached to, so it is destroyed first.
  TestFlipBody body;
};

TEST_P(FlipBodies, BoxInertiaMatchesTheSolidBox) {
  // 10 x 6 x 4 units of 10 cells each, mostly outside the grid: measured with close to the most mass voxels,
  // each by the part of it the box covers.
  CoreTest::BoxBody scene({{-29.1f, 2.9f, 5.9f}, {70.9f, 62.9f, 45.9f}});
  scene.flags = SceneRigidBody::kSolid;
  scene.density = 2.0f;
  FluidCoreFLIP::MassProperties m;
  ASSERT_TRUE(solver.computeMassProperties(attach(scene), &m));
  const double s = body.getSceneScale();
  // The box is 100 x 60 x 40 cells, and s is the scene length of one cell, so the cell volume is
  // scaled by s cubed.
  const double volume = 240000.0 * s * s * s;
  EXPECT_NEAR(m.volume, volume, 0.005 * volume);
  EXPECT_NEAR(m.mass, 2.0 * m.volume, 1e-9 * m.mass);
  EXPECT_NEAR(m.centre[0], 20.9, 1.0);
  EXPECT_NEAR(m.centre[1], 32.9, 1.0);
  EXPECT_NEAR(m.centre[2], 25.9, 1.0);
  // m (b^2 + c^2) / 12 and its turns, in mass voxels squared.
  const double k2 = m.voxelSize * m.voxelSize;
  // The sides are in cells, so dividing by the squared voxel size in cells gives mass voxels
  // squared. For x that is mass * 5200 / 12 / k2.
  const double ixx = m.mass * (3600.0 + 1600.0) / 12.0 / k2;
  const double iyy = m.mass * (10000.0 + 1600.0) / 12.0 / k2;
  const double izz = m.mass * (10000.0 + 3600.0) / 12.0 / k2;
  EXPECT_NEAR(m.inertia[0][0], ixx, 0.05 * ixx);
  EXPECT_NEAR(m.inertia[1][1], iyy, 0.05 * iyy);
  EXPECT_NEAR(m.inertia[2][2], izz, 0.05 * izz);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(m.inertia[i][j], m.inertia[j][i]);
      // An axis-aligned box has no products of inertia about its centre, so the off-diagonal terms
      // may only hold sampling error.
      if (i != j) {
        EXPECT_NEAR(m.inertia[i][j], 0.0, 0.01 * ixx);
      }
    }
  }
  // The call also stores the mass on the body, not just in the result.
  EXPECT_DOUBLE_EQ(body.mass, m.mass);
}

TEST_P(FlipBodies, GivenMassWins) {
  CoreTest::BoxBody scene({{2.0f, 2.0f, 2.0f}, {6.0f, 6.0f, 6.0f}});
  scene.flags = SceneRigidBody::kSolid;
  scene.massGiven = true;
  scene.mass = 7.5f;
  FluidCoreFLIP::MassProperties m;
  ASSERT_TRUE(solver.computeMassProperties(attach(scene), &m));
  EXPECT_DOUBLE_EQ(m.mass, 7.5);
}

TEST_P(FlipBodies, BodyOutsideTheGridBelowTheOceanFeelsWeightAndBuoyancy) {
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 40.0f;
  solver.params.fillAsOcean = true;
  solver.params.gravity = {0.0f, 0.0f, -9.81f};
  solver.bodyCouplingDensity = 1000.0f;
  // Beside the grid (x from 20), wholly below the level.
  CoreTest::BoxBody scene({{20.0f, 2.0f, 3.0f}, {26.0f, 8.0f, 9.0f}});
  scene.flags = SceneRigidBody::kSolid;
  scene.density = 500.0f;
  FluidCoreFLIP::MassProperties m;
  ASSERT_TRUE(solver.computeMassProperties(attach(scene), &m));
  // Cleared so that the checks below see this one call's contribution alone.
  for (double& f : body.force) f = 0.0;
  for (double& t : body.torque) t = 0.0;
  solver.addGravityAndOceanBuoyancy(&body, m);
  const double g = double(solver.params.gravity.z);
  // Weight minus displaced liquid: at density 500 in liquid of 1000 this is -500 * volume * g.
  // With g negative the net force points up.
  const double expected = m.mass * g - 1000.0 * m.volume * g;
  EXPECT_NEAR(body.force[2], expected, 0.01 * std::fabs(expected));
  EXPECT_GT(body.force[2], 0.0);
  EXPECT_DOUBLE_EQ(body.force[0], 0.0);
  EXPECT_DOUBLE_EQ(body.force[1], 0.0);
  // Buoyancy acts through the centre of the submerged volume: no torque.
  for (double t : body.torque) EXPECT_NEAR(t, 0.0, 1e-6 * std::fabs(expected));

  // Above the level only the weight remains.
  solver.params.initialFillLevel = 1.0f;
  for (double& f : body.force) f = 0.0;
  solver.addGravityAndOceanBuoyancy(&body, m);
  EXPECT_NEAR(body.force[2], m.mass * g, 1e-9 * m.mass);
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipBodies, ::testing::Values(1, 4));

}  // namespace

namespace {

TEST(FlipDrag, TangentialFlowDragsTheBodyAndSlowsTheLiquidAndEmptySurfacesAddNothing) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    FluidCoreFLIP solver{nullptr};
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(24, 24, 24, 0);
    solver.dt = 0.1f;
    solver.params.viscosity = 0.1f;
    CoreTest::BoxBody scene({{8.0f, 8.0f, 8.0f}, {11.0f, 12.0f, 12.0f}});
    scene.flags = SceneRigidBody::kSolid;
    TestFlipBody body;
    body.attach(&scene, &solver);
    body.voxelBox = {4, 4, 4, 6, 6, 6};
    ASSERT_TRUE(body.voxelFlags.setSize(8));
    // The box spans 2 x 2 x 2 voxels, with exclusive upper bounds, so index 0 is voxel (4, 4, 4)
    // and index 7 is (5, 5, 5).
    for (int i = 0; i < 8; ++i) body.voxelFlags[i] = CoreRigidBody::kInside;
    // Two surface voxels: (5, 5, 5) with liquid beside it, (4, 4, 4) with none.
    body.voxelFlags[7] = CoreRigidBody::kSurface;
    body.voxelFlags[0] = CoreRigidBody::kSurface;
    VoxelGeomData wet, dry;
    for (VoxelGeomData* r : {&wet, &dry}) {
      r->body = &body;
      r->state = VoxelGeomData::kOnePlane;
      r->planeNormal[0] = {1.0f, 0.0f, 0.0f};
      r->openFaces[6] = 1.0f;
    }
    // On the body's +x face at x 11. The three particles added near it lie about 0.5 to 1.1 cells
    // away, the fourth 3 cells away.
    wet.planePoint[0] = {11.0f, 10.0f, 10.0f};
    dry.planePoint[0] = {8.5f, 8.5f, 8.5f};
    VoxelGeomList nodes[2];
    const int64_t n = solver.voxelCounts[0];
    const int64_t voxels[2] = {5 + n * (5 + n * 5), 4 + n * (4 + n * 4)};
    nodes[0].data = &wet;
    nodes[1].data = &dry;
    for (int k = 0; k < 2; ++k) {
      nodes[k].next = nullptr;
      // The grid only borrows these stack nodes. The solver is declared earlier and outlives them,
      // so the entries are set back to null at the end of the pass.
      solver.flipGrid.geomLists.data[voxels[k]] = &nodes[k];
    }
    // No mass properties are computed here, so the centre is set by hand. It puts the wet plane
    // point 1 cell away along x, which is the lever arm of the torque check.
    for (int a = 0; a < 3; ++a) body.worldCentre[a] = 10.0;
    // The flow runs along y, at right angles to the plane normal, so all of it is tangential.
    FlipTest::addAt(solver.liquid, 11.5f, 10.0f, 10.0f, 0.0f, 2.0f, 0.0f);
    FlipTest::addAt(solver.liquid, 11.5f, 10.5f, 10.0f, 0.0f, 2.0f, 0.0f);
    FlipTest::addAt(solver.liquid, 12.0f, 10.0f, 9.5f, 0.0f, 2.0f, 0.0f);
    // Too far from the plane point.
    FlipTest::addAt(solver.liquid, 14.0f, 10.0f, 10.0f, 0.0f, 2.0f, 0.0f);
    // Bound once all four particles are in place and before the drag looks for liquid near the
    // surface.
    solver.bindCellTable(&solver.liquid);
    solver.computeLiquidDrag(&body, 3.0f);

    // u_t = 2 cells per second along y: F = u_t D mu' A with A = 4 cs^2, mu' = 0.1.
    const double cs = body.getSceneScale();
    // Comes to 2.4 cs^2. Only the wet voxel is counted, so any share from the dry one would break
    // the tight tolerance.
    const double fy = 2.0 * 3.0 * 0.1 * 4.0 * cs * cs;
    EXPECT_NEAR(body.force[1], fy, 1e-6 * fy);
    EXPECT_DOUBLE_EQ(body.force[0], 0.0);
    EXPECT_DOUBLE_EQ(body.force[2], 0.0);
    // An arm of (cs, 0, 0) crossed with a force of (0, fy, 0) gives cs * fy about z.
    EXPECT_NEAR(body.torque[2], cs * fy, 1e-6 * cs * fy);
    // The impulse over dt 0.1 is taken from three particles of mass 1000 cs^3 each, and the
    // further division by cs turns the speed into cells per second.
    const double dv = fy * 0.1 / (cs * 3.0 * 1000.0 * cs * cs * cs);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(solver.liquid.getVelocity(i)[1], 2.0 - dv, 1e-5 + 1e-6 * dv);
    // The distant particle must keep its speed, since it takes no part in the exchange.
    EXPECT_FLOAT_EQ(solver.liquid.getVelocity(3)[1], 2.0f);
    for (int k = 0; k < 2; ++k) solver.flipGrid.geomLists.data[voxels[k]] = nullptr;
  }
}

}  // namespace
