#include "max/runcontrol/StepSceneSetUp.h"

#include <memory>
#include <unordered_map>

#include "kyxutils/KyxArray.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

void collectSceneNodes(INode* root, KYXUtils::KyxArray<INode*>& nodes) {
  if (root == nullptr) return;
  // Depth first without recursion: a deep hierarchy cannot exhaust the stack.
  KYXUtils::KyxArray<INode*> pending;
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
  static std::unordered_map<SimComponentMax*, std::unique_ptr<SimComponentScene>> scenes;
  std::unique_ptr<SimComponentScene>& scene = scenes[&sim];
  if (scene == nullptr) scene = std::make_unique<SimComponentScene>(&sim, simNode);
  scene->simNode = simNode;
  return *scene;
}

void setUpSceneNodes(SimComponentMax& sim, INode* simNode, TimeValue t) {
  if (sim.solver == nullptr) return;
  KYXUtils::KyxArray<INode*> nodes;
  collectSceneNodes(GetCOREInterface()->GetRootNode(), nodes);
  SimComponentScene& scene = runScene(sim, simNode);
  for (INode* node : nodes) processSceneNode(scene, node, t);
}
