/*
 * Answers queries about one parsed object from its AST node and its linked list of property
 * wrappers. Name, type and filter state come from the node, with null or 0 when there is none,
 * while the property methods walk the list through next.
 */
#include "lmutils/scenefile/ObjectImpl.h"

#include <cstring>

#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {

const char* ObjectImpl::getName() { return node != nullptr ? node->getName() : nullptr; }

const char* ObjectImpl::getType() { return node != nullptr ? node->getType() : nullptr; }

int ObjectImpl::enumProperties(EnumPropCallback* callback) {
  if (callback == nullptr) return 0;
  int calls = 0;
  for (PropertyImpl* property = properties; property != nullptr; property = property->next) {
    ++calls;
    if (callback->proc(property) == 0) break;
  }
  return calls;
}

int ObjectImpl::getPropertyValue(const char* name, PropertyValue& out, double time) {
  Property* property = findProperty(name);
  if (property == nullptr) return 0;
  // Only an answer of 1 is a success; otherwise the property's error is kept for getLastError. An
  // unknown name leaves lastError unchanged.
  if (property->getValue(out, time, 0) == 1) return 1;
  lastError = property->getLastError();
  return 0;
}

Property* ObjectImpl::findProperty(const char* name) {
  if (name == nullptr) return nullptr;
  for (PropertyImpl* property = properties; property != nullptr; property = property->next) {
    const char* own = property->getName();
    if (own != nullptr && strcmp(own, name) == 0) return property;
  }
  return nullptr;
}

int ObjectImpl::isFilteredOut() { return node != nullptr ? (node->flags & 1) : 0; }

}  // namespace LmUtils
