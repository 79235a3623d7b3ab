/*
 * Answers the scene bodies' questions about the run by reading the solver core afresh on each
 * call, with neutral values while getCore returns null. It also keeps two lists: the force
 * operators, which it owns and deletes, and the maps to update, which it only points to.
 */
#include "max/runcontrol/scene/SceneSimulation.h"

#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "platform/host/Interface.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"

SceneSimulation::~SceneSimulation() {
  releaseForceOperators(forceOperators);
}

void SceneSimulation::releaseForceOperators(KYXUtils::KyxArray<Operator3dsMaxForce*>& list) {
  for (Operator3dsMaxForce* op : list) delete op;
  list.freeMem();
}

void SceneSimulation::addMapToUpdate(Texmap* map) {
  // Several channels or bodies may share one map, so it is listed once, compared by pointer.
  for (Texmap* known : mapsToUpdate)
    if (known == map) return;
  mapsToUpdate.append(map);
}

TimeValue SceneSimulation::getPreviousStepTime() {
  // With 160 ticks per frame and 2 steps this is 80. More steps than ticks would give 0, which is
  // raised to 1 so the previous time stays earlier.
  const int ticks = GetTicksPerFrame() / getStepsPerFrame();
  return getStepTime() - (ticks > 0 ? ticks : 1);
}

float SceneSimulation::getStepLength() {
  FluidCoreBase* core = getCore();
  return core ? core->dt : 0.0f;
}

int SceneSimulation::getStepsPerFrame() {
  FluidCoreBase* core = getCore();
  // Never below 1, which getPreviousStepTime needs for its division.
  return core && core->params.stepsPerFrame > 0 ? core->params.stepsPerFrame : 1;
}

int SceneSimulation::getStepCounter() {
  FluidCoreBase* core = getCore();
  return core ? core->stats.stepCount : 0;
}

bool SceneSimulation::getLiquidFlag() {
  FluidCoreBase* core = getCore();
  return core && core->params.liquid != 0;
}

uint32_t SceneSimulation::getChannelMask() {
  FluidCoreBase* core = getCore();
  return core ? core->getGridChannelMask() : 0;
}

Vec3i SceneSimulation::getGridSize() {
  FluidCoreBase* core = getCore();
  return core ? core->getGridSize() : Vec3i{0, 0, 0};
}

// The core's second placement transform maps world space to cells (the node's inverse followed by the grid's
// own transform); the first is its inverse.
LmUtils::Transform SceneSimulation::getWorldToGrid() {
  FluidCoreBase* core = getCore();
  return core ? core->transforms[1] : identityTransform();
}

LmUtils::Transform SceneSimulation::getGridToWorld() {
  FluidCoreBase* core = getCore();
  return core ? core->transforms[0] : identityTransform();
}

void SceneSimulation::getGridMotion(LmUtils::Matrix& rate, LmUtils::Vector& velocity) {
  FluidCoreBase* core = getCore();
  // The block holds nine rate values, three per entry of col, followed by the velocity at 9 to 11.
  const float* m = core ? core->gridMotion[0] : nullptr;
  for (int r = 0; r < 3; ++r)
    rate.col[r] = m ? LmUtils::Vector{m[3 * r], m[3 * r + 1], m[3 * r + 2]} : LmUtils::Vector{0, 0, 0};
  velocity = m ? LmUtils::Vector{m[9], m[10], m[11]} : LmUtils::Vector{0, 0, 0};
}

LmUtils::Vector SceneSimulation::toTextureBox(const LmUtils::Vector& p) {
  const Vec3i n = getGridSize();
  // An axis without cells gives 0 instead of a division by zero.
  return {n.x > 0 ? p.x / float(n.x) : 0.0f, n.y > 0 ? p.y / float(n.y) : 0.0f,
          n.z > 0 ? p.z / float(n.z) : 0.0f};
}
