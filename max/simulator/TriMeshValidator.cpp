/*
 * Judges a picked node by the result of its evaluated pipeline, so its modifiers count; the order
 * of the checks keeps a refused non-node apart from an accepted null.
 */
#include "max/simulator/TriMeshValidator.h"

#include "max/simulator/IEValidator.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

BOOL TriMeshValidator::Validate(PB2Value& v) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!isNode) return FALSE;
  if (!node) return TRUE;
  Object* object = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!object || object->SuperClassID() != GEOMOBJECT_CLASS_ID) return FALSE;
  return object->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}
