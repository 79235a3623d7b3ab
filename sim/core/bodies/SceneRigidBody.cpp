/*
 * Gives a scene body its neutral starting state and the fallback answers for questions a derived
 * body does not override. The fallbacks report no geometry, no emission and no vertex motion, so
 * solver code can ask them of a body that lacks these features. Velocity is computed here from the
 * stored motion fields and the current transform, which must therefore belong to the same step.
 */
#include "sim/core/bodies/SceneRigidBody.h"

#include "kyxutils/VectorOps.h"

using LmUtils::Transform;
using LmUtils::Vector;

Transform identityTransform() {
  Transform t;
  t.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  t.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  t.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  t.offset = {0.0f, 0.0f, 0.0f};
  return t;
}

SceneRigidBody::SceneRigidBody()
    : flags(0),
      interactionWord(-1),
      reservedA{0, 0},
      scale(1.0f),
      reservedB{0.0f, 0.0f},
      linearVelocity{0.0f, 0.0f, 0.0f},
      angularVelocity{0.0f, 0.0f, 0.0f},
      expansionRate(0.0f),
      reservedC{},
      channelMask(0xFFFFFFFFu),
      reservedD{0, 0},
      secondTransform(identityTransform()),
      mass(1.0f),
      density(1000.0f),
      isStatic(false),
      massGiven(false),
      densityGiven(true),
      interactionInt(0),
      friction(0.1f),
      dragFactor(1.0f),
      interactionInt2(0),
      elasticity(0.1f),
      guideInfluence(0.0f),
      centreOfMass{0.0f, 0.0f, 0.0f},
      solverTransform(identityTransform()),
      currentTransform(identityTransform()),
      currentInverse(identityTransform()),
      previousTransform(identityTransform()),
      previousInverse(identityTransform()),
      motionMatrix(identityTransform()),
      factor(1.0f),
      placement{identityTransform(), identityTransform()},
      leader(nullptr),
      follower(nullptr) {
  // Without this entry the list of kinds would start empty; setInteractionFlags can replace it
  // later.
  particleKinds.append(kLiquidKind);
}

SceneRigidBody::~SceneRigidBody() = default;

Vector SceneRigidBody::getBaryCoordsAt(const Vector&, int) {
  return {0.0f, 0.0f, 0.0f};
}

// Leaves both outputs unwritten, so a caller must set them beforehand or not read them.
bool SceneRigidBody::getSurfacePoint(int, const Vector&, Vector*, Vector*) {
  return false;
}

ISimBody* SceneRigidBody::getGeometryInterface() {
  return nullptr;
}

void SceneRigidBody::refresh() {}

bool SceneRigidBody::liquidSourceChanged() {
  return true;
}

float SceneRigidBody::getScale() {
  return scale;
}

// Leaves hit as the caller filled it.
void SceneRigidBody::getEmissionAtCell(int, const int[3], HitPoint&, int) {}

bool SceneRigidBody::needsSurfaceSampling() {
  return false;
}

const char* SceneRigidBody::getName() {
  return name.c_str();
}

// The voxelizer turns -1 into the solver's objectVoxelization parameter, and into 0 if that is
// outside 0 to 2 as well.
int SceneRigidBody::getVoxelizationMode() {
  return -1;
}

bool SceneRigidBody::collectsFluidForces() {
  return true;
}

int SceneRigidBody::getParticleLife(float&, int&) {
  return -1;
}

KYXUtils::KyxArray<HitPoint>* SceneRigidBody::findCellEmission(uint64_t) {
  return nullptr;
}

bool SceneRigidBody::hasVertexVelocities() {
  return false;
}

float SceneRigidBody::getMaxVertexSpeed() {
  return 0.0f;
}

void SceneRigidBody::applyActiveBodyMotion(bool) {}

void SceneRigidBody::writeRecordedKeys() {}

Vector SceneRigidBody::getVelocityAt(const Vector& p) const {
  namespace V = KYXUtils::VectorOps;
  // The arm starts at the transform's offset, not at centreOfMass. With r = (1, 0, 0), angular
  // velocity (0, 0, 2) and expansion rate 0.5, the result is the linear velocity plus (0.5, 2, 0).
  const Vector r = V::sub(p, currentTransform.offset);
  return V::add(V::add(linearVelocity, V::cross(angularVelocity, r)), V::scale(r, expansionRate));
}
