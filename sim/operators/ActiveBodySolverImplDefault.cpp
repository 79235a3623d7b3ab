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
// Contacts within this fraction of the step after the first one make up the pass's averaged contact. A body
// that settles on a face lands on it a hair off level, its corners a little apart in time; met one corner at
// a time, each impulse would spin it the other way (at a hundredth of a step, a box under liquid rocked and
// tipped over within two seconds), while a tenth of a step takes a face a few degrees off level whole.
constexpr double kContactWindow = 0.1;
constexpr double kTinyRotation = 1e-12;
constexpr float kMinAxisSq = 1e-6f;
// A plane point this far above the plane is no contact.
constexpr float kAbovePlane = 1e-6f;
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

// Whether the line through the centre of mass (the offsets' origin) along the unit normal n passes through
// the polygon that the contacts' offsets span across n: the offsets, seen along n, leave no gap of half a
// turn or more around it.
bool centreOverContacts(const ActiveBodySolverImplDefault::CollisionContactData* contacts, int count,
                        const double n[3]) {
  double e1[3] = {0.0, 0.0, 0.0};
  e1[std::fabs(n[0]) < 0.6 ? 0 : 1] = 1.0;
  double e2[3];
  cross3(n, e1, e2);
  const double length = std::sqrt(dot3(e2, e2));
  if (!(length > 0.0)) return false;
  for (double& c : e2) c /= length;
  cross3(e2, n, e1);
  double angles[64];
  int m = 0;
  for (int i = 0; i < count && m < 64; ++i) {
    const double r[3] = {contacts[i].offset[0], contacts[i].offset[1], contacts[i].offset[2]};
    const double x = dot3(r, e1), y = dot3(r, e2);
    if (x == 0.0 && y == 0.0) return true;
    angles[m++] = std::atan2(y, x);
  }
  if (m < 3) return false;
  std::sort(angles, angles + m);
  constexpr double kPi = 3.14159265358979323846;
  double gap = angles[0] + 2.0 * kPi - angles[m - 1];
  for (int i = 1; i < m; ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
  // A gap of just under half a turn leaves the centre on the polygon's edge: it still stands.
  return gap < kPi - 1e-9;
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

double ActiveBodySolverImplDefault::timeOfImpact(const BodyState& s, const double p0[3], const double ph[3],
                                                 const double r[3], double dt, double f, double u[3]) {
  const CoreRigidBody& body = *s.core;
  double d[3] = {ph[0] - p0[0], ph[1] - p0[1], ph[2] - p0[2]};
  const double distance = std::sqrt(dot3(d, d));
  if (distance > 0.0) {
    for (double& c : d) c /= distance;
  }
  double wr[3], ar[3];
  cross3(body.angularVelocity, r, wr);
  cross3(s.angularAcceleration, r, ar);
  double pointVelocity[3], pointAcceleration[3];
  for (int i = 0; i < 3; ++i) {
    pointVelocity[i] = body.linearVelocity[i] + wr[i];
    pointAcceleration[i] = s.acceleration[i] + ar[i];
  }
  const double h = dot3(d, pointVelocity) * 0.5;
  const double e = dot3(d, pointAcceleration) * 0.5;
  const double discriminant = h * h + e * distance;
  double tau = (1.0 - f) * dt;
  if (discriminant >= 0.0) {
    auto inStep = [dt](double t) { return t > 0.0 && t < dt; };
    double first, second;
    if (h >= 0.0) {
      const double q = -h - std::sqrt(discriminant);
      first = e != 0.0 ? q / e : -1.0;
      second = q != 0.0 ? -distance / q : -1.0;
    } else {
      const double q = std::sqrt(discriminant) - h;
      first = q != 0.0 ? -distance / q : -1.0;
      second = e != 0.0 ? q / e : -1.0;
    }
    if (inStep(first))
      tau = first;
    else if (inStep(second))
      tau = second;
  }
  double spin[3];
  for (int i = 0; i < 3; ++i) spin[i] = body.angularVelocity[i] + tau * s.angularAcceleration[i];
  double turn[3];
  cross3(spin, r, turn);
  for (int i = 0; i < 3; ++i) u[i] = body.linearVelocity[i] + tau * s.acceleration[i] + turn[i];
  return tau;
}

void ActiveBodySolverImplDefault::applyImpulse(BodyState& s, const double r[3], const double j[3], double tau) {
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
  CoreRigidBody& body = *s.core;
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
  const double elasticity = double(s.scene->elasticity) * parameters.ground_elasticity;
  KYXUtils::KyxArray<CollisionContactData> contacts;
  for (int pass = 0; pass < kMaxContactPasses && dt > kMinContactStep; ++pass) {
    const Transform a = predictStartPose(s, none, none);
    const Transform b = predictEndPose(s, dt);
    ContactPointSet set(kPassPoints, kSetLoad, kSetMinimumLoad);
    if (!collectGroundContacts(*s.scene, set, a, b, ContactMode::Crossing, parameters.ground_plane)) break;

    const Vector centreA = V::transformPoint(a, s.centre);
    const Vector centreB = V::transformPoint(b, s.centre);
    contacts.count = 0;
    bool grew = true;
    for (uint32_t slot = 0; slot < set.getBucketCount() && grew; ++slot) {
      if (set.isEmptySlot(slot)) continue;
      const ContactPoint point = set.getKey(slot);
      if (s.plane.signedDistance(point.planePoint) >= kAbovePlane) continue;
      const Vector start = V::transformPoint(s.frame, point.start);
      const Vector hit = V::transformPoint(s.frame, point.planePoint);
      const double p0[3] = {double(start.x) * scale, double(start.y) * scale, double(start.z) * scale};
      const double ph[3] = {double(hit.x) * scale, double(hit.y) * scale, double(hit.z) * scale};
      const double f = std::min(point.fraction, 1.0);
      const double c[3] = {(1.0 - f) * centreB.x + f * centreA.x, (1.0 - f) * centreB.y + f * centreA.y,
                           (1.0 - f) * centreB.z + f * centreA.z};
      const double lever[3] = {point.planePoint.x - c[0], point.planePoint.y - c[1], point.planePoint.z - c[2]};
      double r[3];
      mapVector(s.frame, lever, r);
      for (double& k : r) k *= scale;
      CollisionContactData contact;
      contact.time = timeOfImpact(s, p0, ph, r, dt, f, contact.velocity);
      for (int k = 0; k < 3; ++k) contact.offset[k] = float(r[k]);
      // A contact that does not approach the plane at its moment of impact takes no impulse; kept, it would
      // lead every later pass as the earliest contact, and the vertices that cross after it would go unstopped.
      if (!(dot3(n, contact.velocity) < 0.0)) continue;
      grew = contacts.append(contact);
    }
    if (!grew || contacts.count == 0) break;

    std::sort(contacts.begin(), contacts.end(),
              [](const CollisionContactData& x, const CollisionContactData& y) { return x.time < y.time; });
    const double window = float(kContactWindow * dt);
    float offsetSum[3] = {0.0f, 0.0f, 0.0f};
    double velocitySum[3] = {0.0, 0.0, 0.0};
    int taken = 0;
    for (const CollisionContactData& contact : contacts) {
      if (!(contact.time - contacts[0].time < window)) break;
      for (int k = 0; k < 3; ++k) {
        offsetSum[k] += contact.offset[k];
        velocitySum[k] += contact.velocity[k];
      }
      ++taken;
    }
    double r[3] = {offsetSum[0] / float(taken), offsetSum[1] / float(taken), offsetSum[2] / float(taken)};
    const double u[3] = {velocitySum[0] / taken, velocitySum[1] / taken, velocitySum[2] / taken};
    // A body that meets the plane on several points at once (a face lying on it) is held by all of them, and
    // as long as its centre of mass stands over what they enclose, their pushes share out so that they turn
    // it nowhere: the one impulse acts straight under the centre. At their mean point it would turn a body
    // whose centre lies off its face's middle (a mesh voxelised off the lattice) every step, and the body
    // would creep and tip over on a flat floor.
    if (taken >= 3 && centreOverContacts(contacts.data, taken, n)) {
      const double along = dot3(r, n);
      for (int k = 0; k < 3; ++k) r[k] = along * n[k];
    }

    double j[3] = {0.0, 0.0, 0.0};
    const double approach = dot3(n, u);
    if (approach < 0.0) {
      double rn[3], irn[3];
      cross3(r, n, rn);
      mul3(s.inertiaInverse, rn, irn);
      const double magnitude = -(1.0 + elasticity) * approach / (1.0 / s.mass + dot3(rn, irn));
      for (int k = 0; k < 3; ++k) j[k] = magnitude * n[k];
      applyImpulse(s, r, j, contacts[0].time);
    }

    double limit = dot3(j, n) * parameters.ground_friction;
    double wr[3], present[3];
    cross3(body.angularVelocity, r, wr);
    for (int k = 0; k < 3; ++k) present[k] = body.linearVelocity[k] + wr[k];
    double t1[3], t2[3], t[3];
    tangential(present, n, t1);
    tangential(u, n, t2);
    for (int k = 0; k < 3; ++k) t[k] = 0.5 * (t1[k] + t2[k]);
    const double tLength = std::sqrt(dot3(t, t));
    const double stop = s.mass * tLength;
    if (limit < stop) limit *= kFrictionDamping;
    const double magnitude = std::min(limit, stop);
    const double largest = std::max(std::fabs(t[0]), std::max(std::fabs(t[1]), std::fabs(t[2])));
    const double divisor = largest < 1e18 * tLength ? tLength : 1.0;
    if (magnitude > 0.0 && divisor > 0.0) {
      const double jf[3] = {-t[0] / divisor * magnitude, -t[1] / divisor * magnitude, -t[2] / divisor * magnitude};
      applyImpulse(s, r, jf, contacts[0].time);
    }
  }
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
