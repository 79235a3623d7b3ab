/*
 * Creates an instance from a type name by way of the type's identifier.
 */
#include "lmutils/scene/plugins/PluginManager.h"

Plugin* PluginManager::newPlugin(const char* typeName, void* argument, uint64_t pluginID) {
  PluginDesc* desc = getPluginDesc(typeName);
  return desc != nullptr ? newPluginByID(desc->getPluginID(), argument, pluginID) : nullptr;
}
