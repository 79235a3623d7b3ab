#include "sim/operators/ActiveBodySolverImplDefault.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"

using LmUtils::Transform;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

constexpr int kMaxContactPasses = 60;
// A step this short has no contact passes; below it the push-out gathers crossings instead of penetrations.
constexpr float kMinContactStep = 1e-6f;
// A contact point that approaches the plane slower than this (metres per second) is at rest on it: the
// simultaneous solve leaves the approach at rounding level, and taken again it would hold every later pass.
constexpr double kApproachTolerance = 1e-7;
// A bounce off the plane slower than the speed that the body's acceleration gives it over this many steps
// ends within the step: the point stays on the plane. Held over a whole step, such a bounce lifted a body
// lying on the plane a little every step.
constexpr double kRestingSteps = 2.0;
// Sweeps of the simultaneous solve, and the share of its impulses below which a sweep changes nothing.
constexpr int kSolveSweeps = 200;
constexpr double kSolveTolerance = 1e-12;
constexpr double kTinyRotation = 1e-12;
constexpr float kMinAxisSq = 1e-6f;
constexpr float kLift = 1.001f;
constexpr float kFrictionDamping = 0.9f;
constexpr int kPassPoints = 100;
constexpr int kPushPoints = 10000;
constexpr float kSetLoad = 0.8f;
constexpr float kSetMinimumLoad = 0.2f;

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross3(const double* a, const double* b, double* out) {
  const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void mul3(const double m[3][3], const double* v, double* out) {
  const double r[3] = {dot3(m[0], v), dot3(m[1], v), dot3(m[2], v)};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// The inverse by cofactors and the determinant; false for a singular or non-finite matrix.
bool invert3(const double m[3][3], double out[3][3]) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double r = 1.0 / det;
  out[0][0] = c00 * r;
  out[1][0] = c01 * r;
  out[2][0] = c02 * r;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
  return true;
}

// A vector taken as a row through the 3 x 3 part of a transform, in double precision.
void mapVector(const Transform& t, const double* v, double* out) {
  const Vector* c = t.matrix.col;
  const double r[3] = {v[0] * c[0].x + v[1] * c[1].x + v[2] * c[2].x, v[0] * c[0].y + v[1] * c[1].y + v[2] * c[2].y,
                       v[0] * c[0].z + v[1] * c[1].z + v[2] * c[2].z};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// Rotation by the rotation vector angle k (k a unit axis) about the centre, followed by the move: each unit
// axis e turns to the normalisation of e + angle (k x e), as the step turns the body's axis rows, so that
// the contacts are searched where the step leaves the body (a rotation by the whole angle would run ahead of
// it, by angle^3 / 3 for an axis across k, and a vertex could end under the plane while the search saw it
// above). The centre stays where the rotation leaves it.
Transform rotationAbout(const double k[3], double angle, const Vector& centre, const double move[3]) {
  Transform t = identityTransform();
  for (int i = 0; i < 3; ++i) {
    const double e[3] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
    double ke[3];
    cross3(k, e, ke);
    double r[3] = {e[0] + angle * ke[0], e[1] + angle * ke[1], e[2] + angle * ke[2]};
    const double lengthSq = dot3(r, r);
    if (!(lengthSq >= kMinAxisSq)) continue;
    const double inv = 1.0 / std::sqrt(lengthSq);
    t.matrix.col[i] = {float(r[0] * inv), float(r[1] * inv), float(r[2] * inv)};
  }
  // x -> centre + R (x - centre) + move.
  const Vector turned = V::transformVector(t, centre);
  t.offset = {float(centre.x - turned.x + move[0]), float(centre.y - turned.y + move[1]),
              float(centre.z - turned.z + move[2])};
  return t;
}

// The tangential part of v across the unit normal n.
void tangential(const double* v, const double* n, double* out) {
  const double along = dot3(v, n);
  for (int i = 0; i < 3; ++i) out[i] = v[i] - along * n[i];
}

}  // namespace

// One body during its step: its pose, mass properties and accelerations, fixed for the step, and its
// velocities, which the contacts change.
struct ActiveBodySolverImplDefault::BodyState {
  CoreRigidBody* core;
  SceneRigidBody* scene;
  // The scene transform at the start of the step and its inverse.
  Transform frame;
  Transform inverse;
  bool mirrored;
  double mass;
  double inertiaInverse[3][3];
  double acceleration[3];
  double angularAcceleration[3];
  // Centre of mass in the body frame (object space).
  Vector centre;
  // The ground plane in the body frame.
  KYXUtils::Plane plane;
  // What the step's contact impulses take back of the motion that the velocities they changed would have made
  // before their moment of impact: a translation (metres) and a rotation vector (radians), core axes.
  double shift[3] = {0.0, 0.0, 0.0};
  double turn[3] = {0.0, 0.0, 0.0};
};

ActiveBodySolverImplDefault::ActiveBodySolverImplDefault() : scale(1.0f) {}

void ActiveBodySolverImplDefault::init(const ActiveBodySolver::Params& params, const Vector[3], float scaleIn) {
  parameters = params;
  scale = scaleIn;
}

void ActiveBodySolverImplDefault::setParams(const ActiveBodySolver::Params& params) {
  parameters = params;
}

void ActiveBodySolverImplDefault::release() {
  bodies.freeMem();
}

void ActiveBodySolverImplDefault::updateBody(CoreRigidBody* body, ISimBody*) {
  if (!body || !body->sceneBody) return;
  SceneRigidBody& scene = *body->sceneBody;
  bool listed = false;
  for (int i = 0; i < bodies.count && !listed; ++i) listed = bodies[i] == body;
  if (!listed) {
    if (!bodies.append(body)) {
      KYXUtils::logMessage(2, "Active body %s: out of memory for the body list\n", scene.getName());
      return;
    }
    const float* f = body->bodyFrame;
    const double* c = body->localCentre;
    const Vector centre = {float(f[0] * c[0] + f[3] * c[1] + f[6] * c[2] + f[9]),
                           float(f[1] * c[0] + f[4] * c[1] + f[7] * c[2] + f[10]),
                           float(f[2] * c[0] + f[5] * c[1] + f[8] * c[2] + f[11])};
    scene.solverTransform = scene.currentTransform;
    scene.solverTransform.offset = V::transformPoint(scene.currentTransform, centre);
  }
  if (scene.getGuideBody() && scene.guideInfluence > 0.0f) body->blendVelocities();
}

void ActiveBodySolverImplDefault::removeBody(CoreRigidBody* body) {
  for (int i = 0; i < bodies.count; ++i) {
    if (bodies[i] != body) continue;
    for (int k = i; k + 1 < bodies.count; ++k) bodies[k] = bodies[k + 1];
    bodies.count -= 1;
    return;
  }
}

void ActiveBodySolverImplDefault::applyForce(CoreRigidBody*, const float[3], const float[3]) {}

void ActiveBodySolverImplDefault::step(float dt, float) {
  for (int i = 0; i < bodies.count; ++i) {
    CoreRigidBody& body = *bodies[i];
    double dx[3], dtheta[3];
    if (!integrateBody(body, dt, dx, dtheta)) continue;
    SceneRigidBody& scene = *body.sceneBody;
    const Transform& frame = scene.currentTransform;
    Transform& pose = scene.solverTransform;

    double w[3];
    mapVector(frame, dtheta, w);
    const double wLength = std::sqrt(dot3(w, w));
    const double thetaLength = std::sqrt(dot3(dtheta, dtheta));
    if (wLength < kTinyRotation) {
      w[0] = w[1] = w[2] = 0.0;
    } else {
      for (double& c : w) c *= thetaLength / wLength;
    }
    for (Vector& row : pose.matrix.col) {
      const double r[3] = {row.x, row.y, row.z};
      double turned[3];
      cross3(w, r, turned);
      for (int k = 0; k < 3; ++k) turned[k] += r[k];
      const double lengthSq = dot3(turned, turned);
      if (!(lengthSq >= kMinAxisSq)) continue;
      const double stretch = std::sqrt(dot3(r, r) / lengthSq);
      row = {float(turned[0] * stretch), float(turned[1] * stretch), float(turned[2] * stretch)};
    }
    double move[3];
    mapVector(frame, dx, move);
    pose.offset = {float(pose.offset.x + move[0]), float(pose.offset.y + move[1]), float(pose.offset.z + move[2])};
  }
}

bool ActiveBodySolverImplDefault::integrateBody(CoreRigidBody& body, float dt, double dx[3], double dtheta[3]) {
  for (int i = 0; i < 3; ++i) dx[i] = dtheta[i] = 0.0;
  if (!body.sceneBody) return false;
  BodyState s;
  s.core = &body;
  s.scene = body.sceneBody;
  s.frame = s.scene->currentTransform;
  const char* name = s.scene->getName();
  for (const Vector& axis : s.frame.matrix.col) {
    if (!(V::dot(axis, axis) > 0.0f)) {
      KYXUtils::logMessage(1, "Active body %s: a scene axis has no length; the body is not moved\n", name);
      return false;
    }
  }
  s.mass = body.mass;
  if (!(s.mass > 0.0) || !std::isfinite(s.mass)) {
    KYXUtils::logMessage(1, "Active body %s: mass %g; the body is not moved\n", name, s.mass);
    return false;
  }
  const CoreRigidBody::Matrix3 inertia = body.getScaledInertia();
  if (!invert3(inertia.m, s.inertiaInverse)) {
    KYXUtils::logMessage(1, "Active body %s: singular inertia tensor; the body is not moved\n", name);
    return false;
  }
  double frameRows[3][3], frameInverse[3][3];
  for (int i = 0; i < 3; ++i) {
    frameRows[i][0] = s.frame.matrix.col[i].x;
    frameRows[i][1] = s.frame.matrix.col[i].y;
    frameRows[i][2] = s.frame.matrix.col[i].z;
  }
  if (!invert3(frameRows, frameInverse)) {
    KYXUtils::logMessage(1, "Active body %s: flat scene transform; the body is not moved\n", name);
    return false;
  }
  s.inverse = s.frame;
  s.inverse.makeInverse();
  const double det = frameRows[0][0] * (frameRows[1][1] * frameRows[2][2] - frameRows[1][2] * frameRows[2][1]) -
                     frameRows[0][1] * (frameRows[1][0] * frameRows[2][2] - frameRows[1][2] * frameRows[2][0]) +
                     frameRows[0][2] * (frameRows[1][0] * frameRows[2][1] - frameRows[1][1] * frameRows[2][0]);
  s.mirrored = det < 0.0;
  for (int i = 0; i < 3; ++i) s.acceleration[i] = body.force[i] / s.mass;
  mul3(s.inertiaInverse, body.torque, s.angularAcceleration);
  s.centre = s.scene->centreOfMass;

  if (parameters.use_ground_plane) {
    s.plane = parameters.ground_plane;
    s.plane.transform(s.inverse);
    resolveGroundContacts(s, dt);
    pushOutOfGround(s, dt, dx);
  }
  advanceBody(s, dt, dx, dtheta);
  return true;
}

Transform ActiveBodySolverImplDefault::predictStartPose(const BodyState& s, const double dx[3],
                                                        const double dtheta[3]) {
  const double length = std::sqrt(dot3(dtheta, dtheta));
  double k[3] = {0.0, 0.0, 0.0};
  if (length >= kTinyRotation) {
    for (int i = 0; i < 3; ++i) k[i] = dtheta[i] / length;
  }
  return rotationAbout(k, length >= kTinyRotation ? length : 0.0, s.centre, dx);
}

Transform ActiveBodySolverImplDefault::predictEndPose(const BodyState& s, float dt) const {
  const CoreRigidBody& body = *s.core;
  double v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = ((body.linearVelocity[i] + s.acceleration[i] * dt * 0.5) * dt + s.shift[i]) / scale;
    w[i] = (body.angularVelocity[i] + s.angularAcceleration[i] * dt * 0.5) * dt + s.turn[i];
  }
  double move[3], axis[3];
  mapVector(s.inverse, v, move);
  mapVector(s.inverse, w, axis);
  const double axisLength = std::sqrt(dot3(axis, axis));
  double angle = 0.0;
  if (axisLength >= kTinyRotation) {
    const double sign = s.mirrored ? -1.0 : 1.0;
    for (double& c : axis) c *= sign / axisLength;
    angle = std::sqrt(dot3(w, w));
  } else {
    axis[0] = axis[1] = axis[2] = 0.0;
  }
  return rotationAbout(axis, angle, s.centre, move);
}

void ActiveBodySolverImplDefault::applyImpulse(BodyState& s, const double r[3], const double j[3],
                                               double tau) {
  CoreRigidBody& body = *s.core;
  double rj[3], dw[3];
  cross3(r, j, rj);
  mul3(s.inertiaInverse, rj, dw);
  for (int i = 0; i < 3; ++i) {
    body.linearVelocity[i] += j[i] / s.mass;
    body.angularVelocity[i] += dw[i];
    s.shift[i] -= j[i] / s.mass * tau;
    s.turn[i] -= dw[i] * tau;
  }
}

void ActiveBodySolverImplDefault::resolveGroundContacts(BodyState& s, float dt) {
  const double none[3] = {0.0, 0.0, 0.0};
  double n[3];
  {
    const double bodyNormal[3] = {s.plane.normal.x, s.plane.normal.y, s.plane.normal.z};
    mapVector(s.frame, bodyNormal, n);
    const double length = std::sqrt(dot3(n, n));
    if (length > 0.0) {
      for (double& c : n) c /= length;
    }
  }
  const CoreRigidBody& body = *s.core;
  KYXUtils::KyxArray<CollisionContactData> contacts;
  KYXUtils::KyxArray<double> gaps;
  const KYXUtils::Plane& ground = parameters.ground_plane;
  const double normalLength =
      std::sqrt(double(ground.normal.x) * ground.normal.x + double(ground.normal.y) * ground.normal.y +
                double(ground.normal.z) * ground.normal.z);
  if (!(normalLength > 0.0)) return;
  for (int pass = 0; pass < kMaxContactPasses && dt > kMinContactStep; ++pass) {
    const Transform a = predictStartPose(s, none, none);
    const Transform b = predictEndPose(s, dt);
    // The vertices under the plane where the step would leave the body, whether they start the step above
    // it, on it or (a hair) under it: a vertex lying on the plane does not cross it, and a body resting on
    // the plane was held by some of its corners only.
    ContactPointSet set(kPassPoints, kSetLoad, kSetMinimumLoad);
    if (!collectGroundContacts(*s.scene, set, b, b, ContactMode::Penetration, ground)) break;
    Transform back = b;
    back.makeInverse();
    const Vector centreA = V::transformPoint(a, s.centre);
    contacts.count = 0;
    gaps.count = 0;
    bool grew = true;
    for (uint32_t slot = 0; slot < set.getBucketCount() && grew; ++slot) {
      if (set.isEmptySlot(slot)) continue;
      const Vector vertex = V::transformPoint(a, V::transformPoint(back, set.getKey(slot).start));
      const Vector lever = V::sub(vertex, centreA);
      const double bodyLever[3] = {lever.x, lever.y, lever.z};
      CollisionContactData contact;
      double r[3];
      mapVector(s.frame, bodyLever, r);
      // How far above the plane the vertex starts the step, metres.
      const Vector start = V::transformPoint(s.frame, vertex);
      const double gap = double(ground.signedDistance(start)) / normalLength * scale;
      for (int k = 0; k < 3; ++k) contact.offset[k] = float(r[k] * scale);
      // The point's velocity over the step: the midpoint velocities' at the point.
      double spin[3], turn[3];
      for (int k = 0; k < 3; ++k) spin[k] = body.angularVelocity[k] + s.angularAcceleration[k] * dt * 0.5;
      for (int k = 0; k < 3; ++k) {
        r[k] *= scale;
        contact.velocity[k] = body.linearVelocity[k] + s.acceleration[k] * dt * 0.5 + s.shift[k] / dt;
      }
      cross3(spin, r, turn);
      for (int k = 0; k < 3; ++k) contact.velocity[k] += turn[k];
      const double approach = -dot3(n, contact.velocity);
      contact.time = gap > 0.0 && approach > 0.0 ? std::min(gap / approach, double(dt)) : 0.0;
      grew = contacts.append(contact) && gaps.append(gap);
    }
    if (!grew || contacts.count == 0) break;
    if (!solveContacts(s, contacts, gaps, n, dt)) break;
  }
}

bool ActiveBodySolverImplDefault::solveContacts(BodyState& s,
                                                const KYXUtils::KyxArray<CollisionContactData>& contacts,
                                                const KYXUtils::KyxArray<double>& gaps, const double n[3],
                                                float dt) {
  // The pass's contacts take their impulses together, at the start of the step: each normal impulse is the
  // least that, with all the others, keeps its point from passing the plane over the step, moving as the
  // step moves the body (with the midpoint velocities), and each friction impulse the least that stops its
  // point's sliding, up to the ground friction times its normal impulse. A point that starts the step on the
  // plane is stopped there, or sent back at the plane's elasticity when it hits it faster than the body's
  // acceleration brings it in two steps; one above the plane may come as close as to reach it at the
  // step's end. Taken one at a time, each at its own moment of impact, the contacts of a body lying a hair
  // off level asked for different pushes (gravity had acted longer on the later ones): a box landing on the
  // plane or lying on it hopped and rocked for ever, and one under a moving liquid walked off the floor.
  const double elasticity = double(s.scene->elasticity) * parameters.ground_elasticity;
  const double restingSpeed = kRestingSteps * std::fabs(dot3(s.acceleration, n)) * dt;
  struct Solve {
    double r[3];
    // The point's velocity over the step: the midpoint velocities' at the point.
    double velocity[3];
    double normalMass;
    double target;
    double normal;
    double friction[3];
  };
  KYXUtils::KyxArray<Solve> solve;
  if (!solve.setSize(contacts.count)) return false;
  int count = 0;
  for (int i = 0; i < contacts.count; ++i) {
    const CollisionContactData& c = contacts[i];
    Solve& x = solve[count];
    for (int k = 0; k < 3; ++k) {
      x.r[k] = c.offset[k];
      x.velocity[k] = c.velocity[k];
    }
    // A point above the plane may come down to it within the step; one on it leaves it at the plane's
    // elasticity, when that sends it off faster than the body's acceleration brings it back in two steps
    // (a slower bounce would end within the step, and held over the whole step it would lift the body).
    const double gap = gaps[i];
    const double bounce = elasticity * -dot3(n, x.velocity);
    x.target = gap > 0.0 ? -gap / dt : (bounce > restingSpeed ? bounce : 0.0);
    // Already clear of the plane over the step.
    if (!(dot3(n, x.velocity) < x.target - kApproachTolerance)) continue;
    double rn[3], irn[3];
    cross3(x.r, n, rn);
    mul3(s.inertiaInverse, rn, irn);
    x.normalMass = 1.0 / (1.0 / s.mass + dot3(rn, irn));
    x.normal = 0.0;
    x.friction[0] = x.friction[1] = x.friction[2] = 0.0;
    ++count;
  }
  if (count == 0) return false;
  // The changes of the body's velocities so far.
  double dv[3] = {0.0, 0.0, 0.0}, dw[3] = {0.0, 0.0, 0.0};
  auto push = [&](const double r[3], const double j[3]) {
    double rj[3], turn[3];
    cross3(r, j, rj);
    mul3(s.inertiaInverse, rj, turn);
    for (int k = 0; k < 3; ++k) {
      dv[k] += j[k] / s.mass;
      dw[k] += turn[k];
    }
  };
  auto velocityAt = [&](const Solve& x, double out[3]) {
    double wr[3];
    cross3(dw, x.r, wr);
    for (int k = 0; k < 3; ++k) out[k] = x.velocity[k] + dv[k] + wr[k];
  };
  const double friction = parameters.ground_friction;
  for (int sweep = 0; sweep < kSolveSweeps; ++sweep) {
    double change = 0.0, total = 0.0;
    for (int i = 0; i < count; ++i) {
      Solve& x = solve[i];
      double w[3];
      velocityAt(x, w);
      const double next = std::max(x.normal + (x.target - dot3(n, w)) * x.normalMass, 0.0);
      const double step = next - x.normal;
      x.normal = next;
      if (step != 0.0) {
        const double j[3] = {step * n[0], step * n[1], step * n[2]};
        push(x.r, j);
      }
      change = std::max(change, std::fabs(step));
      total += x.normal;

      velocityAt(x, w);
      double slide[3];
      tangential(w, n, slide);
      const double speed = std::sqrt(dot3(slide, slide));
      double held[3] = {x.friction[0], x.friction[1], x.friction[2]};
      if (speed > 0.0) {
        const double along[3] = {slide[0] / speed, slide[1] / speed, slide[2] / speed};
        double ra[3], ira[3];
        cross3(x.r, along, ra);
        mul3(s.inertiaInverse, ra, ira);
        const double stop = speed / (1.0 / s.mass + dot3(ra, ira));
        for (int k = 0; k < 3; ++k) held[k] -= along[k] * stop;
      }
      // A point that slides takes the friction a little short of its bound.
      const double bound = friction * x.normal;
      const double size = std::sqrt(dot3(held, held));
      if (size > bound) {
        const double shrink = size > 0.0 ? bound * kFrictionDamping / size : 0.0;
        for (double& k : held) k *= shrink;
      }
      const double j[3] = {held[0] - x.friction[0], held[1] - x.friction[1], held[2] - x.friction[2]};
      if (j[0] != 0.0 || j[1] != 0.0 || j[2] != 0.0) push(x.r, j);
      change = std::max(change, std::sqrt(dot3(j, j)));
      for (int k = 0; k < 3; ++k) x.friction[k] = held[k];
    }
    if (!(change > kSolveTolerance * total)) break;
  }
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const Solve& x = solve[i];
    const double j[3] = {x.normal * n[0] + x.friction[0], x.normal * n[1] + x.friction[1],
                         x.normal * n[2] + x.friction[2]};
    if (j[0] == 0.0 && j[1] == 0.0 && j[2] == 0.0) continue;
    applyImpulse(s, x.r, j, 0.0);
    any = true;
  }
  return any;
}

void ActiveBodySolverImplDefault::pushOutOfGround(BodyState& s, float dt, double dx[3]) {
  CoreRigidBody& body = *s.core;
  const double none[3] = {0.0, 0.0, 0.0};
  const Transform a = predictStartPose(s, none, none);
  const Transform b = predictEndPose(s, dt);
  ContactPointSet set(kPushPoints, kSetLoad, kSetMinimumLoad);
  float depth = 0.0f;
  if (dt < kMinContactStep) {
    collectGroundContacts(*s.scene, set, a, b, ContactMode::Crossing, parameters.ground_plane);
    for (uint32_t slot = 0; slot < set.getBucketCount(); ++slot) {
      if (set.isEmptySlot(slot)) continue;
      depth = std::max(depth, -s.plane.signedDistance(V::transformPoint(b, set.getKey(slot).start)));
    }
  } else {
    // The vertices below the plane where the step leaves the body, whether or not they were below at its
    // start: when the contact passes could not stop every crossing (a contact that no longer approaches at
    // its moment of impact ends them while later vertices still cross), those vertices end under the plane,
    // and a body that starts a step under the plane finds no crossing there to stop its fall.
    collectGroundContacts(*s.scene, set, b, b, ContactMode::Penetration, parameters.ground_plane);
    for (uint32_t slot = 0; slot < set.getBucketCount(); ++slot) {
      if (set.isEmptySlot(slot)) continue;
      depth = std::max(depth, -s.plane.signedDistance(set.getKey(slot).start));
    }
  }
  if (!(depth > 0.0f)) return;
  const double lift[3] = {double(s.plane.normal.x) * kLift * depth, double(s.plane.normal.y) * kLift * depth,
                          double(s.plane.normal.z) * kLift * depth};
  for (int k = 0; k < 3; ++k) dx[k] += lift[k];
  double sceneLift[3];
  mapVector(s.frame, lift, sceneLift);
  const double liftLength = std::sqrt(dot3(sceneLift, sceneLift)) * scale;
  double n[3];
  {
    const double bodyNormal[3] = {s.plane.normal.x, s.plane.normal.y, s.plane.normal.z};
    mapVector(s.frame, bodyNormal, n);
    const double length = std::sqrt(dot3(n, n));
    if (!(length > 0.0)) return;
    for (double& c : n) c /= length;
  }
  double vt[3];
  tangential(body.linearVelocity, n, vt);
  const double vtLength = std::sqrt(dot3(vt, vt));
  if (!(vtLength > 0.0)) return;
  const double shrink = std::min(vtLength, double(parameters.ground_friction) * liftLength);
  for (int k = 0; k < 3; ++k) body.linearVelocity[k] -= vt[k] / vtLength * shrink;
}

void ActiveBodySolverImplDefault::advanceBody(BodyState& s, float dt, double dx[3], double dtheta[3]) const {
  CoreRigidBody& body = *s.core;
  double v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = ((body.linearVelocity[i] + s.acceleration[i] * dt * 0.5) * dt + s.shift[i]) / scale;
    w[i] = (body.angularVelocity[i] + s.angularAcceleration[i] * dt * 0.5) * dt + s.turn[i];
  }
  double move[3], axis[3];
  mapVector(s.inverse, v, move);
  mapVector(s.inverse, w, axis);
  for (int i = 0; i < 3; ++i) dx[i] += move[i];
  const double axisLength = std::sqrt(dot3(axis, axis));
  if (axisLength >= kTinyRotation) {
    const double angle = std::sqrt(dot3(w, w)) * (s.mirrored ? -1.0 : 1.0);
    for (int i = 0; i < 3; ++i) dtheta[i] += axis[i] / axisLength * angle;
  }
  for (int i = 0; i < 3; ++i) {
    body.linearVelocity[i] += s.acceleration[i] * dt;
    body.angularVelocity[i] += s.angularAcceleration[i] * dt;
  }
}
