/*
 * Reads and writes per-node simulation properties through a block finder installed at run time,
 * and recognises particle system nodes. The accessors go through getNodePropertyBlock and fall
 * back to a neutral value when it finds no block.
 */
#include "max/runcontrol/scene/NodeProperties.h"

#include <atomic>

#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/ParticleInterfaceIds.h"

namespace {

std::atomic<NodePropertyBlockFinder> blockFinder{nullptr};

}  // namespace

void setNodePropertyBlockFinder(NodePropertyBlockFinder finder) {
  blockFinder.store(finder);
}

bool isParticleSystemNode(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (!obj) return false;
  // Modifiers on the node would hide the particle object's class and interfaces, so the tests look
  // at the base object.
  obj = obj->FindBaseObject();
  const Class_ID cid = obj->ClassID();
  return obj->IsParticleSystem() || cid == KestrixIds::kThinkingParticlesClassId ||
         cid == KestrixIds::kPrtLoaderClassId || obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) != nullptr;
}

IParamBlock2* getNodePropertyBlock(INode* node, bool create) {
  const NodePropertyBlockFinder find = blockFinder.load();
  return node && find ? find(node, create) : nullptr;
}

int getNodePropertyInt(INode* node, ParamID id, TimeValue t) {
  // Asks for creation, so even reading a property can add the attribute to a node; use
  // getNodePropertyBlock with create false to look without changing the scene.
  IParamBlock2* block = getNodePropertyBlock(node, true);
  return block ? block->GetInt(id, t) : 0;
}

void setNodePropertyInt(INode* node, ParamID id, TimeValue t, int value) {
  if (IParamBlock2* block = getNodePropertyBlock(node, true)) block->SetValue(id, t, value);
}

float getNodePropertyFloat(INode* node, ParamID id, TimeValue t) {
  IParamBlock2* block = getNodePropertyBlock(node, true);
  return block ? block->GetFloat(id, t) : 0.0f;
}

const MCHAR* getNodePropertyString(INode* node, ParamID id, TimeValue t) {
  IParamBlock2* block = getNodePropertyBlock(node, true);
  const MCHAR* s = block ? block->GetStr(id, t) : nullptr;
  // A missing block and a null string both become an empty string, so callers need no null test.
  return s ? s : u"";
}
