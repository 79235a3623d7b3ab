/*
 * Turns generic objects into renderer plug-ins and walks the plug-ins that parameters refer to.
 * The enumeration goes through the entries of a parameter list and lets a visitor filter the
 * objects found in each parameter, passing plug-ins on to the caller's callback. A 0 from the
 * callback travels back through both enumeration levels and ends the walk. The table-filling
 * variants are the same walk with a callback that appends.
 */
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace LmUtils {

namespace {

// Objects that are not renderer plug-ins are passed over: the callback receives plug-ins only.
class NestedPluginVisitor : public ParamObjectVisitor {
 public:
  explicit NestedPluginVisitor(EnumLumoPluginsCallback* callback) : callback(callback) {}
  int visitObject(LumoPluginParameter*, int, PluginBase* object) override {
    LumoPlugin* plugin = LumoPlugin::fromObject(object);
    // An object that is passed over answers 1, so that it does not end the walk.
    return plugin != nullptr ? callback->process(plugin) : 1;
  }

 private:
  EnumLumoPluginsCallback* callback;
};

}  // namespace

void LumoPluginInterface::frameBegin(LumoRenderer* renderer) {
  if (paramList == nullptr || renderer == nullptr) return;
  const TracePoint tracePoint = renderer->getTracePoint();
  paramList->cacheParams(renderer->getFrameTime(), tracePoint);
}

int LumoPluginInterface::setParameter(LumoPluginParameter* param) {
  return paramList != nullptr ? paramList->setParameter(param) : 0;
}

LumoPluginParameter* LumoPluginInterface::getParameter(const char* name) {
  return paramList != nullptr && name != nullptr ? paramList->getParam(name) : nullptr;
}

PluginInterface* LumoPlugin::getInterface(uint64_t id) {
  if (id == LumoPluginInterface::kInterfaceID) return static_cast<LumoPluginInterface*>(this);
  return Plugin::getInterface(id);
}

LumoPlugin* LumoPlugin::fromObject(PluginBase* object) {
  if (object == nullptr) return nullptr;
  PluginInterface* view = object->getInterface(LumoPluginInterface::kInterfaceID);
  // The first cast goes from the generic view to the interface, the second from that base to the
  // whole plug-in; the address may shift, so a reinterpreting cast would not do.
  return view != nullptr ? static_cast<LumoPlugin*>(static_cast<LumoPluginInterface*>(view)) : nullptr;
}

int LumoPlugin::enumNestedLumoPlugins(EnumLumoPluginsCallback* callback, LumoPlugin* plugin) {
  if (callback == nullptr || plugin == nullptr || plugin->paramList == nullptr) return 1;
  const LumoParameterList& list = *plugin->paramList;
  for (int i = 0; i < list.entries.count; ++i) {
    LumoPluginParameter* param = list.entries.data[i].param;
    // Empty entries are skipped, and a stop inside one parameter also stops the remaining ones.
    if (param != nullptr && enumNestedLumoPlugins(callback, param) == 0) return 0;
  }
  return 1;
}

int LumoPlugin::enumNestedLumoPlugins(EnumLumoPluginsCallback* callback, LumoPluginParameter* param) {
  if (callback == nullptr || param == nullptr) return 1;
  NestedPluginVisitor visitor(callback);
  return LumoPluginParameter::walkObjects(param, visitor);
}

void LumoPlugin::getNestedLumoPlugins(Table<LumoPlugin*, -1>& plugins, LumoPlugin* plugin) {
  StorePluginsCallback store(plugins);
  enumNestedLumoPlugins(&store, plugin);
}

void LumoPlugin::getNestedLumoPlugins(Table<LumoPlugin*, -1>& plugins, LumoPluginParameter* param) {
  StorePluginsCallback store(plugins);
  enumNestedLumoPlugins(&store, param);
}

int StorePluginsCallback::process(LumoPlugin* plugin) {
  const int n = plugins.count;
  // If the table cannot grow, this plug-in is left out and the enumeration goes on.
  if (!plugins.setCount(n + 1, false)) return 1;
  plugins[n] = plugin;
  return 1;
}

}  // namespace LmUtils
