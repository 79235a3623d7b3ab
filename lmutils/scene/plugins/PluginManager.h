// The registry of plug-in types and of the live plug-in instances made from them.
//
// Virtual operations keep their declaration order: the companion renderer library calls through it.
#pragma once

#include <cstdint>

#include "lmutils/base/PStream.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/plugins/Plugin.h"

class PluginManager : public PluginBase {
 public:
  ~PluginManager() override = default;

  // Loads every library the pattern (UTF-8) matches and reports to the callback (may be null); answers the
  // description of the last library loaded, or null. The context is handed to each type's attach.
  virtual PluginLibDesc* loadPlugins(const char* pattern, void* context,
                                     LmUtils::ProgressCallback* callback) = 0;
  virtual int unloadLibrary(PluginLibDesc* lib, void* context) = 0;
  virtual int unloadAllLibraries(void* context) = 0;
  // Registers a type directly (no check against other types' identifiers); answers 1.
  virtual int addPluginDesc(PluginDesc* desc, void* context) = 0;
  virtual int removePluginDesc(PluginDesc* desc, void* context) = 0;
  virtual int removeAllPluginDescs(void* context) = 0;
  // Answers the number of libraries, the manager's own one included.
  virtual int enumLibraries(EnumPluginLibCallback* callback) = 0;
  // Answers the number of types handed out, the one that stopped the enumeration included.
  virtual int enumPluginDescs(EnumPluginDescCallback* callback) = 0;
  virtual PluginDesc* getPluginDesc(const char* name) = 0;
  virtual PluginDesc* getPluginDescByID(uint64_t typeID) = 0;
  // An instance of the named type; identifier 0 chooses one.
  virtual Plugin* newPlugin(const char* typeName, void* argument, uint64_t pluginID);
  virtual Plugin* newPluginByID(uint64_t typeID, void* argument, uint64_t pluginID) = 0;
  virtual void deletePlugin(Plugin* plugin) = 0;
  virtual void deleteAllPlugins() = 0;
  // Answers the number of live instances.
  virtual int enumPlugins(EnumPluginCallback* callback) = 0;
  virtual Plugin* getPlugin(uint64_t pluginID) = 0;
  virtual bool writeState(LmUtils::PStream* stream) = 0;
  virtual bool readState(LmUtils::PStream* stream) = 0;
  virtual void setPluginID(Plugin* plugin, uint64_t pluginID) = 0;
  virtual bool getPluginFileName(Plugin* plugin, char* buffer, int size) = 0;
  virtual void setLastPluginID(uint64_t pluginID) = 0;
  virtual void* getLibraryProcAddress(const char* fileName, const char* procName) = 0;
  virtual int reserved27() { return 0; }
  virtual void destroy() = 0;
};
