/*
 * Checks a candidate for a node list in stages: validatedNode tells null, non-node and node values
 * apart, then Validate tests the node's object and searches the owner's existing entries.
 */
#include "max/simulator/IEValidator.h"

#include "platform/host/INode.h"

INode* validatedNode(const PB2Value& v, bool& isNode) {
  isNode = true;
  if (!v.r) return nullptr;
  if (v.r->SuperClassID() != BASENODE_CLASS_ID) {
    isNode = false;
    return nullptr;
  }
  return static_cast<INode*>(v.r);
}

bool nodeInOwnerLists(ReferenceMaker* owner, ParamID id, INode* node) {
  if (!owner) return false;
  const int blocks = owner->NumParamBlocks();
  for (int b = 0; b < blocks; ++b) {
    IParamBlock2* block = owner->GetParamBlock(b);
    if (!block || block->IDtoIndex(id) < 0) continue;
    const int count = block->Count(id);
    for (int i = 0; i < count; ++i) {
      if (block->GetINode(id, 0, i) == node) return true;
    }
  }
  return false;
}

BOOL IEValidator::Validate(PB2Value& v) {
  // Without an owner, the self and duplicate tests cannot refuse a node.
  return Validate(v, nullptr, -1, 0);
}

BOOL IEValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
  (void)tabIndex;
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!isNode) return FALSE;
  if (!node) return TRUE;
  Object* object = node->GetObjectRef();
  if (!object) return FALSE;
  // FindBaseObject looks beneath the modifiers, so an owner with modifiers applied is still
  // recognised as itself.
  if (owner && static_cast<ReferenceMaker*>(object->FindBaseObject()) == owner) return FALSE;
  return nodeInOwnerLists(owner, id, node) ? FALSE : TRUE;
}
