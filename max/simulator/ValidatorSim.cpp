#include "max/simulator/ValidatorSim.h"

#include "max/simulator/IEValidator.h"
#include "platform/host/INode.h"

namespace {

// The simulators' simulation component, asked of their objects by integer id.
constexpr ULONG kSimComponentInterfaceId = 0x79AA7ABD;

}  // namespace

BOOL ValidatorSim::Validate(PB2Value& v) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!node) return FALSE;
  Object* object = node->GetObjectRef();
  if (!object) return FALSE;
  Object* base = object->FindBaseObject();
  return base && base->GetInterface(kSimComponentInterfaceId) != nullptr;
}

BOOL ValidatorSim::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
  (void)owner, (void)id, (void)tabIndex;
  return Validate(v);
}
