// Which scene nodes take part in a simulator's run: the simulation component's membership tests, beside the
// run control that asks them.
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ViewExp.h"

namespace {

// Looks beneath the modifiers on the node, so a source with modifiers still shows its own class.
Object* baseObjectOf(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj ? obj->FindBaseObject() : nullptr;
}

// Boxes that only touch count as meeting: x ranges 0 to 10 and 10 to 20 pass, since 10 <= 10. An
// empty box meets nothing.
bool intersects(const Box3& a, const Box3& b) {
  return !a.IsEmpty() && !b.IsEmpty() && a.pmin.x <= b.pmax.x && b.pmin.x <= a.pmax.x &&
         a.pmin.y <= b.pmax.y && b.pmin.y <= a.pmax.y && a.pmin.z <= b.pmax.z && b.pmin.z <= a.pmax.z;
}

// The world box of a node's object at time 0 in the host's active viewport.
Box3 worldBox(INode* node) {
  Box3 box;
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (obj) obj->GetWorldBoundBox(0, node, &GetCOREInterface()->GetActiveViewExp(), box);
  return box;
}

}  // namespace

bool SimComponentMax::isNodeIncluded(INode* simNode, INode* node) {
  if (!node) return false;
  if (isExcludedNode(simNode, baseObjectOf(node))) return false;
  if (node->IsHidden() && getInt("exclhidden_new", 0, 0) && !isSceneActiveBody(node)) return false;
  // Mode 0 reads the list as the nodes to include, so an empty list admits none; other modes read
  // it as the nodes to leave out, so an empty list admits whatever got this far.
  const bool listed = indexOfNode("ielist_new", node) >= 0;
  return getInt("iemode_new", 0, 0) == 0 ? listed : !listed;
}

// An object that no scene node refers to gives true.
bool SimComponentMax::areAllInstancesIncluded(INode* simNode, ReferenceTarget* object) {
  for (INode* n : GetCOREInterface()->sceneNodes())
    if (n->GetObjectRef() == object && !isNodeIncluded(simNode, n)) return false;
  return true;
}

// The source node must itself be included, but its own box is not tested: one included emitter
// meeting the simulator's box is enough, and a source without emitters gives null.
ReferenceTarget* SimComponentMax::getSourceAffectingSim(INode* simNode, INode* node) {
  if (!node || !simNode) return nullptr;
  Object* source = baseObjectOf(node);
  if (!source || !isSourceClassId(source->ClassID()) || !isNodeIncluded(simNode, node)) return nullptr;
  const Box3 simBox = worldBox(simNode);
  auto* emitting = dynamic_cast<SceneSource*>(source);
  const int emitters = emitting ? emitting->getEmitterCount() : 0;
  for (int i = 0; i < emitters; ++i) {
    INode* emitter = emitting->getEmitter(i);
    if (emitter && isNodeIncluded(simNode, emitter) && intersects(worldBox(emitter), simBox)) return source;
  }
  return nullptr;
}
