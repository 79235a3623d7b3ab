// The Active Bodies side of a run: the object the simulator names, the solver the run makes for it, and the
// clones that the fluid moves in place of the user's nodes. All of it runs on the host's main thread while
// the simulation threads wait (or before they start and after they stop).
#include <new>

#include "kyxutils/Log.h"
#include "max/runcontrol/ActiveBodiesObject.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SimComponentMax.h"
#include "shading/KestrixParams.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/operators/ActiveBodySolverImplBullet.h"
#include "sim/operators/ActiveBodySolverImplDefault.h"

ActiveBodiesObject* SimComponentMax::lookUpActiveBodies(TimeValue t) {
  if (getInt("use_activeBodySolverNode", double(t), 0) == 0) return nullptr;
  INode* node = getNode("activeBodySolverNode", double(t), 0);
  Object* object = node ? node->GetObjectRef() : nullptr;
  if (!object || object->ClassID() != KestrixIds::kActiveBodySolver3dsMaxClassId) return nullptr;
  return dynamic_cast<ActiveBodiesObject*>(object);
}

void SimComponentMax::prepareActiveBodies(bool restore) {
  activeBodies = lookUpActiveBodies(0);
  activeBodyRun.implementation = nullptr;
  if (!activeBodies || !solver) return;
  if (restore) {
    activeBodies->loadPairs(0);
  } else {
    // The clones of the last run go: this run makes its own.
    Tab<INode*> layer = activeBodies->getActiveBodiesLayerNodes(0);
    for (int i = 0; i < layer.Count(); ++i)
      for (int at = indexOfNode("ielist_new", layer[i]); at >= 0; at = indexOfNode("ielist_new", layer[i]))
        deleteItems("ielist_new", at, 1);
    activeBodies->clearActiveBodiesLayer(0);
    // Deleting the clones dropped their pairs; what is left in memory must not name them.
    activeBodies->loadPairs(0);
  }
  activeBodies->prepareOriginals(0);
  takeActiveBodyParams();
  solver->activeBodySolver = &activeBodyRun;
}

void SimComponentMax::startActiveBodySolver() {
  if (!activeBodies || !solver) return;
  activeBodies->updateSettings(float(solver->stats.simTime));
  releaseActiveBodySolver();
  ActiveBodySolverInterface* made = nullptr;
  if (activeBodies->settings().getInt("ab_solver", solver->stats.simTime * 4800.0, 0) == 1) {
    made = new (std::nothrow) ActiveBodySolverImplBullet;
  } else {
    made = new (std::nothrow) ActiveBodySolverImplDefault;
  }
  if (!made) {
    KYXUtils::logMessage(2, "Active Bodies: out of memory for the solver; the run goes on without it\n");
    return;
  }
  takeActiveBodyParams();
  activeBodyRun.implementation = made;
  activeBodies->solverRecord().implementation = made;
  solver->activeBodySolver = &activeBodyRun;
  // The bodies' transforms are in grid cells: the solvers work along the grid's axes, a cell of cellSize
  // metres.
  const LmUtils::Vector axes[3] = {solver->transforms[2].matrix.col[0], solver->transforms[2].matrix.col[1],
                                   solver->transforms[2].matrix.col[2]};
  made->init(activeBodyRun.params, axes, solver->params.cellSize);
}

void SimComponentMax::updateActiveBodiesForStep(TimeValue t) {
  if (!solver || !solver->activeBodySolver) return;
  ActiveBodiesObject* now = lookUpActiveBodies(t);
  if (now != activeBodies) {
    // The object was deleted or the simulator names another: a solver of this run never outlives its object.
    KYXUtils::logMessage(
        1,
        "Active Bodies: the simulator's Active Bodies object is gone; the run goes on without "
        "Active Bodies\n");
    if (now) now->solverRecord().implementation = nullptr;
    activeBodies = nullptr;
    releaseActiveBodySolver();
    solver->activeBodySolver = nullptr;
    if (auto* flip = dynamic_cast<FluidCoreFLIP*>(solver)) flip->bodyCouplingDensity = 1000.0f;
    return;
  }
  if (!activeBodies) return;
  activeBodies->updateSettings(float(solver->stats.simTime));
  takeActiveBodyParams();
  if (activeBodyRun.implementation) activeBodyRun.implementation->setParams(activeBodyRun.params);
}

void SimComponentMax::takeActiveBodyParams() {
  activeBodyRun.params = activeBodies->solverRecord().params;
  // The multiplier is the liquid's density relative to water: the liquid solver's body forces are in kg per
  // cubic metre.
  if (solver->isLiquidSolver()) activeBodyRun.params.interaction_mult *= 1000.0f;
  if (auto* flip = dynamic_cast<FluidCoreFLIP*>(solver))
    flip->bodyCouplingDensity = activeBodyRun.params.interaction_mult;
}

void SimComponentMax::releaseActiveBodySolver() {
  ActiveBodySolverInterface* impl = activeBodyRun.implementation;
  activeBodyRun.implementation = nullptr;
  if (activeBodies && activeBodies->solverRecord().implementation == impl)
    activeBodies->solverRecord().implementation = nullptr;
  if (!impl) return;
  impl->release();
  delete impl;
}

void SimComponentMax::processActiveBodyClones(TimeValue t) {
  using Body = SceneRigidBody3dsMax;
  if (!activeBodies || !solver) {
    pendingClones.setSize(0);
    return;
  }
  SceneSimulation& scene = SimComponentScene::viewOf(this, runningNode);
  const bool restart = (solver->flags & FluidCoreBase::kRestored) != 0;
  for (int i = pendingClones.count - 1; i >= 0; --i) {
    const ActiveBodyCloningData entry = pendingClones[i];
    bool handled = false;
    INode* partner = nullptr;
    const bool isClone = restart && activeBodies->findPairedNode(entry.node, partner);
    if (restart && partner) {
      Body* partnerBody = findSceneBody(scene, partner, -1);
      if (!isClone) {
        if (partnerBody && !entry.body->follower) entry.body->linkPartner(partnerBody);
      } else {
        if (partnerBody && !partnerBody->follower) partnerBody->linkPartner(entry.body);
        activeBodies->collectTransformKeys(entry.node, t, entry.body->timedTransforms);
      }
      handled = true;
    } else if (activeBodies->isInActiveBodiesLayer(entry.node, t)) {
      entry.body->flags |= Body::kClone;
      handled = true;
    }
    if (!handled) continue;
    for (int k = i; k + 1 < pendingClones.count; ++k) pendingClones[k] = pendingClones[k + 1];
    pendingClones.setSize(pendingClones.count - 1);
  }

  if (pendingClones.count > 0) {
    KYXUtils::KyxArray<INode*> nodes;
    for (const ActiveBodyCloningData& entry : pendingClones) nodes.append(entry.node);
    const KYXUtils::KyxArray<INode*> clones = activeBodies->cloneNodes(t, nodes);
    // The clones come in the order of the entries' first nodes; a node listed twice has one clone.
    int next = 0;
    for (int i = 0; i < pendingClones.count && next < clones.count; ++i) {
      const ActiveBodyCloningData& entry = pendingClones[i];
      bool repeated = false;
      for (int k = 0; k < i; ++k) repeated = repeated || pendingClones[k].node == entry.node;
      if (repeated) continue;
      INode* cloneNode = clones[next++];
      auto* body = new Body(&scene, cloneNode, -1);
      entry.body->linkPartner(body);
      if (indexOfNode("ielist_new", entry.node) >= 0) appendNode("ielist_new", 1, cloneNode);
      const float seconds = float(t) * (1.0f / 4800.0f);
      body->timedTransforms.append({double(seconds), toTransform(entry.node->GetObjectTM(t))});
      body->gridBox = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
      body->solverTransform = entry.body->solverTransform;
      body->worldTransform = entry.body->worldTransform;
      solver->addRigidBody(body, &entry.body->currentTransform, &entry.body->previousTransform);
      updateSceneBody(scene, body, t, entry.body->objectBox, entry.body->gridBox, Body::kNoSourceTime);
      copyBodyToClone(entry.node, entry.body, body, t);
    }
  }
  pendingClones.setSize(0);
  pendingClones.freeMem();
}
