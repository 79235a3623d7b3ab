// The manager's own library: the plug-in types registered directly rather than loaded from a file.
#pragma once

#include "lmutils/base/Table.h"
#include "lmutils/scene/plugins/Plugin.h"

class PluginManager;

class SystemLibDesc : public PluginLibDesc {
 public:
  explicit SystemLibDesc(PluginManager* manager) : manager(manager) {}

  const char* getLibName() override { return "SystemLib"; }
  const char* getLibDescription() override { return "System plugins"; }
  // In registration order until the callback answers 0: the number of types before the one that stopped it,
  // else the number of types (at once for a null callback). The count is read again after every call.
  int enumPluginDescs(EnumPluginDescCallback* callback) override;

  LmUtils::Table<PluginDesc*, 100> descs;
  PluginManager* manager;
};
