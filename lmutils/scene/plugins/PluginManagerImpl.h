// The instance half of a plug-in manager: the live instances by identifier and the last identifier given.
#pragma once

#include <cstdint>
#include <map>

#include "lmutils/scene/plugins/PluginManager.h"

class PluginManagerImpl : public PluginManager {
 public:
  ~PluginManagerImpl() override = default;
  void destroy() override = 0;

 protected:
  // Ascending identifiers.
  std::map<uint64_t, Plugin*> plugins;
  uint64_t lastPluginID = 0;
};
