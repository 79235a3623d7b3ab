// The plug-in manager of the renderer SDK: types from plug-in libraries found by a path pattern and from
// direct registration, found by name, alias or type identifier; instances numbered by the manager.
//
// A type identifier met twice while libraries load keeps its first type; the later one is reported and
// never attached. Unregistering a type removes only the map entries that point to it, and unloading a library
// detaches only the types that library attached, so another library's live type keeps its names.
#pragma once

#include <cstdint>
#include <vector>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/plugins/PluginManagerImpl.h"
#include "lmutils/scene/plugins/SystemLibDesc.h"
#include "platform/win32/Windows.h"

class DefaultPluginManager : public PluginManagerImpl {
 public:
  static constexpr int kPathSize = 512;
  // What writeState writes before the last identifier.
  static constexpr int32_t kStateVersion = 256;

  struct LibraryRecord {
    // NUL-terminated UTF-8; empty for the manager's own library.
    char path[kPathSize] = {};
    PluginLibDesc* lib = nullptr;
    // Null for the manager's own library.
    HMODULE module = nullptr;
    // The types this library attached, to be detached when it unloads.
    std::vector<PluginDesc*> attached;
  };

  DefaultPluginManager();
  ~DefaultPluginManager() override;

  PluginLibDesc* loadPlugins(const char* pattern, void* context,
                             LmUtils::ProgressCallback* callback) override;
  int unloadLibrary(PluginLibDesc* lib, void* context) override;
  int unloadAllLibraries(void* context) override;
  int addPluginDesc(PluginDesc* desc, void* context) override;
  int removePluginDesc(PluginDesc* desc, void* context) override;
  int removeAllPluginDescs(void* context) override;
  int enumLibraries(EnumPluginLibCallback* callback) override;
  int enumPluginDescs(EnumPluginDescCallback* callback) override;
  PluginDesc* getPluginDesc(const char* name) override;
  PluginDesc* getPluginDescByID(uint64_t typeID) override;
  using PluginManager::newPlugin;
  // A requested identifier in use gives null; a type that does not exist gives null after the identifier
  // was taken.
  Plugin* newPluginByID(uint64_t typeID, void* argument, uint64_t pluginID) override;
  void deletePlugin(Plugin* plugin) override;
  void deleteAllPlugins() override;
  int enumPlugins(EnumPluginCallback* callback) override;
  Plugin* getPlugin(uint64_t pluginID) override;
  // kStateVersion and the last identifier, little-endian; always true.
  bool writeState(LmUtils::PStream* stream) override;
  // False, changing nothing, unless the stream holds kStateVersion and eight more bytes.
  bool readState(LmUtils::PStream* stream) override;
  void setPluginID(Plugin* plugin, uint64_t pluginID) override;
  // The path of the first library holding the instance's type, cut to size - 1 bytes and terminated; the
  // empty path for a type registered directly.
  bool getPluginFileName(Plugin* plugin, char* buffer, int size) override;
  void setLastPluginID(uint64_t pluginID) override;
  void* getLibraryProcAddress(const char* fileName, const char* procName) override;
  void destroy() override;

  uint64_t getLastPluginID() const { return lastPluginID; }

 private:
  PluginLibDesc* loadLibrary(const char* path, void* context, LmUtils::ProgressCallback* callback);
  void registerDesc(PluginDesc* desc);
  void unregisterDesc(PluginDesc* desc);
  // Unregisters and detaches the record's types and frees its module; whether the module was freed.
  bool releaseLibrary(int index, void* context);
  void removeLibraryRecord(int index);
  // Another type object with the identifier, in any library, registered or not; null when none.
  PluginDesc* findOtherDesc(PluginDesc* desc, uint64_t typeID);
  void attachLoaded(PluginDesc* desc, void* context, LmUtils::ProgressCallback* callback);

  SystemLibDesc systemLib;
  LmUtils::Table<LibraryRecord, 100> libraries;
  LmUtils::StringHashMap<PluginDesc*> names;
  LmUtils::HashMap<uint64_t, PluginDesc*> ids;
};
