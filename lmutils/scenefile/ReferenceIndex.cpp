#include "lmutils/scenefile/ReferenceIndex.h"

#include <vector>

namespace LmUtils {

namespace {

constexpr uint32_t kInitialSize = 10;
constexpr float kMaxLoad = 0.8f;
constexpr float kMinLoad = 0.25f;

CharString* referencedObjectName(AST* node) {
  if (auto* object = dynamic_cast<ObjectReferenceAST*>(node)) return &object->name;
  if (auto* property = dynamic_cast<PropertyReferenceAST*>(node)) return &property->objectName;
  if (auto* runtime = dynamic_cast<RuntimeValueAST*>(node)) return &runtime->objectName;
  return nullptr;
}

}  // namespace

ReferenceIndex::ReferenceIndex() {
  objectValues.init(kInitialSize, kMaxLoad, kMinLoad);
  valueReferences.init(kInitialSize, kMaxLoad, kMinLoad);
  currentValueReferences.init(kInitialSize, kMaxLoad, kMinLoad);
}

void ReferenceIndex::addPendingReference(ReferenceExpressionAST* node) {
  if (pendingReferences.setCount(pendingReferences.count + 1, false))
    pendingReferences[pendingReferences.count - 1] = node;
}

void ReferenceIndex::endProperty(ExpressionAST* value) {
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
      for (auto p = objectValues.find(object); !objectValues.isEnd(p); p = objectValues.next(p)) {
        auto* value = static_cast<ExpressionAST*>(objectValues.getValue(p));
        bool held = false;
        for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next)
          if (property->value == value) held = true;
        if (held) continue;
        objectValues.erase(p);
        valueReferences.erase(value);
        erased = true;
        break;
      }
    }
  }
  for (int i = 0; i < pendingValues.count; ++i) objectValues.insert(object, pendingValues[i]);
  pendingValues.count = 0;
  for (uint32_t slot : currentValueReferences.slots()) {
    using Position = Map::Position;
    const void* key = nullptr;
    std::vector<AST*> references;
    for (Position p{slot, nullptr}; !currentValueReferences.isEnd(p); p = currentValueReferences.next(p))
      references.push_back(currentValueReferences.getValue(p));
    key = currentValueReferences.getKey(Position{slot, nullptr});
    for (AST* reference : references) valueReferences.insert(key, reference);
  }
  currentValueReferences.init(kInitialSize, kMaxLoad, kMinLoad);
}

void ReferenceIndex::renameReferences(const StringHashMap<CharString>& renames) {
  for (uint32_t slot : valueReferences.slots()) {
    for (Map::Position p{slot, nullptr}; !valueReferences.isEnd(p); p = valueReferences.next(p)) {
      CharString* name = referencedObjectName(valueReferences.getValue(p));
      if (name == nullptr || name->ptr() == nullptr) continue;
      const uint32_t found = renames.findSlot(name->ptr());
      if (found != renames.getBucketCount()) *name = renames.getValue(found);
    }
  }
}

}  // namespace LmUtils
