/*
 * Both overloads run one chain of checks in which the first failure refuses the node; the kind of
 * object is asked last.
 */
#include "max/simulator/ValidatorForces.h"

#include "max/simulator/IEValidator.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Interface.h"

BOOL ValidatorForces::Validate(PB2Value& v) {
  // Without an owner the self-reference test is skipped.
  return Validate(v, nullptr, -1, 0);
}

BOOL ValidatorForces::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
  (void)tabIndex;
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!isNode) return FALSE;
  if (!node) return TRUE;
  const ObjectState& state = node->EvalWorldState(GetCOREInterface()->GetTime());
  if (!state.obj) return FALSE;
  // The base object, not the evaluated one, is compared with the owner and asked for its class.
  Object* base = state.obj->FindBaseObject();
  if (!base) return FALSE;
  if (owner && static_cast<ReferenceMaker*>(base) == owner) return FALSE;
  if (nodeInOwnerLists(owner, id, node)) return FALSE;
  return base->SuperClassID() == WSM_OBJECT_CLASS_ID || base->GetInterface(KestrixIds::kOperator) != nullptr;
}
