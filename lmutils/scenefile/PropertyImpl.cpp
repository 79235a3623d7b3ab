/*
 * Answers callers' questions about one parsed property by reading its syntax tree node. A wrapper
 * without a node gives neutral results and leaves the last error alone. An evaluation that throws
 * is turned into a last error carrying the property's name, line and file. Dependents are found
 * through the node's reference records and the wrappers attached to their objects and properties.
 */
#include "lmutils/scenefile/PropertyImpl.h"

#include "lmutils/base/Exception.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/ObjectImpl.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {

const char* PropertyImpl::getName() { return node != nullptr ? node->name.ptr() : nullptr; }

int PropertyImpl::getValue(PropertyValue& out, double time, int option) {
  if (node == nullptr) return 0;
  const char* reason = nullptr;
  CharString thrown;
  try {
    CalculationVisitor visitor;
    visitor.setTime(time);
    visitor.setNoInterpolation(option);
    // Evaluated into a local first, so a failure leaves out as the caller passed it.
    PropertyValue result;
    node->evaluate(visitor, result);
    out = result;
    return 1;
  } catch (const NotIndexableException&) {
    // It carries no message of its own.
    reason = "Value has no elements to index";
  } catch (const Exception& e) {
    // Copied because e ends with its handler while the text is used below.
    thrown = e.message;
    reason = thrown.ptr() != nullptr ? thrown.ptr() : "";
  }
  CharString message("Property \"");
  message.append(node->name);
  message.append("\": ");
  message.append(reason);
  lastError.message = message;
  lastError.line = node->line;
  lastError.file = node->fileName;
  return 0;
}

int PropertyImpl::enumDependents(DependentCallback* callback) {
  if (node == nullptr || callback == nullptr) return 0;
  int calls = 0;
  for (ReferenceRecord* record = node->references; record != nullptr; record = record->next) {
    ObjectImpl* object = record->object != nullptr ? record->object->handle : nullptr;
    PropertyImpl* property = record->property != nullptr ? record->property->handle : nullptr;
    // Records lacking either wrapper are skipped and not counted; the call that stops the walk is
    // counted.
    if (object == nullptr || property == nullptr) continue;
    ++calls;
    if (callback->proc(object, property) == 0) break;
  }
  return calls;
}

int PropertyImpl::setValue(const PropertyValue& value) { return node != nullptr ? node->setValue(value) : 0; }

int PropertyImpl::getNumKeys() {
  if (node == nullptr || node->value == nullptr || node->value->isInterpolation() == 0) return 0;
  return static_cast<InterpolateExpressionAST*>(node->value)->keyCount;
}

double PropertyImpl::getKeyTime(int index) {
  if (node == nullptr || node->value == nullptr || node->value->isInterpolation() == 0) return 0.0;
  auto* interpolation = static_cast<InterpolateExpressionAST*>(node->value);
  // A key without a recorded time also gives 0.0, which looks the same as a key at time zero.
  if (index < 0 || index >= interpolation->keyCount || index >= interpolation->keyTimes.count) return 0.0;
  return interpolation->keyTimes[index].time;
}

int PropertyImpl::getListLength(double time) {
  if (node == nullptr || node->value == nullptr) return -1;
  return node->value->getCount(time);
}

}  // namespace LmUtils
