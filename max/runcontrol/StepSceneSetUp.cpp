/*
 * Walks the host's scene and hands its nodes to the simulator's scene view. The nodes are first
 * collected into a flat list, which is then processed one by one, so nodes added during processing
 * are not visited in that pass. The set-up functions share one SimComponentScene per component and
 * node, obtained through runScene, and do nothing without a solver.
 */
#include "max/runcontrol/StepSceneSetUp.h"

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SceneToOperatorConverter3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "sim/core/solver/FluidCoreBase.h"

// Appends the descendants of root, but not root itself, to whatever nodes already holds.
void collectSceneNodes(INode* root, KYXUtils::KyxArray<INode*>& nodes) {
  if (root == nullptr) return;
  // Depth first without recursion: a deep hierarchy cannot exhaust the stack.
  KYXUtils::KyxArray<INode*> pending;
  // Children are pushed last to first because the list is popped from its end. A root with
  // children A and B, where A has a child A1, therefore gives A, A1, B, so parents come before
  // their children.
  for (int i = root->NumberOfChildren() - 1; i >= 0; --i) pending.append(root->GetChildNode(i));
  while (pending.count > 0) {
    INode* node = pending[pending.count - 1];
    pending.setSize(pending.count - 1);
    if (node == nullptr) continue;
    nodes.append(node);
    for (int i = node->NumberOfChildren() - 1; i >= 0; --i) pending.append(node->GetChildNode(i));
  }
}

SimComponentScene& runScene(SimComponentMax& sim, INode* simNode) {
  // The bodies keep their scene and call back into it from later steps and from the simulation threads, so
  // it lives as long as the component may run.
  return SimComponentScene::viewOf(&sim, simNode);
}

void setUpSceneNodes(SimComponentMax& sim, INode* simNode, TimeValue t) {
  if (sim.solver == nullptr) return;
  KYXUtils::KyxArray<INode*> nodes;
  collectSceneNodes(GetCOREInterface()->GetRootNode(), nodes);
  SimComponentScene& scene = runScene(sim, simNode);
  for (INode* node : nodes) processSceneNode(scene, node, t);
}

// Takes only nodes whose base object offers the operator interface, is not a space warp and is
// included by the simulator; the simulator's own node is skipped.
void addPluginForceOperators(SimComponentMax& sim, INode* simNode, TimeValue t) {
  if (sim.solver == nullptr) return;
  KYXUtils::KyxArray<INode*> nodes;
  collectSceneNodes(GetCOREInterface()->GetRootNode(), nodes);
  SimComponentScene& scene = runScene(sim, simNode);
  for (INode* node : nodes) {
    Object* object = node && node != simNode ? node->GetObjectRef() : nullptr;
    Object* base = object ? object->FindBaseObject() : nullptr;
    if (!base || base->SuperClassID() == WSM_OBJECT_CLASS_ID || !base->GetInterface(KestrixIds::kOperator) ||
        !sim.isNodeIncluded(simNode, node))
      continue;
    // One converter per node, kept alive until its operator has been applied because
    // applyForceOperator receives its address. A null result skips the node.
    SceneToOperatorConverter3dsMax converter(&scene, node, base);
    if (FluidCoreOperator* op = converter.convert())
      applyForceOperator(scene, sim.solver, op, node, base, t, &converter);
  }
}

// Shown only while the step count is 0, so it does not repeat during the run, and only when
// iemode_new is not 0. The force operators must already be in the scene view, which is why
// onNewStep calls this after setUpSceneNodes.
void showForceNotice(SimComponentMax& sim, INode* simNode) {
  if (sim.solver == nullptr || sim.getInt("iemode_new", 0, 0) == 0 || sim.solver->stats.stepCount != 0)
    return;
  KYXUtils::KyxString names;
  for (Operator3dsMaxForce* op : runScene(sim, simNode).getForceOperators()) {
    if (!op->active || op->node == nullptr) continue;
    if (names.length() > 0) names += ", ";
    names += KYXUtils::KyxString(op->node->GetName());
  }
  if (names.length() == 0) return;
  KYXUtils::KyxString text;
  text.format(
      "The simulation will be affected by the following forces:\n%s\nIf you like to exclude any of them, you "
      "can do so from the Interaction rollout.",
      names.c_str());
  sim.messageBoxDontShow(text.c_str(), 28, 0);
}
