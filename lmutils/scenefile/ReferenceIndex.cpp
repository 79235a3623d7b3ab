/*
 * Keeps track of which reference nodes belong to which property values, so that a filter's renames
 * can be written into the nodes themselves. References first gather in a pending list, endProperty
 * files them under the finished value, and endObject moves them into the lasting maps and ties the
 * surviving values to the object. The calls must therefore come in that order for each object.
 * renameReferences reads the lasting map alone, so references of an object not yet ended are not
 * reached.
 */
#include "lmutils/scenefile/ReferenceIndex.h"

#include <vector>

namespace LmUtils {

namespace {

constexpr uint32_t kInitialSize = 10;
constexpr float kIndexMaxLoad = 0.8f;
constexpr float kIndexMinLoad = 0.25f;

// Gives the address of the name inside the node, so that assigning through it renames the
// reference in place; other node kinds give null.
CharString* referencedObjectName(AST* node) {
  if (auto* object = dynamic_cast<ObjectReferenceAST*>(node)) return &object->name;
  if (auto* property = dynamic_cast<PropertyReferenceAST*>(node)) return &property->objectName;
  if (auto* runtime = dynamic_cast<RuntimeValueAST*>(node)) return &runtime->objectName;
  return nullptr;
}

// Whether the value is one of the object's property values or a key of one of them. The value may be gone
// already: it is compared as an address, never used.
bool holdsValue(ObjectAST* object, const void* value) {
  for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
    if (static_cast<const void*>(property->value) == value) return true;
    if (property->value == nullptr || property->value->isInterpolation() == 0) continue;
    auto* interpolation = static_cast<InterpolateExpressionAST*>(property->value);
    for (KeyList* key = interpolation->firstKey; key != nullptr; key = key->next)
      if (static_cast<const void*>(key->value) == value || static_cast<const void*>(key->time) == value)
        return true;
  }
  return false;
}

}  // namespace

ReferenceIndex::ReferenceIndex() {
  objectValues.init(kInitialSize, kIndexMaxLoad, kIndexMinLoad);
  valueReferences.init(kInitialSize, kIndexMaxLoad, kIndexMinLoad);
  currentValueReferences.init(kInitialSize, kIndexMaxLoad, kIndexMinLoad);
}

void ReferenceIndex::addPendingReference(ReferenceExpressionAST* node) {
  if (pendingReferences.setCount(pendingReferences.count + 1, false))
    pendingReferences[pendingReferences.count - 1] = node;
}

void ReferenceIndex::endProperty(ExpressionAST* value) {
  // Values without references never enter the index.
  if (pendingReferences.count == 0) return;
  if (pendingValues.setCount(pendingValues.count + 1, false)) pendingValues[pendingValues.count - 1] = value;
  for (int i = 0; i < pendingReferences.count; ++i)
    currentValueReferences.insert(value, pendingReferences[i]);
  pendingReferences.count = 0;
}

void ReferenceIndex::endObject(ObjectAST* object, int isNew) {
  if (isNew == 0) {
    // Values replaced by the redefinition take their references out of the index.
    for (bool erased = true; erased;) {
      erased = false;
      // The search starts over after each erase, since the erased position can no longer be
      // stepped from.
      for (auto p = objectValues.find(object); !objectValues.isEnd(p); p = objectValues.next(p)) {
        const AST* value = objectValues.getValue(p);
        if (holdsValue(object, value)) continue;
        objectValues.erase(p);
        valueReferences.erase(value);
        erased = true;
        break;
      }
    }
  }
  // With a property given V1 and then V2 in one definition, both containing references, both are
  // pending but the object holds only V2: V1's references are dropped here.
  for (int i = 0; i < pendingValues.count; ++i) {
    // A property defined twice in one definition may have replaced (and released) an earlier value of this
    // definition: its reference nodes are gone with it.
    if (holdsValue(object, pendingValues[i]))
      objectValues.insert(object, pendingValues[i]);
    else
      currentValueReferences.erase(pendingValues[i]);
  }
  pendingValues.count = 0;
  // Positions that share a slot share a value, so the key is read once for the whole chain.
  for (uint32_t slot : currentValueReferences.slots()) {
    using Position = Map::Position;
    std::vector<AST*> references;
    for (Position p{slot, nullptr}; !currentValueReferences.isEnd(p); p = currentValueReferences.next(p))
      references.push_back(currentValueReferences.getValue(p));
    const void* key = currentValueReferences.getKey(Position{slot, nullptr});
    for (AST* reference : references) valueReferences.insert(key, reference);
  }
  // The next object starts with an empty map; leftovers would be filed a second time.
  currentValueReferences.init(kInitialSize, kIndexMaxLoad, kIndexMinLoad);
}

void ReferenceIndex::renameReferences(const StringHashMap<CharString>& renames) {
  for (uint32_t slot : valueReferences.slots()) {
    for (Map::Position p{slot, nullptr}; !valueReferences.isEnd(p); p = valueReferences.next(p)) {
      CharString* name = referencedObjectName(valueReferences.getValue(p));
      if (name == nullptr || name->ptr() == nullptr) continue;
      // The maps are keyed by addresses, so changing a name inside a node leaves them valid.
      const uint32_t found = renames.findSlot(name->ptr());
      if (found != renames.getBucketCount()) *name = renames.getValue(found);
    }
  }
}

}  // namespace LmUtils
