/*
 * Mirrors the core's rigid bodies in a Bullet world that works in scene coordinates, and carries
 * velocities, forces and poses between the two. init builds the world and its optional ground
 * plane; updateBody then adds a body on first sight and afterwards reads its engine velocities
 * back into the core, applyForce queues loads, and step advances the world and writes each body's
 * pose to its scene body's solverTransform. The list of representations ties core bodies to engine
 * bodies and is searched by pointer; the ground plane sits in it under a null body. Vectors cross
 * over through gridRotation and its inverse, and lengths through scale, the number of core units
 * in one engine unit. release takes everything down, and init calls it first if a world exists.
 */
#include "sim/operators/ActiveBodySolverImplBullet.h"

#include <btBulletDynamicsCommon.h>

#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>
#include <BulletCollision/Gimpact/btGImpactShape.h>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/ISimBody.h"
#include "sim/core/bodies/SceneRigidBody.h"

namespace {

// Grid axes shorter than this (squared) leave the grid rotation at the identity.
constexpr float kMinBulletAxisSq = 1e-6f;

void setIdentity(float m[3][3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
  }
}

// The triple product of the columns, a . (b x c): negative when the axes form a left-handed set,
// as with a scale of (-1, 1, 1), which gives -1.
float determinant(const LmUtils::Matrix& m) {
  const LmUtils::Vector& a = m.col[0];
  const LmUtils::Vector& b = m.col[1];
  const LmUtils::Vector& c = m.col[2];
  return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

// +1, or -1 for a mirrored body: its angular velocities change sign between the engine and the core.
double mirrorSign(const SceneRigidBody& scene) {
  return determinant(scene.currentTransform.matrix) < 0.0f ? -1.0 : 1.0;
}

// The body's centre of mass in its object space: the core's centre mapped by the body's object frame.
btVector3 objectCentre(const CoreRigidBody& body) {
  // The frame holds three columns of three followed by the translation, so f[0], f[3], f[6] form
  // the first row and f[9] to f[11] are the offset.
  const float* f = body.bodyFrame;
  const double* c = body.localCentre;
  return btVector3(btScalar(f[0] * c[0] + f[3] * c[1] + f[6] * c[2] + f[9]),
                   btScalar(f[1] * c[0] + f[4] * c[1] + f[7] * c[2] + f[10]),
                   btScalar(f[2] * c[0] + f[5] * c[1] + f[8] * c[2] + f[11]));
}

// Frees an engine body with all that was allocated for it. It must already be out of the world,
// which would otherwise keep a pointer to it. Bullet owns neither shape, motion state nor mesh, so
// each is deleted here; the mesh pointer has to be fetched first, because only the shape leads to
// it. The ground's plane shape has no mesh, and deleting null does nothing.
void deleteEngineBody(btRigidBody* rigidBody) {
  btCollisionShape* shape = rigidBody->getCollisionShape();
  btStridingMeshInterface* mesh = nullptr;
  if (shape && shape->getShapeType() == GIMPACT_SHAPE_PROXYTYPE) {
    mesh = static_cast<btGImpactMeshShape*>(shape)->getMeshInterface();
  }
  delete shape;
  delete rigidBody->getMotionState();
  delete mesh;
  delete rigidBody;
}

// The engine body's inertia about its own axes (the unit scene axes, basis columns), in engine units, for
// mass. The liquid hands its torques on for the body's own inertia tensor, the one the core measured from
// the body's volume (for a box of side a, m a^2 / 6); the engine's inertia of a triangle mesh puts the mass
// in point masses at the corners, three times that for a box, and the body then takes a third of the turn
// the liquid meant: the liquid's damping of its rocking did not reach it, and a floating box rocked on.
// The core's tensor, turned into the body's axes, gives the diagonal; the engine's own is kept where the core
// has none.
btVector3 engineInertia(const CoreRigidBody& body, const float grid[3][3], float scale,
                        const btMatrix3x3& basis, btCollisionShape& shape, float mass) {
  btVector3 own(0, 0, 0);
  shape.calculateLocalInertia(mass, own);
  // The negated comparisons also catch NaN. Both values are divisors in the ratio below.
  if (!(body.mass > 0.0) || !(scale > 0.0f)) return own;
  // The ratio rescales for the engine's mass and its length unit: with equal masses and a scale of
  // 0.01 it is 1 / 0.0001 = 10000, so a core moment of 0.5 becomes 5000.
  const CoreRigidBody::Matrix3 core = body.getScaledInertia();
  // World tensor M^T I M, then about each engine axis e: e^T (M^T I M) e = (M e)^T I (M e).
  const double ratio = double(mass) / body.mass / (double(scale) * scale);
  btVector3 result;
  for (int c = 0; c < 3; ++c) {
    double e[3];
    for (int i = 0; i < 3; ++i) {
      e[i] = grid[i][0] * double(basis[0][c]) + grid[i][1] * double(basis[1][c]) +
             grid[i][2] * double(basis[2][c]);
    }
    double moment = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) moment += e[i] * core.m[i][j] * e[j];
    }
    moment *= ratio;
    // One unusable moment discards all three, so the result never mixes the core's tensor with the
    // engine's estimate.
    if (!(moment > 0.0) || !std::isfinite(moment)) return own;
    result[c] = btScalar(moment);
  }
  return result;
}

}  // namespace

ActiveBodySolverImplBullet::ActiveBodySolverImplBullet()
    : constraintSolver(nullptr),
      broadphase(nullptr),
      dispatcher(nullptr),
      collisionConfiguration(nullptr),
      world(nullptr),
      scale(1.0f),
      groundRestitution(0.1f),
      collisionMargin(0.04f) {
  setIdentity(gridRotation);
  setIdentity(inverseRotation);
}

// The run control releases the solver before deleting it; what is left of the world goes with it.
ActiveBodySolverImplBullet::~ActiveBodySolverImplBullet() {
  if (world || representations.count > 0) release();
}

// Builds a fresh world. Row i of gridRotation becomes the unit vector of axes[i]; scaleIn is later
// divided by, so it must not be zero.
void ActiveBodySolverImplBullet::init(const ActiveBodySolver::Params& params, const LmUtils::Vector axes[3],
                                      float scaleIn) {
  if (world) release();
  scale = scaleIn;
  groundRestitution = params.ground_elasticity;
  collisionMargin = params.collision_margin;

  bool usable = true;
  for (int i = 0; i < 3; ++i) {
    const float lengthSq = axes[i].x * axes[i].x + axes[i].y * axes[i].y + axes[i].z * axes[i].z;
    // A NaN length fails this test too. A single bad axis makes all three unusable, since a partly
    // replaced set would no longer describe one grid.
    if (!(lengthSq >= kMinBulletAxisSq)) usable = false;
  }
  setIdentity(gridRotation);
  if (usable) {
    for (int i = 0; i < 3; ++i) {
      const double length = std::sqrt(double(axes[i].x) * axes[i].x + double(axes[i].y) * axes[i].y +
                                      double(axes[i].z) * axes[i].z);
      gridRotation[i][0] = float(axes[i].x / length);
      gridRotation[i][1] = float(axes[i].y / length);
      gridRotation[i][2] = float(axes[i].z / length);
    }
  }
  // The inverse in double precision, from cofactors and the determinant.
  double m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = gridRotation[i][j];
  }
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // The axes are normalised but not made perpendicular, so the transpose could not stand in for
  // the inverse. The determinant is zero only when the axes are dependent as computed.
  if (det != 0.0) {
    const double r = 1.0 / det;
    inverseRotation[0][0] = float(c00 * r);
    inverseRotation[1][0] = float(c01 * r);
    inverseRotation[2][0] = float(c02 * r);
    inverseRotation[0][1] = float((m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r);
    inverseRotation[1][1] = float((m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r);
    inverseRotation[2][1] = float((m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r);
    inverseRotation[0][2] = float((m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r);
    inverseRotation[1][2] = float((m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r);
    inverseRotation[2][2] = float((m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r);
  } else {
    // Normalised but dependent axes: fall back to the world axes, both ways.
    setIdentity(gridRotation);
    setIdentity(inverseRotation);
  }

  btDefaultCollisionConstructionInfo info;
  // With null pools the configuration allocates its own, of the sizes given below, and the
  // dispatcher draws on them; this is why release deletes the dispatcher before the configuration.
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = true;
  collisionConfiguration = new btDefaultCollisionConfiguration(info);
  collisionConfiguration->setConvexConvexMultipointIterations(3, 3);
  dispatcher = new btCollisionDispatcher(collisionConfiguration);
  broadphase = new btDbvtBroadphase(nullptr);
  constraintSolver = new btSequentialImpulseConstraintSolver();
  world = new btDiscreteDynamicsWorld(dispatcher, broadphase, constraintSolver, collisionConfiguration);
  // Bullet's default is a pull of 10 along -y, and a body takes the world's gravity when it is
  // added. Zero set before the first body leaves applyForce as the source of outside loads.
  world->setGravity(btVector3(0, 0, 0));
  // Bullet does not handle GImpact shapes by default; without this registration the triangle
  // meshes would get no contacts.
  btGImpactCollisionAlgorithm::registerAlgorithm(dispatcher);

  if (params.use_ground_plane) {
    const KYXUtils::Plane& plane = params.ground_plane;
    // The plane's constant is zero because the body's origin is put at the plane's point: shape
    // and transform together give the plane through that point. Mass zero makes the body static.
    auto* shape =
        new btStaticPlaneShape(btVector3(plane.normal.x, plane.normal.y, plane.normal.z), btScalar(0));
    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(plane.point.x, plane.point.y, plane.point.z));
    auto* motionState = new btDefaultMotionState(start, btTransform::getIdentity());
    btRigidBody::btRigidBodyConstructionInfo bodyInfo(0, motionState, shape, btVector3(0, 0, 0));
    auto* ground = new btRigidBody(bodyInfo);
    ground->setRestitution(groundRestitution);
    ground->setFriction(params.ground_friction);
    world->addRigidBody(ground);
    // The null body marks the ground's record: step passes over it, and release finds it by
    // calling removeBody with null.
    KyxRBRepresentation record{nullptr, ground, {}};
    setIdentity(record.scale);
    if (!representations.append(record)) {
      world->removeRigidBody(ground);
      deleteEngineBody(ground);
      KYXUtils::logMessage(2, "Active bodies: out of memory for the ground plane\n");
    }
  }
}

void ActiveBodySolverImplBullet::setParams(const ActiveBodySolver::Params&) {}

// Bodies go first, while the world can still unlink them. The world goes before the broadphase,
// dispatcher and solver it refers to. Pointers are reset, so a second call does nothing.
void ActiveBodySolverImplBullet::release() {
  // Running from the end matches removeBody's own search direction, so each call takes out the
  // last record and no others have to be moved.
  for (int i = representations.count - 1; i >= 0; --i) removeBody(representations[i].body);
  representations.freeMem();
  delete world;
  world = nullptr;
  delete broadphase;
  broadphase = nullptr;
  delete dispatcher;
  dispatcher = nullptr;
  delete collisionConfiguration;
  collisionConfiguration = nullptr;
  delete constraintSolver;
  constraintSolver = nullptr;
}

// Returns the index, or -1. A null body matches the ground plane's record, so callers must rule
// out null themselves.
int ActiveBodySolverImplBullet::findRepresentation(const CoreRigidBody* body) const {
  for (int i = 0; i < representations.count; ++i) {
    if (representations[i].body == body) return i;
  }
  return -1;
}

// Computes M^T v, with M the grid rotation: component i of v is laid along grid axis i and the
// three are summed. The factor carries the units: 1 / scale for velocities and forces, 1 / scale^2
// for torques, and the mirror sign for angular velocities.
void ActiveBodySolverImplBullet::toEngine(const double v[3], double factor, float out[3]) const {
  for (int j = 0; j < 3; ++j) {
    out[j] = float((gridRotation[0][j] * v[0] + gridRotation[1][j] * v[1] + gridRotation[2][j] * v[2]) * factor);
  }
}

// Undoes toEngine when given the reciprocal factor. With a scale of 0.01, an engine speed of 100
// comes back as a core speed of 1.
void ActiveBodySolverImplBullet::toCore(const float v[3], double factor, double out[3]) const {
  // (M^T)^-1 = (M^-1)^T.
  for (int i = 0; i < 3; ++i) {
    out[i] = (double(inverseRotation[0][i]) * v[0] + double(inverseRotation[1][i]) * v[1] +
              double(inverseRotation[2][i]) * v[2]) *
             factor;
  }
}

// Brings core and engine into step for one body. A known body first hands its engine velocities to
// the core; an unknown one is added, which needs geometry with at least one triangle. Mass, static
// state, restitution and friction then follow the scene on each call that gets this far.
void ActiveBodySolverImplBullet::updateBody(CoreRigidBody* body, ISimBody* geometry) {
  if (!body || !body->sceneBody || !world) return;
  SceneRigidBody& scene = *body->sceneBody;
  const double sign = mirrorSign(scene);
  int index = findRepresentation(body);
  if (index >= 0) {
    btRigidBody* rb = representations[index].rigidBody;
    const btVector3& lv = rb->getLinearVelocity();
    const btVector3& av = rb->getAngularVelocity();
    const float engineLinear[3] = {float(lv.x()), float(lv.y()), float(lv.z())};
    const float engineAngular[3] = {float(av.x()), float(av.y()), float(av.z())};
    toCore(engineLinear, scale, body->linearVelocity);
    toCore(engineAngular, sign, body->angularVelocity);
    // The blend works on the core's velocities, so the result is sent back to the engine;
    // otherwise the next step would carry on with the unblended ones.
    if (scene.getGuideBody() && scene.guideInfluence > 0.0f) {
      body->blendVelocities();
      float linear[3], angular[3];
      toEngine(body->linearVelocity, 1.0 / scale, linear);
      toEngine(body->angularVelocity, sign, angular);
      rb->setLinearVelocity(btVector3(linear[0], linear[1], linear[2]));
      rb->setAngularVelocity(btVector3(angular[0], angular[1], angular[2]));
    }
  } else {
    if (!geometry || geometry->getTriangleCount() < 1) return;
    if (!addBody(body, scene, *geometry)) return;
    // addBody appends its record, so the new body is the last one.
    index = representations.count - 1;
  }

  btRigidBody* rb = representations[index].rigidBody;
  const btScalar inverseMass = rb->getInvMass();
  // Bullet stores the inverse mass, zero for a static body. Such a body is read here as mass 0,
  // which also avoids a division by zero.
  const float current = inverseMass == 0 ? 0.0f : float(1.0 / inverseMass);
  const float mass = float(body->mass);
  const bool isStatic = scene.isStatic;
  // Acts when a moving body's mass differs from the engine's, which includes a static one set free
  // with current at 0, or when a body now static still has mass in the engine.
  if ((current != mass && !isStatic) || (current > 0.0f && isStatic)) {
    // The test is made on the float: a double of 1e-50 has become 0 and one of 1e40 infinite, and
    // both are refused.
    if (!isStatic && !(mass > 0.0f && std::isfinite(mass))) {
      KYXUtils::logMessage(1, "Active body %s: mass %g cannot move a body; its mass is left as it was\n",
                           scene.getName(), double(mass));
    } else {
      // Bullet chooses a body's collision group and its list of moving bodies when it is added, so
      // a change between static and moving needs a removal and a new addition. A plain change of
      // mass does not.
      const bool staticChanged = isStatic != (current == 0.0f);
      if (staticChanged) world->removeRigidBody(rb);
      const btVector3 inertia = engineInertia(*body, gridRotation, scale, rb->getWorldTransform().getBasis(),
                                              *rb->getCollisionShape(), mass);
      if (isStatic)
        rb->setMassProps(0, btVector3(0, 0, 0));
      else
        rb->setMassProps(mass, inertia);
      if (staticChanged) {
        // Bullet puts a static body to sleep when adding it. The state is changed before the body
        // goes back, or the freed body could stay asleep.
        if (!isStatic) rb->setActivationState(DISABLE_DEACTIVATION);
        // The flags must be right before addRigidBody, which reads them to tell static from
        // moving.
        rb->setCollisionFlags(isStatic ? btCollisionObject::CF_STATIC_OBJECT : 0);
        world->addRigidBody(rb);
      }
    }
  }
  rb->setRestitution(scene.elasticity);
  rb->setFriction(scene.friction);
}

// Creates the engine body and its record, or returns false with nothing left behind. The engine
// pose is rigid, so the lengths of the scene axes are baked into the mesh and kept in the record
// for step to put back.
bool ActiveBodySolverImplBullet::addBody(CoreRigidBody* body, SceneRigidBody& scene, ISimBody& geometry) {
  const LmUtils::Transform& t = scene.currentTransform;
  float h[3];
  for (int i = 0; i < 3; ++i) {
    const LmUtils::Vector& a = t.matrix.col[i];
    h[i] = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // The lengths are divisors for the basis below; zero, NaN and infinity are all turned away
    // before anything is allocated.
    if (!(h[i] > 0.0f) || !std::isfinite(h[i])) {
      KYXUtils::logMessage(1, "Active body %s: its scene axis %d has no length; the body is left out\n",
                           scene.getName(), i);
      return false;
    }
  }
  const float mass = float(body->mass);
  if (!scene.isStatic && !(mass > 0.0f && std::isfinite(mass))) {
    KYXUtils::logMessage(1, "Active body %s: mass %g cannot move a body; the body is left out\n",
                         scene.getName(), double(mass));
    return false;
  }
  // Columns of the engine basis: the unit scene axes.
  const LmUtils::Vector* a = t.matrix.col;
  // The constructor takes its values row by row, so each scene axis is spread over three rows to
  // end up as a column.
  const btMatrix3x3 basis(a[0].x / h[0], a[1].x / h[1], a[2].x / h[2], a[0].y / h[0], a[1].y / h[1],
                          a[2].y / h[2], a[0].z / h[0], a[1].z / h[1], a[2].z / h[2]);
  const btVector3 c = objectCentre(*body);
  const btVector3 hv(h[0], h[1], h[2]);

  auto* mesh = new btTriangleMesh(true, true);
  LmUtils::Vector corners[3];
  for (int i = 0; i < geometry.getTriangleCount(); ++i) {
    if (!geometry.getTriangle(i, corners)) continue;
    btVector3 v[3];
    // Bullet turns a body about its origin, so corners are taken relative to the centre of mass
    // and then stretched. With an axis length of 2 and a centre at 0.5, a corner at 1 lands at (1
    // - 0.5) * 2 = 1.
    for (int k = 0; k < 3; ++k) v[k] = (btVector3(corners[k].x, corners[k].y, corners[k].z) - c) * hv;
    mesh->addTriangle(v[0], v[1], v[2], false);
  }
  auto* shape = new btGImpactMeshShape(mesh);
  shape->updateBound();
  const btVector3 inertia = engineInertia(*body, gridRotation, scale, basis, *shape, mass);
  shape->setMargin(collisionMargin);
  // The new margin only reaches the shape's bounds through another update; bounds left from before the
  // margin keep a resting body bouncing on the plane.
  shape->updateBound();

  const btTransform start(basis, btVector3(t.offset.x, t.offset.y, t.offset.z));
  btTransform centreOffset;
  centreOffset.setIdentity();
  // Bullet applies the inverse of this offset to the start transform, hence the minus: the body
  // starts at the scene offset plus the stretched centre along the axes. With the length 2 and
  // centre 0.5 from above, that is 1 along the axis.
  centreOffset.setOrigin(-(hv * c));
  auto* motionState = new btDefaultMotionState(start, centreOffset);
  const bool isStatic = scene.isStatic;
  btRigidBody::btRigidBodyConstructionInfo info(isStatic ? btScalar(0) : btScalar(mass), motionState, shape,
                                                isStatic ? btVector3(0, 0, 0) : inertia);
  auto* rb = new btRigidBody(info);
  btVector3 sphereCentre;
  btScalar radius = 0;
  shape->getBoundingSphere(sphereCentre, radius);
  rb->setCcdSweptSphereRadius(radius);
  // A threshold of zero would switch continuous collision off in Bullet; this tiny one lets
  // practically any movement in a substep qualify for the swept test with the bounding sphere's
  // radius.
  rb->setCcdMotionThreshold(btScalar(1e-7));
  world->addRigidBody(rb);
  KyxRBRepresentation record{body, rb, {{h[0], 0, 0}, {0, h[1], 0}, {0, 0, h[2]}}};
  if (!representations.append(record)) {
    world->removeRigidBody(rb);
    deleteEngineBody(rb);
    KYXUtils::logMessage(2, "Active body %s: out of memory for its engine record\n", scene.getName());
    return false;
  }
  return true;
}

// Unlinks and frees the engine body, then closes the gap so the order of the other records holds.
// An unknown body is ignored; indices found earlier may be stale afterwards.
void ActiveBodySolverImplBullet::removeBody(CoreRigidBody* body) {
  for (int i = representations.count - 1; i >= 0; --i) {
    if (representations[i].body != body) continue;
    btRigidBody* rb = representations[i].rigidBody;
    if (world) world->removeCollisionObject(rb);
    deleteEngineBody(rb);
    for (int k = i; k + 1 < representations.count; ++k) representations[k] = representations[k + 1];
    representations.count -= 1;
    return;
  }
}

// Adds a force and a torque in core units to what the engine has gathered for the body. Bullet
// holds them through the substeps of the next step and then clears them, so they must be applied
// again for each step.
void ActiveBodySolverImplBullet::applyForce(CoreRigidBody* body, const float force[3], const float torque[3]) {
  const int index = findRepresentation(body);
  // The null check matters even with a valid index, because null finds the ground's record.
  if (index < 0 || !body || !body->sceneBody || body->sceneBody->isStatic) return;
  btRigidBody* rb = representations[index].rigidBody;
  const double f[3] = {force[0], force[1], force[2]};
  const double tq[3] = {torque[0], torque[1], torque[2]};
  float ef[3], et[3];
  toEngine(f, 1.0 / scale, ef);
  toEngine(tq, 1.0 / (double(scale) * scale), et);
  // A body the engine has put to sleep would take the force without moving.
  if (ef[0] != 0.0f || ef[1] != 0.0f || ef[2] != 0.0f || et[0] != 0.0f || et[1] != 0.0f || et[2] != 0.0f) {
    rb->activate();
  }
  // The force goes through the centre of mass and causes no turning of its own; any lever arm has
  // to be in the torque already.
  rb->applyCentralForce(btVector3(ef[0], ef[1], ef[2]));
  rb->applyTorque(btVector3(et[0], et[1], et[2]));
}

void ActiveBodySolverImplBullet::step(float dt, float substepMult) {
  if (!world) return;
  const float n = 10.0f * substepMult;
  // The fixed substep is dt / n and Bullet carries over what is left. With substepMult 1.25, n is
  // 12.5: the first call runs 12 substeps and keeps half of one, the next runs 13, which the
  // rounded-up limit just allows.
  world->stepSimulation(dt, int(std::ceil(n)), dt / n);
  for (int i = 0; i < representations.count; ++i) {
    const KyxRBRepresentation& record = representations[i];
    if (!record.body || !record.body->sceneBody) continue;
    // This is the pose at the last whole substep; the motion state would give one interpolated
    // over the carried-over time.
    const btTransform& pose = record.rigidBody->getWorldTransform();
    const btMatrix3x3& basis = pose.getBasis();
    LmUtils::Transform& out = record.body->sceneBody->solverTransform;
    for (int r = 0; r < 3; ++r) {
      const btVector3 axis = basis.getColumn(r);
      // The engine's axes have unit length, so the length measured when the body was added is
      // multiplied back in.
      const float length = record.scale[r][r];
      out.matrix.col[r] = {float(axis.x()) * length, float(axis.y()) * length, float(axis.z()) * length};
    }
    const btVector3& origin = pose.getOrigin();
    // The offset is the position of the centre of mass, about which the mesh was built.
    out.offset = {float(origin.x()), float(origin.y()), float(origin.z())};
  }
}
