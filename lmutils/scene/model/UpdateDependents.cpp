#include "lmutils/scene/model/UpdateDependents.h"

#include "lmutils/base/PluginBase.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scene/model/ParamValueOwner.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Property.h"

namespace LmUtils {

namespace {

// The values whose dependents are being told on this thread, innermost first. Scenes are used by one
// thread at a time, so the chain of one cascade is all this thread's.
struct Notifying {
  const ParamValue* value;
  const Notifying* outer;
};
thread_local const Notifying* notifying = nullptr;

bool isNotifying(const ParamValue* value) {
  for (const Notifying* n = notifying; n != nullptr; n = n->outer)
    if (n->value == value) return true;
  return false;
}

}  // namespace

int UpdateDependents::proc(Object* object, Property* property) {
  if (object == nullptr || property == nullptr) return 0;
  const char* name = object->getName();
  if (name == nullptr || name[0] == 0 || scene == nullptr) return 1;
  LumoPlugin* plugin = LumoPlugin::fromObject(scene->findPluginByName(name));
  if (plugin == nullptr) return 1;
  LumoPluginParameter* param = scene->findPluginParameter(plugin, property->getName());
  PluginInterface* view = param != nullptr ? param->getInterface(EXT_PARAM_VALUE) : nullptr;
  if (view == nullptr) return 1;
  auto* dependent = static_cast<ParamValue*>(static_cast<ParamValueInterface*>(view));
  if (dependent->sourceProperty == nullptr || isNotifying(dependent)) return 1;
  PropertyValue result;
  const int option = (dependent->flags & ParamValue::evalOption) != 0 ? 1 : 0;
  if (dependent->sourceProperty->getValue(result, 0.0, option) == 0) return 1;
  // The dependent keeps its expression: its own write does not go back into its property.
  dependent->flags &= ~ParamValue::writeBack;
  dependent->setFromPropertyValue(result, 0.0);
  dependent->flags |= ParamValue::writeBack;
  return 1;
}

void UpdateDependents::notify(ParamValue& value) {
  if (value.sourceProperty == nullptr) return;
  const Notifying self{&value, notifying};
  notifying = &self;
  UpdateDependents callback(value.owner);
  value.sourceProperty->enumDependents(&callback);
  notifying = self.outer;
}

}  // namespace LmUtils
