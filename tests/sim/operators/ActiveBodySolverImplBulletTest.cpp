// The physics-engine active-body solver on the real engine: its records, the substeps it asks for, the
// conversions between the core's and the engine's spaces, static bodies and the ground plane.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ActiveBodyTestSupport.h"
#include "OperatorTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/operators/ActiveBodySolverImplBullet.h"

namespace {

using ActiveBodyTest::BoxBody;
using ActiveBodyTest::translation;
using LmUtils::Vector;

const Vector kWorldAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

ActiveBodySolver::Params groundParams() {
  ActiveBodySolver::Params p;
  p.use_ground_plane = 1;
  return p;
}

TEST(ActiveBodySolverImplBullet, GroundRecordComesFirstAndIsNeverWrittenBack) {
  for (const bool ground : {false, true}) {
    SCOPED_TRACE(ground);
    ActiveBodySolver::Params params;
    params.use_ground_plane = ground ? 1 : 0;
    ActiveBodySolverImplBullet solver;
    solver.init(params, kWorldAxes, 1.0f);
    BoxBody a(0.5f, 1.0, translation(0, 0, 2)), b(0.5f, 1.0, translation(3, 0, 2));
    solver.updateBody(&a.core, a.scene.getGeometryInterface());
    solver.updateBody(&b.core, b.scene.getGeometryInterface());
    const int first = ground ? 1 : 0;
    ASSERT_EQ(solver.representations.count, first + 2);
    if (ground) {
      EXPECT_EQ(solver.representations[0].body, nullptr);
      EXPECT_EQ(solver.representations[0].rigidBody->getInvMass(), 0.0f);
      EXPECT_FLOAT_EQ(solver.representations[0].rigidBody->getRestitution(), 0.1f);
      EXPECT_FLOAT_EQ(solver.representations[0].rigidBody->getFriction(), 0.05f);
    }
    EXPECT_EQ(solver.representations[first].body, &a.core);
    EXPECT_EQ(solver.representations[first + 1].body, &b.core);
    solver.step(0.04f, 1.0f);
    EXPECT_FLOAT_EQ(b.scene.solverTransform.offset.x, 3.0f);
    solver.release();
    EXPECT_EQ(solver.representations.count, 0);
    EXPECT_EQ(solver.world, nullptr);
  }
}

TEST(ActiveBodySolverImplBullet, BoxUnderConstantForceComesToRestOnThePlane) {
  ActiveBodySolverImplBullet solver;
  solver.init(groundParams(), kWorldAxes, 1.0f);
  BoxBody box(0.5f, 2.0, translation(0.3f, -0.2f, 2.0f));
  const float weight[3] = {0.0f, 0.0f, float(-2.0 * 9.81)};
  const float noTorque[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 150; ++i) {
    solver.updateBody(&box.core, box.scene.getGeometryInterface());
    solver.applyForce(&box.core, weight, noTorque);
    solver.step(1.0f / 30.0f, 1.0f);
  }
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  const LmUtils::Transform& pose = box.scene.solverTransform;
  // The centre of mass half a side and the collision margin above the plane; the box upright and still.
  EXPECT_NEAR(pose.offset.z, 0.5f + 0.04f, 0.005f);
  EXPECT_NEAR(pose.offset.x, 0.3f, 0.05f);
  EXPECT_NEAR(pose.matrix.col[2].z, 1.0f, 1e-3f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box.core.linearVelocity[k], 0.0, 0.05);
    EXPECT_NEAR(box.core.angularVelocity[k], 0.0, 0.05);
  }
  solver.release();
}

struct Ticks {
  std::vector<float> steps;
  static void record(btDynamicsWorld* world, btScalar step) {
    static_cast<Ticks*>(world->getWorldUserInfo())->steps.push_back(float(step));
  }
};

TEST(ActiveBodySolverImplBullet, RestingBodyWakesUpForANewForce) {
  ActiveBodySolverImplBullet solver;
  solver.init(groundParams(), kWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0, 0, 0.54f));
  const float none[3] = {0.0f, 0.0f, 0.0f};
  // Still long enough for the engine to put it to sleep.
  for (int i = 0; i < 120; ++i) {
    solver.updateBody(&box.core, box.scene.getGeometryInterface());
    solver.step(1.0f / 30.0f, 1.0f);
  }
  btRigidBody* rb = solver.representations[1].rigidBody;
  ASSERT_EQ(rb->getActivationState(), ISLAND_SLEEPING);
  // Lifted by twice its weight.
  const float lift[3] = {0.0f, 0.0f, 2.0f * 9.81f};
  for (int i = 0; i < 10; ++i) {
    solver.updateBody(&box.core, box.scene.getGeometryInterface());
    solver.applyForce(&box.core, lift, none);
    solver.step(1.0f / 30.0f, 1.0f);
  }
  EXPECT_GT(box.scene.solverTransform.offset.z, 0.6f);
  solver.release();
}

TEST(ActiveBodySolverImplBullet, SubstepsAreTenTimesTheMultiplierOfFixedLength) {
  struct Case {
    float mult;
    // Engine substeps of the first and second step, and the substep's length in steps.
    int first, second;
    float fraction;
  };
  // 2.55: at most 26 substeps of dt / 25.5 (not dt / 26): 25 fit into the first step, the half left over
  // makes 26 in the second.
  for (const Case c : {Case{10.0f, 100, 100, 1.0f / 100.0f}, Case{2.55f, 25, 26, 1.0f / 25.5f}}) {
    SCOPED_TRACE(c.mult);
    ActiveBodySolverImplBullet solver;
    solver.init(ActiveBodySolver::Params(), kWorldAxes, 1.0f);
    Ticks ticks;
    solver.world->setInternalTickCallback(&Ticks::record, &ticks);
    const float dt = 0.04f;
    solver.step(dt, c.mult);
    EXPECT_EQ(int(ticks.steps.size()), c.first);
    solver.step(dt, c.mult);
    EXPECT_EQ(int(ticks.steps.size()), c.first + c.second);
    for (float s : ticks.steps) EXPECT_NEAR(s, dt * c.fraction, 1e-9f);
    solver.release();
  }
}

TEST(ActiveBodySolverImplBullet, ForcesAndVelocitiesConvertBetweenGridAxesAndTheEngine) {
  // Grid axes turned by 90 degrees about z (lengths are normalised away); 2 metres per scene unit.
  const Vector axes[3] = {{0, 3, 0}, {-3, 0, 0}, {0, 0, 3}};
  const float scale = 2.0f;
  ActiveBodySolverImplBullet solver;
  solver.init(ActiveBodySolver::Params(), axes, scale);
  BoxBody box(0.5f, 1.0, translation(0, 0, 0));
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  btRigidBody* rb = solver.representations[0].rigidBody;

  // Core x is engine +y; forces lose one scale factor, torques two.
  const float force[3] = {4.0f, 0.0f, 0.0f};
  const float torque[3] = {0.0f, 8.0f, 0.0f};
  solver.applyForce(&box.core, force, torque);
  EXPECT_NEAR(rb->getTotalForce().x(), 0.0f, 1e-6f);
  EXPECT_NEAR(rb->getTotalForce().y(), 2.0f, 1e-6f);
  EXPECT_NEAR(rb->getTotalTorque().x(), -2.0f, 1e-6f);
  EXPECT_NEAR(rb->getTotalTorque().y(), 0.0f, 1e-6f);
  rb->clearForces();

  // Engine velocities come back in metres along the grid axes.
  rb->setLinearVelocity(btVector3(0, 1, 0));
  rb->setAngularVelocity(btVector3(-1, 0, 0));
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  EXPECT_NEAR(box.core.linearVelocity[0], 2.0, 1e-6);
  EXPECT_NEAR(box.core.linearVelocity[1], 0.0, 1e-6);
  EXPECT_NEAR(box.core.angularVelocity[1], 1.0, 1e-6);

  // A mirrored body turns the other way in both directions of the conversion.
  BoxBody mirrored(0.5f, 1.0, translation(5, 0, 0), "mirrored");
  LmUtils::Transform flip = translation(5, 0, 0);
  flip.matrix.col[0].x = -1.0f;
  mirrored.scene.place(flip);
  mirrored.scene.leader = &box.scene;
  mirrored.scene.guideInfluence = 0.0f;
  solver.updateBody(&mirrored.core, mirrored.scene.getGeometryInterface());
  btRigidBody* rm = solver.representations[1].rigidBody;
  rm->setAngularVelocity(btVector3(-1, 0, 0));
  solver.updateBody(&mirrored.core, mirrored.scene.getGeometryInterface());
  EXPECT_NEAR(mirrored.core.angularVelocity[1], -1.0, 1e-6);
  // With a guide of no influence the engine keeps its velocities.
  EXPECT_NEAR(rm->getAngularVelocity().x(), -1.0f, 1e-6f);
  solver.release();
}

// A torque turns a body as the body's own inertia tensor says, the one the liquid hands its torques on for:
// a solid bar of mass 2 and sides 2 x 1 x 0.5 has the moments 2 (1 + 0.25) / 12, 2 (4 + 0.25) / 12 and
// 2 (4 + 1) / 12 about its own axes, whichever way it lies. (Masses at the mesh's corners would give three
// times these.) One step of 0.1 s under a torque of 0.2 about one world axis, a principal axis of the bar,
// turns it about that axis alone at 0.2 x 0.1 / moment.
TEST(ActiveBodySolverImplBullet, ATorqueTurnsABodyAsItsSolidInertiaSays) {
  const double moments[3] = {2.0 * 1.25 / 12.0, 2.0 * 4.25 / 12.0, 2.0 * 5.0 / 12.0};
  // Turned by 90 degrees about z, the bar's long side lies along the world's y.
  for (const bool turned : {false, true}) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(::testing::Message() << (turned ? "turned" : "along x") << ", torque about " << axis);
      ActiveBodySolverImplBullet solver;
      solver.init(ActiveBodySolver::Params(), kWorldAxes, 1.0f);
      LmUtils::Transform at = translation(0, 0, 0);
      if (turned) {
        at.matrix.col[0] = {0, 1, 0};
        at.matrix.col[1] = {-1, 0, 0};
      }
      ActiveBodyTest::MeshBody scene("bar");
      ActiveBodyTest::makeBox(scene.mesh, 1.0f, 0.5f, 0.25f);
      scene.place(at);
      ActiveBodyTest::CoreBody core;
      core.sceneBody = &scene;
      core.setSolidBox(2.0, 2.0, 1.0, 0.5);
      solver.updateBody(&core, scene.getGeometryInterface());
      ASSERT_EQ(solver.representations.count, 1);
      const float force[3] = {0.0f, 0.0f, 0.0f};
      float torque[3] = {0.0f, 0.0f, 0.0f};
      torque[axis] = 0.2f;
      solver.applyForce(&core, force, torque);
      solver.step(0.1f, 1.0f);
      solver.updateBody(&core, scene.getGeometryInterface());
      // The world's x and y are the turned bar's y and x.
      const int own = turned && axis < 2 ? 1 - axis : axis;
      const double expected = 0.2 * 0.1 / moments[own];
      for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(core.angularVelocity[a], a == axis ? expected : 0.0, 1e-3 * expected);
      solver.release();
    }
  }
}

TEST(ActiveBodySolverImplBullet, GuideOfFullInfluenceHandsItsVelocitiesToTheEngine) {
  // A core of 0.1 s steps and 1 m cells, grid and world alike.
  OperatorTest::ChannelSolver core;
  ActiveBodySolverImplBullet solver;
  solver.init(ActiveBodySolver::Params(), kWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0, 0, 0)), guide(0.5f, 1.0, translation(1, 0, 0), "guide");
  box.core.solver = &core;
  box.scene.leader = &guide.scene;
  box.scene.guideInfluence = 1.0f;
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  // One metre to the guide in one step of 0.1 s.
  const btVector3& v = solver.representations[0].rigidBody->getLinearVelocity();
  EXPECT_NEAR(v.x(), 10.0f, 1e-4f);
  EXPECT_NEAR(v.y(), 0.0f, 1e-6f);
  EXPECT_NEAR(box.core.linearVelocity[0], 10.0, 1e-4);
  solver.release();
}

TEST(ActiveBodySolverImplBullet, StaticBodyHoldsStillUntilReleased) {
  ActiveBodySolverImplBullet solver;
  solver.init(ActiveBodySolver::Params(), kWorldAxes, 1.0f);
  BoxBody box(0.5f, 3.0, translation(1, 2, 3));
  box.scene.isStatic = true;
  box.scene.elasticity = 0.7f;
  box.scene.friction = 0.3f;
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  btRigidBody* rb = solver.representations[0].rigidBody;
  EXPECT_EQ(rb->getInvMass(), 0.0f);
  EXPECT_EQ(rb->getLocalInertia().length2(), 0.0f);
  EXPECT_FLOAT_EQ(rb->getRestitution(), 0.7f);
  EXPECT_FLOAT_EQ(rb->getFriction(), 0.3f);
  const float push[3] = {100.0f, 0.0f, 0.0f};
  solver.applyForce(&box.core, push, push);
  EXPECT_EQ(rb->getTotalForce().length2(), 0.0f);
  box.scene.solverTransform.offset = {0, 0, 0};
  solver.step(0.1f, 1.0f);
  EXPECT_FLOAT_EQ(box.scene.solverTransform.offset.y, 2.0f);

  // Released: the engine takes the mass, keeps the body awake and lets the force move it.
  box.scene.isStatic = false;
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  EXPECT_EQ(solver.representations.count, 1);
  EXPECT_FLOAT_EQ(1.0f / rb->getInvMass(), 3.0f);
  EXPECT_EQ(rb->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_EQ(rb->getCollisionFlags(), 0);
  EXPECT_GT(rb->getLocalInertia().x(), 0.0f);
  solver.applyForce(&box.core, push, push);
  solver.step(0.1f, 1.0f);
  EXPECT_GT(box.scene.solverTransform.offset.x, 1.0f);

  // A new mass changes the mass properties in place.
  box.core.mass = 6.0;
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  EXPECT_FLOAT_EQ(1.0f / rb->getInvMass(), 6.0f);
  EXPECT_EQ(solver.representations[0].rigidBody, rb);
  solver.release();
}

TEST(ActiveBodySolverImplBullet, BodiesThatCannotMoveAreLeftOutAndLogged) {
  const size_t mark = KyxTest::logMark();
  ActiveBodySolverImplBullet solver;
  solver.init(ActiveBodySolver::Params(), kWorldAxes, 1.0f);
  BoxBody flat(0.5f, 1.0, translation(0, 0, 0), "flat");
  LmUtils::Transform squashed = translation(0, 0, 0);
  squashed.matrix.col[1] = {0, 0, 0};
  flat.scene.place(squashed);
  BoxBody massless(0.5f, 0.0, translation(0, 0, 0), "massless");
  BoxBody empty(0.5f, 1.0, translation(0, 0, 0), "empty");
  empty.scene.hasMesh = false;
  for (BoxBody* b : {&flat, &massless, &empty}) solver.updateBody(&b->core, b->scene.getGeometryInterface());
  EXPECT_EQ(solver.representations.count, 0);
  const float push[3] = {1.0f, 1.0f, 1.0f};
  solver.applyForce(&flat.core, push, push);
  solver.step(0.1f, 1.0f);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("Active body flat: its scene axis 1 has no length"), std::string::npos);
  EXPECT_NE(log.find("Active body massless: mass 0 cannot move a body"), std::string::npos);
  solver.release();
}

}  // namespace
