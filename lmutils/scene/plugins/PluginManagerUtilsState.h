// The private state of the plug-in registry, shared by its source files.
#pragma once

#include <cstdint>
#include <map>

#include "lmutils/base/HashMultiMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"

struct PluginManagerUtilsBase::State {
  struct Replacement {
    Plugin* oldPlugin;
    Plugin* newPlugin;
    int loggedAsReplace;
  };

  int bitmapNameCounter = 0;
  // Plug-in name -> the plug-ins made under it.
  LmUtils::StringHashMultiMap<Plugin*> nameMap{10, 0.8f, 0.25f};
  // Bitmap file name -> identifiers of the "BitmapBuffer" plug-ins made for it. The keys are copies: a
  // plug-in deleted without clearing its entry would otherwise leave the entry keyed by freed text.
  LmUtils::StringHashMultiMap<uint64_t> bitmapCache{10, 0.8f, 0.25f};
  // Ascending by the plug-in's address.
  std::map<Plugin*, PluginInfo*> pluginInfos;
  int commitBatch = 0;
  LmUtils::Table<Replacement, 100> pluginsToReplace;
  int logDeletions = 1;
  int autoDeleteSuspensions = 0;
  LmUtils::ProgressCallback* progress = nullptr;
  int deleteFromPluginManagerAndFactory = 1;
};
