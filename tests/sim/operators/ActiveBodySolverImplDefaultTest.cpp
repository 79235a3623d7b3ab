// The default active-body solver: ballistic motion against the closed form, a falling cube that stays above
// the ground plane and settles, the push out of the plane, the body list, and bodies that cannot move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ActiveBodyTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "kyxutils/VectorOps.h"
#include "sim/operators/ActiveBodySolverImplDefault.h"

namespace {

using ActiveBodyTest::BoxBody;
using ActiveBodyTest::translation;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

const Vector kDefaultWorldAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

ActiveBodySolver::Params withGround(bool ground) {
  ActiveBodySolver::Params p;
  p.use_ground_plane = ground ? 1 : 0;
  return p;
}

// One step as the liquid solver and the run control drive it: the body is refreshed, stepped, and its scene
// transform follows the solver's pose (the centre of mass is the object origin here).
void runStep(ActiveBodySolverImplDefault& solver, BoxBody& box, float dt) {
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  solver.step(dt, 1.0f);
  box.scene.place(box.scene.solverTransform);
}

float lowestCorner(const BoxBody& box) {
  float lowest = 1e30f;
  for (const Vector& v : box.scene.mesh.vertices)
    lowest = std::min(lowest, V::transformPoint(box.scene.currentTransform, v).z);
  return lowest;
}

TEST(ActiveBodySolverImplDefault, FreeBodyMovesBallistically) {
  // Half a metre per scene unit; mass 2 kg; a unit cube (inertia m s^2 / 6 about every axis, in metres).
  const float scale = 0.5f;
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(false), kDefaultWorldAxes, scale);
  BoxBody box(1.0f, 2.0, translation(1, 2, 3));
  box.core.setSolidBox(2.0, 1.0, 1.0, 1.0);
  const double v0[3] = {1.0, 2.0, 3.0};
  const double force[3] = {2.0, 0.0, -2.0 * 9.81};
  const double torque[3] = {0.0, 0.0, 2.0 / 6.0 * 0.5};
  for (int k = 0; k < 3; ++k) {
    box.core.linearVelocity[k] = v0[k];
    box.core.force[k] = force[k];
    box.core.torque[k] = torque[k];
  }
  const float dt = 0.05f;
  const int steps = 20;
  for (int i = 0; i < steps; ++i) runStep(solver, box, dt);
  const double t = dt * steps;
  const double start[3] = {1, 2, 3};
  const float* at = &box.scene.solverTransform.offset.x;
  for (int k = 0; k < 3; ++k) {
    const double a = force[k] / 2.0;
    // Scene units: metres over the scale.
    EXPECT_NEAR(at[k], start[k] + (v0[k] * t + 0.5 * a * t * t) / scale, 1e-4) << k;
    EXPECT_NEAR(box.core.linearVelocity[k], v0[k] + a * t, 1e-6) << k;
  }
  // alpha = T / I = 0.5 rad/s^2 about z.
  EXPECT_NEAR(box.core.angularVelocity[2], 0.5 * t, 1e-6);
  EXPECT_NEAR(box.core.angularVelocity[0], 0.0, 1e-12);

  // One step of a body turning at 1 rad/s about z turns its x axis by atan(dt) (the step's rotation vector is
  // applied to first order and the axis keeps its length).
  ActiveBodySolverImplDefault spinner;
  spinner.init(withGround(false), kDefaultWorldAxes, 1.0f);
  BoxBody spinning(0.5f, 1.0, translation(0, 0, 0));
  spinning.core.angularVelocity[2] = 1.0;
  runStep(spinner, spinning, 0.1f);
  const Vector x = spinning.scene.solverTransform.matrix.col[0];
  EXPECT_NEAR(x.x, 1.0 / std::sqrt(1.01), 1e-6);
  EXPECT_NEAR(x.y, 0.1 / std::sqrt(1.01), 1e-6);
  EXPECT_NEAR(x.z, 0.0, 1e-7);
}

TEST(ActiveBodySolverImplDefault, FallingCubeStaysAboveThePlaneAndSettles) {
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0.2f, 0.1f, 1.5f));
  box.core.force[2] = -9.81;
  float lowest = 1e30f;
  for (int i = 0; i < 120; ++i) {
    runStep(solver, box, 1.0f / 30.0f);
    lowest = std::min(lowest, lowestCorner(box));
  }
  // Never below the plane, and resting on it at the end, upright; the velocity left after a step is at most
  // the one step of gravity that the next step's contacts take away again.
  EXPECT_GE(lowest, 0.0f);
  EXPECT_NEAR(lowestCorner(box), 0.0f, 0.015f);
  EXPECT_NEAR(box.scene.solverTransform.matrix.col[2].z, 1.0f, 1e-3f);
  EXPECT_NEAR(box.core.linearVelocity[2], 0.0, 9.81 / 30.0 + 0.05);
}

// A cube of 1 m lying flat on the plane whose centre of mass stands 0.1 m off its bottom's middle (a mesh
// that the liquid voxelised off its lattice measures so): its weight passes well inside its bottom face, so
// it lies still, upright and where it lay, step after step for three seconds. Pushed up at the middle of its
// four bottom corners, 0.1 m off its centre of mass, it turned a little every step and crept and tipped.
TEST(ActiveBodySolverImplDefault, ACubeWhoseCentreOfMassLiesOffItsMiddleLiesStillOnThePlane) {
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0.0f, 0.0f, 0.5f));
  for (Vector& v : box.scene.mesh.vertices) v.x -= 0.1f;
  ASSERT_TRUE(box.scene.mesh.buildTree());
  box.core.force[2] = -9.81;
  for (int i = 0; i < 90; ++i) {
    runStep(solver, box, 1.0f / 30.0f);
    SCOPED_TRACE(i);
    EXPECT_GE(lowestCorner(box), 0.0f);
    EXPECT_LT(lowestCorner(box), 1e-3f);
    EXPECT_NEAR(box.scene.solverTransform.offset.x, 0.0f, 1e-4f);
    EXPECT_NEAR(box.scene.solverTransform.offset.y, 0.0f, 1e-4f);
    EXPECT_NEAR(box.scene.solverTransform.matrix.col[2].z, 1.0f, 1e-6f);
  }
}

// A cube let go 5 mm above the plane reaches it after sqrt(2 x 0.005 / 9.81) = 0.032 s, late in its first
// step of 1/30 s. The impulse that stops it acts from then on: the cube does not hop (a stop counted from the
// start of the step would lift it by the 0.31 m/s that gravity gave it before the touch, times the step, 10
// mm), and it lies on the plane from the end of that step on.
TEST(ActiveBodySolverImplDefault, CubeTouchingDownLateInAStepLiesStillWithoutAHop) {
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0.0f, 0.0f, 0.505f));
  box.core.force[2] = -9.81;
  for (int i = 0; i < 60; ++i) {
    runStep(solver, box, 1.0f / 30.0f);
    SCOPED_TRACE(i);
    EXPECT_GE(lowestCorner(box), 0.0f);
    EXPECT_LT(lowestCorner(box), 0.5e-3f);
  }
  EXPECT_NEAR(box.scene.solverTransform.matrix.col[2].z, 1.0f, 1e-6f);
}

// A cube lying on the plane under its weight and set turning at 5 rad/s about a level axis: one bottom edge
// dips into the plane while the other lifts off it. The lifting corners touch the plane at the start of every
// step without approaching it, so they take no impulse; the dipping edge does, and the cube comes back down
// flat and still, never under the plane (to the float precision of its placement, a ten-millionth of its
// height), never thrown off it.
TEST(ActiveBodySolverImplDefault, TiltedByASpinACubeOnThePlaneSettlesFlat) {
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0.0f, 0.0f, 0.5f));
  box.core.force[2] = -9.81;
  box.core.angularVelocity[0] = 5.0;
  float highest = 0.0f;
  for (int i = 0; i < 60; ++i) {
    runStep(solver, box, 1.0f / 30.0f);
    SCOPED_TRACE(i);
    EXPECT_GE(lowestCorner(box), -1e-7f);
    highest = std::max(highest, lowestCorner(box));
  }
  EXPECT_LT(highest, 0.05f);
  EXPECT_LT(lowestCorner(box), 1e-3f);
  EXPECT_NEAR(box.scene.solverTransform.matrix.col[2].z, 1.0f, 1e-3f);
  // The 5 rad/s are gone.
  EXPECT_LT(std::fabs(box.core.angularVelocity[0]), 0.1);
}

// A unit cube of 1 kg let go a hair off level: its bottom corners meet the plane at different moments of a
// step, and at different moments of later steps while it lies there. A cube on a plane under its weight
// comes to rest on its face: within a second it lies flat (its z axis straight up) and still, and it stays
// where it came to rest for the next four seconds. Met one corner at a time, each at its moment of impact,
// it rocked for ever at up to 0.4 rad/s and crept across the plane, 7 cm in ten seconds.
TEST(ActiveBodySolverImplDefault, ACubeLandingAHairOffLevelComesToRestFlatAndStaysThere) {
  struct Drop {
    double tilt;   // radians, about the level axis (1, 0.4, 0)
    float height;  // of the cube's bottom middle over the plane, metres
    float scale;   // metres per scene unit
  };
  for (const Drop& drop :
       {Drop{0.01, 0.1f, 1.0f}, Drop{0.002, 0.0f, 1.0f}, Drop{0.1, 0.05f, 1.0f}, Drop{0.01, 0.1f, 0.0254f}}) {
    SCOPED_TRACE(testing::Message() << "tilt " << drop.tilt << " from " << drop.height << " at scale "
                                    << drop.scale);
    ActiveBodySolverImplDefault solver;
    solver.init(withGround(true), kDefaultWorldAxes, drop.scale);
    // The cube's side is 1 m whatever the scale.
    const float half = 0.5f / drop.scale;
    LmUtils::Transform at = translation(0.0f, 0.0f, 0.0f);
    const double k[3] = {1.0 / std::sqrt(1.16), 0.4 / std::sqrt(1.16), 0.0};
    const double c = std::cos(drop.tilt), s = std::sin(drop.tilt);
    for (int i = 0; i < 3; ++i) {
      const double e[3] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
      const double ke = k[0] * e[0] + k[1] * e[1] + k[2] * e[2];
      const double kx[3] = {k[1] * e[2] - k[2] * e[1], k[2] * e[0] - k[0] * e[2], k[0] * e[1] - k[1] * e[0]};
      double r[3];
      for (int j = 0; j < 3; ++j) r[j] = e[j] * c + kx[j] * s + k[j] * ke * (1.0 - c);
      at.matrix.col[i] = {float(r[0]), float(r[1]), float(r[2])};
    }
    // Lowest corner at the drop height: the tilt lifts the middle by half the tilted footprint.
    at.offset.z = half * float(c + s * (std::fabs(k[0]) + std::fabs(k[1]))) + drop.height / drop.scale;
    BoxBody box(half, 1.0, at);
    box.core.setSolidBox(1.0, 1.0, 1.0, 1.0);
    box.core.force[2] = -9.81;
    const float dt = 1.0f / 30.0f;
    for (int i = 0; i < 30; ++i) runStep(solver, box, dt);
    const LmUtils::Transform rest = box.scene.solverTransform;
    EXPECT_NEAR(rest.matrix.col[2].z, 1.0f, 1e-6f);
    for (int i = 0; i < 120; ++i) {
      runStep(solver, box, dt);
      SCOPED_TRACE(i);
      EXPECT_GE(lowestCorner(box), -1e-6f / drop.scale);
      EXPECT_LT(lowestCorner(box), 1e-4f / drop.scale);
      const LmUtils::Transform& now = box.scene.solverTransform;
      EXPECT_NEAR(now.offset.x, rest.offset.x, 1e-6f / drop.scale);
      EXPECT_NEAR(now.offset.y, rest.offset.y, 1e-6f / drop.scale);
      EXPECT_NEAR(now.matrix.col[2].z, 1.0f, 1e-6f);
      const double* w = box.core.angularVelocity;
      EXPECT_LT(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]), 1e-6);
      // What is left after a step is the one step of gravity that the next step's contacts take away.
      EXPECT_NEAR(box.core.linearVelocity[0], 0.0, 1e-6);
      EXPECT_NEAR(box.core.linearVelocity[1], 0.0, 1e-6);
    }
  }
}

TEST(ActiveBodySolverImplDefault, SunkBodyIsLiftedOutAlongTheNormal) {
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  // Bottom face 0.2 below the plane, at rest, no force.
  BoxBody box(0.5f, 1.0, translation(0, 0, 0.3f));
  box.core.linearVelocity[0] = 1.0;
  solver.updateBody(&box.core, box.scene.getGeometryInterface());
  box.core.linearVelocity[0] = 0.0;
  solver.step(0.1f, 1.0f);
  EXPECT_NEAR(box.scene.solverTransform.offset.z, 0.3f + 1.001f * 0.2f, 1e-6f);
  EXPECT_NEAR(box.scene.solverTransform.offset.x, 0.0f, 1e-7f);
}

TEST(ActiveBodySolverImplDefault, SlidingOnThePlaneTakesNoImpulse) {
  // Resting on the plane and sliding along it: the bottom's paths lie in the plane, but nothing approaches
  // it.
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0, 0, 0.5f));
  box.core.linearVelocity[0] = 1.0;
  runStep(solver, box, 0.1f);
  EXPECT_EQ(box.core.linearVelocity[0], 1.0);
  EXPECT_EQ(box.core.linearVelocity[2], 0.0);
  EXPECT_NEAR(box.scene.solverTransform.offset.x, 0.1f, 1e-6f);
  EXPECT_NEAR(box.scene.solverTransform.offset.z, 0.5f, 1e-6f);
}

TEST(ActiveBodySolverImplDefault, TinyStepPushesOutOnlyWhatCrossesThePlane) {
  // Below 1e-6 s no contact pass runs and the push-out looks for crossings: a body sunk 0.2 at rest crosses
  // nothing and stays where it is; a regular step lifts it (see above).
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody box(0.5f, 1.0, translation(0, 0, 0.3f));
  solver.updateBody(&box.core, nullptr);
  solver.step(1e-7f, 1.0f);
  EXPECT_FLOAT_EQ(box.scene.solverTransform.offset.z, 0.3f);
}

TEST(ActiveBodySolverImplDefault, KeepsItsBodyList) {
  ActiveBodySolverImplDefault solver;
  ActiveBodySolver::Params params = withGround(false);
  params.ground_friction = 0.5f;
  solver.init(params, kDefaultWorldAxes, 2.0f);
  EXPECT_EQ(solver.parameters.ground_friction, 0.5f);
  EXPECT_EQ(solver.scale, 2.0f);
  params.ground_friction = 0.25f;
  solver.setParams(params);
  EXPECT_EQ(solver.parameters.ground_friction, 0.25f);
  EXPECT_EQ(solver.scale, 2.0f);

  // A new body's pose is its scene transform placed at its centre of mass.
  BoxBody a(0.5f, 1.0, translation(1, 2, 3)), b(0.5f, 1.0, translation(0, 0, 0));
  a.core.localCentre[0] = 0.25;
  solver.updateBody(&a.core, nullptr);
  solver.updateBody(&b.core, nullptr);
  solver.updateBody(&a.core, nullptr);
  ASSERT_EQ(solver.bodies.count, 2);
  EXPECT_FLOAT_EQ(a.scene.solverTransform.offset.x, 1.25f);
  EXPECT_FLOAT_EQ(a.scene.solverTransform.offset.z, 3.0f);

  const float push[3] = {1.0f, 0.0f, 0.0f};
  solver.applyForce(&a.core, push, push);
  EXPECT_EQ(a.core.force[0], 0.0);

  solver.removeBody(&a.core);
  ASSERT_EQ(solver.bodies.count, 1);
  EXPECT_EQ(solver.bodies[0], &b.core);
  solver.removeBody(&a.core);
  EXPECT_EQ(solver.bodies.count, 1);
  solver.release();
  EXPECT_EQ(solver.bodies.count, 0);
}

TEST(ActiveBodySolverImplDefault, BodiesThatCannotMoveAreSkippedAndLogged) {
  const size_t mark = KyxTest::logMark();
  ActiveBodySolverImplDefault solver;
  solver.init(withGround(true), kDefaultWorldAxes, 1.0f);
  BoxBody massless(0.5f, 1.0, translation(0, 0, 2), "massless");
  massless.core.mass = 0.0;
  BoxBody singular(0.5f, 1.0, translation(3, 0, 2), "singular");
  singular.core.rotationA[8] = 0.0f;
  BoxBody flat(0.5f, 1.0, translation(6, 0, 2), "flat");
  LmUtils::Transform squashed = translation(6, 0, 2);
  squashed.matrix.col[0] = {0, 0, 0};
  flat.scene.place(squashed);
  BoxBody moving(0.5f, 1.0, translation(9, 0, 2), "moving");
  BoxBody* all[] = {&massless, &singular, &flat, &moving};
  for (BoxBody* b : all) {
    b->core.force[2] = -9.81;
    solver.updateBody(&b->core, nullptr);
  }
  solver.step(0.1f, 1.0f);
  for (BoxBody* b : {&massless, &singular, &flat}) {
    EXPECT_EQ(b->scene.solverTransform.offset.z, 2.0f) << b->scene.getName();
    EXPECT_EQ(b->core.linearVelocity[2], 0.0) << b->scene.getName();
  }
  EXPECT_LT(moving.scene.solverTransform.offset.z, 2.0f);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("Active body massless: mass 0"), std::string::npos);
  EXPECT_NE(log.find("Active body singular: singular inertia tensor"), std::string::npos);
  EXPECT_NE(log.find("Active body flat: a scene axis has no length"), std::string::npos);
}

}  // namespace
