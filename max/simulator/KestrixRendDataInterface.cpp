/*
 * Follows a node to its base object and casts that to reach its render component, answering null
 * wherever a step finds nothing.
 */
#include "max/simulator/KestrixRendDataInterface.h"

#include "max/simulator/BaseObjMax.h"
#include "platform/host/INode.h"

KestrixRendDataInterface* rendDataOf(ReferenceMaker* object) {
  auto* owner = dynamic_cast<BaseObjMax*>(object);
  return owner ? dynamic_cast<KestrixRendDataInterface*>(owner->rendComponent) : nullptr;
}

KestrixRendDataInterface* rendDataOf(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  return object ? rendDataOf(object->FindBaseObject()) : nullptr;
}
