/*
 * Decides from the node's object reference without evaluating it at a time, and looks for the
 * interface on the base object; the overload with an owner ignores its extra arguments.
 */
#include "max/simulator/ValidatorSim.h"

#include "max/simulator/IEValidator.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"

BOOL ValidatorSim::Validate(PB2Value& v) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!node) return FALSE;
  Object* object = node->GetObjectRef();
  if (!object) return FALSE;
  Object* base = object->FindBaseObject();
  return base && base->GetInterface(KestrixIds::kSimComponent) != nullptr;
}

BOOL ValidatorSim::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
  (void)owner, (void)id, (void)tabIndex;
  return Validate(v);
}
